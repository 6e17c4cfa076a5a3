/*
 * A fixed-size element allocator. Each element size is rounded up to a multiple of 8 and to at
 * least one pointer, and free elements are chained through their own first pointer-sized bytes.
 * alloc pops the head of the free chain under the pool lock and, when the chain is empty, first
 * grows it by one block of elementsPerBlock elements; unalloc pushes an element back onto the
 * chain. Blocks are never returned to the heap: each is pushed onto a process-wide chain so that
 * it stays reachable.
 */
#include "MemPool.h"

#include <atomic>

#include "ogx_heap.h"
#include "qtr1.h"

QTR1_UNIT("ygwbulck", "01.00");

namespace {

// Every block ever obtained, chained through a header in front of its
// elements. Blocks outlive their pools (elements may still be in use), and
// the chain keeps them reachable rather than leaked.
struct BlockHeader {
  BlockHeader* next;
  void* padding;  // keeps the elements 16-byte aligned
};
std::atomic<BlockHeader*> g_allBlocks{nullptr};

void keepBlock(BlockHeader* block) {
  block->next = g_allBlocks.load(std::memory_order_relaxed);
  // On failure compare_exchange_weak reloads the current top into block->next, so the loop retries
  // until the push lands.
  while (!g_allBlocks.compare_exchange_weak(block->next, block, std::memory_order_release,
                                            std::memory_order_relaxed)) {
  }
}

uint32_t roundedSize(uint32_t size) {
  if (size < sizeof(void*)) return sizeof(void*);
  // For example, a size of 13 becomes (13 + 7) & ~7 = 16.
  return (size + 7u) & ~7u;
}
}  // namespace

MemPool::MemPool(uint32_t size, uint32_t count)
    : elementSize(roundedSize(size)), elementsPerBlock(count > 0 ? count : 1) {
  QTR1_FUNCTION("MemPool::MemPool");
  QKV1_InitializeLock(&lock);
  QTR1_TRACE_IF(QTR1_DETAIL, "New MemPool %d elements of size %d bytes.",
                static_cast<int>(elementsPerBlock), static_cast<int>(elementSize));
}

MemPool::~MemPool() { QKV1_DestroyLock(&lock); }

void* MemPool::alloc() {
  QKV1_GetLock(&lock);
  // grow runs with the lock held; when it fails, the lock is released before null is returned.
  if (freeList == nullptr && !grow()) {
    QKV1_ReleaseLock(&lock);
    return nullptr;
  }
  void* p = freeList;
  freeList = *static_cast<void**>(p);
  QKV1_ReleaseLock(&lock);
  return p;
}

void MemPool::unalloc(void* p) {
  if (p == nullptr) return;
  QKV1_GetLock(&lock);
  *static_cast<void**>(p) = freeList;
  freeList = p;
  QKV1_ReleaseLock(&lock);
}

uint32_t MemPool::Blocks() {
  QKV1_GetLock(&lock);
  uint32_t n = blocks;
  QKV1_ReleaseLock(&lock);
  return n;
}

bool MemPool::grow() {
  QTR1_FUNCTION("MemPool::grow");
  void* storage =
      ogx::heapAlloc(sizeof(BlockHeader) + static_cast<size_t>(elementsPerBlock) * elementSize);
  if (storage == nullptr) QTR1_RETURN(false);
  keepBlock(static_cast<BlockHeader*>(storage));
  char* block = static_cast<char*>(storage) + sizeof(BlockHeader);
  for (uint32_t i = 0; i < elementsPerBlock; ++i) {
    char* element = block + static_cast<size_t>(i) * elementSize;
    *reinterpret_cast<void**>(element) = (i + 1 < elementsPerBlock) ? element + elementSize : nullptr;
  }
  // grow is only called when the free chain is empty, so replacing freeList loses no elements.
  freeList = block;
  ++blocks;
  QTR1_RETURN(true);
}
