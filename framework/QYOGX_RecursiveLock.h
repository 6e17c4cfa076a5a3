// A lock that its owner thread may take again; it is free once the owner has
// unlocked as many times as it locked. Unlock does not check the owner.
#pragma once

#include <cstdint>
#include <pthread.h>

class QYOGX_RecursiveLock {
 public:
  QYOGX_RecursiveLock();
  ~QYOGX_RecursiveLock();
  QYOGX_RecursiveLock(const QYOGX_RecursiveLock&) = delete;
  QYOGX_RecursiveLock& operator=(const QYOGX_RecursiveLock&) = delete;

  void Lock();
  void Unlock();

 private:
  pthread_mutex_t mutex;
  pthread_cond_t cond;
  pthread_t owner{};
  uint16_t depth = 0;    // 0 when free
  uint16_t waiters = 0;  // threads waiting in Lock
};
