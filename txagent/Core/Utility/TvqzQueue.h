// Bounded blocking queue for any number of producers and consumers.
//
// Items are copied by value; what they point to is the business of the
// producer and the consumer. All state is guarded by _lock. A caller waits
// only when it cannot proceed and is woken only when it can:
//  - a Put that stores an item releases one waiting Get;
//  - a Get that frees a slot releases one waiting Put, unless a released
//    Put is still on its way: that one takes every slot freed meanwhile and
//    releases the next waiting Put when it leaves slots over. A full queue
//    drained by one consumer thus wakes one producer at a time, not every
//    producer on every Get.
#pragma once

#include <pthread.h>

#include <cassert>
#include <cerrno>
#include <cstdint>
#include <ctime>
#include <new>

#include "CvqzThreadLibrary.h"

template <typename T>
class TvqzQueue {
 public:
  TvqzQueue() : TvqzQueue(2048) {}
  explicit TvqzQueue(int32_t capacity) {
    if (!makeLockAndConditions()) return;
    if (capacity > 0) _items = new (std::nothrow) T[capacity];
    if (_items != nullptr) _capacity = capacity;
  }

  ~TvqzQueue() {
    delete[] _items;
    if (!_created) return;
    pthread_cond_destroy(&_notFull);
    pthread_cond_destroy(&_notEmpty);
    pthread_mutex_destroy(&_lock);
  }

  TvqzQueue(const TvqzQueue&) = delete;
  TvqzQueue& operator=(const TvqzQueue&) = delete;

  // Stores `item`, blocking while the queue is full. 0, or the code of a
  // failed wait; -1 at once when the queue has no storage.
  int Put(const T& item) { return Put(&item, 1); }

  // Stores `n` items in order, blocking while the queue is full; the items
  // stored before a failure stay queued (their number in *stored). The run
  // takes the lock once; one sleeping consumer is woken per item stored.
  int Put(const T* items, int32_t n, int32_t* stored = nullptr) {
    static const char* const kLocation = "TvqzQueue<T>::Put()";
    if (stored != nullptr) *stored = 0;
    if (_capacity <= 0) {
      CvqzThreadLibrary::SetError(VQZ_E_NO_MEMORY, kLocation);
      return VQZ_E_NO_MEMORY;
    }
    int rc = lock(kLocation);
    if (rc != 0) return rc;
    int32_t done = 0;
    int32_t wakeGets = 0;
    bool wakePut = false;
    while (done < n) {
      const int32_t before = done;
      while (done < n && _count < _capacity) {
        assert(_count < _capacity && "v_numofitems < v_currentmaxitem");
        _tail = (_tail + 1) % _capacity;
        _items[_tail] = items[done++];
        ++_count;
      }
      if (stored != nullptr) *stored = done;
      // One consumer for each item stored, as far as some are asleep.
      for (int32_t i = before; i < done && wakeDue(_waitingGets, &_getWakesSent); ++i) ++wakeGets;
      if (done == n) break;
      for (; wakeGets > 0; --wakeGets) pthread_cond_signal(&_notEmpty);
      // Full: wait for a Get to free a slot; another producer may take it
      // first, so check again.
      ++_waitingPuts;
      const int waited = pthread_cond_wait(&_notFull, &_lock);
      --_waitingPuts;
      if (_putWakesSent > 0) --_putWakesSent;
      if (waited != 0) {
        rc = VQZ_E_EVENT_WAIT;
        CvqzThreadLibrary::SetError(rc, kLocation);
        break;
      }
    }
    // Slots left over after a wake: the next sleeping producer takes them.
    wakePut = _count < _capacity && _putWakesSent == 0 && wakeDue(_waitingPuts, &_putWakesSent);
    pthread_mutex_unlock(&_lock);
    // Signalled after the unlock, so that a consumer does not wake into a
    // held lock; its wait was counted under the lock and cannot miss it.
    for (; wakeGets > 0; --wakeGets) pthread_cond_signal(&_notEmpty);
    if (wakePut) pthread_cond_signal(&_notFull);
    return rc;
  }

