// The trace file: lines appended whole, and the file rotated within a bound.
//
// At `maxBytes` (0: no limit) the file is renamed to <name>.1, the older ones
// shift up to <name>.<keep> and the oldest is removed, so that the trace of a
// program never holds more than (keep + 1) x maxBytes. Several processes may
// append to the same name: each line is one write on an O_APPEND descriptor,
// and a writer checks and rotates only while it holds an flock on the file
// that the name names, so a line never lands in a file that another process
// has already rotated away. Neither the name nor a rotated name is followed
// through a link (renames replace what sits at the target name).
//
// Any user who can read the file can hold its flock, so the lock is never
// waited on for long: when it cannot be had within a short bound, the line
// goes without it and the lock is not tried again for a while. Lines stay
// whole (each is still one append); only the turn-taking between processes
// is lost while someone else holds the lock.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <sys/types.h>

#include "qsf1.h"

namespace ycs_internal {

class TraceFile {
 public:
  TraceFile() = default;
  ~TraceFile() { close(); }
  TraceFile(const TraceFile&) = delete;
  TraceFile& operator=(const TraceFile&) = delete;

  // Opens path for appending; false and errno when it is refused (a link, a
  // folder) or cannot be opened.
  bool open(const std::string& path, uint64_t maxBytes, unsigned keep);
  void close();
  bool isOpen() const { return _fd >= 0; }

  // Appends one line that ends with its line end; a line longer than the
  // limit is cut to it. False when it could not be written to the file (the
  // caller writes it elsewhere). `error` is 0, or the errno value of a
  // failure worth reporting, worded by `what`: also when the line was
  // written but the file could not rotate. REQUIRES: external
  // synchronization.
  bool append(const char* data, size_t size, int* error, const char** what);

  // True once per open, after a line had to go without the lock because
  // someone else held it; the caller says so. REQUIRES: external
  // synchronization.
  bool takeLockHeldNotice();

  // True once after an open found the file open to other users and took it
  // over; `text` says so. The trace cannot say it from inside the open, so
  // the caller writes it as a line. REQUIRES: external synchronization.
  bool takeTakeOverNotice(std::string* text);

 private:
  using Clock = std::chrono::steady_clock;

  // Finds the file that the name names, reopening it when another process
  // rotated it away (or when this process is a fork of the one that opened
  // it, which would share its lock), and locks it when the lock can be had
  // without a long wait. *locked tells whether it is held. False and errno
  // when the file cannot be opened again.
  bool lockCurrent(bool* locked);
  // Takes the flock within a short bound; false when someone else kept it
  // (the lock is then skipped for a while) or the file system has none.
  bool tryLock();
  // Shifts the rotated names and starts a new file. REQUIRES: lockCurrent()
  // (which holds the lock unless someone else keeps it).
  bool rotate(const char** what);
  bool reopen();

  int _fd = -1;
  pid_t _pid = 0;        // the process that opened _fd
  std::string _path;
  uint64_t _maxBytes = 0;
  unsigned _keep = 0;
  Clock::time_point _skipLockUntil{};  // lock held elsewhere: not tried before
  bool _lockHeldSeen = false;          // a line went without the held lock
  bool _lockHeldSaid = false;          // ... and the caller was told
  QSF1_TakeOver _tookOver;             // what the last open took over, until told
};

}  // namespace ycs_internal
