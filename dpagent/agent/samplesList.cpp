/*
 * Keeps the agent's registry of sample sources: samplesListEntry objects linked in a ring that
 * starts at head and is searched by application key with table name, attribute group, source name
 * or subnode name. Each entry owns a row cache (dataList) plus older caches it has replaced, a
 * fixed-size queue of deferred requests waiting for the source to come online, and a queue of
 * deferred report requests. Every registry method takes the registry lock before it walks or
 * changes the ring, and the find helpers expect it to be held. Callers pin a cache with
 * acquireDataList and must pair each pin with releaseDataList; deleteEntry moves pinned caches to
 * an orphan list, and the last release deletes them. onlineEntry finds or creates the entry for a
 * source that comes online, redrives that entry's deferred requests, and runs the online hook only
 * after the lock is released.
 */
#include "samplesList.h"

#include <strings.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

#include "agentLockGuard.h"
#include "agentRegistries.h"
#include "agentSettings.h"
#include "dataList.h"
#include "deferredReportQueue.h"
#include "qkv1.h"
#include "qtr1.h"
#include "qyogx.h"
#include "ringList.h"
#include "vuvi.h"
#include "yqz0.h"
#include "yqza.h"

QTR1_UNIT("yqza610", "06.10");

namespace {

// Copies `in` into a field of `max` characters. A longer name is not
// stored (the field becomes empty); false then.
bool copyField(char* out, size_t max, const char* in) {
  // A null input is treated as empty, so copying null clears the field and returns true.
  if (in == nullptr) in = "";
  size_t n = strlen(in);
  // max excludes the terminator, so out needs max + 1 bytes. With max 3, "abc" copies four bytes
  // including the NUL, while "abcd" (n = 4) leaves the field empty and returns false.
  if (n > max) {
    out[0] = '\0';
    return false;
  }
  memcpy(out, in, n + 1);
  return true;
}

bool same(const char* a, const char* b) {
  // A null and an empty string compare equal, so a query passing null matches an entry whose field
  // is empty.
  return strcmp(a != nullptr ? a : "", b != nullptr ? b : "") == 0;
}

}  // namespace

// ---------------------------------------------------------------------------
// samplesListEntry

samplesListEntry::samplesListEntry(samplesListEntry* head, const char* applKeyIn,
                                   const char* tableName, const char* sourceName,
                                   const char* subnodeNameIn, dataList* rowCache)
    : _dataList(rowCache) {
  QTR1_FUNCTION("samplesListEntry::samplesListEntry");
  // The entry joins the ring given by head while it is being built; addNewEntry makes it the head
  // only when the ring was empty.
  ringLink(this, head, &samplesListEntry::next, &samplesListEntry::prev);
  memset(applKey, 0, sizeof applKey);
  // The application key is cut to kApplKeyMax characters rather than rejected as the copyField
  // fields are; the memset leaves the bytes after it zero.
  if (applKeyIn != nullptr) strncpy(applKey, applKeyIn, kApplKeyMax);
  attrGroup[0] = _tableName[0] = _sourceName[0] = subnodeName[0] = '\0';
  subnodeNameUntouched[0] = '\0';
  // A table name that is too long leaves the field empty and is only traced.
  if (tableName != nullptr && !copyField(_tableName, kTableNameMax, tableName))
    QTR1_TRACE_IF(QTR1_ERROR, "Error: length %d invalid", (int)strlen(tableName));

  // An entry built with a subnode name (requestDefer does this) starts at status 0 and takes its
  // source name from that subnode name; one built without a subnode name starts at status 1 and
  // uses the source name it is given.
  if (subnodeNameIn != nullptr) {
    _subnodeStatus = 0;
    if (!copyField(subnodeName, kSubnodeNameMax, subnodeNameIn))
      QTR1_TRACE_IF(QTR1_ERROR, "Error: length %d invalid", (int)strlen(subnodeNameIn));
    const char* derived = YQZA_GetSrcNameFromSubNodeName(subnodeNameIn);
    // When no source name can be derived, or the derived one is too long, _sourceName stays empty.
    if (derived == nullptr) {
      QTR1_TRACE_IF(QTR1_ERROR, "Error: could not determine sourceName from subnodeName <%s>",
                    subnodeNameIn);
    } else if (strlen(derived) > kSourceNameMax) {
      QTR1_TRACE_IF(QTR1_ERROR, "Error: incorrect length for srcName <%s> subnodeName <%s>",
                    derived, subnodeNameIn);
    } else {
      copyField(_sourceName, kSourceNameMax, derived);
      // A long subnode name has its source part cut on the left; when what
      // is left is a piece of this host's name, the source is this host.
      if (strlen(subnodeNameIn) > kSubnodeNameMax - 1) {
        char host[257];
        // A nonzero result is taken as success here; the buffer is terminated explicitly whatever
        // the call wrote.
        if (YQZ0_LocalHostNameString(host, (int)sizeof host) != 0) {
          host[sizeof host - 1] = '\0';
          // Only the part of the host name before the first dot is compared.
          char* dot = strchr(host, '.');
          if (dot != nullptr) *dot = '\0';
          const size_t hostLength = strlen(host);
          // The host name replaces the derived source only when the derived name differs from it
          // ignoring case, is shorter, occurs in it (case-sensitive) and the host fits the field.
          // For example, a derived "erver01" with host "appserver01" gives _sourceName
          // "appserver01".
          if (strcasecmp(_sourceName, host) != 0 && strlen(_sourceName) < hostLength &&
              strstr(host, _sourceName) != nullptr && hostLength <= kSourceNameMax) {
            copyField(_sourceName, kSourceNameMax, host);
            QTR1_TRACE_IF(QTR1_DETAIL, "Assigning _sourceName <%s>", _sourceName);
          }
        }
      }
    }
  } else {
    _subnodeStatus = 1;
    if (sourceName != nullptr && !copyField(_sourceName, kSourceNameMax, sourceName))
      QTR1_TRACE_IF(QTR1_ERROR, "Error: length %d invalid", (int)strlen(sourceName));
  }

  // The deferred-request queue is sized once here. When the setting is below 1 or calloc fails,
  // _deferredCapacity stays 0 and AddDeferRequest rejects every request because 0 >= 0.
  const int slots = getMaxDeferredRequest();
  if (slots < 1) {
    QTR1_TRACE_IF(QTR1_ERROR,
                  "Note: deferredRequestQueue not allocated for tableName<%s> because "
                  "YQZA_MAX_DEFERRED_REQUEST set to 0",
                  _tableName);
  } else {
    // calloc zeroes every slot, and a null requestObject is what marks a slot as free.
    _deferredRequestQueue = static_cast<deferQueue_t*>(calloc((size_t)slots, sizeof(deferQueue_t)));
    if (_deferredRequestQueue == nullptr)
      QTR1_TRACE_IF(QTR1_ERROR, "Error: allocating %d instances of deferQueue_t", slots);
    else
      _deferredCapacity = slots;
  }
  // This allocates the report queue only when demand reporting is on now; otherwise
  // samplesList::initializeDemandReporting can allocate it later.
  initializeDemandReporting();
  QTR1_RETURN_VOID();
}