  // Takes the oldest item. 0 with an item; -132 when `timeoutMs` passed
  // without one; other negative codes on failure. Waits only when the
  // queue is empty; woken for an item another consumer took first, it
  // waits again with the full time-out.
  int Get(T& item, long timeoutMs) {
    static const char* const kLocation = "TvqzQueue<T>::Get()";
    int rc = lock(kLocation);
    if (rc != 0) return rc;
    while (_count == 0) {
      timespec deadline;
      deadlineAfter(timeoutMs, &deadline);
      ++_waitingGets;
      const int waited = pthread_cond_timedwait(&_notEmpty, &_lock, &deadline);
      --_waitingGets;
      if (_getWakesSent > 0) --_getWakesSent;
      if (_count > 0) break;
      if (waited == 0) continue;  // the item went to another consumer
      rc = waited == ETIMEDOUT ? VQZ_E_TIMEOUT : VQZ_E_EVENT_WAIT;
      pthread_mutex_unlock(&_lock);
      CvqzThreadLibrary::SetError(rc, kLocation);
      return rc;
    }
    item = _items[_head];
    _head = (_head + 1) % _capacity;
    --_count;
    // One producer at a time: it takes every slot freed while it wakes,
    // and passes the wake on when it leaves slots over.
    const bool wakePut = _putWakesSent == 0 && wakeDue(_waitingPuts, &_putWakesSent);
    pthread_mutex_unlock(&_lock);
    if (wakePut) pthread_cond_signal(&_notFull);
    return 0;
  }

  int32_t count() {
    if (lock("TvqzQueue<T>::count()") != 0) return 0;
    const int32_t n = _count;
    pthread_mutex_unlock(&_lock);
    return n;
  }
  int32_t capacity() const { return _capacity; }

 private:
  bool makeLockAndConditions() {
    if (pthread_mutex_init(&_lock, nullptr) != 0) return false;
    pthread_condattr_t attr;
    if (pthread_condattr_init(&attr) != 0) {
      pthread_mutex_destroy(&_lock);
      return false;
    }
    // Time-outs run on the steady clock: a change of the wall clock must
    // neither end a wait early nor stretch it.
    const bool clockSet = pthread_condattr_setclock(&attr, CLOCK_MONOTONIC) == 0;
    const bool notEmpty = clockSet && pthread_cond_init(&_notEmpty, &attr) == 0;
    const bool notFull = notEmpty && pthread_cond_init(&_notFull, &attr) == 0;
    pthread_condattr_destroy(&attr);
    if (!notFull) {
      if (notEmpty) pthread_cond_destroy(&_notEmpty);
      pthread_mutex_destroy(&_lock);
      return false;
    }
    _created = true;
    return true;
  }

  int lock(const char* location) {
    if (!_created) {
      CvqzThreadLibrary::SetError(VQZ_E_EVENT_NOT_CREATED, location);
      return VQZ_E_EVENT_NOT_CREATED;
    }
    if (pthread_mutex_lock(&_lock) != 0) {
      CvqzThreadLibrary::SetError(VQZ_E_MUTEX_LOCK, location);
      return VQZ_E_MUTEX_LOCK;
    }
    return 0;
  }

  // True when one more waiter is to be woken: some waiter has no wake on
  // its way yet. _lock is held; the caller signals once. Every waiter that
  // leaves its wait counts one wake off, so at most as many wakes are
  // counted as are still to arrive and no waiter is left asleep while the
  // queue could serve it.
  static bool wakeDue(int32_t waiting, int32_t* wakesSent) {
    if (waiting <= *wakesSent) return false;
    ++*wakesSent;
    return true;
  }

  static void deadlineAfter(long milliseconds, timespec* deadline) {
    if (milliseconds < 0) milliseconds = 0;
    clock_gettime(CLOCK_MONOTONIC, deadline);
    deadline->tv_sec += milliseconds / 1000;
    deadline->tv_nsec += (milliseconds % 1000) * 1000000L;
    if (deadline->tv_nsec >= 1000000000L) {
      deadline->tv_sec += 1;
      deadline->tv_nsec -= 1000000000L;
    }
  }

  int32_t _count = 0;
  T* _items = nullptr;
  int32_t _head = 0;
  int32_t _tail = -1;
  int32_t _capacity = 0;
  bool _created = false;
  int32_t _waitingPuts = 0;   // producers asleep on a full queue
  int32_t _putWakesSent = 0;  // wakes sent to them, not yet taken
  int32_t _waitingGets = 0;   // consumers asleep on an empty queue
  int32_t _getWakesSent = 0;
  pthread_mutex_t _lock;
  pthread_cond_t _notEmpty;  // count > 0
  pthread_cond_t _notFull;   // count < capacity
};
