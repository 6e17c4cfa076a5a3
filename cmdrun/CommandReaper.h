// cmdreaper's two jobs: run one command under a time-out and kill its tree
// when the time runs out, or kill processes by executable name (or only the
// orphans among them).
#pragma once

#include <sys/types.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "CommandLine.h"
#include "Console.h"
#include "ProcessForest.h"
#include "ProcessKiller.h"
#include "win_prochandle.h"

namespace cmdrun {

class CommandReaper {
 public:
  // How the command is waited for; tests put in a wait that fails.
  using CommandWait = std::function<win::ProcessWait(win::ProcessHandle& command, DWORD ms,
                                                     int* error)>;

  // The console and the killer must outlive the object.
  CommandReaper(Console& console, ProcessKiller& killer);

  // The arguments after the program name; returns the exit code.
  int run(const std::vector<std::string>& args);

  // The command's exit code (128 + N when signal N ended it), the time-out
  // code after a time-out or a failed wait, kFailureExitCode when the
  // command cannot be started.
  int runCommand(const std::string& command, DWORD timeoutMs, int timeoutExitCode);
  // Always 0.
  int killByName(const std::string& name, bool orphansOnly);

  void setOwnPids(pid_t self, pid_t parent) { _forest.setOwnPids(self, parent); }
  void setCommandWait(CommandWait wait) { _commandWait = std::move(wait); }

 private:
  static constexpr DWORD kReapWaitMs = 1000;
  // A tree that still grows after this many scans (a process that may not be
  // stopped keeps starting others) is killed as far as it was found.
  static constexpr int kMaxFreezeScans = 50;

  void killCommandTree(pid_t command);
  // Stops the command and its descendants, scanning again until a scan
  // finds no new one. A scan reads only the stat line of each process it
  // has not stopped yet; it builds no forest. `victims` in the order found
  // (each node before its children), `seen` the processes of the first scan
  // and those that appeared below the command in later ones. False when
  // the first scan cannot read the process list.
  bool freezeCommandTree(pid_t command, NodeList& victims, size_t& seen);

  Console& _console;
  ProcessKiller& _killer;
  ProcessForest _forest;
  std::vector<std::unique_ptr<ProcessNode>> _frozen;  // the victims of a time-out
  CommandWait _commandWait;
};

}  // namespace cmdrun
