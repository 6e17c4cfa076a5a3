// Bounded blocking queue for any number of producers and consumers.
//
// Items are copied by value; what they point to is the business of the
// producer and the consumer. All state is guarded by _lock; the two
// manual-reset events are only hints, re-checked under the lock. Not-empty
// is signalled while count > 0 and not-full while count < capacity; both
// are changed, under _lock, only when count crosses 0 or the capacity, and
// a caller waits on one only when it cannot proceed.
#pragma once

#include <cassert>
#include <cstdint>
#include <new>

#include "CvqzEvent.h"
#include "CvqzMutex.h"
#include "CvqzThreadLibrary.h"

template <typename T>
class TvqzQueue {
 public:
  TvqzQueue() : TvqzQueue(2048) {}
  explicit TvqzQueue(int32_t capacity)
      : _count(0),
        _items(nullptr),
        _head(0),
        _tail(-1),
        _notEmpty(CvqzEvent::MANUAL_RESET, false),
        _notFull(CvqzEvent::MANUAL_RESET, true),
        _capacity(0) {
    if (capacity > 0) _items = new (std::nothrow) T[capacity];
    if (_items != nullptr) _capacity = capacity;
  }

  ~TvqzQueue() {
    _lock.Lock();
    (void)_notFull.Signal();
    (void)_notEmpty.Reset();
    delete[] _items;
    _items = nullptr;
    _lock.Unlock();
  }

  TvqzQueue(const TvqzQueue&) = delete;
  TvqzQueue& operator=(const TvqzQueue&) = delete;

  // Stores `item`, blocking while the queue is full. 0, or the code of a
  // failed event or lock call; -1 at once when the queue has no storage.
  int Put(const T& item) { return Put(&item, 1); }

  // Stores `n` items in order, blocking while the queue is full; the items
  // stored before a failure stay queued (their number in *stored). A
  // consumer is woken once for the run rather than once per item.
  int Put(const T* items, int32_t n, int32_t* stored = nullptr) {
    if (stored != nullptr) *stored = 0;
    if (_capacity <= 0) {
      CvqzThreadLibrary::SetError(VQZ_E_NO_MEMORY, "TvqzQueue<T>::Put()");
      return VQZ_E_NO_MEMORY;
    }
    int32_t done = 0;
    while (done < n) {
      int rc = _lock.Lock();
      if (rc != 0) return rc;
      const bool wasEmpty = _count == 0;
      while (done < n && _count < _capacity) {
        assert(_count < _capacity && "v_numofitems < v_currentmaxitem");
        _tail = (_tail + 1) % _capacity;
        _items[_tail] = items[done++];
        ++_count;
      }
      if (stored != nullptr) *stored = done;
      // The events change only where count crosses 0 or the capacity, so a
      // put into a queue that is neither empty nor full makes no call.
      if (wasEmpty && _count > 0) rc = _notEmpty.Signal();
      if (rc == 0 && _count == _capacity) rc = _notFull.Reset();
      _lock.Unlock();
      if (rc != 0) return rc;
      if (done < n && (rc = _notFull.Wait()) != 0) return rc;
      // Another producer may take the freed slot first: check again.
    }
    return 0;
  }

  // Takes the oldest item. 0 with an item; -132 when `timeoutMs` passed
  // without one; other negative codes on failure. Waits only when the
  // queue is empty.
  int Get(T& item, long timeoutMs) {
    for (;;) {
      int rc = _lock.Lock();
      if (rc != 0) return rc;
      if (_count > 0) {
        item = _items[_head];
        _head = (_head + 1) % _capacity;
        const bool wasFull = _count == _capacity;
        --_count;
        if (_count == 0) rc = _notEmpty.Reset();
        if (wasFull) {
          int signalled = _notFull.Signal();
          if (rc == 0) rc = signalled;
        }
        _lock.Unlock();
        return rc;
      }
      // Empty: the hint may still be set by a racing consumer's take.
      (void)_notEmpty.Reset();
      _lock.Unlock();
      if ((rc = _notEmpty.Wait(timeoutMs)) != 0) return rc;
    }
  }

  int32_t count() {
    CvqzLockHolder hold(_lock);
    return _count;
  }
  int32_t capacity() const { return _capacity; }

 private:
  int32_t _count;
  T* _items;
  int32_t _head;
  int32_t _tail;
  CvqzEvent _notEmpty;
  CvqzEvent _notFull;
  int32_t _capacity;
  CvqzMutex _lock;
};
