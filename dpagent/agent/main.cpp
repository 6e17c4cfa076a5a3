// yqza610: the data-provider agent. Runs as the service "DUDIVA", or in the
// console with a first argument TEST (any letter case).
#include <unicode/ucnv.h>
#include <unicode/uloc.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "QF_Main.h"
#include "agentComponents.h"
#include "agentProcess.h"
#include "qkv1.h"
#include "qtr1.h"
#include "serviceWrapper.h"
#include "vuvi.h"
#include "win_service.h"
#include "win_signal_watch.h"
#include "ygw.h"
#include "yqz0.h"

QTR1_UNIT("yqza610", "06.10");

namespace {

// ICU's default locale name, captured when the program is loaded.
const char* const g_defaultLocale = uloc_getDefault();

const char kServiceName[] = "DUDIVA";

// The console watcher's stop: runs on the watcher's thread.
void stopOnSignal(int sig) {
  QTR1_FUNCTION("stopOnSignal");
  QTR1_TRACE_IF(QTR1_ERROR, "Signal %d received, stopping the agent", sig);
  OGX_Shutdown(1);
}

const char kDefaultProduct[] = "Virivoru Agent";

// How long main waits, after the service has stopped, for QF_Main to finish
// its teardown on the worker thread (the stop's wait hint).
const DWORD kWorkerWaitMs = 15000;

// The service's stop routine, on the dispatcher's thread.
void stopAgentService() {
  QTR1_FUNCTION("ServiceCtrlHandler");
  const char* product = YQZ0_QueryProductSpec(YQZ2_PRODUCT_NAME);
  if (product != nullptr) {
    QTR1_TRACE_IF(QTR1_ERROR, "%s service being stopped", product);
  } else {
    QTR1_TRACE_IF(QTR1_ERROR, "%s Windows service being stopped", kDefaultProduct);
  }
  OGX_Shutdown(1);
}

// `agentFinished`: QF_Main has returned, so its registries are gone or
// will not be touched by it again.
void shutdownSteps(bool agentFinished) {
  QTR1_FUNCTION("main");
  const char* product = YQZ0_QueryProductSpec(YQZ2_PRODUCT_NAME);
  QTR1_Printf(&qtr1_entry, "%s shutdown in progress", product ? product : kDefaultProduct);

  const long child = getClientProcessHandle();
  const char* terminate = QKV1_GetEnv("YQZA_TERMINATE_CLIENT_PROCESS", 0);
  if (child > 0 && terminate != nullptr && terminate[0] == 'Y') {
    if (endClientProcess(child)) {
      QTR1_TRACE_IF(QTR1_DETAIL, "Child process with handle [%lx] terminated successfully", child);
    } else {
      QTR1_TRACE_IF(QTR1_ERROR, "Unable to terminate child process with handle [%lx], error code %d",
                    child, errno);
    }
  }

  OGX_Shutdown(1);
  if (agentFinished) {
    closeTableManagerWorkFile();
  } else {
    QTR1_TRACE_IF(QTR1_ERROR, "Error: agent still tearing down; table manager file left to it");
  }
  QTR1_Printf(&qtr1_entry, "%s shutdown complete", product ? product : kDefaultProduct);
}

bool isHelpWord(const char* arg) {
  return strcmp(arg, "--help") == 0 || strcmp(arg, "-help") == 0 || strcmp(arg, "-h") == 0 ||
         strcmp(arg, "-?") == 0 || strcmp(arg, "/?") == 0;
}

const char kUsage[] =
    "usage: yqza610 TEST [PROVIDER...]   console run (any letter case of TEST); providers:\n"
    "                                    APIS ASFS FILE HTTP ODBC POST SCRP SNMP SOCK, or NODP\n"
    "                                    (none: providers connect to the hub themselves)\n"
    "       yqza610                      service run (\"DUDIVA\", in the foreground)\n"
    "Settings: YQZA_DCH_PORT (the hub's loopback port, 1919), YGW_CONSOLE_PORT (the\n"
    "framework console), YQZ0_WORK_DIR (work folder), QTR1_TRACE, QTR1_TRACE_FILE.\n";

}  // namespace

int main(int argc, char** argv) {
  QTR1_FUNCTION("main");
  // A help word would otherwise start the service run.
  if (argc >= 2 && isHelpWord(argv[1])) {
    fputs(kUsage, stdout);
    QTR1_RETURN(0);
  }
  char task[512] = {};
  std::string instance;
  bool haveInstance = false;
  if (QKV1_Info(7, task, sizeof task) == 0 && task[0] != '\0') {
    QTR1_TRACE_IF(QTR1_DETAIL, "Starting taskname <%s>", task);
    QKV1_Main(&argc, &argv, task);
    haveInstance = instanceNameFromTask(task, &instance);
    if (!instance.empty()) QTR1_TRACE_IF(QTR1_ERROR, "Starting instance name <%s>", instance.c_str());
  }
  YQZA_SetInstanceName(haveInstance ? instance.c_str() : nullptr);

  if (g_defaultLocale != nullptr)
    QTR1_TRACE_IF(QTR1_ERROR, "Default codepage <%s> locale <%s>", ucnv_getDefaultName(),
                  g_defaultLocale);

  bool console = false;
  if (argc >= 2) {
    char first[10] = {};
    strncpy(first, argv[1], 9);
    if (!YQZ0_ConvertStringToUpper(first, 0)) {
      QTR1_TRACE_IF(QTR1_ERROR, "Error: YQZ0_ConvertStringToUpper failed for <%s>", first);
      QTR1_RETURN(1);
    }
    QTR1_TRACE_IF(QTR1_DETAIL, "Comparing argument <%s> against TEST", first);
    console = strcmp(first, "TEST") == 0;
  }

  bool agentFinished = true;
  if (console) {
    // A console run ends on SIGTERM or SIGINT as on the console's SHUTDOWN.
    if (!WIN_StartStopSignalWatcher(stopOnSignal))
      QTR1_TRACE_IF(QTR1_ERROR, "Error: cannot start the signal watcher");
    QF_Main(argc, argv);
    WIN_StopSignalWatcher();
  } else {
    setServiceWrapper(kServiceName, QF_Main, stopAgentService);
    const SERVICE_TABLE_ENTRYA table[] = {{kServiceName, ServiceMain}, {nullptr, nullptr}};
    if (!StartServiceCtrlDispatcherA(table))
      ErrorHandler("Error: starting as a system service.", GetLastError());
    // The service reports stopped before QF_Main has torn down.
    agentFinished = waitForServiceWorker(kWorkerWaitMs);
  }
  shutdownSteps(agentFinished);
  QTR1_RETURN(0);
}
