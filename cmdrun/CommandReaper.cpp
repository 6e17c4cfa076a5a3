#include "CommandReaper.h"

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "win_errors.h"
#include "win_process.h"
#include "win_proclist.h"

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
  // pid -> start time of every process taken, and the pids whose stop
  // landed: such a process can neither end nor start another, so a later
  // scan need not read it again.
  std::unordered_map<pid_t, unsigned long long> taken;
  std::unordered_set<pid_t> stopped;
  std::vector<pid_t> pids;
  std::vector<win::ProcessEntry> others;  // the processes of a scan not taken before it
  std::string buffer;
  seen = 0;
  auto stop = [&](const win::ProcessEntry& entry, int scan) {
    taken[entry.pid] = entry.startTime;
    if (_killer.stopProcess(entry.pid, entry.startTime)) stopped.insert(entry.pid);
    auto kept = std::make_unique<ProcessNode>();
    kept->pid = entry.pid;
    kept->parentPid = entry.parentPid;
    kept->startTime = entry.startTime;
    kept->state = entry.state;
    victims.push_back(_frozen.emplace_back(std::move(kept)).get());
    if (scan > 0) ++seen;  // started after the first scan
  };
  // Each scan stops what it finds; one that finds nothing new has seen a
  // tree in which nothing runs that could start another process. A process
  // taken stays taken, even when it is no longer below the command: its
  // parent ended before it was stopped. One whose stop failed (it ended) is
  // read again: its pid may have gone to a new process.
  for (int scan = 0; scan < kMaxFreezeScans; ++scan) {
    if (!win::listProcessIds(pids)) {
      if (scan == 0) return false;
      break;
    }
    others.clear();
    for (pid_t pid : pids) {
      if (stopped.count(pid) != 0) continue;
      win::ProcessEntry entry;
      if (!win::readProcessEntry(pid, entry, buffer)) continue;  // ended meanwhile
      // The first scan counts every process it may open, as the kill by
      // name does; later ones ask only those they take.
      if (scan == 0 && win::probeProcess(pid) == 0) ++seen;
      others.push_back(entry);
    }
    if (scan == 0 && others.empty()) return false;
    const size_t before = victims.size();
    if (scan == 0) {
      for (const win::ProcessEntry& entry : others) {
        if (entry.pid == command && win::probeProcess(command) == 0) stop(entry, scan);
      }
    }
    // A child of a process taken, started no earlier than it (an earlier
    // one names an older holder of the pid), is taken in turn. The list is
    // in pid order, and a child may come before its parent after the pids
    // wrapped: go over it until a pass takes none.
    for (bool more = true; more;) {
      more = false;
      for (win::ProcessEntry& entry : others) {
        if (entry.pid == 0) continue;  // taken in an earlier pass
        auto known = taken.find(entry.pid);
        if (known != taken.end() && known->second == entry.startTime) continue;
        auto parent = taken.find(entry.parentPid);
        if (parent == taken.end() || entry.startTime < parent->second ||
            !_forest.mayCollect(entry.pid) || win::probeProcess(entry.pid) != 0) {
          continue;
        }
        stop(entry, scan);
        entry.pid = 0;
        more = true;
      }
    }
    if (victims.size() == before) break;
    // What a process started while its stop was on the way shows only once
    // the stop has landed.
    _killer.awaitStops();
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
