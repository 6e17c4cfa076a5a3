// The service wrapper under the service control manager stand-in, with a
// worker of its own in place of the agent.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <grp.h>
#include <sys/wait.h>

#include "qtr1.h"
#include "serviceWrapper.h"
#include "win_registry.h"
#include "win_service.h"

namespace {

// Drives the service wrapper through StartServiceCtrlDispatcherA and ServiceMain, with test
// workers in place of the agent, and checks the status reports it makes and how stop, shutdown,
// interrogate, pause and continue reach the worker. Each service test registers a worker and a
// stop routine with setServiceWrapper, runs the dispatcher on a thread of its own, sends controls
// through WIN_SendServiceControl or straight to ServiceCtrlHandler, and compares the reports
// drained from WIN_TakeServiceStatusReports with an expected sequence. Worker state lives in
// globals because the worker and stop routine are plain functions, so SetUp and TearDown reset it
// and make sure no worker outlives a test. Two further groups test putEnvFromReg against a
// registry in a temporary folder, and SearchTokenGroupsForSID in forked children with changed
// groups.
const char kName[] = "WRAPTEST";

// The worker runs until the stop routine releases it, as the agent runs
// until its framework is shut down.
struct WorkerProbe {
  // Guards released, started, argc and argv0. The worker holds it for its whole run and drops it
  // only inside wait_for, so the stop routine can take it only between waits.
  std::mutex mu;
  std::condition_variable cv;
  // Set by stopRoutine; the worker's loop ends once it sees this after a wait.
  bool released = false;
  bool started = false;
  // Stays -1 until the worker runs, so a worker that never started can be told from one that got
  // no arguments.
  int argc = -1;
  std::string argv0;
  // Atomic because stopRoutine bumps it before taking mu.
  std::atomic<int> stops{0};
  std::atomic<long> ticks{0};
} g_worker;

// Holds the late worker back until the test opens it.
std::atomic<bool> g_lateGate{true};
// Copies lateWorker makes of its arguments, read after the dispatcher has ended; a g_lateArgc of
// -1 means lateWorker has not run yet.
std::string g_lateArgv0;
int g_lateArgc = -1;

// A worker that only counts, holding no lock, so that it may be suspended
// anywhere.
std::atomic<bool> g_countRelease{false};
std::atomic<long> g_count{0};
// Counts once a millisecond until releaseCounting sets the flag. Because it takes no lock,
// suspending it in the middle of a turn cannot hold up the test thread, and a count that stays
// flat shows the worker is not running.
void countingWorker(int, char**) {
  while (!g_countRelease.load()) {
    g_count++;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}
// Stop routine for countingWorker; the loop ends at its next check of the flag.
void releaseCounting() { g_countRelease = true; }


// Records that it started and what it was given, then waits in 5 ms slices until released, so it
// ends even if a notification comes before it waits. argv0 falls back to empty text when there is
// no argument or it is null.
void worker(int argc, char** argv) {
  std::unique_lock<std::mutex> hold(g_worker.mu);
  g_worker.started = true;
  g_worker.argc = argc;
  g_worker.argv0 = argc > 0 && argv[0] != nullptr ? argv[0] : "";
  // released is rechecked under the lock after each wait, so a release made while the worker was
  // between waits is still seen.
  while (!g_worker.released) {
    g_worker.cv.wait_for(hold, std::chrono::milliseconds(5));
    g_worker.ticks++;
  }
}

// Bumps stops first, then sets released under mu and wakes the worker. TearDown calls it as well,
// so tests read stops before they end and SetUp zeroes it for the next test.
void stopRoutine() {
  g_worker.stops++;
  std::lock_guard<std::mutex> hold(g_worker.mu);
  g_worker.released = true;
  g_worker.cv.notify_all();
}

// The fields of one SERVICE_STATUS the tests check, in a form EXPECT_EQ can compare and print as
// whole vectors.
struct Report {
  DWORD state, exit, checkPoint, hint, accepted;
  bool operator==(const Report& o) const {
    return state == o.state && exit == o.exit && checkPoint == o.checkPoint && hint == o.hint &&
           accepted == o.accepted;
  }
};
// Lets gtest print a mismatching Report field by field.
std::ostream& operator<<(std::ostream& os, const Report& r) {
  return os << "{state=" << r.state << " exit=" << r.exit << " cp=" << r.checkPoint
            << " hint=" << r.hint << " accepted=" << r.accepted << "}";
}

class ServiceWrapperTest : public ::testing::Test {
 protected:
  // Clears the worker's record and the report queue left by an earlier test, and puts
  // WIN_FailServiceStatusAt back to 0, 0, the values TearDown also leaves.
  void SetUp() override {
    {
      std::lock_guard<std::mutex> hold(g_worker.mu);
      g_worker.released = false;
      g_worker.started = false;
      g_worker.argc = -1;
      g_worker.argv0.clear();
    }
    g_worker.stops = 0;
    // Discards reports queued by an earlier test, so waitForState and newReports see only this
    // test's.
    WIN_TakeServiceStatusReports();
    WIN_FailServiceStatusAt(0, 0);
  }
  // Releases every kind of worker and waits for the dispatcher and the worker, so that none runs
  // into the next test. Resuming comes first because a suspended counting worker could not see its
  // release flag.
  void TearDown() override {
    if (servicePaused()) ResumeService();
    g_countRelease = true;
    stopRoutine();  // never leave a worker behind
    // Opens the late worker's gate so that a waiting lateWorker can return and the wait below can
    // end.
    g_lateGate = true;
    if (dispatcher_.joinable()) dispatcher_.join();
    waitForServiceWorker(5000);
    WIN_FailServiceStatusAt(0, 0);
  }

  // Registers the worker under wrapperName while the dispatch table always names kName, so passing
  // another name tests a mismatch. The dispatcher call blocks on its own thread, and dispatched_
  // keeps its result for finish.
  void start(const char* wrapperName = kName) {
    setServiceWrapper(wrapperName, worker, stopRoutine);
    dispatcher_ = std::thread([this] {
      const SERVICE_TABLE_ENTRYA table[] = {{kName, ServiceMain}, {nullptr, nullptr}};
      dispatched_ = StartServiceCtrlDispatcherA(table);
    });
  }
  // Joins the dispatcher thread and expects StartServiceCtrlDispatcherA to have returned true.
  void finish() {
    dispatcher_.join();
    EXPECT_TRUE(dispatched_);
  }

  // Collects reports until one with `state` arrives (or 5 s pass).
  bool waitForState(DWORD state) {
    // Every report taken before the match is appended to reports_. Reports after the match in the
    // same batch are lost, because the loop returns from inside the batch.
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
  // Takes only the reports queued by now, without waiting; used once the calls that make them have
  // already returned.
  std::vector<Report> newReports() {
    std::vector<Report> out;
    for (const SERVICE_STATUS& s : WIN_TakeServiceStatusReports())
      out.push_back({s.dwCurrentState, s.dwWin32ExitCode, s.dwCheckPoint, s.dwWaitHint,
                     s.dwControlsAccepted});
    return out;
  }

  std::thread dispatcher_;
  // Atomic because the dispatcher thread writes it and finish reads it from the test thread.
  std::atomic<BOOL> dispatched_{FALSE};
  std::vector<Report> reports_;
};

// The controls the running service reports it accepts: stop and shutdown, but not pause or
// continue.
const DWORD kAccepts = SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN;

// Start-up gives three start-pending reports with checkpoints 1, 2 and 3 before running, and only
// the running report carries kAccepts. A stop gives one stop-pending report with a 15000 hint,
// then stopped.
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
  // The worker is still waiting to be released, so a zero wait must say it has not ended.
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
  // The stop control reaches the stop routine exactly once.
  EXPECT_EQ(1, g_worker.stops.load());
  EXPECT_TRUE(waitForServiceWorker(5000));
  std::lock_guard<std::mutex> hold(g_worker.mu);
  // The worker gets a single argument, the service name from the dispatch table.
  EXPECT_EQ(1, g_worker.argc);
  EXPECT_EQ(kName, g_worker.argv0);
}

// Interrogate repeats the running report. Shutdown, sent through the manager and then straight to
// the handler, neither calls the stop routine nor adds a report, so the next interrogate's report
// is the only one.
TEST_F(ServiceWrapperTest, InterrogateReportsRunningAndShutdownNothing) {
  start();
  ASSERT_TRUE(waitForState(SERVICE_RUNNING));

  ASSERT_TRUE(WIN_SendServiceControl(SERVICE_CONTROL_INTERROGATE));
  reports_.clear();
  ASSERT_TRUE(waitForState(SERVICE_RUNNING));
  // Pause and continue are not accepted, so the manager refuses to send them.
  EXPECT_FALSE(WIN_SendServiceControl(SERVICE_CONTROL_PAUSE));
  EXPECT_FALSE(WIN_SendServiceControl(SERVICE_CONTROL_CONTINUE));

  ASSERT_TRUE(WIN_SendServiceControl(SERVICE_CONTROL_SHUTDOWN));
  // A second shutdown, delivered directly, must still leave the worker running and report nothing,
  // as the checks below show.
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

// Waits until the counting worker has moved past `from` (5 s bound).
bool counts(long from) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (g_count.load() == from && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return g_count.load() != from;
}

// Returns the file's lines without their newlines; a missing file gives an empty vector, so the
// comparison fails rather than the run. Since fgets stops at 255 characters plus the NUL, a longer
// line would come back split in two.
std::vector<std::string> fileLines(const std::string& path) {
  std::vector<std::string> lines;
  std::FILE* f = std::fopen(path.c_str(), "r");
  if (f == nullptr) return lines;
  char line[256];
  while (std::fgets(line, sizeof line, f) != nullptr) {
    std::string text = line;
    if (!text.empty() && text.back() == '\n') text.pop_back();
    lines.push_back(text);
  }
  std::fclose(f);
  return lines;
}

// The control table driven directly, as a manager that sent pause and
// continue anyway would; the reports also reach the status file.
TEST_F(ServiceWrapperTest, PauseSuspendsTheWorkerUntilContinue) {
  // mkdtemp replaces the six X characters in place, so the template must be a writable array.
  char folder[] = "/tmp/svcwrapXXXXXX";
  ASSERT_NE(nullptr, mkdtemp(folder));
  const std::string statusFile = std::string(folder) + "/status.txt";
  // Set before the service starts, so every report of this test, from the first start-pending on,
  // is written to this file.
  setenv("WIN_SERVICE_STATUS_FILE", statusFile.c_str(), 1);
  // Cleared because TearDown of an earlier test leaves it set, which would end countingWorker at
  // once.
  g_countRelease = false;
  setServiceWrapper(kName, countingWorker, releaseCounting);
  dispatcher_ = std::thread([this] {
    const SERVICE_TABLE_ENTRYA table[] = {{kName, ServiceMain}, {nullptr, nullptr}};
    dispatched_ = StartServiceCtrlDispatcherA(table);
  });
  ASSERT_TRUE(waitForState(SERVICE_RUNNING));
  // Proves the worker is counting before the pause, so a flat count later means suspended and not
  // never started.
  ASSERT_TRUE(counts(g_count.load()));
  reports_.clear();

  ServiceCtrlHandler(SERVICE_CONTROL_PAUSE);  // while running
  EXPECT_TRUE(servicePaused());
  const long paused = g_count.load();  // PauseService returns once the worker stopped
  ServiceCtrlHandler(SERVICE_CONTROL_PAUSE);        // while paused: nothing changes
  ServiceCtrlHandler(SERVICE_CONTROL_INTERROGATE);  // while paused
  EXPECT_TRUE(servicePaused());
  // The worker had time for many turns meanwhile.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // After 100 ms of turns about 1 ms apart, an unchanged count shows the worker is suspended, not
  // just slow.
  EXPECT_EQ(paused, g_count.load());

  ServiceCtrlHandler(SERVICE_CONTROL_CONTINUE);  // while paused
  EXPECT_FALSE(servicePaused());
  EXPECT_TRUE(counts(paused));
  ServiceCtrlHandler(SERVICE_CONTROL_CONTINUE);  // while running: running reported only
  const long running = g_count.load();
  EXPECT_TRUE(counts(running));

  // One report for each state change or repeat, in the order of the handler calls above; the same
  // sequence appears as lines of the status file below.
  const std::vector<Report> expected = {
      {SERVICE_PAUSE_PENDING, 0, 1, 1000, kAccepts},
      {SERVICE_PAUSED, 0, 0, 0, kAccepts},
      {SERVICE_RUNNING, 0, 0, 0, kAccepts},
      {SERVICE_RUNNING, 0, 0, 0, kAccepts},
      {SERVICE_CONTINUE_PENDING, 0, 1, 1000, kAccepts},
      {SERVICE_RUNNING, 0, 0, 0, kAccepts},
      {SERVICE_RUNNING, 0, 0, 0, kAccepts},
  };
  EXPECT_EQ(expected, newReports());

  ASSERT_TRUE(WIN_SendServiceControl(SERVICE_CONTROL_STOP));
  ASSERT_TRUE(waitForState(SERVICE_STOPPED));
  finish();
  EXPECT_TRUE(waitForServiceWorker(5000));
  // Unset before the file is read and removed, so later tests do not write reports to it.
  unsetenv("WIN_SERVICE_STATUS_FILE");
  // One line per report with the numeric state, exit code and wait hint, 13 in all, from the first
  // start-pending (2) through running (4), pause-pending (6), paused (7), continue-pending (5) and
  // stop-pending (3) to stopped (1).
  const std::vector<std::string> lines = {
      "state=2 exit=0 hint=5000", "state=2 exit=0 hint=1000", "state=2 exit=0 hint=5000",
      "state=4 exit=0 hint=0",
      "state=6 exit=0 hint=1000", "state=7 exit=0 hint=0",  // pause while running
      "state=4 exit=0 hint=0",                              // pause while paused
      "state=4 exit=0 hint=0",                              // interrogate while paused
      "state=5 exit=0 hint=1000", "state=4 exit=0 hint=0",  // continue while paused
      "state=4 exit=0 hint=0",                              // continue while running
      "state=3 exit=0 hint=15000", "state=1 exit=0 hint=0",
  };
  EXPECT_EQ(lines, fileLines(statusFile));
  std::remove(statusFile.c_str());
  rmdir(folder);
}

// A failure injected at the second status report ends start-up: the service reports stopped with
// that error as its exit code, and neither the worker nor the stop routine runs.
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
  // Runs only after the gate opens, by which time the dispatcher and its stack are gone, so these
  // copies show whether the arguments were kept beyond the dispatcher call.
  g_lateArgc = argc;
  g_lateArgv0 = argc > 0 && argv[0] != nullptr ? argv[0] : "";
}

// Stop routine that does nothing, so a stop ends the service while lateWorker still waits at its
// gate.
void noStop() {}

// The service reaches stopped and the dispatcher returns while lateWorker has not yet run; only
// then is the gate opened, and the worker must still see one argument equal to kName.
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
    // volatile makes each write happen even though nothing reads the array.
    volatile char fill[16384];
    for (size_t i = 0; i < sizeof fill; ++i) fill[i] = static_cast<char>(0xA5);
  }).join();
  // The gate is still shut, so the worker cannot have ended yet.
  EXPECT_FALSE(waitForServiceWorker(0));
  g_lateGate = true;
  ASSERT_TRUE(waitForServiceWorker(5000));
  EXPECT_EQ(1, g_lateArgc);
  EXPECT_EQ(kName, g_lateArgv0);
}

