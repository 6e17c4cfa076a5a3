/*
 * Handles provider status changes for the agent. monitorDPStatus parses each message returned by
 * dc_waitForDPStatus and passes online requests to processOnline and offline requests to
 * processOffline. processOnline first makes sure the application has a probe entry and a
 * startNewProbe thread. It then waits for that thread to publish the application's definitions,
 * creates the sample entry and registers the subnode. processOffline deregisters the subnode when
 * at most one attribute group still counts for it, then cleans up the probe entry. startNewProbe
 * holds the definitions until its exit signal, and monitorDeferredRequests periodically cancels
 * expired report requests across the samples list. Two atomic counters are shared: probe threads
 * still running and applications started.
 */
#include "monitorDPStatus.h"

#include <pthread.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "QF_Main.h"
#include "agentRegistries.h"
#include "agentSettings.h"
#include "applicationProbeList.h"
#include "ogx.h"
#include "qkv1.h"
#include "qtr1.h"
#include "samplesList.h"
#include "userDataInfo.h"
#include "userDataList.h"
#include "userDataListEntry.h"
#include "userDataListText.h"
#include "vuvi.h"
#include "yqz0.h"

QTR1_UNIT("yqza610", "06.10");

namespace {

// The request types are compared with the low 16 bits of a message's last field. kMaxStatusErrors
// bounds failed waits only, not malformed messages.
enum { kOnlineRequest = 4117, kOfflineRequest = 4133, kMaxStatusErrors = 100 };

// Raised only when a probe thread has been created, and lowered when cleanUp reports the
// application removed. It is compared with getMaxApplications before a new probe starts.
std::atomic<short> g_activeApplications{0};
// Raised before each probe thread is created. It is lowered by the thread as its last step, or at
// once if creation fails.
std::atomic<int> g_runningProbes{0};

// Copies at most size - 1 characters and terminates.
void copyCut(char* to, size_t size, const char* from) {
  // size must be at least 1. With size 4 and from "ABCDEF", n is 3 and to becomes "ABC"; a null
  // from gives an empty string.
  size_t n = from ? strnlen(from, size - 1) : 0;
  if (n) memcpy(to, from, n);
  to[n] = '\0';
}

}  // namespace

int getRunningProbeCount() { return g_runningProbes; }
short getActiveApplicationCount() { return g_activeApplications; }
void setActiveApplicationCount(short count) { g_activeApplications = count; }

bool buildSubnodeAffinity(char* affinity) {
  QTR1_FUNCTION("buildSubnodeAffinity");
  // All 44 bytes start at zero, so on the failure return the caller's buffer holds an empty
  // string.
  memset(affinity, 0, 44);
  const char* affPtr = YQZ0_QueryProductSpec(YQZ2_SUBNODE_AFF_STRING);
  const char* featPtr = nullptr;
  // The feature characters depend on product-spec items. When item 0 is set they come from item 8,
  // or default to eleven zeros; otherwise item 45 picks one of two fixed strings.
  if (YQZ0_QueryProductSpec(0)) {
    featPtr = YQZ0_QueryProductSpec(8);
    if (!featPtr) {
      featPtr = "00000000000";
      QTR1_TRACE_IF(QTR1_DETAIL, "Using default affinity features <%s>", featPtr);
    }
  } else if (YQZ0_QueryProductSpec(45)) {
    featPtr = "0000000u071";
  } else {
    featPtr = "0000000m071";
    QTR1_TRACE_IF(QTR1_DETAIL, "I18N feature bit removed");
  }
  QTR1_TRACE_IF(QTR1_DETAIL, "AFFINITY: affPtr <%s> featPtr <%s>", affPtr ? affPtr : "", featPtr);
  if (!affPtr || !*affPtr) {
    QTR1_TRACE_IF(QTR1_ERROR, "Error: YQZ0_QueryProductSpec failed for affPtr <@%p> featPtr <@%p>.  Exiting...",
                  static_cast<const void*>(affPtr), static_cast<const void*>(featPtr));
    QTR1_RETURN(false);
  }
  // Item 7 from the start; the features at positions 33 to 43 (from 1).
  strncpy(affinity, affPtr, 43);
  // The features overwrite bytes 32 to 42 (0-based) of the copied affinity, and byte 43 ends the
  // string, so the result never exceeds 43 characters whatever the source lengths.
  memcpy(affinity + 32, featPtr, strnlen(featPtr, 11));
  affinity[43] = '\0';
  QTR1_TRACE_IF(QTR1_DETAIL, "AFFINITY: affinity <%s>", affinity);
  QTR1_RETURN(true);
}

