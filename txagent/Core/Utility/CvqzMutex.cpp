/*
 * Implements the slow paths of CvqzMutex on a recursive, robust pthread mutex, together with the
 * process-wide thread ids used to tell owners apart. lockSlow and unlockSlow run only when the
 * inline Lock or Unlock cannot settle the call by counting _depth.
 */
#include "CvqzMutex.h"

#include <cerrno>
#include <climits>

#include "CvqzThreadLibrary.h"

namespace {

// Starts at 1 so that 0 can mean no owner. Only uniqueness matters, so a relaxed add is enough.
std::atomic<uint64_t> g_nextThreadId{1};

}  // namespace

uint64_t CvqzMutex::newThreadId() {
  t_threadId = g_nextThreadId.fetch_add(1, std::memory_order_relaxed);
  return t_threadId;
}

CvqzMutex::CvqzMutex() : _created(false), _owner(0), _depth(0) {
  if (CvqzThreadLibrary::EnsureInitialized() != 0) return;
  pthread_mutexattr_t attr;
  if (pthread_mutexattr_init(&attr) != 0) return;
  bool ok = pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE) == 0 &&
            pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST) == 0 &&
            pthread_mutex_init(&_mutex, &attr) == 0;
  pthread_mutexattr_destroy(&attr);
  _created = ok;
}

CvqzMutex::~CvqzMutex() {
  if (_created) pthread_mutex_destroy(&_mutex);
}

int CvqzMutex::lockSlow() {
  static const char* const kLocation = "CvqzMutex::Lock()";
  if (!_created) {
    CvqzThreadLibrary::SetError(VQZ_E_MUTEX_NOT_CREATED, kLocation);
    return VQZ_E_MUTEX_NOT_CREATED;
  }
  const uint64_t self = currentThreadId();
  if (_owner.load(std::memory_order_relaxed) == self) {
    // The owner reaches this point only when _depth is at its limit; refusing the lock keeps the
    // count from overflowing.
    if (_depth == INT32_MAX) {
      CvqzThreadLibrary::SetError(VQZ_E_MUTEX_LOCK, kLocation);
      return VQZ_E_MUTEX_LOCK;
    }
    ++_depth;
    return 0;
  }
  int rc = pthread_mutex_lock(&_mutex);
  if (rc == EOWNERDEAD) {
    // Abandoned by a thread that ended while holding it: ours now.
    pthread_mutex_consistent(&_mutex);
    rc = 0;
  }
  if (rc != 0) {
    CvqzThreadLibrary::SetError(VQZ_E_MUTEX_LOCK, kLocation);
    return VQZ_E_MUTEX_LOCK;
  }
  _depth = 1;
  _owner.store(self, std::memory_order_relaxed);
  return 0;
}

int CvqzMutex::unlockSlow() {
  static const char* const kLocation = "CvqzMutex::Unlock()";
  if (!_created) {
    CvqzThreadLibrary::SetError(VQZ_E_MUTEX_NOT_CREATED, kLocation);
    return VQZ_E_MUTEX_NOT_CREATED;
  }
  if (_owner.load(std::memory_order_relaxed) != currentThreadId()) {
    CvqzThreadLibrary::SetError(VQZ_E_MUTEX_UNLOCK, kLocation);
    return VQZ_E_MUTEX_UNLOCK;
  }
  if (--_depth > 0) return 0;
  // Cleared before the system mutex is released, because clearing it afterwards could erase the id
  // that a new owner has just stored.
  _owner.store(0, std::memory_order_relaxed);
  if (pthread_mutex_unlock(&_mutex) != 0) {
    CvqzThreadLibrary::SetError(VQZ_E_MUTEX_UNLOCK, kLocation);
    return VQZ_E_MUTEX_UNLOCK;
  }
  return 0;
}
