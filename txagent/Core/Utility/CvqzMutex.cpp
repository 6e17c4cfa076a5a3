#include "CvqzMutex.h"

#include <cerrno>

#include "CvqzThreadLibrary.h"

CvqzMutex::CvqzMutex() : _created(false) {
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

int CvqzMutex::Lock() {
  static const char* const kLocation = "CvqzMutex::Lock()";
  if (!_created) {
    CvqzThreadLibrary::SetError(VQZ_E_MUTEX_NOT_CREATED, kLocation);
    return VQZ_E_MUTEX_NOT_CREATED;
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
  return 0;
}

int CvqzMutex::Unlock() {
  static const char* const kLocation = "CvqzMutex::Unlock()";
  if (!_created) {
    CvqzThreadLibrary::SetError(VQZ_E_MUTEX_NOT_CREATED, kLocation);
    return VQZ_E_MUTEX_NOT_CREATED;
  }
  if (pthread_mutex_unlock(&_mutex) != 0) {
    CvqzThreadLibrary::SetError(VQZ_E_MUTEX_UNLOCK, kLocation);
    return VQZ_E_MUTEX_UNLOCK;
  }
  return 0;
}
