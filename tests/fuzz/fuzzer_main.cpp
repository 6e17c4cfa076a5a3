// libFuzzer entry of the targets that follow fuzzTarget.h: a broken promise
// aborts, so that libFuzzer keeps the input as a crash.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzzMaxLen.h"
#include "fuzzTarget.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  fuzzDefaultMaxLen(argc, argv, kFuzzMaxInput);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string failure;
  if (!fuzzRunOne(data, size < kFuzzMaxInput ? size : kFuzzMaxInput, &failure)) {
    // Bytes other than printable ASCII and line ends as \xNN: a failure
    // often quotes the input.
    std::string shown;
    for (unsigned char c : failure) {
      char hex[8];
      snprintf(hex, sizeof hex, "\\x%02x", c);
      shown += (c >= 0x20 && c < 0x7f) || c == '\n' ? std::string(1, static_cast<char>(c)) : std::string(hex);
    }
    fprintf(stderr, "%s: %s\n", kFuzzTargetName, shown.c_str());
    abort();
  }
  return 0;
}
