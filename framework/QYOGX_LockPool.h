// Fixed pools of locks handed out round-robin: the first AcquireLock gives
// the lock at index 1, index 0 only after a full turn (or always when the
// pool has one lock). The guard covers only the index step, so two callers
// may share a lock.
#pragma once

#include <cstdint>
#include <new>

#include "QYOGX_Lock.h"
#include "QYOGX_RecursiveLock.h"
#include "ogx_heap.h"

template <class LockType>
class QYOGX_BasicLockPool {
 public:
  // A pool of `count` locks; with a count below 1, or when the array cannot
  // be allocated, the pool has no locks and AcquireLock gives null.
  explicit QYOGX_BasicLockPool(int16_t count);
  ~QYOGX_BasicLockPool();
  QYOGX_BasicLockPool(const QYOGX_BasicLockPool&) = delete;
  QYOGX_BasicLockPool& operator=(const QYOGX_BasicLockPool&) = delete;

  LockType* AcquireLock();

 private:
  int16_t count;
  int16_t next = 0;
  QYOGX_Lock guard;
  LockType* locks = nullptr;
};

class QYOGX_LockPool : public QYOGX_BasicLockPool<QYOGX_Lock> {
 public:
  explicit QYOGX_LockPool(int16_t count) : QYOGX_BasicLockPool(count) {}
};

class QYOGX_RecursiveLockPool : public QYOGX_BasicLockPool<QYOGX_RecursiveLock> {
 public:
  explicit QYOGX_RecursiveLockPool(int16_t count) : QYOGX_BasicLockPool(count) {}
};

template <class LockType>
QYOGX_BasicLockPool<LockType>::QYOGX_BasicLockPool(int16_t n) : count(n) {
  if (count < 1) return;
  void* storage = ogx::heapAlloc(sizeof(LockType) * static_cast<size_t>(count));
  if (storage == nullptr) return;
  locks = static_cast<LockType*>(storage);
  for (int16_t i = 0; i < count; ++i) ::new (static_cast<void*>(&locks[i])) LockType();
}

template <class LockType>
QYOGX_BasicLockPool<LockType>::~QYOGX_BasicLockPool() {
  if (locks == nullptr) return;
  for (int16_t i = 0; i < count; ++i) locks[i].~LockType();
  ogx::heapFree(locks);
}

template <class LockType>
LockType* QYOGX_BasicLockPool<LockType>::AcquireLock() {
  if (locks == nullptr) return nullptr;
  guard.Lock();
  next = static_cast<int16_t>((next + 1) % count);
  LockType* lock = &locks[next];
  guard.Unlock();
  return lock;
}
