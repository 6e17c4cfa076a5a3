// libFuzzer entry: every input is posted as a SOAP entity through the parser
// into the request engine over the recording hub (soapFuzzHarness.h).
#include <cstdio>
#include <cstdlib>

#include "fuzzMaxLen.h"
#include "soapFuzzHarness.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  fuzzDefaultMaxLen(argc, argv, SoapFuzzHarness::kMaxInput);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static SoapFuzzHarness* harness = new SoapFuzzHarness(SOAP_FUZZ_ATTRLIB);
  SoapFuzzOutcome outcome;
  if (!harness->runOne(data, size, &outcome)) {
    fprintf(stderr, "soap_fuzzer: %s (status %d)\n%s\n", outcome.failure.c_str(), outcome.status,
            outcome.body.c_str());
    abort();
  }
  return 0;
}