// The wrapper is registered as OTHER while the dispatch table says kName: the dispatcher still
// returns true, but no status is reported and the worker never starts.
TEST_F(ServiceWrapperTest, UnknownServiceNameReportsNothing) {
  start("OTHER");
  finish();
  EXPECT_TRUE(newReports().empty());
  std::lock_guard<std::mutex> hold(g_worker.mu);
  EXPECT_FALSE(g_worker.started);
}


// --- the environment import -------------------------------------------------

// A registry of its own in a temporary folder, with trace lines collected.
class EnvironmentImport : public ::testing::Test {
 protected:
  // Points WIN_REGISTRY_ROOT at a fresh folder, so keys created by the tests live only there and
  // are deleted in TearDown.
  void SetUp() override {
    char folder[] = "/tmp/envregXXXXXX";
    ASSERT_NE(nullptr, mkdtemp(folder));
    folder_ = folder;
    setenv("WIN_REGISTRY_ROOT", (folder_ + "/registry").c_str(), 1);
  }
  // Removes the trace sink and resets the masks that the tests changed, then deletes the whole
  // folder.
  void TearDown() override {
    QTR1_RemoveMemorySink();
    QTR1_SetMasks("0x80");
    unsetenv("WIN_REGISTRY_ROOT");
    (void)!system(("rm -rf '" + folder_ + "'").c_str());
  }
  // Creates the Environment key of P\V\C with the values given.
  void makeKey(const std::vector<std::pair<std::string, std::string>>& values) {
    // Creates or opens the Environment key and writes each pair as a REG_SZ value; the size counts
    // the terminating NUL, so "first" is stored as 6 bytes.
    HKEY key = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(HKEY_LOCAL_MACHINE,
                                             "SOFTWARE\\Brenwick\\P\\V\\C\\Environment", 0,
                                             nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr));
    for (const auto& v : values)
      ASSERT_EQ(ERROR_SUCCESS,
                RegSetValueExA(key, v.first.c_str(), 0, REG_SZ,
                               reinterpret_cast<const uint8_t*>(v.second.c_str()),
                               static_cast<DWORD>(v.second.size() + 1)));
    RegCloseKey(key);
  }

  std::string folder_;
};

