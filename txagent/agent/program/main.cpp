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

int main(int argc, char** argv) {
  QTR1_FUNCTION("main");
  initServiceState();
  if (argc >= 2) {
    const char* first = argv[1];
    if (strncmp(first, "test", 4) != 0) {
      QTR1_TRACE_IF(QTR1_ERROR, "Error: Unknown option \"%s\" was specified.  Ending process.\n",
                    first);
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
