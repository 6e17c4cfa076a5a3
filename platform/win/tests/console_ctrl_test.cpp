/*
 * Tests console control dispatch. Handlers added with SetConsoleCtrlHandler run newest first until
 * one returns TRUE. Each removal drops a single registration, and null or unregistered handlers
 * are refused. Each handler appends its letter and the event number to `calls`, so one string
 * records the order.
 */
#include <gtest/gtest.h>

#include <string>

#include "win_console.h"

namespace {

// Shared by the three handlers and cleared in TearDown.
std::string calls;

BOOL handlesNothing(DWORD type) {
  calls += "n" + std::to_string(type);
  return FALSE;
}

BOOL handlesLogoff(DWORD type) {
  calls += "l" + std::to_string(type);
  return type == CTRL_LOGOFF_EVENT ? TRUE : FALSE;
}

BOOL handlesAll(DWORD type) {
  calls += "a" + std::to_string(type);
  return TRUE;
}

class ConsoleCtrl : public ::testing::Test {
 protected:
  void TearDown() override {
    for (PHANDLER_ROUTINE h : {handlesNothing, handlesLogoff, handlesAll}) {
      // It loops until FALSE because one handler may be registered several times, so no
      // registration leaks into the next test.
      while (SetConsoleCtrlHandler(h, FALSE)) {
      }
    }
    calls.clear();
  }
};

TEST_F(ConsoleCtrl, NewestHandlerFirstUntilOneHandles) {
  ASSERT_TRUE(SetConsoleCtrlHandler(handlesAll, TRUE));
  ASSERT_TRUE(SetConsoleCtrlHandler(handlesLogoff, TRUE));
  ASSERT_TRUE(SetConsoleCtrlHandler(handlesNothing, TRUE));

  EXPECT_TRUE(WIN_DispatchConsoleCtrlEvent(CTRL_LOGOFF_EVENT));
  // The event number shows as 5. handlesNothing declines and handlesLogoff accepts, so handlesAll,
  // the oldest, never runs.
  EXPECT_EQ("n5l5", calls);
  calls.clear();
  EXPECT_TRUE(WIN_DispatchConsoleCtrlEvent(CTRL_C_EVENT));
  // For Ctrl+C, handlesLogoff declines too, so dispatch falls through to handlesAll.
  EXPECT_EQ("n0l0a0", calls);
}

TEST_F(ConsoleCtrl, UnhandledEventAndRemoval) {
  // With no handlers at all, dispatch reports the event as unhandled.
  EXPECT_FALSE(WIN_DispatchConsoleCtrlEvent(CTRL_CLOSE_EVENT));
  ASSERT_TRUE(SetConsoleCtrlHandler(handlesLogoff, TRUE));
  EXPECT_FALSE(WIN_DispatchConsoleCtrlEvent(CTRL_CLOSE_EVENT));
  EXPECT_EQ("l2", calls);

  ASSERT_TRUE(SetConsoleCtrlHandler(handlesLogoff, FALSE));
  calls.clear();
  EXPECT_FALSE(WIN_DispatchConsoleCtrlEvent(CTRL_LOGOFF_EVENT));
  EXPECT_EQ("", calls);
}

TEST_F(ConsoleCtrl, RefusesNullAndUnlistedHandlers) {
  SetLastError(0);
  EXPECT_FALSE(SetConsoleCtrlHandler(nullptr, TRUE));
  EXPECT_EQ(ERROR_INVALID_PARAMETER, GetLastError());
  SetLastError(0);
  EXPECT_FALSE(SetConsoleCtrlHandler(handlesAll, FALSE));
  EXPECT_EQ(ERROR_INVALID_PARAMETER, GetLastError());
}

TEST_F(ConsoleCtrl, HandlerAddedTwiceIsRemovedOnceAtATime) {
  ASSERT_TRUE(SetConsoleCtrlHandler(handlesNothing, TRUE));
  ASSERT_TRUE(SetConsoleCtrlHandler(handlesNothing, TRUE));
  EXPECT_FALSE(WIN_DispatchConsoleCtrlEvent(CTRL_BREAK_EVENT));
  // Two registrations of one handler mean two calls per event; one removal leaves one.
  EXPECT_EQ("n1n1", calls);
  ASSERT_TRUE(SetConsoleCtrlHandler(handlesNothing, FALSE));
  calls.clear();
  EXPECT_FALSE(WIN_DispatchConsoleCtrlEvent(CTRL_BREAK_EVENT));
  EXPECT_EQ("n1", calls);
}

}  // namespace