samplesListEntry::~samplesListEntry() {
  QTR1_FUNCTION("samplesListEntry::~samplesListEntry");
  // Caches still pinned were moved off the entry by deleteEntry before this runs, so only the
  // unpinned current and retired caches are deleted here.
  free(_deferredRequestQueue);
  delete _dataList;
  for (dataList* old : _retiredDataLists) delete old;
  // A failure to release the report queue is only traced; destruction goes on.
  if (!_reports.release())
    QTR1_TRACE_IF(QTR1_ERROR, "Error: unable to acquire deferredReportRequestQueueLock.");
  // The entry leaves the ring last; deleteEntry has already moved head off it when it was the
  // head.
  ringUnlink(this, &samplesListEntry::next, &samplesListEntry::prev);
  QTR1_RETURN_VOID();
}

// Returns -1 when the queue is full or has no free slot, 0 when the handle is already queued, and
// otherwise the new count. With capacity 2 and one request queued, a new handle is stored and 2 is
// returned.
int samplesListEntry::AddDeferRequest(qyogx* requestObject, uint32_t requestHandle,
                                      short eventRequest) {
  QTR1_FUNCTION("samplesListEntry::AddDeferRequest");
  if (_deferredCount >= _deferredCapacity) {
    QTR1_TRACE_IF(QTR1_ERROR,
                  "Error: Current deferred count %d equals or exceeds max deferred requests %d. "
                  "Use YQZA_MAX_DEFERRED_REQUEST to increase.",
                  _deferredCount, _deferredCapacity);
    QTR1_RETURN(-1);
  }
  // Duplicates are found by handle alone among occupied slots; a repeat does not change the stored
  // object or eventRequest.
  for (int i = 0; i < _deferredCapacity; ++i) {
    if (_deferredRequestQueue[i].requestObject != nullptr &&
        _deferredRequestQueue[i].requestHandle == requestHandle)
      QTR1_RETURN(0);
  }
  // The request goes into the first free slot; the count check above normally leaves one free, so
  // the failure below means count and slots disagree.
  for (int i = 0; i < _deferredCapacity; ++i) {
    deferQueue_t& slot = _deferredRequestQueue[i];
    if (slot.requestObject == nullptr) {
      slot.requestObject = requestObject;
      slot.requestHandle = requestHandle;
      slot.eventRequest = eventRequest;
      ++_deferredCount;
      QTR1_RETURN((int)_deferredCount);
    }
  }
  QTR1_TRACE_IF(QTR1_ERROR, "Error: Could not find an empty slot: _deferredCount<%d>",
                _deferredCount);
  QTR1_RETURN(-1);
}

int samplesListEntry::RemoveDeferRequest1(int slot) {
  QTR1_FUNCTION("samplesListEntry::RemoveDeferRequest1");
  // A slot out of range or already empty returns 1 and leaves _deferredCount unchanged.
  if (slot < 0 || slot >= _deferredCapacity ||
      _deferredRequestQueue[slot].requestObject == nullptr) {
    QTR1_TRACE_IF(QTR1_ERROR, "Error: _deferredRequestQueue<%d>.requestObject was NULL.", slot);
    QTR1_RETURN(1);
  }
  // The slot is reset to all zero, the same state calloc gave it, so the loops see it as free.
  _deferredRequestQueue[slot] = deferQueue_t{nullptr, 0, 0};
  --_deferredCount;
  QTR1_RETURN(0);
}

void samplesListEntry::setSubnodeName(const char* name, const char* untouched) {
  QTR1_FUNCTION("samplesListEntry::setSubnodeName");
  // A null argument leaves its field unchanged; a value that is too long empties the field.
  if (name != nullptr && !copyField(subnodeName, kSubnodeNameMax, name))
    QTR1_TRACE_IF(QTR1_ERROR, "Error: length %d invalid", (int)strlen(name));
  if (untouched != nullptr && !copyField(subnodeNameUntouched, kUntouchedMax, untouched))
    QTR1_TRACE_IF(QTR1_ERROR, "Error: length %d invalid", (int)strlen(untouched));
  QTR1_RETURN_VOID();
}

