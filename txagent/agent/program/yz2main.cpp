// yz2main: the agent main both modes run, the start-up and shutdown
// sequences, the service wrapper and the fatal-error operations.
#include <pthread.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "CARMAnalyzer.h"
#include "FileRoutines.h"
#include "AnalyzerSettings.h"
#include "MessageDispatcher.h"
#include "PropertyFileMap.h"
#include "SendMessage.h"
#include "ogx.h"
#include "qkv1.h"
#include "qtr1.h"
#include "win_service.h"
#include "win_sysinfo.h"
#include "win_thread.h"
#include "yw1.h"
#include "yz2main.h"
#include "yz2sjni.h"
#include "yz2state.h"

QTR1_UNIT("yz2main", "06.10");

namespace {

const char kServiceName[] = "yz6agent";

// The service status record and what goes with it; the status lock guards
// every read and write of the record and the report itself.
std::mutex g_statusLock;
SERVICE_STATUS g_status = {};
SERVICE_STATUS_HANDLE g_statusHandle = 0;
HANDLE g_stopEvent = nullptr;  // written by ServiceMain before the service thread starts
uintptr_t g_serviceThread = 0;

[[noreturn]] void endProcess(int code) {
  // Flushes every open stdio stream, then _exit skips atexit handlers and static destructors; only
  // the low byte survives, so 1063 ends with status 39.
  fflush(nullptr);
  _exit(code & 0xff);
}

BOOL SendStatusToSCM(DWORD state, DWORD win32Code, DWORD specificCode, DWORD checkPoint,
                     DWORD waitHint) {
  QTR1_FUNCTION("SendStatusToSCM");
  // The record is copied under the lock, edited unlocked, then stored and reported under the lock
  // again, so no caller sees a half-written record.
  SERVICE_STATUS status;
  {
    std::lock_guard<std::mutex> hold(g_statusLock);
    status = g_status;
  }
  status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
  status.dwCurrentState = state;
  // Stop and shutdown are accepted only while running or paused; every other state accepts no
  // controls.
  if (state == SERVICE_RUNNING) {
    status.dwControlsAccepted = SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN;
  } else if (state == SERVICE_PAUSED) {
    status.dwControlsAccepted =
        SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_PAUSE_CONTINUE | SERVICE_ACCEPT_SHUTDOWN;
  } else {
    status.dwControlsAccepted = 0;
  }
  // A nonzero service-specific code takes over: specificCode 7 reports
  // ERROR_SERVICE_SPECIFIC_ERROR with 7 beside it.
  status.dwWin32ExitCode = specificCode != 0 ? ERROR_SERVICE_SPECIFIC_ERROR : win32Code;
  status.dwServiceSpecificExitCode = specificCode;
  status.dwCheckPoint = checkPoint;
  status.dwWaitHint = waitHint;
  BOOL ok;
  {
    std::lock_guard<std::mutex> hold(g_statusLock);
    g_status = status;
    ok = SetServiceStatus(g_statusHandle, &g_status);
  }
  // A failed report is fatal: ErrorHandler traces the system message and ends the process.
  if (!ok) ErrorHandler("SetServiceStatus", GetLastError());
  QTR1_RETURN(ok);
}

// Closes the stop event and the service thread handle and reports STOPPED with code, each only
// when it was set up.
void terminate(DWORD code) {
  if (g_stopEvent != nullptr) {
    CloseHandle(g_stopEvent);
  }
  if (g_statusHandle != 0) SendStatusToSCM(SERVICE_STOPPED, code, 0, 0, 0);
  if (g_serviceThread != 0) CloseHandle(reinterpret_cast<HANDLE>(g_serviceThread));
}

void StopService() { OGX_Shutdown(1); }

// Runs the framework shutdown off the control-handler thread, so the handler returns at once and
// reports the second pending checkpoint.
unsigned ServiceTerminationThread(void*) {
  StopService();
  return 0;
}

uintptr_t LaunchServiceTerminationThread() {
  return _beginthreadex(nullptr, 0, ServiceTerminationThread, nullptr, 0, nullptr);
}

[[noreturn]] void LaunchServiceShutdown() { endProcess(0); }

unsigned ServiceThread(void*) {
  static char name[] = "yz6agent";
  static char empty[] = "";
  char* argv[] = {name, empty, nullptr};
  QyMain(1, argv);
  return 0;
}

int InitService() {
  g_serviceThread = _beginthreadex(nullptr, 0, ServiceThread, nullptr, 0, nullptr);
  return g_serviceThread != 0 ? 1 : 0;
}

void serviceFailure() {
  // Traced under the ServiceMain name, its only caller; GetLastError is read before tracing can
  // change it.
  QTR1_FUNCTION("ServiceMain");
  const DWORD code = GetLastError();
  char text[1024] = {};
  QTR1_TRACE_IF(QTR1_ERROR, "Error: number: %i: %s\n", (int)code, MessageFromSystem(code, text));
  terminate(code);
}

}  // namespace

