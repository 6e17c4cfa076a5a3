// Service control manager stand-in: dispatcher, control delivery from
// signals, status reports.
#include "win_service.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <pthread.h>
#include <string>
#include <strings.h>
#include <unistd.h>

#include "qsf1.h"
#include "qtr1.h"

QTR1_UNIT("win", "01.00");

namespace {

// Bytes on the wake pipe besides signal numbers (all below 65).
constexpr unsigned char kWake = 'W';
// Written by runServiceMain after ServiceMain returns; like kWake, the loop treats it only as a
// reason to leave poll and recheck its state.
constexpr unsigned char kServiceDone = 'Q';

// The signals turned into controls: SIGTERM and SIGINT hold a stop, SIGHUP holds a shutdown.
// Installing handlers, restoring them and the thread mask all go over this list.
const int kSignals[] = {SIGTERM, SIGINT, SIGHUP};

// One dispatcher per process; the state is guarded by its lock. Never
// destroyed: a service's threads may still report while the process exits.
struct Dispatcher {
  std::mutex lock;
  // True from the start to the end of StartServiceCtrlDispatcherA; registration, reports and sent
  // controls fail while it is false.
  bool running = false;
  std::string serviceName;
  LPHANDLER_FUNCTION handler = nullptr;
  SERVICE_STATUS_HANDLE handle = 0;        // 0 until registered
  // Each run's first registration takes the next value, so a handle from an earlier run fails
  // SetServiceStatus's equality check.
  SERVICE_STATUS_HANDLE lastHandle = 0x51; // handles are never reused
  DWORD accepted = 0;                      // controls accepted by the last report
  bool stopped = false;                    // STOPPED was reported
  bool heldStop = false;                   // stop from a signal, not yet accepted
  bool heldShutdown = false;
  std::deque<DWORD> queue;                 // controls from WIN_SendServiceControl
  // Path from WIN_SERVICE_STATUS_FILE; empty turns the status lines off.
  std::string statusFile;
  // Reports left until the failing one, counted down by SetServiceStatus; 0 means no report fails.
  unsigned failCountdown = 0;
  DWORD failError = ERROR_INVALID_HANDLE;
  // Every successful report, kept across runs until WIN_TakeServiceStatusReports takes them.
  std::vector<SERVICE_STATUS> reports;
};

// The function-local static creates the dispatcher once, on first use, even when several threads
// call this first.
Dispatcher& D() {
  static Dispatcher* d = new Dispatcher;
  return *d;
}

// Written by the signal handler, so a plain atomic int.
std::atomic<int> g_wakeFd{-1};
std::atomic<bool> g_serviceDone{false};

// Runs in signal context, so it only loads an atomic and writes one byte; errno is saved and
// restored because write may change it under the interrupted code.
void onSignal(int sig) {
  int saved = errno;
  int fd = g_wakeFd.load();
  if (fd >= 0) {
    unsigned char b = static_cast<unsigned char>(sig);
    // If the non-blocking pipe is full, the write fails and this signal's byte is dropped.
    ssize_t ignored = write(fd, &b, 1);
    (void)ignored;
  }
  errno = saved;
}

// Wakes the dispatcher loop from other threads; does nothing when no dispatcher runs, since the fd
// is then -1.
void wake(unsigned char what) {
  int fd = g_wakeFd.load();
  if (fd >= 0) {
    ssize_t ignored = write(fd, &what, 1);
    (void)ignored;
  }
}

// Gives the SERVICE_ACCEPT bit the last report must carry before WIN_SendServiceControl queues a
// control; PAUSE and CONTINUE both need SERVICE_ACCEPT_PAUSE_CONTINUE.
DWORD acceptBitFor(DWORD control) {
  switch (control) {
    case SERVICE_CONTROL_STOP:
      return SERVICE_ACCEPT_STOP;
    case SERVICE_CONTROL_PAUSE:
    case SERVICE_CONTROL_CONTINUE:
      return SERVICE_ACCEPT_PAUSE_CONTINUE;
    case SERVICE_CONTROL_SHUTDOWN:
      return SERVICE_ACCEPT_SHUTDOWN;
    default:
      return 0;  // interrogate and user codes need no acceptance
  }
}

// Called under the lock at each dispatcher start. The status file is always reset; the fail
// countdown changes only when the variable is set, so a value from WIN_FailServiceStatusAt
// otherwise stays.
void readSettings() {
  const char* file = getenv("WIN_SERVICE_STATUS_FILE");
  D().statusFile = file != nullptr ? file : "";
  const char* fail = getenv("WIN_SERVICE_STATUS_FAIL_AT");
  if (fail != nullptr && fail[0] != '\0') {
    unsigned n = 0, err = ERROR_INVALID_HANDLE;
    char extra = 0;
    // Accepts "n" or "n:err": "3" fails the third report with ERROR_INVALID_HANDLE, "2:5" fails
    // the second with error 5; a trailing character makes got 3, and that value is ignored, as is
    // text with no leading number.
    int got = sscanf(fail, "%u:%u%c", &n, &err, &extra);
    if (got == 1 || got == 2) {
      D().failCountdown = n;
      D().failError = err;
    } else {
      QTR1_FUNCTION("StartServiceCtrlDispatcherA");
      QTR1_Printf(&qtr1_entry, "Error: WIN_SERVICE_STATUS_FAIL_AT <%s> is not valid; ignored",
                  fail);
    }
  }
}

// REQUIRES: the dispatcher's lock held.
void appendStatusLine(const SERVICE_STATUS& s) {
  QTR1_FUNCTION("SetServiceStatus");
  // With no file configured, the report is kept only in memory.
  if (D().statusFile.empty()) return;
  // Three unsigned values of at most ten digits each, plus the labels, fit within 96 bytes.
  char line[96];
  int n = snprintf(line, sizeof line, "state=%u exit=%u hint=%u\n", s.dwCurrentState,
                   s.dwWin32ExitCode, s.dwWaitHint);
  // Opened and closed for each line with O_APPEND, so each line lands at the current end of the
  // file.
  int fd = QSF1_Open(D().statusFile.c_str(), O_WRONLY | O_APPEND | O_CREAT, 0644);
  if (fd < 0) {
    QTR1_Printf(&qtr1_entry, "Error: cannot open status file %s: %s", D().statusFile.c_str(),
                QSF1_ErrorText(errno));
    return;
  }
  // One write per line, so that a reader never sees half a line.
  if (write(fd, line, static_cast<size_t>(n)) != n)
    QTR1_Printf(&qtr1_entry, "Error: cannot write status file %s: %s", D().statusFile.c_str(),
                strerror(errno));
  close(fd);
}

// Takes the next control to deliver, or returns false. REQUIRES: the dispatcher's lock held.
bool nextControl(DWORD* control) {
  // Nothing is delivered before a handler is registered or after STOPPED was reported; held
  // signals and queued controls wait, and are cleared at the next start.
  if (D().handler == nullptr || D().stopped) return false;
  // Held signals go before queued controls, stop before shutdown. A held one goes out only once
  // the last report accepts it; until then it stays held, and SetServiceStatus wakes the loop when
  // a report accepts it.
  if (D().heldStop && (D().accepted & SERVICE_ACCEPT_STOP)) {
    D().heldStop = false;
    *control = SERVICE_CONTROL_STOP;
    return true;
  }
  if (D().heldShutdown && (D().accepted & SERVICE_ACCEPT_SHUTDOWN)) {
    D().heldShutdown = false;
    *control = SERVICE_CONTROL_SHUTDOWN;
    return true;
  }
  // Queued controls were checked against acceptance when queued, so they go out in FIFO order
  // without a second check.
  if (!D().queue.empty()) {
    *control = D().queue.front();
    D().queue.pop_front();
    return true;
  }
  return false;
}

// Built on the dispatcher thread's stack; it stays valid while proc runs because the dispatcher
// joins the thread before returning.
struct ServiceStart {
  LPSERVICE_MAIN_FUNCTIONA proc;
  char* argv[2];
};

// Body of the service thread: runs ServiceMain with argc 1 and the service name as argv[0], then
// flags completion.
void* runServiceMain(void* arg) {
  QTR1_FUNCTION("ServiceMain");
  ServiceStart* start = static_cast<ServiceStart*>(arg);
  // An exception leaving a thread function would end the process through std::terminate, so it is
  // caught and logged here.
  try {
    start->proc(1, start->argv);
  } catch (...) {
    QTR1_Printf(&qtr1_entry, "Error: ServiceMain of %s ended by an exception", start->argv[0]);
  }
  // The flag is set before the byte is written, so the loop woken by that byte sees it.
  g_serviceDone.store(true);
  wake(kServiceDone);
  return nullptr;
}

}  // namespace

