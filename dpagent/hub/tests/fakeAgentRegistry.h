// A stand-in for the agent's registries behind dchAgentRegistry: no sample
// registry, a fixed application name list and a set of situations that hold
// atomic values. Records what the hub asked of it.
#pragma once

#include <set>
#include <string>

#include "dchAgentRegistry.h"

namespace hubtest {

class fakeAgentRegistry : public dchAgentRegistry {
 public:
  bool hasSamplesList() override { return false; }
  bool getSamplesListEntry(const char*, const char*, const char*) override { return false; }
  int clearPriorData(const char*, const char*, const char*, char* tableName) override {
    if (tableName) tableName[0] = '\0';
    return kNotCleared;
  }
  int addDeferredReportRequest(const char*, const char*, const char*, int32_t, qyogx*, int32_t) override { return 0; }
  int redriveDeferredReportRequest(const char*, const char*, const char*, int32_t) override { return 0; }
  void removeDeferredReportRequests(const char*, const char*, const char*) override {}
  void setDemandReportingOption(const char*, const char*, const char*, short) override {}
  void initializeDemandReporting(const char*, const char*, const char*) override {}
  void setOnlineHook(onlineHook) override {}
  const char* getApplNameList() override { return nameList.empty() ? nullptr : nameList.c_str(); }
  bool removeAtomicEventList(const char* situation) override {
    asked.insert(situation);
    return situationsWithValues.erase(situation) == 1;
  }

  std::string nameList;                    // empty: no table list
  std::set<std::string> situationsWithValues;
  std::set<std::string> asked;             // situations the hub named
};

}  // namespace hubtest
