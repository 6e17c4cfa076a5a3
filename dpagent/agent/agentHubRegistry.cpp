/*
 * Serves the hub's registry interface by forwarding each call to the registry object currently
 * published, looked up afresh under a registryUse. The registryUse admits a call only while
 * teardown has not begun. When the use is refused or the registry is absent, each method returns
 * its "nothing there" result (false, kNotCleared, 0 or nullptr) or does nothing. The static_assert
 * keeps the hub's clear-result numbers equal to samplesList's, so clearPriorData can pass its
 * result through untranslated.
 */
#include "agentHubRegistry.h"

#include "agentRegistries.h"
#include "atomicSituations.h"
#include "samplesList.h"
#include "tableManagerList.h"

// If either enumeration is renumbered, the build fails here instead of the hub misreading a clear
// result. clearPriorData returns samplesList's value as a plain int.
static_assert(static_cast<int>(dchAgentRegistry::kCleared) == samplesList::kCleared &&
                  static_cast<int>(dchAgentRegistry::kNoEntry) == samplesList::kNoEntry &&
                  static_cast<int>(dchAgentRegistry::kNoDataList) == samplesList::kNoDataList &&
                  static_cast<int>(dchAgentRegistry::kNotCleared) == samplesList::kNotCleared,
              "the hub reads the registry's clear results");

// The use is tested before the pointer, so during teardown this is false even while the samples
// pointer is still set.
bool agentHubRegistry::hasSamplesList() {
  registryUse use;
  return use && getSamplesList() != nullptr;
}

// Only whether an entry exists is reported; the entry pointer itself is not handed out beyond the
// span of the use.
bool agentHubRegistry::getSamplesListEntry(const char* applKey, const char* attrGroup, const char* sourceName) {
  registryUse use;  // none once teardown began: then as without a registry
  samplesList* samples = use ? getSamplesList() : nullptr;
  return samples && samples->getSamplesListEntry(applKey, attrGroup, sourceName) != nullptr;
}

// A refused use or a missing samples list yields kNotCleared, the same value a failed clear gives,
// so the hub handles teardown as a clear that did not happen. tableName is passed on unchanged.
int agentHubRegistry::clearPriorData(const char* applKey, const char* attrGroup, const char* sourceName,
                                     char* tableName) {
  registryUse use;  // none once teardown began: then as without a registry
  samplesList* samples = use ? getSamplesList() : nullptr;
  return samples ? samples->clearPriorData(applKey, attrGroup, sourceName, tableName) : samplesList::kNotCleared;
}

// On refusal, 0 is returned and requestObject is passed to no list.
int agentHubRegistry::addDeferredReportRequest(const char* applKey, const char* tableName, const char* sourceName,
                                               int32_t actionID, qyogx* requestObject, int32_t requestTime) {
  registryUse use;  // none once teardown began: then as without a registry
  samplesList* samples = use ? getSamplesList() : nullptr;
  return samples ? samples->addDeferredReportRequest(applKey, tableName, sourceName, actionID, requestObject,
                                                     requestTime)
                 : 0;
}

// Returns 0 when refused or when no samples list exists; otherwise it returns samplesList's
// result.
int agentHubRegistry::redriveDeferredReportRequest(const char* applKey, const char* attrGroup,
                                                   const char* sourceName, int32_t actionID) {
  registryUse use;  // none once teardown began: then as without a registry
  samplesList* samples = use ? getSamplesList() : nullptr;
  return samples ? samples->redriveDeferredReportRequest(applKey, attrGroup, sourceName, actionID) : 0;
}

// Does nothing at all when refused, so the hub cannot tell a refusal from a removal.
void agentHubRegistry::removeDeferredReportRequests(const char* applKey, const char* attrGroup,
                                                    const char* sourceName) {
  registryUse use;
  if (samplesList* samples = use ? getSamplesList() : nullptr) samples->removeDeferredReportRequests(applKey, attrGroup, sourceName);
}

void agentHubRegistry::setDemandReportingOption(const char* applKey, const char* attrGroup, const char* sourceName,
                                                short option) {
  registryUse use;
  if (samplesList* samples = use ? getSamplesList() : nullptr)
    samples->setDemandReportingOption(applKey, attrGroup, sourceName, option);
}

void agentHubRegistry::initializeDemandReporting(const char* applKey, const char* attrGroup,
                                                 const char* sourceName) {
  registryUse use;
  if (samplesList* samples = use ? getSamplesList() : nullptr) samples->initializeDemandReporting(applKey, attrGroup, sourceName);
}

// Needs no registryUse because it sets a static member of samplesList. It therefore works before
// the samples list is created and after it is deleted.
void agentHubRegistry::setOnlineHook(onlineHook hook) { samplesList::setOnlineHook(hook); }

// nullptr when the use is refused or no table manager list is published.
const char* agentHubRegistry::getApplNameList() {
  registryUse use;
  tableManagerList* tables = use ? getTableManagerList() : nullptr;
  return tables ? tables->getApplNameList() : nullptr;
}

// The atomic list's lock is held across the find and the removal, so no other holder sees the
// entry in between; findEntry is skipped on an empty list. The result is true only when an event
// list existed and was removed. It is false for an unknown situation, for one without an event
// list, and during teardown.
bool agentHubRegistry::removeAtomicEventList(const char* situation) {
  registryUse use;
  atomicSituationList* atomics = use ? getAtomicSituationList() : nullptr;
  if (!atomics) return false;
  atomics->lock();
  atomicSituationEntry* entry = atomics->getNoOfElements() > 0 ? atomics->findEntry(situation) : nullptr;
  const bool dropped = entry && entry->getAtomicEventList();
  if (dropped) entry->removeAtomicEventList();
  atomics->unlock();
  return dropped;
}
