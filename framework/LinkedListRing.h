// The ring-and-marking code of the framework's list, shared by its variants.
//
// A circular, doubly linked ring of untyped payload pointers with a lock, an
// optional payload delete callback and a count of live iterators. Removing
// an element while an iterator lives only marks it; the last iterator to
// finish unlinks the marked elements, so an iterator never finds its current
// or start element freed under it. The payload delete callback runs with
// the list's lock held and must not call back into the list. Payload
// identity is pointer equality. Iterators must be destroyed before their
// list. Counts are 16-bit: a list holds at most 65,535 live entries.
//
// The members that need the lock class complete are defined in
// LinkedListRingImpl.h, which the one source file of each variant includes
// to instantiate the classes explicitly; users see only this header.
//
// A variant is a policy P that gives:
//   P::Lock                       the lock class (Lock(), Unlock())
//   P::Pool                       the type of the element pool (void: none)
//   P::kOk, P::kNoElement, P::kNotFound   the result codes
//   static void P::initialise()   run by every list constructor
//   static P::Lock* P::newLock()  a list's own lock, or null (then unlocked)
//   static void* P::allocElem(size_t), static void P::freeElem(void*)
//   static void P::warnDeleted(const void* list, int iterators)
//                                 a list deleted with live iterators
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

typedef void (*LinkedListDeleteFn)(void* value);

namespace ogx {

template <class P>
class BasicLinkedList;
template <class P>
class BasicLinkedListIter;

template <class P>
class BasicLinkedListElem {
 public:
  // Links itself into the ring just before `before`; with null it forms a
  // ring of one.
  BasicLinkedListElem(void* v, BasicLinkedListElem* before) : value(v) {
    if (before == nullptr) {
      prev = next = this;
      return;
    }
    next = before;
    prev = before->prev;
    prev->next = this;
    before->prev = this;
  }
  // Unlinks itself.
  ~BasicLinkedListElem() {
    prev->next = next;
    next->prev = prev;
  }
  BasicLinkedListElem(const BasicLinkedListElem&) = delete;
  BasicLinkedListElem& operator=(const BasicLinkedListElem&) = delete;

  // From the policy's allocator; null when it has no element.
  static void* operator new(size_t size) noexcept { return P::allocElem(size); }
  static void operator delete(void* p) noexcept {
    if (p != nullptr) P::freeElem(p);
  }

  void* Value() const { return value; }
  void SetValue(void* v) { value = v; }
  BasicLinkedListElem* Next() const { return next; }
  void Next(BasicLinkedListElem* elem) { next = elem; }
  BasicLinkedListElem* Prev() const { return prev; }
  void Prev(BasicLinkedListElem* elem) { prev = elem; }
  void Remove() { removed.store(1, std::memory_order_relaxed); }
  int Removed() const { return removed.load(std::memory_order_relaxed); }

  static inline typename P::Pool* _pool = nullptr;  // the policy's element pool

 private:
  friend class BasicLinkedList<P>;

  BasicLinkedListElem* prev;
  BasicLinkedListElem* next;
  void* value;
  std::atomic<int32_t> removed{0};  // 1 once marked removed
  // Set when RemoveFirst handed the payload to its caller: the deferred
  // unlink of a marked element then leaves it to the caller.
  bool handedOut = false;
};

template <class P>
class BasicLinkedList {
 public:
  using Elem = BasicLinkedListElem<P>;
  using LockType = typename P::Lock;

  // A list with its own lock (see P::newLock).
  explicit BasicLinkedList(LinkedListDeleteFn fn = nullptr) : deleteFn(fn) {
    P::initialise();
    lock = P::newLock();
    ownsLock = lock != nullptr ? 1 : 0;
  }
  // A list using `l` (may be null: then nothing is locked and the owner
  // serialises the calls).
  BasicLinkedList(LockType* l, LinkedListDeleteFn fn) : lock(l), deleteFn(fn) { P::initialise(); }
  // Unlinks every element, handing each payload to the callback.
  virtual ~BasicLinkedList();
  BasicLinkedList(const BasicLinkedList&) = delete;
  BasicLinkedList& operator=(const BasicLinkedList&) = delete;

  // Push at the front / append at the tail: P::kOk, or P::kNoElement when no
  // element could be allocated or the list holds 65,535 live entries (the
  // list unchanged).
  int AddEntry(void* value) { return insert(value, true); }
  int AppendEntry(void* value) { return insert(value, false); }
  // Removes the first live element holding `value`: P::kOk, or P::kNotFound.
  int RemoveEntry(void* value) {
    Lock();
    Elem* elem = findEntry(value);
    if (elem != nullptr) removeEntry(elem);
    Unlock();
    return elem != nullptr ? P::kOk : P::kNotFound;
  }
  // The head's payload, or null for an empty list. The payload passes to
  // the caller: the delete callback is never called for it. With a live
  // iterator the head is only marked, so a marked head is returned again.
  void* RemoveFirst() {
    Lock();
    Elem* elem = getHead();
    void* value = nullptr;
    if (elem != nullptr) {
      value = elem->Value();
      // The payload is the caller's now, whether the element is unlinked
      // here or later by the last iterator.
      elem->handedOut = true;
      removeEntry(elem);
    }
    Unlock();
    return value;
  }
  // 1 when a live element holds `value`, else 0.
  int OnList(void* value) {
    Lock();
    int found = findEntry(value) != nullptr ? 1 : 0;
    Unlock();
    return found;
  }
  // Removes every element (with live iterators: marks them).
  void Clear() {
    Lock();
    Elem* elem = getHead();
    if (elem != nullptr) {
      // Once around: with live iterators nothing is unlinked.
      Elem* last = elem->Prev();
      for (;;) {
        Elem* following = elem->Next();
        bool wasLast = elem == last;
        removeEntry(elem);
        if (wasLast) break;
        elem = following;
      }
    }
    Unlock();
  }

