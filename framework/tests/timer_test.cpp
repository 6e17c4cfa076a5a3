/*
 * Tests the QYGW timer service against a fixed test clock: checks on add, update and cancel, the
 * inhibit and enable count, handlers that cancel themselves or raise, and how the timer thread
 * waits. SetUp pins the clock and turns on the traces the thread writes, so TraceLines can find
 * each wait's "_expiretime<...>" deadline; TearDown resets both. The service starts disabled:
 * enableFully returns the number of steps it took, and restoreDisable undoes them, so the next
 * test starts disabled again.
 */
#include "QYGW_timer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "qkv1.h"
#include "qtr1.h"
#include "qxe1.h"
#include "timer_test_support.h"

using namespace timer_test;

namespace {

// 14 December 2026 10:05:03 UTC.
constexpr time_t kNow = 1797242703;

// For example, waitUntil(kNow + 1) gives ",_expiretime<1797242704>".
std::string waitUntil(time_t t) { return ",_expiretime<" + std::to_string(t) + ">"; }

class TimerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    QKV1_SetTestClock(kNow);
    ASSERT_TRUE(QTR1_SetMasks("ygwbuptm=0xa0,ygwbutmr=0x80"));
  }
  void TearDown() override {
    ASSERT_TRUE(QTR1_SetMasks("0x80"));
    QKV1_ClearTestClock();
  }
};

// The cases run in order on shared specs. The refusals register nothing, so "valid" is accepted
// and "twice" is then refused. The beforeEpoch delay puts the due time at kNow - kNow - 1 = -1
// seconds, and that is checked even before the missing handler.
TEST_F(TimerTest, RegistrationIsValidated) {
  Calls calls;
  QYGW_timer_spec valid = makeSpec(&calls, 5);
  QYGW_timer_spec noHandler = makeSpec(&calls, 5, nullptr);
  QYGW_timer_spec negativeSeconds = makeSpec(&calls, -1);
  QYGW_timer_spec negativeMicros = makeSpec(&calls, 0);
  negativeMicros.interval.microseconds = -1;
  const QYGW_timer_delay now = {0, 0};
  const QYGW_timer_delay beforeEpoch = {-static_cast<int32_t>(kNow) - 1, 0};
  struct {
    const char* what;
    QYGW_timer_spec* spec;
    QYGW_timer_delay first;
    uint32_t expected;
  } cases[] = {
      {"due time below 0", &valid, beforeEpoch, QYGW_TIMER_NEGATIVE_DUE_TIME},
      {"due time checked before the handler", &noHandler, beforeEpoch, QYGW_TIMER_NEGATIVE_DUE_TIME},
      {"no handler", &noHandler, now, QYGW_TIMER_NO_HANDLER},
      {"negative seconds", &negativeSeconds, now, QYGW_TIMER_NEGATIVE_INTERVAL},
      {"negative microseconds", &negativeMicros, now, QYGW_TIMER_NEGATIVE_INTERVAL},
      // Nothing was registered by the refusals: the valid spec is new.
      {"valid", &valid, {60, 0}, 0},
      {"twice", &valid, {60, 0}, QYGW_TIMER_ALREADY_REGISTERED},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(static_cast<uint32_t>(QYGW_add_timer(c.spec, c.first)), c.expected);
  }
  // Once the spec is cancelled, update and cancel both report it as not registered, as cancel does
  // for a spec that was never registered.
  EXPECT_EQ(QYGW_update_timer(&valid, {1, 0}), 0);
  EXPECT_EQ(QYGW_cancel_timer(&valid), 0);
  EXPECT_EQ(static_cast<uint32_t>(QYGW_cancel_timer(&valid)), QYGW_TIMER_NOT_REGISTERED);
  EXPECT_EQ(static_cast<uint32_t>(QYGW_update_timer(&valid, {1, 0})), QYGW_TIMER_NOT_REGISTERED);
  EXPECT_EQ(static_cast<uint32_t>(QYGW_cancel_timer(&noHandler)), QYGW_TIMER_NOT_REGISTERED);
  EXPECT_EQ(calls.handledCount(), 0);  // the service is disabled
}