// Each case rebuilds the key, imports it, and compares the trace lines that mention Environment or
// environ. Values are set in name order up to the first whose name or data exceeds 79 characters;
// later ones stay unset, and the call still returns 0 and traces how many were set.
TEST_F(EnvironmentImport, SetsTheValuesUpToTheFirstThatDoesNotFit) {
  // 79 characters is the longest data the first case expects to be set; the next value has 80. In
  // the second case the name is 7 + 73 = 80 characters.
  const std::string longest(79, 'd');
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> values;  // in name order
    std::vector<std::string> set, unset;
  } cases[] = {
      {"data over 79 characters",
       {{"YQZT_A1", longest}, {"YQZT_B1", std::string(80, 'e')}, {"YQZT_C1", "third"}},
       {"YQZT_A1=" + longest},
       {"YQZT_B1", "YQZT_C1"}},
      {"name over 79 characters",
       {{"YQZT_A2", "first"}, {"YQZT_B2" + std::string(73, 'N'), "x"}, {"YQZT_C2", "third"}},
       {"YQZT_A2=first"},
       {"YQZT_C2"}},
      {"all fit",
       {{"YQZT_A3", "one two"}, {"YQZT_B3", ""}, {"YQZT_C3", "=three"}},
       {"YQZT_A3=one two", "YQZT_B3=", "YQZT_C3==three"},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    (void)!system(("rm -rf '" + folder_ + "/registry'").c_str());
    makeKey(c.values);
    ASSERT_TRUE(QTR1_SetMasks("0x90"));
    QTR1_InstallMemorySink();
    EXPECT_EQ(0, putEnvFromReg("P", "V", "C"));
    std::vector<std::string> expected = {"environKey <SOFTWARE\\Brenwick\\P\\V\\C\\Environment> is used."};
    for (const std::string& setting : c.set) {
      expected.push_back("Set Environment <" + setting + ">");
      const size_t eq = setting.find('=');
      // The name is the text before the first '=', so "YQZT_C3==three" checks YQZT_C3 for the
      // value "=three".
      const char* value = getenv(setting.substr(0, eq).c_str());
      ASSERT_NE(nullptr, value) << setting;
      EXPECT_EQ(setting.substr(eq + 1), value);
    }
    expected.push_back("There are " + std::to_string(c.set.size()) + " environment variables set.");
    std::vector<std::string> lines;
    for (const std::string& line : QTR1_TakeLines())
      if (line.find("Environment") != std::string::npos || line.find("environ") != std::string::npos)
        lines.push_back(line);
    EXPECT_EQ(expected, lines);
    QTR1_RemoveMemorySink();
    // Each case uses its own names, so a variable set by one case cannot satisfy another case's
    // check.
    for (const std::string& name : c.unset) EXPECT_EQ(nullptr, getenv(name.c_str())) << name;
  }
}

