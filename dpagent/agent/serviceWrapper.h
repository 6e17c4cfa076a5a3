// Windows service wrapper: runs a program's worker function as a service of
// its own process, reports the service's states to the service control
// manager and turns the stop control into the program's stop routine.
//
// Reusable: a program names its service, its worker and its stop routine
// with setServiceWrapper and hands ServiceMain to the dispatcher under that
// name. The wrapper depends on the basic services and the Windows layer only.
//
// Threads: the dispatcher's thread runs ServiceCtrlHandler, another thread
// runs ServiceMain (which waits on the stop event), and the worker thread
// runs the worker. The stop event is the only synchronisation between them.
// The service state and StopService, PauseService, ResumeService, terminate
// and waitForServiceWorker are the shared ones (serviceOperations.h).
#pragma once

#include "serviceOperations.h"
#include "win_base.h"

typedef void (*serviceWorkerFunction)(int argc, char** argv);
typedef void (*serviceStopFunction)();

// Names the service and its routines. `worker` runs on the worker thread
// with ServiceMain's arguments; `stop` (may be null) runs on the
// dispatcher's thread once stop pending has been reported, before the stop
// event is set; it must not wait for the worker. The name is copied.
// REQUIRES: before the dispatcher starts.
void setServiceWrapper(const char* serviceName, serviceWorkerFunction worker,
                       serviceStopFunction stop);

// The service's entry, called by the dispatcher.
void ServiceMain(DWORD argc, char** argv);
// The control handler: stop, interrogate (and unknown codes) are served;
// shutdown is accepted and ignored. Pause suspends the worker and continue
// resumes it (PauseService, ResumeService); the service does not accept
// them, so the service manager never sends them.
void ServiceCtrlHandler(DWORD control);
// Creates the worker thread. 1 on success, 0 when it cannot be created.
int InitService();
// Reports one status (check point and wait hint as given). Nonzero on
// success; a failed report stops the service.
BOOL SendStatusToSCM(DWORD currentState, DWORD win32ExitCode, DWORD serviceSpecificExitCode,
                     DWORD checkPoint, DWORD waitHint);
// Traces "ErrorText <text> return code=code" when a text is given, then ends
// the process with `code`.
[[noreturn]] void ErrorHandler(const char* text, DWORD code);


// Offered, not called by the agent.
//
// Sets each value of SOFTWARE\Brenwick\<first>\<second>\<third>\Environment
// under HKEY_LOCAL_MACHINE into the environment, in the registry's order,
// up to the first whose name or data is longer than 79 characters. 0; any
// failure (no such key, a value that cannot be set) ends the process with 1.
int putEnvFromReg(const char* first, const char* second, const char* third);
// Traces, when the process has the administrators' group (group 0) among its
// supplementary or effective groups, the host and the group's name and
// whether it is the effective group. 1, or 0 when the groups cannot be read.
int SearchTokenGroupsForSID();