void samplesListEntry::initializeDemandReporting() {
  QTR1_FUNCTION("samplesListEntry::initializeDemandReporting");
  // This acts only while demand reporting is 'Y' and the entry has not been initialized before.
  if (getDemandReport() != 'Y' || _demandReportingInitialized != 0) QTR1_RETURN_VOID();
  const int slots = getMaxDeferredReportRequest();
  if (slots < 1) {
    QTR1_TRACE_IF(QTR1_ERROR,
                  "Note: deferredReportRequestQueue for tableName<%s> not allocated because "
                  "YQZA_MAX_DEFERRED_REPORT_REQUEST set to 0",
                  _tableName);
  } else {
    // Only the kNoMemory result is traced.
    if (_reports.allocate(slots) == deferredReportQueue::kNoMemory)
      QTR1_TRACE_IF(QTR1_ERROR, "Error: allocating %d instances of deferReportQueue_t", slots);
  }
  // The flag is set even when nothing was allocated, so later calls never try again for this
  // entry.
  _demandReportingInitialized = 1;
  QTR1_RETURN_VOID();
}

short samplesListEntry::getDeferredReportRequestCount() const { return _reports.count(); }

short samplesListEntry::getExpiredCount() const { return _reports.expiredCount(); }

int samplesListEntry::addDeferredReportRequest(int32_t actionID, qyogx* requestObject,
                                               int32_t requestTime) {
  return _reports.add(actionID, requestObject, requestTime, this);
}

void samplesListEntry::redriveDeferredReportRequest(int32_t actionID) { _reports.redrive(actionID); }

void samplesListEntry::cancelExpiredReportRequests() {
  // The expired-request pass is told whether demand reporting option 1 is set on this entry, along
  // with its attribute group.
  _reports.cancelExpired(_demandReportingOption == 1, attrGroup);
}

void samplesListEntry::removeDeferredReportRequests() {
  // Every queued report request goes to redriveAll rather than being dropped.
  _reports.redriveAll(_demandReportingOption == 1, attrGroup);
}

// Takes no lock itself; printList calls it while it holds the registry lock.
void samplesListEntry::printSelf() const {
  QTR1_FUNCTION("samplesListEntry::printSelf");
  QTR1_Printf(&qtr1_entry, ">> samplesListEntry @%p Next @%p Prev @%p", (const void*)this,
              (void*)next, (void*)prev);
  QTR1_Printf(&qtr1_entry, "   applKey        <%s>", applKey);
  QTR1_Printf(&qtr1_entry, "   attrGroup      <%s>", attrGroup);
  QTR1_Printf(&qtr1_entry, "   tableName      <%s>", _tableName);
  QTR1_Printf(&qtr1_entry, "   sourceName     <%s>", _sourceName);
  QTR1_Printf(&qtr1_entry, "   subnodeName    <%s>", subnodeName);
  QTR1_Printf(&qtr1_entry, "   untouchedName  <%s>", subnodeNameUntouched);
  QTR1_Printf(&qtr1_entry, "   dataList       @%p", (void*)_dataList);
  QTR1_Printf(&qtr1_entry, "   subnodeStatus  <%d>", _subnodeStatus);
  QTR1_Printf(&qtr1_entry, "   deferredCount  <%d>", _deferredCount);
  QTR1_Printf(&qtr1_entry, "   demandOption   <%d> initialized <%d>", _demandReportingOption,
              _demandReportingInitialized);
  QTR1_RETURN_VOID();
}

// ---------------------------------------------------------------------------
// samplesList

namespace {
// The hook is atomic so it can be set from any thread without the registry lock; onlineEntry reads
// it after unlocking.
std::atomic<samplesList::onlineHook> g_onlineHook{nullptr};
}  // namespace

// Passing null removes the hook.
void samplesList::setOnlineHook(onlineHook hook) { g_onlineHook.store(hook); }

// When the mutex cannot be initialized, lock() fails on every call, so each locked method returns
// its failure value.
samplesList::samplesList() { _lockOk = YQZ0_InitializeMutex(&_lock) == 0; }

samplesList::~samplesList() {
  while (head != nullptr) deleteEntry(head);
  // No user is left at the end: pins not released are the users' loss.
  for (dataList* orphan : _orphanedDataLists) delete orphan;
  // The mutex is destroyed only when it was initialized.
  if (_lockOk) pthread_mutex_destroy(&_lock);
}

// Returns false both when the mutex never initialized and when taking it fails; unlock must follow
// only a successful lock.
bool samplesList::lock() { return _lockOk && YQZA_GetLock(&_lock, this) == 0; }

// Only valid after a lock() call that returned true.
void samplesList::unlock() { YQZA_ReleaseLock(&_lock, this); }

// REQUIRES: the registry lock.
void samplesList::maybeMoveToHead(samplesListEntry* entry, int position) {
  // position comes from the ring search; only entries found further from the head than the
  // threshold are moved.
  if (position > _setHeadOfListThreshold) setHeadOfList(entry);
}

// Moves entry to the front of the walk and counts each call. On every 101st call the threshold
// rises by 20 and the count restarts, so moves become rarer the more often they happen: from
// threshold 10, the 101st move raises it to 30.
void samplesList::setHeadOfList(samplesListEntry* entry) {
  QTR1_FUNCTION("samplesList::setHeadOfList");
  // A null entry or an empty ring is ignored and is not counted as a move.
  if (entry == nullptr || head == nullptr) QTR1_RETURN_VOID();
  if (entry != head) {
    // Unlink, then relink just before the head (the end of the walk) and
    // make it the head: the former head comes second, the rest keep order.
    ringUnlink(entry, &samplesListEntry::next, &samplesListEntry::prev);
    ringLink(entry, head, &samplesListEntry::next, &samplesListEntry::prev);
    head = entry;
  }
  if (++_moveCounter > 100) {
    _setHeadOfListThreshold += 20;
    _moveCounter = 0;
    QTR1_TRACE_IF(QTR1_STORAGE, "_setHeadOfListThreshold now equals %d",
                  _setHeadOfListThreshold);
  }
  QTR1_RETURN_VOID();
}

