// libFuzzer entry: every input goes straight to the message handling of a
// fresh hub without sockets, as a TCP peer's messages, as a datagram and as
// that peer's disconnect (HubSeamHarness in hubFuzzHarness.h). The socket
// path is hub_socket_fuzzer.
#include <cstdio>
#include <cstdlib>

#include "fuzzMaxLen.h"
#include "hubFuzzHarness.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  fuzzDefaultMaxLen(argc, argv, HubSeamHarness::kMaxInput);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static HubSeamHarness* harness = new HubSeamHarness;
  HubFuzzOutcome outcome;
  if (!harness->runOne(data, size, &outcome)) {
    fprintf(stderr, "hub_fuzzer: %s\n", outcome.failure.c_str());
    abort();
  }
  return 0;
}
