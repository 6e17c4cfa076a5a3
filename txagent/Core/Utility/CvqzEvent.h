// An event in the manner of the system's events: auto-reset (type 1: a Wait
// that succeeds resets it) or manual-reset (any other type: stays signalled
// until Reset). Usable from any thread.
#pragma once

#include <pthread.h>

#include <cstdint>

class CvqzEvent {
 public:
  static constexpr int32_t AUTO_RESET = 1;
  static constexpr int32_t MANUAL_RESET = 0;

  CvqzEvent(int32_t type, bool initiallySignalled);
  ~CvqzEvent();
  CvqzEvent(const CvqzEvent&) = delete;
  CvqzEvent& operator=(const CvqzEvent&) = delete;

  // Waits without limit; 0, -133 on failure, -130 when not created.
  int Wait();
  // Waits at most `milliseconds`; 0, -132 on time-out, -133 on failure.
  int Wait(long milliseconds);
  int Signal();  // -134 on failure
  int Reset();   // -135 on failure

  bool isCreated() const { return _created; }

 private:
  int32_t _type;
  bool _created;
  bool _signalled;  // guarded by _lock
  pthread_mutex_t _lock;
  pthread_cond_t _cond;
};
