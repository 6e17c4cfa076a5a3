// The sample registry: one entry per (application key, table, source) that
// the framework may sample, with the source's subnode name, its row cache
// and the framework requests parked for it.
//
// Two kinds of parked requests:
//  - sample requests for a subnode that is not online yet (requestDefer):
//    redriven through the request's redriveRequest when onlineEntry sees
//    the source come online;
//  - demand report requests (addDeferredReportRequest): each ends with
//    exactly one RedriveSample, when its report arrives, when it expires,
//    or when demand reporting of the source ends.
// A parked request is remembered with its framework handle and is called
// only after qyogx::UseHandle has confirmed that it is still open.
//
// Locks: the registry lock guards the ring, every entry's names, status,
// row cache and sample-request slots; an entry's report queue
// (deferredReportQueue) has its own lock for its slots and their count. Order: registry lock, then report-queue
// lock. RedriveSample and redriveRequest are called with these locks held;
// neither may call back into the registry on the calling thread.
//
// Row caches in use outside the lock are pinned (acquireDataList): an entry
// deleted meanwhile leaves its pinned caches to their users, and the last
// release deletes each under the registry lock.
#pragma once

#include <pthread.h>

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "deferredReportQueue.h"

class dataList;
class qyogx;

// A sample request that can be parked until one of its subnodes comes
// online (the provider table's request object implements it): redriveRequest
// marks that subnode online for the request. 0 done, 1 no such subnode.
class deferrableRequest {
 public:
  virtual int redriveRequest(const char* subnodeName, const char* tableName,
                             short eventRequest) = 0;

 protected:
  ~deferrableRequest() = default;
};

// One parked sample request; requestObject null: slot free.
struct deferQueue_t {
  qyogx* requestObject;
  uint32_t requestHandle;
  short eventRequest;
};

class samplesListEntry {
 public:
  static constexpr int kApplKeyMax = 3;
  static constexpr int kAttrGroupMax = 32;
  static constexpr int kTableNameMax = 10;
  static constexpr int kSourceNameMax = 32;
  static constexpr int kSubnodeNameMax = 32;
  static constexpr int kUntouchedMax = 70;

  // Links the entry in last of the ring of `head` (a ring of its own when
  // there is none). With a subnode name the entry stands for parked sample
  // requests (status 0) and its source name is derived from the subnode
  // name; without, it is an online source (status 1).
  samplesListEntry(samplesListEntry* head, const char* applKey, const char* tableName,
                   const char* sourceName, const char* subnodeName, dataList* rowCache);
  // Drops parked requests without calling them, deletes the row cache and
  // unlinks the entry. REQUIRES: the registry lock (or no other user).
  ~samplesListEntry();

  samplesListEntry(const samplesListEntry&) = delete;
  samplesListEntry& operator=(const samplesListEntry&) = delete;

  // Parks a sample request. -1 refused (queue full or none), 0 the handle
  // was parked already, else the new number of parked requests.
  int AddDeferRequest(qyogx* requestObject, uint32_t requestHandle, short eventRequest);
  // Frees one occupied slot: 0, or 1 when it was free.
  int RemoveDeferRequest1(int slot);
  // Sets the subnode name (null leaves it) and the untouched name.
  void setSubnodeName(const char* subnodeName, const char* untouched);
  // Sets up the report queue once, while demand reporting is in effect.
  void initializeDemandReporting();
  // Parks a report request, or has it sample again at once when it cannot
  // be parked. -1 not parked, 0 duplicate or lock failure, else the count.
  // REQUIRES: requestObject is an open request for the duration of the call.
  int addDeferredReportRequest(int32_t actionID, qyogx* requestObject, int32_t requestTime);
  // Redrives and frees the report request parked under actionID.
  void redriveDeferredReportRequest(int32_t actionID);
  // Redrives report requests older than YQZA_REPORT_REQUEST_EXPIRATION.
  // Run by the deferred-request monitor with the registry lock held.
  void cancelExpiredReportRequests();
  // Redrives every parked report request, whatever its age.
  void removeDeferredReportRequests();
  void printSelf() const;

  const char* getApplKey() const { return applKey; }
  const char* getAttrGroup() const { return attrGroup; }
  const char* getTableName() const { return _tableName; }
  const char* getSourceName() const { return _sourceName; }
  const char* getSubnodeName() const { return subnodeName; }
  const char* getSubnodeNameUntouched() const { return subnodeNameUntouched; }
  dataList* getDataList() const { return _dataList; }
  short getSubnodeStatus() const { return _subnodeStatus; }
  short getDemandReportingOption() const { return _demandReportingOption; }
  short getDemandReportingInitialized() const { return _demandReportingInitialized; }
  short getDeferredCount() const { return _deferredCount; }
  short getDeferredReportRequestCount() const;
  short getExpiredCount() const;
  const deferQueue_t* getDeferredRequestQueue() const { return _deferredRequestQueue; }
  int getDeferredRequestCapacity() const { return _deferredCapacity; }
  samplesListEntry* getNext() const { return next; }
  samplesListEntry* getPrev() const { return prev; }

