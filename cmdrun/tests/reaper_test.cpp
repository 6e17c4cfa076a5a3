#include "CommandReaper.h"

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <gtest/gtest.h>

#include "CmdrunTestSupport.h"
#include "win_process.h"

namespace {

using cmdrun::CommandReaper;
using cmdrun_test::FakeProcesses;
using cmdrun_test::RecordingConsole;
using cmdrun_test::RecordingKiller;
using Lines = std::vector<std::string>;
using Pids = std::vector<pid_t>;

const Lines kUsage = {
    "Proper usage is cmdreaper.exe \"{command}\" {timeout value} {timeout return code}",
    "\t\tor",
    "\t\tcmdreaper.exe -kill | -kill-orphan {process name}",
};

std::string child() { return win::quoteArgument(WIN_TEST_CHILD); }

class KillByNameTest : public ::testing::Test {
 protected:
  void SetUp() override {
    win::setProcessSource(&procs);
    reaper.setOwnPids(9000, 8999);
    procs.add(1, "init", 0);
  }
  void TearDown() override { win::setProcessSource(nullptr); }

  FakeProcesses procs;
  RecordingConsole console;
  RecordingKiller killer;
  CommandReaper reaper{console, killer};
};

TEST_F(KillByNameTest, KillsFromTheLastCollectedToTheFirst) {
  procs.add(100, "crh", 1, 10);
  procs.add(101, "w", 100, 11);
  procs.add(102, "w", 101, 12);
  procs.add(103, "v", 100, 13);
  procs.add(200, "crh", 1, 20);
  procs.add(300, "other", 1, 30);
  EXPECT_EQ(reaper.run({"-kill", "crh"}), 0);
  EXPECT_EQ(console.of("out"), (Lines{"count was 5", "Killing 200", "Killing 103", "Killing 102",
                                      "Killing 101", "Killing 100"}));
  EXPECT_EQ(killer.pids(), (Pids{200, 103, 102, 101, 100}));
  // Each kill carries the start time the list gave, so a reused pid is spared.
  EXPECT_EQ(killer.kills[0].second, 20u);
  EXPECT_EQ(killer.kills[4].second, 10u);
}

TEST_F(KillByNameTest, TheModeWordIgnoresLetterCaseButTheNameDoesNot) {
  procs.add(50, "shell", 1);
  procs.add(100, "crh", 50);   // parent running
  procs.add(200, "crh", 300);  // parent 300 missing: an orphan
  struct Case {
    std::vector<std::string> args;
    int code;
    Lines out;
  } cases[] = {
      {{"-kill", "crh"}, 0, {"count was 2", "Killing 200", "Killing 100"}},
      {{"-KILL", "crh"}, 0, {"count was 2", "Killing 200", "Killing 100"}},
      {{"-Kill", "crh"}, 0, {"count was 2", "Killing 200", "Killing 100"}},
      {{"-kill", "CRH"}, 0, {"Process was not found on the system"}},
      {{"-kill-orphan", "crh"}, 0, {"Orphan process count was 1", "Killing orphan process 200"}},
      {{"-KILL-ORPHAN", "crh"}, 0, {"Orphan process count was 1", "Killing orphan process 200"}},
      {{"-kill-orphan", "Crh"}, 0, {"Orphan processes were not found on the system"}},
      {{"kill", "crh"}, 111, kUsage},
      {{"--kill", "crh"}, 111, kUsage},
      {{"-killorphan", "crh"}, 111, kUsage},
      {{"-kill-orphans", "crh"}, 111, kUsage},
  };
  for (const Case& c : cases) {
    console.lines.clear();
    killer.kills.clear();
    EXPECT_EQ(reaper.run(c.args), c.code) << c.args[0];
    EXPECT_EQ(console.of("out"), c.out) << c.args[0] << " " << c.args[1];
    EXPECT_TRUE(console.of("err").empty()) << c.args[0];
  }
}

TEST_F(KillByNameTest, AnUnreadableListIsReportedAndKillsNothing) {
  procs.add(100, "crh", 1);
  procs.readable = false;
  for (const char* mode : {"-kill", "-kill-orphan"}) {
    console.lines.clear();
    EXPECT_EQ(reaper.run({mode, "crh"}), 0);
    EXPECT_EQ(console.of("err"), Lines{"Unable to get process list to kill process"});
    EXPECT_TRUE(console.of("out").empty());
  }
  EXPECT_TRUE(killer.kills.empty());
}

TEST(ReaperArguments, AnythingButTheTwoFormsGivesTheUsageAnd111) {
  RecordingConsole console;
  RecordingKiller killer;
  CommandReaper reaper(console, killer);
  std::vector<std::vector<std::string>> cases = {
      {},
      {"cmd"},
      {"-kill"},
      {"cmd", "100"},
      {"a", "b", "c", "d"},
      {"-kill", "x", "y", "z"},
      {"cmd", "abc", "1"},           // time-out not a number
      {"cmd", "-1", "1"},            // negative time-out: it would never end
      {"cmd", "4294967295", "1"},    // INFINITE
      {"cmd", "10x", "1"},
      {"cmd", " 10", "1"},
      {"cmd", "0x10", "1"},
      {"cmd", "", "1"},
      {"cmd", "10", "seven"},
      {"cmd", "10", "4294967296"},
      {"cmd", "10", "-2147483649"},
  };
  for (const auto& args : cases) {
    console.lines.clear();
    EXPECT_EQ(reaper.run(args), 111) << args.size();
    EXPECT_EQ(console.lines.size(), 3u);
    EXPECT_EQ(console.of("out"), kUsage);
  }
  EXPECT_TRUE(killer.kills.empty());
}

TEST(ReaperArguments, TimeOutsAndCodesAreDecimal) {
  struct Case {
    std::vector<std::string> args;
    DWORD timeout;
    int code;
  } cases[] = {
      {{"c", "0", "0"}, 0, 0},
      {{"c", "500", "42"}, 500, 42},
      {{"c", "4294967294", "300"}, 4294967294u, 300},
      {{"c", "+7", "-1"}, 7, -1},
      {{"c", "010", "4294967295"}, 10, -1},
      {{"c", "1", "-2147483648"}, 1, -2147483647 - 1},
  };
  for (const Case& c : cases) {
    cmdrun::Arguments a = cmdrun::parseArguments(c.args);
    EXPECT_EQ(a.mode, cmdrun::Arguments::Mode::kRunCommand) << c.args[1];
    EXPECT_EQ(a.command, "c");
    EXPECT_EQ(a.timeoutMs, c.timeout) << c.args[1];
    EXPECT_EQ(a.timeoutExitCode, c.code) << c.args[2];
  }
}

// Runs of a real command (the test child) with the real process list.
class ReaperRunTest : public ::testing::Test {
 protected:
  RecordingConsole console;
  RecordingKiller recorder;
};

TEST_F(ReaperRunTest, ACommandThatEndsInTimeGivesItsCodeAndKillsNothing) {
  CommandReaper reaper(console, recorder);
  EXPECT_EQ(reaper.runCommand(child() + " exit 7", 5000, 99), 7);
  ASSERT_EQ(console.lines.size(), 4u);
  EXPECT_EQ(console.lines[0].second, "command passed in is " + child() + " exit 7");
  EXPECT_EQ(console.lines[1].second, "timeout value passed in is 5000");
  EXPECT_EQ(console.lines[2].second.rfind("Process PID is ", 0), 0u);
  EXPECT_EQ(console.lines[3].second, "Finished command");
  EXPECT_TRUE(recorder.kills.empty());
}

TEST_F(ReaperRunTest, ACommandThatCannotStartGives111) {
  CommandReaper reaper(console, recorder);
  EXPECT_EQ(reaper.runCommand("/nonexistent/crh-no-such-program", 100, 5), 111);
  EXPECT_EQ(console.of("err"), Lines{"Error creating command process"});
  EXPECT_EQ(console.of("out").size(), 2u);  // the two "passed in" lines
}

TEST_F(ReaperRunTest, AFailedWaitIsReportedAndHandledLikeTheTimeOut) {
  cmdrun::SignalKiller killer(console);
  CommandReaper reaper(console, killer);
  reaper.setCommandWait([](win::ProcessHandle&, DWORD, int* error) {
    *error = EIO;
    return win::ProcessWait::kFailed;
  });
  auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(reaper.runCommand(child() + " sleep 30000", 30000, 300), 300);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  Lines errors = console.of("err");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].rfind("Waiting for the command process failed: ", 0), 0u) << errors[0];
  std::string pid = console.lines[2].second.substr(std::string("Process PID is ").size());
  int timeout = console.indexOf("Finished command -- timeout");
  int killing = console.indexOf("Killing " + pid);
  EXPECT_GT(timeout, 0);
  EXPECT_GT(killing, timeout);
  EXPECT_EQ(console.indexOf("Finished command"), -1);
  EXPECT_TRUE(console.has("out", "1 children processes found"));
  ASSERT_GT(killing, 0);
  ASSERT_LT(killing + 3, static_cast<int>(console.lines.size()));
  EXPECT_EQ(console.lines[killing + 3].second, "Process exited before time out.");
}