// REQUIRES: the registry lock.
samplesListEntry* samplesList::findByTable(const char* applKey, const char* tableName,
                                           const char* sourceName, bool moveToHead) {
  int position = 0;
  samplesListEntry* e = ringFind(head, &samplesListEntry::next, [&](const samplesListEntry* at) {
    return same(at->applKey, applKey) && same(at->_tableName, tableName) && same(at->_sourceName, sourceName);
  }, &position);
  if (e != nullptr && moveToHead) maybeMoveToHead(e, position);
  return e;
}

// REQUIRES: the registry lock.
samplesListEntry* samplesList::findByGroup(const char* applKey, const char* attrGroup,
                                           const char* sourceName) {
  // Matches by application key, attribute group and source name, and never reorders the ring.
  return ringFind(head, &samplesListEntry::next, [&](const samplesListEntry* at) {
    return same(at->applKey, applKey) && same(at->attrGroup, attrGroup) && same(at->_sourceName, sourceName);
  });
}

// REQUIRES: the registry lock.
samplesListEntry* samplesList::findBySubnode(const char* subnodeName, bool moveToHead) {
  int position = 0;
  samplesListEntry* e = ringFind(head, &samplesListEntry::next,
                                 [&](const samplesListEntry* at) { return same(at->subnodeName, subnodeName); },
                                 &position);
  if (e != nullptr && moveToHead) maybeMoveToHead(e, position);
  return e;
}

// REQUIRES: the registry lock.
samplesListEntry* samplesList::addNewEntry(const char* applKey, const char* tableName,
                                           const char* sourceName, const char* subnodeName) {
  // Uses nothrow new, so running out of memory returns null instead of throwing; the new entry
  // starts with no row cache.
  samplesListEntry* e = new (std::nothrow)
      samplesListEntry(head, applKey, tableName, sourceName, subnodeName, nullptr);
  if (e == nullptr) return nullptr;
  // The new entry sits just before head, which is the end of the walk; it becomes head only when
  // the ring was empty.
  if (head == nullptr) head = e;
  ++noOfElements;
  return e;
}

// REQUIRES: the registry lock.
void samplesList::deleteEntry(samplesListEntry* entry) {
  // When the head is deleted, head moves to its prev, or to null when it was the only entry.
  if (entry == head) head = entry->next == entry ? nullptr : entry->prev;
  // Caches still pinned leave with their users, not with the entry.
  if (!_pins.empty()) {
    if (entry->_dataList != nullptr && isPinned(entry->_dataList)) {
      _orphanedDataLists.push_back(entry->_dataList);
      entry->_dataList = nullptr;
    }
    std::vector<dataList*>& retired = entry->_retiredDataLists;
    for (auto it = retired.begin(); it != retired.end();) {
      if (isPinned(*it)) {
        _orphanedDataLists.push_back(*it);
        it = retired.erase(it);
      } else {
        ++it;
      }
    }
  }
  delete entry;
  // The count never goes below zero, and head is cleared once it reaches zero.
  if (--noOfElements <= 0) {
    noOfElements = 0;
    head = nullptr;
  }
}

