// A small service on the service stand-in: reports start pending, running,
// and on stop (SIGTERM/SIGINT) or shutdown (SIGHUP) stop pending and stopped.
//
//   wintestsvc [--exit N] [--start-delay-ms N]
//
// --exit: the Win32 exit code of the stopped report (default 0).
// --start-delay-ms: time spent between the two start-pending reports.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "qkv1.h"
#include "qtr1.h"
#include "win_service.h"

QTR1_UNIT("wintestsvc", "01.00");

namespace {

const char kServiceName[] = "wintestsvc";

// Set from the command line before the dispatcher starts, and only read afterwards.
DWORD g_exitCode = 0;
long g_startDelayMs = 0;
SERVICE_STATUS_HANDLE g_statusHandle = 0;
HANDLE g_stopEvent = nullptr;
std::mutex g_statusLock;
// Holds the last state that was reported successfully, so the default control branch can repeat
// it.
DWORD g_state = SERVICE_STOPPED;  // guarded by g_statusLock

// Reports one status; a failed report ends the service.
bool report(DWORD state, DWORD exitCode, DWORD checkPoint, DWORD waitHint) {
  QTR1_FUNCTION("report");
  std::lock_guard<std::mutex> hold(g_statusLock);
  SERVICE_STATUS s = {};
  s.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
  s.dwCurrentState = state;
  // Only the running state accepts stop and shutdown; start pending, stop pending and stopped
  // accept no controls.
  s.dwControlsAccepted =
      state == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN : 0;
  s.dwWin32ExitCode = exitCode;
  s.dwCheckPoint = checkPoint;
  s.dwWaitHint = waitHint;
  if (!SetServiceStatus(g_statusHandle, &s)) {
    QTR1_Printf(&qtr1_entry, "Error: status report failed, error %u", GetLastError());
    // Setting the stop event wakes serviceMain's wait, so after a failed report the service goes
    // on to its stopped report and ends.
    if (g_stopEvent != nullptr) SetEvent(g_stopEvent);
    return false;
  }
  // g_state changes only after a report succeeds.
  g_state = state;
  return true;
}

void controlHandler(DWORD control) {
  switch (control) {
    case SERVICE_CONTROL_STOP:
    case SERVICE_CONTROL_SHUTDOWN:
      // Stop pending uses checkpoint 1 and a 15 s wait hint, then the event lets serviceMain
      // finish.
      report(SERVICE_STOP_PENDING, 0, 1, 15000);
      SetEvent(g_stopEvent);
      break;
    default: {
      DWORD state;
      {
        std::lock_guard<std::mutex> hold(g_statusLock);
        state = g_state;
      }
      report(state, 0, 0, 0);
    }
  }
}

void serviceMain(DWORD, char**) {
  g_statusHandle = RegisterServiceCtrlHandlerA(kServiceName, controlHandler);
  if (g_statusHandle == 0) return;
  g_stopEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  if (g_stopEvent == nullptr) {
    report(SERVICE_STOPPED, GetLastError(), 0, 0);
    return;
  }
  // Start pending is reported with checkpoint 1 (5 s hint), then, after the delay, checkpoint 2 (1
  // s hint), then running. A failed report skips the rest and has already set the stop event.
  if (report(SERVICE_START_PENDING, 0, 1, 5000)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(g_startDelayMs));
    if (report(SERVICE_START_PENDING, 0, 2, 1000)) report(SERVICE_RUNNING, 0, 0, 0);
  }
  WaitForSingleObject(g_stopEvent, INFINITE);
  report(SERVICE_STOPPED, g_exitCode, 0, 0);
  CloseHandle(g_stopEvent);
}

long numberArg(const char* text, const char* option) {
  char* end = nullptr;
  long v = strtol(text, &end, 10);
  // Refuses empty text, trailing characters and negative numbers, so "12ms" and "-1" both exit
  // with 2.
  if (end == text || *end != '\0' || v < 0) {
    fprintf(stderr, "wintestsvc: %s needs a number, not \"%s\"\n", option, text);
    exit(2);
  }
  return v;
}

}  // namespace

int main(int argc, char** argv) {
  QKV1_Main(&argc, &argv, kServiceName);
  for (int i = 1; i < argc; ++i) {
    if (strcmp(argv[i], "--exit") == 0 && i + 1 < argc) {
      g_exitCode = static_cast<DWORD>(numberArg(argv[++i], "--exit"));
    } else if (strcmp(argv[i], "--start-delay-ms") == 0 && i + 1 < argc) {
      g_startDelayMs = numberArg(argv[++i], "--start-delay-ms");
    } else {
      fprintf(stderr, "usage: wintestsvc [--exit N] [--start-delay-ms N]\n");
      return 2;
    }
  }
  const SERVICE_TABLE_ENTRYA table[] = {{kServiceName, serviceMain}, {nullptr, nullptr}};
  // A dispatcher failure exits with 1, which keeps it apart from the usage exit code 2.
  if (!StartServiceCtrlDispatcherA(table)) {
    fprintf(stderr, "wintestsvc: cannot start the service dispatcher, error %u\n",
            GetLastError());
    return 1;
  }
  return 0;
}
