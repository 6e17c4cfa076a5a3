/*
 * Instantiates the shared ring templates once for the framework's list variant and supplies that
 * variant's policy. Startup runs OGX_InitializeFramework, each list's own lock is made with new,
 * and elements are taken from and returned to the class pool LinkedListElem::_pool. allocElem
 * ignores the requested size because the pool hands out elements of one fixed size.
 */
#include "LinkedList.h"

#include "LinkedListRingImpl.h"

#include "MemPool.h"
#include "OGX_Framework.h"
#include "QYOGX_Lock.h"
#include "qtr1.h"
#include "qyogx_ras.h"

QTR1_UNIT("ygwbulst", "01.00");

template class ogx::BasicLinkedListElem<FrameworkListPolicy>;
template class ogx::BasicLinkedList<FrameworkListPolicy>;
template class ogx::BasicLinkedListIter<FrameworkListPolicy>;

QKV1_Once LinkedList::_only_once;

void FrameworkListPolicy::initialise() { OGX_InitializeFramework(); }

QYOGX_Lock* FrameworkListPolicy::newLock() {
  QYOGX_Lock* lock = new QYOGX_Lock;
  if (lock == nullptr) qyogx_ras_throw_sa(QYOGX_NO_MEMORY, "ygwbulst", __LINE__);
  return lock;
}

void* FrameworkListPolicy::allocElem(size_t /*size*/) {
  // Without a pool, allocation yields null, so an insert reports kNoElement and leaves the list
  // unchanged.
  return LinkedListElem::_pool != nullptr ? LinkedListElem::_pool->alloc() : nullptr;
}

void FrameworkListPolicy::freeElem(void* p) { LinkedListElem::_pool->unalloc(p); }

void FrameworkListPolicy::warnDeleted(const void* list, int iterators) {
  QTR1_FUNCTION("LinkedList::~LinkedList");
  QTR1_TRACE_IF(QTR1_DETAIL, "Deleting linked list %p with %d iterators still using it.", list,
                iterators);
}
