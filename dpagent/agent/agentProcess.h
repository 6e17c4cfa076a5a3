// Process services of the agent that the platform layers do not offer yet:
// ending the client process, and turning SIGTERM and SIGINT into a stop of a
// console run.
#pragma once

#include <functional>

// Ends the client process `pid` at once (SIGKILL, as TerminateProcess does)
// and reaps it. Returns true when the process was ended (or had already
// ended); false with errno set when it could not be signalled.
bool endClientProcess(long pid);

// While a console run lasts, SIGTERM and SIGINT call `onStop` on a thread of
// their own (never in a signal handler). startConsoleStopWatcher blocks the
// two signals in the calling thread, so it must run before any other thread
// is created; every thread started afterwards inherits the mask. Returns
// false when the watcher cannot be started (the signals then keep their
// default action).
bool startConsoleStopWatcher(std::function<void()> onStop);
// Ends the watcher without calling onStop. The signals stay blocked.
void stopConsoleStopWatcher();
