#include "trace_file.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "qsf1.h"
#include "ycs_internal.h"

namespace ycs_internal {
namespace {

constexpr int kOpenFlags = O_WRONLY | O_CREAT | O_APPEND;
constexpr mode_t kTraceMode = 0644;
// Reopens and rotations one line may go through before it is written where
// the name points at that moment: only reached while other processes keep
// rotating faster than this one can write one line.
constexpr int kMaxAttempts = 16;
// Our own processes hold the lock for one append or one rotation. A lock not
// free within kLockWait is looked up: one another user holds is not waited
// for longer; one a process of the running user holds (a sibling the
// scheduler put aside on a loaded machine) is waited for up to kOwnLockWait,
// so that siblings keep the file within its bound.
constexpr auto kLockWait = std::chrono::milliseconds(50);
constexpr auto kOwnLockWait = std::chrono::seconds(2);
// Lines go without a lock found held elsewhere for this long before it is
// tried again, so that such a lock costs at most kLockWait per kLockPause.
constexpr auto kLockPause = std::chrono::seconds(1);
constexpr long kFirstRetryNs = 50 * 1000;
constexpr long kLongestRetryNs = 2 * 1000 * 1000;

bool writeAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool lockFile(int fd, int how) {
  while (flock(fd, how) != 0)
    if (errno != EINTR) return false;
  return true;
}

std::string rotatedName(const std::string& path, unsigned n) {
  return path + "." + std::to_string(n);
}

// A rename or removal of a name that may not exist yet.
bool missingIsFine(int rc) { return rc == 0 || errno == ENOENT; }

}  // namespace

bool TraceFile::open(const std::string& path, uint64_t maxBytes, unsigned keep) {
  close();
  int fd = QSF1_Open(path.c_str(), kOpenFlags, kTraceMode, &_tookOver);
  if (fd < 0) return false;
  _fd = fd;
  _pid = getpid();
  _path = path;
  _maxBytes = maxBytes;
  _keep = keep;
  _skipLockUntil = Clock::time_point{};
  _lockHeldSeen = false;
  _lockHeldSaid = false;
  return true;
}

void TraceFile::close() {
  if (_fd >= 0) ::close(_fd);
  _fd = -1;
}

bool TraceFile::reopen() {
  QSF1_TakeOver tookOver;
  int fd = QSF1_Open(_path.c_str(), kOpenFlags, kTraceMode, &tookOver);
  if (tookOver.happened) _tookOver = tookOver;
  if (fd < 0) return false;
  ::close(_fd);
  _fd = fd;
  _pid = getpid();
  return true;
}

bool TraceFile::tryLock() {
  const Clock::time_point start = Clock::now();
  if (start < _skipLockUntil) return false;
  long retryNs = kFirstRetryNs;
  bool holderLookedUp = false;
  bool ownHolder = false;
  for (;;) {
    if (flock(_fd, LOCK_EX | LOCK_NB) == 0) return true;
    if (errno == EINTR) continue;
    // Where the file system has no flock, lines still go out; only the
    // exclusion between processes is lost.
    if (errno != EWOULDBLOCK) return false;
    const auto waited = Clock::now() - start;
    if (waited >= kLockWait) {
      if (!holderLookedUp) {
        holderLookedUp = true;
        struct stat st;
        ownHolder = fstat(_fd, &st) == 0 && ycs_internal::lockHeldByOwnProcess(st);
      }
      if (!ownHolder || waited >= kOwnLockWait) break;
    }
    struct timespec retry = {0, retryNs};
    nanosleep(&retry, nullptr);
    retryNs = std::min(retryNs * 2, kLongestRetryNs);
  }
  _skipLockUntil = Clock::now() + kLockPause;
  _lockHeldSeen = true;
  return false;
}

bool TraceFile::takeLockHeldNotice() {
  if (!_lockHeldSeen || _lockHeldSaid) return false;
  _lockHeldSaid = true;
  return true;
}

bool TraceFile::takeTakeOverNotice(std::string* text) {
  if (!_tookOver.happened) return false;
  *text = QSF1_TakeOverText(_path.c_str(), _tookOver);
  _tookOver = QSF1_TakeOver();
  return true;
}

bool TraceFile::lockCurrent(bool* locked) {
  *locked = false;
  for (int attempt = 0; attempt < kMaxAttempts; ++attempt) {
    // A forked child shares the parent's open file and so its flock.
    if (_pid != getpid() && !reopen()) return false;
    *locked = tryLock();
    struct stat mine, named;
    if (fstat(_fd, &mine) == 0 && lstat(_path.c_str(), &named) == 0 &&
        mine.st_dev == named.st_dev && mine.st_ino == named.st_ino)
      return true;
    // Rotated away (or replaced) since it was opened: follow the name.
    if (*locked) lockFile(_fd, LOCK_UN);
    *locked = false;
    if (!reopen()) return false;
  }
  errno = EAGAIN;
  return false;
}

bool TraceFile::rotate(const char** what) {
  *what = "cannot rotate the trace file";
  if (_keep == 0) {
    if (!missingIsFine(unlink(_path.c_str()))) return false;
  } else {
    // Renames replace a link planted at a rotated name; none writes
    // through one.
    if (!missingIsFine(unlink(rotatedName(_path, _keep).c_str())) && errno != EISDIR)
      return false;
    for (unsigned n = _keep - 1; n >= 1; --n)
      (void)missingIsFine(
          rename(rotatedName(_path, n).c_str(), rotatedName(_path, n + 1).c_str()));
    if (rename(_path.c_str(), rotatedName(_path, 1).c_str()) != 0) return false;
  }
  *what = "cannot start a new trace file";
  // Closing the old descriptor drops its lock (if it was held); lockCurrent
  // locks the new file before it is written.
  return reopen();
}

bool TraceFile::append(const char* data, size_t size, int* error, const char** what) {
  *error = 0;
  *what = "cannot write the trace file";
  if (_fd < 0) {
    *error = EBADF;
    return false;
  }
  if (_maxBytes == 0) {
    if (writeAll(_fd, data, size)) return true;
    *error = errno;
    return false;
  }
  std::string cut;
  if (size > _maxBytes) {
    cut.assign(data, static_cast<size_t>(_maxBytes) - 1);
    cut.push_back('\n');
    data = cut.data();
    size = cut.size();
  }
  for (int attempt = 0; attempt < kMaxAttempts; ++attempt) {
    bool locked = false;
    if (!lockCurrent(&locked)) {
      *error = errno;
      *what = "cannot open the trace file again";
      return false;
    }
    struct stat st;
    if (fstat(_fd, &st) == 0 && st.st_size > 0 &&
        static_cast<uint64_t>(st.st_size) + size > _maxBytes) {
      if (!rotate(what)) {
        *error = errno;
        // A file that cannot rotate still takes the line: losing it would
        // be worse than passing the bound, and the caller says why.
        bool written = writeAll(_fd, data, size);
        if (locked) lockFile(_fd, LOCK_UN);
        return written;
      }
      continue;
    }
    bool written = writeAll(_fd, data, size);
    int err = errno;
    if (locked) lockFile(_fd, LOCK_UN);
    if (written) return true;
    *error = err;
    return false;
  }
  *error = EAGAIN;
  return false;
}

}  // namespace ycs_internal
