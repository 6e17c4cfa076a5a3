// The service wrapper under the service control manager stand-in, with a
// worker of its own in place of the agent.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "serviceWrapper.h"
#include "win_service.h"

namespace {

const char kName[] = "WRAPTEST";

// The worker runs until the stop routine releases it, as the agent runs
// until its framework is shut down.
struct WorkerProbe {
  std::mutex mu;
  std::condition_variable cv;
  bool released = false;
  bool started = false;
  int argc = -1;
  std::string argv0;
  std::atomic<int> stops{0};
  std::atomic<long> ticks{0};
} g_worker;

// Holds the late worker back until the test opens it.
std::atomic<bool> g_lateGate{true};
std::string g_lateArgv0;
int g_lateArgc = -1;

void worker(int argc, char** argv) {
  std::unique_lock<std::mutex> hold(g_worker.mu);
  g_worker.started = true;
  g_worker.argc = argc;
  g_worker.argv0 = argc > 0 && argv[0] != nullptr ? argv[0] : "";
  while (!g_worker.released) {
    g_worker.cv.wait_for(hold, std::chrono::milliseconds(5));
    g_worker.ticks++;
  }
}

void stopRoutine() {
  g_worker.stops++;
  std::lock_guard<std::mutex> hold(g_worker.mu);
  g_worker.released = true;
  g_worker.cv.notify_all();
}

struct Report {
  DWORD state, exit, checkPoint, hint, accepted;
  bool operator==(const Report& o) const {
    return state == o.state && exit == o.exit && checkPoint == o.checkPoint && hint == o.hint &&
           accepted == o.accepted;
  }
};
std::ostream& operator<<(std::ostream& os, const Report& r) {
  return os << "{state=" << r.state << " exit=" << r.exit << " cp=" << r.checkPoint
            << " hint=" << r.hint << " accepted=" << r.accepted << "}";
}

class ServiceWrapperTest : public ::testing::Test {
 protected:
  void SetUp() override {
    {
      std::lock_guard<std::mutex> hold(g_worker.mu);
      g_worker.released = false;
      g_worker.started = false;
      g_worker.argc = -1;
      g_worker.argv0.clear();
    }
    g_worker.stops = 0;
    WIN_TakeServiceStatusReports();
    WIN_FailServiceStatusAt(0, 0);
  }
  void TearDown() override {
    stopRoutine();  // never leave a worker behind
    g_lateGate = true;
    if (dispatcher_.joinable()) dispatcher_.join();
    waitForServiceWorker(5000);
    WIN_FailServiceStatusAt(0, 0);
  }

  void start(const char* wrapperName = kName) {
    setServiceWrapper(wrapperName, worker, stopRoutine);
    dispatcher_ = std::thread([this] {
      const SERVICE_TABLE_ENTRYA table[] = {{kName, ServiceMain}, {nullptr, nullptr}};
      dispatched_ = StartServiceCtrlDispatcherA(table);
    });
  }
  void finish() {
    dispatcher_.join();
    EXPECT_TRUE(dispatched_);
  }

