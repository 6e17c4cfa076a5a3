#include "win_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <unistd.h>

namespace {

// A worker that counts as fast as it can until told to stop.
struct Counter {
  std::atomic<long> count{0};
  std::atomic<bool> stop{false};
};

DWORD countLoop(void* arg) {
  Counter* c = static_cast<Counter*>(arg);
  while (!c->stop.load()) c->count.fetch_add(1);
  // The test reads 77 back through GetExitCodeThread to show that the routine's own return value
  // became the exit code.
  return 77;
}

// Waits (bounded, generously: a loaded machine may not run it for seconds)
// until the counter moves.
bool moves(Counter& c) {
  long start = c.count.load();
  // Up to 30000 polls, 1 ms apart: about 30 s at most.
  for (int i = 0; i < 30000; ++i) {
    if (c.count.load() != start) return true;
    usleep(1000);
  }
  return false;
}

TEST(Thread, SuspendedThreadStandsStillUntilResumed) {
  Counter c;
  HANDLE t = CreateThread(nullptr, 0, countLoop, &c, 0, nullptr);
  ASSERT_NE(t, nullptr);
  ASSERT_TRUE(moves(c));
  // SuspendThread and ResumeThread both return the count from before the call. Two suspensions
  // return 0 then 1, and the resumes below return 2, then 1, then 0.
  EXPECT_EQ(SuspendThread(t), 0u);
  EXPECT_EQ(SuspendThread(t), 1u);
  long frozen = c.count.load();
  // The count must not change for 20 ms, which shows the thread is stopped rather than just slow.
  usleep(20 * 1000);
  EXPECT_EQ(c.count.load(), frozen);
  EXPECT_EQ(ResumeThread(t), 2u);
  usleep(5 * 1000);
  EXPECT_EQ(c.count.load(), frozen);  // still suspended once
  EXPECT_EQ(ResumeThread(t), 1u);
  EXPECT_TRUE(moves(c));
  // Resuming a thread that is not suspended returns 0 and changes nothing.
  EXPECT_EQ(ResumeThread(t), 0u);
  DWORD code = 0;
  ASSERT_TRUE(GetExitCodeThread(t, &code));
  EXPECT_EQ(code, STILL_ACTIVE);
  c.stop = true;
  EXPECT_EQ(WaitForSingleObject(t, 10000), WAIT_OBJECT_0);
  ASSERT_TRUE(GetExitCodeThread(t, &code));
  EXPECT_EQ(code, 77u);
  // A thread that has ended cannot be suspended (ERROR_ACCESS_DENIED). After CloseHandle the
  // handle itself is invalid, so ResumeThread fails with ERROR_INVALID_HANDLE.
  EXPECT_EQ(SuspendThread(t), static_cast<DWORD>(-1));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_TRUE(CloseHandle(t));
  EXPECT_EQ(ResumeThread(t), static_cast<DWORD>(-1));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST(Thread, CreatedSuspendedStartsOnResume) {
  Counter c;
  DWORD id = 0;
  // The thread gets a 64 KiB stack and starts with a suspend count of 1, so its first resume
  // returns 1.
  HANDLE t = CreateThread(nullptr, 64 * 1024, countLoop, &c, CREATE_SUSPENDED, &id);
  ASSERT_NE(t, nullptr);
  EXPECT_NE(id, 0u);
  usleep(10 * 1000);
  // A count of 0 and a zero-timeout wait that returns WAIT_TIMEOUT both show the thread has not
  // run yet.
  EXPECT_EQ(c.count.load(), 0);
  EXPECT_EQ(WaitForSingleObject(t, 0), WAIT_TIMEOUT);
  EXPECT_EQ(ResumeThread(t), 1u);
  EXPECT_TRUE(moves(c));
  c.stop = true;
  EXPECT_EQ(WaitForSingleObject(t, 10000), WAIT_OBJECT_0);
  EXPECT_TRUE(CloseHandle(t));
}

// A runtime-form routine that stays in its routine, sleeping, until told to
// end, so that a suspension always meets it there.
struct Sleeper {
  // The routine returns this value, and the test expects it back as the exit code.
  unsigned value = 5;
  std::atomic<bool> started{false};
  std::atomic<bool> release{false};
};

unsigned sleeperCrt(void* arg) {
  Sleeper* s = static_cast<Sleeper*>(arg);
  s->started = true;
  // Interrupted sleeps must resume, not end the routine early.
  while (!s->release.load()) usleep(1000);
  return s->value;
}

// Waits (bounded, generously) until `flag` is set.
bool becomesTrue(const std::atomic<bool>& flag) {
  for (int i = 0; i < 30000 && !flag.load(); ++i) usleep(1000);
  return flag.load();
}

TEST(Thread, RuntimeFormAndClosedHandleKeepTheThreadRunning) {
  Sleeper sleeper;
  unsigned id = 0;
  // _beginthreadex returns the handle as a uintptr_t, and the test then uses it with the Win32
  // thread calls.
  uintptr_t h = _beginthreadex(nullptr, 0, sleeperCrt, &sleeper, 0, &id);
  ASSERT_NE(h, 0u);
  EXPECT_NE(id, 0u);
  HANDLE t = reinterpret_cast<HANDLE>(h);
  ASSERT_TRUE(becomesTrue(sleeper.started));
  EXPECT_EQ(SuspendThread(t), 0u);
  EXPECT_EQ(ResumeThread(t), 1u);
  EXPECT_EQ(WaitForSingleObject(t, 0), WAIT_TIMEOUT);  // resumed into its sleep
  sleeper.release = true;
  EXPECT_EQ(WaitForSingleObject(t, 10000), WAIT_OBJECT_0);
  DWORD code = 0;
  ASSERT_TRUE(GetExitCodeThread(t, &code));
  EXPECT_EQ(code, 5u);
  EXPECT_TRUE(CloseHandle(t));

  // ran becomes true only if the thread keeps running through its 10 ms sleep after its handle is
  // closed.
  std::atomic<bool> ran{false};
  HANDLE other = CreateThread(
      nullptr, 0,
      [](void* arg) -> DWORD {
        usleep(10 * 1000);
        static_cast<std::atomic<bool>*>(arg)->store(true);
        return 0;
      },
      &ran, 0, nullptr);
  ASSERT_NE(other, nullptr);
  EXPECT_TRUE(CloseHandle(other));
  EXPECT_TRUE(becomesTrue(ran));
}

struct SelfSuspend {
  HANDLE self = nullptr;
  std::atomic<bool> haveHandle{false};
  std::atomic<bool> resumed{false};
};

DWORD suspendsItself(void* arg) {
  SelfSuspend* s = static_cast<SelfSuspend*>(arg);
  while (!s->haveHandle.load()) usleep(1000);
  SuspendThread(s->self);
  s->resumed = true;
  return 0;
}

TEST(Thread, ThreadMaySuspendItself) {
  SelfSuspend s;
  HANDLE t = CreateThread(nullptr, 0, suspendsItself, &s, 0, nullptr);
  ASSERT_NE(t, nullptr);
  s.self = t;
  s.haveHandle = true;
  DWORD code = 0;
  // Wait until it is parked: its count reads 1 and it has not gone on.
  for (int i = 0; i < 30000; ++i) {
    DWORD before = SuspendThread(t);
    ResumeThread(t);
    if (before == 1) break;
    usleep(1000);
  }
  EXPECT_FALSE(s.resumed.load());
  // This resume drops the count from 1 to 0, which lets the thread set resumed and return 0.
  EXPECT_EQ(ResumeThread(t), 1u);
  EXPECT_EQ(WaitForSingleObject(t, 10000), WAIT_OBJECT_0);
  EXPECT_TRUE(s.resumed.load());
  ASSERT_TRUE(GetExitCodeThread(t, &code));
  EXPECT_EQ(code, 0u);
  CloseHandle(t);
}

TEST(Thread, BadArguments) {
  // A null start routine is refused with ERROR_INVALID_PARAMETER.
  EXPECT_EQ(CreateThread(nullptr, 0, nullptr, nullptr, 0, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(SuspendThread(nullptr), static_cast<DWORD>(-1));
  HANDLE e = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  // An event is a real handle, but of the wrong kind.
  EXPECT_EQ(SuspendThread(e), static_cast<DWORD>(-1));  // not a thread
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  DWORD code;
  EXPECT_FALSE(GetExitCodeThread(e, &code));
  CloseHandle(e);
}

}  // namespace
