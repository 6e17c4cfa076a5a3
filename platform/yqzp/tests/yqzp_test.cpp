// Provider threads run until the providers are stopped.
#include <gtest/gtest.h>

#include <pthread.h>

#include <chrono>
#include <future>
#include <thread>

#include "yqzp.h"
#include "yqzp_internal.h"

namespace {

// Waits up to 30 seconds (a loaded machine) for `condition`.
template <typename F>
bool eventually(F condition) {
  for (int i = 0; i < 3000; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return condition();
}

struct ProviderThread {
  explicit ProviderThread(int type, void* (*routine)(void*)) : type(type) {
    started = pthread_create(&thread, nullptr, routine, &this->type) == 0;
  }
  // True when the thread ended within two seconds.
  bool joined() {
    auto done = std::async(std::launch::async, [this] { return pthread_join(thread, nullptr); });
    return done.wait_for(std::chrono::seconds(2)) == std::future_status::ready && done.get() == 0;
  }
  int type;
  pthread_t thread;
  bool started = false;
};

class DataProviderStarterTest : public ::testing::Test {
 protected:
  void SetUp() override { yqzp_rearmForTest(); }
};

}  // namespace

TEST_F(DataProviderStarterTest, ThreadsRunUntilStopped) {
  ProviderThread odbc(4, YQZP_StartDataProvider);
  ProviderThread snmp(YQZP_TYPE_SNMP, YQZS_StartSNMPDataProvider);
  ASSERT_TRUE(odbc.started);
  ASSERT_TRUE(snmp.started);
  auto odbcEnd = std::async(std::launch::async, [&] { return pthread_join(odbc.thread, nullptr); });
  EXPECT_EQ(std::future_status::timeout, odbcEnd.wait_for(std::chrono::milliseconds(200)));
  EXPECT_EQ(0, YQZP_GetAPIServerComplete());  // neither serves the API
  YQZP_StopDataProviders();
  ASSERT_EQ(std::future_status::ready, odbcEnd.wait_for(std::chrono::seconds(2)));
  EXPECT_TRUE(snmp.joined());
}

TEST_F(DataProviderStarterTest, ApiServerIsCompleteWhileAnApiProviderRuns) {
  ProviderThread asfs(YQZP_TYPE_ASFS, YQZP_StartDataProvider);
  ASSERT_TRUE(asfs.started);
  EXPECT_TRUE(eventually([] { return YQZP_GetAPIServerComplete() != 0; }));
  YQZP_StopDataProviders();
  EXPECT_TRUE(asfs.joined());
  EXPECT_EQ(0, YQZP_GetAPIServerComplete());
}

// A shutdown that comes before a provider thread got going must still end
// it, or the agent's join would wait for ever.
TEST_F(DataProviderStarterTest, ThreadStartedAfterTheStopEndsAtOnce) {
  YQZP_StopDataProviders();
  ProviderThread apis(YQZP_TYPE_APIS, YQZP_StartDataProvider);
  ASSERT_TRUE(apis.started);
  EXPECT_TRUE(apis.joined());
  EXPECT_EQ(0, YQZP_GetAPIServerComplete());
}