TEST_F(ReaperRunTest, AnUnreadableListAtTheTimeOutStillEndsTheCommand) {
  FakeProcesses unreadable;
  unreadable.readable = false;
  win::setProcessSource(&unreadable);
  cmdrun::SignalKiller killer(console);
  CommandReaper reaper(console, killer);
  int code = reaper.runCommand(child() + " sleep 30000", 100, 42);
  win::setProcessSource(nullptr);
  EXPECT_EQ(code, 42);
  EXPECT_EQ(console.of("err"), Lines{"Unable to get process list to kill process"});
  std::string pid = console.lines[2].second.substr(std::string("Process PID is ").size());
  EXPECT_TRUE(console.has("out", "Killing " + pid));
  EXPECT_TRUE(console.has("out", "Process exited before time out."));
  EXPECT_EQ(console.indexOf("Killing order"), -1);
}

// The time-out kill over a process list the test controls: the command is
// real (it ends by itself soon after), the list around it is made up, and
// what happens while a process is being stopped is played by the killer.
class FreezeTest : public ::testing::Test {
 protected:
  void TearDown() override { win::setProcessSource(nullptr); }

  // Runs a command that times out at once; `tree` fills the list once the
  // command's pid is known.
  int run(std::function<void(pid_t command)> tree) {
    win::setProcessSource(&procs);
    CommandReaper reaper(console, killer);
    reaper.setCommandWait([&](win::ProcessHandle& command, DWORD, int*) {
      procs.add(1, "init", 0, 1);
      procs.add(getpid(), "reaper_test", 1, 2);
      procs.add(command.pid(), "command", getpid(), 500);
      tree(command.pid());
      return win::ProcessWait::kTimedOut;
    });
    return reaper.runCommand(child() + " sleep 200", 30000, 42);
  }

