// Replays a fuzz target's checked-in seed corpus through its harness in the
// ordinary build: every seed (regression cases of past findings among them)
// must hold, twice over, so that state left by one pass changes nothing.
// FUZZ_REPLAY_SUITE, the suite's name, is the target's.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fuzzCorpus.h"
#include "fuzzTarget.h"

namespace {

TEST(FUZZ_REPLAY_SUITE, EverySeedHolds) {
  const std::vector<std::string> files = fuzzCorpusFiles(FUZZ_CORPUS);
  ASSERT_FALSE(files.empty()) << "no seeds in " << FUZZ_CORPUS;
  for (int pass = 0; pass < 2; ++pass) {
    for (const std::string& name : files) {
      SCOPED_TRACE(name);
      const std::string bytes = fuzzReadFile(std::string(FUZZ_CORPUS) + "/" + name);
      ASSERT_LE(bytes.size(), kFuzzMaxInput) << "seeds beyond the fuzzer's input limit are cut";
      std::string failure;
      EXPECT_TRUE(fuzzRunOne(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), &failure))
          << kFuzzTargetName << ": " << failure;
    }
  }
}

// The harness holds for inputs no seed has: nothing, one byte, a run of
// one value.
TEST(FUZZ_REPLAY_SUITE, DegenerateInputsHold) {
  const std::string cases[] = {std::string(), std::string(1, '\0'), std::string(1, '\xff'),
                               std::string(512, '\0'), std::string(512, '\xff'),
                               std::string(512, '\n'), std::string(512, '=')};
  for (const std::string& bytes : cases) {
    std::string failure;
    EXPECT_TRUE(fuzzRunOne(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), &failure))
        << kFuzzTargetName << " (" << bytes.size() << " bytes): " << failure;
  }
}

}  // namespace
