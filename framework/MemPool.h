// Fixed-size memory pool: elements of one size on a free list that grows a
// block at a time. Blocks are never returned to the heap; freed elements of
// all blocks share one last-in, first-out free list. Thread-safe.
#pragma once

#include <cstdint>

#include "qkv1.h"

class MemPool {
 public:
  // Elements of `size` bytes rounded up to a multiple of 8 (at least 8, as a
  // free element holds a pointer), obtained `count` at a time.
  MemPool(uint32_t size, uint32_t count);
  // Destroys the lock only: the blocks stay allocated for the process.
  ~MemPool();
  MemPool(const MemPool&) = delete;
  MemPool& operator=(const MemPool&) = delete;

  // An element, or null when the free list is empty and no block can be had.
  void* alloc();
  // Gives back an element of this pool; it is handed out next.
  void unalloc(void* p);

  uint32_t ElementSize() const { return elementSize; }
  // Blocks obtained from the heap so far.
  uint32_t Blocks();

 private:
  // Makes a new block the free list; false when the heap has none. Lock held.
  bool grow();

  uint32_t elementSize;
  uint32_t elementsPerBlock;
  void* freeList = nullptr;  // each free element holds the next one's address
  uint32_t blocks = 0;
  QKV1_Lock lock;
};