 private:
  friend class samplesList;


  char applKey[kApplKeyMax + 1];
  char attrGroup[kAttrGroupMax + 1];
  char _tableName[kTableNameMax + 1];
  char _sourceName[kSourceNameMax + 1];
  char subnodeName[kSubnodeNameMax + 1];
  char subnodeNameUntouched[kUntouchedMax + 1];
  dataList* _dataList;
  // Row caches replaced by updateDataList; their users may still hold them,
  // so they live as long as the entry.
  std::vector<dataList*> _retiredDataLists;
  deferQueue_t* _deferredRequestQueue = nullptr;
  int _deferredCapacity = 0;
  samplesListEntry* next;
  samplesListEntry* prev;
  // The parked report requests, with their own lock (after the registry's).
  deferredReportQueue _reports;
  short _deferredCount = 0;
  short _subnodeStatus;
  short _demandReportingOption = 0;
  short _demandReportingInitialized = 0;
};

class samplesList {
 public:
  samplesList();
  // Deletes every entry (with its row cache) and the caches still pinned.
  ~samplesList();

  samplesList(const samplesList&) = delete;
  samplesList& operator=(const samplesList&) = delete;

  // A source came online: completes the entry made for its subnode's parked
  // requests (and redrives them) or makes a new one. The derived subnode
  // name in the registry's buffer (the caller copies it), or null.
  // REQUIRES: one caller at a time (the provider status monitor).
  char* onlineEntry(const char* applName, const char* tableName, const char* attrGroup,
                    const char* tableSuffix, const char* sourceName, const char* subnodeSuffix);
  // Previous status of the subnode's entry (0 when none); it becomes 3.
  short subnodeOnline(const char* subnodeName);
  // Parks a sample request for a subnode that is not online. 0 parked, 1
  // failed.
  int requestDefer(const char* applKey, const char* subnodeName, qyogx* requestObject,
                   uint32_t requestHandle, short eventRequest);
  void removeDeferRequest(const char* applKey, const char* tableName, const char* sourceName,
                          qyogx* requestObject);
  // The source's row cache, unpinned: it may be deleted once the lock is
  // released (the source going offline). Callers that use the cache while
  // another thread may remove the entry take acquireDataList instead.
  dataList* getDataList(const char* applKey, const char* tableName, const char* sourceName);
  // The source's row cache pinned for the caller, or null (nothing to
  // release then). The cache stays valid until releaseDataList, even when
  // the source's entry is removed meanwhile.
  dataList* acquireDataList(const char* applKey, const char* tableName, const char* sourceName);
  // Ends one pin of acquireDataList or updateDataList; the last pin of a
  // cache whose entry is gone deletes the cache. Takes the registry lock:
  // REQUIRES no row cache lock held by the caller.
  void releaseDataList(dataList* rowCache);
  // Records the source's row cache (the entry owns it from then on). 0, or
  // 1 when the source has no entry yet. With pinIt, a recorded cache is also
  // pinned for the caller, as by acquireDataList.
  int updateDataList(const char* applKey, const char* attrGroup, const char* sourceName,
                     dataList* rowCache, bool pinIt = false);
  // The entry stays the registry's: it may be deleted once the lock is
  // released (the source going offline), so callers on other threads use it
  // only as a "found" mark.
  samplesListEntry* getSamplesListEntry(const char* applKey, const char* attrGroup,
                                        const char* sourceName);
  // The subnode status of the source's entry (found by group), read under
  // the registry lock; -1 when there is no entry.
  short getSubnodeStatus(const char* applKey, const char* attrGroup, const char* sourceName);
  // Empties the row cache (rows and sets) of the source's entry. The entry
  // is found by group, its cache by the entry's table name, and the cache is
  // emptied, all under the registry lock, so that neither can be deleted
  // meanwhile. The entry's table name goes to tableName (kTableNameMax + 1
  // bytes; "" when there is no entry) when it is given.
  enum clearResult { kCleared = 0, kNoEntry = 1, kNoDataList = 2, kNotCleared = 3 };
  int clearPriorData(const char* applKey, const char* attrGroup, const char* sourceName,
                     char* tableName);
  // 0 and *subnodeName the entry's subnode name, or 1 and null.
  int getSubnodeName(const char* applKey, const char* sourceName, const char* attrGroup,
                     const char* unused, char** subnodeName);
  // The entry's source name in the registry's buffer, or null. Not
  // thread-safe: the buffer is shared.
  char* getSourceNameFromSubnodeName(const char* subnodeName);
  // A copy of the untouched subnode name of the first online entry with that
  // subnode and table name, or null. The copy is the calling thread's and
  // stays until its next call.
  char* getOriginalSubnodeName(const char* subnodeName, const char* tableName);
  short getDemandReportingOption(const char* applKey, const char* tableName,
                                 const char* sourceName);
  int countOfAttrGroups(const char* applKey, const char* sourceName);
  // Deletes the source's entry; 1 when entries of the application key remain.
  short removeEntry(const char* applKey, const char* tableName, const char* sourceName);
  // Parks a demand report request, or has it sample again at once. 0.
  // REQUIRES: requestObject is an open request for the duration of the call.
  int addDeferredReportRequest(const char* applKey, const char* tableName,
                               const char* sourceName, int32_t actionID, qyogx* requestObject,
                               int32_t requestTime);
  int redriveDeferredReportRequest(const char* applKey, const char* attrGroup,
                                   const char* sourceName, int32_t actionID);
  void removeDeferredReportRequests(const char* applKey, const char* attrGroup,
                                    const char* sourceName);
  void setDemandReportingOption(const char* applKey, const char* attrGroup,
                                const char* sourceName, short option);
  void initializeDemandReporting(const char* applKey, const char* attrGroup,
                                 const char* sourceName);
  // Moves the entry to the head of the walk. REQUIRES: the registry lock.
  void setHeadOfList(samplesListEntry* entry);