  // Collects reports until one with `state` arrives (or 5 s pass).
  bool waitForState(DWORD state) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < deadline) {
      for (const SERVICE_STATUS& s : WIN_TakeServiceStatusReports()) {
        reports_.push_back({s.dwCurrentState, s.dwWin32ExitCode, s.dwCheckPoint, s.dwWaitHint,
                            s.dwControlsAccepted});
        if (s.dwCurrentState == state) return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
  }
  std::vector<Report> newReports() {
    std::vector<Report> out;
    for (const SERVICE_STATUS& s : WIN_TakeServiceStatusReports())
      out.push_back({s.dwCurrentState, s.dwWin32ExitCode, s.dwCheckPoint, s.dwWaitHint,
                     s.dwControlsAccepted});
    return out;
  }

  std::thread dispatcher_;
  std::atomic<BOOL> dispatched_{FALSE};
  std::vector<Report> reports_;
};

const DWORD kAccepts = SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN;

TEST_F(ServiceWrapperTest, StartRunAndStop) {
  start();
  ASSERT_TRUE(waitForState(SERVICE_RUNNING));
  const std::vector<Report> startReports = {
      {SERVICE_START_PENDING, 0, 1, 5000, 0},
      {SERVICE_START_PENDING, 0, 2, 1000, 0},
      {SERVICE_START_PENDING, 0, 3, 5000, 0},
      {SERVICE_RUNNING, 0, 0, 0, kAccepts},
  };
  EXPECT_EQ(startReports, reports_);
  EXPECT_FALSE(waitForServiceWorker(0));

  ASSERT_TRUE(WIN_SendServiceControl(SERVICE_CONTROL_STOP));
  reports_.clear();
  ASSERT_TRUE(waitForState(SERVICE_STOPPED));
  const std::vector<Report> stopReports = {
      {SERVICE_STOP_PENDING, 0, 1, 15000, kAccepts},
      {SERVICE_STOPPED, 0, 0, 0, kAccepts},
  };
  EXPECT_EQ(stopReports, reports_);
  finish();
  EXPECT_EQ(1, g_worker.stops.load());
  EXPECT_TRUE(waitForServiceWorker(5000));
  std::lock_guard<std::mutex> hold(g_worker.mu);
  EXPECT_EQ(1, g_worker.argc);
  EXPECT_EQ(kName, g_worker.argv0);
}

TEST_F(ServiceWrapperTest, InterrogatePauseAndContinueReportRunningAndShutdownNothing) {
  start();
  ASSERT_TRUE(waitForState(SERVICE_RUNNING));

  ASSERT_TRUE(WIN_SendServiceControl(SERVICE_CONTROL_INTERROGATE));
  reports_.clear();
  ASSERT_TRUE(waitForState(SERVICE_RUNNING));

  // Pause and continue are not accepted, so the manager refuses to send them;
  // the handler itself only reports the state and never stops the worker.
  EXPECT_FALSE(WIN_SendServiceControl(SERVICE_CONTROL_PAUSE));
  const long before = g_worker.ticks.load();
  ServiceCtrlHandler(SERVICE_CONTROL_PAUSE);
  ServiceCtrlHandler(SERVICE_CONTROL_CONTINUE);
  const std::vector<Report> running = {{SERVICE_RUNNING, 0, 0, 0, kAccepts},
                                       {SERVICE_RUNNING, 0, 0, 0, kAccepts}};
  EXPECT_EQ(running, newReports());
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (g_worker.ticks.load() == before && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_GT(g_worker.ticks.load(), before);

  ASSERT_TRUE(WIN_SendServiceControl(SERVICE_CONTROL_SHUTDOWN));
  ServiceCtrlHandler(SERVICE_CONTROL_SHUTDOWN);
  ASSERT_TRUE(WIN_SendServiceControl(SERVICE_CONTROL_INTERROGATE));
  reports_.clear();
  ASSERT_TRUE(waitForState(SERVICE_RUNNING));
  EXPECT_EQ(1u, reports_.size());  // the interrogate's report only
  EXPECT_EQ(0, g_worker.stops.load());

  ASSERT_TRUE(WIN_SendServiceControl(SERVICE_CONTROL_STOP));
  ASSERT_TRUE(waitForState(SERVICE_STOPPED));
  finish();
}

TEST_F(ServiceWrapperTest, FailedReportEndsTheServiceBeforeTheWorkerStarts) {
  WIN_FailServiceStatusAt(2, ERROR_INVALID_HANDLE);  // the second start-pending report
  start();
  ASSERT_TRUE(waitForState(SERVICE_STOPPED));
  const std::vector<Report> expected = {
      {SERVICE_START_PENDING, 0, 1, 5000, 0},
      {SERVICE_STOPPED, ERROR_INVALID_HANDLE, 0, 0, kAccepts},
  };
  EXPECT_EQ(expected, reports_);
  finish();
  std::lock_guard<std::mutex> hold(g_worker.mu);
  EXPECT_FALSE(g_worker.started);
  EXPECT_EQ(0, g_worker.stops.load());
}


// A worker that first runs once a stop has already ended ServiceMain and its
// dispatcher.
void lateWorker(int argc, char** argv) {
  while (!g_lateGate.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  g_lateArgc = argc;
  g_lateArgv0 = argc > 0 && argv[0] != nullptr ? argv[0] : "";
}

void noStop() {}

TEST_F(ServiceWrapperTest, WorkerThatRunsAfterTheDispatcherEndedStillHasItsArguments) {
  g_lateGate = false;
  g_lateArgc = -1;
  g_lateArgv0.clear();
  setServiceWrapper(kName, lateWorker, noStop);
  dispatcher_ = std::thread([this] {
    const SERVICE_TABLE_ENTRYA table[] = {{kName, ServiceMain}, {nullptr, nullptr}};
    dispatched_ = StartServiceCtrlDispatcherA(table);
  });
  ASSERT_TRUE(waitForState(SERVICE_RUNNING));
  ASSERT_TRUE(WIN_SendServiceControl(SERVICE_CONTROL_STOP));
  ASSERT_TRUE(waitForState(SERVICE_STOPPED));
  finish();
  // Scribble over the stack the dispatcher's argument array lived on.
  std::thread([] {
    volatile char fill[16384];
    for (size_t i = 0; i < sizeof fill; ++i) fill[i] = static_cast<char>(0xA5);
  }).join();
  EXPECT_FALSE(waitForServiceWorker(0));
  g_lateGate = true;
  ASSERT_TRUE(waitForServiceWorker(5000));
  EXPECT_EQ(1, g_lateArgc);
  EXPECT_EQ(kName, g_lateArgv0);
}

TEST_F(ServiceWrapperTest, UnknownServiceNameReportsNothing) {
  start("OTHER");
  finish();
  EXPECT_TRUE(newReports().empty());
  std::lock_guard<std::mutex> hold(g_worker.mu);
  EXPECT_FALSE(g_worker.started);
}

}  // namespace
