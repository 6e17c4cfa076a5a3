#include "serviceWrapper.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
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

// Module state, one per process.
SERVICE_STATUS_HANDLE g_statusHandle = 0;
HANDLE g_stopEvent = nullptr;
HANDLE g_workerThread = nullptr;
// Set once the worker function has returned; never closed, so that main
// can still wait on it after terminate has closed the thread handle.
HANDLE g_workerDone = nullptr;
std::atomic<bool> g_workerStarted{false};
std::atomic<int> g_running{0};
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

// The stop event is set by the control handler and the failing report while
// ServiceMain may close it; this lock keeps the handle alive across SetEvent.
std::mutex g_eventLock;

DWORD workerThread(void* param) {
  QTR1_FUNCTION("ServiceWorker");
  WorkerArgs* args = static_cast<WorkerArgs*>(param);
  if (g_worker != nullptr) g_worker(static_cast<int>(args->texts.size()), args->argv.data());
  delete args;
  QTR1_TRACE_IF(QTR1_FLOW, "Service worker of %s ended", g_serviceName.c_str());
  SetEvent(g_workerDone);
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
  BOOL ok = SetServiceStatus(g_statusHandle, &status);
  if (!ok) {
    const DWORD err = GetLastError();
    QTR1_TRACE_IF(QTR1_ERROR, "Error: SetServiceStatus state=%u failed, error %u", currentState,
                  err);
    StopService();
    SetLastError(err);
  }
  QTR1_RETURN(ok);
}

void StopService() {
  QTR1_FUNCTION("StopService");
  g_running.store(0);
  std::lock_guard<std::mutex> hold(g_eventLock);
  if (g_stopEvent != nullptr) SetEvent(g_stopEvent);
  QTR1_RETURN_VOID();
}

void PauseService() {
  QTR1_FUNCTION("PauseService");
  QTR1_TRACE_IF(QTR1_FLOW, "Pause of %s not supported; the worker keeps running",
                g_serviceName.c_str());
  QTR1_RETURN_VOID();
}

void ResumeService() {
  QTR1_FUNCTION("ResumeService");
  QTR1_TRACE_IF(QTR1_FLOW, "Continue of %s not supported; the worker keeps running",
                g_serviceName.c_str());
  QTR1_RETURN_VOID();
}

int InitService() {
  QTR1_FUNCTION("InitService");
  WorkerArgs* args = new WorkerArgs(g_argc, g_argv);
  g_workerThread = CreateThread(nullptr, 0, workerThread, args, 0, nullptr);
  if (g_workerThread == nullptr) {
    delete args;
    QTR1_RETURN(0);
  }
  g_workerStarted.store(true);
  g_running.store(1);
  QTR1_RETURN(1);
}

void terminate(DWORD exitCode) {
  QTR1_FUNCTION("terminate");
  {
    std::lock_guard<std::mutex> hold(g_eventLock);
    if (g_stopEvent != nullptr) CloseHandle(g_stopEvent);
    g_stopEvent = nullptr;
  }
  if (g_statusHandle != 0) SendStatusToSCM(SERVICE_STOPPED, exitCode, 0, 0, 0);
  if (g_workerThread != nullptr) CloseHandle(g_workerThread);
  g_workerThread = nullptr;
  QTR1_RETURN_VOID();
}

void ServiceMain(DWORD argc, char** argv) {
  QTR1_FUNCTION("ServiceMain");
  g_argc = argc;
  g_argv = argv;
  g_statusHandle = 0;
  g_workerStarted.store(false);
  if (g_workerDone == nullptr)
    g_workerDone = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  else
    ResetEvent(g_workerDone);

  g_statusHandle = RegisterServiceCtrlHandlerA(g_serviceName.c_str(), ServiceCtrlHandler);
  if (g_statusHandle == 0) {
    terminate(GetLastError());
    QTR1_RETURN_VOID();
  }
  if (!SendStatusToSCM(SERVICE_START_PENDING, 0, 0, 1, 5000)) {
    terminate(GetLastError());
    QTR1_RETURN_VOID();
  }
  {
    std::lock_guard<std::mutex> hold(g_eventLock);
    g_stopEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  }
  if (g_stopEvent == nullptr || g_workerDone == nullptr) {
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
  HANDLE stopEvent;
  {
    std::lock_guard<std::mutex> hold(g_eventLock);
    stopEvent = g_stopEvent;
  }
  WaitForSingleObject(stopEvent, INFINITE);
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
      // Not accepted, so never sent by the service manager.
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

bool waitForServiceWorker(DWORD milliseconds) {
  if (!g_workerStarted.load()) return true;
  return WaitForSingleObject(g_workerDone, milliseconds) == WAIT_OBJECT_0;
}
