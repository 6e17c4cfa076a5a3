// Safe files: opening without following links, exclusive temporaries,
// ownership checks.
#include "qsf1.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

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
int openRegular(const char* path, int flags, mode_t mode) {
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

bool writeAll(int fd, const std::string& contents) {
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

int QSF1_Open(const char* path, int flags, mode_t mode) {
  if (path == nullptr) {
    errno = EINVAL;
    return -1;
  }
  const bool truncate = (flags & O_TRUNC) != 0;
  int fd = openRegular(path, flags & ~O_TRUNC, mode);
  if (fd < 0) return -1;
  if (truncate && ftruncate(fd, 0) != 0) {
    closeKeepingErrno(fd);
    return -1;
  }
  return fd;
}

FILE* QSF1_OpenStream(const char* path, const char* how, mode_t mode) {
  int flags = flagsFor(how);
  if (flags < 0) {
    errno = EINVAL;
    return nullptr;
  }
  int fd = QSF1_Open(path, flags, mode);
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
  if (ok && rename(temporary.c_str(), path.c_str()) == 0) return true;
  if (ok) saved = errno;
  unlink(temporary.c_str());
  errno = saved;
  return false;
}

}  // namespace

bool QSF1_CommitTemporary(int fd, const std::string& temporary, const std::string& path) {
  bool ok = fsync(fd) == 0;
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
  bool ok = writeAll(fd, contents) && fsync(fd) == 0;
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
  if (!writeAll(fd, contents)) {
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
  bool ok = fflush(file) == 0 && ferror(file) == 0 && fsync(fileno(file)) == 0;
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

int QSF1_OpenTrusted(const char* path, int flags, mode_t forbidden, mode_t mode) {
  if (path == nullptr) {
    errno = EINVAL;
    return -1;
  }
  int fd = openRegular(path, flags & ~O_TRUNC, mode);
  if (fd < 0) return -1;
  if (QSF1_CheckTrusted(fd, forbidden) != 0) {
    closeKeepingErrno(fd);
    return -1;
  }
  return fd;
}
