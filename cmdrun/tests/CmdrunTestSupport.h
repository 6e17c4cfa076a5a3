// Doubles of the cmdreaper tests: a process list to order, a console and a
// killer that record.
#pragma once

#include <sys/types.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "Console.h"
#include "ProcessForest.h"
#include "ProcessKiller.h"
#include "win_proclist.h"

namespace cmdrun_test {

// A process list given by the test; listed in descending pid order so that
// the snapshot's own ordering is exercised.
class FakeProcesses : public win::ProcessSource {
 public:
  struct Proc {
    std::string name;
    pid_t parent = 0;
    char state = 'S';
    unsigned long long start = 100;
    int probe = 0;  // the errno of kill(pid, 0)
  };

  void add(pid_t pid, const std::string& name, pid_t parent, unsigned long long start = 100,
           char state = 'S', int probe = 0) {
    procs[pid] = Proc{name, parent, state, start, probe};
  }

  bool listPids(std::vector<pid_t>& pids) override {
    pids.clear();
    for (auto it = procs.rbegin(); it != procs.rend(); ++it) pids.push_back(it->first);
    return readable;
  }
  bool readFile(pid_t pid, const char* name, std::string& content) override {
    auto it = procs.find(pid);
    if (it == procs.end() || std::string(name) != "stat") return false;
    const Proc& p = it->second;
    content = std::to_string(pid) + " (" + p.name.substr(0, 15) + ") " + p.state + " " +
              std::to_string(p.parent);
    for (int field = 5; field <= 21; ++field) content += " 0";
    content += " " + std::to_string(p.start) + " 0 0\n";
    return true;
  }
  bool readExeLink(pid_t pid, std::string& target) override {
    auto it = procs.find(pid);
    if (it == procs.end() || it->second.state == 'Z') return false;
    target = "/opt/bin/" + it->second.name;
    return true;
  }
  int probe(pid_t pid) override { return procs.count(pid) ? procs[pid].probe : ESRCH; }

  std::map<pid_t, Proc> procs;
  bool readable = true;
};

class RecordingConsole : public cmdrun::Console {
 public:
  void out(const std::string& line) override { lines.emplace_back("out", line); }
  void err(const std::string& line) override { lines.emplace_back("err", line); }

  std::vector<std::string> of(const std::string& stream) const {
    std::vector<std::string> picked;
    for (const auto& l : lines) {
      if (l.first == stream) picked.push_back(l.second);
    }
    return picked;
  }
  bool has(const std::string& stream, const std::string& line) const {
    for (const auto& l : lines) {
      if (l.first == stream && l.second == line) return true;
    }
    return false;
  }
  // Index of the first line equal to `line` on either stream, -1 if none.
  int indexOf(const std::string& line) const {
    for (size_t i = 0; i < lines.size(); ++i) {
      if (lines[i].second == line) return static_cast<int>(i);
    }
    return -1;
  }

  std::vector<std::pair<std::string, std::string>> lines;
};

class RecordingKiller : public cmdrun::ProcessKiller {
 public:
  void killProcess(pid_t pid, unsigned long long startTime) override {
    kills.emplace_back(pid, startTime);
  }
  bool stopProcess(pid_t pid, unsigned long long) override {
    stops.push_back(pid);
    if (onStop) onStop(pid);
    auto failing = std::find(stopFails.begin(), stopFails.end(), pid);
    if (failing == stopFails.end()) return true;
    stopFails.erase(failing);
    return false;
  }
  void awaitStops() override {
    ++awaits;
    if (onAwait) onAwait();
  }
  std::vector<pid_t> pids() const {
    std::vector<pid_t> p;
    for (const auto& k : kills) p.push_back(k.first);
    return p;
  }
  std::vector<std::pair<pid_t, unsigned long long>> kills;
  std::vector<pid_t> stops;
  std::function<void(pid_t)> onStop;  // what happens while a process is stopped
  std::function<void()> onAwait;      // what shows once the stops have landed
  int awaits = 0;
  std::vector<pid_t> stopFails;       // a stop of one of these fails (once each)
};

inline std::vector<pid_t> pidsOf(const cmdrun::NodeList& nodes) {
  std::vector<pid_t> pids;
  for (const cmdrun::ProcessNode* n : nodes) pids.push_back(n->pid);
  return pids;
}

}  // namespace cmdrun_test
