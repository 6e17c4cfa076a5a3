// yz6agent: the transaction-tracking agent. Runs as the service "yz6agent",
// or in the console with a first argument that begins with "test".
#include <cstdio>
#include <cstring>
#include <unistd.h>

#include "ogx.h"
#include "qtr1.h"
#include "win_console.h"
#include "win_service.h"
#include "win_signal_watch.h"
#include "yz2main.h"

QTR1_UNIT("yz2main", "06.10");

namespace {

const char kUsage[] =
    "usage: yz6agent test [ARGS...]   console run (any first argument that begins with \"test\")\n"
    "       yz6agent                  service run (\"yz6agent\", in the foreground)\n"
    "Settings: YZ6_JAVA_HOME or JAVA_HOME (required), YZ6_CLASSPATH (the library folder,\n"
    "required), BRENWICK_HOME, YGW_CONSOLE_PORT, QTR1_TRACE, QTR1_TRACE_FILE.\n";

bool isHelpWord(const char* arg) {
  return strcmp(arg, "--help") == 0 || strcmp(arg, "-help") == 0 || strcmp(arg, "-h") == 0 ||
         strcmp(arg, "-?") == 0 || strcmp(arg, "/?") == 0;
}

}  // namespace

int main(int argc, char** argv) {
  QTR1_FUNCTION("main");
  if (argc >= 2 && isHelpWord(argv[1])) {
    fputs(kUsage, stdout);
    fflush(nullptr);
    _exit(0);
  }
  initServiceState();
  if (argc >= 2) {
    const char* first = argv[1];
    if (strncmp(first, "test", 4) != 0) {
      QTR1_TRACE_IF(QTR1_ERROR, "Error: Unknown option \"%s\" was specified.  Ending process.\n",
                    first);
      fputs(kUsage, stderr);
      fflush(nullptr);
      _exit(1);
    }
    QTR1_TRACE_IF(QTR1_FLOW, "Starting Tarnix for QJ DUVErivo in console mode.\n");
    // Before any thread starts: every thread (the JVM's too) inherits the
    // blocked mask, so the three signals reach only the watcher.
    WIN_StartSignalWatcher([] { OGX_Shutdown(1); },
                           [] { WIN_DispatchConsoleCtrlEvent(CTRL_LOGOFF_EVENT); });
    QyMain(argc, argv);
    WIN_StopSignalWatcher();
    fflush(nullptr);
    _exit(0);
  }
  const SERVICE_TABLE_ENTRYA table[] = {{"yz6agent", ServiceMain}, {nullptr, nullptr}};
  if (!StartServiceCtrlDispatcherA(table))
    ErrorHandler("In StartServiceCtrlDispatcher", GetLastError());
  fflush(nullptr);
  _exit(0);
}