// ---------------------------------------------------------------------------
// Threads
// ---------------------------------------------------------------------------

void* monitorDPStatus(void*) {
  QTR1_FUNCTION("monitorDPStatus");
  char affinity[44];
  // Without an affinity no subnode can be registered, so the whole process exits, not just this
  // thread.
  if (!buildSubnodeAffinity(affinity)) QF_FatalExit();
  DCstatusHandle handle = dc_waitForDPStatusInitialize();
  if (!handle) {
    QTR1_TRACE_IF(QTR1_ERROR, "Error: dc_waitForDPStatusInitialize failed.");
    QTR1_RETURN(static_cast<void*>(nullptr));
  }
  // Only failed waits count toward kMaxStatusErrors; malformed messages and failed requests never
  // end the loop.
  int errors = 0;
  std::string lastAppl;
  while (errors < kMaxStatusErrors && !agentStopping()) {
    QTR1_TRACE_IF(QTR1_FLOW, "Waiting for DP status change.");
    const char* status = dc_waitForDPStatus(handle);
    if (!status) {
      QTR1_TRACE_IF(QTR1_ERROR, "Error: dc_waitForDPStatus failed: errors=%d", errors);
      ++errors;
      continue;
    }
    QTR1_TRACE_IF(QTR1_FLOW, "DP status <%s>", status);
    // Fields are taken in order, split at commas. The request type is whatever remains after the
    // fifth field.
    udlText fields(status);
    const char* applName = fields.field(',');
    const char* attrGroup = fields.field(',');
    const char* sourceName = fields.field(',');
    const char* hostAddr = fields.field(',');
    const char* hostInfo = fields.field(',');
    const char* requestType = fields.rest();
    // A message with fewer than six fields has no hostInfo, and dropping requestType as well makes
    // the check below reject it.
    if (!hostInfo || !requestType) requestType = nullptr;
    // hostInfo is optional: the literal NULL, or a use-host-info setting of N, turns it into a
    // null pointer, which processOnline accepts.
    if (hostInfo && strcmp(hostInfo, "NULL") == 0) {
      QTR1_TRACE_IF(QTR1_FLOW, "Note: hostInfo is NULL");
      hostInfo = nullptr;
    } else if (hostInfo && getUseHostInfo() == 'N') {
      QTR1_TRACE_IF(QTR1_FLOW, "Setting hostInfo=NULL per YQZA_USE_HOSTINFO=N env var");
      hostInfo = nullptr;
    } else if (hostInfo) {
      QTR1_TRACE_IF(QTR1_FLOW, "Obtained hostInfo <%s>", hostInfo);
    }
    auto shown = [](const char* text) { return text && *text ? text : "<NULL>"; };
    // Every field except hostInfo must be present and non-empty; otherwise the message is traced
    // and skipped.
    if (!applName || !*applName || !attrGroup || !*attrGroup || !sourceName || !*sourceName || !hostAddr ||
        !*hostAddr || !requestType || !*requestType) {
      QTR1_TRACE_IF(QTR1_ERROR, "Error: parsing DP status message:");
      QTR1_TRACE_IF(QTR1_ERROR, "   applName    %s", shown(applName));
      QTR1_TRACE_IF(QTR1_ERROR, "   attrGroup   %s", shown(attrGroup));
      QTR1_TRACE_IF(QTR1_ERROR, "   sourceName  %s", shown(sourceName));
      QTR1_TRACE_IF(QTR1_ERROR, "   hostAddr    %s", shown(hostAddr));
      QTR1_TRACE_IF(QTR1_ERROR, "   requestType %s", shown(requestType));
      continue;
    }
    lastAppl = applName;
    // Decimal text, masked to 16 bits: "69653" gives 69653 & 0xFFFF = 4117, the online request.
    // Text that strtol cannot parse gives 0, which is traced as invalid.
    const int type = static_cast<int>(strtol(requestType, nullptr, 10) & 0xFFFF);
    registryUse use;  // teardown waits for the event's handling to end
    // A failed use means teardown has begun, so no further events are handled.
    if (!use) break;
    if (type == kOnlineRequest) {
      QTR1_TRACE_IF(QTR1_FLOW, "Calling processOnline for application <%s> table <%s> sourceName <%s> affinity <%s>",
                    applName, attrGroup, sourceName, affinity);
      // The -1 that processOnline returns at the application limit is not above 0, so it is not
      // traced here.
      if (processOnline(applName, attrGroup, sourceName, hostAddr, hostInfo, affinity) > 0)
        QTR1_TRACE_IF(QTR1_ERROR, "Error: processing ONLINE request for application <%s> table <%s>", applName,
                      attrGroup);
    } else if (type == kOfflineRequest) {
      if (processOffline(applName, attrGroup, sourceName, affinity) > 0)
        QTR1_TRACE_IF(QTR1_ERROR, "Error: processing OFFLINE request for application <%s> table <%s>", applName,
                      attrGroup);
    } else {
      QTR1_TRACE_IF(QTR1_ERROR, "Error: Invalid RequestType <%d>", type);
    }
  }
  // agentStopping tells the exit reasons apart; otherwise the loop ended after kMaxStatusErrors
  // failed waits.
  if (agentStopping())
    QTR1_TRACE_IF(QTR1_FLOW, "Leaving monitorDPStatus: the agent is stopping");
  else if (!lastAppl.empty())
    QTR1_TRACE_IF(QTR1_ERROR, "Error: Exiting monitorDPStatus thread for applName <%s>, maximum errors reached",
                  lastAppl.c_str());
  else
    QTR1_TRACE_IF(QTR1_ERROR, "Error: Exiting monitorDPStatus thread, maximum errors reached");
  QTR1_RETURN(static_cast<void*>(nullptr));
}

