// Process-level services of the hub: fatal exits and the sleeps of its
// transport, behind a hook that tests replace.
#pragma once

// Sleeps `seconds` whole seconds through the installed hook (the real sleep
// by default).
void dchSleep(unsigned seconds);

// Replaces the sleep (null restores the real one). Tests use it to record the
// transport's pauses instead of waiting for them.
using dchSleepHook = void (*)(unsigned seconds);
void dchSetSleepHook(dchSleepHook hook);

// Ends the process with exit code 1 after flushing standard error, then
// standard output; `pause` adds the one-second sleep of the start-up exits.
[[noreturn]] void dchFatalExit(bool pause);
