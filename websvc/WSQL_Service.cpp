/*
 * Runs the web service under the Windows service control manager. runService hands ServiceMain to
 * the dispatcher, and ServiceMain registers the control handler and reports each start-pending
 * step. It then starts a worker thread that calls the routine set by setServiceServer, and waits
 * for the stop event. ServiceCtrlHandler turns a stop control into a stop-pending report and a
 * StopService call. Once the dispatcher returns, runService calls the given stop routine and waits
 * a bounded time for the worker. Every status report goes through SendStatusToSCM.
 */
#include "WSQL_Service.h"

#include "qtr1.h"
#include "win_service.h"

QTR1_UNIT("websvc", "07.123");

namespace websvc {

const char kServiceName[] = "BrenwickWebServer";

namespace {

// The default server routine returns at once, so a worker that runs it ends straight away.
int noServer() { return 0; }

int (*g_server)() = noServer;
// ServiceMain's arguments: kept, not used further.
DWORD g_argc = 0;
char** g_argv = nullptr;

DWORD workerThread(void*) {
  (void)g_server();
  return 0;
}

}  // namespace

// A null routine restores the default, so the worker never calls through a null pointer.
void setServiceServer(int (*server)()) { g_server = server != nullptr ? server : noServer; }

BOOL SendStatusToSCM(DWORD currentState, DWORD win32ExitCode, DWORD serviceSpecificExitCode,
                     DWORD checkPoint, DWORD waitHint) {
  SERVICE_STATUS status = {};
  status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
  status.dwCurrentState = currentState;
  // While the start is pending no controls are accepted; every other state accepts stop and
  // shutdown.
  status.dwControlsAccepted =
      currentState == SERVICE_START_PENDING ? 0 : SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN;
  // A nonzero service-specific code makes the Win32 code ERROR_SERVICE_SPECIFIC_ERROR, which the
  // service control manager needs before it reads that code.
  status.dwWin32ExitCode =
      serviceSpecificExitCode != 0 ? ERROR_SERVICE_SPECIFIC_ERROR : win32ExitCode;
  status.dwServiceSpecificExitCode = serviceSpecificExitCode;
  status.dwCheckPoint = checkPoint;
  status.dwWaitHint = waitHint;
  BOOL ok = SetServiceStatus(serviceStatusHandle(), &status);
  // The report's error is saved around StopService, so callers such as ServiceMain's failure path
  // still read the failed report's error.
  if (!ok) {
    const DWORD err = GetLastError();
    StopService();
    SetLastError(err);
  }
  return ok;
}

int InitService() {
  QTR1_FUNCTION("InitService");
  QTR1_RETURN(startServiceWorker(workerThread, nullptr) ? 1 : 0);
}

void ServiceMain(DWORD argc, char** argv) {
  QTR1_FUNCTION("ServiceMain");
  g_argc = argc;
  g_argv = argv;
  serviceBegin(SendStatusToSCM);
  // The dispatcher passes the service name as argv[0]; the fixed name is used only when that is
  // missing.
  const char* name = argc > 0 && argv != nullptr && argv[0] != nullptr ? argv[0] : kServiceName;
  setServiceStatusHandle(RegisterServiceCtrlHandlerA(name, ServiceCtrlHandler));
  // Each step only when the one before succeeded; the first failure ends
  // the service with its error.
  bool ok = serviceStatusHandle() != 0 && SendStatusToSCM(SERVICE_START_PENDING, 0, 0, 1, 5000) &&
            createServiceStopEvent() && SendStatusToSCM(SERVICE_START_PENDING, 0, 0, 2, 1000) &&
            SendStatusToSCM(SERVICE_START_PENDING, 0, 0, 3, 5000) && InitService() == 1 &&
            SendStatusToSCM(SERVICE_RUNNING, 0, 0, 0, 0);
  if (!ok) {
    const DWORD err = GetLastError();
    QTR1_TRACE_IF(QTR1_ERROR, "Service %s ends at start-up, error %u", name, err);
    terminate(err);
    QTR1_RETURN_VOID();
  }
  waitForServiceStop();
  terminate(0);
  QTR1_RETURN_VOID();
}

void ServiceCtrlHandler(DWORD control) {
  QTR1_FUNCTION("ServiceCtrlHandler");
  QTR1_TRACE_IF(QTR1_FLOW, "Service control %u", control);
  switch (control) {
    case SERVICE_CONTROL_STOP:
      // ServiceMain ends on the stop event and reports stopped; what follows
      // the dispatcher's return ends the server.
      SendStatusToSCM(SERVICE_STOP_PENDING, 0, 0, 1, 15000);
      StopService();
      break;
    case SERVICE_CONTROL_SHUTDOWN:
      break;
    case SERVICE_CONTROL_PAUSE:
      answerPauseControl();
      break;
    case SERVICE_CONTROL_CONTINUE:
      answerContinueControl();
      break;
    default:
      SendStatusToSCM(SERVICE_RUNNING, 0, 0, 0, 0);
      break;
  }
  QTR1_RETURN_VOID();
}

BOOL runService(void (*stopServers)(), DWORD workerWaitMs) {
  QTR1_FUNCTION("runService");
  const SERVICE_TABLE_ENTRYA table[] = {{kServiceName, ServiceMain}, {nullptr, nullptr}};
  // Blocks until the service has stopped; on failure the dispatcher's last error is left for the
  // caller.
  if (!StartServiceCtrlDispatcherA(table)) QTR1_RETURN(FALSE);
  if (stopServers != nullptr) stopServers();
  if (!waitForServiceWorker(workerWaitMs))
    QTR1_TRACE_IF(QTR1_ERROR, "The server of %s did not end within %u ms", kServiceName,
                  workerWaitMs);
  QTR1_RETURN(TRUE);
}

}  // namespace websvc
