/*
 * Holds a Linux pidfd for another process so it can be signalled and awaited without being
 * confused by pid reuse. open takes the pidfd and, when given a start time, compares it with the
 * one readProcessEntry reports; signal sends through pidfd_send_signal; wait polls the pidfd,
 * which becomes readable when the process ends. close resets the state and runs at the start of
 * every open and on destruction.
 */
#include "win_prochandle.h"

#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "win_errors.h"
#include "win_proclist.h"

namespace win {

namespace {

DWORD openError(int error) {
  // ESRCH, no such process, is answered like an invalid pid; other errno values go through
  // errorFromErrno.
  if (error == ESRCH) return ERROR_INVALID_PARAMETER;
  return errorFromErrno(error);
}

}  // namespace

ProcessHandle::~ProcessHandle() { close(); }

void ProcessHandle::close() {
  if (_fd >= 0) ::close(_fd);
  _fd = -1;
  _pid = 0;
}

bool ProcessHandle::open(pid_t pid, unsigned long long startTime, DWORD* error) {
  close();
  auto fail = [&](DWORD code) {
    SetLastError(code);
    if (error) *error = code;
    return false;
  };
  if (pid <= 0) return fail(ERROR_INVALID_PARAMETER);
  int fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  if (fd < 0) return fail(openError(errno));
  // The pidfd is taken first: a start time read after it belongs to the
  // process the pidfd holds, or the pid was reused before the open.
  if (startTime != 0) {
    ProcessEntry entry;
    if (!readProcessEntry(pid, entry) || entry.startTime != startTime) {
      ::close(fd);
      return fail(ERROR_INVALID_PARAMETER);
    }
  }
  _fd = fd;
  _pid = pid;
  return true;
}

bool ProcessHandle::signal(int signalNumber, DWORD* error) {
  if (_fd < 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    if (error) *error = ERROR_INVALID_HANDLE;
    return false;
  }
  // The signal goes to the process the pidfd refers to, even if its pid has been reused meanwhile.
  if (syscall(SYS_pidfd_send_signal, _fd, signalNumber, nullptr, 0) == 0) return true;
  DWORD code = openError(errno);
  SetLastError(code);
  if (error) *error = code;
  return false;
}

// Returns kEnded, kTimedOut, or kFailed with an errno value in *error; kEnded only reports the
// end, no exit status is collected.
ProcessWait ProcessHandle::wait(DWORD milliseconds, int* error) {
  if (_fd < 0) {
    if (error) *error = EBADF;
    return ProcessWait::kFailed;
  }
  using Clock = std::chrono::steady_clock;
  auto deadline = Clock::now() + std::chrono::milliseconds(milliseconds);
  for (;;) {
    int limit = -1;
    if (milliseconds != INFINITE) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      // The remaining time is clamped to poll's int range; once the deadline has passed, 0 makes
      // one last check without waiting.
      limit = left > 0 ? static_cast<int>(std::min<long long>(left, 0x7fffffff)) : 0;
    }
    struct pollfd p = {_fd, POLLIN, 0};
    int n = poll(&p, 1, limit);
    if (n > 0) {
      // Readiness without POLLIN, such as POLLERR or POLLNVAL, is a failure reported as EIO.
      if (p.revents & POLLIN) return ProcessWait::kEnded;
      if (error) *error = EIO;
      return ProcessWait::kFailed;
    }
    if (n == 0) {
      if (milliseconds != INFINITE && Clock::now() >= deadline) return ProcessWait::kTimedOut;
      continue;  // a limit above what one poll takes
    }
    // After an interruption the remaining time is computed again before the next poll.
    if (errno == EINTR) continue;
    if (error) *error = errno;
    return ProcessWait::kFailed;
  }
}

}  // namespace win
