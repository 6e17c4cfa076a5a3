// The web service's own service functions under the service manager
// stand-in, with a server of the test's own on the worker thread.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "WSQL_Service.h"
#include "serviceOperations.h"
#include "win_service.h"

namespace {

// Set by TearDown or by stopServers to let blockingServer return.
std::atomic<bool> g_release{false};
// Counts the server loop's passes; a count that stops moving shows the worker thread is suspended.
std::atomic<long> g_ticks{0};
std::atomic<int> g_serverRuns{0};

// The server that setServiceServer installs: it runs until released, ticking about once a
// millisecond.
int blockingServer() {
  g_serverRuns++;
  while (!g_release) {
    g_ticks++;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return 0;
}

// The four SERVICE_STATUS fields the tests compare, copied from each report.
struct Report {
  DWORD state, exit, checkPoint, hint;
  bool operator==(const Report& o) const {
    return state == o.state && exit == o.exit && checkPoint == o.checkPoint && hint == o.hint;
  }
};
std::ostream& operator<<(std::ostream& os, const Report& r) {
  return os << "{state=" << r.state << " exit=" << r.exit << " cp=" << r.checkPoint
            << " hint=" << r.hint << "}";
}

class WebServiceTest : public ::testing::Test {
 protected:
  // Takes away reports left by an earlier test and clears any injected failure before the blocking
  // server is installed.
  void SetUp() override {
    g_release = false;
    g_serverRuns = 0;
    WIN_TakeServiceStatusReports();
    WIN_FailServiceStatusAt(0, 0);
    websvc::setServiceServer(blockingServer);
  }
  void TearDown() override {
    // A paused worker is resumed first, since a suspended thread cannot see g_release and end.
    if (servicePaused()) ResumeService();
    g_release = true;
    if (dispatcher_.joinable()) {
      // The dispatcher thread is joined only after a stop control, which is what ends the dispatch
      // it runs.
      WIN_SendServiceControl(SERVICE_CONTROL_STOP);
      dispatcher_.join();
    }
    // Waits up to 5000 for the worker to end; setServiceServer(nullptr) follows so that no later
    // test runs this server by accident.
    EXPECT_TRUE(waitForServiceWorker(5000));
    WIN_FailServiceStatusAt(0, 0);
    websvc::setServiceServer(nullptr);
  }
  void start() {
    // The dispatcher blocks on a thread of its own, as it would in a real process, and calls
    // ServiceMain from there.
    dispatcher_ = std::thread([this] {
      const SERVICE_TABLE_ENTRYA table[] = {{websvc::kServiceName, websvc::ServiceMain},
                                            {nullptr, nullptr}};
      dispatched_ = StartServiceCtrlDispatcherA(table);
    });
  }
  // Collects reports until one with `state` arrives (or 5 s pass).
  bool waitForState(DWORD state) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < deadline) {
      for (const Report& r : take()) {
        reports_.push_back(r);
        if (r.state == state) return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
  }
  // Takes the reports queued so far, leaving none behind, and keeps only the compared fields.
  static std::vector<Report> take() {
    std::vector<Report> out;
    for (const SERVICE_STATUS& s : WIN_TakeServiceStatusReports())
      out.push_back({s.dwCurrentState, s.dwWin32ExitCode, s.dwCheckPoint, s.dwWaitHint});
    return out;
  }

  std::thread dispatcher_;
  std::atomic<BOOL> dispatched_{FALSE};
  std::vector<Report> reports_;
};

// A start reports three START_PENDING steps with rising checkpoints and then RUNNING. Pause and
// continue each report a pending state with checkpoint 1 before their final state, and a repeated
// or unmatched request just reports RUNNING.
TEST_F(WebServiceTest, StartsPausesContinuesAndStopsWithoutEndingTheServer) {
  start();
  ASSERT_TRUE(waitForState(SERVICE_RUNNING));
  EXPECT_EQ((std::vector<Report>{{SERVICE_START_PENDING, 0, 1, 5000},
                                 {SERVICE_START_PENDING, 0, 2, 1000},
                                 {SERVICE_START_PENDING, 0, 3, 5000},
                                 {SERVICE_RUNNING, 0, 0, 0}}),
            reports_);

  // The service accepts neither, so the handler is called as a manager that
  // sent them anyway would.
  websvc::ServiceCtrlHandler(SERVICE_CONTROL_PAUSE);
  EXPECT_EQ((std::vector<Report>{{SERVICE_PAUSE_PENDING, 0, 1, 1000}, {SERVICE_PAUSED, 0, 0, 0}}),
            take());
  EXPECT_TRUE(servicePaused());
  // The server's thread is suspended: it makes no progress until continue.
  const long paused = g_ticks.load();
  // Pausing again while paused reports RUNNING and does not resume the thread, as the unchanged
  // tick count shows.
  websvc::ServiceCtrlHandler(SERVICE_CONTROL_PAUSE);  // already paused
  EXPECT_EQ((std::vector<Report>{{SERVICE_RUNNING, 0, 0, 0}}), take());
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(paused, g_ticks.load());

  websvc::ServiceCtrlHandler(SERVICE_CONTROL_CONTINUE);
  EXPECT_EQ((std::vector<Report>{{SERVICE_CONTINUE_PENDING, 0, 1, 1000}, {SERVICE_RUNNING, 0, 0, 0}}),
            take());
  EXPECT_FALSE(servicePaused());
  // A resumed thread may be slow to be scheduled, so up to a minute is allowed for the first new
  // tick.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (g_ticks.load() == paused && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_GT(g_ticks.load(), paused);
  websvc::ServiceCtrlHandler(SERVICE_CONTROL_CONTINUE);  // not paused
  websvc::ServiceCtrlHandler(SERVICE_CONTROL_INTERROGATE);
  websvc::ServiceCtrlHandler(SERVICE_CONTROL_SHUTDOWN);  // nothing
  // Only CONTINUE and INTERROGATE produced reports.
  EXPECT_EQ((std::vector<Report>{{SERVICE_RUNNING, 0, 0, 0}, {SERVICE_RUNNING, 0, 0, 0}}), take());

  ASSERT_TRUE(WIN_SendServiceControl(SERVICE_CONTROL_STOP));
  reports_.clear();
  ASSERT_TRUE(waitForState(SERVICE_STOPPED));
  dispatcher_.join();
  EXPECT_TRUE(dispatched_);
  // A stop reports STOP_PENDING with a 15000 hint and then STOPPED, with nothing after it.
  EXPECT_EQ((std::vector<Report>{{SERVICE_STOP_PENDING, 0, 1, 15000}, {SERVICE_STOPPED, 0, 0, 0}}),
            reports_);
  EXPECT_TRUE(take().empty());
  // Stopping the service leaves the server to whoever returns from the
  // dispatcher.
  EXPECT_FALSE(waitForServiceWorker(0));
  EXPECT_EQ(1, g_serverRuns.load());
}

// With both service flags cleared through setServiceFlagsForTest, pause and continue each just
// report RUNNING, and the service is not left paused.
TEST_F(WebServiceTest, PauseWhileNotRunningReportsRunning) {
  start();
  ASSERT_TRUE(waitForState(SERVICE_RUNNING));
  setServiceFlagsForTest(false, false);
  websvc::ServiceCtrlHandler(SERVICE_CONTROL_PAUSE);
  websvc::ServiceCtrlHandler(SERVICE_CONTROL_CONTINUE);
  EXPECT_EQ((std::vector<Report>{{SERVICE_RUNNING, 0, 0, 0}, {SERVICE_RUNNING, 0, 0, 0}}), take());
  EXPECT_FALSE(servicePaused());
}

// A report failing at the third START_PENDING ends the service with STOPPED carrying that error as
// its exit code, before the server is run.
TEST_F(WebServiceTest, AFailingStatusReportEndsTheServiceBeforeTheServerStarts) {
  WIN_FailServiceStatusAt(3, ERROR_INVALID_HANDLE);  // the third start-pending report
  start();
  ASSERT_TRUE(waitForState(SERVICE_STOPPED));
  dispatcher_.join();
  EXPECT_EQ((std::vector<Report>{{SERVICE_START_PENDING, 0, 1, 5000},
                                 {SERVICE_START_PENDING, 0, 2, 1000},
                                 {SERVICE_STOPPED, ERROR_INVALID_HANDLE, 0, 0}}),
            reports_);
  EXPECT_EQ(0, g_serverRuns.load());
}

std::atomic<int> g_stops{0};
// The stop callback for runService: it counts its calls and releases the blocking server.
void stopServers() {
  g_stops++;
  g_release = true;
}

// runService runs the dispatcher itself. Once the dispatcher returns after a stop, runService
// calls the given stop function exactly once, and by then the worker has ended.
TEST_F(WebServiceTest, RunServiceEndsTheServerAfterTheDispatcherReturns) {
  g_stops = 0;
  std::atomic<BOOL> ran{FALSE};
  std::thread runner([&] { ran = websvc::runService(stopServers, 5000); });
  ASSERT_TRUE(waitForState(SERVICE_RUNNING));
  ASSERT_TRUE(WIN_SendServiceControl(SERVICE_CONTROL_STOP));
  runner.join();
  EXPECT_TRUE(ran);
  EXPECT_EQ(1, g_stops.load());
  EXPECT_TRUE(waitForServiceWorker(0));
}

}  // namespace
