/*
 * Runs a program as a service. setServiceWrapper records the service name and the worker and stop
 * callbacks, and it must run before ServiceMain, which registers ServiceCtrlHandler under that
 * name. ServiceMain then reports start-pending checkpoints 1 to 3, creates the stop event, starts
 * the worker on its own copy of the arguments, reports running, and blocks until a stop.
 * ServiceCtrlHandler answers controls, and on stop it runs the stop callback before StopService.
 * putEnvFromReg loads environment variables from a registry key and exits the process on any
 * failure, while SearchTokenGroupsForSID traces the caller's membership in group 0.
 */
#include "serviceWrapper.h"

#include <grp.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "qkv1.h"
#include "qtr1.h"
#include "win_registry.h"
#include "win_service.h"

QTR1_UNIT("yqza610", "06.10");

namespace {

std::string g_serviceName;
serviceWorkerFunction g_worker = nullptr;
serviceStopFunction g_stop = nullptr;
// g_argc and g_argv are valid only while ServiceMain runs; InitService copies them before the
// worker starts.
DWORD g_argc = 0;
char** g_argv = nullptr;

// The worker's own copy of ServiceMain's arguments: the caller's array lives
// only as long as ServiceMain, and the worker can outlive it (or not yet have
// run when a stop ends ServiceMain).
struct WorkerArgs {
  std::vector<std::string> texts;
  std::vector<char*> argv;
  // A null array gives no texts, and a null element becomes "". For argc 2, argv ends up with
  // three pointers, the last of them null.
  WorkerArgs(DWORD argc, char** args) {
    for (DWORD i = 0; i < argc && args != nullptr; ++i)
      texts.emplace_back(args[i] != nullptr ? args[i] : "");
    // The pointers are taken only after every text is in place, because emplace_back may
    // reallocate texts and move the buffers of short strings.
    for (std::string& t : texts) argv.push_back(&t[0]);
    argv.push_back(nullptr);
  }
};

// The thread owns args and deletes it after the worker returns. The worker gets the count of
// copied texts, not g_argc.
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
  // No controls are accepted while the start is pending, so a stop cannot arrive before the stop
  // event exists.
  status.dwControlsAccepted =
      currentState == SERVICE_START_PENDING ? 0 : SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN;
  // A nonzero service-specific code overrides the Win32 code. For example, (SERVICE_STOPPED, 5, 7)
  // reports ERROR_SERVICE_SPECIFIC_ERROR with 7.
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
    // The error is restored after StopService, so that callers passing GetLastError() to terminate
    // report the SetServiceStatus error.
    SetLastError(err);
  }
  QTR1_RETURN(ok);
}

int InitService() {
  QTR1_FUNCTION("InitService");
  // On success the worker thread owns args; it is deleted here only when the thread cannot start.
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
  // The || short-circuits, so checkpoint 3 is not sent when checkpoint 2 fails.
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
  // The worker may still be running when terminate(0) reports the end.
  waitForServiceStop();
  terminate(0);
  QTR1_RETURN_VOID();
}

