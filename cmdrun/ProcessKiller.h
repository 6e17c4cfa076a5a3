// Ends one process: first asks it to exit (SIGTERM, then SIGCONT so that a
// stopped process gets it) and gives it 5 s, then ends it (SIGKILL). Before
// a tree is killed its processes are stopped (SIGSTOP), so that none starts
// another while the tree is looked for. Tests put in a killer that records
// its calls.
#pragma once

#include <sys/types.h>

#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

#include "Console.h"
#include "win_prochandle.h"

namespace cmdrun {

class ProcessKiller {
 public:
  virtual ~ProcessKiller() = default;
  // `startTime` (clock ticks after boot, 0 for none) names the process that
  // had `pid` when the forest was built; another one under that pid is not
  // touched.
  virtual void killProcess(pid_t pid, unsigned long long startTime) = 0;
  // Stops the process (same `startTime` rule). False, silently, when it is
  // gone or another process has the pid.
  virtual bool stopProcess(pid_t pid, unsigned long long startTime) = 0;
  // Waits until the processes stopped since the last call are seen stopped
  // or gone. A stop takes effect only once its process runs again, and one
  // in the middle of starting a child finishes that first: a look for new
  // children made before then can miss one.
  virtual void awaitStops() {}
};

class SignalKiller : public ProcessKiller {
 public:
  static constexpr unsigned kExitWaitMs = 5000;

  explicit SignalKiller(Console& console) : _console(console) {}
  void killProcess(pid_t pid, unsigned long long startTime) override;
  bool stopProcess(pid_t pid, unsigned long long startTime) override;
  // Gives up after kStopWaitMs: a process in an uninterruptible wait shows
  // its stop only later.
  void awaitStops() override;
  static constexpr unsigned kStopWaitMs = 2000;

 private:
  // A process stopped here is killed through the handle its stop opened
  // (no second open and start-time check). The count kept is bounded so
  // that a huge tree does not run out of descriptors; beyond it a handle is
  // closed after the stop and the kill opens the process again.
  static constexpr size_t kMaxKeptHandles = 256;
  struct Stopped {
    unsigned long long startTime = 0;
    std::unique_ptr<win::ProcessHandle> handle;
  };

  Console& _console;
  std::unordered_map<pid_t, Stopped> _stopped;
  // pid and start time of each stop not yet seen to have landed.
  std::vector<std::pair<pid_t, unsigned long long>> _landing;
};

}  // namespace cmdrun