// Only the first table entry is used. ServiceMain runs on a new thread while the calling thread
// turns signals and queued controls into handler calls until ServiceMain returns; a second call
// during a run fails.
BOOL StartServiceCtrlDispatcherA(const SERVICE_TABLE_ENTRYA* table) {
  QTR1_FUNCTION("StartServiceCtrlDispatcherA");
  if (table == nullptr || table[0].lpServiceName == nullptr || table[0].lpServiceProc == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    QTR1_RETURN(FALSE);
  }
  // The wake pipe lives as long as the process: a signal handler that is
  // still running when a dispatcher ends must not write into a reused fd.
  static int fds[2] = {-1, -1};
  {
    std::lock_guard<std::mutex> hold(D().lock);
    if (D().running) {
      SetLastError(ERROR_SERVICE_ALREADY_RUNNING);
      QTR1_RETURN(FALSE);
    }
    // The pipe comes from the first start that reaches this point and is reused by later ones; a
    // failure is reported as ERROR_NOT_ENOUGH_MEMORY.
    if (fds[0] < 0 && pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      QTR1_RETURN(FALSE);
    }
    // Per-run state is reset so no handler, handle or held stop from an earlier run carries over;
    // reports are kept until taken.
    D().running = true;
    D().serviceName = table[0].lpServiceName;
    D().handler = nullptr;
    D().handle = 0;
    D().accepted = 0;
    D().stopped = false;
    D().heldStop = D().heldShutdown = false;
    D().queue.clear();
    readSettings();
  }
  g_serviceDone.store(false);
  // Bytes left in the reused pipe from an earlier run are drained so they do not become a stop
  // now; the non-blocking read ends the loop once the pipe is empty.
  unsigned char stale[64];
  while (read(fds[0], stale, sizeof stale) > 0) {
  }
  // Published only after draining; until now onSignal writes nothing.
  g_wakeFd.store(fds[1]);

  struct sigaction action, previous[3];
  memset(&action, 0, sizeof action);
  action.sa_handler = onSignal;
  // SA_RESTART lets restartable system calls interrupted by these signals resume instead of
  // failing with EINTR.
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  // The previous dispositions are kept and restored after the run.
  for (int i = 0; i < 3; ++i) sigaction(kSignals[i], &action, &previous[i]);

  // The service's threads start with the control signals blocked, so the
  // signals reach this thread and do not interrupt the service's calls.
  sigset_t controlSignals, oldMask;
  sigemptyset(&controlSignals);
  for (int sig : kSignals) sigaddset(&controlSignals, sig);
  pthread_sigmask(SIG_BLOCK, &controlSignals, &oldMask);
  // argv[0] points into serviceName's buffer, which is not changed again until the next start.
  ServiceStart start{table[0].lpServiceProc, {&D().serviceName[0], nullptr}};
  pthread_t serviceThread;
  int rc = pthread_create(&serviceThread, nullptr, runServiceMain, &start);
  // The new thread took the blocked mask at creation, so this thread can unblock at once and
  // receive the signals itself.
  pthread_sigmask(SIG_UNBLOCK, &controlSignals, nullptr);

  if (rc == 0) {
    QTR1_TRACE_IF(QTR1_FLOW, "Service %s started", D().serviceName.c_str());
    bool done = false;
    while (!done) {
      struct pollfd p = {fds[0], POLLIN, 0};
      // The time limit only guards against a lost done byte.
      int ready = poll(&p, 1, 250);
      if (ready > 0) {
        unsigned char bytes[64];
        ssize_t n;
        // Read until the non-blocking pipe is empty; only signal bytes set flags, while the wake
        // and done bytes just end the poll.
        while ((n = read(fds[0], bytes, sizeof bytes)) > 0) {
          std::lock_guard<std::mutex> hold(D().lock);
          for (ssize_t i = 0; i < n; ++i) {
            if (bytes[i] == SIGTERM || bytes[i] == SIGINT) D().heldStop = true;
            if (bytes[i] == SIGHUP) D().heldShutdown = true;
          }
        }
      }
      // Once ServiceMain has returned, no more controls are delivered, even ones still held or
      // queued.
      if (g_serviceDone.load()) break;
      // Delivers every deliverable control one at a time, taking the lock only to pick it and read
      // the handler.
      for (;;) {
        DWORD control = 0;
        LPHANDLER_FUNCTION handler;
        {
          std::lock_guard<std::mutex> hold(D().lock);
          if (!nextControl(&control)) break;
          handler = D().handler;
        }
        QTR1_TRACE_IF(QTR1_FLOW, "Delivering control %u to %s", control, D().serviceName.c_str());
        // Called without D().lock: the handler reports its status.
        handler(control);
      }
      done = g_serviceDone.load();
    }
    // ServiceMain has already returned, so this join does not wait on it for long.
    pthread_join(serviceThread, nullptr);
  }

  // Dispositions and this thread's mask go back to what they were before the call.
  for (int i = 0; i < 3; ++i) sigaction(kSignals[i], &previous[i], nullptr);
  pthread_sigmask(SIG_SETMASK, &oldMask, nullptr);
  // From here onSignal and wake write nothing; the pipe itself stays open for the next run.
  g_wakeFd.store(-1);

  std::lock_guard<std::mutex> hold(D().lock);
  // A run ends cleanly only if the last accepted report was STOPPED.
  if (rc == 0 && !D().stopped)
    QTR1_Printf(&qtr1_entry, "Error: ServiceMain of %s returned without reporting stopped",
                D().serviceName.c_str());
  D().running = false;
  D().handler = nullptr;
  D().handle = 0;
  D().queue.clear();
  // If the thread never started, the run is undone the same way and the call fails.
  if (rc != 0) {
    QTR1_Printf(&qtr1_entry, "Error: cannot start the service thread: %s", strerror(rc));
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    QTR1_RETURN(FALSE);
  }
  QTR1_RETURN(TRUE);
}

