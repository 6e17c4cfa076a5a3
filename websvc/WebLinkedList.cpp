#include "WebLinkedList.h"

#include <cstdlib>
#include <new>

#include "qtr1.h"

QTR1_UNIT("websvc", "06.10");

namespace websvc {

namespace {

ListAllocFn g_allocElem = nullptr;

}  // namespace

void SetListElemAllocator(ListAllocFn fn) { g_allocElem = fn; }

QYOGX_Lock::QYOGX_Lock() { QKV1_InitializeLock(&_lock); }
QYOGX_Lock::~QYOGX_Lock() { QKV1_DestroyLock(&_lock); }
int QYOGX_Lock::Lock() { return QKV1_GetLock(&_lock); }
int QYOGX_Lock::Unlock() { return QKV1_ReleaseLock(&_lock); }

LinkedListElem::LinkedListElem(void* value, LinkedListElem* before)
    : _prev(this), _next(this), _value(value), _removed(0) {
  if (before != nullptr) {
    _next = before;
    _prev = before->_prev;
    before->_prev->_next = this;
    before->_prev = this;
  }
}

LinkedListElem::~LinkedListElem() {
  _prev->_next = _next;
  _next->_prev = _prev;
}

void* LinkedListElem::operator new(size_t size) noexcept {
  return g_allocElem != nullptr ? g_allocElem(size) : malloc(size);
}

void LinkedListElem::operator delete(void* p) noexcept { free(p); }

LinkedList::LinkedList(DeleteFn deleteFn) : _deleteFn(deleteFn) {
  _lock = new (std::nothrow) QYOGX_Lock;
  _ownsLock = _lock != nullptr ? 1 : 0;
}

LinkedList::LinkedList(QYOGX_Lock* lock, DeleteFn deleteFn) : _lock(lock), _deleteFn(deleteFn) {}

LinkedList::~LinkedList() {
  QTR1_FUNCTION("LinkedList::~LinkedList");
  if (_iteratorCount != 0) {
    if ((qtr1_mask & QTR1_FLOW) && (qtr1_mask & QTR1_DETAIL))
      QTR1_Printf(&qtr1_entry, "Deleting linked list %p with %d iterators still using it.",
                  static_cast<void*>(this), _iteratorCount);
    _iteratorCount = 0;
  }
  Clear();
  if (_ownsLock) delete _lock;
}

void LinkedList::Lock() {
  if (_lock != nullptr) _lock->Lock();
}

void LinkedList::Unlock() {
  if (_lock != nullptr) _lock->Unlock();
}

int LinkedList::AddEntry(void* payload) {
  Lock();
  LinkedListElem* elem = new LinkedListElem(payload, _head);
  if (elem == nullptr) {
    Unlock();
    return kListNoMemory;
  }
  _head = elem;
  ++_numEntries;
  Unlock();
  return kListOk;
}

int LinkedList::AppendEntry(void* payload) {
  Lock();
  LinkedListElem* elem = new LinkedListElem(payload, _head);
  if (elem == nullptr) {
    Unlock();
    return kListNoMemory;
  }
  if (_head == nullptr) _head = elem;
  ++_numEntries;
  Unlock();
  return kListOk;
}

LinkedListElem* LinkedList::findEntry(void* payload) const {
  LinkedListElem* elem = _head;
  if (elem == nullptr) return nullptr;
  do {
    if (elem->Value() == payload && !elem->Removed()) return elem;
    elem = elem->Next();
  } while (elem != _head);
  return nullptr;
}

void LinkedList::removeEntry(LinkedListElem* elem) {
  if (_iteratorCount != 0) {
    if (!elem->Removed()) {
      --_numEntries;
      elem->Remove();
      ++_markCount;
    }
    return;
  }
  if (!elem->Removed()) --_numEntries;
  if (elem->Next() == elem)
    _head = nullptr;
  else if (elem == _head)
    _head = elem->Next();
  if (_deleteFn != nullptr) _deleteFn(elem->Value());
  delete elem;
}

int LinkedList::RemoveEntry(void* payload) {
  Lock();
  LinkedListElem* elem = findEntry(payload);
  if (elem != nullptr) removeEntry(elem);
  Unlock();
  return elem != nullptr ? kListOk : kListNotFound;
}

int LinkedList::ReplaceEntry(void* oldPayload, void* newPayload) {
  Lock();
  LinkedListElem* elem = findEntry(oldPayload);
  if (elem != nullptr) elem->SetValue(newPayload);
  Unlock();
  return elem != nullptr ? kListOk : kListNotFound;
}

void* LinkedList::RemoveFirst() {
  Lock();
  void* payload = nullptr;
  if (_head != nullptr) {
    payload = _head->Value();
    removeEntry(_head);
  }
  Unlock();
  return payload;
}

int LinkedList::OnList(void* payload) {
  Lock();
  int found = findEntry(payload) != nullptr ? 1 : 0;
  Unlock();
  return found;
}

void LinkedList::Clear() {
  Lock();
  LinkedListElem* elem = _head;
  while (elem != nullptr) {
    LinkedListElem* next = elem->Next();
    bool last = next == elem;
    removeEntry(elem);
    if (last) break;
    elem = next;
    // Marking leaves the ring whole: stop after one circle.
    if (_iteratorCount != 0 && elem == _head) break;
  }
  Unlock();
}

void* LinkedList::First() const { return _head != nullptr ? _head->Value() : nullptr; }

void LinkedList::iteratorFinished() {
  --_iteratorCount;
  if (_iteratorCount != 0 || _markCount == 0 || _head == nullptr) return;
  LinkedListElem* elem = _head;
  while (_markCount != 0) {
    LinkedListElem* next = elem->Next();
    bool last = next == elem;
    if (elem->Removed()) {
      --_markCount;
      removeEntry(elem);
    }
    if (last) {
      _markCount = 0;
      break;
    }
    elem = next;
  }
}

LinkedListIter::LinkedListIter(LinkedList* list) : _list(list) {
  _list->Lock();
  _list->newIterator();
  _list->Unlock();
}

LinkedListIter::~LinkedListIter() {
  _list->Lock();
  _list->iteratorFinished();
  _list->Unlock();
}

void* LinkedListIter::Next() {
  _list->Lock();
  if (_current != nullptr) {
    _current = _current->Next();
    if (_current == _start) _current = nullptr;
  } else {
    _start = _current = _list->_head;
  }
  while (_current != nullptr && _current->Removed()) {
    _current = _current->Next();
    if (_current == _start) _current = nullptr;
  }
  void* payload = _current != nullptr ? _current->Value() : nullptr;
  _list->Unlock();
  return payload;
}

void* LinkedListIter::Current() const { return _current != nullptr ? _current->Value() : nullptr; }

int LinkedListIter::Remove() {
  if (_current == nullptr) return kListNotFound;
  _list->Lock();
  _list->removeEntry(_current);
  _list->Unlock();
  return kListOk;
}

int32_t LinkedListIter::Removed() const { return _current != nullptr ? _current->Removed() : 0; }

void LinkedListIter::Reset() {
  _current = nullptr;
  _start = nullptr;
}

}  // namespace websvc
