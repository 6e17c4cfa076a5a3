// The web service's variant of the framework's list and lock classes.
//
// The ring, the marking of elements removed while iterators live and the
// iterator are the framework's (LinkedListRing.h). This variant needs no
// framework initialisation, takes elements and locks from the general heap,
// reports no memory with 2 and not found with 5, and adds ReplaceEntry. A
// list whose own lock cannot be allocated works without a lock. It lives in
// namespace websvc so that a program may link the framework core too.
#pragma once

#include <cstddef>
#include <cstdint>

#include "LinkedListRing.h"
#include "qkv1.h"

namespace websvc {

// Result codes of the variant.
enum ListStatus : int {
  kListOk = 0,
  kListNoMemory = 2,
  kListNotFound = 5,
};

// One basic-services lock on the general heap.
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

struct ListPolicy {
  using Lock = QYOGX_Lock;
  using Pool = void;  // elements come from the general heap
  enum : int { kOk = kListOk, kNoElement = kListNoMemory, kNotFound = kListNotFound };
  static void initialise() {}
  // Null when no memory: the list then has no lock.
  static QYOGX_Lock* newLock();
  static void* allocElem(size_t size);
  static void freeElem(void* p);
  static void warnDeleted(const void* list, int iterators);
};

using LinkedListElem = ogx::BasicLinkedListElem<ListPolicy>;

class LinkedList : public ogx::BasicLinkedList<ListPolicy> {
 public:
  typedef LinkedListDeleteFn DeleteFn;

  explicit LinkedList(DeleteFn deleteFn = nullptr) : BasicLinkedList(deleteFn) {}
  // Uses `lock` (may be null: nothing is locked); the lock stays the caller's.
  LinkedList(QYOGX_Lock* lock, DeleteFn deleteFn) : BasicLinkedList(lock, deleteFn) {}

  // The live element holding `oldPayload` holds `newPayload` instead (no
  // delete call-back for the old one): 0, or 5 when it is not on the list.
  int ReplaceEntry(void* oldPayload, void* newPayload);
};

// Must be destroyed before its list.
class LinkedListIter : public ogx::BasicLinkedListIter<ListPolicy> {
 public:
  explicit LinkedListIter(LinkedList* list) : BasicLinkedListIter(list) {}
};

// Test seam: the allocator of list elements (the general heap by default).
// A null function restores the default.
typedef void* (*ListAllocFn)(size_t size);
void SetListElemAllocator(ListAllocFn fn);

}  // namespace websvc

extern template class ogx::BasicLinkedListElem<websvc::ListPolicy>;
extern template class ogx::BasicLinkedList<websvc::ListPolicy>;
extern template class ogx::BasicLinkedListIter<websvc::ListPolicy>;
