// A thread-safe free list of equal-sized heap blocks. A block released on
// one thread is handed out again on any other without a trip through the
// heap, so records made by a producer and freed by a consumer cost no
// allocator work in the steady state. At most `maxFree` blocks are kept;
// beyond that, blocks go back to the heap.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>

class CvqzBlockPool {
 public:
  CvqzBlockPool(size_t blockSize, int32_t maxFree);
  ~CvqzBlockPool();
  CvqzBlockPool(const CvqzBlockPool&) = delete;
  CvqzBlockPool& operator=(const CvqzBlockPool&) = delete;

  // A block of blockSize() bytes, aligned for any type; null when the heap
  // has none.
  void* allocate() noexcept;
  // Takes back a block of this pool (null is ignored).
  void release(void* block) noexcept;

  size_t blockSize() const { return _blockSize; }
  int32_t freeCount();

 private:
  struct FreeBlock {
    FreeBlock* next;
  };

  const size_t _blockSize;
  const int32_t _maxFree;
  std::mutex _lock;   // guards _head and _free
  FreeBlock* _head;
  int32_t _free;
};