void* monitorDeferredRequests(void*) {
  QTR1_FUNCTION("monitorDeferredRequests");
  for (;;) {
    // Each cycle first sleeps with 3000; a true result from sleepUnlessStopping ends the thread.
    if (sleepUnlessStopping(3000)) break;
    // The use spans one cycle, so teardown can wait for a pass over the samples list to finish.
    registryUse use;
    if (!use) break;
    samplesList* samples = getSamplesList();
    if (!samples) break;
    // When the lock cannot be taken, the cycle is skipped and nothing is released.
    if (YQZA_GetLock(samples->getLock(), samples) != 0) continue;
    if (samplesListEntry* h = samples->getHead()) {
      samplesListEntry* e = h;
      // The list is walked as a ring. The walk stops at a null next or on coming back to the head,
      // so each entry is visited once.
      do {
        if (e->getDemandReportingInitialized()) e->cancelExpiredReportRequests();
        e = e->getNext();
      } while (e && e != h);
    }
    YQZA_ReleaseLock(samples->getLock(), samples);
  }
  QTR1_RETURN(static_cast<void*>(nullptr));
}

// Runs once per started application. argument is the strdup copy made in startProbeIfNeeded; the
// thread owns it and frees it right after copying.
void* startNewProbe(void* argument) {
  QTR1_FUNCTION("startNewProbe");
  char applName[21];
  copyCut(applName, sizeof applName, static_cast<const char*>(argument));
  free(argument);
  QTR1_TRACE_IF(QTR1_FLOW, "Starting probe for application <%s>", applName);
  // Building and handing over the definitions use the registries.
  std::unique_ptr<registryUse> building(new registryUse);
  // When no use can be had, teardown has begun: no probe list is touched and the thread goes
  // straight to its error path.
  applicationProbeList* probes = *building ? getApplicationProbeList() : nullptr;
  // Taken now, while the entry surely exists: the exit signal may come
  // before this thread waits, and the entry is gone by then.
  applDataStore* store = probes ? probes->getApplDataStore(applName) : nullptr;
  // Pairs with holdStore(store, false) below, which runs on every path except the one where the
  // store is deleted here.
  applicationProbeList::holdStore(store, true);
  bool storeDeleted = false;
  int errors = 0;
  // Cleared before the list is built, so that lastRefusedAttribute reports only what this build
  // refused.
  clearRefusedAttribute();
  userDataList* list = *building ? new (std::nothrow) userDataList(applName) : nullptr;
  if (!*building) {
    QTR1_TRACE_IF(QTR1_FLOW, "The agent is stopping: no definitions for application <%s>", applName);
    errors = 1;
  } else if (!list) {
    QTR1_TRACE_IF(QTR1_ERROR, "***Error: allocating userDataList for application <%s>, application will not come online.",
                  applName);
    errors = 1;
  } else if (list->errorState() != 0) {
    QTR1_TRACE_IF(QTR1_ERROR, "***Error: invalid userDataList for application <%s>", applName);
    errors = 1;
  }
  // No definitions will come: the status monitor must not wait for them.
  if (errors) {
    // No definitions will come: the status monitor must not wait for them.
    if (probes) probes->signalRefused(applName, lastRefusedAttribute());
  } else if (!probes || !store) {
    // Definitions were built but no store was found, so nothing is published and the list is
    // deleted below.
    errors = 1;
  } else {
    // The list is published before waiters are woken, so a woken processOnline finds it through
    // getUDLPtr.
    probes->setUserDataList(applName, list);
    probes->signalWaiters(applName);
    building.reset();  // not a use while it waits for the exit signal
    QTR1_TRACE_IF(QTR1_FLOW, "Waiting for exit signal for applName <%s>", applName);
    // Blocks until the application's exit signal; a false return is a failed wait, not an exit.
    if (probes->WaitForExit(store)) {
      QTR1_TRACE_IF(QTR1_ERROR, "Exit signal received for applName <%s>", applName);
      // Readers of the definitions on other threads (the remote file table)
      // end first; past the wait the last of them deletes both.
      if (applicationProbeList::waitForUDLReaders(store)) {
        deleteApplDataStore(store);
      } else {
        // list is cleared so that the block below leaves it alone. Because storeDeleted is set,
        // the store's hold is not released either.
        list = nullptr;
        errors = 1;
      }
      storeDeleted = true;
    } else {
      QTR1_TRACE_IF(QTR1_ERROR, "Error: waiting for exit signal for application <%s>", applName);
      errors = 1;
    }
  }
  // Without the exit signal the store stays with its entry.
  if (!storeDeleted) applicationProbeList::holdStore(store, false);
  building.reset();
  // The definitions' destructors reach the registries: once teardown has
  // begun they are left to the ending process.
  {
    registryUse deleting;
    // A failed use makes list null, so the definitions are not destroyed once teardown has begun.
    if (list && !deleting) list = nullptr;
    if (list) {
      QTR1_TRACE_IF(QTR1_ERROR, "Deleting userDataList @%p for application <%s>", static_cast<void*>(list),
                    applName);
      delete list;
    }
  }  // no use left when the probe counts as ended
  QTR1_TRACE_IF(QTR1_ERROR, "Leaving startNewProbe for applName <%s> errors=%d", applName, errors);
  // Decremented last, after the list is deleted, so waiting for getRunningProbeCount() to reach 0
  // also waits for those deletions.
  --g_runningProbes;
  QTR1_RETURN(static_cast<void*>(nullptr));
}

