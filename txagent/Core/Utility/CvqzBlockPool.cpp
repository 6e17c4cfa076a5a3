#include "CvqzBlockPool.h"

#include <atomic>
#include <cstdlib>

#if defined(__SANITIZE_ADDRESS__) || defined(SUITE_ASAN)
#include <sanitizer/asan_interface.h>
#define VQZ_POISON(p, n) ASAN_POISON_MEMORY_REGION((p), (n))
#define VQZ_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION((p), (n))
#else
#define VQZ_POISON(p, n) ((void)(p), (void)(n))
#define VQZ_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

namespace {

// Blocks moved between a thread and the shared list at once, and the most
// a thread keeps of one pool.
constexpr int32_t kBatch = 32;
constexpr int32_t kCacheMax = 2 * kBatch;
// Pools a thread keeps blocks of; others it uses through the shared list.
constexpr int kCachesPerThread = 4;

std::atomic<uint64_t> g_nextPoolId{1};

// Guards which cache belongs to which pool: taken when a thread first uses
// a pool, when it ends and when a pool is destroyed, never per block.
// Taken before a pool's lock.
std::mutex& registryLock() {
  static std::mutex* lock = new std::mutex;  // outlives every thread's exit
  return *lock;
}

}  // namespace

struct CvqzBlockPool::ThreadCache {
  // The pool's id while the cache belongs to it, else 0. Read by the owning
  // thread without the registry lock when it looks for a pool's cache.
  std::atomic<uint64_t> poolId{0};
  CvqzBlockPool* pool = nullptr;  // under the registry lock
  ThreadCache* next = nullptr;    // in pool->_caches
  ThreadCache** prev = nullptr;
  FreeBlock* head = nullptr;      // the rest only by the owner (or a dying pool)
  std::atomic<int32_t> count{0};  // written by the owner, read by freeCount()
  int32_t quota = 0;              // blocks it may keep; counted in pool->_reserved

  // The owning thread ends. Caller holds the registry lock.
  void retire() {
    if (pool != nullptr) pool->retire(*this);
  }

  void unlink() {
    *prev = next;
    if (next != nullptr) next->prev = prev;
    next = nullptr;
    prev = nullptr;
    pool = nullptr;
    poolId.store(0, std::memory_order_relaxed);
  }
};

namespace {

struct ThreadCaches {
  CvqzBlockPool::ThreadCache slot[kCachesPerThread];
  ~ThreadCaches();
};

thread_local ThreadCaches t_caches;
// Set once the thread's caches are gone: blocks freed later in its exit
// (by other thread-local objects) use the shared list only.
thread_local bool t_cachesGone = false;

}  // namespace

// Hands what the ending thread keeps back to the shared lists.
ThreadCaches::~ThreadCaches() {
  t_cachesGone = true;
  std::lock_guard<std::mutex> hold(registryLock());
  for (auto& cache : slot) cache.retire();
}

CvqzBlockPool::CvqzBlockPool(size_t blockSize, int32_t maxFree)
    : _blockSize(blockSize < sizeof(FreeBlock) ? sizeof(FreeBlock) : blockSize),
      _maxFree(maxFree),
      _id(g_nextPoolId.fetch_add(1, std::memory_order_relaxed)),
      _head(nullptr),
      _free(0),
      _reserved(0),
      _caches(nullptr) {}

CvqzBlockPool::~CvqzBlockPool() {
  {
    std::lock_guard<std::mutex> hold(registryLock());
    while (_caches != nullptr) {
      ThreadCache* cache = _caches;
      for (FreeBlock* block = cache->head; block != nullptr;) {
        FreeBlock* next = block->next;
        VQZ_UNPOISON(block, _blockSize);
        free(block);
        block = next;
      }
      cache->head = nullptr;
      cache->count.store(0, std::memory_order_relaxed);
      cache->quota = 0;
      cache->unlink();
    }
  }
  while (_head != nullptr) {
    FreeBlock* block = _head;
    VQZ_UNPOISON(block, _blockSize);
    _head = block->next;
    free(block);
  }
}

// Caller holds _lock.
void CvqzBlockPool::pushShared(FreeBlock* block) noexcept {
  block->next = _head;
  _head = block;
  ++_free;
}

// Caller holds _lock; _head is not null.
CvqzBlockPool::FreeBlock* CvqzBlockPool::popShared() noexcept {
  FreeBlock* block = _head;
  _head = block->next;
  --_free;
  return block;
}

// This thread's cache of the pool, made on first use; null when the thread
// keeps blocks of too many pools already.
CvqzBlockPool::ThreadCache* CvqzBlockPool::cacheOfThisThread() noexcept {
  if (t_cachesGone) return nullptr;
  ThreadCache* unused = nullptr;
  for (auto& cache : t_caches.slot) {
    const uint64_t id = cache.poolId.load(std::memory_order_relaxed);
    if (id == _id) return &cache;
    if (id == 0 && unused == nullptr) unused = &cache;
  }
  if (unused == nullptr) return nullptr;
  std::lock_guard<std::mutex> hold(registryLock());
  // Under the registry lock no pool is changing this thread's slots.
  unused->pool = this;
  unused->head = nullptr;
  unused->count.store(0, std::memory_order_relaxed);
  unused->quota = 0;
  unused->next = _caches;
  unused->prev = &_caches;
  if (_caches != nullptr) _caches->prev = &unused->next;
  _caches = unused;
  unused->poolId.store(_id, std::memory_order_relaxed);
  return unused;
}

