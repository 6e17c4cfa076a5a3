// A mutex in the manner of the system's mutexes: recursive for its owner,
// and a mutex whose owner ended while holding it counts as acquired.
#pragma once

#include <pthread.h>

#include <atomic>
#include <climits>
#include <cstdint>

class CvqzMutex {
 public:
  CvqzMutex();
  ~CvqzMutex();
  CvqzMutex(const CvqzMutex&) = delete;
  CvqzMutex& operator=(const CvqzMutex&) = delete;

  // Waits without limit; -122 on failure, -120 when not created.
  int Lock() {
    if (_owner.load(std::memory_order_relaxed) == currentThreadId() && _depth < INT32_MAX) {
      ++_depth;
      return 0;
    }
    return lockSlow();
  }
  // -123 on failure (e.g. not the owner), -120 when not created.
  int Unlock() {
    if (_owner.load(std::memory_order_relaxed) == currentThreadId() && _depth > 1) {
      --_depth;
      return 0;
    }
    return unlockSlow();
  }

  bool isCreated() const { return _created; }

 private:
  // A process-wide id of the calling thread, given on first use; never 0
  // and never handed out twice.
  static uint64_t currentThreadId() {
    const uint64_t id = t_threadId;
    return id != 0 ? id : newThreadId();
  }
  static uint64_t newThreadId();
  int lockSlow();
  int unlockSlow();

  static inline thread_local uint64_t t_threadId = 0;

  bool _created;
  // The owner's holds are counted here, so that a nested Lock or Unlock
  // makes no system call; the system mutex is held once per owner. Only
  // the owner stores its own id, so a thread reads its own id here exactly
  // while it holds the mutex (relaxed loads suffice). Thread ids are never
  // reused: the id of an owner that ended holding the mutex matches no
  // later thread, which then finds the system mutex abandoned.
  std::atomic<uint64_t> _owner;  // 0 when free
  int32_t _depth;                // read and written by the owner only
  pthread_mutex_t _mutex;        // robust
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
