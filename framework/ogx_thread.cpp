/*
 * Creates threads with pthread_create and default attributes unless a failure is injected: a
 * positive count makes that many calls return EAGAIN, and a negative count makes every call fail.
 */
#include "ogx_thread.h"

#include <atomic>
#include <cerrno>

namespace ogx {
namespace {
std::atomic<int> g_failCount{0};

bool injectFailure() {
  int n = g_failCount.load(std::memory_order_relaxed);
  while (n != 0) {
    if (n < 0) return true;
    if (g_failCount.compare_exchange_weak(n, n - 1, std::memory_order_relaxed)) return true;
  }
  return false;
}
}  // namespace

int createThread(pthread_t* thread, void* (*start)(void*), void* arg) {
  if (injectFailure()) return EAGAIN;
  return pthread_create(thread, nullptr, start, arg);
}

void failThreadCreations(int count) { g_failCount.store(count, std::memory_order_relaxed); }

}  // namespace ogx