// The cache is empty: takes a batch from the shared list and hands out one
// block of it, or null when the shared list is empty too.
void* CvqzBlockPool::refill(ThreadCache& cache) noexcept {
  std::lock_guard<std::mutex> hold(_lock);
  int32_t moved = 0;
  FreeBlock* head = nullptr;
  while (moved < kBatch && _head != nullptr) {
    FreeBlock* block = popShared();
    block->next = head;  // the link stays unpoisoned
    head = block;
    ++moved;
  }
  if (moved == 0) return nullptr;
  // Blocks leave the shared count for the cache's: the sum stays bounded.
  if (cache.quota < moved) {
    _reserved += moved - cache.quota;
    cache.quota = moved;
  }
  FreeBlock* block = head;
  cache.head = head->next;
  cache.count.store(moved - 1, std::memory_order_relaxed);
  VQZ_UNPOISON(block, _blockSize);
  return block;
}

// The cache is full: lets it keep more, within maxFree, after moving a
// batch of it to the shared list for other threads when it has one. False
// when the pool keeps as many blocks as it may.
bool CvqzBlockPool::makeRoom(ThreadCache& cache) noexcept {
  std::lock_guard<std::mutex> hold(_lock);
  const int32_t count = cache.count.load(std::memory_order_relaxed);
  if (cache.quota == kCacheMax && count >= kBatch) {
    // Moved blocks stay counted, now on the shared list: the sum is kept.
    for (int32_t i = 0; i < kBatch; ++i) {
      FreeBlock* block = cache.head;
      cache.head = block->next;
      pushShared(block);
    }
    cache.count.store(count - kBatch, std::memory_order_relaxed);
    cache.quota -= kBatch;
    _reserved -= kBatch;
  }
  int32_t room = _maxFree - _free - _reserved;
  if (room > kCacheMax - cache.quota) room = kCacheMax - cache.quota;
  if (room > kBatch) room = kBatch;
  if (room <= 0) return false;
  cache.quota += room;
  _reserved += room;
  return true;
}

// The cache's thread ends: its blocks go to the shared list (they were
// counted already), its quota back to the pool. Caller holds the registry
// lock.
void CvqzBlockPool::retire(ThreadCache& cache) noexcept {
  {
    std::lock_guard<std::mutex> hold(_lock);
    while (cache.head != nullptr) {
      FreeBlock* block = cache.head;
      cache.head = block->next;
      pushShared(block);
    }
    _reserved -= cache.quota;
  }
  cache.count.store(0, std::memory_order_relaxed);
  cache.quota = 0;
  cache.unlink();
}

void* CvqzBlockPool::allocate() noexcept {
  if (ThreadCache* cache = cacheOfThisThread()) {
    const int32_t count = cache->count.load(std::memory_order_relaxed);
    if (count > 0) {
      FreeBlock* block = cache->head;
      VQZ_UNPOISON(block, _blockSize);
      cache->head = block->next;
      cache->count.store(count - 1, std::memory_order_relaxed);
      return block;
    }
    if (void* block = refill(*cache)) return block;
    return malloc(_blockSize);
  }
  {
    std::lock_guard<std::mutex> hold(_lock);
    if (_head != nullptr) {
      FreeBlock* block = popShared();
      VQZ_UNPOISON(block, _blockSize);
      return block;
    }
  }
  return malloc(_blockSize);
}

void CvqzBlockPool::release(void* block) noexcept {
  if (block == nullptr) return;
  auto* b = static_cast<FreeBlock*>(block);
  if (ThreadCache* cache = cacheOfThisThread()) {
    if (cache->count.load(std::memory_order_relaxed) < cache->quota || makeRoom(*cache)) {
      b->next = cache->head;
      // A free block is poisoned but for its link, which the leak checker
      // must still see.
      VQZ_POISON(b + 1, _blockSize - sizeof(FreeBlock));
      cache->head = b;
      cache->count.store(cache->count.load(std::memory_order_relaxed) + 1,
                         std::memory_order_relaxed);
      return;
    }
    free(block);
    return;
  }
  {
    std::lock_guard<std::mutex> hold(_lock);
    if (_free + _reserved < _maxFree) {
      VQZ_POISON(b + 1, _blockSize - sizeof(FreeBlock));
      pushShared(b);
      return;
    }
  }
  free(block);
}

int32_t CvqzBlockPool::freeCount() {
  std::lock_guard<std::mutex> registry(registryLock());
  std::lock_guard<std::mutex> hold(_lock);
  int32_t kept = _free;
  for (ThreadCache* cache = _caches; cache != nullptr; cache = cache->next)
    kept += cache->count.load(std::memory_order_relaxed);
  return kept;
}
