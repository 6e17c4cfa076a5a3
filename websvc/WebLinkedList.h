// The web service's variant of the framework's list and lock classes.
//
// Same ring, same marking of elements removed while iterators live and the
// same iterator behaviour as the framework's LinkedList; it differs in that
// it needs no framework initialisation, takes elements and locks from the
// general heap, reports no memory with 2 and not found with 5, and offers
// ReplaceEntry. It lives in namespace websvc so that a program may link the
// framework core and the web service together.
#pragma once

#include <cstddef>
#include <cstdint>

#include "qkv1.h"

namespace websvc {

// Result codes of the variant.
enum ListStatus : int {
  kListOk = 0,
  kListNoMemory = 2,
  kListNotFound = 5,
};

// One basic-services lock from the general heap.
class QYOGX_Lock {
 public:
  QYOGX_Lock();
  virtual ~QYOGX_Lock();
  QYOGX_Lock(const QYOGX_Lock&) = delete;
  QYOGX_Lock& operator=(const QYOGX_Lock&) = delete;
  int Lock();
  int Unlock();

 private:
  QKV1_Lock _lock;
};

class LinkedListElem {
 public:
  // Links itself into the ring just before `before`; alone without one.
  LinkedListElem(void* value, LinkedListElem* before);
  // Unlinks itself.
  ~LinkedListElem();
  LinkedListElem(const LinkedListElem&) = delete;
  LinkedListElem& operator=(const LinkedListElem&) = delete;

  static void* operator new(size_t size) noexcept;
  static void operator delete(void* p) noexcept;

  void* Value() const { return _value; }
  void SetValue(void* value) { _value = value; }
  LinkedListElem* Next() const { return _next; }
  void Next(LinkedListElem* e) { _next = e; }
  LinkedListElem* Prev() const { return _prev; }
  void Prev(LinkedListElem* e) { _prev = e; }
  void Remove() { _removed = 1; }
  int32_t Removed() const { return _removed; }

 private:
  LinkedListElem* _prev;
  LinkedListElem* _next;
  void* _value;
  int32_t _removed;
};

class LinkedListIter;

class LinkedList {
 public:
  typedef void (*DeleteFn)(void* payload);

  // Owns a lock of its own; when none can be had the list has no lock.
  explicit LinkedList(DeleteFn deleteFn = nullptr);
  // Uses `lock` (may be null: nothing is locked); the lock stays the caller's.
  LinkedList(QYOGX_Lock* lock, DeleteFn deleteFn);
  virtual ~LinkedList();
  LinkedList(const LinkedList&) = delete;
  LinkedList& operator=(const LinkedList&) = delete;

  // At the head / at the tail: 0, or 2 when no element can be had.
  [[nodiscard]] int AddEntry(void* payload);
  [[nodiscard]] int AppendEntry(void* payload);
  // 0, or 5 when no live element holds the payload.
  int RemoveEntry(void* payload);
  // The live element holding `oldPayload` holds `newPayload` instead (no
  // delete call-back for the old one): 0, or 5 when it is not on the list.
  int ReplaceEntry(void* oldPayload, void* newPayload);
  // The head's payload after removing it; null when empty.
  void* RemoveFirst();
  int OnList(void* payload);
  void Clear();
  void* First() const;
  uint16_t NumEntries() const { return _numEntries; }

 protected:
  friend class LinkedListIter;
  void Lock();
  void Unlock();
  LinkedListElem* findEntry(void* payload) const;
  // REQUIRES: the list's lock.
  void removeEntry(LinkedListElem* elem);
  void newIterator() { ++_iteratorCount; }
  void iteratorFinished();

 private:
  uint16_t _markCount = 0;
  uint16_t _iteratorCount = 0;
  uint16_t _ownsLock = 0;
  uint16_t _numEntries = 0;
  LinkedListElem* _head = nullptr;
  QYOGX_Lock* _lock = nullptr;
  DeleteFn _deleteFn = nullptr;
};

// Must be destroyed before its list.
class LinkedListIter {
 public:
  explicit LinkedListIter(LinkedList* list);
  virtual ~LinkedListIter();
  LinkedListIter(const LinkedListIter&) = delete;
  LinkedListIter& operator=(const LinkedListIter&) = delete;

  // The next live payload; null at the end of a pass (the next call starts
  // again at the head).
  void* Next();
  void* Current() const;
  // Removes the current element: 0, or 5 without a current element.
  int Remove();
  int32_t Removed() const;
  void Reset();

 private:
  LinkedListElem* _current = nullptr;
  LinkedListElem* _start = nullptr;
  LinkedList* _list;
};

// Test seam: the allocator of list elements (the general heap by default).
// A null function restores the default.
typedef void* (*ListAllocFn)(size_t size);
void SetListElemAllocator(ListAllocFn fn);

}  // namespace websvc
