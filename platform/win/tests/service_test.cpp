/*
 * Tests the service emulation. StartServiceCtrlDispatcherA runs serviceMain, which registers
 * `handler` and then runs the body each test sets. Reports sent with SetServiceStatus are
 * collected and read back with WIN_TakeServiceStatusReports. SIGTERM, SIGINT and SIGHUP become
 * controls delivered on the dispatcher's thread once they are accepted. Plain function callbacks
 * reach the fixture through g_h. Event objects get their own tests.
 */
#include "win_service.h"

#include <gtest/gtest.h>

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// A service whose body each test supplies. The body runs as ServiceMain;
// controls are recorded with the thread they arrived on.
struct Harness {
  std::function<void(SERVICE_STATUS_HANDLE)> body;
  std::mutex lock;
  // Guarded by `lock`; the two vectors grow together, one entry per control.
  std::vector<DWORD> controls;
  std::vector<pthread_t> controlThreads;
  HANDLE stopEvent = nullptr;
  SERVICE_STATUS_HANDLE handle = 0;
};
// serviceMain and handler take no context argument, so they reach the fixture through this
// pointer, which SetUp sets and TearDown clears.
Harness* g_h = nullptr;

bool report(DWORD state, DWORD accepted, DWORD exitCode = 0, DWORD hint = 0) {
  // The fields, in order: type, current state, accepted controls, Win32 exit code, service exit
  // code, checkpoint, wait hint.
  SERVICE_STATUS s = {SERVICE_WIN32_OWN_PROCESS, state, accepted, exitCode, 0, 0, hint};
  return SetServiceStatus(g_h->handle, &s) != FALSE;
}

// Stop and shutdown report STOP_PENDING with a 15000 ms hint, then set the stop event that
// releases the body. Interrogate re-reports RUNNING. Any other control is only recorded.
void handler(DWORD control) {
  {
    std::lock_guard<std::mutex> hold(g_h->lock);
    g_h->controls.push_back(control);
    g_h->controlThreads.push_back(pthread_self());
  }
  if (control == SERVICE_CONTROL_STOP || control == SERVICE_CONTROL_SHUTDOWN) {
    report(SERVICE_STOP_PENDING, 0, 0, 15000);
    SetEvent(g_h->stopEvent);
  } else if (control == SERVICE_CONTROL_INTERROGATE) {
    report(SERVICE_RUNNING, SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN);
  }
}

void serviceMain(DWORD argc, char** argv) {
  EXPECT_EQ(argc, 1u);
  EXPECT_STREQ(argv[0], "TestSvc");
  // argv holds the table's service name and ends with a null entry.
  EXPECT_EQ(argv[1], nullptr);
  // Registration goes by the lower-case "testsvc" although the table says "TestSvc".
  g_h->handle = RegisterServiceCtrlHandlerA("testsvc", handler);  // case ignored
  // ASSERT in a void function returns from serviceMain, which skips the body.
  ASSERT_NE(g_h->handle, 0u);
  g_h->body(g_h->handle);
}

// The usual body: start pending, running, wait for the stop event, stopped.
void runUntilStopped(SERVICE_STATUS_HANDLE, HANDLE runningEvent, DWORD exitCode = 0) {
  ASSERT_TRUE(report(SERVICE_START_PENDING, 0, 0, 5000));
  ASSERT_TRUE(report(SERVICE_RUNNING, SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN));
  SetEvent(runningEvent);
  EXPECT_EQ(WaitForSingleObject(g_h->stopEvent, 10000), WAIT_OBJECT_0);
  EXPECT_TRUE(report(SERVICE_STOPPED, 0, exitCode));
}

class ServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_h = &_h;
    // Manual-reset and initially unset, so one SetEvent releases every wait until the next reset.
    _h.stopEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    _running = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    // Drains reports left by an earlier test and resets the report failure that one test sets.
    WIN_TakeServiceStatusReports();
    WIN_FailServiceStatusAt(0, 0);
  }
  void TearDown() override {
    CloseHandle(_h.stopEvent);
    CloseHandle(_running);
    g_h = nullptr;
  }
  // Runs the dispatcher on this thread; `driver` runs on a second thread.
  BOOL dispatch(std::function<void()> driver) {
    // The thread captures `driver` by reference; the join below keeps it alive until the thread is
    // done.
    std::thread t([&] {
      if (driver) driver();
    });
    const SERVICE_TABLE_ENTRYA table[] = {{"TestSvc", serviceMain}, {nullptr, nullptr}};
    BOOL ok = StartServiceCtrlDispatcherA(table);
    t.join();
    return ok;
  }
  std::vector<DWORD> states() {
    std::vector<DWORD> out;
    // Taking the reports empties them, so a second call returns only newer ones.
    for (const SERVICE_STATUS& s : WIN_TakeServiceStatusReports()) out.push_back(s.dwCurrentState);
    return out;
  }
  Harness _h;
  HANDLE _running = nullptr;
};

TEST_F(ServiceTest, SignalsArriveAsControlsOnTheDispatcherThread) {
  struct Case {
    int signal;
    DWORD control;
  };
  // SIGTERM and SIGINT map to STOP, SIGHUP to SHUTDOWN.
  for (Case c : {Case{SIGTERM, SERVICE_CONTROL_STOP}, Case{SIGINT, SERVICE_CONTROL_STOP},
                 Case{SIGHUP, SERVICE_CONTROL_SHUTDOWN}}) {
    SCOPED_TRACE(c.signal);
    // The fixture is set up once per test, so each case resets the events and records itself.
    ResetEvent(_h.stopEvent);
    ResetEvent(_running);
    _h.controls.clear();
    _h.controlThreads.clear();
    _h.body = [&](SERVICE_STATUS_HANDLE h) { runUntilStopped(h, _running, 3); };
    EXPECT_TRUE(dispatch([&] {
      ASSERT_EQ(WaitForSingleObject(_running, 10000), WAIT_OBJECT_0);
      kill(getpid(), c.signal);
    }));
    EXPECT_EQ(_h.controls, std::vector<DWORD>{c.control});
    ASSERT_EQ(_h.controlThreads.size(), 1u);
    EXPECT_TRUE(pthread_equal(_h.controlThreads[0], pthread_self()));
    std::vector<SERVICE_STATUS> r = WIN_TakeServiceStatusReports();
    // Four reports: START_PENDING, RUNNING, the handler's STOP_PENDING and STOPPED with exit code
    // 3.
    ASSERT_EQ(r.size(), 4u);
    EXPECT_EQ(r[2].dwCurrentState, SERVICE_STOP_PENDING);
    EXPECT_EQ(r[2].dwWaitHint, 15000u);
    EXPECT_EQ(r[3].dwCurrentState, SERVICE_STOPPED);
    EXPECT_EQ(r[3].dwWin32ExitCode, 3u);
  }
}

TEST_F(ServiceTest, StopSignalIsHeldUntilTheServiceAcceptsIt) {
  // The body reports START_PENDING with no accepted controls, so the SIGTERM sent meanwhile must
  // wait. It arrives only once RUNNING with ACCEPT_STOP is reported.
  _h.body = [&](SERVICE_STATUS_HANDLE) {
    ASSERT_TRUE(report(SERVICE_START_PENDING, 0));
    SetEvent(_running);
    // The driver signals now; nothing may arrive before the stop is accepted.
    usleep(100 * 1000);
    EXPECT_TRUE(_h.controls.empty());
    ASSERT_TRUE(report(SERVICE_RUNNING, SERVICE_ACCEPT_STOP));
    EXPECT_EQ(WaitForSingleObject(_h.stopEvent, 10000), WAIT_OBJECT_0);
    report(SERVICE_STOPPED, 0);
  };
  EXPECT_TRUE(dispatch([&] {
    ASSERT_EQ(WaitForSingleObject(_running, 10000), WAIT_OBJECT_0);
    kill(getpid(), SIGTERM);
  }));
  EXPECT_EQ(_h.controls, std::vector<DWORD>{SERVICE_CONTROL_STOP});
  EXPECT_EQ(states(), (std::vector<DWORD>{SERVICE_START_PENDING, SERVICE_RUNNING,
                                          SERVICE_STOP_PENDING, SERVICE_STOPPED}));
}

