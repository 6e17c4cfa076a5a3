/*
 * Checks ProcessHandle, which opens a process by pid and start time and then waits on or signals
 * that process. Sleeper starts the helper with output discarded and reads its process entry, which
 * gives the tests a real start time. The cases cover waiting around the parent's reap, refused
 * identities, and signals sent after the reap.
 */
#include "win_prochandle.h"

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <gtest/gtest.h>

#include "stand_in_test_util.h"
#include "win_errors.h"
#include "win_process.h"
#include "win_proclist.h"

namespace {

using win::ProcessHandle;
using win::ProcessWait;

struct Sleeper {
  explicit Sleeper(const std::string& steps = "sleep 30000") {
    win::ProcessOptions options;
    options.output = win::OutputMode::kNull;
    started = child.start(win::quoteArgument(childProgram()) + " " + steps, options);
    if (started) win::readProcessEntry(child.pid(), entry);
  }
  win::ChildProcess child;
  win::ProcessEntry entry;
  bool started = false;
};

TEST(ProcessHandle, WaitsSignalsAndSeesTheEnd) {
  Sleeper sleeper;
  ASSERT_TRUE(sleeper.started);
  ProcessHandle handle;
  ASSERT_TRUE(handle.open(sleeper.child.pid(), sleeper.entry.startTime));
  EXPECT_EQ(handle.pid(), sleeper.child.pid());
  auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(handle.wait(150), ProcessWait::kTimedOut);
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(150));
  EXPECT_TRUE(handle.signal(SIGTERM));
  EXPECT_EQ(handle.wait(5000), ProcessWait::kEnded);
  // Ended but not yet reaped: the wait still sees the end.
  EXPECT_EQ(handle.wait(0), ProcessWait::kEnded);
  // ChildProcess can still reap the child and read its status, so the handle's waits did not
  // consume the child.
  ASSERT_TRUE(sleeper.child.wait(1000));
  EXPECT_EQ(sleeper.child.status(), 128 + SIGTERM);
}

TEST(ProcessHandle, AnotherStartTimeOrAnAbsentPidIsRefused) {
  Sleeper sleeper;
  ASSERT_TRUE(sleeper.started);
  // Asserted nonzero so that the start time plus one is a real mismatch. Each refused handle must
  // then fail every wait and signal.
  ASSERT_NE(sleeper.entry.startTime, 0u);
  struct Case {
    const char* what;
    pid_t pid;
    unsigned long long startTime;
  } cases[] = {
      {"start time differs", sleeper.child.pid(), sleeper.entry.startTime + 1},
      {"pid 0", 0, 0},
      {"negative pid", -1, 0},
  };
  for (const Case& c : cases) {
    ProcessHandle handle;
    DWORD error = 0;
    EXPECT_FALSE(handle.open(c.pid, c.startTime, &error)) << c.what;
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_INVALID_PARAMETER)) << c.what;
    EXPECT_FALSE(handle.isOpen());
    EXPECT_EQ(handle.wait(0), ProcessWait::kFailed);
    EXPECT_FALSE(handle.signal(SIGKILL, &error));
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_INVALID_HANDLE));
  }
  EXPECT_FALSE(sleeper.child.wait(100)) << "a refused handle signalled the process";

  pid_t pid = sleeper.child.pid();
  ASSERT_TRUE(sleeper.child.kill());
  ASSERT_TRUE(sleeper.child.wait(5000));
  ProcessHandle gone;
  DWORD error = 0;
  // After kill and reap, the same pid and start time are refused like any mismatch.
  EXPECT_FALSE(gone.open(pid, sleeper.entry.startTime, &error));
  EXPECT_EQ(error, static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST(ProcessHandle, AHandleKeepsItsProcessAfterTheReap) {
  Sleeper sleeper("exit 3");
  ASSERT_TRUE(sleeper.started);
  ProcessHandle handle;
  // Opened with start time 0 while the child is still unreaped.
  ASSERT_TRUE(handle.open(sleeper.child.pid(), 0));
  EXPECT_EQ(handle.wait(5000), ProcessWait::kEnded);
  ASSERT_TRUE(sleeper.child.wait(1000));
  EXPECT_EQ(sleeper.child.status(), 3);
  // Reaped: a signal through the pidfd cannot reach whatever gets the pid.
  DWORD error = 0;
  EXPECT_FALSE(handle.signal(SIGKILL, &error));
  EXPECT_EQ(error, static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

}  // namespace