char* MessageFromSystem(DWORD code, char* buffer) {
  // The buffer must hold 1024 characters; the system text for code is written without insert
  // expansion.
  FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
                 buffer, 1024, nullptr);
  return buffer;
}

void ErrorHandler(const char* text, DWORD code) {
  QTR1_FUNCTION("ErrorHandler");
  char message[1024] = {};
  QTR1_TRACE_IF(QTR1_ERROR, "Error: %s\n", text);
  QTR1_TRACE_IF(QTR1_ERROR, "Error: number: %i: %s\n", (int)code, MessageFromSystem(code, message));
  endProcess(static_cast<int>(code));
}

void ServiceCtrlHandler(DWORD control) {
  QTR1_FUNCTION("ServiceCtrlHandler");
  switch (control) {
    case SERVICE_CONTROL_STOP:
      // Two pending reports bracket the thread launch: checkpoint 1 with a 1-second hint, then
      // checkpoint 2 allowing 60 seconds.
      SendStatusToSCM(SERVICE_STOP_PENDING, 0, 0, 1, 1000);
      LaunchServiceTerminationThread();
      SendStatusToSCM(SERVICE_STOP_PENDING, 0, 0, 2, 60000);
      break;
    case SERVICE_CONTROL_SHUTDOWN:
      SendStatusToSCM(SERVICE_STOPPED, 0, 0, 0, 0);
      // endProcess does not return, so this case never falls into default.
      LaunchServiceShutdown();
    default: {
      // Other controls re-report the current state, read under the lock.
      DWORD state;
      {
        std::lock_guard<std::mutex> hold(g_statusLock);
        state = g_status.dwCurrentState;
      }
      SendStatusToSCM(state, 0, 0, 0, 0);
      break;
    }
  }
}

void ServiceMain(DWORD, char**) {
  g_statusHandle = RegisterServiceCtrlHandlerA(kServiceName, ServiceCtrlHandler);
  if (g_statusHandle == 0) {
    serviceFailure();
    return;
  }
  // Start-up progress: checkpoint 1 with a 2-second hint, checkpoint 2 with 5 seconds, then
  // RUNNING once the agent thread exists.
  SendStatusToSCM(SERVICE_START_PENDING, 0, 0, 1, 2000);
  // Manual-reset and initially unsignaled; QyMain sets it after prepare_shutdown, which releases
  // the wait below.
  HANDLE stopEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  if (stopEvent == nullptr) {
    serviceFailure();
    return;
  }
  g_stopEvent = stopEvent;
  SendStatusToSCM(SERVICE_START_PENDING, 0, 0, 2, 5000);
  if (!InitService()) {
    serviceFailure();
    return;
  }
  SendStatusToSCM(SERVICE_RUNNING, 0, 0, 0, 0);
  WaitForSingleObject(g_stopEvent, INFINITE);
  terminate(0);
}

void initServiceState() {
  std::lock_guard<std::mutex> hold(g_statusLock);
  g_status = {};
}

