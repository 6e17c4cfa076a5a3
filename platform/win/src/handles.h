// The process's handle table, shared by every kind of handle the stand-in
// hands out (events, threads, ...). Not for callers outside platform/win.
#pragma once

#include <memory>

#include "win_base.h"

namespace win_internal {

// An object behind a handle. Objects are shared: a thread waiting on an
// object keeps it alive after its handle was closed.
class HandleObject {
 public:
  virtual ~HandleObject() = default;
  // Waits until the object is signalled; WAIT_OBJECT_0, WAIT_TIMEOUT, or
  // WAIT_FAILED with the last error set.
  virtual DWORD wait(DWORD milliseconds);
};

// Enters `object` and returns its new handle (never 0, never reused).
HANDLE addHandle(std::shared_ptr<HandleObject> object);

// The live object behind `handle`, or null.
std::shared_ptr<HandleObject> findHandle(HANDLE handle);

template <class T>
std::shared_ptr<T> findHandleAs(HANDLE handle) {
  return std::dynamic_pointer_cast<T>(findHandle(handle));
}

}  // namespace win_internal
