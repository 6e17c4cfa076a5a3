// The demand report requests parked for one sample-registry entry. Each
// parked request ends with exactly one RedriveSample: when its report
// arrives (redrive), when it expires (cancelExpired) or when demand
// reporting of the source ends (redriveAll). A request is remembered with
// its framework handle and called only after qyogx::UseHandle has confirmed
// that it is still open.
//
// Locks: the queue's own lock guards its slots and counts; a holder of the
// registry lock may take it, never the other way round. RedriveSample is
// called with it held. The work is traced under the entry's function names
// (samplesListEntry::...), as its callers know them.
#pragma once

#include <pthread.h>

#include <cstdint>

class qyogx;

// One parked demand report request; actionID 0 or below: slot not in use.
// The handle is the request's framework handle, checked before each call.
struct deferReportQueue_t {
  qyogx* requestObject;
  int32_t actionID;
  int32_t requestTime;  // seconds since 1970, as the requester took it
  uint32_t requestHandle;
};

class deferredReportQueue {
 public:
  enum allocateResult { kAllocated = 0, kNoMemory = 1, kNoLock = 2 };

  deferredReportQueue() = default;
  ~deferredReportQueue();
  deferredReportQueue(const deferredReportQueue&) = delete;
  deferredReportQueue& operator=(const deferredReportQueue&) = delete;

  // Sets up `slots` slots (at least 1). An allocateResult.
  int allocate(int slots);
  // Frees the slots under the lock and ends the lock; false, with the slots
  // left, when the lock could not be taken. Once only; the destructor calls
  // it when nobody did.
  bool release();
  bool allocated() const { return _slots != nullptr; }

  // Parks a report request, or has it sample again at once when it cannot
  // be parked. -1 not parked, 0 duplicate or lock failure, else the count.
  // `owner` names the entry in the traces.
  // REQUIRES: requestObject is an open request for the duration of the call.
  int add(int32_t actionID, qyogx* requestObject, int32_t requestTime, const void* owner);
  // Redrives and frees the report request parked under actionID.
  void redrive(int32_t actionID);
  // With `reporting` (the entry's demand reporting is on): redrives report
  // requests older than YQZA_REPORT_REQUEST_EXPIRATION.
  void cancelExpired(bool reporting, const char* attrGroup);
  // With `reporting`: redrives every parked report request, whatever its age.
  void redriveAll(bool reporting, const char* attrGroup);

  short count() const;
  short expiredCount() const;

 private:
  bool lock() const;
  void unlock() const;
  // REQUIRES: the lock held.
  void releaseSlot(int slot, bool expired, int32_t now, const char* attrGroup);

  deferReportQueue_t* _slots = nullptr;
  int _capacity = 0;
  mutable pthread_mutex_t _lock;
  bool _lockOk = false;
  bool _released = false;
  short _count = 0;
  short _expired = 0;
};
