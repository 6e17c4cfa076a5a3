// The framework's general container: a circular, doubly linked ring of
// untyped payload pointers with a lock, an optional payload delete callback
// and a count of live iterators (the ring itself: LinkedListRing.h, shared
// with the web service's variant).
//
// Elements come from the class pool LinkedListElem::_pool and locks from
// QYOGX_Lock's pool, both made by OGX_InitializeFramework, which every list
// constructor enters first.
#pragma once

#include <cstddef>

#include "LinkedListRing.h"
#include "qkv1.h"

class MemPool;
class QYOGX_Lock;

// Status codes of the list operations.
enum : int {
  LINKEDLIST_OK = 0,
  LINKEDLIST_NO_ELEMENT = 1,  // no element could be allocated, or the list is full
  LINKEDLIST_NOT_FOUND = 2,
};

// The framework's variant of the ring.
struct FrameworkListPolicy {
  using Lock = QYOGX_Lock;
  using Pool = MemPool;
  enum : int {
    kOk = LINKEDLIST_OK,
    kNoElement = LINKEDLIST_NO_ELEMENT,
    kNotFound = LINKEDLIST_NOT_FOUND,
  };
  // OGX_InitializeFramework.
  static void initialise();
  // A lock from the class pool; raises QYOGX_NO_MEMORY when none is left.
  static QYOGX_Lock* newLock();
  // From LinkedListElem::_pool; null when it has no element.
  static void* allocElem(size_t size);
  static void freeElem(void* p);
  static void warnDeleted(const void* list, int iterators);
};

using LinkedListElem = ogx::BasicLinkedListElem<FrameworkListPolicy>;

class LinkedList : public ogx::BasicLinkedList<FrameworkListPolicy> {
 public:
  // A list with its own lock. Raises QYOGX_NO_MEMORY when no lock can be
  // created.
  explicit LinkedList(LinkedListDeleteFn deleteFn = nullptr) : BasicLinkedList(deleteFn) {}
  // A list using `lock` (may be null: then nothing is locked and the owner
  // serialises the calls).
  LinkedList(QYOGX_Lock* lock, LinkedListDeleteFn deleteFn) : BasicLinkedList(lock, deleteFn) {}

  static QKV1_Once _only_once;  // the framework's once-gate
};

class LinkedListIter : public ogx::BasicLinkedListIter<FrameworkListPolicy> {
 public:
  explicit LinkedListIter(LinkedList* list) : BasicLinkedListIter(list) {}
};

extern template class ogx::BasicLinkedListElem<FrameworkListPolicy>;
extern template class ogx::BasicLinkedList<FrameworkListPolicy>;
extern template class ogx::BasicLinkedListIter<FrameworkListPolicy>;
