/*
 * Tests SignalKiller against real child processes, checking what it prints and what becomes of
 * each process. Every kill or stop names a pid together with the start time read from the process
 * list. A mismatch in that start time leaves the process alone, as after pid reuse. When a stopped
 * tree is ended, the calls run in the order stopProcess, awaitStops, then killProcess.
 */
#include "ProcessKiller.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "CmdrunTestSupport.h"
#include "win_process.h"

namespace {

using cmdrun_test::RecordingConsole;
using Lines = std::vector<std::string>;

// A test child that sleeps; it is this test's own child, killed and reaped
// by the destructor of ChildProcess if a check fails.
struct Sleeper {
  Sleeper() {
    win::ProcessOptions options;
    options.output = win::OutputMode::kNull;
    options.error = win::OutputMode::kNull;
    // Output and error are discarded so the test console stays quiet; the sleep outlasts each
    // test.
    started = process.start(win::quoteArgument(WIN_TEST_CHILD) + " sleep 30000", options);
    win::ProcessEntry entry;
    // startTime stays 0 when the start fails or the entry cannot be read; the first test asserts
    // it is nonzero.
    if (started && win::readProcessEntry(process.pid(), entry)) startTime = entry.startTime;
  }
  win::ChildProcess process;
  bool started = false;
  unsigned long long startTime = 0;
};

TEST(SignalKiller, AskedToExitTheProcessEndsWithinTheWait) {
  Sleeper sleeper;
  ASSERT_TRUE(sleeper.started);
  ASSERT_NE(sleeper.startTime, 0u);
  RecordingConsole console;
  cmdrun::SignalKiller(console).killProcess(sleeper.process.pid(), sleeper.startTime);
  Lines out = console.of("out");
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[0], "Successfully created the remote thread to stop the process");
  EXPECT_EQ(out[1].rfind("Total wait time was ", 0), 0u);
  EXPECT_EQ(out[1].substr(out[1].size() - 8), " millis.");
  // Offset 20 is the length of "Total wait time was ", so "Total wait time was 12 millis." gives
  // 12.
  EXPECT_LT(atoi(out[1].c_str() + 20), 5000);
  EXPECT_EQ(out[2], "Process exited before time out.");
  EXPECT_TRUE(console.of("err").empty());
  ASSERT_TRUE(sleeper.process.wait(1000));
  // The status reports an end by a signal as 128 plus the signal number, so this shows SIGTERM
  // ended the process.
  EXPECT_EQ(sleeper.process.status(), 128 + SIGTERM);
}

TEST(SignalKiller, AProcessStartedAtAnotherTimeIsNotTouched) {
  Sleeper sleeper;
  ASSERT_TRUE(sleeper.started);
  RecordingConsole console;
  // The same pid, but not the process the list saw: as after pid reuse.
  cmdrun::SignalKiller(console).killProcess(sleeper.process.pid(), sleeper.startTime + 1);
  // One error line carrying the code 87, and the process is not signalled.
  EXPECT_EQ(console.of("err"), Lines{"Could not kill process with pid. Proces handle is invalid 87"});
  EXPECT_TRUE(console.of("out").empty());
  EXPECT_FALSE(sleeper.process.wait(200));  // still running
}

TEST(SignalKiller, AProcessThatIsGoneIsReported) {
  Sleeper sleeper;
  ASSERT_TRUE(sleeper.started);
  pid_t pid = sleeper.process.pid();
  unsigned long long startTime = sleeper.startTime;
  ASSERT_TRUE(sleeper.process.kill());
  // The child is killed and reaped first, so the kill below finds the pid gone.
  ASSERT_TRUE(sleeper.process.wait(5000));
  RecordingConsole console;
  // With its start time, a new holder of the pid would be spared too.
  cmdrun::SignalKiller(console).killProcess(pid, startTime);
  EXPECT_EQ(console.of("err"), Lines{"Could not kill process with pid. Proces handle is invalid 87"});
}

