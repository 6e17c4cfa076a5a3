#include "keptFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "qsf1.h"
#include "qtr1.h"

QTR1_UNIT("yqza610", "06.10");

bool tightenKeptFile(int fd, const char* path, mode_t forbidden, const char* what) {
  QTR1_FUNCTION("tightenKeptFile");
  struct stat st;
  if (fstat(fd, &st) != 0) QTR1_RETURN(false);
  if (!S_ISREG(st.st_mode)) {
    errno = QSF1_ENOTREGULAR;
    QTR1_RETURN(false);
  }
  if (st.st_uid != geteuid()) {
    errno = QSF1_EOWNER;
    QTR1_RETURN(false);
  }
  const mode_t was = st.st_mode & 07777;
  if ((was & forbidden) == 0) QTR1_RETURN(true);
  const mode_t now = was & ~forbidden;
  if (fchmod(fd, now) != 0) {
    const int err = errno;
    QTR1_TRACE_IF(QTR1_ERROR, "Error: %s <%s> is open to other users (mode %04o) and its mode cannot be set: %s",
                  what, path, static_cast<unsigned>(was), QSF1_ErrorText(err));
    errno = QSF1_EMODE;
    QTR1_RETURN(false);
  }
  QTR1_TRACE_IF(QTR1_ERROR, "Note: %s <%s> was open to other users (mode %04o); taken over with mode %04o", what, path,
                static_cast<unsigned>(was), static_cast<unsigned>(now));
  QTR1_RETURN(true);
}

int openKeptFile(const char* path, int flags, mode_t forbidden, mode_t mode, const char* what) {
  int fd = QSF1_OpenTrusted(path, flags, forbidden, mode);
  if (fd >= 0 || errno != QSF1_EMODE) return fd;
  // Too open: only then is the file opened again, without following a link
  // and without creating it, to be taken over.
  fd = open(path, (flags & O_ACCMODE) | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return -1;
  if (!tightenKeptFile(fd, path, forbidden, what)) {
    const int err = errno;
    close(fd);
    errno = err;
    return -1;
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

const char* keptFileRemedy(int err) {
  switch (err) {
    case QSF1_EOWNER:
      return "it belongs to another user; it must be a file of the agent's user without group or other write "
             "access (for example mode 0644)";
    case QSF1_EMODE:
      return "it is open to other users; its mode must give no group or other write access (for example 0644)";
    case ELOOP:
      return "it is a symbolic link; it must be a regular file of the agent's user";
    case QSF1_ENOTREGULAR:
      return "it is not a regular file; it must be a regular file of the agent's user";
    default:
      return QSF1_ErrorText(err);
  }
}