// ---------------------------------------------------------------------------
// Events
// ---------------------------------------------------------------------------

namespace {

// Step 2 of processOnline: the probe state machine. 0 go on, else the result.
short startProbeIfNeeded(applicationProbeList* probes, const char* applName, const char* attrGroup) {
  QTR1_FUNCTION("processOnline");
  // searchProbes returns the entry's state or PROBE_NOT_FOUND. A new entry is added in
  // PROBE_NOT_STARTED and then handled by the same switch.
  short state = probes->searchProbes(applName);
  if (state == PROBE_NOT_FOUND) {
    // Only this check returns -1: a new application refused at the limit. With
    // getMaxApplications() at 5 and 5 active, a sixth name returns -1 before any entry is added.
    if (g_activeApplications >= getMaxApplications()) {
      QTR1_TRACE_IF(QTR1_ERROR, "Error: Maximum<%d> number of applications allowed have been started.",
                    getMaxApplications());
      QTR1_RETURN(static_cast<short>(-1));
    }
    applDataStore local = makeApplDataStore(applName, PROBE_NOT_STARTED, nullptr);
    // The name in the new entry is upper-cased before it is added; a failed conversion returns 1.
    if (!YQZ0_ConvertStringToUpper(local.applName, 0)) QTR1_RETURN(static_cast<short>(1));
    if (probes->addEntry(local) != 0) {
      QTR1_TRACE_IF(QTR1_ERROR, "Error: adding entry for applName <%s>", applName);
      QTR1_RETURN(static_cast<short>(1));
    }
    QTR1_TRACE_IF(QTR1_FLOW, "Successfully added entry for application probe <%s>", applName);
    state = PROBE_NOT_STARTED;
  }
  switch (state) {
    // An application whose definitions failed once returns 1 for every later online event.
    case PROBE_ENDED_IN_ERRORS:
      QTR1_TRACE_IF(QTR1_ERROR, "CASE - PROBE_ENDED_IN_ERRORS for application <%s>", applName);
      QTR1_RETURN(static_cast<short>(1));
    case PROBE_NOT_STARTED: {
      QTR1_TRACE_IF(QTR1_FLOW, "CASE - PROBE_NOT_STARTED for application <%s> attrGroup <%s>", applName, attrGroup);
      // Checked again because an existing entry still in PROBE_NOT_STARTED skipped the check
      // above.
      if (g_activeApplications >= getMaxApplications()) {
        QTR1_TRACE_IF(QTR1_ERROR, "Error: Maximum<%d> number of applications allowed have been started.",
                      getMaxApplications());
        QTR1_RETURN(static_cast<short>(1));
      }
      // Only the lookup result is checked. The entry is then written with state PROBE_STARTED
      // through addEntry.
      applDataStore* store = probes->getApplDataStore(applName);
      if (!store) {
        QTR1_TRACE_IF(QTR1_ERROR, "Error: getApplDataStore <%s> failed.", applName);
        QTR1_RETURN(static_cast<short>(1));
      }
      applDataStore update = makeApplDataStore(applName, PROBE_STARTED, nullptr);
      // Marked started before the thread runs, so that it finds its entry
      // in a settled state.
      if (probes->addEntry(update) != 0) {
        QTR1_TRACE_IF(QTR1_ERROR, "Error: updating entry for applName <%s>", applName);
        QTR1_RETURN(static_cast<short>(1));
      }
      QTR1_TRACE_IF(QTR1_FLOW, "Creating thread to run startNewProbe for %s", applName);
      char* name = strdup(applName);
      pthread_t id;
      // Counted before the thread exists, so the thread's own decrement at its end always follows
      // it. The count is undone if creation fails.
      ++g_runningProbes;
      // On success the new thread owns name; on failure it is freed here, and free of a null
      // pointer from a failed strdup does nothing.
      if (!name || YQZ0_CreateThread(startNewProbe, name, 1, &id) != 0) {
        --g_runningProbes;
        free(name);
        QTR1_TRACE_IF(QTR1_ERROR, "Error: startNewProbe thread failed creation for application <%s>", applName);
        QTR1_RETURN(static_cast<short>(1));
      }
      // Counted only after the thread was created.
      ++g_activeApplications;
      QTR1_RETURN(static_cast<short>(0));
    }
    // Already running: there is nothing to start, and processOnline goes on to wait for the
    // definitions.
    case PROBE_STARTED:
      QTR1_TRACE_IF(QTR1_FLOW, "CASE - PROBE_STARTED for application <%s> attrGroup <%s>", applName, attrGroup);
      QTR1_RETURN(static_cast<short>(0));
    default:
      QTR1_TRACE_IF(QTR1_ERROR, "Error: unrecognized CASE %d", state);
      QTR1_RETURN(static_cast<short>(1));
  }
}

}  // namespace

