// Stop signals of a console run, handled on a thread of their own (never in
// a signal handler): SIGTERM and SIGINT call `onStop`, SIGHUP calls
// `onHangup` (when given; otherwise SIGHUP counts as a stop).
//
// WIN_StartSignalWatcher blocks the three signals in the calling thread, so
// it must run before any other thread is created: every thread started
// afterwards inherits the mask. Returns false when the watcher cannot be
// started (the mask is then restored) or one already runs.
#pragma once

#include <functional>

bool WIN_StartSignalWatcher(std::function<void()> onStop, std::function<void()> onHangup);
// The same for SIGTERM and SIGINT alone: `onStop` gets the signal's number,
// and SIGHUP is left as it was (its default action ends the process).
bool WIN_StartStopSignalWatcher(std::function<void(int)> onStop);
// Ends either watcher without calling a callback. The signals stay
// blocked: the process is ending, and a late signal must not kill it
// half-way through its shutdown steps.
void WIN_StopSignalWatcher();
