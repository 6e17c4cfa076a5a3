/*
 * Checks against real time that a one-second timer, due at once, fires two to four times in three
 * seconds with the timer service fully enabled. The range allows for scheduling delays.
 * restoreDisable returns the service to its disabled state.
 */
#include "QYGW_timer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "timer_test_support.h"

using namespace timer_test;

namespace {

TEST(TimerSlowTest, OneSecondTimerFiresTwoToFourTimesInThreeRealSeconds) {
  Calls calls;
  QYGW_timer_spec spec = makeSpec(&calls, 1);
  int steps = enableFully();
  ASSERT_EQ(QYGW_add_timer(&spec, {0, 0}), 0);
  std::this_thread::sleep_for(std::chrono::seconds(3));
  int fired = calls.handledCount();
  EXPECT_EQ(QYGW_cancel_timer(&spec), 0);
  restoreDisable(steps);
  EXPECT_GE(fired, 2);
  EXPECT_LE(fired, 4);
}

}  // namespace
