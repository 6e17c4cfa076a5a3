#include "patch/HomeLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "patch/Log.h"
#include "patch/MessageCatalog.h"
#include "qsf1.h"

namespace {

const char kLockFolder[] = "patchlogs";
const char kLockName[] = "qormpatch.lock";

}  // namespace

HomeLock::~HomeLock() {
  if (_fd >= 0) close(_fd);
}

bool HomeLock::acquire(const std::string& home, StatusRecord* status) {
  if (_fd >= 0) return true;
  const std::string folder = home + kLockFolder;
  const std::string path = folder + "/" + kLockName;
  struct stat st;
  if (getenv("PATCH_DEBUG") != nullptr && stat(folder.c_str(), &st) != 0) {
    PATCH_LOG_TRACE("No %s folder: the run holds no lock on %s", kLockFolder, home.c_str());
    return true;
  }
  // flock needs no more than a read descriptor, so a lock file that another
  // user may open could be held by that user: the file is made 0600, one of
  // another owner is refused at once, and an own one open to others gives
  // way to a fresh file (a lock another user holds stays on the old one).
  int fd = QSF1_OpenTrusted(path.c_str(), O_RDWR | O_CREAT, 077, 0600);
  if (fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0) {
    _fd = fd;
    PATCH_LOG_TRACE("Holding the lock %s", path.c_str());
    return true;
  }
  int error = errno;
  if (fd >= 0) close(fd);
  std::string message;
  if (error == EWOULDBLOCK) {
    message = formatMessage("ERROR_PP_LOCKED", home.c_str());
  } else if (error == QSF1_EOWNER || error == QSF1_EMODE || error == QSF1_ENOTREGULAR ||
             error == ELOOP) {
    message = formatMessage("ERROR_PP_LOCK_REFUSED", path.c_str(), QSF1_ErrorText(error));
  } else {
    message = formatMessage("ERROR_PP_LOCK_FILE", path.c_str(), QSF1_ErrorText(error));
  }
  PATCH_LOG_ERROR("%s", message.c_str());
  setStatus(status, kHomeLocked, message);
  return false;
}