// Matches the name case-insensitively against the running service. A second registration in the
// same run replaces the handler but returns the same handle.
SERVICE_STATUS_HANDLE RegisterServiceCtrlHandlerA(const char* name, LPHANDLER_FUNCTION handler) {
  QTR1_FUNCTION("RegisterServiceCtrlHandlerA");
  std::lock_guard<std::mutex> hold(D().lock);
  if (!D().running) {
    SetLastError(ERROR_SERVICE_NOT_IN_EXE);
    QTR1_RETURN(SERVICE_STATUS_HANDLE{0});
  }
  if (handler == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    QTR1_RETURN(SERVICE_STATUS_HANDLE{0});
  }
  if (name == nullptr || strcasecmp(name, D().serviceName.c_str()) != 0) {
    SetLastError(ERROR_SERVICE_DOES_NOT_EXIST);
    QTR1_RETURN(SERVICE_STATUS_HANDLE{0});
  }
  D().handler = handler;
  if (D().handle == 0) D().handle = ++D().lastHandle;
  QTR1_RETURN(D().handle);
}

// Checks handle, pointer and state before counting the report against the fail countdown; only a
// report that passes all of these is recorded, written to the status file and used for acceptance.
BOOL SetServiceStatus(SERVICE_STATUS_HANDLE handle, SERVICE_STATUS* status) {
  QTR1_FUNCTION("SetServiceStatus");
  std::lock_guard<std::mutex> hold(D().lock);
  if (!D().running || handle == 0 || handle != D().handle) {
    SetLastError(ERROR_INVALID_HANDLE);
    QTR1_Printf(&qtr1_entry, "Error: status report with unknown handle %lu",
                static_cast<unsigned long>(handle));
    QTR1_RETURN(FALSE);
  }
  if (status == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    QTR1_RETURN(FALSE);
  }
  if (status->dwCurrentState < SERVICE_STOPPED || status->dwCurrentState > SERVICE_PAUSED) {
    SetLastError(ERROR_INVALID_DATA);
    QTR1_Printf(&qtr1_entry, "Error: status report with state %u", status->dwCurrentState);
    QTR1_RETURN(FALSE);
  }
  // With a countdown of 2, the first valid report lowers it to 1 and succeeds, the second lowers
  // it to 0 and fails, and later reports succeed because it stays 0.
  if (D().failCountdown > 0 && --D().failCountdown == 0) {
    SetLastError(D().failError);
    QTR1_Printf(&qtr1_entry, "Error: status report state=%u failed with error %u",
                status->dwCurrentState, D().failError);
    QTR1_RETURN(FALSE);
  }
  const SERVICE_STATUS s = *status;
  QTR1_TRACE_IF(QTR1_FLOW,
                "Service %s status state=%u accepted=%u exit=%u specific=%u checkpoint=%u hint=%u",
                D().serviceName.c_str(), s.dwCurrentState, s.dwControlsAccepted, s.dwWin32ExitCode,
                s.dwServiceSpecificExitCode, s.dwCheckPoint, s.dwWaitHint);
  D().reports.push_back(s);
  appendStatusLine(s);
  // STOPPED clears acceptance, so nothing more is delivered in this run.
  D().stopped = s.dwCurrentState == SERVICE_STOPPED;
  D().accepted = D().stopped ? 0 : s.dwControlsAccepted;
  // Wakes the loop at once when this report makes a held signal deliverable; without it the stop
  // would wait for the 250 ms poll limit.
  if ((D().heldStop && (D().accepted & SERVICE_ACCEPT_STOP)) ||
      (D().heldShutdown && (D().accepted & SERVICE_ACCEPT_SHUTDOWN)))
    wake(kWake);
  QTR1_RETURN(TRUE);
}

