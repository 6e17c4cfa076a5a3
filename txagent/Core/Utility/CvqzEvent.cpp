/*
 * Implements the event on a pthread mutex, a condition variable and a _signalled flag guarded by
 * that mutex. Both Waits loop on the flag, so a wake-up that finds it clear waits again. A
 * successful wait of an auto-reset event clears the flag before unlocking, so one Signal lets one
 * waiter through. Wait, Signal and Reset first check _created and report failures through the
 * thread's error record.
 */
#include "CvqzEvent.h"

#include <cerrno>
#include <ctime>

#include "CvqzThreadLibrary.h"

CvqzEvent::CvqzEvent(int32_t type, bool initiallySignalled)
    : _type(type), _created(false), _signalled(initiallySignalled) {
  // On any failure here _created stays false, so each method returns -130 instead of touching an
  // uninitialised mutex or condition.
  if (CvqzThreadLibrary::EnsureInitialized() != 0) return;
  if (pthread_mutex_init(&_lock, nullptr) != 0) return;
  pthread_condattr_t attr;
  bool ok = pthread_condattr_init(&attr) == 0;
  // The condition uses the monotonic clock, the same clock the timed Wait reads to build its
  // absolute deadline.
  ok = ok && pthread_condattr_setclock(&attr, CLOCK_MONOTONIC) == 0 &&
       pthread_cond_init(&_cond, &attr) == 0;
  pthread_condattr_destroy(&attr);
  if (!ok) {
    pthread_mutex_destroy(&_lock);
    return;
  }
  _created = true;
}

CvqzEvent::~CvqzEvent() {
  if (!_created) return;
  pthread_cond_destroy(&_cond);
  pthread_mutex_destroy(&_lock);
}

int CvqzEvent::Wait() {
  static const char* const kLocation = "CvqzEvent::Wait()";
  if (!_created) {
    CvqzThreadLibrary::SetError(VQZ_E_EVENT_NOT_CREATED, kLocation);
    return VQZ_E_EVENT_NOT_CREATED;
  }
  if (pthread_mutex_lock(&_lock) != 0) {
    CvqzThreadLibrary::SetError(VQZ_E_EVENT_WAIT, kLocation);
    return VQZ_E_EVENT_WAIT;
  }
  int rc = 0;
  while (!_signalled && rc == 0) rc = pthread_cond_wait(&_cond, &_lock);
  if (rc == 0 && _type == AUTO_RESET) _signalled = false;
  pthread_mutex_unlock(&_lock);
  if (rc != 0) {
    CvqzThreadLibrary::SetError(VQZ_E_EVENT_WAIT, kLocation);
    return VQZ_E_EVENT_WAIT;
  }
  return 0;
}

int CvqzEvent::Wait(long milliseconds) {
  static const char* const kLocation = "CvqzEvent::Wait(long)";
  if (!_created) {
    CvqzThreadLibrary::SetError(VQZ_E_EVENT_NOT_CREATED, kLocation);
    return VQZ_E_EVENT_NOT_CREATED;
  }
  // A negative time-out becomes a poll: the deadline is now, so the wait below returns at once
  // unless the event is already signalled.
  if (milliseconds < 0) milliseconds = 0;
  struct timespec deadline;
  clock_gettime(CLOCK_MONOTONIC, &deadline);
  deadline.tv_sec += milliseconds / 1000;
  deadline.tv_nsec += (milliseconds % 1000) * 1000000L;
  // Carries the nanosecond overflow. For example, 1500 ms with tv_nsec at 700000000 adds 1 s and
  // 500000000 ns, which gives 1200000000 ns; that becomes one more second and 200000000 ns.
  if (deadline.tv_nsec >= 1000000000L) {
    deadline.tv_sec += 1;
    deadline.tv_nsec -= 1000000000L;
  }
  if (pthread_mutex_lock(&_lock) != 0) {
    CvqzThreadLibrary::SetError(VQZ_E_EVENT_WAIT, kLocation);
    return VQZ_E_EVENT_WAIT;
  }
  int rc = 0;
  while (!_signalled && rc == 0) rc = pthread_cond_timedwait(&_cond, &_lock, &deadline);
  // The flag decides the result, not rc, so a Signal that arrives just as the deadline expires
  // still counts as success.
  bool got = _signalled;
  if (got && _type == AUTO_RESET) _signalled = false;
  pthread_mutex_unlock(&_lock);
  if (got) return 0;
  int code = rc == ETIMEDOUT ? VQZ_E_TIMEOUT : VQZ_E_EVENT_WAIT;
  CvqzThreadLibrary::SetError(code, kLocation);
  return code;
}

int CvqzEvent::Signal() {
  static const char* const kLocation = "CvqzEvent::Signal()";
  if (!_created) {
    CvqzThreadLibrary::SetError(VQZ_E_EVENT_NOT_CREATED, kLocation);
    return VQZ_E_EVENT_NOT_CREATED;
  }
  if (pthread_mutex_lock(&_lock) != 0) {
    CvqzThreadLibrary::SetError(VQZ_E_EVENT_SIGNAL, kLocation);
    return VQZ_E_EVENT_SIGNAL;
  }
  _signalled = true;
  // An auto-reset event releases one waiter, a manual-reset event all.
  int rc = _type == AUTO_RESET ? pthread_cond_signal(&_cond) : pthread_cond_broadcast(&_cond);
  pthread_mutex_unlock(&_lock);
  if (rc != 0) {
    CvqzThreadLibrary::SetError(VQZ_E_EVENT_SIGNAL, kLocation);
    return VQZ_E_EVENT_SIGNAL;
  }
  return 0;
}

int CvqzEvent::Reset() {
  static const char* const kLocation = "CvqzEvent::Reset()";
  if (!_created) {
    CvqzThreadLibrary::SetError(VQZ_E_EVENT_NOT_CREATED, kLocation);
    return VQZ_E_EVENT_NOT_CREATED;
  }
  if (pthread_mutex_lock(&_lock) != 0) {
    CvqzThreadLibrary::SetError(VQZ_E_EVENT_RESET, kLocation);
    return VQZ_E_EVENT_RESET;
  }
  _signalled = false;
  pthread_mutex_unlock(&_lock);
  return 0;
}
