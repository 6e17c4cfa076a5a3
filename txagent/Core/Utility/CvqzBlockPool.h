// A thread-safe free list of equal-sized heap blocks. A block released on
// one thread is handed out again on any other without a trip through the
// heap, so records made by a producer and freed by a consumer cost no
// allocator work in the steady state. At most `maxFree` blocks are kept;
// beyond that, blocks go back to the heap.
//
// Each thread keeps a few free blocks of a pool to itself and trades them
// with the shared list in batches, so a producer and a consumer on two
// cores meet at the pool's lock once per batch rather than once per block.
// The blocks a thread keeps count against maxFree; they return to the
// shared list when the thread ends and to the heap when the pool is
// destroyed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>

class CvqzBlockPool {
 public:
  CvqzBlockPool(size_t blockSize, int32_t maxFree);
  // No other thread may use the pool any more; blocks the threads still
  // keep are freed.
  ~CvqzBlockPool();
  CvqzBlockPool(const CvqzBlockPool&) = delete;
  CvqzBlockPool& operator=(const CvqzBlockPool&) = delete;

  // A block of blockSize() bytes, aligned for any type; null when the heap
  // has none.
  void* allocate() noexcept;
  // Takes back a block of this pool (null is ignored).
  void release(void* block) noexcept;

  size_t blockSize() const { return _blockSize; }
  // Blocks kept, on the shared list and by all threads.
  int32_t freeCount();

  // One thread's blocks of one pool (opaque outside the pool).
  struct ThreadCache;

 private:
  struct FreeBlock {
    FreeBlock* next;
  };

  ThreadCache* cacheOfThisThread() noexcept;
  void* refill(ThreadCache& cache) noexcept;
  bool makeRoom(ThreadCache& cache) noexcept;
  void retire(ThreadCache& cache) noexcept;
  void pushShared(FreeBlock* block) noexcept;
  FreeBlock* popShared() noexcept;

  const size_t _blockSize;
  const int32_t _maxFree;
  const uint64_t _id;  // never reused, unlike the address
  std::mutex _lock;    // guards _head, _free and _reserved
  FreeBlock* _head;
  int32_t _free;
  int32_t _reserved;     // blocks the caches may keep; _free + _reserved <= _maxFree
  ThreadCache* _caches;  // guarded by the registry lock
};