TEST_F(ServiceTest, SentControlsFollowTheAcceptedSet) {
  _h.body = [&](SERVICE_STATUS_HANDLE) {
    ASSERT_TRUE(report(SERVICE_START_PENDING, 0));
    // While the accepted set is empty, even STOP is refused with ERROR_SERVICE_CANNOT_ACCEPT_CTRL.
    EXPECT_FALSE(WIN_SendServiceControl(SERVICE_CONTROL_STOP));
    EXPECT_EQ(GetLastError(), ERROR_SERVICE_CANNOT_ACCEPT_CTRL);
    ASSERT_TRUE(report(SERVICE_RUNNING, SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN));
    EXPECT_FALSE(WIN_SendServiceControl(SERVICE_CONTROL_PAUSE));
    EXPECT_EQ(GetLastError(), ERROR_SERVICE_CANNOT_ACCEPT_CTRL);
    // Interrogate and control 200 pass although neither is in the accepted set; PAUSE, just above,
    // does not.
    EXPECT_TRUE(WIN_SendServiceControl(SERVICE_CONTROL_INTERROGATE));
    EXPECT_TRUE(WIN_SendServiceControl(200));
    EXPECT_TRUE(WIN_SendServiceControl(SERVICE_CONTROL_STOP));
    EXPECT_EQ(WaitForSingleObject(_h.stopEvent, 10000), WAIT_OBJECT_0);
    report(SERVICE_STOPPED, 0);
    EXPECT_FALSE(WIN_SendServiceControl(SERVICE_CONTROL_INTERROGATE));
    EXPECT_EQ(GetLastError(), ERROR_SERVICE_NOT_ACTIVE);
  };
  EXPECT_TRUE(dispatch(nullptr));
  EXPECT_EQ(_h.controls,
            (std::vector<DWORD>{SERVICE_CONTROL_INTERROGATE, 200, SERVICE_CONTROL_STOP}));
  EXPECT_FALSE(WIN_SendServiceControl(SERVICE_CONTROL_INTERROGATE));
}

