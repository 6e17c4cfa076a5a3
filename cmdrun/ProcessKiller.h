// Ends one process: first asks it to exit (SIGTERM, then SIGCONT so that a
// stopped process gets it) and gives it 5 s, then ends it (SIGKILL). Before
// a tree is killed its processes are stopped (SIGSTOP), so that none starts
// another while the tree is looked for. Tests put in a killer that records
// its calls.
#pragma once

#include <sys/types.h>

#include "Console.h"

namespace cmdrun {

class ProcessKiller {
 public:
  virtual ~ProcessKiller() = default;
  // `startTime` (clock ticks after boot, 0 for none) names the process that
  // had `pid` when the forest was built; another one under that pid is not
  // touched.
  virtual void killProcess(pid_t pid, unsigned long long startTime) = 0;
  // Stops the process (same `startTime` rule); silent when it is gone.
  virtual void stopProcess(pid_t pid, unsigned long long startTime) = 0;
};

class SignalKiller : public ProcessKiller {
 public:
  static constexpr unsigned kExitWaitMs = 5000;

  explicit SignalKiller(Console& console) : _console(console) {}
  void killProcess(pid_t pid, unsigned long long startTime) override;
  void stopProcess(pid_t pid, unsigned long long startTime) override;

 private:
  Console& _console;
};

}  // namespace cmdrun