// Returns _subnodeNameBuffer, which the next call overwrites; null when the subnode name cannot be
// built, the lock fails, the entry cannot be allocated or a deferred slot cannot be freed.
char* samplesList::onlineEntry(const char* applName, const char* tableName,
                               const char* attrGroup, const char* tableSuffix,
                               const char* sourceName, const char* subnodeSuffix) {
  QTR1_FUNCTION("samplesList::onlineEntry");
  // Zero-initialized, so the key is terminated even when strncpy fills kApplKeyMax characters.
  char applKey[samplesListEntry::kApplKeyMax + 1] = {};
  if (applName != nullptr) strncpy(applKey, applName, samplesListEntry::kApplKeyMax);
  // The subnode name and its untouched form are built into member buffers before the lock is
  // taken.
  if (YQZA_SetSubnodeName(applName, attrGroup, sourceName, tableSuffix, _subnodeNameBuffer,
                          _untouchedBuffer, subnodeSuffix) != 0)
    QTR1_RETURN((char*)nullptr);
  if (!lock()) {
    QTR1_TRACE_IF(QTR1_ERROR,
                  "Error: unable to acquire samplesList lock while processing <%s/%s/%s/%s/%s>",
                  applName ? applName : "", applKey, tableName ? tableName : "",
                  attrGroup ? attrGroup : "", sourceName ? sourceName : "");
    QTR1_RETURN((char*)nullptr);
  }
  char* result = _subnodeNameBuffer;
  samplesListEntry* found = nullptr;
  if (head != nullptr) {
    samplesListEntry* e = head;
    do {
      // An entry matches on subnode name when its attribute group is empty, as in entries made by
      // requestDefer, or equal to the one given.
      if (same(e->subnodeName, _subnodeNameBuffer) &&
          (e->attrGroup[0] == '\0' || same(e->attrGroup, attrGroup))) {
        found = e;
        break;
      }
      e = e->next;
    } while (e != head);
  }
  if (found != nullptr) {
    // The found entry takes the attribute group, table name and source name given here; copyField
    // empties a field whose value is too long.
    copyField(found->attrGroup, samplesListEntry::kAttrGroupMax, attrGroup);
    copyField(found->_tableName, samplesListEntry::kTableNameMax, tableName);
    // The source name derived from a cut subnode name may differ from the
    // real one; the data thread looks the entry up by the real one.
    copyField(found->_sourceName, samplesListEntry::kSourceNameMax, sourceName);
    found->setSubnodeName(nullptr, _untouchedBuffer);
    // Status 1 is the value the constructor gives entries built without a subnode name;
    // getOriginalSubnodeName only looks at entries with status 1 or 3.
    found->_subnodeStatus = 1;
    // Each queued request is redriven only while its handle still resolves to the same object, and
    // each lookup that returned non-null is dropped in both branches.
    for (int i = 0; i < found->_deferredCapacity; ++i) {
      deferQueue_t& slot = found->_deferredRequestQueue[i];
      if (slot.requestObject == nullptr) continue;
      qyogx* live = qyogx::UseHandle(slot.requestHandle);
      if (live != nullptr && live == slot.requestObject) {
        // Only requests that are deferrableRequest objects can be redriven; the rest are traced.
        auto* target = dynamic_cast<deferrableRequest*>(live);
        if (target != nullptr)
          target->redriveRequest(found->subnodeName, found->_tableName, slot.eventRequest);
        else
          QTR1_TRACE_IF(QTR1_ERROR, "Error: request<@%p/%u> cannot be redriven", (void*)live,
                        slot.requestHandle);
        live->Drop();
      } else {
        if (live != nullptr) live->Drop();
        QTR1_TRACE_IF(QTR1_ERROR, "Warning: request<@%p/%d> <%s/%s/%s/%s> no longer valid",
                      (void*)slot.requestObject, (int)slot.requestHandle, applName ? applName : "",
                      found->_tableName, found->attrGroup, found->_sourceName);
      }
      // A request that is gone frees its slot too, so that stale deferrals
      // cannot fill the queue.
      if (found->RemoveDeferRequest1(i) != 0) result = nullptr;
    }
  } else {
    // When nothing matched, a new entry is built from the table and source names, which gives it
    // status 1, and then takes the built subnode names.
    samplesListEntry* e = addNewEntry(applKey, tableName, sourceName, nullptr);
    if (e == nullptr) {
      QTR1_TRACE_IF(QTR1_ERROR, "Error: allocating samplesListEntry[%s/%s/%s]", applKey,
                    tableName ? tableName : "", sourceName ? sourceName : "");
      result = nullptr;
    } else {
      copyField(e->attrGroup, samplesListEntry::kAttrGroupMax, attrGroup);
      e->setSubnodeName(_subnodeNameBuffer, _untouchedBuffer);
      e->_subnodeStatus = 1;
      found = e;
    }
  }
  // The lock is released before the hook runs, so the hook may call registry methods that take the
  // lock.
  unlock();
  if (found != nullptr) {
    // The hook runs whenever an entry was found or created, even when result was set to null.
    if (onlineHook hook = g_onlineHook.load()) hook(applKey, attrGroup, sourceName);
  }
  QTR1_RETURN(result);
}

// Returns the entry's previous status and sets it to 3; returns 0 when there is no entry or the
// lock cannot be taken.
short samplesList::subnodeOnline(const char* subnodeName) {
  QTR1_FUNCTION("samplesList::subnodeOnline");
  // Holds the registry lock until the function returns, or returns the given value when the lock
  // cannot be taken.
  AGENT_HOLD_OR_RETURN(*this, (short)0, "samplesList lock.");
  short previous = 0;
  samplesListEntry* e = findBySubnode(subnodeName, false);
  if (e != nullptr) {
    previous = e->_subnodeStatus;
    e->_subnodeStatus = 3;
  }
  QTR1_RETURN(previous);
}

// Returns 0 when the request is queued or its handle was already queued, and 1 when the entry
// cannot be created or the queue rejects the request.
int samplesList::requestDefer(const char* applKey, const char* subnodeName,
                              qyogx* requestObject, uint32_t requestHandle,
                              short eventRequest) {
  QTR1_FUNCTION("samplesList::requestDefer");
  AGENT_HOLD_OR_RETURN(*this, 1, "samplesList lock.");
  int rc = 0;
  samplesListEntry* e = findBySubnode(subnodeName, true);
  if (e == nullptr) {
    // An entry created here has only the application key and subnode name, status 0, and an empty
    // table name and attribute group until onlineEntry fills them in.
    e = addNewEntry(applKey, nullptr, nullptr, subnodeName);
    if (e == nullptr) {
      QTR1_TRACE_IF(QTR1_ERROR, "Error: allocating samplesListEntry[%s/%s]",
                    applKey ? applKey : "", subnodeName ? subnodeName : "");
      rc = 1;
    }
  }
  if (e != nullptr && e->AddDeferRequest(requestObject, requestHandle, eventRequest) < 0) {
    QTR1_TRACE_IF(QTR1_ERROR, "Error: AddDeferRequest failed for subnodeName<%s>",
                  subnodeName ? subnodeName : "");
    rc = 1;
  }
  QTR1_RETURN(rc);
}

void samplesList::removeDeferRequest(const char* applKey, const char* tableName,
                                     const char* sourceName, qyogx* requestObject) {
  QTR1_FUNCTION("samplesList::removeDeferRequest");
  AGENT_HOLD_OR_RETURN_VOID(*this, "samplesList lock.");
  samplesListEntry* e = findByTable(applKey, tableName, sourceName, false);
  if (e != nullptr) {
    // Frees the first slot that holds this object, compared by pointer; at most one slot is freed.
    for (int i = 0; i < e->_deferredCapacity; ++i) {
      if (e->_deferredRequestQueue[i].requestObject == requestObject) {
        e->RemoveDeferRequest1(i);
        break;
      }
    }
  }
  QTR1_RETURN_VOID();
}

