/*
 * Checks the call record: init and stop kept in order, the init hook's timing and thread, and no
 * calls lost under concurrency.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "yw1.h"
#include "yw1_test.h"

namespace {

class Yw1Test : public ::testing::Test {
 protected:
  // The record is process-wide, so it is reset on both sides to keep tests apart.
  void SetUp() override { YW1_TestReset(); }
  void TearDown() override { YW1_TestReset(); }
};

TEST_F(Yw1Test, CallsAreRecordedInOrder) {
  EXPECT_TRUE(YW1_Calls().empty());
  EXPECT_EQ(0, yw1_agent_init());
  EXPECT_EQ(0, yw1_agent_stop());
  EXPECT_EQ((std::vector<std::string>{"init", "stop"}), YW1_Calls());
  YW1_TestReset();
  EXPECT_TRUE(YW1_Calls().empty());
}

TEST_F(Yw1Test, InitHookRunsInsideInitOnTheCallersThread) {
  std::vector<std::string> seen;
  std::thread::id hookThread;
  YW1_SetInitHook([&] {
    seen = YW1_Calls();  // the library's lock is not held
    hookThread = std::this_thread::get_id();
  });
  yw1_agent_stop();
  EXPECT_TRUE(seen.empty()) << "stop runs no hook";
  yw1_agent_init();
  // stop was recorded earlier and init is recorded before the hook runs, so the hook sees both.
  EXPECT_EQ((std::vector<std::string>{"stop", "init"}), seen);
  EXPECT_EQ(std::this_thread::get_id(), hookThread);
}

TEST_F(Yw1Test, ConcurrentCallsAreAllRecorded) {
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; i++)
    threads.emplace_back([] {
      for (int j = 0; j < 100; j++) {
        yw1_agent_init();
        yw1_agent_stop();
      }
    });
  for (auto& t : threads) t.join();
  // 4 threads × 100 rounds × 2 calls = 800 entries.
  EXPECT_EQ(800u, YW1_Calls().size());
}

}  // namespace
