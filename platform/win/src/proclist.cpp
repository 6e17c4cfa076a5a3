/*
 * Reads the process list and per-process details from procfs through a ProcessSource, which
 * setProcessSource can replace. snapshotProcesses lists pids, parses each stat line for state,
 * parent and start time, and can add an image name taken from the exe link, the command line or
 * the short name. The remaining functions answer questions about one process through the same
 * source. A process that vanishes between listing and reading is skipped or reported gone.
 */
#include "win_proclist.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "win_errors.h"

namespace win {

namespace {

// Null means the built-in procfs source; a replacement is stored without being deleted here and
// must outlive its use.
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

// Only names that are entirely a positive decimal number are taken; other procfs entries are
// skipped.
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
  // Called for every process of a list: no allocation for the path.
  char path[512];
  int length = snprintf(path, sizeof path, "%s/%d/%s", _root.c_str(), static_cast<int>(pid), name);
  // A path that would not fit is rejected rather than opened cut short.
  if (length < 0 || static_cast<size_t>(length) >= sizeof path) return false;
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buffer[4096];
  ssize_t n;
  // A /proc file hands out what it has in one read: a read that does not
  // fill the buffer has reached the end (no second read for every process).
  while ((n = read(fd, buffer, sizeof buffer)) > 0) {
    content.append(buffer, static_cast<size_t>(n));
    if (static_cast<size_t>(n) < sizeof buffer) {
      n = 0;
      break;
    }
  }
  close(fd);
  // True only when reading reached the end; after a read error content holds what was read so far.
  return n == 0;
}

bool ProcfsSource::readExeLink(pid_t pid, std::string& target) {
  std::string path = _root + "/" + std::to_string(pid) + "/exe";
  char buffer[4096];
  // readlink adds no terminating NUL, so the returned length sets the string's size.
  ssize_t n = readlink(path.c_str(), buffer, sizeof buffer);
  if (n <= 0) return false;
  target.assign(buffer, static_cast<size_t>(n));
  return true;
}

// Signal 0 tests existence and permission without sending anything: 0 when allowed, otherwise
// errno such as ESRCH or EPERM.
int ProcfsSource::probe(pid_t pid) { return ::kill(pid, 0) == 0 ? 0 : errno; }

void setProcessSource(ProcessSource* replacement) { gSource = replacement; }

namespace {

// The fields after the short name: state(3) ppid(4) ... starttime(22). The
// parse runs for every process of every list, so it does not allocate.
bool parseStatFields(const std::string& stat, ProcessEntry& entry, size_t& open, size_t& close) {
  open = stat.find('(');
  // The short name may hold spaces or ')', so the last ')' ends it. Example: 42 (a b) S 1 ...
  // gives state S and parent 1.
  close = stat.rfind(')');
  if (open == std::string::npos || close == std::string::npos || close < open) return false;
  entry.pid = static_cast<pid_t>(atol(stat.c_str()));
  const char* at = stat.c_str() + close + 1;
  const char* end = stat.c_str() + stat.size();
  for (int field = 3; field <= 22; ++field) {
    while (at < end && isspace(static_cast<unsigned char>(*at))) ++at;
    // A line with fewer than 22 fields after the name is rejected.
    if (at == end) return false;
    const char* start = at;
    while (at < end && !isspace(static_cast<unsigned char>(*at))) ++at;
    if (field == 3) entry.state = *start;
    if (field == 4) entry.parentPid = static_cast<pid_t>(atol(start));
    if (field == 22) entry.startTime = strtoull(start, nullptr, 10);
  }
  return true;
}

}  // namespace

bool parseProcStat(const std::string& stat, ProcessEntry& entry, std::string& comm) {
  size_t open = 0, close = 0;
  if (!parseStatFields(stat, entry, open, close)) return false;
  // The short name is the text between the first '(' and the last ')'.
  comm.assign(stat, open + 1, close - open - 1);
  return true;
}

bool listProcessIds(std::vector<pid_t>& pids) {
  if (!source().listPids(pids)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return false;
  }
  // Sorted so snapshots come in pid order whatever the directory order; a failed listing is
  // reported as ERROR_ACCESS_DENIED.
  std::sort(pids.begin(), pids.end());
  return true;
}

bool snapshotProcesses(std::vector<ProcessEntry>& processes, bool withImageNames) {
  processes.clear();
  ProcessSource& from = source();
  std::vector<pid_t> pids;
  if (!listProcessIds(pids)) return false;
  processes.reserve(pids.size());
  std::string stat, comm;
  for (pid_t pid : pids) {
    ProcessEntry entry;
    // A process that exited after the listing has no stat file and is left out; the pid parsed
    // from the line is replaced by the listed one.
    if (!from.readFile(pid, "stat", stat) || !parseProcStat(stat, entry, comm)) continue;
    entry.pid = pid;
    if (!withImageNames) {
      processes.push_back(entry);
      continue;
    }
    std::string text;
    const std::string deleted = " (deleted)";
    if (from.readExeLink(pid, text) && !text.empty()) {
      // The kernel appends " (deleted)" to the exe link of a replaced file; the suffix is cut so
      // the base name remains, unless it is the whole text.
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
  // A zombie or dead process counts as gone although its pid still exists.
  if (entry.state == 'Z' || entry.state == 'X') return ProcessAccess::kGone;
  int error = from.probe(pid);
  if (error == 0) return ProcessAccess::kOpen;
  // Only EPERM means the process exists but cannot be signalled; any other error counts as gone.
  return error == EPERM ? ProcessAccess::kDenied : ProcessAccess::kGone;
}

// A pid of 0 or below would address a process group with kill, so it is answered ESRCH without
// probing.
int probeProcess(pid_t pid) { return pid <= 0 ? ESRCH : source().probe(pid); }

bool readProcessUsers(pid_t pid, uid_t& real, uid_t& effective) {
  std::string status;
  if (pid <= 0 || !source().readFile(pid, "status", status)) return false;
  size_t at = status.find("\nUid:");
  if (at == std::string::npos) return false;
  unsigned long r = 0, e = 0;
  // The Uid line lists real, effective, saved and file system ids; only the first two are read.
  if (sscanf(status.c_str() + at + 5, "%lu %lu", &r, &e) != 2) return false;
  real = static_cast<uid_t>(r);
  effective = static_cast<uid_t>(e);
  return true;
}

bool readProcessExecutable(pid_t pid, std::string& path) {
  return pid > 0 && source().readExeLink(pid, path) && !path.empty();
}

bool readProcessEntry(pid_t pid, ProcessEntry& entry) {
  std::string buffer;
  return readProcessEntry(pid, entry, buffer);
}

// Lets callers reuse one buffer across many pids; unlike parseProcStat it does not copy the short
// name.
bool readProcessEntry(pid_t pid, ProcessEntry& entry, std::string& buffer) {
  if (pid <= 0) return false;
  size_t open = 0, close = 0;
  if (!source().readFile(pid, "stat", buffer) || !parseStatFields(buffer, entry, open, close)) {
    return false;
  }
  entry.pid = pid;
  return true;
}

}  // namespace win
