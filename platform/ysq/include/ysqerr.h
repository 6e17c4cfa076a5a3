// Per-thread error-message context of the general library. A thread that
// serves requests registers before it formats messages and deregisters
// when done; registrations nest.
#pragma once

// Registers the calling thread (or nests once more); 0.
int ysqercm();
// Undoes one registration; 0, or -1 when the thread is not registered.
int ysqerdm();
// The calling thread's registration depth (0: not registered).
int ysqerDepth();
