// The clock of every stamp and expiry: the real clock, or a fixed one for
// tests (YGW_TEST_CLOCK in seconds, or QKV1_SetTestClock in-process).
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <sys/time.h>

#include "qkv1.h"

namespace {

std::once_flag g_envOnce;
std::atomic<bool> g_fixed{false};
std::atomic<int64_t> g_fixedMs{0};

void readEnv() {
  const char* text = getenv("YGW_TEST_CLOCK");
  if (text == nullptr || text[0] == '\0') return;
  char* end = nullptr;
  errno = 0;
  long long secs = strtoll(text, &end, 10);
  while (end != nullptr && isspace(static_cast<unsigned char>(*end))) ++end;
  if (errno != 0 || end == text || *end != '\0' || secs < 0) {
    fprintf(stderr, "Error: YGW_TEST_CLOCK \"%s\" is not a number of seconds; using the real clock\n",
            text);
    return;
  }
  g_fixedMs.store(secs * 1000);
  g_fixed.store(true);
}

void ensureEnv() { std::call_once(g_envOnce, readEnv); }

int64_t realMs() {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

}  // namespace

int64_t QKV1_GetTimeMs() {
  ensureEnv();
  if (g_fixed.load(std::memory_order_acquire)) return g_fixedMs.load(std::memory_order_relaxed);
  return realMs();
}

time_t QKV1_GetTime() {
  int64_t ms = QKV1_GetTimeMs();
  return static_cast<time_t>(ms >= 0 ? ms / 1000 : -((-ms + 999) / 1000));
}

void QKV1_SetTestClock(time_t seconds) {
  ensureEnv();
  g_fixedMs.store(static_cast<int64_t>(seconds) * 1000);
  g_fixed.store(true, std::memory_order_release);
}

void QKV1_AdvanceTestClock(long seconds) {
  ensureEnv();
  // A real clock is frozen at its current value before it is moved.
  if (!g_fixed.load(std::memory_order_acquire)) {
    g_fixedMs.store(realMs());
    g_fixed.store(true, std::memory_order_release);
  }
  g_fixedMs.fetch_add(static_cast<int64_t>(seconds) * 1000);
}

void QKV1_ClearTestClock() {
  ensureEnv();
  g_fixed.store(false, std::memory_order_release);
}