// A stopped process that ends on SIGTERM through a handler of its own: the
// handler runs only once the process is continued.
TEST(SignalKiller, AStoppedProcessWithAHandlerGetsSigtermAtOnce) {
  int ready[2];
  // The pipe holds the parent back until the child has set its handler, so the stop and the
  // SIGTERM never meet the default action.
  ASSERT_EQ(pipe(ready), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    struct sigaction action {};
    action.sa_handler = [](int) { _exit(3); };
    sigaction(SIGTERM, &action, nullptr);
    alarm(30);  // never outlives a failed test for long
    char byte = 1;
    if (write(ready[1], &byte, 1) != 1) _exit(2);
    for (;;) pause();
  }
  close(ready[1]);
  char byte = 0;
  ASSERT_EQ(read(ready[0], &byte, 1), 1);
  close(ready[0]);
  win::ProcessEntry entry;
  ASSERT_TRUE(win::readProcessEntry(pid, entry));
  RecordingConsole console;
  cmdrun::SignalKiller killer(console);
  killer.stopProcess(pid, entry.startTime);
  int status = 0;
  // WUNTRACED makes waitpid report the stop, proving it landed before the kill.
  ASSERT_EQ(waitpid(pid, &status, WUNTRACED), pid);
  ASSERT_TRUE(WIFSTOPPED(status));
  killer.killProcess(pid, entry.startTime);
  Lines out = console.of("out");
  EXPECT_EQ(out.back(), "Process exited before time out.");
  EXPECT_TRUE(console.of("err").empty());
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status));
  // Exit code 3 shows the handler ran, so the stopped process was continued after the SIGTERM.
  EXPECT_EQ(WEXITSTATUS(status), 3);
}

// The handle kept from the stop is used only for the process it stopped.
TEST(SignalKiller, AStoppedProcessIsKilledOnlyUnderItsOwnStartTime) {
  Sleeper sleeper;
  ASSERT_TRUE(sleeper.started);
  RecordingConsole console;
  cmdrun::SignalKiller killer(console);
  killer.stopProcess(sleeper.process.pid(), sleeper.startTime);
  // A wrong start time after a stop: the handle kept from the stop must not be used.
  killer.killProcess(sleeper.process.pid(), sleeper.startTime + 1);
  EXPECT_EQ(console.of("err"), Lines{"Could not kill process with pid. Proces handle is invalid 87"});
  EXPECT_FALSE(sleeper.process.wait(200));  // still there, stopped
  killer.killProcess(sleeper.process.pid(), sleeper.startTime);
  EXPECT_EQ(console.of("out").back(), "Process exited before time out.");
  ASSERT_TRUE(sleeper.process.wait(1000));
  EXPECT_EQ(sleeper.process.status(), 128 + SIGTERM);
}

TEST(SignalKiller, AfterTheWaitEveryStoppedProcessReadsAsStoppedOrGone) {
  Sleeper first, second, gone;
  ASSERT_TRUE(first.started && second.started && gone.started);
  RecordingConsole console;
  cmdrun::SignalKiller killer(console);
  ASSERT_TRUE(killer.stopProcess(first.process.pid(), first.startTime));
  ASSERT_TRUE(killer.stopProcess(gone.process.pid(), gone.startTime));
  ASSERT_TRUE(killer.stopProcess(second.process.pid(), second.startTime));
  // gone ends and is reaped between its stop and the wait, so awaitStops must still return for a
  // stopped pid that no longer exists.
  kill(gone.process.pid(), SIGKILL);
  ASSERT_TRUE(gone.process.wait(5000));
  killer.awaitStops();
  for (Sleeper* s : {&first, &second}) {
    win::ProcessEntry entry;
    ASSERT_TRUE(win::readProcessEntry(s->process.pid(), entry));
    // 'T' is the stopped state in the process entry.
    EXPECT_EQ(entry.state, 'T');
  }
  killer.killProcess(first.process.pid(), first.startTime);
  killer.killProcess(second.process.pid(), second.startTime);
  EXPECT_TRUE(first.process.wait(5000));
  EXPECT_TRUE(second.process.wait(5000));
}

TEST(SignalKiller, StoppingAProcessStartedAtAnotherTimeLeavesIt) {
  Sleeper sleeper;
  ASSERT_TRUE(sleeper.started);
  RecordingConsole console;
  // A wrong start time means no stop is sent and, unlike a kill, nothing is printed.
  cmdrun::SignalKiller(console).stopProcess(sleeper.process.pid(), sleeper.startTime + 1);
  win::ProcessEntry entry;
  ASSERT_TRUE(win::readProcessEntry(sleeper.process.pid(), entry));
  EXPECT_NE(entry.state, 'T');
  EXPECT_TRUE(console.lines.empty());
}

}  // namespace
