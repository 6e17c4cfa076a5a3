// Stop signals of a console run, handled on a thread of their own (never in
// a signal handler): SIGTERM and SIGINT call `onStop`, SIGHUP calls
// `onHangup` (when given; otherwise SIGHUP counts as a stop).
//
// WIN_StartSignalWatcher blocks the three signals in the calling thread, so
// it must run before any other thread is created: every thread started
// afterwards inherits the mask. Returns false when the watcher cannot be
// started (the mask is then restored).
#pragma once

#include <functional>

bool WIN_StartSignalWatcher(std::function<void()> onStop, std::function<void()> onHangup);
// Ends the watcher without calling either callback. The signals stay
// blocked: the process is ending, and a late signal must not kill it
// half-way through its shutdown steps.
void WIN_StopSignalWatcher();
