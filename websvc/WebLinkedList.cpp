/*
 * Supplies the websvc policy for the shared linked-list templates: element memory, a lock wrapping
 * the platform lock calls, and a trace when a list is deleted while iterators still use it. The
 * explicit instantiations emit the template code in this unit, and ReplaceEntry adds payload
 * swapping under the list lock.
 */
#include "WebLinkedList.h"

#include "LinkedListRingImpl.h"

#include <cstdlib>
#include <new>

#include "qtr1.h"

QTR1_UNIT("websvc", "06.10");

template class ogx::BasicLinkedListElem<websvc::ListPolicy>;
template class ogx::BasicLinkedList<websvc::ListPolicy>;
template class ogx::BasicLinkedListIter<websvc::ListPolicy>;

namespace websvc {

namespace {

// Null means plain malloc; a replacement set through SetListElemAllocator serves every list, and
// since freeElem always calls free it must return memory free can release.
ListAllocFn g_allocElem = nullptr;

}  // namespace

void SetListElemAllocator(ListAllocFn fn) { g_allocElem = fn; }

QYOGX_Lock::QYOGX_Lock() { QKV1_InitializeLock(&_lock); }
QYOGX_Lock::~QYOGX_Lock() { QKV1_DestroyLock(&_lock); }
int QYOGX_Lock::Lock() { return QKV1_GetLock(&_lock); }
int QYOGX_Lock::Unlock() { return QKV1_ReleaseLock(&_lock); }

QYOGX_Lock* ListPolicy::newLock() { return new (std::nothrow) QYOGX_Lock; }

void* ListPolicy::allocElem(size_t size) {
  return g_allocElem != nullptr ? g_allocElem(size) : malloc(size);
}

void ListPolicy::freeElem(void* p) { free(p); }

void ListPolicy::warnDeleted(const void* list, int iterators) {
  QTR1_FUNCTION("LinkedList::~LinkedList");
  if ((qtr1_mask & QTR1_FLOW) && (qtr1_mask & QTR1_DETAIL))
    QTR1_Printf(&qtr1_entry, "Deleting linked list %p with %d iterators still using it.", list,
                iterators);
}

// Only the payload pointer of the found element changes, under the list lock; kListNotFound when
// oldPayload is not in the list.
int LinkedList::ReplaceEntry(void* oldPayload, void* newPayload) {
  Lock();
  LinkedListElem* elem = findEntry(oldPayload);
  if (elem != nullptr) elem->SetValue(newPayload);
  Unlock();
  return elem != nullptr ? kListOk : kListNotFound;
}

}  // namespace websvc
