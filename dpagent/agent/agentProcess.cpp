#include "agentProcess.h"

#include <pthread.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>

#include "qtr1.h"

QTR1_UNIT("yqza610", "06.10");

bool endClientProcess(long pid) {
  QTR1_FUNCTION("endClientProcess");
  if (pid <= 0) {
    errno = EINVAL;
    QTR1_RETURN(false);
  }
  const pid_t p = static_cast<pid_t>(pid);
  if (kill(p, SIGKILL) != 0) {
    const int err = errno;
    // Already reaped or never ours: nothing left to end.
    if (err == ESRCH) QTR1_RETURN(true);
    errno = err;
    QTR1_RETURN(false);
  }
  // The process was started by us, so we reap it; SIGKILL cannot be held
  // off, so the wait is short. ECHILD: not our child, someone else reaps.
  while (waitpid(p, nullptr, 0) < 0 && errno == EINTR) {
  }
  QTR1_RETURN(true);
}

namespace {

std::mutex g_watchLock;  // guards the three below
bool g_watching = false;
pthread_t g_watcher;
sigset_t g_oldMask;
std::atomic<bool> g_ending{false};
std::function<void()> g_onStop;  // written before the watcher starts

void* watchSignals(void*) {
  QTR1_FUNCTION("watchSignals");
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  for (;;) {
    int sig = 0;
    if (sigwait(&set, &sig) != 0) continue;
    if (g_ending.load()) break;
    QTR1_TRACE_IF(QTR1_ERROR, "Signal %d received, stopping the agent", sig);
    g_onStop();
  }
  return nullptr;
}

}  // namespace

bool startConsoleStopWatcher(std::function<void()> onStop) {
  QTR1_FUNCTION("startConsoleStopWatcher");
  std::lock_guard<std::mutex> hold(g_watchLock);
  if (g_watching) QTR1_RETURN(false);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  if (pthread_sigmask(SIG_BLOCK, &set, &g_oldMask) != 0) QTR1_RETURN(false);
  g_onStop = std::move(onStop);
  g_ending.store(false);
  if (pthread_create(&g_watcher, nullptr, watchSignals, nullptr) != 0) {
    pthread_sigmask(SIG_SETMASK, &g_oldMask, nullptr);
    QTR1_TRACE_IF(QTR1_ERROR, "Error: cannot start the signal watcher");
    QTR1_RETURN(false);
  }
  g_watching = true;
  QTR1_RETURN(true);
}

void stopConsoleStopWatcher() {
  std::lock_guard<std::mutex> hold(g_watchLock);
  if (!g_watching) return;
  g_ending.store(true);
  pthread_kill(g_watcher, SIGTERM);  // wakes sigwait; ignored as g_ending is set
  pthread_join(g_watcher, nullptr);
  g_watching = false;
  // The two signals stay blocked: the process is ending, and a late stop
  // must not kill it half-way through its shutdown steps.
}