// Each failure ends the process with code 1 and prints its error; EXPECT_EXIT runs the call in a
// child so the test keeps going. The nameless default value cannot become a variable, as the
// "<=nameless>" text shows.
TEST_F(EnvironmentImport, FailuresEndTheProcessWithOne) {
  // No such key.
  EXPECT_EXIT(putEnvFromReg("NO", "SUCH", "KEY"), ::testing::ExitedWithCode(1),
              "Error: Unable to open subkey, rc: 2");
  // A value that cannot be set: the default value has no name.
  makeKey({{"", "nameless"}});
  EXPECT_EXIT(putEnvFromReg("P", "V", "C"), ::testing::ExitedWithCode(1),
              "Error: Unable to put env <=nameless>");
}

// --- the administrators-group test ------------------------------------------

// Runs SearchTokenGroupsForSID in a child that first takes `groups` as its
// supplementary groups and `gid` as its effective group (and leaves root
// when `uid` is not 0). The child's result, then its trace lines.
std::vector<std::string> groupsTestAs(std::vector<gid_t> groups, gid_t gid, uid_t uid) {
  // Changing groups and ids in a forked child leaves the test process's own credentials alone;
  // results come back through the pipe as newline-ended lines.
  int out[2];
  if (pipe(out) != 0) return {"pipe failed"};
  pid_t child = fork();
  if (child == 0) {
    close(out[0]);
    // Exit code 3 marks a failed credential change, which the parent returns as a status message
    // instead of lines. setuid comes last because once root is left the child could no longer
    // change its groups.
    if (setgroups(groups.size(), groups.data()) != 0 || setegid(gid) != 0 ||
        (uid != 0 && setuid(uid) != 0))
      _exit(3);
    QTR1_SetMasks("0x81");
    QTR1_InstallMemorySink();
    // The first line is the function's return value; trace lines that name SearchTokenGroupsForSID
    // are left out.
    std::string text = std::to_string(SearchTokenGroupsForSID()) + "\n";
    for (const std::string& line : QTR1_TakeLines())
      if (line.find("SearchTokenGroupsForSID") == std::string::npos) text += line + "\n";
    (void)!write(out[1], text.data(), text.size());
    // _exit ends the child without running the test process's exit handlers or flushing stdio
    // buffers copied from the parent.
    _exit(0);
  }
  close(out[1]);
  std::string text;
  char buffer[1024];
  ssize_t n;
  while ((n = read(out[0], buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(n));
  close(out[0]);
  int status = 0;
  waitpid(child, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return {"child ended with " + std::to_string(status)};
  std::vector<std::string> lines;
  // Splits on newlines; text after the last newline would be dropped, but the child ends every
  // line with one.
  for (size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
    lines.push_back(text.substr(start, end - start));
  return lines;
}

// Group 0 is traced as a membership whether it is the effective group or only a supplementary one,
// with the enabled line telling the two apart; with group 0 absent only the result is written. The
// function returns 1 in all four cases.
TEST(AdministratorsGroup, GroupZeroIsTracedWithWhetherItIsTheEffectiveGroup) {
  // Changing groups and users needs root, so the test is skipped otherwise.
  if (geteuid() != 0) GTEST_SKIP() << "needs root to change groups";
  char host[256] = "";
  ASSERT_EQ(0, gethostname(host, sizeof host - 1));
  // The expected account is the name of group 0, or NONE_MAPPED when the system has no such group.
  const struct group* root = getgrgid(0);
  const std::string member = std::string("Current user is a member of Domain <") + host +
                             "> Account <" + (root ? root->gr_name : "NONE_MAPPED") + ">";
  const gid_t nobody = 65534;
  struct Case {
    const char* what;
    std::vector<gid_t> groups;
    gid_t gid;
    uid_t uid;
    std::vector<std::string> lines;
  } cases[] = {
      {"root", {0}, 0, 0, {"1", member, "The group SID is enabled."}},
      {"effective only", {}, 0, 0, {"1", member, "The group SID is enabled."}},
      {"supplementary only", {nobody, 0}, nobody, nobody, {"1", member, "The group SID is not enabled."}},
      {"another user", {nobody}, nobody, nobody, {"1"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.lines, groupsTestAs(c.groups, c.gid, c.uid)) << c.what;
  }
}

}  // namespace
