// The libFuzzer flag -max_len by default from the target's own input limit:
// without it libFuzzer tries inputs of at most 4,096 bytes (or the longest
// seed), so a target that takes more would never see its larger inputs when
// run by hand. A -max_len on the command line still holds.
#pragma once

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

// Call from LLVMFuzzerInitialize. The added argument lives until the process
// ends, as libFuzzer keeps argv.
inline void fuzzDefaultMaxLen(int* argc, char*** argv, size_t maxLen) {
  for (int i = 1; i < *argc; ++i)
    if (strncmp((*argv)[i], "-max_len=", 9) == 0) return;
  static std::vector<char*> args;
  static std::string flag;
  flag = "-max_len=" + std::to_string(maxLen);
  args.assign(*argv, *argv + *argc);
  // Flags come before the corpus folders; libFuzzer reads any argument that
  // begins with "-" as a flag wherever it stands.
  args.insert(args.begin() + 1, &flag[0]);
  args.push_back(nullptr);
  *argv = args.data();
  *argc += 1;
}