int32_t readSetting(const char* name, const char* text, int32_t lowest, int32_t highest,
                    int32_t fallback) {
  QTR1_FUNCTION("readSetting");
  const char* value = text != nullptr ? text : "";
  // Unset (or empty) is the usual first start, not a mistake.
  if (value[0] == '\0') {
    QTR1_TRACE_IF(QTR1_FLOW, "%s not set; the default %d is used", name, (int)fallback);
    QTR1_RETURN(fallback);
  }
  errno = 0;
  char* end = nullptr;
  // "15" within 1..1440 gives 15; "15m" stops at m; " 15" and "+5" fail the first-character test,
  // which strtoll's own skipping would pass; 99999999999999999999 sets ERANGE; each of these gives
  // the fallback.
  const long long number = strtoll(value, &end, 10);
  const bool whole = end != value && *end == '\0' && errno == 0 &&
                     (value[0] == '-' || (value[0] >= '0' && value[0] <= '9'));
  // The range is checked on the 64-bit value before narrowing, so 5000000000 is rejected rather
  // than wrapped.
  if (whole && number >= lowest && number <= highest) QTR1_RETURN(static_cast<int32_t>(number));
  QTR1_TRACE_IF(QTR1_ERROR,
                "Invalid %s \"%s\": not a whole number from %d to %d; the default %d is used",
                name, value, (int)lowest, (int)highest, (int)fallback);
  QTR1_RETURN(fallback);
}

// The framework's loop has ended and the pattern situations are still open:
// the analyzer reads no more, processes what it read while its patterns
// exist and saves the offsets of exactly that. prepare_shutdown's stop and
// join then find it ended.
static void stopAnalyzerBeforeRequestsClose() {
  QTR1_FUNCTION("stopAnalyzerBeforeRequestsClose");
  CARMAnalyzer* analyzer = CARMAnalyzer::getInstance();
  analyzer->requestStop();
  analyzer->Join();
  QTR1_TRACE_IF(QTR1_FLOW, "Analyzer stopped before the requests close.");
  QTR1_RETURN_VOID();
}

