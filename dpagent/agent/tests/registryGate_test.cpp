// The teardown gate: the registries are deleted only once every thread that
// uses them has left them, waits that watch the stop end promptly, and no
// new use is admitted afterwards. Run under the sanitizer passes, a use
// after the delete shows as a report.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "agentRegistries.h"
#include "samplesList.h"

namespace {

using Clock = std::chrono::steady_clock;

class RegistryGateTest : public ::testing::Test {
 protected:
  void SetUp() override { openRegistryGate(); }
  void TearDown() override {
    openRegistryGate();
    samplesList* s = getSamplesList();
    setSamplesList(nullptr);
    delete s;
  }
};

TEST_F(RegistryGateTest, TeardownWaitsForEveryUseAndThenAdmitsNone) {
  setSamplesList(new samplesList());
  std::atomic<int> uses{0}, refused{0};
  std::vector<std::thread> users;
  for (int i = 0; i < 6; ++i) {
    users.emplace_back([&] {
      const auto end = Clock::now() + std::chrono::seconds(20);
      while (Clock::now() < end) {
        registryUse use;
        if (!use) {
          ++refused;
          return;
        }
        // A registry call that takes the registry's lock, as the data
        // threads' records do.
        samplesList* samples = getSamplesList();
        if (samples) samples->getSamplesListEntry("APP", "GRP", "SRC");
        ++uses;
      }
    });
  }
  // One use that waits as the retry loop does, far longer than teardown.
  std::atomic<bool> waiting{false}, waitEnded{false};
  std::thread waiter([&] {
    registryUse use;
    waiting = static_cast<bool>(use);
    if (use) sleepUnlessStopping(60000);
    waitEnded = true;
  });
  while (uses.load() < 1000 || !waiting.load()) std::this_thread::yield();

  const auto start = Clock::now();
  ASSERT_TRUE(closeRegistryGate(5000));
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(2));
  EXPECT_TRUE(waitEnded.load());
  EXPECT_TRUE(agentStopping());
  samplesList* samples = getSamplesList();
  setSamplesList(nullptr);
  delete samples;  // a user still inside would now touch freed memory
  for (auto& t : users) t.join();
  waiter.join();
  EXPECT_EQ(refused.load(), 6);
  registryUse late;
  EXPECT_FALSE(late);
}

TEST_F(RegistryGateTest, NestedUsesAndTheClosersOwnUse) {
  registryUse outer;
  ASSERT_TRUE(outer);
  // The closer's own use does not hold teardown back.
  EXPECT_TRUE(closeRegistryGate(1000));
  // A use nested in one the thread holds is admitted; another thread's is not.
  registryUse nested;
  EXPECT_TRUE(nested);
  bool otherAdmitted = true;
  std::thread other([&] {
    registryUse use;
    otherAdmitted = static_cast<bool>(use);
  });
  other.join();
  EXPECT_FALSE(otherAdmitted);
}

TEST_F(RegistryGateTest, AUseThatOutlastsTheBoundKeepsTheRegistries) {
  std::atomic<bool> holding{false}, release{false};
  std::thread holder([&] {
    registryUse use;
    holding = true;
    while (!release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  });
  while (!holding.load()) std::this_thread::yield();
  const auto start = Clock::now();
  EXPECT_FALSE(closeRegistryGate(200));
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(190));
  release = true;
  holder.join();
  EXPECT_TRUE(closeRegistryGate(200));
}

TEST_F(RegistryGateTest, SleepsEndAtTheStop) {
  EXPECT_FALSE(sleepUnlessStopping(20));
  std::thread closer([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    closeRegistryGate(1000);
  });
  const auto start = Clock::now();
  // Far longer than any delay of a loaded machine: ending early shows the wake.
  EXPECT_TRUE(sleepUnlessStopping(600000));
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(300));
  closer.join();
}

}  // namespace
