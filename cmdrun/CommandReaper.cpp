#include "CommandReaper.h"

#include <cerrno>
#include <cstring>
#include <memory>
#include <set>
#include <utility>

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
  NodeList victims;
  size_t seen = 0;
  if (freezeCommandTree(command, victims, seen)) {
    _console.out(std::to_string(seen) + " processes found");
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

bool CommandReaper::freezeCommandTree(pid_t command, NodeList& victims, size_t& seen) {
  using Key = std::pair<pid_t, unsigned long long>;
  std::set<Key> taken;
  unsigned long long commandStart = 0;
  seen = 0;
  // Each scan stops what it finds; one that finds nothing new has seen a
  // tree in which nothing runs that could start another process.
  for (int scan = 0; scan < kMaxFreezeScans; ++scan) {
    size_t count = 0;
    if (!_forest.buildProcessForest(count, false)) {
      if (scan == 0) return false;
      break;
    }
    if (scan == 0) {
      const ProcessNode* commandNode = _forest.find(command);
      commandStart = commandNode ? commandNode->startTime : 0;
      seen = count;
    }
    NodeList found;
    std::set<Key> inScan;
    auto add = [&](const NodeList& nodes) {
      for (const ProcessNode* node : nodes) {
        if (inScan.emplace(node->pid, node->startTime).second) found.push_back(node);
      }
    };
    NodeList below;
    _forest.collectByPid(_forest.processRoot(), command, commandStart, below);
    add(below);
    // A process taken before stays taken, even when it is no longer below
    // the command (its parent ended before it was stopped).
    for (const ProcessNode* victim : victims) {
      const ProcessNode* now = _forest.find(victim->pid);
      if (now != nullptr && now->startTime == victim->startTime) add(NodeList{now});
    }
    // The children of every process taken, wherever the forest put them: a
    // child listed before its parent (pids wrap) stays at the top level.
    for (size_t i = 0; i < found.size(); ++i) {
      below.clear();
      _forest.collectByPid(_forest.processRoot(), found[i]->pid, found[i]->startTime, below);
      add(below);
    }
    bool grew = false;
    for (const ProcessNode* node : found) {
      if (!taken.emplace(node->pid, node->startTime).second) continue;
      _killer.stopProcess(node->pid, node->startTime);
      // The forest is rebuilt by the next scan: keep a node of our own.
      auto kept = std::make_unique<ProcessNode>();
      kept->pid = node->pid;
      kept->parentPid = node->parentPid;
      kept->startTime = node->startTime;
      victims.push_back(_frozen.emplace_back(std::move(kept)).get());
      if (scan > 0) ++seen;  // started after the first scan
      grew = true;
    }
    if (!grew) break;
  }
  return true;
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
