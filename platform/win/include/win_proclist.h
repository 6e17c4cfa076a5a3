// The system's process list, read from /proc in place of a Toolhelp
// snapshot or the system process information.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "win_base.h"

namespace win {

struct ProcessEntry {
  pid_t pid = 0;
  pid_t parentPid = 0;
  char state = '?';                // the kernel's state letter (R, S, Z, ...)
  unsigned long long startTime = 0;  // clock ticks after boot
  // Base name of the executable (without " (deleted)"), else of argv[0],
  // else the kernel's short command name.
  std::string imageName;
};

// Where the process list comes from. The system's reads /proc; tests put in
// their own to show processes that cannot be opened or are zombies.
class ProcessSource {
 public:
  virtual ~ProcessSource() = default;
  // The ids of the running processes; false when the list cannot be read.
  virtual bool listPids(std::vector<pid_t>& pids) = 0;
  // The content of /proc/<pid>/<name> ("stat", "cmdline", "comm").
  virtual bool readFile(pid_t pid, const char* name, std::string& content) = 0;
  // The target of /proc/<pid>/exe.
  virtual bool readExeLink(pid_t pid, std::string& target) = 0;
  // 0 when signal 0 can be sent to the process, else the errno.
  virtual int probe(pid_t pid) = 0;
};

// /proc (or another folder of the same shape, for tests) and kill(pid, 0).
class ProcfsSource : public ProcessSource {
 public:
  explicit ProcfsSource(std::string root = "/proc") : _root(std::move(root)) {}
  bool listPids(std::vector<pid_t>& pids) override;
  bool readFile(pid_t pid, const char* name, std::string& content) override;
  bool readExeLink(pid_t pid, std::string& target) override;
  int probe(pid_t pid) override;

 private:
  std::string _root;
};

// Replaces the source of every following call; null restores the system's.
// The source must outlive its use.
void setProcessSource(ProcessSource* source);

// Every process in ascending pid order. Processes that end while the list is
// read are left out. Without `withImageNames` the image names stay empty and
// are not read (a quicker list). False with ERROR_ACCESS_DENIED as last error
// when the list cannot be read.
[[nodiscard]] bool snapshotProcesses(std::vector<ProcessEntry>& processes,
                                     bool withImageNames = true);

enum class ProcessAccess {
  kOpen,    // "opened with all access": signal 0 can be sent
  kDenied,  // it exists but may not be opened (EPERM)
  kGone,    // absent, or a zombie
};

ProcessAccess openProcess(pid_t pid);

// 0 when signal 0 can be sent to the process (a zombie included), else the
// errno; through the replaceable source.
int probeProcess(pid_t pid);

// The ids of the running processes in ascending order, through the
// replaceable source. False with ERROR_ACCESS_DENIED when the list cannot be
// read.
[[nodiscard]] bool listProcessIds(std::vector<pid_t>& pids);

// Pid, parent, state and start time of one process (no image name), through
// the replaceable source. False when it is absent. The second form reads
// into `buffer`, for callers that read many.
bool readProcessEntry(pid_t pid, ProcessEntry& entry);
bool readProcessEntry(pid_t pid, ProcessEntry& entry, std::string& buffer);

// The real and effective user of a process (the "Uid:" line of its status),
// through the replaceable source. False when it cannot be read.
bool readProcessUsers(pid_t pid, uid_t& real, uid_t& effective);

// The full path of a process's executable, through the replaceable source.
bool readProcessExecutable(pid_t pid, std::string& path);

// Parses one /proc/<pid>/stat text into pid, parent, state and start time
// (the short name in parentheses may hold blanks and parentheses).
bool parseProcStat(const std::string& stat, ProcessEntry& entry, std::string& comm);

}  // namespace win
