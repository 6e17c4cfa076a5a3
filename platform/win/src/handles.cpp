// Handle table and last error.
#include "handles.h"

#include <map>
#include <mutex>

namespace win_internal {
namespace {

// The process-wide map from handle values to their objects; every read or change goes through
// lock.
struct HandleTable {
  std::mutex lock;
  std::map<uintptr_t, std::shared_ptr<HandleObject>> objects;
  uintptr_t next = 0x1000;  // stepped by 4, never reused
};

// Never destroyed: threads may still use handles while the process exits.
HandleTable& table() {
  static HandleTable* t = new HandleTable;
  return *t;
}

// Each thread has its own copy, so GetLastError only returns what SetLastError stored on the same
// thread.
thread_local DWORD t_lastError = ERROR_SUCCESS;

}  // namespace

// The default for object kinds that cannot be waited on: it fails exactly as a handle missing from
// the table does.
DWORD HandleObject::wait(DWORD) {
  SetLastError(ERROR_INVALID_HANDLE);
  return WAIT_FAILED;
}

// The id is taken and the entry inserted under one hold of the lock, so two threads never receive
// the same value.
HANDLE addHandle(std::shared_ptr<HandleObject> object) {
  HandleTable& t = table();
  std::lock_guard<std::mutex> hold(t.lock);
  uintptr_t id = t.next;
  t.next += 4;
  t.objects[id] = std::move(object);
  return reinterpret_cast<HANDLE>(id);
}

// Returns a shared_ptr copy, so the object stays alive while the caller uses it even if
// CloseHandle runs meanwhile.
std::shared_ptr<HandleObject> findHandle(HANDLE handle) {
  HandleTable& t = table();
  std::lock_guard<std::mutex> hold(t.lock);
  auto it = t.objects.find(reinterpret_cast<uintptr_t>(handle));
  return it == t.objects.end() ? nullptr : it->second;
}

}  // namespace win_internal

using namespace win_internal;

DWORD GetLastError() { return t_lastError; }
void SetLastError(DWORD code) { t_lastError = code; }

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
  // The table lock is already released when wait runs, so a long wait does not hold up other
  // handle calls.
  std::shared_ptr<HandleObject> object = findHandle(handle);
  if (!object) {
    SetLastError(ERROR_INVALID_HANDLE);
    return WAIT_FAILED;
  }
  return object->wait(milliseconds);
}

BOOL CloseHandle(HANDLE handle) {
  // Locals are destroyed in reverse order, so the object's destructor runs after hold unlocks; a
  // destructor that itself uses the table does not run under the lock.
  std::shared_ptr<HandleObject> object;  // released after the table lock
  HandleTable& t = table();
  std::lock_guard<std::mutex> hold(t.lock);
  auto it = t.objects.find(reinterpret_cast<uintptr_t>(handle));
  if (it == t.objects.end()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  object = std::move(it->second);
  t.objects.erase(it);
  return TRUE;
}
