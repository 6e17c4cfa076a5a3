/*
 * Parks demand report requests in a fixed array of slots, each holding the request, its action ID,
 * its request time and its framework handle, so that each can later be asked to sample again.
 * allocate sets up the mutex and the slots, and add parks a request or redrives it at once when it
 * cannot be parked. redrive, cancelExpired and redriveAll empty slots through redriveIfOpen, which
 * calls a request only when its handle still resolves to the same object. Slot and count changes
 * happen under the queue's mutex, and release frees the slots once.
 */
#include "deferredReportQueue.h"

#include <cstdlib>

#include "agentSettings.h"
#include "qkv1.h"
#include "qtr1.h"
#include "qyogx.h"
#include "yqz0.h"
#include "yqza.h"

QTR1_UNIT("yqza610", "06.10");

namespace {

// Asks a parked request to sample again, after UseHandle has confirmed that
// it is still the open request of its handle. The framework runs the sample
// on its own thread, so the caller's locks may stay held.
bool redriveIfOpen(qyogx* object, uint32_t handle) {
  if (object == nullptr) return false;
  // The handle, not the stored pointer, decides whether the request is still open: a handle that
  // no longer resolves, or that resolves to another object, gets no call.
  qyogx* live = qyogx::UseHandle(handle);
  if (live == nullptr) return false;
  const bool isParked = live == object;
  if (isParked) live->RedriveSample();
  // The reference UseHandle handed out is dropped whichever way the comparison went.
  live->Drop();
  return isParked;
}

}  // namespace

deferredReportQueue::~deferredReportQueue() { release(); }

bool deferredReportQueue::release() {
  // A second call does nothing and answers true, so the destructor may follow an explicit release.
  if (_released) return true;
  // Without a working mutex there is no other holder to wait for, so the slots are freed at once
  // and no mutex is destroyed.
  if (!_lockOk) {
    free(_slots);
    _slots = nullptr;
    _released = true;
    return true;
  }
  _released = true;
  if (!lock()) return false;  // the slots are left rather than freed under a holder
  free(_slots);
  _slots = nullptr;
  unlock();
  pthread_mutex_destroy(&_lock);
  return true;
}

int deferredReportQueue::allocate(int slots) {
  // The mutex is set up on the first call only; if its setup fails, the lock below fails as well,
  // so allocate frees the new slots and answers kNoLock.
  if (!_lockOk) _lockOk = YQZ0_InitializeMutex(&_lock) == 0;
  // calloc zeroes every slot, so each starts with a null request and action ID 0, which the rest
  // of the code reads as unused.
  auto* queue = static_cast<deferReportQueue_t*>(calloc((size_t)slots, sizeof(deferReportQueue_t)));
  if (queue == nullptr) return kNoMemory;
  if (!lock()) {
    free(queue);
    return kNoLock;
  }
  _slots = queue;
  _capacity = slots;
  unlock();
  return kAllocated;
}

// Fails without taking anything when the mutex was never set up, so callers need not check _lockOk
// themselves.
bool deferredReportQueue::lock() const { return _lockOk && YQZA_GetLock(&_lock, this) == 0; }

void deferredReportQueue::unlock() const { YQZA_ReleaseLock(&_lock, this); }

short deferredReportQueue::count() const {
  // When the lock cannot be taken, the count is read without it instead of being reported as an
  // error.
  if (!lock()) return _count;
  short n = _count;
  unlock();
  return n;
}

short deferredReportQueue::expiredCount() const {
  if (!lock()) return _expired;
  short n = _expired;
  unlock();
  return n;
}