void prepare_startup(int, char**) {
  QTR1_FUNCTION("prepare_startup");
  YZ2_ProductCode = "Z6";
  // The loader, the stop handler and the YZ6 command callback are registered before ygwmain runs
  // the framework.
  OGX_RegisterAgentLoader(LoadAgents);
  OGX_RegisterStopHandler(stopAnalyzerBeforeRequestsClose);
  OGX_RegisterCommandCallback("YZ6", HandleTakeAction);
  memset(YZ2_AgentVersion, 0, sizeof YZ2_AgentVersion);
  OGX_SetVersionUsingProduct("Z6", YZ2_AgentVersion, 10);
  OGX_SetNodeType("Z6");

  char dnsName[256] = {};
  DWORD size = sizeof dnsName;
  // When the DNS host name cannot be read, the names get the $UNKNOWN$ placeholder.
  setAgentNames(GetComputerNameExA(ComputerNameDnsHostname, dnsName, &size) ? dnsName : nullptr);
  OGX_SetHostname(justhostname);
  // Padded with 64 spaces and terminated at index 64, so the buffer needs 65 bytes.
  memset(yz2_system_name, ' ', 64);
  yz2_system_name[64] = '\0';
  DetermineLocalHost(yz2_system_name, 64);
  QTR1_TRACE_IF(QTR1_FLOW, "yz2_agent_name<%s> yz2_system_name<%s> justhostname<%s> ",
                yz2_agent_name, yz2_system_name, justhostname);

  // readAgentConfig builds the config file name from justhostname, so the names are set first.
  readAgentConfig();
  // The base folder and the analyzer's folders exist from the start, before
  // the JVM and before any pattern: ARM writers need the data folder, and
  // the stop writes its persist file into the ODI folder.
  const YCQ::String baseDir = getAgentProperty("AgentBaseDir");
  const char* base = baseDir.c_str();
  // An empty base folder makes no folder; setBaseDir still receives it.
  if (base[0] != '\0' && makeDirectories(base) != 0)
    QTR1_TRACE_IF(QTR1_ERROR, "Error: cannot make the base folder %s, errno[%d]", base, errno);
  setBaseDir(base);
  copyArmThings();

  const char* javaHome = QKV1_GetEnv("YZ6_JAVA_HOME");
  if (javaHome == nullptr) javaHome = QKV1_GetEnv("JAVA_HOME");
  // YZ6_JAVA_HOME takes precedence over JAVA_HOME; with neither, start-up ends with exit status 1.
  if (javaHome == nullptr) {
    QTR1_TRACE_IF(QTR1_ERROR, "Error: \"%s\" must be specified.  Ending process.\n", "JAVA_HOME");
    endProcess(1);
  }
  YZ2_JavaHome = javaHome;
  QTR1_TRACE_IF(QTR1_FLOW, "Using JavaHome: \"%s\".\n", YZ2_JavaHome.c_str());

  SimpleJNI::loadVM();
  SimpleJNI* jni = SimpleJNI::getThreadInstance();
  YCQ::Array<YCQ::String> keys = getAgentPropertyNames();
  // Every agent property, including the config file's, is handed to the JVM before startAgent.
  for (unsigned i = 0; i < keys.getSize(); ++i) {
    YCQ::String value = getAgentProperty(keys[i]);
    if (jni != nullptr) jni->setConfigProperty(keys[i].c_str(), value.c_str());
  }
  if (jni != nullptr) jni->startAgent();

  pthread_t dispatcher;
  // The dispatcher is detached, so nothing joins it; a failed create is not reported.
  if (pthread_create(&dispatcher, nullptr, MessageDispatcherThread, nullptr) == 0)
    pthread_detach(dispatcher);

  setOvertimeInterval(readSetting("YZ6OVERTIMEINTERVAL",
                                  getAgentProperty("YZ6OVERTIMEINTERVAL").c_str(), 1,
                                  kMaxOvertimeMinutes, 5));
  setSummaryInterval(readSetting("YZ6SUMMARYINTERVAL",
                                 getAgentProperty("YZ6SUMMARYINTERVAL").c_str(), 1,
                                 kMaxSummaryHours, 24));
  // Any 32-bit value is accepted, so only text that is not a whole number falls back to 40.
  setMaxThreads(readSetting("YZ6MAXTHREADS", getAgentProperty("YZ6MAXTHREADS").c_str(),
                            INT32_MIN, INT32_MAX, 40));
  // Not normally set: only a value given is checked.
  const YCQ::String wait = getAgentProperty("YZ6PATTERNWAIT");
  // An unset wait takes 120 without the not-set trace readSetting would write.
  setPatternWait(wait.c_str()[0] == '\0'
                     ? 120
                     : readSetting("YZ6PATTERNWAIT", wait.c_str(), 0, kMaxPatternWaitSeconds, 120));
  CARMAnalyzer::getInstance();
  QTR1_RETURN_VOID();
}

void prepare_shutdown() {
  QTR1_FUNCTION("prepare_shutdown");
  CARMAnalyzer* analyzer = CARMAnalyzer::getInstance();
  // The analyzer is asked to stop before the companion agent stops and the JVM unloads; Join comes
  // last.
  analyzer->requestStop();
  yw1_agent_stop();
  SimpleJNI::unloadVM();
  QTR1_TRACE_IF(QTR1_FLOW, "Waiting for Analyzer to shutdown.");
  analyzer->Join();
  QTR1_TRACE_IF(QTR1_FLOW, "Analyzer Completed Shutdown.");
  QTR1_RETURN_VOID();
}

int QyMain(int argc, char** argv) {
  QTR1_FUNCTION("QyMain");
  setenv("QORM_COLLECTOR", "yz6", 1);
  // The working folder and log name are fixed first, so the configuration read after them resolves
  // relative paths in the program folder.
  prepareMsgFileName();
  prepare_startup(argc, argv);
  sendMessage("WJ_AGENT_STARTED", 4, nullptr, 0, __FILE_NAME__, "QyMain", __LINE__);
  const int rc = ygwmain(argc, argv);
  prepare_shutdown();
  // The event exists only when ServiceMain created it; setting it releases ServiceMain's wait so
  // it reports STOPPED.
  if (g_stopEvent != nullptr) SetEvent(g_stopEvent);
  QTR1_RETURN(rc);
}
