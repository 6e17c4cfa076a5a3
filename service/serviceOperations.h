// The service state and the four service operations that every service
// program of the suite shares: the data-provider agent's wrapper and the web
// service's own ServiceMain use the same state and the same ResumeService,
// PauseService, StopService and terminate. Each program keeps its own
// ServiceMain, control handler, status report and InitService, and names
// its status report here before ServiceMain reports anything.
//
// One state per process. Threads: the dispatcher's thread (control
// handler), the thread of ServiceMain (which waits on the stop event) and
// the worker. The stop event's handle and the worker's handle are each
// guarded by a lock, so that a control or a failed report can use them
// while ServiceMain closes them; the flags are atomic; nothing else is
// shared.
#pragma once

#include "win_base.h"
#include "win_service.h"

typedef BOOL (*serviceStatusFunction)(DWORD currentState, DWORD win32ExitCode,
                                      DWORD serviceSpecificExitCode, DWORD checkPoint,
                                      DWORD waitHint);

// Starts a service run: forgets the status handle and the worker's end, and
// names the program's status report, which terminate uses.
void serviceBegin(serviceStatusFunction report);
void setServiceStatusHandle(SERVICE_STATUS_HANDLE handle);
SERVICE_STATUS_HANDLE serviceStatusHandle();

// Creates the stop event (manual reset, not signalled). False on failure,
// with the last error set.
bool createServiceStopEvent();
// Waits for the stop event without time limit (returns at once when there
// is none).
void waitForServiceStop();

// Starts `routine(parameter)` on the worker thread and sets the running
// flag. False (and nothing started) when the thread cannot be created.
bool startServiceWorker(DWORD (*routine)(void*), void* parameter);
// Waits at most `milliseconds` for the worker routine to return. True when
// it has returned, or when no worker was started.
bool waitForServiceWorker(DWORD milliseconds);

bool serviceRunning();
bool servicePaused();

// Clears the paused flag and resumes the worker thread: the result of
// ResumeThread (the suspend count before, or (DWORD)-1 with the last error
// set, also when there is no worker).
DWORD ResumeService();
// Sets the paused flag and suspends the worker thread; returns once it has
// stopped. The result of SuspendThread, as for ResumeService. A worker
// suspended while it holds a lock stalls whoever needs that lock, as on
// Windows: no service of the suite accepts pause, so only a direct call of
// a control handler gets here.
DWORD PauseService();
// The pause and continue controls, answered alike by every control handler
// through the status report named by serviceBegin. Pause while running and
// not paused: pause pending (check point 1, wait hint 1000 ms),
// PauseService, paused; otherwise running. Continue while running and
// paused: continue pending, ResumeService; then running.
void answerPauseControl();
void answerContinueControl();
// Clears the running flag and sets the stop event; the result of SetEvent
// (FALSE when there is no stop event).
BOOL StopService();
// Closes the stop event; when the control handler was registered reports
// stopped with `exitCode` as Win32 exit code (through the program's status
// report); closes the worker's handle.
void terminate(DWORD exitCode);

// Test seam: sets the running and paused flags as a service run would.
void setServiceFlagsForTest(bool running, bool paused);
