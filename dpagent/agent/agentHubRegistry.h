// The agent's side of dchAgentRegistry: the hub's calls go to the
// registries that start-up publishes (agentRegistries.h), looked up at each
// call, so that one object serves for the whole life of the hub.
#pragma once

#include "dchAgentRegistry.h"

class agentHubRegistry : public dchAgentRegistry {
 public:
  bool hasSamplesList() override;
  bool getSamplesListEntry(const char* applKey, const char* attrGroup, const char* sourceName) override;
  int clearPriorData(const char* applKey, const char* attrGroup, const char* sourceName, char* tableName) override;
  int addDeferredReportRequest(const char* applKey, const char* tableName, const char* sourceName, int32_t actionID,
                               qyogx* requestObject, int32_t requestTime) override;
  int redriveDeferredReportRequest(const char* applKey, const char* attrGroup, const char* sourceName,
                                   int32_t actionID) override;
  void removeDeferredReportRequests(const char* applKey, const char* attrGroup, const char* sourceName) override;
  void setDemandReportingOption(const char* applKey, const char* attrGroup, const char* sourceName,
                                short option) override;
  void initializeDemandReporting(const char* applKey, const char* attrGroup, const char* sourceName) override;
  void setOnlineHook(onlineHook hook) override;
  const char* getApplNameList() override;
  bool removeAtomicEventList(const char* situation) override;
};
