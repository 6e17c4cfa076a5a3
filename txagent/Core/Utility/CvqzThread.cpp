#include "CvqzThread.h"

#include <cstring>

#include "CvqzThreadLibrary.h"

CvqzThread::CvqzThread()
    : _haveThread(false),
      _state(NO_THREAD),
      _startEvent(CvqzEvent::MANUAL_RESET, false),
      _cancelled(false),
      _finished(false),
      _reaped(false) {
  strcpy(_name, "Unnamed");
  pthread_mutex_init(&_doneLock, nullptr);
  pthread_cond_init(&_doneCond, nullptr);
  if (CvqzThreadLibrary::EnsureInitialized() != 0 || !_startEvent.isCreated()) return;
  // The state is set before the thread exists so that it never reads NO_THREAD.
  _state = CREATED;
  if (pthread_create(&_thread, nullptr, startRoutine, this) != 0) {
    _state = NO_THREAD;
    return;
  }
  _haveThread = true;
}

CvqzThread::~CvqzThread() {
  if (_haveThread) {
    int32_t expected = CREATED;
    if (_state.compare_exchange_strong(expected, FINISHED)) {
      // Never started: release the parked thread so that it ends without Run.
      _cancelled = true;
      (void)_startEvent.Signal();
      pthread_join(_thread, nullptr);
    } else if (expected == FINISHED) {
      // Run has returned; the start routine is only leaving (unless a Join
      // has reaped it already).
      pthread_mutex_lock(&_doneLock);
      bool reaped = _reaped;
      _reaped = true;
      pthread_mutex_unlock(&_doneLock);
      if (!reaped) pthread_join(_thread, nullptr);
    } else {
      // Still running: the owner did not stop and join it. It is left to end
      // on its own.
      pthread_detach(_thread);
    }
  }
  pthread_cond_destroy(&_doneCond);
  pthread_mutex_destroy(&_doneLock);
}

int CvqzThread::Start() {
  int32_t expected = CREATED;
  if (!_state.compare_exchange_strong(expected, STARTED)) {
    CvqzThreadLibrary::SetError(VQZ_E_BAD_STATE, "CvqzThread::Start()");
    return VQZ_E_BAD_STATE;
  }
  return _startEvent.Signal();
}

int CvqzThread::Join() {
  static const char* const kLocation = "CvqzThread::Join()";
  int32_t state = _state.load();
  if (state != STARTED && state != FINISHED) {
    CvqzThreadLibrary::SetError(VQZ_E_BAD_STATE, kLocation);
    return VQZ_E_BAD_STATE;
  }
  if (_haveThread && pthread_equal(_thread, pthread_self())) return VQZ_E_JOIN_SELF;
  int rc = pthread_mutex_lock(&_doneLock);
  while (rc == 0 && !_finished) rc = pthread_cond_wait(&_doneCond, &_doneLock);
  if (rc == 0) pthread_mutex_unlock(&_doneLock);
  if (rc != 0) {
    CvqzThreadLibrary::SetError(VQZ_E_JOIN_FAILED, kLocation);
    return VQZ_E_JOIN_FAILED;
  }
  reap();
  return 0;
}

void CvqzThread::reap() {
  // The start routine has set _finished as its last touch of this object, so
  // the OS thread is only leaving: joined here, by the first caller, so that
  // an owner that never deletes the object (the analyzer) leaves none behind.
  if (!_haveThread || pthread_equal(_thread, pthread_self())) return;
  pthread_mutex_lock(&_doneLock);
  bool mine = _finished && !_reaped;
  if (mine) _reaped = true;
  pthread_mutex_unlock(&_doneLock);
  if (mine) pthread_join(_thread, nullptr);
}

void* CvqzThread::startRoutine(void* arg) {
  auto* self = static_cast<CvqzThread*>(arg);
  (void)CvqzThreadLibrary::EnsureErrorRecord();
  (void)CvqzThreadLibrary::SetThreadName(self->_name);
  (void)self->_startEvent.Wait();
  if (self->_cancelled) {
    (void)CvqzThreadLibrary::DeleteErrorRecord();
    return nullptr;  // the destructor joins this thread
  }
  self->Run();
  self->_state = FINISHED;
  (void)CvqzThreadLibrary::DeleteErrorRecord();
  pthread_mutex_lock(&self->_doneLock);
  self->_finished = true;
  pthread_cond_broadcast(&self->_doneCond);
  pthread_mutex_unlock(&self->_doneLock);
  return nullptr;
}
