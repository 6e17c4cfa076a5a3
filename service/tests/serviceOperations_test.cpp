// The shared service operations on their own, with a recording status report.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "serviceOperations.h"

namespace {

struct Reported {
  DWORD state, exit;
};
// Only the state and the Win32 exit code of each report are kept. The second test clears the
// vector before it counts reports.
std::vector<Reported> g_reports;

BOOL record(DWORD state, DWORD exit, DWORD, DWORD, DWORD) {
  g_reports.push_back({state, exit});
  return TRUE;
}

// Both workers spin on this flag. Each test clears it before starting a worker and sets it at the
// end, then waits, so that no worker outlives its test.
std::atomic<bool> g_release{false};
DWORD worker(void*) {
  while (!g_release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return 0;
}

std::atomic<long> g_ticks{0};
DWORD countingWorker(void*) {
  while (!g_release) {
    g_ticks++;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return 0;
}

// Polls for up to 30 seconds for the counter to move away from `from`, and is true once it has.
bool ticksPast(long from) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (g_ticks.load() == from && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return g_ticks.load() != from;
}

TEST(ServiceOperations, PauseAndResumeSuspendAndResumeTheWorker) {
  serviceBegin(record);
  // Without a worker only the flag moves.
  EXPECT_FALSE(servicePaused());
  EXPECT_EQ(static_cast<DWORD>(-1), PauseService());
  EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_HANDLE), GetLastError());
  EXPECT_TRUE(servicePaused());
  EXPECT_EQ(static_cast<DWORD>(-1), ResumeService());
  EXPECT_FALSE(servicePaused());

  g_release = false;
  ASSERT_TRUE(startServiceWorker(countingWorker, nullptr));
  // The worker must be seen ticking before it is suspended, so the pause is measured on a live
  // loop.
  ASSERT_TRUE(ticksPast(g_ticks.load()));
  EXPECT_EQ(0u, PauseService());  // the suspend count before
  EXPECT_TRUE(servicePaused());
  const long paused = g_ticks.load();
  // While the worker is suspended, the counter must not move during 100 ms.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(paused, g_ticks.load());
  EXPECT_EQ(1u, ResumeService());
  EXPECT_FALSE(servicePaused());
  EXPECT_TRUE(ticksPast(paused));

  g_release = true;
  EXPECT_TRUE(waitForServiceWorker(30000));
  terminate(0);  // closes the worker's handle
  // Once terminate has closed the worker's handle, both calls fail as they did with no worker.
  EXPECT_EQ(static_cast<DWORD>(-1), PauseService());
  EXPECT_EQ(static_cast<DWORD>(-1), ResumeService());
}

TEST(ServiceOperations, StopSetsTheEventAndTerminateReportsOnlyWithAHandle) {
  g_reports.clear();
  serviceBegin(record);
  EXPECT_FALSE(StopService());  // no stop event yet
  ASSERT_TRUE(createServiceStopEvent());
  g_release = false;
  ASSERT_TRUE(startServiceWorker(worker, nullptr));
  EXPECT_TRUE(serviceRunning());
  // The worker is still held by g_release, so a zero-timeout wait fails.
  EXPECT_FALSE(waitForServiceWorker(0));
  std::thread stopper([] { EXPECT_TRUE(StopService()); });
  waitForServiceStop();  // returns once the event is set
  stopper.join();
  EXPECT_FALSE(serviceRunning());

  terminate(0);  // no status handle: nothing reported
  EXPECT_TRUE(g_reports.empty());
  EXPECT_FALSE(StopService());  // the event is closed
  // Any nonzero handle makes terminate report through record.
  setServiceStatusHandle(7);
  terminate(1066);
  ASSERT_EQ(1u, g_reports.size());
  EXPECT_EQ(static_cast<DWORD>(SERVICE_STOPPED), g_reports[0].state);
  EXPECT_EQ(1066u, g_reports[0].exit);

  g_release = true;
  EXPECT_TRUE(waitForServiceWorker(30000));
}

}  // namespace
