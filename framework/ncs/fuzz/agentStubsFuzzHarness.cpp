// Request bodies as real calls of the agent interface (stubFuzzServer.h),
// answered by the managers the agent framework serves it with (messages filed
// into the history, trace masks set). What must hold: every call is answered
// with a reply or a fault, and the server keeps answering.
//
// A start whose command asks for a registration with a proxy is not sent: the
// framework runs that registration on a thread of its own, towards the
// address the command names, beyond the reach of one fuzz input.
#include <cstring>
#include <string>

#include "OGX_AgentInterface.h"
#include "OGX_AgentServer.h"
#include "agent_rpc.h"
#include "fuzzTarget.h"
#include "stubFuzzServer.h"

const size_t kFuzzMaxInput = 16384;
const char kFuzzTargetName[] = "ncs_agent_stubs_fuzzer";

namespace {

// "REGISTER" in ASCII and in EBCDIC.
const char kRegisterAscii[] = "REGISTER";
const char kRegisterEbcdic[] = "\xd9\xc5\xc7\xc9\xe2\xe3\xc5\xd9";

bool contains(const uint8_t* data, size_t size, const char* word) {
  const size_t n = strlen(word);
  for (size_t i = 0; i + n <= size; ++i)
    if (memcmp(data + i, word, n) == 0) return true;
  return false;
}

}  // namespace

bool fuzzRunOne(const uint8_t* data, size_t size, std::string* failure) {
  if (contains(data, size, kRegisterAscii) || contains(data, size, kRegisterEbcdic)) return true;
  StubFuzzServer& server = stubFuzzServer([] {
    return new StubFuzzServer(OGX_AgentInterfaceSpec, GetAgentServerEpv(), ygw::agentRpcManagers());
  });
  StubOutcome outcome;
  return server.call(OGX_AGENT_IF_OPERATIONS, data, size, &outcome, failure);
}