// The enable count never goes below 0: after enableFully, one more enable returns 0. Two inhibits
// give 1 and then 2, and one enable brings the count back to 1, so the service stays inhibited and
// the added timer never runs.
TEST_F(TimerTest, TwoInhibitsAndOneEnableLeaveTheServiceDisabled) {
  TraceLines trace;
  int steps = enableFully();
  EXPECT_EQ(QYGW_enable_timer(), 0);  // never below 0
  EXPECT_EQ(QYGW_inhibit_timer(), 1);
  EXPECT_EQ(QYGW_inhibit_timer(), 2);
  EXPECT_EQ(QYGW_enable_timer(), 1);
  Calls calls;
  QYGW_timer_spec spec = makeSpec(&calls, 1);
  trace.Clear();
  ASSERT_EQ(QYGW_add_timer(&spec, {0, 0}), 0);
  // The thread woke for the add (or saw its flag before it waited) and
  // waits again without a deadline.
  EXPECT_TRUE(trace.WaitForAny({"Returned from pthread wait", "Timer signal flag set"}));
  EXPECT_TRUE(trace.WaitForAfter("current time<", "_expiretime<0>"));
  EXPECT_EQ(calls.handledCount(), 0);
  EXPECT_EQ(QYGW_cancel_timer(&spec), 0);
  // This enable undoes the remaining inhibit, so restoreDisable starts from the fully enabled
  // state that enableFully left.
  QYGW_enable_timer();
  restoreDisable(steps);
}

// The cancel status is stored before the call is counted, so once the test sees handled reach 1,
// cancelStatus holds the result.
void cancelSelf(QYGW_timer_spec* spec) {
  Calls* calls = static_cast<Calls*>(spec->arg);
  calls->cancelStatus = QYGW_cancel_timer(spec);
  calls->bump(&calls->handled);
}

TEST_F(TimerTest, HandlerThatCancelsItselfIsNotRescheduled) {
  TraceLines trace;
  Calls calls;
  QYGW_timer_spec spec = makeSpec(&calls, 1, cancelSelf);
  int steps = enableFully();
  trace.Clear();
  ASSERT_EQ(QYGW_add_timer(&spec, {0, 0}), 0);
  ASSERT_TRUE(calls.waitFor(&calls.handled, 1));
  // The pass ends with no timer left: the next wake is the longest sleep.
  EXPECT_TRUE(trace.WaitForAfter("", waitUntil(kNow + 6000)));
  EXPECT_EQ(trace.Count(waitUntil(kNow + 1)), 0);
  EXPECT_EQ(calls.cancelStatus, 0);
  EXPECT_EQ(static_cast<uint32_t>(QYGW_cancel_timer(&spec)), QYGW_TIMER_NOT_REGISTERED);
  EXPECT_EQ(calls.handledCount(), 1);
  restoreDisable(steps);
}

// The call is counted before the raise, so handled shows the handler ran even though it never
// returns normally.
void raiseInHandler(QYGW_timer_spec* spec) {
  Calls* calls = static_cast<Calls*>(spec->arg);
  calls->bump(&calls->handled);
  QXE1__Raise(QXE1_Thread(), 0x1c010003);
}
void recordError(QYGW_timer_spec* spec) {
  Calls* calls = static_cast<Calls*>(spec->arg);
  calls->bump(&calls->errors);
}

