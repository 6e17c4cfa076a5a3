// The process-wide timer service: callers register timer specifications of
// their own; one periodic thread runs each handler when it is due, outside
// the service lock, and reschedules it by its interval.
//
// The service is created on the first call of any entry and lives until the
// process ends. It starts disabled (count 1): handlers run only once
// QYGW_enable_timer has brought the count to 0. Times are whole seconds of
// the basic-services clock (QKV1_GetTime) plus a specification's fraction;
// a handler is never run before its due second.
#pragma once

#include <cstdint>

// Framework status codes of the timer service.
enum : uint32_t {
  QYGW_TIMER_NEGATIVE_DUE_TIME = 0x2101012C,
  QYGW_TIMER_NO_HANDLER = 0x2101012E,
  QYGW_TIMER_NEGATIVE_INTERVAL = 0x2101012F,
  QYGW_TIMER_NOT_REGISTERED = 0x21010130,
  QYGW_TIMER_ALREADY_REGISTERED = 0x21010131,
};

struct QYGW_timer_delay {
  int32_t seconds;
  int32_t microseconds;
};

struct QYGW_timer_spec;
typedef void (*QYGW_timer_handler)(QYGW_timer_spec* spec);

// Owned by the caller and identified by its address; it must stay valid
// while it is registered.
struct QYGW_timer_spec {
  QYGW_timer_delay interval;
  intptr_t owner_word;  // for the owner; the service never reads it
  QYGW_timer_handler handler;        // required
  QYGW_timer_handler error_handler;  // called when the handler raises; may be null
  void* arg;                         // the caller's; only traced
};

// Registers `spec`, first due at now + `first`: 0, a validation code (a due
// time below 0, no handler, a negative interval, in that order),
// QYGW_TIMER_ALREADY_REGISTERED, QYOGX_NO_MEMORY, or 1 when the service
// cannot be created. Wakes the periodic thread.
int QYGW_add_timer(QYGW_timer_spec* spec, QYGW_timer_delay first);
// 0, or QYGW_TIMER_NOT_REGISTERED. A handler may cancel its own timer: it
// is then not rescheduled.
int QYGW_cancel_timer(QYGW_timer_spec* spec);
// Next due at now + `next`: 0, or QYGW_TIMER_NOT_REGISTERED. Wakes the
// periodic thread.
int QYGW_update_timer(QYGW_timer_spec* spec, QYGW_timer_delay next);
// Lower / raise the disable count (never below 0); return the new count
// (0 = enabled). Enabling wakes the periodic thread.
int QYGW_enable_timer();
int QYGW_inhibit_timer();
// Ends the periodic thread; handlers no longer run.
void QYGW_stop_timer_thread();
// Traces the service and every element at fine detail.
void QYGW_print_timer();