  FakeProcesses procs;
  RecordingConsole console;
  RecordingKiller killer;
};

constexpr pid_t kA = 4100001, kB = 4100002, kC = 4100003, kD = 4100004;

TEST_F(FreezeTest, ProcessesStartedWhileTheTreeIsStoppedAreFoundByLaterScans) {
  pid_t command = 0;
  // The command forks once more before its stop lands, and that child
  // forks in turn before its own.
  killer.onStop = [&](pid_t pid) {
    if (pid == command) procs.add(kB, "b", command, 700);
    if (pid == kB) procs.add(kC, "c", kB, 800);
  };
  EXPECT_EQ(run([&](pid_t pid) {
              command = pid;
              procs.add(kA, "a", pid, 600);
            }),
            42);
  EXPECT_EQ(killer.stops, (Pids{command, kA, kB, kC}));
  EXPECT_EQ(killer.pids(), (Pids{kC, kB, kA, command}));
  // Four processes in the first list, two more below the command later.
  EXPECT_TRUE(console.has("out", "6 processes found"));
  EXPECT_TRUE(console.has("out", "4 children processes found"));
  int killing = console.indexOf("Killing order");
  ASSERT_GT(killing, 0);
  EXPECT_LT(console.indexOf("4 children processes found"), killing);
}