// The cache is returned unpinned, so deleteEntry frees it with its entry; acquireDataList pins it
// instead.
dataList* samplesList::getDataList(const char* applKey, const char* tableName,
                                   const char* sourceName) {
  if (!lock()) return nullptr;
  samplesListEntry* e = findByTable(applKey, tableName, sourceName, true);
  dataList* rowCache = e != nullptr ? e->_dataList : nullptr;
  unlock();
  return rowCache;
}

// REQUIRES: the registry lock.
void samplesList::pin(dataList* rowCache) { ++_pins[rowCache]; }

// REQUIRES: the registry lock.
bool samplesList::isPinned(const dataList* rowCache) const {
  return _pins.find(rowCache) != _pins.end();
}

// Each non-null result is pinned and must be given back to releaseDataList exactly once.
dataList* samplesList::acquireDataList(const char* applKey, const char* tableName,
                                       const char* sourceName) {
  if (!lock()) return nullptr;
  samplesListEntry* e = findByTable(applKey, tableName, sourceName, true);
  dataList* rowCache = e != nullptr ? e->_dataList : nullptr;
  if (rowCache != nullptr) pin(rowCache);
  unlock();
  return rowCache;
}

void samplesList::releaseDataList(dataList* rowCache) {
  QTR1_FUNCTION("samplesList::releaseDataList");
  if (rowCache == nullptr) QTR1_RETURN_VOID();
  // When the lock fails the pin stays, so an orphaned cache is never freed rather than freed while
  // still in use.
  if (!lock()) {
    // The pin stays: the cache is kept rather than freed under a user.
    QTR1_TRACE_IF(QTR1_ERROR, "Error: unable to acquire samplesList lock, dataList @%p kept.",
                  static_cast<void*>(rowCache));
    QTR1_RETURN_VOID();
  }
  auto it = _pins.find(rowCache);
  if (it == _pins.end()) {
    QTR1_TRACE_IF(QTR1_ERROR, "Error: dataList @%p released but not pinned.",
                  static_cast<void*>(rowCache));
  } else if (--it->second == 0) {
    _pins.erase(it);
    for (auto o = _orphanedDataLists.begin(); o != _orphanedDataLists.end(); ++o) {
      if (*o == rowCache) {
        _orphanedDataLists.erase(o);
        // Under the registry lock, as the entry's destructor deletes caches.
        delete rowCache;
        break;
      }
    }
  }
  unlock();
  QTR1_RETURN_VOID();
}

// Returns 0 on success and 1 when no entry matches or the lock fails. A different cache replaces
// the entry's current one, which moves to the retired list and lives until the entry is deleted;
// passing the current cache changes nothing, and null detaches it.
int samplesList::updateDataList(const char* applKey, const char* attrGroup,
                                const char* sourceName, dataList* rowCache, bool pinIt) {
  QTR1_FUNCTION("samplesList::updateDataList");
  AGENT_HOLD_OR_RETURN(*this, 1, "samplesList lock.");
  int rc = 0;
  samplesListEntry* e = findByGroup(applKey, attrGroup, sourceName);
  if (e == nullptr) {
    QTR1_TRACE_IF(QTR1_ERROR, "Warning: No samplesListEntry[%s/%s/%s] found.",
                  applKey ? applKey : "", attrGroup ? attrGroup : "",
                  sourceName ? sourceName : "");
    rc = 1;
  } else if (e->_dataList != rowCache) {
    if (e->_dataList != nullptr) e->_retiredDataLists.push_back(e->_dataList);
    e->_dataList = rowCache;
  }
  // The pin is taken only on success and only for a non-null cache.
  if (rc == 0 && pinIt && rowCache != nullptr) pin(rowCache);
  QTR1_RETURN(rc);
}

// Looks the entry up by group without reordering the ring; null when it is absent or the lock
// fails.
samplesListEntry* samplesList::getSamplesListEntry(const char* applKey, const char* attrGroup,
                                                   const char* sourceName) {
  QTR1_FUNCTION("samplesList::getSamplesListEntry");
  AGENT_HOLD_OR_RETURN(*this, (samplesListEntry*)nullptr, "samplesList lock.");
  samplesListEntry* e = findByGroup(applKey, attrGroup, sourceName);
  QTR1_RETURN(e);
}

// Returns -1 both when no entry matches and when the lock cannot be taken.
short samplesList::getSubnodeStatus(const char* applKey, const char* attrGroup,
                                    const char* sourceName) {
  QTR1_FUNCTION("samplesList::getSubnodeStatus");
  AGENT_HOLD_OR_RETURN(*this, static_cast<short>(-1), "samplesList lock.");
  samplesListEntry* e = findByGroup(applKey, attrGroup, sourceName);
  const short status = e != nullptr ? e->_subnodeStatus : static_cast<short>(-1);
  QTR1_RETURN(status);
}

// tableName, when given, must hold kTableNameMax + 1 bytes and is emptied first. Returns kNoEntry
// when no entry matches by group or the lock fails, kNoDataList when there is no cache, and
// otherwise kCleared or kNotCleared.
int samplesList::clearPriorData(const char* applKey, const char* attrGroup,
                                const char* sourceName, char* tableName) {
  QTR1_FUNCTION("samplesList::clearPriorData");
  if (tableName != nullptr) tableName[0] = '\0';
  AGENT_HOLD_OR_RETURN(*this, static_cast<int>(kNoEntry), "samplesList lock.");
  int rc = kNoEntry;
  samplesListEntry* e = findByGroup(applKey, attrGroup, sourceName);
  if (e != nullptr) {
    if (tableName != nullptr) {
      memcpy(tableName, e->_tableName, sizeof e->_tableName);
      tableName[samplesListEntry::kTableNameMax] = '\0';
    }
    // The cache is found by a second lookup on table name, which may return a different entry that
    // has the same key, table and source, and may move it to the head.
    samplesListEntry* byTable = findByTable(applKey, e->_tableName, sourceName, true);
    dataList* rows = byTable != nullptr ? byTable->_dataList : nullptr;
    // Registry lock, then the cache's lock.
    if (rows == nullptr)
      rc = kNoDataList;
    else
      rc = rows->clearAll() == 0 ? kCleared : kNotCleared;
  }
  QTR1_RETURN(rc);
}

