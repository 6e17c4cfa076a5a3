/*
 * Tests the test clock behind QKV1_GetTime and QKV1_GetTimeMs. A fixed time can be moved forward
 * or back, or cleared back to the real clock. Advancing the real clock freezes it. YGW_TEST_CLOCK,
 * read once per process, is tested in child processes.
 */
#include "qkv1.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <unistd.h>

namespace {

class ClockTest : public ::testing::Test {
 protected:
  // Clearing after each test keeps a fixed time from leaking into the next one.
  void TearDown() override { QKV1_ClearTestClock(); }
};

TEST_F(ClockTest, FixedClockIsSeenByGetTime) {
  QKV1_SetTestClock(1700000000);
  EXPECT_EQ(QKV1_GetTime(), 1700000000);
  // Under the test clock, milliseconds are the seconds times 1000.
  EXPECT_EQ(QKV1_GetTimeMs(), 1700000000000LL);
  QKV1_AdvanceTestClock(90);
  EXPECT_EQ(QKV1_GetTime(), 1700000090);
  QKV1_AdvanceTestClock(-100);
  EXPECT_EQ(QKV1_GetTime(), 1699999990);
}

TEST_F(ClockTest, ClearedClockIsTheRealOne) {
  QKV1_SetTestClock(1000);
  QKV1_ClearTestClock();
  time_t now = time(nullptr);
  EXPECT_GE(QKV1_GetTime(), now - 5);
  EXPECT_LE(QKV1_GetTime(), now + 5);
}

TEST_F(ClockTest, AdvancingTheRealClockFreezesIt) {
  time_t before = time(nullptr);
  // With no fixed time set, advancing fixes the clock at real now plus 3600. The second read
  // matching the first shows the clock no longer runs; the 5-second margin allows for a slow run.
  QKV1_AdvanceTestClock(3600);
  time_t first = QKV1_GetTime();
  EXPECT_GE(first, before + 3600);
  EXPECT_LE(first, before + 3605);
  EXPECT_EQ(QKV1_GetTime(), first);
}

// YGW_TEST_CLOCK is read once per process: these run in a fresh child.
class ClockSettingTest : public ::testing::Test {
 protected:
  // The threadsafe style starts the child by running the test binary again, so the child reads
  // YGW_TEST_CLOCK fresh from the environment set before EXPECT_EXIT.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
  void TearDown() override { unsetenv("YGW_TEST_CLOCK"); }
};

TEST_F(ClockSettingTest, SettingFixesTheClock) {
  setenv("YGW_TEST_CLOCK", "1234567890", 1);
  EXPECT_EXIT(_exit(QKV1_GetTime() == 1234567890 && QKV1_GetTimeMs() == 1234567890000LL ? 0 : 1),
              ::testing::ExitedWithCode(0), "");
}

TEST_F(ClockSettingTest, BadSettingLeavesTheRealClock) {
  setenv("YGW_TEST_CLOCK", "yesterday", 1);
  EXPECT_EXIT(
      {
        time_t now = time(nullptr);
        time_t got = QKV1_GetTime();
        _exit(got >= now - 5 && got <= now + 5 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "YGW_TEST_CLOCK \"yesterday\" is not a number");
}

}  // namespace
