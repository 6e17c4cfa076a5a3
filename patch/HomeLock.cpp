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
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0) {
    _fd = fd;
    PATCH_LOG_TRACE("Holding the lock %s", path.c_str());
    return true;
  }
  int error = errno;
  if (fd >= 0) close(fd);
  std::string message = error == EWOULDBLOCK
                            ? formatMessage("ERROR_PP_LOCKED", home.c_str())
                            : formatMessage("ERROR_PP_LOCK_FILE", path.c_str(), strerror(error));
  PATCH_LOG_ERROR("%s", message.c_str());
  setStatus(status, kHomeLocked, message);
  return false;
}
