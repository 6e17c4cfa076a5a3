// Safe files: opening without following links, exclusive temporaries,
// ownership checks.
#include "qsf1.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <vector>

#include "qtr1.h"
#include "ycs_internal.h"

QTR1_UNIT("safefile", nullptr);

namespace {

std::atomic<ycs_internal::SafeFileHook> g_hook{nullptr};

// The test seam before a file-changing call: 0 to go on, else -1 and errno.
int seam(const char* call, const std::string& path) {
  ycs_internal::SafeFileHook hook = g_hook.load(std::memory_order_acquire);
  if (hook == nullptr) return 0;
  int error = hook(call, path.c_str());
  if (error == 0) return 0;
  errno = error;
  return -1;
}

void traceTakeOver(const char* path, const QSF1_TakeOver& what) {
  QTR1_FUNCTION("QSF1_TakeOver");
  QTR1_TRACE_IF(QTR1_ERROR, "%s", QSF1_TakeOverText(path, what).c_str());
}

std::atomic<QSF1_TakeOverReporter> g_reporter{traceTakeOver};

// Hands the take-over to the caller, or says it.
void tell(const char* path, const QSF1_TakeOver& what, QSF1_TakeOver* tookOver) {
  if (tookOver != nullptr) {
    *tookOver = what;
  } else {
    g_reporter.load(std::memory_order_acquire)(path, what);
  }
}

// Closes fd keeping the errno of the failure that made the caller give up.
void closeKeepingErrno(int fd) {
  int saved = errno;
  close(fd);
  errno = saved;
}

// The refusal for a file of this type, or 0 for a regular file.
int refusalFor(const struct stat& st) {
  if (S_ISREG(st.st_mode)) return 0;
  return S_ISDIR(st.st_mode) ? EISDIR : QSF1_ENOTREGULAR;
}

// Opens with O_NONBLOCK so that a fifo in the file's place neither blocks
// the open nor is kept: without a reader it fails with ENXIO, with one it is
// refused after fstat. Returns the descriptor back in blocking mode.
// A file it creates gets exactly `mode`, whatever the umask: the create is
// tried exclusively first so that only a file made here is changed.
int openRegular(const char* path, int flags, mode_t mode, bool* madeHere = nullptr) {
  const int base = O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
  int fd = -1;
  bool created = false;
  if ((flags & O_CREAT) == 0 || (flags & O_EXCL) != 0) {
    fd = open(path, flags | base, mode);
    created = fd >= 0 && (flags & O_CREAT) != 0;
  } else {
    // Another process may create or remove the name between the tries.
    for (int attempt = 0; attempt < 8 && fd < 0; ++attempt) {
      fd = open(path, flags | O_EXCL | base, mode);
      if (fd >= 0) {
        created = true;
        break;
      }
      if (errno != EEXIST) break;
      fd = open(path, (flags & ~O_CREAT) | base);
      if (fd < 0 && errno != ENOENT) break;
    }
  }
  if (fd < 0) {
    if (errno == ENXIO || errno == ENODEV) errno = QSF1_ENOTREGULAR;
    return -1;
  }
  if (created && fchmod(fd, mode) != 0) {
    int saved = errno;
    close(fd);
    unlink(path);
    errno = saved;
    return -1;
  }
  struct stat st;
  if (fstat(fd, &st) != 0) {
    closeKeepingErrno(fd);
    return -1;
  }
  if (int refusal = refusalFor(st)) {
    close(fd);
    errno = refusal;
    return -1;
  }
  int status = fcntl(fd, F_GETFL);
  if (status < 0 || fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0) {
    closeKeepingErrno(fd);
    return -1;
  }
  if (madeHere != nullptr) *madeHere = created;
  return fd;
}

// open(2) flags for a stdio mode, or -1 when the mode is not one this
// header accepts.
int flagsFor(const char* how) {
  if (how == nullptr) return -1;
  std::string h;
  for (const char* p = how; *p != '\0'; ++p)
    if (*p != 'b') h += *p;
  if (h == "r") return O_RDONLY;
  if (h == "r+") return O_RDWR;
  if (h == "w") return O_WRONLY | O_CREAT | O_TRUNC;
  if (h == "w+") return O_RDWR | O_CREAT | O_TRUNC;
  if (h == "a") return O_WRONLY | O_CREAT | O_APPEND;
  if (h == "a+") return O_RDWR | O_CREAT | O_APPEND;
  return -1;
}

bool writeAll(int fd, const std::string& contents, const std::string& path) {
  if (seam("write", path) != 0) return false;
  size_t done = 0;
  while (done < contents.size()) {
    ssize_t n = write(fd, contents.data() + done, contents.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) {
      errno = EIO;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

const char* QSF1_ErrorText(int err) {
  switch (err) {
    case ELOOP:
      return "is a symbolic link";
    case EISDIR:
      return "is a folder";
    case QSF1_ENOTREGULAR:
      return "is not a regular file";
    case QSF1_EOWNER:
      return "is owned by another user";
    case QSF1_EMODE:
      return "is open to other users";
    default:
      return strerror(err);
  }
}

QSF1_TakeOverReporter QSF1_SetTakeOverReporter(QSF1_TakeOverReporter reporter) {
  return g_reporter.exchange(reporter != nullptr ? reporter : traceTakeOver,
                             std::memory_order_acq_rel);
}

std::string QSF1_TakeOverText(const char* path, const QSF1_TakeOver& what) {
  char text[160];
  if (what.replaced) {
    snprintf(text, sizeof text,
             " was open to other users (0%03o): it was replaced by a fresh 0%03o file",
             static_cast<unsigned>(what.before), static_cast<unsigned>(what.after));
  } else {
    snprintf(text, sizeof text, " was open to other users (0%03o): its mode is now 0%03o",
             static_cast<unsigned>(what.before), static_cast<unsigned>(what.after));
  }
  return std::string(path != nullptr ? path : "?") + text;
}

int QSF1_Open(const char* path, int flags, mode_t mode, QSF1_TakeOver* tookOver) {
  if (path == nullptr) {
    errno = EINVAL;
    return -1;
  }
  const bool truncate = (flags & O_TRUNC) != 0;
  bool created = false;
  int fd = openRegular(path, flags & ~O_TRUNC, mode, &created);
  if (fd < 0) return -1;
  if (!created && (flags & O_ACCMODE) != O_RDONLY) {
    // An earlier version or a loose umask left it writable by others: the
    // bits this call would not create go. Another user's file is theirs.
    struct stat st;
    if (fstat(fd, &st) != 0) {
      closeKeepingErrno(fd);
      return -1;
    }
    const mode_t extra = st.st_mode & 077 & ~mode;
    if (st.st_uid == geteuid() && extra != 0) {
      QSF1_TakeOver what;
      what.happened = true;
      what.before = st.st_mode & 0777;
      what.after = what.before & ~extra;
      if (seam("fchmod", path) != 0 || fchmod(fd, what.after) != 0) {
        closeKeepingErrno(fd);
        return -1;
      }
      tell(path, what, tookOver);
    }
  }
  if (truncate && ftruncate(fd, 0) != 0) {
    closeKeepingErrno(fd);
    return -1;
  }
  return fd;
}

FILE* QSF1_OpenStream(const char* path, const char* how, mode_t mode, QSF1_TakeOver* tookOver) {
  int flags = flagsFor(how);
  if (flags < 0) {
    errno = EINVAL;
    return nullptr;
  }
  int fd = QSF1_Open(path, flags, mode, tookOver);
  if (fd < 0) return nullptr;
  FILE* file = fdopen(fd, how);
  if (file == nullptr) closeKeepingErrno(fd);
  return file;
}

int QSF1_CreateTemporaryBeside(const std::string& path, std::string& temporary, mode_t mode) {
  std::string pattern = path + ".tmpXXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  // mkostemp creates with O_EXCL: a link or file planted at the name is
  // never opened, another name is drawn instead.
  int fd = mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) return -1;
  if (fchmod(fd, mode) != 0) {
    int saved = errno;
    close(fd);
    unlink(name.data());
    errno = saved;
    return -1;
  }
  temporary = name.data();
  return fd;
}

namespace {

// The end of both commits: `ok` tells whether the data reached the file and
// the close succeeded (else `saved` is the errno of what failed). Renames the
// temporary over `path`, or removes it and leaves the first failure's errno.
bool renameOrDiscard(bool ok, int saved, const std::string& temporary, const std::string& path) {
  if (ok && seam("rename", path) == 0 && rename(temporary.c_str(), path.c_str()) == 0) return true;
  if (ok) saved = errno;
  unlink(temporary.c_str());
  errno = saved;
  return false;
}

}  // namespace

bool QSF1_CommitTemporary(int fd, const std::string& temporary, const std::string& path) {
  bool ok = seam("fsync", temporary) == 0 && fsync(fd) == 0;
  int saved = errno;
  if (close(fd) != 0 && ok) {
    ok = false;
    saved = errno;
  }
  return renameOrDiscard(ok, saved, temporary, path);
}

bool QSF1_WriteTemporaryBeside(const std::string& path, const std::string& contents,
                               std::string& temporary, mode_t mode) {
  std::string name;
  int fd = QSF1_CreateTemporaryBeside(path, name, mode);
  if (fd < 0) return false;
  bool ok = writeAll(fd, contents, name) && seam("fsync", name) == 0 && fsync(fd) == 0;
  int saved = errno;
  if (close(fd) != 0 && ok) {
    ok = false;
    saved = errno;
  }
  if (!ok) {
    unlink(name.c_str());
    errno = saved;
    return false;
  }
  temporary = name;
  return true;
}

bool QSF1_ReplaceFile(const std::string& path, const std::string& contents, mode_t mode) {
  std::string temporary;
  int fd = QSF1_CreateTemporaryBeside(path, temporary, mode);
  if (fd < 0) return false;
  if (!writeAll(fd, contents, temporary)) {
    closeKeepingErrno(fd);
    int saved = errno;
    unlink(temporary.c_str());
    errno = saved;
    return false;
  }
  return QSF1_CommitTemporary(fd, temporary, path);
}

FILE* QSF1_CreateTemporaryStream(const std::string& path, std::string& temporary,
                                 const char* how, mode_t mode) {
  int flags = flagsFor(how);
  if (flags < 0 || (flags & O_TRUNC) == 0) {
    errno = EINVAL;
    return nullptr;
  }
  std::string name;
  int fd = QSF1_CreateTemporaryBeside(path, name, mode);
  if (fd < 0) return nullptr;
  FILE* file = fdopen(fd, how);
  if (file == nullptr) {
    closeKeepingErrno(fd);
    int saved = errno;
    unlink(name.c_str());
    errno = saved;
    return nullptr;
  }
  temporary = name;
  return file;
}

bool QSF1_CommitTemporaryStream(FILE* file, const std::string& temporary, const std::string& path) {
  bool ok = fflush(file) == 0 && ferror(file) == 0 && seam("fsync", temporary) == 0 &&
            fsync(fileno(file)) == 0;
  int saved = errno;
  if (fclose(file) != 0 && ok) {
    ok = false;
    saved = errno;
  }
  return renameOrDiscard(ok, saved, temporary, path);
}

void QSF1_DiscardTemporaryStream(FILE* file, const std::string& temporary) {
  int saved = errno;
  if (file != nullptr) fclose(file);
  unlink(temporary.c_str());
  errno = saved;
}

int QSF1_CheckTrusted(int fd, mode_t forbidden) {
  struct stat st;
  if (fstat(fd, &st) != 0) return -1;
  if (!S_ISREG(st.st_mode)) {
    errno = refusalFor(st);
    return -1;
  }
  if (st.st_uid != geteuid()) {
    errno = QSF1_EOWNER;
    return -1;
  }
  if ((st.st_mode & forbidden & 0777) != 0) {
    errno = QSF1_EMODE;
    return -1;
  }
  return 0;
}

bool QSF1_OthersMayWrite(const char* path) {
  int probe = open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (probe < 0) return false;
  struct stat st {};
  const bool writable = fstat(probe, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() &&
                        (st.st_mode & 022) != 0;
  close(probe);
  return writable;
}

namespace ycs_internal {

bool lockHeldByOwnProcess(const struct stat& st) {
  FILE* locks = fopen("/proc/locks", "re");
  if (locks == nullptr) return true;
  bool own = false;
  char line[512];
  while (!own && fgets(line, sizeof line, locks) != nullptr) {
    // "1: FLOCK  ADVISORY  WRITE 1234 08:01:5678 0 EOF"; waiters read "1: -> FLOCK ...".
    char kind[16], how[16], access[16], device[64];
    long pid = 0;
    if (strstr(line, "->") != nullptr ||
        sscanf(line, "%*d: %15s %15s %15s %ld %63s", kind, how, access, &pid, device) != 5)
      continue;
    unsigned major_ = 0, minor_ = 0;
    unsigned long inode = 0;
    if (sscanf(device, "%x:%x:%lu", &major_, &minor_, &inode) != 3) continue;
    if (major_ != major(st.st_dev) || minor_ != minor(st.st_dev) || inode != st.st_ino) continue;
    // An open-file-description lock names no process; no program here takes
    // one, so it is another user's.
    if (pid <= 0) continue;
    char statusPath[64];
    snprintf(statusPath, sizeof statusPath, "/proc/%ld/status", pid);
    FILE* status = fopen(statusPath, "re");
    if (status == nullptr) continue;  // gone: its lock went with it
    char field[256];
    while (fgets(field, sizeof field, status) != nullptr) {
      unsigned long real = 0, effective = 0;
      if (sscanf(field, "Uid: %lu %lu", &real, &effective) == 2) {
        own = effective == geteuid();
        break;
      }
    }
    fclose(status);
  }
  fclose(locks);
  return own;
}

}  // namespace ycs_internal

namespace {

// Copies the whole content of `from` into `to` from their starts.
bool copyContent(int from, int to, const std::string& path) {
  if (seam("write", path) != 0) return false;
  std::vector<char> block(64 * 1024);
  off_t at = 0;
  for (;;) {
    ssize_t got = pread(from, block.data(), block.size(), at);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    if (got == 0) return true;
    if (!writeAll(to, std::string(block.data(), static_cast<size_t>(got)), path)) return false;
    at += got;
  }
}

enum class TakeOverResult { Done, Moved, Failed };

// Renames a fresh file with the content of `fd` (the file `st` describes,
// at `path`) and `mode` over it while holding its lock; *fresh is the new
// descriptor. Moved: the name no longer names that file. `fd` is closed in
// every case.
TakeOverResult takeOverByRename(const char* path, int fd, const struct stat& st, mode_t mode,
                                int flags, int* fresh) {
  if (flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK && ycs_internal::lockHeldByOwnProcess(st)) {
    close(fd);
    errno = EWOULDBLOCK;
    return TakeOverResult::Failed;
  }
  struct stat named;
  if (lstat(path, &named) != 0 || named.st_dev != st.st_dev || named.st_ino != st.st_ino) {
    close(fd);
    return TakeOverResult::Moved;
  }
  std::string temporary;
  int made = QSF1_CreateTemporaryBeside(path, temporary, mode);
  if (made < 0) {
    closeKeepingErrno(fd);
    return TakeOverResult::Failed;
  }
  bool ok = copyContent(fd, made, temporary) && seam("fsync", temporary) == 0 &&
            fsync(made) == 0 && seam("rename", path) == 0 &&
            rename(temporary.c_str(), path) == 0;
  int saved = errno;
  close(fd);  // the old file's lock goes only now
  if (!ok) {
    close(made);
    unlink(temporary.c_str());
    errno = saved;
    return TakeOverResult::Failed;
  }
  int status = fcntl(made, F_GETFL);
  if (lseek(made, 0, SEEK_SET) != 0 || status < 0 ||
      ((flags & O_APPEND) != 0 && fcntl(made, F_SETFL, status | O_APPEND) != 0)) {
    closeKeepingErrno(made);
    return TakeOverResult::Failed;
  }
  *fresh = made;
  return TakeOverResult::Done;
}

}  // namespace

int QSF1_OpenTrusted(const char* path, int flags, mode_t forbidden, mode_t mode,
                     QSF1_TakeOver* tookOver) {
  if (path == nullptr) {
    errno = EINVAL;
    return -1;
  }
  forbidden &= 0777;
  const mode_t createMode = mode & 0777 & ~forbidden;
  // Another run may take the file over between our open and our check.
  for (int attempt = 0; attempt < 8; ++attempt) {
    int fd = openRegular(path, flags & ~O_TRUNC, createMode);
    if (fd < 0) return -1;
    struct stat st;
    if (fstat(fd, &st) != 0) {
      closeKeepingErrno(fd);
      return -1;
    }
    if (st.st_uid != geteuid()) {
      close(fd);
      errno = QSF1_EOWNER;
      return -1;
    }
    if ((st.st_mode & forbidden) == 0) return fd;
    QSF1_TakeOver what;
    what.happened = true;
    what.replaced = true;
    what.before = st.st_mode & 0777;
    what.after = ((flags & O_CREAT) != 0 ? createMode : what.before & ~forbidden);
    int fresh = -1;
    switch (takeOverByRename(path, fd, st, what.after, flags, &fresh)) {
      case TakeOverResult::Done:
        tell(path, what, tookOver);
        return fresh;
      case TakeOverResult::Moved:
        continue;
      case TakeOverResult::Failed:
        return -1;
    }
  }
  errno = EAGAIN;
  return -1;
}

namespace ycs_internal {
void setSafeFileHook(SafeFileHook hook) { g_hook.store(hook, std::memory_order_release); }
}  // namespace ycs_internal
