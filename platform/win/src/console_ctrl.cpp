// The console control handler list.
#include <algorithm>
#include <mutex>
#include <vector>

#include "win_console.h"

namespace {

// The mutex and the list are function-local statics, so they are built on first use whatever order
// other files' static objects are built in.
std::mutex& listLock() {
  static std::mutex lock;
  return lock;
}

// Newest handler last.
std::vector<PHANDLER_ROUTINE>& handlers() {
  static std::vector<PHANDLER_ROUTINE> list;
  return list;
}

}  // namespace

// Adding the same handler twice keeps two entries. Removing takes out only the newest one, so it
// must be removed as often as it was added.
BOOL SetConsoleCtrlHandler(PHANDLER_ROUTINE handler, BOOL add) {
  if (handler == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::lock_guard<std::mutex> hold(listLock());
  std::vector<PHANDLER_ROUTINE>& list = handlers();
  if (add) {
    list.push_back(handler);
    return TRUE;
  }
  auto newest = std::find(list.rbegin(), list.rend(), handler);
  if (newest == list.rend()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // std::next(newest).base() turns the reverse iterator into a forward one at the same element.
  list.erase(std::next(newest).base());
  return TRUE;
}

// Handlers run newest first on a copy taken under the lock, so a handler may add or remove
// handlers without deadlocking. FALSE when the list is empty or none returns TRUE.
BOOL WIN_DispatchConsoleCtrlEvent(DWORD ctrlType) {
  std::vector<PHANDLER_ROUTINE> snapshot;
  {
    std::lock_guard<std::mutex> hold(listLock());
    snapshot = handlers();
  }
  for (auto it = snapshot.rbegin(); it != snapshot.rend(); ++it) {
    if ((*it)(ctrlType)) return TRUE;
  }
  return FALSE;
}
