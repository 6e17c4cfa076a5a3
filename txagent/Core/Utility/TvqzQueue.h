// Bounded blocking queue for any number of producers and consumers.
//
// Items are copied by value; what they point to is the business of the
// producer and the consumer. All state is guarded by _lock; the two
// manual-reset events are only hints, re-checked under the lock.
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
  int Put(const T& item) {
    if (_capacity <= 0) {
      CvqzThreadLibrary::SetError(VQZ_E_NO_MEMORY, "TvqzQueue<T>::Put()");
      return VQZ_E_NO_MEMORY;
    }
    for (;;) {
      int rc = _notFull.Wait();
      if (rc != 0) return rc;
      if ((rc = _lock.Lock()) != 0) return rc;
      bool stored = false;
      if (_count < _capacity) {
        assert(_count < _capacity && "v_numofitems < v_currentmaxitem");
        _tail = (_tail + 1) % _capacity;
        _items[_tail] = item;
        ++_count;
        rc = _notEmpty.Signal();
        if (rc == 0 && _count == _capacity) rc = _notFull.Reset();
        stored = true;
      }
      _lock.Unlock();
      if (stored || rc != 0) return rc;
      // Another producer took the free slot first: wait again.
    }
  }

  // Takes the oldest item. 0 with an item; -132 when `timeoutMs` passed
  // without one; other negative codes on failure.
  int Get(T& item, long timeoutMs) {
    for (;;) {
      int rc = _notEmpty.Wait(timeoutMs);
      if (rc != 0) return rc;
      if ((rc = _lock.Lock()) != 0) return rc;
      bool taken = false;
      if (_count > 0) {
        item = _items[_head];
        _head = (_head + 1) % _capacity;
        --_count;
        if (_count == 0) rc = _notEmpty.Reset();
        int signalled = _notFull.Signal();
        if (rc == 0) rc = signalled;
        taken = true;
      } else {
        // A racing consumer emptied the queue; the hint was stale.
        (void)_notEmpty.Reset();
      }
      _lock.Unlock();
      if (taken) return rc;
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
