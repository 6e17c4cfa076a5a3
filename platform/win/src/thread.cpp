// Threads with Windows handles, suspension by signals.
#include "win_thread.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <ctime>
#include <limits.h>
#include <mutex>
#include <pthread.h>
#include <semaphore.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "handles.h"
#include "qtr1.h"
#include "qxe1.h"

QTR1_UNIT("win", "01.00");

namespace {

// Realtime signals are derived at run time because SIGRTMIN is not a compile-time constant.
int suspendSignal() { return SIGRTMIN + 4; }
int resumeSignal() { return SIGRTMIN + 5; }

class Thread;
// The signal handler has no argument that names the thread it interrupted; this pointer gives it
// the Thread object. It is null on threads not started here, so the handler does nothing there.
thread_local Thread* t_self = nullptr;

class Thread : public win_internal::HandleObject {
 public:
  Thread(DWORD (*routine)(void*), unsigned (*crtRoutine)(void*), void* parameter, bool suspended)
      : _routine(routine), _crtRoutine(crtRoutine), _parameter(parameter) {
    // A thread created suspended starts with count 1, so run() blocks before its routine until
    // ResumeThread brings the count to 0.
    _suspendCount.store(suspended ? 1 : 0);
    sem_init(&_ack, 0, 0);
  }
  ~Thread() override { sem_destroy(&_ack); }

  // Runs on the new thread; `self` keeps the object alive until the end.
  static void* trampoline(void* arg) {
    // The heap-boxed shared_ptr from startThread is moved out and the box freed. `self` then holds
    // the object even after every handle to it is closed.
    std::shared_ptr<Thread>* held = static_cast<std::shared_ptr<Thread>*>(arg);
    std::shared_ptr<Thread> self = std::move(*held);
    delete held;
    self->run();
    return nullptr;
  }

  DWORD suspend();
  DWORD resume();

  // The predicate forms of wait and wait_for recheck _finished after spurious wakeups; a timed
  // wait that ends with it still false yields WAIT_TIMEOUT.
  DWORD wait(DWORD milliseconds) override {
    std::unique_lock<std::mutex> hold(_lock);
    auto ended = [this] { return _finished; };
    if (milliseconds == INFINITE)
      _changed.wait(hold, ended);
    else if (!_changed.wait_for(hold, std::chrono::milliseconds(milliseconds), ended))
      return WAIT_TIMEOUT;
    return WAIT_OBJECT_0;
  }

  DWORD exitCode() {
    std::lock_guard<std::mutex> hold(_lock);
    return _finished ? _exitCode : STILL_ACTIVE;
  }

  // Written by pthread_create in startThread and only read afterwards, by suspend and resume.
  pthread_t _tid{};
  // Stays 0 until run() stores the kernel thread id; startThread spins on that change.
  std::atomic<DWORD> _id{0};

  // Called in the signal handler on the thread itself: acknowledges, then
  // sleeps until the count falls to 0. Async-signal-safe: atomics, sem_post,
  // sigsuspend.
  void parkInSignal() {
    // Posting first lets the suspending thread return while this one is already inside the
    // handler.
    sem_post(&_ack);
    sigset_t waitMask;
    sigfillset(&waitMask);
    // While parked, every signal but the resume signal stays blocked. The loop rechecks the count,
    // so a wake-up leaves only once the count is 0.
    sigdelset(&waitMask, resumeSignal());
    while (_suspendCount.load() > 0) sigsuspend(&waitMask);
  }

 private:
  void run();

  DWORD (*_routine)(void*);
  unsigned (*_crtRoutine)(void*);
  void* _parameter;

