/*
 * Routes framework allocations through malloc and free with an atomic countdown: a positive count
 * fails one allocation per call and consumes one count, and a negative count fails every
 * allocation.
 */
#include "ogx_heap.h"

#include <atomic>
#include <cstdlib>

namespace ogx {

namespace {
std::atomic<int> g_failures{0};

bool takeFailure() {
  int n = g_failures.load(std::memory_order_relaxed);
  while (n != 0) {
    if (n < 0) return true;
    if (g_failures.compare_exchange_weak(n, n - 1, std::memory_order_relaxed)) return true;
  }
  return false;
}
}  // namespace

void* heapAlloc(size_t size) { return takeFailure() ? nullptr : malloc(size); }

void heapFree(void* p) { free(p); }

void failHeapAllocations(int count) { g_failures.store(count, std::memory_order_relaxed); }

}  // namespace ogx
