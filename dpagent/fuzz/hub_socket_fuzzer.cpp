// libFuzzer entry: every input goes to one in-process hub as a TCP peer's
// stream of messages and as a raw datagram, through its sockets
// (HubFuzzHarness in hubFuzzHarness.h). Slower than hub_fuzzer; it covers
// the transport as well.
#include <cstdio>
#include <cstdlib>

#include "fuzzMaxLen.h"
#include "hubFuzzHarness.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  fuzzDefaultMaxLen(argc, argv, HubFuzzHarness::kMaxInput);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Lives until the process ends: the hub keeps state across inputs as it
  // does across peers.
  static HubFuzzHarness* harness = new HubFuzzHarness;
  HubFuzzOutcome outcome;
  if (!harness->runOne(data, size, &outcome)) {
    fprintf(stderr, "hub_socket_fuzzer: %s\n", outcome.failure.c_str());
    abort();
  }
  return 0;
}
