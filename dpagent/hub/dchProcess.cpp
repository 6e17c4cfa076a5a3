/*
 * dchSleep uses the hook when one is set and the QKV1 sleep otherwise; the hook is atomic so
 * threads can read it while another sets it. Also provides the monotonic clock and the flushing
 * fatal exit.
 */
#include "dchProcess.h"

#include <time.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "qkv1.h"

namespace {
std::atomic<dchSleepHook> sleepHook{nullptr};
}

void dchSleep(unsigned seconds) {
  if (dchSleepHook hook = sleepHook.load()) {
    hook(seconds);
    return;
  }
  QKV1_Sleep(seconds);
}

void dchSetSleepHook(dchSleepHook hook) { sleepHook.store(hook); }

bool dchSleepHooked() { return sleepHook.load() != nullptr; }

int64_t dchMonotonicNs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

void dchFatalExit(bool pause) {
  fflush(stderr);
  fflush(stdout);
  // The pause goes through dchSleep, so an installed hook replaces it too.
  if (pause) dchSleep(1);
  // Other threads may still be running: leave without static destructors.
  _Exit(1);
}
