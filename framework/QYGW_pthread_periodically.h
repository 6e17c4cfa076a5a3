// A thread that calls one callback again and again, sleeping between calls
// until the deadline the callback set (SetExpiryTime) or until signalled.
//
// Deadlines are seconds on the basic-services clock (QKV1_GetTime). The
// thread waits for the time left on that clock, measured in real time, so a
// fixed or advanced test clock never makes it spin; a deadline of 0 means
// no deadline. A signal always wakes it, and a signal that comes while the
// callback runs is not lost.
#pragma once

#include <cstdint>

class QYGW_pthread_periodically_worker;

// Trace level of the thread's waits.
constexpr unsigned QYGW_TRACE_WAITS = 0x20;

typedef void (*QYGW_periodic_callback)(void* argument);

class QYGW_pthread_periodically {
 public:
  explicit QYGW_pthread_periodically(int32_t interval = 0);
  // Stops the thread.
  virtual ~QYGW_pthread_periodically();
  QYGW_pthread_periodically(const QYGW_pthread_periodically&) = delete;
  QYGW_pthread_periodically& operator=(const QYGW_pthread_periodically&) = delete;

  // Stores the callback and argument (and `interval` when nonzero), stops a
  // running thread and starts a new one: 0, 2 when the interval setting is
  // 0, or the thread library's status.
  virtual int start(QYGW_periodic_callback callback, void* argument, int32_t interval = 0);
  // Ends the thread and waits for it (a callback that stops its own thread
  // is not waited for).
  virtual void stop();
  virtual void setInterval(int32_t interval);
  virtual bool isRunning();
  virtual void signal();
  // Seconds since 1970 on the basic-services clock; 0 = no deadline.
  // Set by the callback, on the thread, before it waits.
  virtual void setExpiryTime(int32_t expireTime);

 private:
  int32_t _interval;
  QYGW_pthread_periodically_worker* _worker;
};