  // Process-wide hook called by onlineEntry after it has made or completed
  // the entry of an online source, on onlineEntry's thread, with no
  // registry lock held. The hook must not block. Null removes it.
  using onlineHook = void (*)(const char* applKey, const char* attrGroup,
                              const char* sourceName);
  static void setOnlineHook(onlineHook hook);
  void printList();

  // For the deferred-request monitor's pass: the registry lock (taken with
  // YQZA_GetLock (lock, registry)) and the ring, walked from getHead()
  // until getNext() comes back to it. REQUIRES: the lock held for the walk.
  pthread_mutex_t* getLock() { return &_lock; }
  samplesListEntry* getHead() const { return head; }
  int getNoOfElements() const { return noOfElements; }
  short getHeadOfListThreshold() const { return _setHeadOfListThreshold; }

 private:
  template <class> friend class agentLockGuard;
  bool lock();
  void unlock();
  samplesListEntry* findByTable(const char* applKey, const char* tableName,
                                const char* sourceName, bool moveToHead);
  samplesListEntry* findByGroup(const char* applKey, const char* attrGroup,
                                const char* sourceName);
  samplesListEntry* findBySubnode(const char* subnodeName, bool moveToHead);
  samplesListEntry* addNewEntry(const char* applKey, const char* tableName,
                                const char* sourceName, const char* subnodeName);
  void deleteEntry(samplesListEntry* entry);
  void pin(dataList* rowCache);
  bool isPinned(const dataList* rowCache) const;
  void maybeMoveToHead(samplesListEntry* entry, int position);

  samplesListEntry* head = nullptr;
  int32_t noOfElements = 0;
  // Pins of the row caches handed out, and the pinned caches whose entry
  // was deleted (each deleted by its last release). Registry lock.
  std::unordered_map<const dataList*, int> _pins;
  std::vector<dataList*> _orphanedDataLists;
  pthread_mutex_t _lock;
  bool _lockOk;
  char _sourceNameBuffer[samplesListEntry::kSourceNameMax + 1] = {};
  char _subnodeNameBuffer[samplesListEntry::kSubnodeNameMax + 1] = {};
  char _untouchedBuffer[samplesListEntry::kUntouchedMax + 1] = {};
  short _moveCounter = 0;
  short _setHeadOfListThreshold = 20;
};

// A pin of samplesList::acquireDataList (or updateDataList with pinIt),
// released when it goes out of scope. `rows` may be null or set later.
struct pinnedRowCache {
  pinnedRowCache(samplesList* registryIn, dataList* rowsIn) : registry(registryIn), rows(rowsIn) {}
  ~pinnedRowCache() {
    if (rows != nullptr) registry->releaseDataList(rows);
  }
  pinnedRowCache(const pinnedRowCache&) = delete;
  pinnedRowCache& operator=(const pinnedRowCache&) = delete;

  samplesList* registry;
  dataList* rows;
};
