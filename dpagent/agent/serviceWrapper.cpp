#include "serviceWrapper.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "qtr1.h"
#include "win_service.h"
#include "win_thread.h"

QTR1_UNIT("yqza610", "06.10");

namespace {

std::string g_serviceName;
serviceWorkerFunction g_worker = nullptr;
serviceStopFunction g_stop = nullptr;
DWORD g_argc = 0;
char** g_argv = nullptr;

// The worker's own copy of ServiceMain's arguments: the caller's array lives
// only as long as ServiceMain, and the worker can outlive it (or not yet have
// run when a stop ends ServiceMain).
struct WorkerArgs {
  std::vector<std::string> texts;
  std::vector<char*> argv;
  WorkerArgs(DWORD argc, char** args) {
    for (DWORD i = 0; i < argc && args != nullptr; ++i)
      texts.emplace_back(args[i] != nullptr ? args[i] : "");
    for (std::string& t : texts) argv.push_back(&t[0]);
    argv.push_back(nullptr);
  }
};

DWORD workerThread(void* param) {
  QTR1_FUNCTION("ServiceWorker");
  WorkerArgs* args = static_cast<WorkerArgs*>(param);
  if (g_worker != nullptr) g_worker(static_cast<int>(args->texts.size()), args->argv.data());
  delete args;
  QTR1_TRACE_IF(QTR1_FLOW, "Service worker of %s ended", g_serviceName.c_str());
  return 0;
}

}  // namespace

void setServiceWrapper(const char* serviceName, serviceWorkerFunction worker,
                       serviceStopFunction stop) {
  g_serviceName = serviceName != nullptr ? serviceName : "";
  g_worker = worker;
  g_stop = stop;
}

BOOL SendStatusToSCM(DWORD currentState, DWORD win32ExitCode, DWORD serviceSpecificExitCode,
                     DWORD checkPoint, DWORD waitHint) {
  QTR1_FUNCTION("SendStatusToSCM");
  SERVICE_STATUS status = {};
  status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
  status.dwCurrentState = currentState;
  status.dwControlsAccepted =
      currentState == SERVICE_START_PENDING ? 0 : SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN;
  status.dwWin32ExitCode =
      serviceSpecificExitCode == 0 ? win32ExitCode : ERROR_SERVICE_SPECIFIC_ERROR;
  status.dwServiceSpecificExitCode = serviceSpecificExitCode;
  status.dwCheckPoint = checkPoint;
  status.dwWaitHint = waitHint;
  BOOL ok = SetServiceStatus(serviceStatusHandle(), &status);
  if (!ok) {
    const DWORD err = GetLastError();
    QTR1_TRACE_IF(QTR1_ERROR, "Error: SetServiceStatus state=%u failed, error %u", currentState,
                  err);
    StopService();
    SetLastError(err);
  }
  QTR1_RETURN(ok);
}

int InitService() {
  QTR1_FUNCTION("InitService");
  WorkerArgs* args = new WorkerArgs(g_argc, g_argv);
  if (!startServiceWorker(workerThread, args)) {
    delete args;
    QTR1_RETURN(0);
  }
  QTR1_RETURN(1);
}

void ServiceMain(DWORD argc, char** argv) {
  QTR1_FUNCTION("ServiceMain");
  g_argc = argc;
  g_argv = argv;
  serviceBegin(SendStatusToSCM);

  setServiceStatusHandle(RegisterServiceCtrlHandlerA(g_serviceName.c_str(), ServiceCtrlHandler));
  if (serviceStatusHandle() == 0) {
    terminate(GetLastError());
    QTR1_RETURN_VOID();
  }
  if (!SendStatusToSCM(SERVICE_START_PENDING, 0, 0, 1, 5000)) {
    terminate(GetLastError());
    QTR1_RETURN_VOID();
  }
  if (!createServiceStopEvent()) {
    terminate(GetLastError());
    QTR1_RETURN_VOID();
  }
  if (!SendStatusToSCM(SERVICE_START_PENDING, 0, 0, 2, 1000) ||
      !SendStatusToSCM(SERVICE_START_PENDING, 0, 0, 3, 5000)) {
    terminate(GetLastError());
    QTR1_RETURN_VOID();
  }
  if (!InitService()) {
    terminate(GetLastError());
    QTR1_RETURN_VOID();
  }
  if (!SendStatusToSCM(SERVICE_RUNNING, 0, 0, 0, 0)) {
    terminate(GetLastError());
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
      SendStatusToSCM(SERVICE_STOP_PENDING, 0, 0, 1, 15000);
      if (g_stop != nullptr) g_stop();
      StopService();
      break;
    case SERVICE_CONTROL_PAUSE:
    case SERVICE_CONTROL_CONTINUE:
      // Not accepted, so never sent by the service manager; the worker is
      // never suspended.
      if (control == SERVICE_CONTROL_PAUSE)
        PauseService();
      else
        ResumeService();
      SendStatusToSCM(SERVICE_RUNNING, 0, 0, 0, 0);
      break;
    case SERVICE_CONTROL_SHUTDOWN:
      break;
    default:  // interrogate and unknown codes
      SendStatusToSCM(SERVICE_RUNNING, 0, 0, 0, 0);
      break;
  }
  QTR1_RETURN_VOID();
}

void ErrorHandler(const char* text, DWORD code) {
  QTR1_FUNCTION("ErrorHandler");
  if (text != nullptr) QTR1_TRACE_IF(QTR1_ERROR, "ErrorText <%s> return code=%ld", text, (long)code);
  fflush(stderr);
  fflush(stdout);
  exit(static_cast<int>(code));
}
