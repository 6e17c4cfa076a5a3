#include "CommandReaper.h"

#include <cerrno>
#include <cstring>

#include "win_errors.h"
#include "win_process.h"

namespace cmdrun {

CommandReaper::CommandReaper(Console& console, ProcessKiller& killer)
    : _console(console), _killer(killer) {
  _commandWait = [](win::ProcessHandle& command, DWORD ms, int* error) {
    return command.wait(ms, error);
  };
}

int CommandReaper::run(const std::vector<std::string>& args) {
  Arguments parsed = parseArguments(args);
  switch (parsed.mode) {
    case Arguments::Mode::kRunCommand:
      return runCommand(parsed.command, parsed.timeoutMs, parsed.timeoutExitCode);
    case Arguments::Mode::kKillByName:
      return killByName(parsed.name, false);
    case Arguments::Mode::kKillOrphans:
      return killByName(parsed.name, true);
    case Arguments::Mode::kUsage:
      break;
  }
  for (const char* line : kUsageLines) _console.out(line);
  return kFailureExitCode;
}

int CommandReaper::runCommand(const std::string& command, DWORD timeoutMs, int timeoutExitCode) {
  _console.out("command passed in is " + command);
  _console.out("timeout value passed in is " + std::to_string(timeoutMs));
  // No window and no inherited handles: the child sees /dev/null only.
  win::ProcessOptions options;
  options.input = win::InputMode::kNull;
  options.output = win::OutputMode::kNull;
  options.error = win::OutputMode::kNull;
  win::ChildProcess child;
  if (!child.start(command, options)) {
    _console.err("Error creating command process");
    return kFailureExitCode;
  }
  _console.out("Process PID is " + std::to_string(child.pid()));

  win::ProcessHandle handle;
  int waitError = 0;
  win::ProcessWait result = win::ProcessWait::kFailed;
  if (handle.open(child.pid(), 0)) {
    result = _commandWait(handle, timeoutMs, &waitError);
  } else {
    waitError = errno;
  }
  if (result == win::ProcessWait::kEnded) {
    _console.out("Finished command");
    child.wait(INFINITE);
    return child.status();
  }
  if (result == win::ProcessWait::kFailed) {
    // Handled like the time-out: the command must not outlive cmdreaper.
    _console.err("Waiting for the command process failed: " + std::string(strerror(waitError)));
  }
  _console.out("Finished command -- timeout");
  _console.out("Killing children");
  killCommandTree(child.pid());
  child.wait(kReapWaitMs);
  return timeoutExitCode;
}

void CommandReaper::killCommandTree(pid_t command) {
  size_t count = 0;
  NodeList victims;
  if (_forest.buildProcessForest(count, false)) {
    _console.out(std::to_string(count) + " processes found");
    const ProcessNode* commandNode = _forest.find(command);
    _forest.collectByPid(_forest.processRoot(), command, commandNode ? commandNode->startTime : 0,
                         victims);
    _console.out(std::to_string(victims.size()) + " children processes found");
    _console.out("Killing order");
  } else {
    // The command at least is known: it is this process's own child.
    _console.err("Unable to get process list to kill process");
    ProcessNode* alone = _forest.makeNode("", command, 0, 0);
    victims.push_back(alone);
  }
  for (auto it = victims.rbegin(); it != victims.rend(); ++it) {
    _console.out("Killing " + std::to_string((*it)->pid));
    _killer.killProcess((*it)->pid, (*it)->startTime);
  }
}

int CommandReaper::killByName(const std::string& name, bool orphansOnly) {
  size_t count = 0;
  if (!_forest.buildProcessForest(count)) {
    _console.err("Unable to get process list to kill process");
    return 0;
  }
  NodeList victims;
  if (orphansOnly) {
    _forest.collectOrphansByName(_forest.processRoot(), name, victims);
  } else {
    _forest.collectByName(_forest.processRoot(), name, victims);
  }
  if (victims.empty()) {
    _console.out(orphansOnly ? "Orphan processes were not found on the system"
                             : "Process was not found on the system");
    return 0;
  }
  _console.out((orphansOnly ? "Orphan process count was " : "count was ") +
               std::to_string(victims.size()));
  const char* prefix = orphansOnly ? "Killing orphan process " : "Killing ";
  for (auto it = victims.rbegin(); it != victims.rend(); ++it) {
    _console.out(prefix + std::to_string((*it)->pid));
    _killer.killProcess((*it)->pid, (*it)->startTime);
  }
  return 0;
}

}  // namespace cmdrun
