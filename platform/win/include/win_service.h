// Service control manager stand-in.
//
// StartServiceCtrlDispatcherA runs the table's first service as a service
// manager would: ServiceMain on a thread of its own, the control handler on
// the dispatcher's (calling) thread. While the dispatcher runs, SIGTERM and
// SIGINT arrive as SERVICE_CONTROL_STOP and SIGHUP as SERVICE_CONTROL_SHUTDOWN.
// A control from a signal that the service does not accept in its last
// reported status is held and delivered once a report accepts it, so a stop
// sent during start-up is not lost. The dispatcher returns TRUE once
// ServiceMain has returned.
//
// Every status report goes to the trace and, when the setting
// WIN_SERVICE_STATUS_FILE names a file, is appended there as one line
// "state=N exit=N hint=N" (current state, Win32 exit code, wait hint).
#pragma once

#include <vector>

#include "win_base.h"

typedef uintptr_t SERVICE_STATUS_HANDLE;

typedef void (*LPSERVICE_MAIN_FUNCTIONA)(DWORD argc, char** argv);
typedef void (*LPHANDLER_FUNCTION)(DWORD control);

struct SERVICE_TABLE_ENTRYA {
  const char* lpServiceName;
  LPSERVICE_MAIN_FUNCTIONA lpServiceProc;
};

struct SERVICE_STATUS {
  DWORD dwServiceType;
  DWORD dwCurrentState;
  DWORD dwControlsAccepted;
  DWORD dwWin32ExitCode;
  DWORD dwServiceSpecificExitCode;
  DWORD dwCheckPoint;
  DWORD dwWaitHint;
};

enum : DWORD {
  SERVICE_WIN32_OWN_PROCESS = 0x10,

  SERVICE_STOPPED = 1,
  SERVICE_START_PENDING = 2,
  SERVICE_STOP_PENDING = 3,
  SERVICE_RUNNING = 4,
  SERVICE_CONTINUE_PENDING = 5,
  SERVICE_PAUSE_PENDING = 6,
  SERVICE_PAUSED = 7,

  SERVICE_ACCEPT_STOP = 1,
  SERVICE_ACCEPT_PAUSE_CONTINUE = 2,
  SERVICE_ACCEPT_SHUTDOWN = 4,

  SERVICE_CONTROL_STOP = 1,
  SERVICE_CONTROL_PAUSE = 2,
  SERVICE_CONTROL_CONTINUE = 3,
  SERVICE_CONTROL_INTERROGATE = 4,
  SERVICE_CONTROL_SHUTDOWN = 5,
};

// Runs the first service of `table` (the table ends with a null entry; further
// services are not started). ServiceMain gets argc 1 and argv {name, null}.
// Fails with ERROR_INVALID_PARAMETER for an empty table and with
// ERROR_SERVICE_ALREADY_RUNNING while another dispatcher runs.
BOOL StartServiceCtrlDispatcherA(const SERVICE_TABLE_ENTRYA* table);

// Registers the control handler of the running service `name` (letter case
// ignored). Returns 0 with ERROR_SERVICE_NOT_IN_EXE when no dispatcher runs,
// or ERROR_SERVICE_DOES_NOT_EXIST for another name.
SERVICE_STATUS_HANDLE RegisterServiceCtrlHandlerA(const char* name, LPHANDLER_FUNCTION handler);

// Reports the service's status. Fails with ERROR_INVALID_HANDLE for a handle
// that RegisterServiceCtrlHandlerA did not return in the running dispatcher,
// ERROR_INVALID_PARAMETER for a null status and ERROR_INVALID_DATA for a
// state outside 1..7; a failed report is traced and not recorded.
BOOL SetServiceStatus(SERVICE_STATUS_HANDLE handle, SERVICE_STATUS* status);

// --- Test seams -----------------------------------------------------------

// Sends `control` to the running service as the service manager would: it is
// delivered on the dispatcher's thread. INTERROGATE and user codes 128..255
// are always accepted; STOP, PAUSE/CONTINUE and SHUTDOWN only when the last
// report accepts them, otherwise FALSE with ERROR_SERVICE_CANNOT_ACCEPT_CTRL.
// FALSE with ERROR_SERVICE_NOT_ACTIVE when no handler is registered.
BOOL WIN_SendServiceControl(DWORD control);

// Makes the `n`-th status report from now on (1 = the next one) fail with
// `error`; 0 turns the failure off. The setting WIN_SERVICE_STATUS_FAIL_AT
// ("N" or "N:error", error 6 by default), read when a dispatcher starts, does
// the same for a whole program.
void WIN_FailServiceStatusAt(unsigned n, DWORD error);

// The reports recorded since the last call, oldest first.
std::vector<SERVICE_STATUS> WIN_TakeServiceStatusReports();
