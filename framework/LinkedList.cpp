#include "LinkedList.h"

#include "MemPool.h"
#include "OGX_Framework.h"
#include "QYOGX_Lock.h"
#include "qtr1.h"
#include "qyogx_ras.h"

QTR1_UNIT("ygwbulst", "01.00");

MemPool* LinkedListElem::_pool = nullptr;
QKV1_Once LinkedList::_only_once;

namespace {
constexpr uint16_t kMaxEntries = 65535;
}  // namespace

// ---- LinkedListElem

LinkedListElem::LinkedListElem(void* v, LinkedListElem* before) : value(v) {
  if (before == nullptr) {
    prev = next = this;
    return;
  }
  next = before;
  prev = before->prev;
  prev->next = this;
  before->prev = this;
}

LinkedListElem::~LinkedListElem() {
  prev->next = next;
  next->prev = prev;
}

void* LinkedListElem::operator new(size_t /*size*/) noexcept {
  return _pool != nullptr ? _pool->alloc() : nullptr;
}

void LinkedListElem::operator delete(void* p) noexcept {
  if (p != nullptr) _pool->unalloc(p);
}

// ---- LinkedList

LinkedList::LinkedList(LinkedListDeleteFn fn) : deleteFn(fn) {
  OGX_InitializeFramework();
  lock = new QYOGX_Lock;
  if (lock == nullptr) qyogx_ras_throw_sa(QYOGX_NO_MEMORY, "ygwbulst", __LINE__);
  ownsLock = 1;
}

LinkedList::LinkedList(QYOGX_Lock* l, LinkedListDeleteFn fn) : lock(l), deleteFn(fn) {
  OGX_InitializeFramework();
}

LinkedList::~LinkedList() {
  QTR1_FUNCTION("LinkedList::~LinkedList");
  if (iteratorCount != 0) {
    QTR1_TRACE_IF(QTR1_DETAIL, "Deleting linked list %p with %d iterators still using it.",
                  static_cast<void*>(this), iteratorCount);
    iteratorCount = 0;
  }
  Clear();
  if (ownsLock) delete lock;
}

void LinkedList::Lock() {
  if (lock != nullptr) lock->Lock();
}

void LinkedList::Unlock() {
  if (lock != nullptr) lock->Unlock();
}

int LinkedList::insert(void* value, bool atFront) {
  Lock();
  if (NumEntries() == kMaxEntries) {
    Unlock();
    return LINKEDLIST_NO_ELEMENT;
  }
  LinkedListElem* first = getHead();
  LinkedListElem* elem = new LinkedListElem(value, first);
  if (elem == nullptr) {
    Unlock();
    return LINKEDLIST_NO_ELEMENT;
  }
  if (atFront || first == nullptr) setHead(elem);
  countEntries(+1);
  Unlock();
  return LINKEDLIST_OK;
}

int LinkedList::AddEntry(void* value) { return insert(value, true); }

int LinkedList::AppendEntry(void* value) { return insert(value, false); }

int LinkedList::RemoveEntry(void* value) {
  Lock();
  LinkedListElem* elem = findEntry(value);
  if (elem != nullptr) removeEntry(elem);
  Unlock();
  return elem != nullptr ? LINKEDLIST_OK : LINKEDLIST_NOT_FOUND;
}

void* LinkedList::RemoveFirst() {
  Lock();
  LinkedListElem* elem = getHead();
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

int LinkedList::OnList(void* value) {
  Lock();
  int found = findEntry(value) != nullptr ? 1 : 0;
  Unlock();
  return found;
}

void LinkedList::Clear() {
  Lock();
  LinkedListElem* elem = getHead();
  if (elem != nullptr) {
    // Once around: with live iterators nothing is unlinked.
    LinkedListElem* last = elem->Prev();
    for (;;) {
      LinkedListElem* following = elem->Next();
      bool wasLast = elem == last;
      removeEntry(elem);
      if (wasLast) break;
      elem = following;
    }
  }
  Unlock();
}

void* LinkedList::First() const {
  LinkedListElem* elem = getHead();
  return elem != nullptr ? elem->Value() : nullptr;
}

LinkedListElem* LinkedList::findEntry(void* value) {
  LinkedListElem* first = getHead();
  if (first == nullptr) return nullptr;
  LinkedListElem* elem = first;
  do {
    if (elem->Value() == value && !elem->Removed()) return elem;
    elem = elem->Next();
  } while (elem != first);
  return nullptr;
}

void LinkedList::removeEntry(LinkedListElem* elem) {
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

void LinkedList::iteratorFinished() {
  --iteratorCount;
  if (iteratorCount != 0 || mark() == 0 || getHead() == nullptr) return;
  LinkedListElem* elem = getHead();
  LinkedListElem* last = elem->Prev();
  while (mark() != 0) {
    LinkedListElem* following = elem->Next();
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

// ---- LinkedListIter

LinkedListIter::LinkedListIter(LinkedList* l) : list(l) {
  list->Lock();
  list->newIterator();
  list->Unlock();
}

LinkedListIter::~LinkedListIter() {
  list->Lock();
  list->iteratorFinished();
  list->Unlock();
}

void* LinkedListIter::Next() {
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

void* LinkedListIter::Current() const { return current != nullptr ? current->Value() : nullptr; }

int LinkedListIter::Remove() {
  if (current == nullptr) return LINKEDLIST_NOT_FOUND;
  list->Lock();
  list->removeEntry(current);
  list->Unlock();
  return LINKEDLIST_OK;
}

int LinkedListIter::Removed() const { return current != nullptr ? current->Removed() : 0; }

void LinkedListIter::Reset() { current = start = nullptr; }