TEST_F(FreezeTest, AChildThatShowsOnlyOnceTheStopsLandedIsFoundByTheNextScan) {
  pid_t command = 0;
  // The command was starting B when its stop was sent: B is in no list read
  // before the stops have landed.
  killer.onAwait = [&] {
    if (killer.awaits == 1) procs.add(kB, "b", command, 700);
  };
  EXPECT_EQ(run([&](pid_t pid) {
              command = pid;
              procs.add(kA, "a", pid, 600);
            }),
            42);
  EXPECT_EQ(killer.stops, (Pids{command, kA, kB}));
  EXPECT_EQ(killer.pids(), (Pids{kB, kA, command}));
  // One wait after each scan that stopped something.
  EXPECT_EQ(killer.awaits, 2);
  EXPECT_TRUE(console.has("out", "3 children processes found"));
}

TEST_F(FreezeTest, AStoppedProcessWhoseParentEndedIsStillFollowed) {
  pid_t command = 0;
  // A ends before its stop lands: B goes to pid 1, but was seen below A and
  // starts D before it is stopped.
  killer.onStop = [&](pid_t pid) {
    if (pid == kA) {
      procs.procs.erase(kA);
      procs.procs[kB].parent = 1;
    }
    if (pid == kB) procs.add(kD, "d", kB, 900);
  };
  EXPECT_EQ(run([&](pid_t pid) {
              command = pid;
              procs.add(kA, "a", pid, 600);
              procs.add(kB, "b", kA, 700);
            }),
            42);
  EXPECT_EQ(killer.stops, (Pids{command, kA, kB, kD}));
  EXPECT_EQ(killer.pids(), (Pids{kD, kB, kA, command}));
  EXPECT_TRUE(console.has("out", "4 children processes found"));
}

TEST_F(FreezeTest, AChildWithALowerPidThanItsParentIsTakenAndKilledFirst) {
  // After the pids wrapped, B came before its parent A in the list and stays
  // at the top level of the forest.
  constexpr pid_t kWrapped = 4099999;
  pid_t command = 0;
  EXPECT_EQ(run([&](pid_t pid) {
              command = pid;
              procs.add(kA, "a", pid, 600);
              procs.add(kWrapped, "b", kA, 700);
            }),
            42);
  EXPECT_EQ(killer.stops, (Pids{command, kA, kWrapped}));
  EXPECT_EQ(killer.pids(), (Pids{kWrapped, kA, command}));
  EXPECT_TRUE(console.has("out", "3 children processes found"));
}

TEST_F(FreezeTest, APidWhoseStopFailedIsReadAgain) {
  pid_t command = 0;
  // A ends before its stop lands, and its pid goes at once to a new child
  // of the command; B's stop fails too, but B is still there.
  killer.stopFails = {kA, kB};
  killer.onStop = [&](pid_t pid) {
    if (pid == kA && procs.procs[kA].start == 600) procs.add(kA, "a2", command, 900);
  };
  EXPECT_EQ(run([&](pid_t pid) {
              command = pid;
              procs.add(kA, "a", pid, 600);
              procs.add(kB, "b", pid, 700);
            }),
            42);
  EXPECT_EQ(killer.stops, (Pids{command, kA, kB, kA}));
  using Kill = std::pair<pid_t, unsigned long long>;
  EXPECT_EQ(killer.kills, (std::vector<Kill>{{kA, 900}, {kB, 700}, {kA, 600}, {command, 500}}));
  EXPECT_TRUE(console.has("out", "4 children processes found"));
}

TEST_F(FreezeTest, ATreeThatNeverStopsGrowingIsKilledAfterTheLastScan) {
  pid_t command = 0, next = kA;
  // Every process starts a child before its stop lands (as one that may not
  // be stopped would): the scans end at their limit of 50.
  killer.onStop = [&](pid_t pid) {
    procs.add(next, "x", pid, 600 + static_cast<unsigned long long>(next - kA));
    ++next;
  };
  EXPECT_EQ(run([&](pid_t pid) { command = pid; }), 42);
  EXPECT_EQ(killer.stops.size(), 50u);
  EXPECT_EQ(killer.stops.size(), killer.kills.size());
  EXPECT_EQ(killer.kills.back().first, command);
  EXPECT_TRUE(console.has("out", "50 children processes found"));
}

}  // namespace
