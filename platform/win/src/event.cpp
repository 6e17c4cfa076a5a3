// Event objects on a mutex, a condition and a flag.
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "handles.h"

namespace {

// The signalled flag is read and written only under _lock, and waiting is the override of
// HandleObject::wait.
class Event : public win_internal::HandleObject {
 public:
  Event(bool manualReset, bool signalled) : _manualReset(manualReset), _signalled(signalled) {}

  // The flag is set under the lock and the waiters are woken after it is released. An auto-reset
  // event wakes just one waiter, since only one wait can consume the signal.
  void set() {
    {
      std::lock_guard<std::mutex> hold(_lock);
      _signalled = true;
    }
    if (_manualReset)
      _changed.notify_all();
    else
      _changed.notify_one();
  }

  void reset() {
    std::lock_guard<std::mutex> hold(_lock);
    _signalled = false;
  }

  // The predicate makes spurious wake-ups wait again. An auto-reset event clears the flag while
  // the lock is still held, so exactly one waiter returns WAIT_OBJECT_0. A timeout of 0 on an
  // unset event returns WAIT_TIMEOUT at once.
  DWORD wait(DWORD milliseconds) override {
    std::unique_lock<std::mutex> hold(_lock);
    auto isSet = [this] { return _signalled; };
    if (milliseconds == INFINITE) {
      _changed.wait(hold, isSet);
    } else if (!_changed.wait_for(hold, std::chrono::milliseconds(milliseconds), isSet)) {
      return WAIT_TIMEOUT;
    }
    if (!_manualReset) _signalled = false;
    return WAIT_OBJECT_0;
  }

 private:
  const bool _manualReset;
  std::mutex _lock;
  std::condition_variable _changed;
  bool _signalled;  // guarded by _lock
};

}  // namespace

// The security argument and the name are ignored: each call makes a distinct event, even for the
// same name.
HANDLE CreateEventA(void*, BOOL manualReset, BOOL initialState, const char*) {
  return win_internal::addHandle(
      std::make_shared<Event>(manualReset != FALSE, initialState != FALSE));
}

// A handle that does not name an Event fails with ERROR_INVALID_HANDLE.
BOOL SetEvent(HANDLE handle) {
  auto event = win_internal::findHandleAs<Event>(handle);
  if (!event) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  event->set();
  return TRUE;
}

BOOL ResetEvent(HANDLE handle) {
  auto event = win_internal::findHandleAs<Event>(handle);
  if (!event) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  event->reset();
  return TRUE;
}
