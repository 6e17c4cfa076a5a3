// A scoped hold of one lock of the agent's lock family (an object's lock()
// and unlock(), on YQZA_GetLock and YQZA_ReleaseLock), and the prologue each
// holder shares: take the lock, or trace that it could not be taken and
// return the function's failure result.
#pragma once

#include <type_traits>

template <class Lockable>
class agentLockGuard {
 public:
  explicit agentLockGuard(Lockable& lockable) : _lockable(lockable), _held(lockable.lock()) {}
  ~agentLockGuard() {
    if (_held) _lockable.unlock();
  }
  agentLockGuard(const agentLockGuard&) = delete;
  agentLockGuard& operator=(const agentLockGuard&) = delete;

  bool held() const { return _held; }
  // Releases before the end of the scope, for what must run unlocked.
  void release() {
    if (_held) _lockable.unlock();
    _held = false;
  }

 private:
  Lockable& _lockable;
  bool _held;
};

// In a function traced with QTR1_FUNCTION: holds `lockable` for the rest of
// the scope as `agentHold`; when the lock cannot be taken, traces "Error:
// unable to acquire " followed by the format and arguments given (a string
// literal first), and returns `failure`.
#define AGENT_HOLD_OR_RETURN(lockable, failure, ...)                               \
  agentLockGuard<std::remove_reference_t<decltype(lockable)>> agentHold(lockable); \
  if (!agentHold.held()) {                                                        \
    QTR1_TRACE_IF(QTR1_ERROR, "Error: unable to acquire " __VA_ARGS__);           \
    QTR1_RETURN(failure);                                                         \
  }

// The same for a function that returns nothing.
#define AGENT_HOLD_OR_RETURN_VOID(lockable, ...)                                   \
  agentLockGuard<std::remove_reference_t<decltype(lockable)>> agentHold(lockable); \
  if (!agentHold.held()) {                                                        \
    QTR1_TRACE_IF(QTR1_ERROR, "Error: unable to acquire " __VA_ARGS__);           \
    QTR1_RETURN_VOID();                                                           \
  }
