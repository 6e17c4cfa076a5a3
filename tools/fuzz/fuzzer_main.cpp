// libFuzzer entry of the targets that follow fuzzTarget.h: a broken promise
// aborts, so that libFuzzer keeps the input as a crash.
#include <cstdio>
#include <cstdlib>

#include "fuzzTarget.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string failure;
  if (!fuzzRunOne(data, size < kFuzzMaxInput ? size : kFuzzMaxInput, &failure)) {
    fprintf(stderr, "%s: %s\n", kFuzzTargetName, failure.c_str());
    abort();
  }
  return 0;
}