short processOnline(const char* applName, const char* attrGroup, const char* sourceName, const char* hostAddr,
                    const char* hostInfo, const char* affinity) {
  QTR1_FUNCTION("processOnline");
  // Unless product-spec item 14 is set, QAGENT events return 0, and nothing is created or
  // registered.
  if (!YQZ0_QueryProductSpec(14) && strcmp(applName, "QAGENT") == 0) {
    if (attrGroup && *attrGroup)
      QTR1_TRACE_IF(QTR1_ERROR, "Note: Skipping online processing for application <QAGENT> attribute group <%s>",
                    attrGroup);
    else
      QTR1_TRACE_IF(QTR1_ERROR, "Note: Skipping online processing for application <QAGENT>");
    QTR1_RETURN(static_cast<short>(0));
  }
  applicationProbeList* probes = getApplicationProbeList();
  samplesList* samples = getSamplesList();
  if (!probes || !samples) QTR1_RETURN(static_cast<short>(1));

  short result = startProbeIfNeeded(probes, applName, attrGroup);
  if (result == 0 && QF_Debug() == 1) probes->printList();
  // The -1 from the limit check passes through unchanged to the caller.
  if (result != 0) QTR1_RETURN(result);

  char applKey[4];
  // applKey is the first three characters of the name ("ABCD" gives "ABC"). It keys the samples
  // list and starts the table name.
  copyCut(applKey, sizeof applKey, applName);
  // Blocks until the probe thread has published or refused the definitions. A nonzero rc marks a
  // still-existing entry PROBE_ENDED_IN_ERRORS, so later online events for this application return
  // 1 at once.
  int rc = probes->WaitForUDL(applName);
  if (rc != 0) {
    QTR1_TRACE_IF(QTR1_ERROR, "Error: WaitForUDL failed, rc: %d", rc);
    if (probes->getApplDataStore(applName)) {
      applDataStore failed = makeApplDataStore(applName, PROBE_ENDED_IN_ERRORS, nullptr);
      if (probes->addEntry(failed) != 0)
        QTR1_TRACE_IF(QTR1_ERROR, "Error: updating entry for applName <%s>", applName);
    }
    QTR1_RETURN(static_cast<short>(1));
  }
  userDataList* udl = probes->getUDLPtr(applName);
  if (!udl) {
    QTR1_TRACE_IF(QTR1_ERROR, "Error: getUDLPtr <%s> failed.", applName);
    QTR1_RETURN(static_cast<short>(1));
  }
  // The status is read under the registry lock; no entry pointer is kept.
  const short existingStatus = samples->getSubnodeStatus(applKey, attrGroup, sourceName);
  // A negative status means there is no entry yet; 3 means this application, group and source are
  // already online.
  if (existingStatus >= 0) {
    QTR1_TRACE_IF(QTR1_FLOW, "Obtained status %d for <%s/%s/%s>", existingStatus, applKey, attrGroup, sourceName);
    if (existingStatus == 3) {
      QTR1_TRACE_IF(QTR1_FLOW, "Note: Skipping duplicate online processing for applName <%s> attrGroup <%s> source <%s>",
                    applName, attrGroup, sourceName);
      QTR1_RETURN(static_cast<short>(0));
    }
  }
  const char* RR = udl->getRR();
  char tableName[16];
  // tableName is applKey, then the attribute group's checksum, then RR, cut to 15 characters by
  // snprintf.
  snprintf(tableName, sizeof tableName, "%s%s%s", applKey, YQZA_ComputeChecksumOnAttrGroup(attrGroup), RR);
  userDataListEntry* group = udl->getUserDataListEntry(attrGroup);
  const char* suffix = group ? group->getSubnodeSuffix() : nullptr;
  char subnodeName[YQZA_SUBNODE_NAME_MAX + 1] = {};
  // Returns the new entry's subnode name, or null on failure. The name is copied at once into a
  // local buffer, cut to YQZA_SUBNODE_NAME_MAX.
  const char* made = samples->onlineEntry(applName, tableName, attrGroup, RR, sourceName, suffix);
  QTR1_TRACE_IF(QTR1_FLOW, "New samplesListEntry for <%s/%s/%s> attrGroup <%s> subNodeNamePtr <%s>", applKey,
                tableName, sourceName, attrGroup, made ? made : "");
  if (!made) {
    QTR1_TRACE_IF(QTR1_ERROR, "Error: samplesList::onlineEntry failed for applName <%s> tableName <%s> attrGroup <%s>",
                  applName, tableName, attrGroup);
    QTR1_RETURN(static_cast<short>(1));
  }
  copyCut(subnodeName, sizeof subnodeName, made);

  // Registration is skipped when subnodeOnline reports 3 (already registered) or the name contains
  // ACT:QAGENT; result stays 0 in both cases.
  if (samples->subnodeOnline(subnodeName) == 3) {
    QTR1_TRACE_IF(QTR1_FLOW, "Note: Ignoring subnode <%s> attrGroup <%s> registration request.  Subnode already registered.",
                  subnodeName, attrGroup);
  } else if (strstr(subnodeName, "ACT:QAGENT")) {
    QTR1_TRACE_IF(QTR1_FLOW, "Skipping subnode registration of Action Node Name <%s>", subnodeName);
  } else {
    char productCode[21];
    // The definitions' product code is used first; an empty one falls back to the application
    // name, cut to 20 characters.
    if (udl->getProductCode()[0]) {
      copyCut(productCode, sizeof productCode, udl->getProductCode());
      QTR1_TRACE_IF(QTR1_FLOW, "Obtained productCode <%s> from userDataList @%p", productCode,
                    static_cast<void*>(udl));
    } else {
      copyCut(productCode, sizeof productCode, applName);
    }
    if (OGX_Subnode_Register(subnodeName, affinity, productCode, udl->getCVRM()) == 7) {
      QTR1_TRACE_IF(QTR1_ERROR, "Error: Subnode <%s> register failed.", subnodeName);
      result = 1;
    } else {
      QTR1_TRACE_IF(QTR1_FLOW, "Subnode <%s> register was successful.", subnodeName);
      // A failed host registration is traced but leaves result at 0.
      if (OGX_SubnodeRegisterHost(subnodeName, hostInfo, 0, hostAddr) != 0) {
        if (hostInfo)
          QTR1_TRACE_IF(QTR1_ERROR, "Error: OGX_SubnodeRegisterHost for subnode <%s> hostAddr <%s> hostInfo <%s> failed",
                        subnodeName, hostAddr, hostInfo);
        else
          QTR1_TRACE_IF(QTR1_ERROR, "Error: OGX_SubnodeRegisterHost for subnode <%s> hostAddr <%s> failed",
                        subnodeName, hostAddr);
      }
      // The register request goes out only after host registration, and only a return of 1 fails
      // the event.
      if (OGX_Subnode_SendRequest() == 1) {
        QTR1_TRACE_IF(QTR1_ERROR, "Error: OGX_Subnode_SendRequest/Register failed.");
        result = 1;
      }
    }
  }

  // A release change: the subnode of the prior release goes.
  if (result == 0) {
    const char* prior = udl->getPriorVersion();
    // priorRR is the prior version's fourth and fifth characters, or empty when there is no prior
    // version. The old subnode is deleted only when it differs from the current RR.
    char priorRR[3] = {prior[0] ? prior[3] : '\0', prior[0] ? prior[4] : '\0', '\0'};
    if (strcmp(priorRR, RR) != 0) {
      QTR1_TRACE_IF(QTR1_FLOW, "Application versions (RR part) have changed.");
      char oldName[YQZA_SUBNODE_NAME_MAX + 8];
      // The old name is source:applNameRR. When that would not fit in YQZA_SUBNODE_NAME_MAX, or
      // snprintf fails, YQZA_SetSubnodeName builds it instead, using the current group's suffix.
      int n = snprintf(oldName, sizeof oldName, "%s:%s%s", sourceName, applName, priorRR);
      if (n < 0 || n > YQZA_SUBNODE_NAME_MAX)
        YQZA_SetSubnodeName(applName, attrGroup, sourceName, priorRR, oldName, nullptr, suffix);
      QTR1_TRACE_IF(QTR1_FLOW, "Attempting to delete subNode <%s>", oldName);
      // Delete failures are only warnings; nothing in this block changes result.
      if (OGX_Subnode_Delete(oldName) == 7) {
        QTR1_TRACE_IF(QTR1_ERROR, "Warning: Subnode <%s> delete failed.", oldName);
      } else {
        QTR1_TRACE_IF(QTR1_FLOW, "Subnode <%s> delete was successful.", oldName);
        if (OGX_Subnode_SendRequest() == 1)
          QTR1_TRACE_IF(QTR1_FLOW, "Warning: OGX_Subnode_SendRequest/Delete failed.");
      }
    }
  }
  QTR1_RETURN(result);
}

