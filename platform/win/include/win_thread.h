// Windows threads on POSIX threads: creation (also suspended), suspension
// and resumption from another thread, exit codes. A thread handle is
// signalled once the thread has ended; closing it leaves the thread running.
//
// Suspension is delivered by a real-time signal (SIGRTMIN+4, resumed by
// SIGRTMIN+5): SuspendThread returns once the thread has stopped, wherever it
// was. As on Windows, a thread suspended while it holds a lock (the heap's
// too) stalls every thread that needs that lock.
#pragma once

#include <cstddef>

#include "win_base.h"

typedef DWORD (*LPTHREAD_START_ROUTINE)(void* parameter);

enum : DWORD {
  CREATE_SUSPENDED = 0x4,
  STILL_ACTIVE = 259,
  ERROR_ACCESS_DENIED = 5,
};

// Starts `start(parameter)` on a new thread; with CREATE_SUSPENDED it waits
// for ResumeThread before it begins. `threadId`, when given, receives the
// thread's id. Null with the last error set on failure.
HANDLE CreateThread(void* securityAttributes, size_t stackSize, LPTHREAD_START_ROUTINE start,
                    void* parameter, DWORD flags, DWORD* threadId);

// The C run time's form: the handle as an integer, 0 on failure.
uintptr_t _beginthreadex(void* security, unsigned stackSize, unsigned (*start)(void*),
                         void* parameter, unsigned flags, unsigned* threadId);

// Both return the suspend count before the call, or (DWORD)-1 with the last
// error set (ERROR_INVALID_HANDLE; ERROR_ACCESS_DENIED for an ended thread).
// The thread runs while its count is 0.
DWORD SuspendThread(HANDLE thread);
DWORD ResumeThread(HANDLE thread);

// STILL_ACTIVE while the thread runs, then its routine's result.
BOOL GetExitCodeThread(HANDLE thread, DWORD* exitCode);
