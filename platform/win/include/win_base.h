// Windows base types, the calling thread's last error, handles and event
// objects, carried onto POSIX threads.
#pragma once

#include <cstdint>

typedef uint32_t DWORD;
typedef int BOOL;
typedef void* HANDLE;

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

// Error codes the stand-ins report through GetLastError.
enum : DWORD {
  ERROR_SUCCESS = 0,
  ERROR_INVALID_HANDLE = 6,
  ERROR_NOT_ENOUGH_MEMORY = 8,
  ERROR_INVALID_DATA = 13,
  ERROR_INVALID_PARAMETER = 87,
  ERROR_SERVICE_ALREADY_RUNNING = 1056,
  ERROR_SERVICE_DOES_NOT_EXIST = 1060,
  ERROR_SERVICE_CANNOT_ACCEPT_CTRL = 1061,
  ERROR_SERVICE_NOT_ACTIVE = 1062,
  ERROR_SERVICE_SPECIFIC_ERROR = 1066,
  ERROR_SERVICE_NOT_IN_EXE = 1083,
};

// The calling thread's last error; every stand-in call that fails sets it.
DWORD GetLastError();
void SetLastError(DWORD code);

// Wait results and the endless wait.
enum : DWORD {
  WAIT_OBJECT_0 = 0,
  WAIT_TIMEOUT = 258,
  WAIT_FAILED = 0xFFFFFFFFu,
  INFINITE = 0xFFFFFFFFu,
};

// Event objects. A manual-reset event stays signalled until ResetEvent; an
// auto-reset event releases one waiter and falls back to not signalled. The
// security attributes and the name are accepted for the callers' form and
// ignored (events are not shared between processes). Returns null with the
// last error set when the event cannot be made.
HANDLE CreateEventA(void* securityAttributes, BOOL manualReset, BOOL initialState,
                    const char* name);
BOOL SetEvent(HANDLE event);
BOOL ResetEvent(HANDLE event);

// Waits until the object is signalled (an event is set, a thread has ended)
// or `milliseconds` have passed (INFINITE: no limit). WAIT_FAILED with
// ERROR_INVALID_HANDLE for a handle that is not live.
DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds);

// Closes a handle; the object lives on while others use it (a waiting
// thread, a running thread). Handles are never reused, so a closed or
// unknown handle fails with ERROR_INVALID_HANDLE rather than reaching
// another object.
BOOL CloseHandle(HANDLE handle);
