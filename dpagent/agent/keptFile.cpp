#include "keptFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "qsf1.h"
#include "qtr1.h"

QTR1_UNIT("yqza610", "06.10");

void traceKeptFileTakeOver(const char* path, const QSF1_TakeOver& tookOver, const char* what) {
  QTR1_FUNCTION("traceKeptFileTakeOver");
  if (tookOver.happened)
    QTR1_TRACE_IF(QTR1_ERROR, "Note: %s <%s> was open to other users (mode %04o); taken over with mode %04o", what,
                  path, static_cast<unsigned>(tookOver.before), static_cast<unsigned>(tookOver.after));
  QTR1_RETURN_VOID();
}

int openKeptFile(const char* path, mode_t forbidden, const char* what) {
  QTR1_FUNCTION("openKeptFile");
  QSF1_TakeOver tookOver;
  int fd = QSF1_OpenTrusted(path, O_RDONLY, forbidden, 0600, &tookOver);
  if (fd < 0 && errno == QSF1_EMODE) {
    // Writable by others, as an earlier version left it under a loose
    // umask: a data file of the agent's own, so its mode is set on the
    // descriptor (the write open takes the bits away) and then checked.
    fd = QSF1_Open(path, O_RDWR, 0666 & ~forbidden, &tookOver);
    if (fd >= 0 && QSF1_CheckTrusted(fd, forbidden) != 0) {
      const int err = errno;
      close(fd);
      errno = err;
      fd = -1;
    }
  }
  if (fd >= 0) traceKeptFileTakeOver(path, tookOver, what);
  QTR1_RETURN(fd);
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
