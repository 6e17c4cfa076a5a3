// Process-level services of the hub: fatal exits, the sleeps of its
// transport behind a hook that tests replace, and the watch its threads keep
// before they sleep.
#pragma once

#include <sched.h>

#include <cstdint>

// Sleeps `seconds` whole seconds through the installed hook (the real sleep
// by default).
void dchSleep(unsigned seconds);

// Replaces the sleep (null restores the real one). Tests use it to record the
// transport's pauses instead of waiting for them.
using dchSleepHook = void (*)(unsigned seconds);
void dchSetSleepHook(dchSleepHook hook);
// True while a hook stands in for the real sleep: a thread that paces by the
// clock then sleeps through the hook and counts the time as passed.
bool dchSleepHooked();

// Ends the process with exit code 1 after flushing standard error, then
// standard output; `pause` adds the one-second sleep of the start-up exits.
[[noreturn]] void dchFatalExit(bool pause);

// Nanoseconds of the monotonic clock.
int64_t dchMonotonicNs();

// How long a hub thread watches for work before it sleeps on it. A provider
// in lockstep sends its next request within a loopback round trip; caught
// while watching, the request costs its sender no wake-up of the sleeper
// and the sleeper no wake-up from sleep, the larger part of a request's time
// on an otherwise idle machine.
constexpr int64_t kDchWatchNs = 50000;

// Asks `found` until it answers true or the watch is over, giving the
// processor up every 16 turns (a thread waiting for it runs); true when found.
template <typename Found>
bool dchWatch(Found found) {
  if (found()) return true;
  const int64_t until = dchMonotonicNs() + kDchWatchNs;
  for (int turn = 1;; ++turn) {
    if (dchMonotonicNs() >= until) return false;
    if (turn % 16 == 0) sched_yield();
    if (found()) return true;
  }
}
