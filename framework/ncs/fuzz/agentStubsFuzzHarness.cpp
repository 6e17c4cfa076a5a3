// Request bodies into the agent interface's server stubs (stubFuzzCall.h),
// over managers that check what the stubs hand them: texts terminated within
// their fields, at most ten thresholds, each terminated, and a text of the
// length given.
#include <cstdio>
#include <cstring>
#include <string>

#include "OGX_AgentServer.h"
#include "fuzzTarget.h"
#include "stubFuzzCall.h"

const size_t kFuzzMaxInput = 16384;
const char kFuzzTargetName[] = "ncs_agent_stubs_fuzzer";

namespace {

std::string g_failure;

void expect(bool ok, const char* what) {
  if (!ok && g_failure.empty()) g_failure = what;
}

void checkHead(const OGX_NCS_TableId* table, const char* node, const OGX_NCS_RequestDesc* desc) {
  expect(terminatedWithin(table->application, sizeof table->application) &&
             terminatedWithin(table->table, sizeof table->table),
         "table names not terminated within their fields");
  expect(terminatedWithin(node, OGX_NCS_NODE_FIELD), "node not terminated within its field");
  expect(terminatedWithin(desc->situation, sizeof desc->situation), "situation not terminated within its field");
}

OGX_AgentManagerEpv g_managers = {
    [](handle_t, int32_t, OGX_NCS_RequestId* request, const OGX_NCS_TableId* table, const char* node,
       const OGX_NCS_RequestDesc* desc, const char* text, uint32_t textLength, const OGX_NCS_ThresholdEntry* thresholds,
       uint32_t thresholdCount) -> uint32_t {
      checkHead(table, node, desc);
      expect(text == nullptr || text[textLength] == '\0', "text not terminated at its length");
      expect(thresholdCount <= OGX_NCS_MAX_THRESHOLDS, "more than ten thresholds");
      for (uint32_t i = 0; i < thresholdCount && i < OGX_NCS_MAX_THRESHOLDS; ++i)
        expect(terminatedWithin(thresholds[i].column, sizeof thresholds[i].column) &&
                   terminatedWithin(thresholds[i].value, sizeof thresholds[i].value),
               "threshold not terminated within its fields");
      request->word[1] ^= 1;
      return 0;
    },
    [](handle_t, const OGX_NCS_RequestId*) -> uint32_t { return 0x210102bd; },
    [](handle_t, int32_t, OGX_NCS_RequestId*, const OGX_NCS_TableId* table, const char* node,
       const OGX_NCS_RequestDesc* desc, const uint8_t* instructions, uint32_t bytes) -> uint32_t {
      checkHead(table, node, desc);
      uint32_t sum = 0;
      for (uint32_t i = 0; i < bytes; ++i) sum += instructions[i];  // every byte arrived
      return sum & 1;
    },
    [](handle_t, const char* node, int32_t last, OGX_NCS_RequestList_t* records, uint32_t* returned) -> int32_t {
      expect(terminatedWithin(node, OGX_NCS_NODE_FIELD), "node not terminated within its field");
      // Two records of our own go back, whatever was asked.
      const uint32_t n = last >= 1 ? 2 : last + 1 > 0 ? 1 : 0;
      for (uint32_t i = 0; i < n; ++i) {
        memset(&records[i], 0, sizeof records[i]);
        records[i].handle[0] = i;
        snprintf(records[i].situation, sizeof records[i].situation, "sit%u", i);
      }
      *returned = n;
      return 0;
    },
};

}  // namespace

bool fuzzRunOne(const uint8_t* data, size_t size, std::string* failure) {
  g_failure.clear();
  StubOutcome outcome;
  if (!fuzzStubCall(GetAgentServerEpv(), OGX_AGENT_IF_OPERATIONS, &g_managers, data, size, &outcome, failure))
    return false;
  if (!g_failure.empty()) {
    *failure = g_failure;
    return false;
  }
  return true;
}