  std::mutex _lock;
  std::condition_variable _changed;
  std::atomic<DWORD> _suspendCount;  // written under _lock; read by the signal handler
  bool _inRoutine = false;           // guarded by _lock
  bool _finished = false;            // guarded by _lock
  DWORD _exitCode = STILL_ACTIVE;    // guarded by _lock
  sem_t _ack;                        // one post per signal-delivered suspension
};

// errno is saved and restored so that the interrupted code sees its own value after sem_post or
// sigsuspend.
void onSuspend(int) {
  int saved = errno;
  if (t_self != nullptr) t_self->parkInSignal();
  errno = saved;
}

// An empty handler makes the resume signal a caught signal. That ends sigsuspend without the
// default action of a realtime signal, which ends the process.
void onResume(int) {}

void installHandlers() {
  struct sigaction action;
  memset(&action, 0, sizeof action);
  // SA_RESTART lets system calls cut off by suspension restart. The full mask keeps other handlers
  // out while parked, except the resume signal that sigsuspend lets in.
  action.sa_flags = SA_RESTART;
  sigfillset(&action.sa_mask);
  action.sa_handler = onSuspend;
  sigaction(suspendSignal(), &action, nullptr);
  action.sa_handler = onResume;
  sigemptyset(&action.sa_mask);
  sigaction(resumeSignal(), &action, nullptr);
}

void Thread::run() {
  QTR1_FUNCTION("ThreadStart");
  // t_self is set before the two signals are unblocked just below, so the handler always finds
  // this object.
  t_self = this;
  _id.store(static_cast<DWORD>(syscall(SYS_gettid)));
  sigset_t ours;
  sigemptyset(&ours);
  sigaddset(&ours, suspendSignal());
  sigaddset(&ours, resumeSignal());
  pthread_sigmask(SIG_UNBLOCK, &ours, nullptr);
  {
    // A thread created suspended waits here for its first ResumeThread.
    std::unique_lock<std::mutex> hold(_lock);
    // A SuspendThread before this point only raises the count (see suspend), so the thread is held
    // here by the condition variable, not by a signal.
    _changed.wait(hold, [this] { return _suspendCount.load() == 0; });
    _inRoutine = true;
  }
  DWORD result = 0;
  try {
    // startThread refuses the case where both routines are null, so one of them is always set
    // here.
    result = _routine != nullptr ? _routine(_parameter) : _crtRoutine(_parameter);
  } catch (const QXE1_Exception& e) {
    QTR1_Printf(&qtr1_entry, "Error: status 0x%08x reached the thread's start routine",
                e.status());
  }
  {
    std::lock_guard<std::mutex> hold(_lock);
    _inRoutine = false;
    _finished = true;
    _exitCode = result;
  }
  // notify_all wakes both wait() callers and nothing else; suspend and resume read _finished under
  // the lock.
  _changed.notify_all();
  t_self = nullptr;
}

// Returns the previous count. Only the first suspension of a thread already inside its routine
// sends a signal and waits for the acknowledgement; deeper or earlier ones only count. A finished
// thread yields -1 with ERROR_ACCESS_DENIED.
DWORD Thread::suspend() {
  QTR1_FUNCTION("SuspendThread");
  std::unique_lock<std::mutex> hold(_lock);
  if (_finished) {
    SetLastError(ERROR_ACCESS_DENIED);
    return static_cast<DWORD>(-1);
  }
  DWORD previous = _suspendCount.load();
  _suspendCount.store(previous + 1);
  if (previous != 0 || !_inRoutine) return previous;
  if (pthread_equal(_tid, pthread_self())) {
    // The lock is dropped before self-signalling, because the ResumeThread that later frees this
    // thread needs it. sem_wait then takes this suspension's own post.
    hold.unlock();
    pthread_kill(_tid, suspendSignal());  // parks here until resumed
    sem_wait(&_ack);
    return previous;
  }
  // The thread cannot end while the lock is held (it needs the lock to
  // finish), so the signal reaches a live thread.
  pthread_kill(_tid, suspendSignal());
  hold.unlock();
  struct timespec deadline;
  clock_gettime(CLOCK_REALTIME, &deadline);
  deadline.tv_sec += 5;
  // The deadline is absolute on CLOCK_REALTIME, as sem_timedwait requires. EINTR just retries; on
  // timeout the error is logged and the raised count is still returned.
  while (sem_timedwait(&_ack, &deadline) != 0) {
    if (errno == ETIMEDOUT) {
      QTR1_Printf(&qtr1_entry, "Error: thread %u did not stop within 5 seconds", _id.load());
      break;
    }
  }
  return previous;
}

// Returns the previous count; 0 means not suspended and changes nothing. Example: two suspends
// give 2, the first resume returns 2 and leaves it parked, and the second returns 1 and frees it.
DWORD Thread::resume() {
  std::lock_guard<std::mutex> hold(_lock);
  DWORD previous = _suspendCount.load();
  if (previous == 0) return 0;
  _suspendCount.store(previous - 1);
  if (previous == 1) {
    // The resume signal is sent only to a thread that may be parked in the handler. The notify
    // frees a thread still waiting before its routine.
    if (_inRoutine && !_finished) pthread_kill(_tid, resumeSignal());
    _changed.notify_all();
  }
  return previous;
}

HANDLE startThread(DWORD (*routine)(void*), unsigned (*crtRoutine)(void*), void* parameter,
                   size_t stackSize, DWORD flags, DWORD* threadId) {
  static std::once_flag handlersOnce;
  // Handlers are installed once per process, before any thread of this kind exists to receive the
  // signals.
  std::call_once(handlersOnce, installHandlers);
  if (routine == nullptr && crtRoutine == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto thread = std::make_shared<Thread>(routine, crtRoutine, parameter,
                                         (flags & CREATE_SUSPENDED) != 0);
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  // Detached: nothing joins, and completion is seen through _finished.
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  const size_t minStack = static_cast<size_t>(PTHREAD_STACK_MIN);
  // 0 keeps the default stack; a size below PTHREAD_STACK_MIN, e.g. 4096 where the minimum is
  // larger, is raised to it.
  if (stackSize > 0) pthread_attr_setstacksize(&attr, stackSize < minStack ? minStack : stackSize);
  // The new thread owns one reference until it ends. Nobody suspends it
  // before this call has returned its handle, so _tid is written in time.
  auto* held = new std::shared_ptr<Thread>(thread);
  int rc = pthread_create(&thread->_tid, &attr, Thread::trampoline, held);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    // The new thread never started, so the reference meant for it is freed here.
    delete held;
    SetLastError(rc == EAGAIN ? ERROR_NOT_ENOUGH_MEMORY : ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  HANDLE handle = win_internal::addHandle(thread);
  if (threadId != nullptr) {
    // The id is known once the thread has run its first lines.
    while (thread->_id.load() == 0) sched_yield();
    *threadId = thread->_id.load();
  }
  return handle;
}

}  // namespace

HANDLE CreateThread(void*, size_t stackSize, LPTHREAD_START_ROUTINE start, void* parameter,
                    DWORD flags, DWORD* threadId) {
  return startThread(start, nullptr, parameter, stackSize, flags, threadId);
}

// Any failure gives 0 with errno EAGAIN. The id passes through a DWORD because startThread writes
// a DWORD, not an unsigned.
uintptr_t _beginthreadex(void*, unsigned stackSize, unsigned (*start)(void*), void* parameter,
                         unsigned flags, unsigned* threadId) {
  DWORD id = 0;
  HANDLE h = startThread(nullptr, start, parameter, stackSize, flags,
                         threadId != nullptr ? &id : nullptr);
  if (h == nullptr) {
    errno = EAGAIN;
    return 0;
  }
  if (threadId != nullptr) *threadId = id;
  return reinterpret_cast<uintptr_t>(h);
}

DWORD SuspendThread(HANDLE handle) {
  // A handle that does not resolve to a Thread fails with ERROR_INVALID_HANDLE and returns -1, the
  // same value suspend uses.
  auto thread = win_internal::findHandleAs<Thread>(handle);
  if (!thread) {
    SetLastError(ERROR_INVALID_HANDLE);
    return static_cast<DWORD>(-1);
  }
  return thread->suspend();
}

DWORD ResumeThread(HANDLE handle) {
  auto thread = win_internal::findHandleAs<Thread>(handle);
  if (!thread) {
    SetLastError(ERROR_INVALID_HANDLE);
    return static_cast<DWORD>(-1);
  }
  return thread->resume();
}

BOOL GetExitCodeThread(HANDLE handle, DWORD* exitCode) {
  auto thread = win_internal::findHandleAs<Thread>(handle);
  if (!thread || exitCode == nullptr) {
    // A bad handle is reported before a null exitCode pointer.
    SetLastError(thread ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
    return FALSE;
  }
  *exitCode = thread->exitCode();
  return TRUE;
}