  // Read without the lock.
  void* First() const {
    Elem* elem = getHead();
    return elem != nullptr ? elem->Value() : nullptr;
  }
  uint16_t NumEntries() const { return numEntries.load(std::memory_order_relaxed); }

 protected:
  // Take and release the list's lock; nothing without one.
  void Lock();
  void Unlock();
  Elem* getHead() const { return head.load(std::memory_order_relaxed); }
  void setHead(Elem* elem) { head.store(elem, std::memory_order_relaxed); }
  // The first element from the head, once around, holding `value` and not
  // marked; null if none. REQUIRES: lock held.
  Elem* findEntry(void* value) {
    Elem* first = getHead();
    if (first == nullptr) return nullptr;
    Elem* elem = first;
    do {
      if (elem->Value() == value && !elem->Removed()) return elem;
      elem = elem->Next();
    } while (elem != first);
    return nullptr;
  }
  // With live iterators marks the element; otherwise unlinks it, hands its
  // payload to the callback and frees it. REQUIRES: lock held.
  void removeEntry(Elem* elem) {
    if (iteratorCount != 0) {
      if (!elem->Removed()) {
        countEntries(-1);
        elem->Remove();
        incrMark();
      }
      return;
    }
    if (!elem->Removed()) countEntries(-1);
    if (elem->Next() == elem)
      setHead(nullptr);
    else if (elem == getHead())
      setHead(elem->Next());
    if (deleteFn != nullptr && !elem->handedOut) deleteFn(elem->Value());
    delete elem;
  }
  // REQUIRES: lock held.
  void newIterator() { ++iteratorCount; }
  void iteratorFinished() {
    --iteratorCount;
    if (iteratorCount != 0 || mark() == 0 || getHead() == nullptr) return;
    Elem* elem = getHead();
    Elem* last = elem->Prev();
    while (mark() != 0) {
      Elem* following = elem->Next();
      bool wasLast = elem == last;
      if (elem->Removed()) {
        decrMark();
        removeEntry(elem);
      }
      if (wasLast) {
        markCount = 0;
        break;
      }
      elem = following;
    }
  }

 private:
  friend class BasicLinkedListIter<P>;
  static constexpr uint16_t kMaxEntries = 65535;

  uint16_t mark() const { return markCount; }
  void incrMark() { ++markCount; }
  void decrMark() { --markCount; }
  int insert(void* value, bool atFront) {
    Lock();
    if (NumEntries() == kMaxEntries) {
      Unlock();
      return P::kNoElement;
    }
    Elem* first = getHead();
    Elem* elem = new Elem(value, first);
    if (elem == nullptr) {
      Unlock();
      return P::kNoElement;
    }
    if (atFront || first == nullptr) setHead(elem);
    countEntries(+1);
    Unlock();
    return P::kOk;
  }
  void countEntries(int delta) {
    numEntries.store(static_cast<uint16_t>(NumEntries() + delta), std::memory_order_relaxed);
  }

  uint16_t markCount = 0;
  uint16_t iteratorCount = 0;
  uint16_t ownsLock = 0;
  std::atomic<uint16_t> numEntries{0};
  std::atomic<Elem*> head{nullptr};
  LockType* lock = nullptr;
  LinkedListDeleteFn deleteFn;
};

template <class P>
class BasicLinkedListIter {
 public:
  using List = BasicLinkedList<P>;
  using Elem = BasicLinkedListElem<P>;

  explicit BasicLinkedListIter(List* l) : list(l) {
    list->Lock();
    list->newIterator();
    list->Unlock();
  }
  virtual ~BasicLinkedListIter() {
    list->Lock();
    list->iteratorFinished();
    list->Unlock();
  }
  BasicLinkedListIter(const BasicLinkedListIter&) = delete;
  BasicLinkedListIter& operator=(const BasicLinkedListIter&) = delete;

  // The next live payload, null at the end of a pass; the call after a null
  // starts a new pass at the head. An entry added during a pass lies before
  // the start and is visited in the same pass.
  void* Next() {
    list->Lock();
    auto step = [this] {
      current = current->Next();
      if (current == start) current = nullptr;
    };
    if (current != nullptr) {
      step();
    } else {
      start = current = list->getHead();
    }
    while (current != nullptr && current->Removed()) step();
    void* value = current != nullptr ? current->Value() : nullptr;
    list->Unlock();
    return value;
  }
  void* Current() const { return current != nullptr ? current->Value() : nullptr; }
  // Marks the current element removed: P::kOk, or P::kNotFound without a
  // current element.
  int Remove() {
    if (current == nullptr) return P::kNotFound;
    list->Lock();
    list->removeEntry(current);
    list->Unlock();
    return P::kOk;
  }
  // 1 when the current element is marked removed, 0 (also without one).
  int Removed() const { return current != nullptr ? current->Removed() : 0; }
  // Forgets the current and start elements: the next Next starts at the head.
  void Reset() { current = start = nullptr; }

 private:
  Elem* current = nullptr;
  Elem* start = nullptr;
  List* list;
};

}  // namespace ogx