int deferredReportQueue::add(int32_t actionID, qyogx* requestObject, int32_t requestTime, const void* owner) {
  QTR1_FUNCTION("samplesListEntry::addDeferredReportRequest");
  if (requestObject == nullptr) {
    // Nothing could ever be redriven; a slot taken for it would be lost.
    QTR1_TRACE_IF(QTR1_ERROR, "Error: no qyogx object for Action ID %d", actionID);
    QTR1_RETURN(-1);
  }
  if (actionID <= 0) {
    // A slot with such an ID counts as unused and would never be released.
    QTR1_TRACE_IF(QTR1_ERROR, "Error: invalid Action ID %d, calling RedriveSample for qyogx "
                  "object @%p", actionID, (void*)requestObject);
    requestObject->RedriveSample();
    QTR1_RETURN(-1);
  }
  if (!lock()) {
    // Not parked: sample again at once, so that the request does not wait
    // for a report nobody will deliver.
    QTR1_TRACE_IF(QTR1_ERROR, "Error: unable to acquire deferredReportRequestQueueLock.");
    QTR1_TRACE_IF(QTR1_ERROR, "Calling RedriveSample for qyogx object @%p", (void*)requestObject);
    requestObject->RedriveSample();
    QTR1_RETURN(0);
  }
  int rc;
  if (_count >= _capacity) {
    QTR1_TRACE_IF(QTR1_ERROR,
                  "Error: Current deferred report count %d equals or exceeds max deferred "
                  "report requests %d. Use YQZA_MAX_DEFERRED_REPORT_REQUEST to increase.",
                  _count, _capacity);
    QTR1_TRACE_IF(QTR1_ERROR, "Calling RedriveSample for qyogx object @%p", (void*)requestObject);
    requestObject->RedriveSample();
    rc = -1;
  } else {
    int duplicate = -1, freeSlot = -1;
    // One pass looks both for a slot already holding this action ID and for the first unused slot;
    // the scan stops at a duplicate, which wins over any free slot seen before it.
    for (int i = 0; i < _capacity; ++i) {
      const deferReportQueue_t& slot = _slots[i];
      if (slot.actionID > 0 && slot.actionID == actionID) {
        duplicate = i;
        break;
      }
      if (freeSlot < 0 && slot.requestObject == nullptr && slot.actionID <= 0) freeSlot = i;
    }
    if (duplicate >= 0) {
      QTR1_TRACE_IF(QTR1_FLOW, "Action ID %d was already deferred.", actionID);
      // A second request for an action ID already parked is not kept: it samples again at once,
      // and the parked one still waits for its report.
      requestObject->RedriveSample();
      rc = 0;
    } else if (freeSlot < 0) {
      QTR1_TRACE_IF(QTR1_ERROR,
                    "Error: Could not find an empty slot in samplesListEntry @%p, "
                    "_count<%d>",
                    owner, _count);
      requestObject->RedriveSample();
      rc = -1;
    } else {
      // The handle is stored with the pointer so that later calls can check that the request is
      // still open. Example: with a capacity of 4 and two requests parked, this slot raises _count
      // to 3 and add answers 3.
      _slots[freeSlot] =
          deferReportQueue_t{requestObject, actionID, requestTime, (uint32_t)requestObject->Handle()};
      ++_count;
      rc = _count;
    }
  }
  unlock();
  QTR1_RETURN(rc);
}

void deferredReportQueue::releaseSlot(int slot, bool expired, int32_t now, const char* attrGroup) {
  QTR1_FUNCTION("samplesListEntry::releaseReportSlot");
  // The slot is guarded only by the caller's lock; cancelExpired and redriveAll both hold it.
  deferReportQueue_t& s = _slots[slot];
  if (s.requestObject != nullptr) {
    // The expired count grows for each slot released with a request, whether it timed out or was
    // redriven by redriveAll.
    ++_expired;
    if (expired)
      QTR1_TRACE_IF(QTR1_ERROR,
                    "Redriving expired report request @%p for attrGroup <%s> time %d, "
                    "currentTime %d, actionID %d, deferCount %d, expiredCount %d",
                    (void*)s.requestObject, attrGroup, s.requestTime, now, s.actionID,
                    _count, _expired);
    else
      QTR1_TRACE_IF(QTR1_ERROR,
                    "Redriving expired report request @%p for attrGroup <%s> time %d, "
                    "actionID %d, deferCount %d expiredCount %d",
                    (void*)s.requestObject, attrGroup, s.requestTime, s.actionID,
                    _count, _expired);
    if (!redriveIfOpen(s.requestObject, s.requestHandle))
      QTR1_TRACE_IF(QTR1_FLOW, "Report request handle %u is closed", s.requestHandle);
    // The slot is cleared even when the request has closed, so it becomes free again and _count
    // drops by one.
    s = deferReportQueue_t{nullptr, 0, 0, 0};
    --_count;
  } else {
    QTR1_TRACE_IF(QTR1_ERROR,
                  "Note: actionID %d index %d attrGroup <%s> has no associated qyogx object "
                  "pointer, deferCount %d",
                  s.actionID, slot, attrGroup, _count);
    // A slot with an action ID but no request is made unused without changing _count.
    s.actionID = 0;
    s.requestTime = 0;
  }
  QTR1_RETURN_VOID();
}

