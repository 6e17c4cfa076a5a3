// The framework's general container: a circular, doubly linked ring of
// untyped payload pointers with a lock, an optional payload delete callback
// and a count of live iterators.
//
// Removing an element while an iterator lives only marks it; the last
// iterator to finish unlinks the marked elements, so an iterator never finds
// its current or start element freed under it. The payload delete callback
// runs with the list's lock held and must not call back into the list.
// Payload identity is pointer equality. Iterators must be destroyed before
// their list. Counts are 16-bit: a list holds at most 65,535 live entries.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "qkv1.h"

class MemPool;
class QYOGX_Lock;

typedef void (*LinkedListDeleteFn)(void* value);

// Status codes of the list operations.
enum : int {
  LINKEDLIST_OK = 0,
  LINKEDLIST_NO_ELEMENT = 1,  // no element could be allocated, or the list is full
  LINKEDLIST_NOT_FOUND = 2,
};

class LinkedListElem {
 public:
  // Links itself into the ring just before `before`; with null it forms a
  // ring of one.
  LinkedListElem(void* value, LinkedListElem* before);
  // Unlinks itself.
  ~LinkedListElem();
  LinkedListElem(const LinkedListElem&) = delete;
  LinkedListElem& operator=(const LinkedListElem&) = delete;

  // From the class pool; null when it has no element.
  static void* operator new(size_t size) noexcept;
  static void operator delete(void* p) noexcept;

  void* Value() const { return value; }
  LinkedListElem* Next() const { return next; }
  void Next(LinkedListElem* elem) { next = elem; }
  LinkedListElem* Prev() const { return prev; }
  void Prev(LinkedListElem* elem) { prev = elem; }
  void Remove() { removed.store(1, std::memory_order_relaxed); }
  int Removed() const { return removed.load(std::memory_order_relaxed); }

  static MemPool* _pool;  // created by OGX_InitializeFramework

 private:
  friend class LinkedList;

  LinkedListElem* prev;
  LinkedListElem* next;
  void* value;
  std::atomic<int32_t> removed{0};  // 1 once marked removed
  // Set when RemoveFirst handed the payload to its caller: the deferred
  // unlink of a marked element then leaves it to the caller.
  bool handedOut = false;
};

class LinkedList {
 public:
  // A list with its own lock. Raises QYOGX_NO_MEMORY when no lock can be
  // created.
  explicit LinkedList(LinkedListDeleteFn deleteFn = nullptr);
  // A list using `lock` (may be null: then nothing is locked and the owner
  // serialises the calls).
  LinkedList(QYOGX_Lock* lock, LinkedListDeleteFn deleteFn);
  // Unlinks every element, handing each payload to the callback.
  virtual ~LinkedList();
  LinkedList(const LinkedList&) = delete;
  LinkedList& operator=(const LinkedList&) = delete;

  // Push at the front / append at the tail. 0, or 1 when no element could
  // be allocated or the list holds 65,535 live entries (the list unchanged).
  int AddEntry(void* value);
  int AppendEntry(void* value);
  // Removes the first live element holding `value`: 0, or 2 when none does.
  int RemoveEntry(void* value);
  // The head's payload, or null for an empty list. The payload passes to
  // the caller: the delete callback is never called for it. With a live
  // iterator the head is only marked, so a marked head is returned again.
  void* RemoveFirst();
  // 1 when a live element holds `value`, else 0.
  int OnList(void* value);
  // Removes every element (with live iterators: marks them).
  void Clear();

  // Read without the lock.
  void* First() const;
  uint16_t NumEntries() const { return numEntries.load(std::memory_order_relaxed); }

  static QKV1_Once _only_once;  // the framework's once-gate

 protected:
  void Lock();
  void Unlock();
  LinkedListElem* getHead() const { return head.load(std::memory_order_relaxed); }
  void setHead(LinkedListElem* elem) { head.store(elem, std::memory_order_relaxed); }
  // The first element from the head, once around, holding `value` and not
  // marked; null if none. REQUIRES: lock held.
  LinkedListElem* findEntry(void* value);
  // With live iterators marks the element; otherwise unlinks it, hands its
  // payload to the callback and frees it. REQUIRES: lock held.
  void removeEntry(LinkedListElem* elem);
  // REQUIRES: lock held.
  void newIterator() { ++iteratorCount; }
  void iteratorFinished();

 private:
  friend class LinkedListIter;

  uint16_t mark() const { return markCount; }
  void incrMark() { ++markCount; }
  void decrMark() { --markCount; }
  int insert(void* value, bool atFront);
  void countEntries(int delta) {
    numEntries.store(static_cast<uint16_t>(NumEntries() + delta), std::memory_order_relaxed);
  }

  uint16_t markCount = 0;
  uint16_t iteratorCount = 0;
  uint16_t ownsLock = 0;
  std::atomic<uint16_t> numEntries{0};
  std::atomic<LinkedListElem*> head{nullptr};
  QYOGX_Lock* lock = nullptr;
  LinkedListDeleteFn deleteFn;
};

class LinkedListIter {
 public:
  explicit LinkedListIter(LinkedList* list);
  virtual ~LinkedListIter();
  LinkedListIter(const LinkedListIter&) = delete;
  LinkedListIter& operator=(const LinkedListIter&) = delete;

  // The next live payload, null at the end of a pass; the call after a null
  // starts a new pass at the head. An entry added during a pass lies before
  // the start and is visited in the same pass.
  void* Next();
  void* Current() const;
  // Marks the current element removed: 0, or 2 without a current element.
  int Remove();
  // 1 when the current element is marked removed, 0 (also without one).
  int Removed() const;
  // Forgets the current and start elements: the next Next starts at the head.
  void Reset();

 private:
  LinkedListElem* current = nullptr;
  LinkedListElem* start = nullptr;
  LinkedList* list;
};