TEST_F(ServiceTest, BadReportsFailAndAreNotRecorded) {
  _h.body = [&](SERVICE_STATUS_HANDLE h) {
    SERVICE_STATUS s = {SERVICE_WIN32_OWN_PROCESS, 0, 0, 0, 0, 0, 0};
    // States 0, 8 and 100 are refused with ERROR_INVALID_DATA and leave no report.
    for (DWORD bad : {0u, 8u, 100u}) {
      s.dwCurrentState = bad;
      EXPECT_FALSE(SetServiceStatus(h, &s));
      EXPECT_EQ(GetLastError(), ERROR_INVALID_DATA);
    }
    s.dwCurrentState = SERVICE_RUNNING;
    EXPECT_FALSE(SetServiceStatus(h + 1, &s));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_FALSE(SetServiceStatus(h, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(RegisterServiceCtrlHandlerA("other", handler), 0u);
    EXPECT_EQ(GetLastError(), ERROR_SERVICE_DOES_NOT_EXIST);
    // A second dispatcher cannot start while one is running.
    const SERVICE_TABLE_ENTRYA again[] = {{"TestSvc", serviceMain}, {nullptr, nullptr}};
    EXPECT_FALSE(StartServiceCtrlDispatcherA(again));
    EXPECT_EQ(GetLastError(), ERROR_SERVICE_ALREADY_RUNNING);

    // With failure set at 2 and error 1234, the START_PENDING report succeeds. The RUNNING report
    // fails with 1234 and is left out of the recorded states.
    WIN_FailServiceStatusAt(2, 1234);
    EXPECT_TRUE(report(SERVICE_START_PENDING, 0));
    EXPECT_FALSE(report(SERVICE_RUNNING, SERVICE_ACCEPT_STOP));
    EXPECT_EQ(GetLastError(), 1234u);
    EXPECT_TRUE(report(SERVICE_STOPPED, 0, 5));
  };
  EXPECT_TRUE(dispatch(nullptr));
  EXPECT_EQ(states(), (std::vector<DWORD>{SERVICE_START_PENDING, SERVICE_STOPPED}));
  // The handle dies with its dispatcher.
  SERVICE_STATUS s = {SERVICE_WIN32_OWN_PROCESS, SERVICE_RUNNING, 0, 0, 0, 0, 0};
  EXPECT_FALSE(SetServiceStatus(_h.handle, &s));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST_F(ServiceTest, DispatcherNeedsAServiceAndARunningDispatcher) {
  // Without a service table, or with only the null entry, the dispatcher refuses to start.
  EXPECT_FALSE(StartServiceCtrlDispatcherA(nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  const SERVICE_TABLE_ENTRYA empty[] = {{nullptr, nullptr}};
  EXPECT_FALSE(StartServiceCtrlDispatcherA(empty));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  // No dispatcher is running, so registration fails with ERROR_SERVICE_NOT_IN_EXE.
  EXPECT_EQ(RegisterServiceCtrlHandlerA("TestSvc", handler), 0u);
  EXPECT_EQ(GetLastError(), ERROR_SERVICE_NOT_IN_EXE);
}

TEST_F(ServiceTest, SignalsKeepTheirDefaultOutsideTheDispatcher) {
  _h.body = [&](SERVICE_STATUS_HANDLE) { report(SERVICE_STOPPED, 0); };
  struct sigaction before;
  sigaction(SIGTERM, nullptr, &before);
  EXPECT_TRUE(dispatch(nullptr));
  struct sigaction after;
  sigaction(SIGTERM, nullptr, &after);
  // The dispatcher puts back the SIGTERM handler that was there before it started.
  EXPECT_EQ(after.sa_handler, before.sa_handler);
}

TEST(Event, ManualAndAutoReset) {
  HANDLE manual = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  HANDLE automatic = CreateEventA(nullptr, FALSE, TRUE, nullptr);
  ASSERT_NE(manual, nullptr);
  ASSERT_NE(automatic, nullptr);
  // A manual event stays set across any number of waits until ResetEvent. An auto-reset event,
  // created set here, is consumed by one wait.
  EXPECT_EQ(WaitForSingleObject(manual, 10), WAIT_TIMEOUT);
  EXPECT_TRUE(SetEvent(manual));
  EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0);
  EXPECT_TRUE(ResetEvent(manual));
  EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_TIMEOUT);
  EXPECT_EQ(WaitForSingleObject(automatic, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(automatic, 0), WAIT_TIMEOUT);
  EXPECT_TRUE(CloseHandle(manual));
  EXPECT_TRUE(CloseHandle(automatic));
}

TEST(Event, SetWakesAWaitingThread) {
  HANDLE e = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  // It starts as WAIT_FAILED so that a wait that never returned cannot pass. The 20 ms sleep lets
  // the waiter block before SetEvent.
  std::atomic<DWORD> result{WAIT_FAILED};
  std::thread waiter([&] { result = WaitForSingleObject(e, INFINITE); });
  usleep(20 * 1000);
  EXPECT_TRUE(SetEvent(e));
  waiter.join();
  EXPECT_EQ(result.load(), WAIT_OBJECT_0);
  EXPECT_TRUE(CloseHandle(e));
}

TEST(Event, ClosedOrUnknownHandlesFail) {
  HANDLE e = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  ASSERT_TRUE(CloseHandle(e));
  HANDLE later = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  EXPECT_NE(later, e);  // never reused
  // A closed handle fails everywhere: ERROR_INVALID_HANDLE, WAIT_FAILED from a wait, and FALSE
  // from a second close.
  EXPECT_FALSE(SetEvent(e));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_FAILED);
  EXPECT_FALSE(CloseHandle(e));
  EXPECT_FALSE(ResetEvent(nullptr));
  EXPECT_TRUE(CloseHandle(later));
}

}  // namespace