void deferredReportQueue::redrive(int32_t actionID) {
  QTR1_FUNCTION("samplesListEntry::redriveDeferredReportRequest");
  // Action IDs of 0 or below mark unused slots and would match them, so they are refused before
  // the scan.
  if (actionID <= 0) QTR1_RETURN_VOID();
  if (!lock()) {
    QTR1_TRACE_IF(QTR1_ERROR, "Error: unable to acquire deferredReportRequestQueueLock.");
    QTR1_RETURN_VOID();
  }
  bool found = false;
  // Only the first slot with the ID is handled; add keeps at most one slot per positive ID.
  for (int i = 0; i < _capacity; ++i) {
    deferReportQueue_t& slot = _slots[i];
    if (slot.actionID != actionID) continue;
    found = true;
    if (slot.requestObject != nullptr && !redriveIfOpen(slot.requestObject, slot.requestHandle))
      QTR1_TRACE_IF(QTR1_FLOW, "Report request handle %u is closed", slot.requestHandle);
    slot = deferReportQueue_t{nullptr, 0, 0, 0};
    if (_count > 0) --_count;
    break;
  }
  if (!found)
    QTR1_TRACE_IF(QTR1_FLOW, "Note: Did not find a match on Action ID %d, deferCount=%d",
                  actionID, _count);
  unlock();
  QTR1_RETURN_VOID();
}

void deferredReportQueue::cancelExpired(bool reporting, const char* attrGroup) {
  QTR1_FUNCTION("samplesListEntry::cancelExpiredReportRequests");
  // Nothing to do when demand reporting is off or allocate never succeeded.
  if (!reporting || _slots == nullptr) QTR1_RETURN_VOID();
  if (!lock()) {
    QTR1_TRACE_IF(QTR1_ERROR, "Error: unable to acquire deferredReportRequestQueueLock.");
    QTR1_RETURN_VOID();
  }
  if (_count > 0) {
    // Example: with an expiration of 300 seconds and now at 1000, a request stamped 700 (age 300)
    // stays, while one stamped 699 (age 301) is redriven.
    const int32_t now = (int32_t)QKV1_GetTime();
    const int32_t expiration = getReportRequestExpiration();
    for (int i = 0; i < _capacity; ++i) {
      const deferReportQueue_t& slot = _slots[i];
      if (slot.actionID > 0 && now - slot.requestTime > expiration)
        releaseSlot(i, true, now, attrGroup);
    }
  }
  unlock();
  QTR1_RETURN_VOID();
}

void deferredReportQueue::redriveAll(bool reporting, const char* attrGroup) {
  QTR1_FUNCTION("samplesListEntry::removeDeferredReportRequests");
  if (!reporting || _slots == nullptr) QTR1_RETURN_VOID();
  if (!lock()) {
    QTR1_TRACE_IF(QTR1_ERROR, "Error: unable to acquire deferredReportRequestQueueLock.");
    QTR1_RETURN_VOID();
  }
  const int32_t now = (int32_t)QKV1_GetTime();
  // The loop stops once _count reaches 0, so slots after the last parked request are not scanned.
  for (int i = 0; i < _capacity && _count >= 1; ++i) {
    // expired false only chooses the trace text; the slot is released the same way.
    if (_slots[i].actionID > 0) releaseSlot(i, false, now, attrGroup);
  }
  unlock();
  QTR1_RETURN_VOID();
}