void ServiceCtrlHandler(DWORD control) {
  QTR1_FUNCTION("ServiceCtrlHandler");
  QTR1_TRACE_IF(QTR1_FLOW, "Service control %u", control);
  switch (control) {
    case SERVICE_CONTROL_STOP:
      // Stop-pending is reported with a 15-second hint before the stop callback runs, which gives
      // the callback time to finish.
      SendStatusToSCM(SERVICE_STOP_PENDING, 0, 0, 1, 15000);
      if (g_stop != nullptr) g_stop();
      StopService();
      break;
    case SERVICE_CONTROL_PAUSE:
      answerPauseControl();
      break;
    case SERVICE_CONTROL_CONTINUE:
      answerContinueControl();
      break;
    // Shutdown reports nothing and does not stop the service here.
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
  // A null text only skips the trace; the process still exits with the code.
  exit(static_cast<int>(code));
}

namespace {

// The end of putEnvFromReg on any failure.
[[noreturn]] void environmentFailed() {
  fflush(stdout);
  fflush(stderr);
  QKV1_Sleep(1);
  exit(1);
}

}  // namespace

int putEnvFromReg(const char* first, const char* second, const char* third) {
  QTR1_FUNCTION("putEnvFromReg");
  // Null parts become empty, so parts "A", "B" and "C" make a key ending in
  // "\\A\\B\\C\\Environment".
  const std::string key = std::string("SOFTWARE\\Brenwick\\") + (first ? first : "") + "\\" +
                          (second ? second : "") + "\\" + (third ? third : "") + "\\Environment";
  QTR1_TRACE_IF(QTR1_FLOW, "environKey <%s> is used.", key.c_str());
  HKEY environment = nullptr;
  LONG rc = RegOpenKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_QUERY_VALUE, &environment);
  if (rc != ERROR_SUCCESS) {
    QTR1_TRACE_IF(QTR1_ERROR, "Error: Unable to open subkey, rc: %d", static_cast<int>(rc));
    environmentFailed();
  }
  int count = 0;
  for (DWORD index = 0;; ++index) {
    char name[80];
    char data[80];
    DWORD nameLength = sizeof name;
    DWORD dataLength = sizeof data;
    DWORD type = 0;
    rc = RegEnumValueA(environment, index, name, &nameLength, nullptr, &type,
                       reinterpret_cast<uint8_t*>(data), &dataLength);
    if (rc != ERROR_SUCCESS) break;  // the end, a value that does not fit, or an error
    // The data need not end in a zero: 79 characters at most and the zero.
    const char* end = static_cast<const char*>(memchr(data, '\0', dataLength));
    // Data without a zero that fills all 80 bytes ends the enumeration, leaving later values
    // unset. Five bytes "abcde" without a zero still give the value "abcde".
    if (end == nullptr && dataLength >= sizeof data) break;
    const std::string value(data, end != nullptr ? static_cast<size_t>(end - data) : dataLength);
    const std::string setting = std::string(name) + "=" + value;
    // An empty name or a name containing '=' cannot be set, so it ends the process. Existing
    // variables are overwritten.
    if (name[0] == '\0' || strchr(name, '=') != nullptr || setenv(name, value.c_str(), 1) != 0) {
      QTR1_TRACE_IF(QTR1_ERROR, "Error: Unable to put env <%s>", setting.c_str());
      environmentFailed();
    }
    QTR1_TRACE_IF(QTR1_FLOW, "Set Environment <%s>", setting.c_str());
    ++count;
  }
  QTR1_TRACE_IF(QTR1_FLOW, "There are %d environment variables set.", count);
  // A close failure also exits, even though the variables have already been set.
  if (RegCloseKey(environment) != ERROR_SUCCESS) {
    QTR1_TRACE_IF(QTR1_ERROR, "Error: Unable to close environment subkey.");
    environmentFailed();
  }
  QTR1_RETURN(0);
}

int SearchTokenGroupsForSID() {
  QTR1_FUNCTION("SearchTokenGroupsForSID");
  // The token's groups: the supplementary ones and the effective one. The
  // built-in administrators group is group 0 here.
  const int needed = getgroups(0, nullptr);
  std::vector<gid_t> groups(needed > 0 ? static_cast<size_t>(needed) : 0);
  const int got = needed > 0 ? getgroups(needed, groups.data()) : needed;
  if (got < 0) {
    QTR1_TRACE_IF(QTR1_ERROR, "GetTokenInformation Error %u", static_cast<unsigned>(errno));
    QTR1_RETURN(0);
  }
  groups.resize(static_cast<size_t>(got));
  const gid_t effective = getegid();
  // The effective group is added only when it is not already in the list, so group 0 is traced at
  // most once.
  if (std::find(groups.begin(), groups.end(), effective) == groups.end())
    groups.push_back(effective);
  for (gid_t g : groups) {
    if (g != 0) continue;
    char host[256] = "";
    // One byte is kept back so that the name stays zero-terminated if gethostname truncates it.
    if (gethostname(host, sizeof host - 1) != 0) host[0] = '\0';
    std::string account = "NONE_MAPPED";
    struct group entry;
    struct group* found = nullptr;
    std::vector<char> buffer(16384);
    // When the lookup fails or finds no group, the account stays "NONE_MAPPED".
    if (getgrgid_r(g, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
        found->gr_name != nullptr)
      account = found->gr_name;
    QTR1_TRACE_IF(QTR1_ERROR, "Current user is a member of Domain <%s> Account <%s>", host,
                  account.c_str());
    // The group is reported enabled only when group 0 is the effective group rather than just a
    // supplementary one.
    if (g == effective)
      QTR1_TRACE_IF(QTR1_DETAIL, "The group SID is enabled.");
    else
      QTR1_TRACE_IF(QTR1_ERROR, "The group SID is not enabled.");
  }
  QTR1_RETURN(1);
}