TEST_F(TimerTest, HandlerThatRaisesReachesTheErrorHandlerAndStaysRegistered) {
  TraceLines trace;
  ASSERT_TRUE(QTR1_SetMasks("ygwbuptm=0xa0,ygwbutmr=0x80"));
  Calls calls;
  QYGW_timer_spec spec = makeSpec(&calls, 30, raiseInHandler);
  spec.error_handler = recordError;
  int steps = enableFully();
  trace.Clear();
  ASSERT_EQ(QYGW_add_timer(&spec, {0, 0}), 0);
  ASSERT_TRUE(calls.waitFor(&calls.errors, 1));
  // With an interval of 30, the next due time is kNow + 30, and the spec stays registered, so a
  // second add is refused.
  EXPECT_TRUE(trace.WaitForAfter("", waitUntil(kNow + 30)));  // rescheduled by its interval
  EXPECT_EQ(trace.Count("Signal received in handler, calling timerspec error handler!"), 1);
  EXPECT_EQ(static_cast<uint32_t>(QYGW_add_timer(&spec, {0, 0})), QYGW_TIMER_ALREADY_REGISTERED);
  EXPECT_EQ(QYGW_cancel_timer(&spec), 0);
  EXPECT_EQ(calls.handledCount(), 1);
  restoreDisable(steps);
}

// On a stopped clock the timer runs at kNow and is next due at kNow + 1, which never arrives. The
// thread must then block instead of looping, so at most one further wait may be entered in 300 ms.
TEST_F(TimerTest, WaitsFollowTheTestClockWithoutSpinning) {
  TraceLines trace;
  Calls calls;
  QYGW_timer_spec spec = makeSpec(&calls, 1);
  QYGW_timer_spec invalid = makeSpec(&calls, 1, nullptr);
  int steps = enableFully();
  trace.Clear();
  // With no timer the thread waits until now + 6,000 seconds.
  ASSERT_EQ(static_cast<uint32_t>(QYGW_add_timer(&invalid, {0, 0})), QYGW_TIMER_NO_HANDLER);
  EXPECT_TRUE(trace.WaitForAfter(
      "", "current time<" + std::to_string(kNow) + ">" + waitUntil(kNow + 6000)));

  // A 1-second timer on a stopped clock runs once, then the thread waits
  // for the clock instead of spinning.
  ASSERT_EQ(QYGW_add_timer(&spec, {0, 0}), 0);
  ASSERT_TRUE(calls.waitFor(&calls.handled, 1));
  EXPECT_TRUE(trace.WaitForAfter("", waitUntil(kNow + 1)));
  int waits = trace.Count("Entering pthread wait");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_LE(trace.Count("Entering pthread wait"), waits + 1);
  EXPECT_EQ(calls.handledCount(), 1);

  // An advanced clock makes the timer due once more, then again no spin.
  QKV1_AdvanceTestClock(100);
  ASSERT_EQ(QYGW_update_timer(&spec, {0, 0}), 0);
  ASSERT_TRUE(calls.waitFor(&calls.handled, 2));
  EXPECT_TRUE(trace.WaitForAfter("", waitUntil(kNow + 101)));
  waits = trace.Count("Entering pthread wait");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_LE(trace.Count("Entering pthread wait"), waits + 1);
  EXPECT_EQ(calls.handledCount(), 2);
  EXPECT_EQ(QYGW_cancel_timer(&spec), 0);
  restoreDisable(steps);
}

// A timer added while the service is disabled does not run. Once enableFully takes at least one
// step, the timer, already due, runs.
TEST_F(TimerTest, EnablingWakesTimersAddedWhileDisabled) {
  Calls calls;
  QYGW_timer_spec spec = makeSpec(&calls, 60);
  ASSERT_EQ(QYGW_add_timer(&spec, {0, 0}), 0);
  EXPECT_EQ(calls.handledCount(), 0);
  int steps = enableFully();
  ASSERT_GT(steps, 0);
  EXPECT_TRUE(calls.waitFor(&calls.handled, 1));
  EXPECT_EQ(QYGW_cancel_timer(&spec), 0);
  restoreDisable(steps);
}

}  // namespace
