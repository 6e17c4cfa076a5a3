// Replays a fuzz target's checked-in seed corpus through its harness in the
// ordinary build: every seed (regression cases of past findings among them)
// must hold, twice over, so that state left by one pass changes nothing.
// Compiled once for all targets: each replay program defines its suite's
// name (the target's) and its corpus folder (fuzzReplayNames.h).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fuzzCorpus.h"
#include "fuzzReplayNames.h"
#include "fuzzTarget.h"

namespace {

class EverySeedHolds : public ::testing::Test {
  void TestBody() override {
    const std::vector<std::string> files = fuzzCorpusFiles(kFuzzCorpus);
    ASSERT_FALSE(files.empty()) << "no seeds in " << kFuzzCorpus;
    for (int pass = 0; pass < 2; ++pass) {
      for (const std::string& name : files) {
        SCOPED_TRACE(name);
        const std::string bytes = fuzzReadFile(std::string(kFuzzCorpus) + "/" + name);
        ASSERT_LE(bytes.size(), kFuzzMaxInput) << "seeds beyond the fuzzer's input limit are cut";
        std::string failure;
        EXPECT_TRUE(fuzzRunOne(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), &failure))
            << kFuzzTargetName << ": " << failure;
      }
    }
  }
};

// The harness holds for inputs no seed has: nothing, one byte, a run of
// one value.
class DegenerateInputsHold : public ::testing::Test {
  void TestBody() override {
    const std::string cases[] = {std::string(), std::string(1, '\0'), std::string(1, '\xff'),
                                 std::string(512, '\0'), std::string(512, '\xff'),
                                 std::string(512, '\n'), std::string(512, '=')};
    for (const std::string& bytes : cases) {
      std::string failure;
      EXPECT_TRUE(fuzzRunOne(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), &failure))
          << kFuzzTargetName << " (" << bytes.size() << " bytes): " << failure;
    }
  }
};

template <typename T>
void registerReplay(const char* test, int line) {
  ::testing::RegisterTest(kFuzzReplaySuite, test, nullptr, nullptr, __FILE__, line,
                          []() -> ::testing::Test* { return new T; });
}

// Registered while the program starts, as TEST would.
[[maybe_unused]] const bool kRegistered = [] {
  registerReplay<EverySeedHolds>("EverySeedHolds", __LINE__);
  registerReplay<DegenerateInputsHold>("DegenerateInputsHold", __LINE__);
  return true;
}();

}  // namespace
