// The framework's plain lock over the basic-services lock, and its scoped
// guard. Not recursive: a thread that takes a lock it holds deadlocks.
#pragma once

#include <cstddef>

#include "qkv1.h"

class MemPool;

class QYOGX_Lock {
 public:
  QYOGX_Lock() { InitLock(); }
  ~QYOGX_Lock();
  QYOGX_Lock(const QYOGX_Lock&) = delete;
  QYOGX_Lock& operator=(const QYOGX_Lock&) = delete;

  // Initialises the lock and enters the framework's once-gate.
  void InitLock();
  void Lock() { QKV1_GetLock(&lock); }
  void Unlock() { QKV1_ReleaseLock(&lock); }

  // Scalar new and delete use the class pool (entering the once-gate first,
  // so that the pool exists); null when the pool has no element. Arrays of
  // locks use the general heap.
  static void* operator new(size_t size) noexcept;
  static void operator delete(void* p) noexcept;

  static MemPool* _pool;  // created by OGX_InitializeFramework

 private:
  QKV1_Lock lock;
};

// Holds `lock` from construction to destruction.
class QYOGX_LockMutex {
 public:
  explicit QYOGX_LockMutex(QYOGX_Lock* lock) : _lock(lock) { _lock->Lock(); }
  ~QYOGX_LockMutex() { _lock->Unlock(); }
  QYOGX_LockMutex(const QYOGX_LockMutex&) = delete;
  QYOGX_LockMutex& operator=(const QYOGX_LockMutex&) = delete;

 private:
  QYOGX_Lock* _lock;
};
