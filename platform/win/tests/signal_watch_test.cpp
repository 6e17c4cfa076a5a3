/*
 * Tests the process signal watcher. WIN_StartSignalWatcher sends SIGTERM and SIGINT to a stop
 * callback and SIGHUP to a hangup callback. WIN_StartStopSignalWatcher passes the stop signal's
 * number and leaves SIGHUP alone. Only one watcher may run at a time. The callbacks run on the
 * watcher's thread, so counters are atomic and polled with waitFor.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "win_signal_watch.h"

namespace {

// Waits up to 30 seconds (a loaded machine) for `value` to reach `want`.
bool waitFor(const std::atomic<int>& value, int want) {
  // 3000 rounds of 10 ms; it returns as soon as the value is reached.
  for (int i = 0; i < 3000 && value.load() < want; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return value.load() >= want;
}

}  // namespace

TEST(SignalWatch, StopSignalsAndHangupReachTheirCallbacksOnTheWatcher) {
  std::atomic<int> stops{0}, hangups{0};
  ASSERT_TRUE(WIN_StartSignalWatcher([&] { ++stops; }, [&] { ++hangups; }));
  EXPECT_FALSE(WIN_StartSignalWatcher([] {}, nullptr));  // one watcher at a time
  kill(getpid(), SIGTERM);
  EXPECT_TRUE(waitFor(stops, 1));
  kill(getpid(), SIGINT);
  EXPECT_TRUE(waitFor(stops, 2));
  kill(getpid(), SIGHUP);
  EXPECT_TRUE(waitFor(hangups, 1));
  // SIGHUP went to the hangup callback only and did not add to `stops`.
  EXPECT_EQ(2, stops.load());
  WIN_StopSignalWatcher();
  // Stopping the watcher runs no callback.
  EXPECT_EQ(2, stops.load());
  EXPECT_EQ(1, hangups.load());
  // The signals stay blocked: a late one does not end the process.
  sigset_t blocked;
  pthread_sigmask(SIG_BLOCK, nullptr, &blocked);
  EXPECT_TRUE(sigismember(&blocked, SIGTERM));
  EXPECT_TRUE(sigismember(&blocked, SIGHUP));
}

TEST(SignalWatch, StopWatcherPassesTheSignalAndLeavesHangupAlone) {
  std::atomic<int> stops{0}, last{0};
  ASSERT_TRUE(WIN_StartStopSignalWatcher([&](int sig) {
    last = sig;
    ++stops;
  }));
  EXPECT_FALSE(WIN_StartSignalWatcher([] {}, nullptr));  // one watcher at a time
  kill(getpid(), SIGTERM);
  EXPECT_TRUE(waitFor(stops, 1));
  // The callback receives the number of the signal that arrived, first SIGTERM, then SIGINT.
  EXPECT_EQ(SIGTERM, last.load());
  kill(getpid(), SIGINT);
  EXPECT_TRUE(waitFor(stops, 2));
  EXPECT_EQ(SIGINT, last.load());
  WIN_StopSignalWatcher();
  EXPECT_EQ(2, stops.load());
}

TEST(SignalWatchDeathTest, StopWatcherKeepsTheDefaultActionOfHangup) {
  // The child clears its signal mask and resets SIGHUP to its default, so only the watcher
  // decides. Exit 3 means the callback ran, 2 means the start failed, and 0 means SIGHUP was
  // ignored; the test expects death by SIGHUP.
  EXPECT_EXIT(
      {
        sigset_t none;
        sigemptyset(&none);
        pthread_sigmask(SIG_SETMASK, &none, nullptr);
        signal(SIGHUP, SIG_DFL);
        if (!WIN_StartStopSignalWatcher([](int) { _exit(3); })) _exit(2);
        kill(getpid(), SIGHUP);
        std::this_thread::sleep_for(std::chrono::seconds(5));
        _exit(0);
      },
      ::testing::KilledBySignal(SIGHUP), "");
}
