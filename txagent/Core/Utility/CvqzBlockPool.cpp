#include "CvqzBlockPool.h"

#include <cstdlib>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define VQZ_POISON(p, n) ASAN_POISON_MEMORY_REGION((p), (n))
#define VQZ_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION((p), (n))
#else
#define VQZ_POISON(p, n) ((void)(p), (void)(n))
#define VQZ_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

CvqzBlockPool::CvqzBlockPool(size_t blockSize, int32_t maxFree)
    : _blockSize(blockSize < sizeof(FreeBlock) ? sizeof(FreeBlock) : blockSize),
      _maxFree(maxFree),
      _head(nullptr),
      _free(0) {}

CvqzBlockPool::~CvqzBlockPool() {
  while (_head != nullptr) {
    FreeBlock* block = _head;
    VQZ_UNPOISON(block, _blockSize);
    _head = block->next;
    free(block);
  }
}

void* CvqzBlockPool::allocate() noexcept {
  {
    std::lock_guard<std::mutex> hold(_lock);
    if (_head != nullptr) {
      FreeBlock* block = _head;
      VQZ_UNPOISON(block, _blockSize);
      _head = block->next;
      --_free;
      return block;
    }
  }
  return malloc(_blockSize);
}

void CvqzBlockPool::release(void* block) noexcept {
  if (block == nullptr) return;
  {
    std::lock_guard<std::mutex> hold(_lock);
    if (_free < _maxFree) {
      auto* b = static_cast<FreeBlock*>(block);
      b->next = _head;
      // A free block is poisoned but for its link, which the leak checker
      // must still see.
      VQZ_POISON(b + 1, _blockSize - sizeof(FreeBlock));
      _head = b;
      ++_free;
      return;
    }
  }
  free(block);
}

int32_t CvqzBlockPool::freeCount() {
  std::lock_guard<std::mutex> hold(_lock);
  return _free;
}
