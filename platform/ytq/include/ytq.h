// Threads library: POSIX threads as the platform's threads library offers
// them (create, join, detach, self, exit, keys, once, mutexes, conditions
// with absolute-time waits, cleanup handlers), plus the few calls that
// glibc names differently.
#pragma once

#include <errno.h>
#include <pthread.h>
#include <sched.h>
#include <stdint.h>
#include <time.h>

// The platform's yield. glibc's pthread_yield is deprecated; sched_yield is
// the same call.
inline int ytq_yield() { return sched_yield(); }
#ifndef pthread_yield
#define pthread_yield ytq_yield
#endif

// The absolute CLOCK_REALTIME time `ms` milliseconds from now, the form
// pthread_cond_timedwait expects.
inline struct timespec ytq_deadlineAfterMs(int64_t ms) {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  if (ms < 0) ms = 0;
  ts.tv_sec += static_cast<time_t>(ms / 1000);
  ts.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
  if (ts.tv_nsec >= 1000000000L) {
    ts.tv_sec += 1;
    ts.tv_nsec -= 1000000000L;
  }
  return ts;
}

// Waits on `cond` (with `mutex` held) until signalled or until the absolute
// time `deadline`. Returns 0 when signalled (or woken spuriously), ETIMEDOUT
// once the deadline has passed.
inline int ytq_condWaitUntil(pthread_cond_t* cond, pthread_mutex_t* mutex,
                             const struct timespec* deadline) {
  return pthread_cond_timedwait(cond, mutex, deadline);
}

// Waits on `cond` for at most `ms` milliseconds; see ytq_condWaitUntil.
inline int ytq_condWaitMs(pthread_cond_t* cond, pthread_mutex_t* mutex, int64_t ms) {
  struct timespec deadline = ytq_deadlineAfterMs(ms);
  return pthread_cond_timedwait(cond, mutex, &deadline);
}