// On success *subnodeName points into the entry's own field, not a copy, and 0 is returned;
// otherwise it stays null and 1 is returned.
int samplesList::getSubnodeName(const char* applKey, const char* sourceName,
                                const char* attrGroup, const char* /*unused*/,
                                char** subnodeName) {
  QTR1_FUNCTION("samplesList::getSubnodeName");
  if (subnodeName != nullptr) *subnodeName = nullptr;
  AGENT_HOLD_OR_RETURN(*this, 1, "samplesList lock.");
  int rc = 1;
  samplesListEntry* e = findByGroup(applKey, attrGroup, sourceName);
  if (e != nullptr) {
    if (subnodeName != nullptr) *subnodeName = e->subnodeName;
    QTR1_TRACE_IF(QTR1_FLOW, "subnodeName set to <%s>", e->subnodeName);
    rc = 0;
  } else {
    QTR1_TRACE_IF(QTR1_ERROR, "Error: samplesListEntry[%s/%s/%s] not found.",
                  applKey ? applKey : "", sourceName ? sourceName : "",
                  attrGroup ? attrGroup : "");
  }
  QTR1_RETURN(rc);
}

// Copies the source name into a member buffer that every caller shares and the next call
// overwrites; null when no entry matches.
char* samplesList::getSourceNameFromSubnodeName(const char* subnodeName) {
  QTR1_FUNCTION("samplesList::getSourceNameFromSubnodeName");
  AGENT_HOLD_OR_RETURN(*this, (char*)nullptr, "samplesList lock.");
  char* result = nullptr;
  samplesListEntry* e = findBySubnode(subnodeName, false);
  if (e != nullptr) {
    memcpy(_sourceNameBuffer, e->_sourceName, sizeof _sourceNameBuffer);
    result = _sourceNameBuffer;
  }
  QTR1_RETURN(result);
}

char* samplesList::getOriginalSubnodeName(const char* subnodeName, const char* tableName) {
  QTR1_FUNCTION("samplesList::getOriginalSubnodeName");
  // Each thread has its own copy buffer, so results do not overwrite another thread's, but they do
  // overwrite this thread's last one.
  thread_local char copy[samplesListEntry::kUntouchedMax + 1];
  AGENT_HOLD_OR_RETURN(*this, (char*)nullptr, "samplesList lock.");
  char* result = nullptr;
  if (head != nullptr) {
    samplesListEntry* e = head;
    do {
      // Only entries with status 1 or 3 count; the first whose subnode and table names both match
      // is used.
      if ((e->_subnodeStatus == 1 || e->_subnodeStatus == 3) &&
          same(e->subnodeName, subnodeName) && same(e->_tableName, tableName)) {
        memcpy(copy, e->subnodeNameUntouched, sizeof copy);
        result = copy;
        break;
      }
      e = e->next;
    } while (e != head);
  }
  QTR1_RETURN(result);
}

// Returns 0 when no entry matches or the lock fails.
short samplesList::getDemandReportingOption(const char* applKey, const char* tableName,
                                            const char* sourceName) {
  QTR1_FUNCTION("samplesList::getDemandReportingOption");
  AGENT_HOLD_OR_RETURN(*this, (short)0, "samplesList lock.");
  samplesListEntry* e = findByTable(applKey, tableName, sourceName, false);
  short option = e != nullptr ? e->_demandReportingOption : 0;
  QTR1_RETURN(option);
}

// Counts entries of the application and source that have a table name; entries without one, such
// as those made by requestDefer, are traced and skipped.
int samplesList::countOfAttrGroups(const char* applKey, const char* sourceName) {
  QTR1_FUNCTION("samplesList::countOfAttrGroups");
  AGENT_HOLD_OR_RETURN(*this, 0, "samplesList lock.");
  int count = 0;
  if (head != nullptr) {
    samplesListEntry* e = head;
    do {
      if (same(e->applKey, applKey) && same(e->_sourceName, sourceName)) {
        if (e->_tableName[0] != '\0')
          ++count;
        else
          QTR1_TRACE_IF(QTR1_ERROR,
                        "Warning: TableName is null for applKey<%s> sourceName<%s> "
                        "subnodeName<%s>",
                        e->applKey, e->_sourceName, e->subnodeName);
      }
      e = e->next;
    } while (e != head);
  }
  QTR1_RETURN(count);
}

// Counts every entry of the application, including the one removed, and deletes the first that
// matches the table and source. Returns 1 when more than one entry existed, so others remain: with
// three entries it returns 1, with one it returns 0, and it also returns 0 when the lock fails or
// no entry of the application exists.
short samplesList::removeEntry(const char* applKey, const char* tableName,
                               const char* sourceName) {
  QTR1_FUNCTION("samplesList::removeEntry");
  AGENT_HOLD_OR_RETURN(*this, (short)0, "samplesList lock.");
  // Entries of the application before the removal; the removed one counts.
  int count = 0;
  samplesListEntry* victim = nullptr;
  if (head != nullptr) {
    samplesListEntry* e = head;
    do {
      if (same(e->applKey, applKey)) {
        ++count;
        if (victim == nullptr && same(e->_tableName, tableName) &&
            same(e->_sourceName, sourceName))
          victim = e;
      }
      e = e->next;
    } while (e != head);
  }
  if (victim != nullptr) deleteEntry(victim);
  QTR1_TRACE_IF(QTR1_DETAIL, "After: noOfElements=%d, numOnlineSources=%d", noOfElements, count);
  QTR1_RETURN((short)(count > 1 ? 1 : 0));
}