short processOffline(const char* applName, const char* attrGroup, const char* sourceName, const char*) {
  QTR1_FUNCTION("processOffline");
  char applKey[4];
  copyCut(applKey, sizeof applKey, applName);
  applicationProbeList* probes = getApplicationProbeList();
  samplesList* samples = getSamplesList();
  userDataList* udl = probes ? probes->getUDLPtr(applName) : nullptr;
  // Without definitions or a samples list, the offline event counts as done: a warning and 0. A
  // null probe list gives a null udl, so probes is non-null past here.
  if (!udl || !samples) {
    QTR1_TRACE_IF(QTR1_ERROR, "Warning: getUDLPtr failed for [%s/%s/%s]", applName, attrGroup, sourceName);
    QTR1_RETURN(static_cast<short>(0));
  }
  char RR[3];
  copyCut(RR, sizeof RR, udl->getRR());
  short result = 0;
  char* found = nullptr;
  // A nonzero rc from getSubnodeName becomes the result unchanged, skipping both deregistration
  // and cleanup.
  int rc = samples->getSubnodeName(applKey, sourceName, attrGroup, RR, &found);
  char subnodeName[YQZA_SUBNODE_NAME_MAX + 1] = {};
  if (rc != 0) {
    QTR1_TRACE_IF(QTR1_ERROR, "Error: Returned from getSubnodeName[%s/%s/%s/%s]", applKey, sourceName, attrGroup, RR);
    result = static_cast<short>(rc);
  } else if (!found) {
    QTR1_TRACE_IF(QTR1_ERROR, "Error: subNodeNamePtr=NULL");
    result = 1;
  } else {
    copyCut(subnodeName, sizeof subnodeName, found);
  }
  if (result == 0) {
    // Deferred report requests for this group and source are dropped before the subnode may go.
    samples->removeDeferredReportRequests(applKey, attrGroup, sourceName);
    const int count = samples->countOfAttrGroups(applKey, sourceName);
    QTR1_TRACE_IF(QTR1_FLOW, "Count %d for applKey <%s> and sourceName <%s>", count, applKey, sourceName);
    // With a count of 0 or 1 the subnode is deregistered; with a count of 3 it stays registered.
    if (count <= 1) {
      if (strstr(subnodeName, "ACT:QAGENT")) {
        QTR1_TRACE_IF(QTR1_FLOW, "Skipping subnode deregistration of Action Node Name <%s>", subnodeName);
      } else if (OGX_Subnode_Deregister(subnodeName) == 7) {
        QTR1_TRACE_IF(QTR1_ERROR, "Warning: Subnode <%s> deregister failed.", subnodeName);
      } else {
        QTR1_TRACE_IF(QTR1_ERROR, "Subnode <%s> deregistered.", subnodeName);
        if (OGX_Subnode_SendRequest() == 1)
          QTR1_TRACE_IF(QTR1_ERROR, "Warning: OGX_Subnode_SendRequest/deregister failed.");
      }
    } else {
      QTR1_TRACE_IF(QTR1_FLOW, "Note: Subnode <%s> not deregistered because it had %d sources still online.",
                    subnodeName, count);
    }
  }
  if (result == 0) {
    // Only -1 (application removed) lowers the active count; a value above 0 is an error, and 0
    // leaves both as they are.
    int cleaned = probes->cleanUp(applName, attrGroup, RR, sourceName);
    if (cleaned == -1) {
      --g_activeApplications;
      QTR1_TRACE_IF(QTR1_ERROR, "Application <%s> removed. Number of applications currently active: %d", applName,
                    static_cast<int>(g_activeApplications));
    } else if (cleaned > 0) {
      QTR1_TRACE_IF(QTR1_ERROR, "Error: cleanUp[%s/%s/%s/%s]", applName, attrGroup, RR, sourceName);
      result = 1;
    }
  }
  QTR1_RETURN(result);
}
