/*
 * Ties the lock to the basic-services lock and allocates lock objects from a class pool. InitLock
 * also enters the framework's once-gate, which creates that pool.
 */
#include "QYOGX_Lock.h"

#include "MemPool.h"
#include "OGX_Framework.h"

MemPool* QYOGX_Lock::_pool = nullptr;

void QYOGX_Lock::InitLock() {
  QKV1_InitializeLock(&lock);
  OGX_InitializeFramework();
}

QYOGX_Lock::~QYOGX_Lock() { QKV1_DestroyLock(&lock); }

void* QYOGX_Lock::operator new(size_t /*size*/) noexcept {
  OGX_InitializeFramework();
  return _pool != nullptr ? _pool->alloc() : nullptr;
}

void QYOGX_Lock::operator delete(void* p) noexcept {
  if (p != nullptr) _pool->unalloc(p);
}
