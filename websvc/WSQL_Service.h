// The web service as the system service "BrenwickWebServer": ServiceMain
// reports the start, runs the server on a worker thread and waits for the
// stop control; the control handler serves stop, pause and continue. The
// service state and ResumeService, PauseService, StopService and terminate
// are the suite's shared ones (serviceOperations.h).
//
// Threads: the dispatcher's thread runs the control handler, another thread
// runs ServiceMain, the worker runs the server. They share only the service
// state.
#pragma once

#include "serviceOperations.h"
#include "win_base.h"

namespace websvc {

extern const char kServiceName[];  // "BrenwickWebServer"

void ServiceMain(DWORD argc, char** argv);
void ServiceCtrlHandler(DWORD control);
// Reports one status; nonzero on success. A failed report stops the service.
BOOL SendStatusToSCM(DWORD currentState, DWORD win32ExitCode, DWORD serviceSpecificExitCode,
                     DWORD checkPoint, DWORD waitHint);
// Creates the worker thread: 1, or 0 when it cannot be created.
int InitService();

// The routine the worker runs (its result is not used); by default the
// server start without a parameter block. Tests put their own.
// REQUIRES: before the dispatcher starts.
void setServiceServer(int (*server)());

// Runs the service under the service control dispatcher until it stops.
// When the dispatcher has returned, `stopServers` (may be null) ends the
// engine and the listeners and the worker is given at most
// `workerWaitMs` to end. FALSE when the dispatcher could not start (the
// last error says why).
BOOL runService(void (*stopServers)(), DWORD workerWaitMs);

}  // namespace websvc
