#include "agentProcess.h"

#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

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
