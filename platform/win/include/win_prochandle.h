// A handle on any process of the system, in place of OpenProcess,
// TerminateProcess and a wait on a process handle. It rests on a pidfd, so
// once open it keeps naming the same process even when its pid is reused.
#pragma once

#include <sys/types.h>

#include "win_base.h"

namespace win {

enum class ProcessWait {
  kEnded,     // the process has ended (a zombie counts as ended)
  kTimedOut,  // the limit passed first
  kFailed,    // the wait itself failed
};

class ProcessHandle {
 public:
  ProcessHandle() = default;
  ~ProcessHandle();
  ProcessHandle(const ProcessHandle&) = delete;
  ProcessHandle& operator=(const ProcessHandle&) = delete;

  // Opens `pid`. With a nonzero `startTime` (clock ticks after boot, as the
  // process list gives it) the process must still be the one that started
  // then: another process under a reused pid is refused like an absent one.
  // False with the Windows error in `*error`: ERROR_INVALID_PARAMETER for an
  // absent or replaced process, ERROR_ACCESS_DENIED for EPERM.
  [[nodiscard]] bool open(pid_t pid, unsigned long long startTime, DWORD* error = nullptr);
  bool isOpen() const { return _fd >= 0; }
  pid_t pid() const { return _pid; }

  // Sends a signal through the pidfd. False with the Windows error.
  [[nodiscard]] bool signal(int signalNumber, DWORD* error = nullptr);

  // Waits for the end of the process: INFINITE, or a limit in milliseconds
  // on a steady clock. EINTR is retried with the time left. kFailed with the
  // errno in `*error` (when given) when the wait cannot be made.
  ProcessWait wait(DWORD milliseconds, int* error = nullptr);

  void close();

 private:
  int _fd = -1;
  pid_t _pid = 0;
};

}  // namespace win
