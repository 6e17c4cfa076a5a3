// One installation per home at a time. An installation or a report holds an
// exclusive advisory lock on home + "patchlogs/qormpatch.lock" from before
// its first patch is looked at until its last history line is written; a
// second one started meanwhile is refused at once, before it changes
// anything. The lock file is the running user's own, 0600: one of another
// owner or a link is refused at once (status 16) rather than waited on; an
// own one open to group or others (an earlier version's) is replaced by a
// fresh 0600 file, which the log says. It is opened without following a link and is not
// inherited by the programs an installation starts, so an agent started
// by it never keeps the lock.
#pragma once

#include <string>

#include "patch/StatusRecord.h"

// Status of a refused installation: another one holds the lock, or the lock
// file cannot be used.
constexpr int kHomeLocked = 16;

class HomeLock {
 public:
  HomeLock() = default;
  HomeLock(const HomeLock&) = delete;
  HomeLock& operator=(const HomeLock&) = delete;
  // Releases the lock.
  ~HomeLock();

  // Takes the lock of `home` (ending with "/") without waiting; true at once
  // when this object holds it already. False with
  // status 16 (ERROR_PP_LOCKED when another installation holds it,
  // ERROR_PP_LOCK_FILE when the file cannot be opened or locked). With
  // PATCH_DEBUG and no "patchlogs" folder, which that mode does not make,
  // the run goes on without a lock (logged).
  [[nodiscard]] bool acquire(const std::string& home, StatusRecord* status);

 private:
  int _fd = -1;
};