// Queues a control for the dispatcher thread. It is refused when no live service can take it or
// when the last report does not accept it; PAUSE after a report accepting only STOP fails with
// ERROR_SERVICE_CANNOT_ACCEPT_CTRL.
BOOL WIN_SendServiceControl(DWORD control) {
  std::lock_guard<std::mutex> hold(D().lock);
  if (!D().running || D().handler == nullptr || D().stopped) {
    SetLastError(ERROR_SERVICE_NOT_ACTIVE);
    return FALSE;
  }
  DWORD need = acceptBitFor(control);
  if (need != 0 && (D().accepted & need) == 0) {
    SetLastError(ERROR_SERVICE_CANNOT_ACCEPT_CTRL);
    return FALSE;
  }
  D().queue.push_back(control);
  wake(kWake);
  return TRUE;
}

// n = 1 fails the next valid report and 0 turns failing off; a later dispatcher start may replace
// this from the environment.
void WIN_FailServiceStatusAt(unsigned n, DWORD error) {
  std::lock_guard<std::mutex> hold(D().lock);
  D().failCountdown = n;
  D().failError = error;
}

// Swapping leaves the stored list empty, so each report is returned by exactly one call.
std::vector<SERVICE_STATUS> WIN_TakeServiceStatusReports() {
  std::lock_guard<std::mutex> hold(D().lock);
  std::vector<SERVICE_STATUS> out;
  out.swap(D().reports);
  return out;
}
