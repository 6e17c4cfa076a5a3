// A mutex in the manner of the system's mutexes: recursive for its owner,
// and a mutex whose owner ended while holding it counts as acquired.
#pragma once

#include <pthread.h>

class CvqzMutex {
 public:
  CvqzMutex();
  ~CvqzMutex();
  CvqzMutex(const CvqzMutex&) = delete;
  CvqzMutex& operator=(const CvqzMutex&) = delete;

  int Lock();    // waits without limit; -122 on failure, -120 when not created
  int Unlock();  // -123 on failure (e.g. not the owner), -120 when not created

  bool isCreated() const { return _created; }

 private:
  bool _created;
  pthread_mutex_t _mutex;
};

// Holds a CvqzMutex for a scope.
class CvqzLockHolder {
 public:
  explicit CvqzLockHolder(CvqzMutex& mutex) : _mutex(mutex) { (void)_mutex.Lock(); }
  ~CvqzLockHolder() { (void)_mutex.Unlock(); }
  CvqzLockHolder(const CvqzLockHolder&) = delete;
  CvqzLockHolder& operator=(const CvqzLockHolder&) = delete;

 private:
  CvqzMutex& _mutex;
};
