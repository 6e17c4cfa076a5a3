/*
 * Tests QXE1 frames. A raise reaches the nearest enclosing frame as a QXE1_Exception carrying its
 * status, even across plain function calls. A frame dropped early is not uncounted again when it
 * ends. A guarded thread start routine reports a raise instead of letting it escape, and each
 * thread keeps its own frame depth.
 */
#include "qxe1.h"

#include <gtest/gtest.h>

#include <pthread.h>
#include <thread>
#include <string>

#include "qtr1.h"

namespace {

// Records which frame caught what, innermost first.
TEST(Frame, RaiseReachesTheNearestEnclosingFrame) {
  std::string log;
  try {
    QXE1_Frame outer;
    try {
      QXE1_Frame middle;
      try {
        QXE1_Frame inner;
        // Each live QXE1_Frame adds one to the thread's depth.
        EXPECT_EQ(QXE1_Thread()->depth, 3);
        QXE1__Raise(QXE1_Thread(), 0x1c010015u);
      } catch (const QXE1_Exception& e) {
        log += "inner:" + std::to_string(e.status()) + ";";
        // When the catch runs, inner's destructor has already run, so the depth is 2. allowed
        // stays false after the catch until QXE1_Allow is called.
        EXPECT_EQ(QXE1_Thread()->depth, 2);
        EXPECT_FALSE(QXE1_Thread()->allowed);
        QXE1_Allow(QXE1_Thread());
        EXPECT_TRUE(QXE1_Thread()->allowed);
        QXE1__Raise(QXE1_Thread(), 0x1c000007u);  // to the next frame out
      }
      // Never reached: the second raise leaves middle's try block, so the expected log has no
      // "middle-after".
      log += "middle-after;";
    } catch (const QXE1_Exception& e) {
      log += "middle:" + std::to_string(e.status()) + ";";
      EXPECT_EQ(QXE1_Thread()->depth, 1);
    }
    log += "outer-after;";
  } catch (const QXE1_Exception&) {
    log += "outer;";
  }
  EXPECT_EQ(log, "inner:" + std::to_string(0x1c010015u) + ";middle:" +
                     std::to_string(0x1c000007u) + ";outer-after;");
  EXPECT_EQ(QXE1_Thread()->depth, 0);
}

int raiseAtDepth(int n) {
  if (n < 0) return 0;
  // Called with 5, this recurses five levels with no frame of its own before raising at 0, so the
  // +1 is never added.
  if (n == 0) QXE1__Raise(QXE1_Thread(), 42);
  return raiseAtDepth(n - 1) + 1;
}

TEST(Frame, RaiseFromCalledFunctionCrossesPlainCode) {
  uint32_t caught = 0;
  try {
    QXE1_Frame frame;
    raiseAtDepth(5);
  } catch (const QXE1_Exception& e) {
    caught = e.status();
  }
  EXPECT_EQ(caught, 42u);
}

TEST(Frame, DroppedFrameIsNotCountedTwice) {
  {
    QXE1_Frame outer;
    {
      QXE1_Frame inner;
      EXPECT_EQ(QXE1_Thread()->depth, 2);
      // Dropping lowers the depth at once, and inner's destructor then leaves it at 1.
      QXE1__DropFrame(QXE1_Thread(), "frame_test", __LINE__);
      EXPECT_EQ(QXE1_Thread()->depth, 1);
    }
    EXPECT_EQ(QXE1_Thread()->depth, 1);
  }
  EXPECT_EQ(QXE1_Thread()->depth, 0);
}

void* raisingStart(void*) {
  QXE1__Raise(QXE1_Thread(), 0xdead);
  return nullptr;
}

void* guardedStart(void* arg) {
  int marker = 0;
  void* rc = QXE1_RunGuarded(raisingStart, arg, &marker);
  // guardedStart returns arg only when RunGuarded returned its third argument, which is what the
  // test expects after the start routine raised.
  return rc == &marker ? arg : nullptr;
}

TEST(Frame, GuardKeepsTheRaiseInsideTheThread) {
  QTR1_InstallMemorySink();
  int token = 0;
  pthread_t thread;
  ASSERT_EQ(pthread_create(&thread, nullptr, guardedStart, &token), 0);
  void* result = nullptr;
  ASSERT_EQ(pthread_join(thread, &result), 0);
  EXPECT_EQ(result, &token);
  std::vector<std::string> lines = QTR1_TakeLines();
  QTR1_RemoveMemorySink();
  ASSERT_FALSE(lines.empty());
  // The report gives the status in eight hex digits.
  EXPECT_EQ(lines.back(), "Error: status 0x0000dead reached the thread's start routine");
}

TEST(Frame, ContextsBelongToTheirThreads) {
  QXE1_Frame frame;
  int otherDepth = -1;
  // A new thread starts at depth 0, even though this thread has a frame open.
  std::thread t([&] { otherDepth = QXE1_Thread()->depth; });
  t.join();
  EXPECT_EQ(otherDepth, 0);
  EXPECT_EQ(QXE1_Thread()->depth, 1);
}

}  // namespace
