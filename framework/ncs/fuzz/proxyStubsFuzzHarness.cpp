// Request bodies as real calls of the proxy interface (stubFuzzServer.h),
// answered by the stand-alone proxy's own managers (registrations, subnodes,
// node lookups, sample intake, request reports). What must hold: every call
// is answered with a reply or a fault, and the server keeps answering. The
// registrations an input made are removed after it, so that each input
// starts from an empty list.
#include <string>
#include <vector>

#include "OGX_ProxyInterface.h"
#include "OGX_ProxyManagers.h"
#include "RegistrationList.h"
#include "fuzzTarget.h"
#include "stubFuzzServer.h"

const size_t kFuzzMaxInput = 16384;
const char kFuzzTargetName[] = "ncs_proxy_stubs_fuzzer";

namespace {

int collectName(void* user, RegBind* b) {
  static_cast<std::vector<std::string>*>(user)->push_back(b->node());
  return 0;
}

void clearRegistrations() {
  std::vector<std::string> names;
  QYOGX_ForEachRegistration(collectName, &names);
  for (const std::string& name : names) QYOGX_RemoveRegistration(name.c_str());
}

}  // namespace

bool fuzzRunOne(const uint8_t* data, size_t size, std::string* failure) {
  StubFuzzServer& server = stubFuzzServer([] {
    QYOGX_CreateRegistrationList();
    return new StubFuzzServer(OGX_ProxyInterfaceSpec, GetProxyServerEpv(), &OGX_ProxyManagerTable);
  });
  StubOutcome outcome;
  const bool ok = server.call(OGX_PROXY_IF_OPERATIONS, data, size, &outcome, failure);
  clearRegistrations();
  return ok;
}
