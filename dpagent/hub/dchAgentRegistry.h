// What the hub asks of the agent that builds it: the sample registry's
// demand-report calls, the table list's application names and the atomic
// situations. The agent implements it and hands it to DCHserver; the hub
// never reaches the agent's registries otherwise, and runs without them
// (a null registry) in tests and the fuzzer.
//
// Threads: called on the hub's dispatcher thread; setOnlineHook's hook runs
// on the agent's threads.
#pragma once

#include <cstdint>

class qyogx;

class dchAgentRegistry {
 public:
  // Results of clearPriorData, as the sample registry gives them.
  enum clearResult { kCleared = 0, kNoEntry = 1, kNoDataList = 2, kNotCleared = 3 };
  // Called after the registry made or completed the entry of an online
  // source, with no registry lock held; must not block. Null removes it.
  using onlineHook = void (*)(const char* applKey, const char* attrGroup, const char* sourceName);

  virtual ~dchAgentRegistry() = default;

  // Whether the sample registry exists (between the agent's start-up and
  // shut-down). The calls below do nothing (or fail) without it.
  virtual bool hasSamplesList() = 0;
  // Whether the source has an entry; the entry itself stays the registry's.
  virtual bool getSamplesListEntry(const char* applKey, const char* attrGroup, const char* sourceName) = 0;
  // Empties the source's row cache; tableName (11 bytes) gets the entry's
  // table name. A clearResult.
  virtual int clearPriorData(const char* applKey, const char* attrGroup, const char* sourceName,
                             char* tableName) = 0;
  // REQUIRES: requestObject is an open request for the duration of the call.
  virtual int addDeferredReportRequest(const char* applKey, const char* tableName, const char* sourceName,
                                       int32_t actionID, qyogx* requestObject, int32_t requestTime) = 0;
  virtual int redriveDeferredReportRequest(const char* applKey, const char* attrGroup, const char* sourceName,
                                           int32_t actionID) = 0;
  virtual void removeDeferredReportRequests(const char* applKey, const char* attrGroup,
                                            const char* sourceName) = 0;
  virtual void setDemandReportingOption(const char* applKey, const char* attrGroup, const char* sourceName,
                                        short option) = 0;
  virtual void initializeDemandReporting(const char* applKey, const char* attrGroup, const char* sourceName) = 0;
  virtual void setOnlineHook(onlineHook hook) = 0;

  // The table list's "name;name;..." text, or null without a table list.
  // The text stays valid until the list changes.
  virtual const char* getApplNameList() = 0;

  // Drops the atomic event list of the named situation; false when it has
  // none (or there is no such situation or no situation list).
  virtual bool removeAtomicEventList(const char* situation) = 0;
};