// Always returns 0. Whenever the request is not queued (the lock fails, no entry matches, or
// option 1 is not set), RedriveSample is called at once.
int samplesList::addDeferredReportRequest(const char* applKey, const char* tableName,
                                          const char* sourceName, int32_t actionID,
                                          qyogx* requestObject, int32_t requestTime) {
  QTR1_FUNCTION("samplesList::addDeferredReportRequest");
  if (requestObject == nullptr) {
    QTR1_TRACE_IF(QTR1_ERROR, "Error: no qyogx object for Action ID %d", actionID);
    QTR1_RETURN(0);
  }
  if (!lock()) {
    QTR1_TRACE_IF(QTR1_ERROR,
                  "Error: unable to acquire samplesList lock, calling RedriveSample for qyogx "
                  "object @%p",
                  (void*)requestObject);
    requestObject->RedriveSample();
    QTR1_RETURN(0);
  }
  // The entry is used with the registry lock still held, so that a source
  // going offline cannot delete it in between.
  samplesListEntry* e = findByTable(applKey, tableName, sourceName, true);
  if (e == nullptr) {
    QTR1_TRACE_IF(QTR1_ERROR,
                  "Warning: Unable to locate samplesListEntry object for applKey<%s> "
                  "tableName<%s> srcName<%s>",
                  applKey ? applKey : "", tableName ? tableName : "",
                  sourceName ? sourceName : "");
    QTR1_TRACE_IF(QTR1_ERROR, "Calling RedriveSample for qyogx object @%p", (void*)requestObject);
    requestObject->RedriveSample();
  } else if (e->_demandReportingOption == 1) {
    e->addDeferredReportRequest(actionID, requestObject, requestTime);
  } else {
    // No provider will deliver a report for this source: sample again at
    // once rather than leave the request waiting.
    QTR1_TRACE_IF(QTR1_FLOW, "Demand reporting is off for <%s/%s/%s>, calling RedriveSample",
                  e->applKey, e->_tableName, e->_sourceName);
    requestObject->RedriveSample();
  }
  unlock();
  QTR1_RETURN(0);
}

// Always returns 0, whether or not an entry is found.
int samplesList::redriveDeferredReportRequest(const char* applKey, const char* attrGroup,
                                              const char* sourceName, int32_t actionID) {
  QTR1_FUNCTION("samplesList::redriveDeferredReportRequest");
  AGENT_HOLD_OR_RETURN(*this, 0, "samplesList lock.");
  samplesListEntry* e = findByGroup(applKey, attrGroup, sourceName);
  if (e == nullptr)
    QTR1_TRACE_IF(QTR1_ERROR,
                  "Warning: Unable to locate samplesListEntry object for applKey<%s> "
                  "attrGroup<%s> srcName<%s>",
                  applKey ? applKey : "", attrGroup ? attrGroup : "",
                  sourceName ? sourceName : "");
  else
    e->redriveDeferredReportRequest(actionID);
  QTR1_RETURN(0);
}

void samplesList::removeDeferredReportRequests(const char* applKey, const char* attrGroup,
                                               const char* sourceName) {
  QTR1_FUNCTION("samplesList::removeDeferredReportRequests");
  AGENT_HOLD_OR_RETURN_VOID(*this, "samplesList lock.");
  samplesListEntry* e = findByGroup(applKey, attrGroup, sourceName);
  if (e != nullptr) e->removeDeferredReportRequests();
  QTR1_RETURN_VOID();
}

// Option 1 is the value that makes addDeferredReportRequest queue report requests for this entry.
void samplesList::setDemandReportingOption(const char* applKey, const char* attrGroup,
                                           const char* sourceName, short option) {
  QTR1_FUNCTION("samplesList::setDemandReportingOption");
  AGENT_HOLD_OR_RETURN_VOID(*this, "samplesList lock.");
  samplesListEntry* e = findByGroup(applKey, attrGroup, sourceName);
  if (e == nullptr)
    QTR1_TRACE_IF(QTR1_ERROR,
                  "Warning: Unable to locate samplesListEntry object for applKey<%s> "
                  "attrGroup<%s> srcName<%s>",
                  applKey ? applKey : "", attrGroup ? attrGroup : "",
                  sourceName ? sourceName : "");
  else
    e->_demandReportingOption = option;
  QTR1_RETURN_VOID();
}

// Takes effect only on an entry that has not yet been initialized while demand reporting was on.
void samplesList::initializeDemandReporting(const char* applKey, const char* attrGroup,
                                            const char* sourceName) {
  QTR1_FUNCTION("samplesList::initializeDemandReporting");
  AGENT_HOLD_OR_RETURN_VOID(*this, "samplesList lock.");
  samplesListEntry* e = findByGroup(applKey, attrGroup, sourceName);
  if (e != nullptr) e->initializeDemandReporting();
  QTR1_RETURN_VOID();
}

void samplesList::printList() {
  QTR1_FUNCTION("samplesList::printList");
  // The lock is held for the whole dump, so the ring cannot change while it is printed.
  AGENT_HOLD_OR_RETURN_VOID(*this, "samplesList lock.");
  QTR1_Printf(&qtr1_entry, ">>>>> samplesList @%p noOfElements=%d head @%p", (void*)this,
              noOfElements, (void*)head);
  if (head != nullptr) {
    samplesListEntry* e = head;
    do {
      e->printSelf();
      e = e->next;
    } while (e != head);
  }
  QTR1_RETURN_VOID();
}
