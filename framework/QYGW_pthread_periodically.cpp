/*
 * Runs a callback over and over on one pthread owned by a hidden worker object. The public class
 * forwards every call to that worker and keeps its own copy of the interval. After each callback
 * the thread takes the mutex and, unless a signal came in the meantime, waits on the condition:
 * with no time limit when there is no deadline, or until the deadline the callback stored. The
 * _signalled flag is set and cleared only under the mutex, which is what keeps a signal sent while
 * the callback runs from being lost. A stop called from the callback itself detaches the thread
 * instead of joining it.
 */
#include "QYGW_pthread_periodically.h"

#include <pthread.h>

#include <atomic>
#include <cstdint>

#include "qkv1.h"
#include "qtr1.h"
#include "qxe1.h"
#include "ytq.h"

QTR1_UNIT("ygwbuptm", "01.00");

class QYGW_pthread_periodically_worker {
 public:
  explicit QYGW_pthread_periodically_worker(QYGW_pthread_periodically* front)
      : _front(front) {
    pthread_mutex_init(&_mutex, nullptr);
    pthread_cond_init(&_condition, nullptr);
  }
  ~QYGW_pthread_periodically_worker() {
    stop();
    pthread_mutex_destroy(&_mutex);
    pthread_cond_destroy(&_condition);
  }

  int start(QYGW_periodic_callback callback, void* argument, int32_t interval) {
    // A zero argument keeps the stored interval. The interval only decides whether start returns
    // 2; it does not set how long run waits.
    if (interval != 0) _interval = interval;
    if (_interval == 0) return 2;
    // The old thread is ended first (joined, unless start runs on that thread) before the callback
    // fields are replaced.
    if (_running.load()) stop();
    _callback = callback;
    _argument = argument;
    _running.store(true);
    int status = pthread_create(&_thread, nullptr, task, this);
    // On failure _running is reset, so isRunning reports false, and _joinable stays false, so a
    // later stop does not join a thread that was never created.
    if (status != 0) _running.store(false);
    _joinable = status == 0;
    return status;
  }

  void stop() {
    _running.store(false);
    signal();
    // A second stop, such as the one in the destructor after an explicit stop, returns here
    // without joining again.
    if (!_joinable) return;
    _joinable = false;
    // A callback that stops its own thread cannot join itself, so the thread is detached and ends
    // when the callback returns.
    if (pthread_equal(_thread, pthread_self()))
      pthread_detach(_thread);
    else
      pthread_join(_thread, nullptr);
  }

  void signal() {
    pthread_mutex_lock(&_mutex);
    // run reads the flag under this mutex after each callback, so a signal that lands while the
    // callback runs makes the next wait be skipped rather than lost.
    _signalled = true;
    pthread_cond_signal(&_condition);
    pthread_mutex_unlock(&_mutex);
  }

  void setInterval(int32_t interval) { _interval = interval; }
  bool isRunning() { return _running.load(); }
  void setExpiryTime(int32_t expireTime) { _expiretime.store(expireTime); }

 private:
  static void* task(void* self) {
    static_cast<QYGW_pthread_periodically_worker*>(self)->run();
    return nullptr;
  }

  void run() {
    QTR1_FUNCTION("QYGW_timer_task");
    while (_running.load()) {
      // Cleared before each callback, so a callback that does not set a new deadline leaves the
      // thread waiting only for a signal.
      _expiretime.store(0);
      _callback(_argument);
      pthread_mutex_lock(&_mutex);
      if (_signalled) {
        QTR1_TRACE_IF(QYGW_TRACE_WAITS, "Timer signal flag set, check again, current time<%u>",
                      static_cast<unsigned>(QKV1_GetTime()));
      } else {
        const int32_t expire = _expiretime.load();
        QTR1_TRACE_IF(QYGW_TRACE_WAITS,
                      "Entering pthread wait: \nobj<0x%lx>,current time<%u>,_expiretime<%u>",
                      static_cast<unsigned long>(reinterpret_cast<uintptr_t>(_front)),
                      static_cast<unsigned>(QKV1_GetTime()), static_cast<unsigned>(expire));
        if (expire < 1) {
          pthread_cond_wait(&_condition, &_mutex);
        } else {
          // The time left on the basic-services clock, waited in real time.
          int64_t leftMs = static_cast<int64_t>(expire) * 1000 - QKV1_GetTimeMs();
          // Example: a deadline of 1000 s with the clock at 999400 ms gives 600 ms to wait. A
          // deadline already passed skips the wait, and the callback runs again at once.
          if (leftMs > 0) ytq_condWaitMs(&_condition, &_mutex, leftMs);
        }
        QTR1_TRACE_IF(QYGW_TRACE_WAITS, "Returned from pthread wait: current time<%u>",
                      static_cast<unsigned>(QKV1_GetTime()));
      }
      // Cleared on every pass, whether or not it waited, so any number of signals that arrive
      // during one pass cause one extra pass.
      _signalled = false;
      pthread_mutex_unlock(&_mutex);
    }
  }

  QYGW_pthread_periodically* _front;
  int32_t _interval = 0;
  std::atomic<bool> _running{false};
  QYGW_periodic_callback _callback = nullptr;
  void* _argument = nullptr;
  std::atomic<int32_t> _expiretime{0};
  pthread_t _thread{};
  bool _joinable = false;
  pthread_cond_t _condition;
  pthread_mutex_t _mutex;
  bool _signalled = false;  // guarded by _mutex
};

// The worker gets the interval too, so a later start with interval 0 succeeds when the constructor
// was given a nonzero one.
QYGW_pthread_periodically::QYGW_pthread_periodically(int32_t interval)
    : _interval(interval), _worker(new QYGW_pthread_periodically_worker(this)) {
  _worker->setInterval(interval);
}

QYGW_pthread_periodically::~QYGW_pthread_periodically() { delete _worker; }

int QYGW_pthread_periodically::start(QYGW_periodic_callback callback, void* argument,
                                     int32_t interval) {
  if (interval != 0) _interval = interval;
  return _worker->start(callback, argument, interval);
}

void QYGW_pthread_periodically::stop() { _worker->stop(); }

void QYGW_pthread_periodically::setInterval(int32_t interval) {
  _interval = interval;
  _worker->setInterval(interval);
}

bool QYGW_pthread_periodically::isRunning() { return _worker->isRunning(); }

void QYGW_pthread_periodically::signal() { _worker->signal(); }

void QYGW_pthread_periodically::setExpiryTime(int32_t expireTime) {
  _worker->setExpiryTime(expireTime);
}
