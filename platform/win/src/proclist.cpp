#include "win_proclist.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <sstream>

#include "win_errors.h"

namespace win {

namespace {

ProcessSource* gSource = nullptr;

ProcessSource& source() {
  static ProcfsSource system;
  return gSource ? *gSource : system;
}

std::string baseName(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

bool ProcfsSource::listPids(std::vector<pid_t>& pids) {
  pids.clear();
  DIR* dir = opendir(_root.c_str());
  if (!dir) return false;
  while (struct dirent* entry = readdir(dir)) {
    char* end = nullptr;
    long pid = strtol(entry->d_name, &end, 10);
    if (end != entry->d_name && *end == '\0' && pid > 0) pids.push_back(static_cast<pid_t>(pid));
  }
  closedir(dir);
  return true;
}

bool ProcfsSource::readFile(pid_t pid, const char* name, std::string& content) {
  content.clear();
  std::string path = _root + "/" + std::to_string(pid) + "/" + name;
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buffer[4096];
  ssize_t n;
  while ((n = read(fd, buffer, sizeof buffer)) > 0) content.append(buffer, static_cast<size_t>(n));
  close(fd);
  return n == 0;
}

bool ProcfsSource::readExeLink(pid_t pid, std::string& target) {
  std::string path = _root + "/" + std::to_string(pid) + "/exe";
  char buffer[4096];
  ssize_t n = readlink(path.c_str(), buffer, sizeof buffer);
  if (n <= 0) return false;
  target.assign(buffer, static_cast<size_t>(n));
  return true;
}

int ProcfsSource::probe(pid_t pid) { return ::kill(pid, 0) == 0 ? 0 : errno; }

void setProcessSource(ProcessSource* replacement) { gSource = replacement; }

bool parseProcStat(const std::string& stat, ProcessEntry& entry, std::string& comm) {
  size_t open = stat.find('(');
  size_t close = stat.rfind(')');
  if (open == std::string::npos || close == std::string::npos || close < open) return false;
  entry.pid = static_cast<pid_t>(atol(stat.c_str()));
  comm = stat.substr(open + 1, close - open - 1);
  std::istringstream rest(stat.substr(close + 1));
  std::string field;
  std::vector<std::string> fields;
  while (rest >> field) fields.push_back(field);
  // After the name: state(3) ppid(4) ... starttime(22).
  if (fields.size() < 20) return false;
  entry.state = fields[0][0];
  entry.parentPid = static_cast<pid_t>(atol(fields[1].c_str()));
  entry.startTime = strtoull(fields[19].c_str(), nullptr, 10);
  return true;
}

bool snapshotProcesses(std::vector<ProcessEntry>& processes, bool withImageNames) {
  processes.clear();
  ProcessSource& from = source();
  std::vector<pid_t> pids;
  if (!from.listPids(pids)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return false;
  }
  std::sort(pids.begin(), pids.end());
  for (pid_t pid : pids) {
    std::string stat, comm;
    ProcessEntry entry;
    if (!from.readFile(pid, "stat", stat) || !parseProcStat(stat, entry, comm)) continue;
    entry.pid = pid;
    if (!withImageNames) {
      processes.push_back(entry);
      continue;
    }
    std::string text;
    const std::string deleted = " (deleted)";
    if (from.readExeLink(pid, text) && !text.empty()) {
      if (text.size() > deleted.size() &&
          text.compare(text.size() - deleted.size(), deleted.size(), deleted) == 0) {
        text.erase(text.size() - deleted.size());
      }
      entry.imageName = baseName(text);
    } else if (from.readFile(pid, "cmdline", text) && !text.empty() && text[0] != '\0') {
      entry.imageName = baseName(std::string(text.c_str()));
    } else {
      entry.imageName = comm;
    }
    processes.push_back(entry);
  }
  return true;
}

ProcessAccess openProcess(pid_t pid) {
  if (pid <= 0) return ProcessAccess::kGone;
  ProcessSource& from = source();
  std::string stat, comm;
  ProcessEntry entry;
  if (!from.readFile(pid, "stat", stat) || !parseProcStat(stat, entry, comm)) {
    return ProcessAccess::kGone;
  }
  if (entry.state == 'Z' || entry.state == 'X') return ProcessAccess::kGone;
  int error = from.probe(pid);
  if (error == 0) return ProcessAccess::kOpen;
  return error == EPERM ? ProcessAccess::kDenied : ProcessAccess::kGone;
}

int probeProcess(pid_t pid) { return pid <= 0 ? ESRCH : source().probe(pid); }

bool readProcessEntry(pid_t pid, ProcessEntry& entry) {
  if (pid <= 0) return false;
  std::string stat, comm;
  if (!source().readFile(pid, "stat", stat) || !parseProcStat(stat, entry, comm)) return false;
  entry.pid = pid;
  return true;
}

}  // namespace win
