// The application probe list: one entry per application whose provider
// brought a source online, with the probe state and the hand-over of the
// application's definitions (userDataList) from its probe thread to the
// provider status monitor, and the exit signal that ends the probe thread.
//
// Ownership: an entry owns its store until it is removed (cleanUp); from
// then on the store belongs to the probe thread, which deletes it after the
// exit signal. The userDataList belongs to the probe thread, which deletes
// it after the exit signal once no reader holds it (acquireUDL); a reader
// still holding it past the release wait deletes both with its release.
//
// Locks: the list lock guards the ring and noOfElements. A store's
// initialisation lock guards its userDataList pointer and the list's ready
// flag, and the readers' hold count; its exit lock guards the exit flag.
// Order: list lock, then an initialisation or exit lock; the list lock is
// never taken while either is held.
#pragma once

#include <pthread.h>

#include <cstddef>
#include <cstdint>

class userDataList;

enum : short {
  PROBE_ENDED_IN_ERRORS = -1,
  PROBE_NOT_FOUND = 0,
  PROBE_NOT_STARTED = 1,
  PROBE_STARTED = 2,
};

struct applDataStore {
  char applName[21];
  short probeState;
  userDataList* udl;              // guarded by initLock
  pthread_mutex_t initLock;
  pthread_cond_t initCond;
  pthread_mutex_t exitLock;
  pthread_cond_t exitCond;
  bool exitSignalled;             // guarded by exitLock; an early signal is kept
  bool probeHolds;                // guarded by exitLock; the probe thread uses the store
  int udlUsers;                   // guarded by initLock; readers holding udl (acquireUDL)
  bool udlLeftToUsers;            // guarded by initLock; the probe has gone: the last
                                  // reader deletes udl and the store
  bool syncOk;                    // the four were created
  bool refused;                   // guarded by initLock; the definitions were refused:
                                  // no list will come, WaitForUDL gives up at once
  char refusal[192];              // guarded by initLock; what was refused
};

// A store with only the value fields set (no locks): what addEntry copies.
applDataStore makeApplDataStore(const char* applName, short probeState, userDataList* udl);
// Destroys the store's locks and conditions and deletes it.
void deleteApplDataStore(applDataStore* store);

class applicationProbeListEntry {
 public:
  // Links the entry in last of the ring of *head; the store is a copy of
  // `store` with new locks and conditions.
  applicationProbeListEntry(applicationProbeListEntry** head, const applDataStore& store);
  // Unlinks the entry; the store is left to the probe thread.
  ~applicationProbeListEntry();

  applicationProbeListEntry(const applicationProbeListEntry&) = delete;
  applicationProbeListEntry& operator=(const applicationProbeListEntry&) = delete;

  applDataStore* getStore() const { return _store; }
  applicationProbeListEntry* getNext() const { return _next; }
  applicationProbeListEntry* getPrev() const { return _prev; }
  bool ok() const { return _store != nullptr && _store->syncOk; }

 private:
  friend class applicationProbeList;

  applDataStore* _store;
  applicationProbeListEntry* _next;
  applicationProbeListEntry* _prev;
};

class applicationProbeList {
 public:
  applicationProbeList();
  // Frees the entries still present and the stores no probe thread holds
  // (a probe still waiting for its exit signal keeps its store), then
  // destroys the lock.
  ~applicationProbeList();

  applicationProbeList(const applicationProbeList&) = delete;
  applicationProbeList& operator=(const applicationProbeList&) = delete;

  // Adds an entry holding a copy of the store, or updates the name, state
  // and definitions of the entry with the store's name. 0, or 1 on failure.
  int addEntry(applDataStore store);
  // The entry's probe state, or PROBE_NOT_FOUND.
  short searchProbes(const char* applName);
  // The entry's store, or null. The store stays valid while the entry is
  // in the list (the status monitor alone removes entries).
  applDataStore* getApplDataStore(const char* applName);
  // 0, or 1 when there is no entry.
  int setUserDataList(const char* applName, userDataList* list);
  // Marks the definitions ready and wakes WaitForUDL. 0, or 1.
  int signalWaiters(const char* applName);
  // Waits until the definitions are ready. 0 ready, 1 otherwise.
  int WaitForUDL(const char* applName);
  // The probe could not build the definitions: WaitForUDL stops waiting for
  // them at once (one error trace with `what`). 0, or 1 without an entry.
  int signalRefused(const char* applName, const char* what);
  // The definitions of the first entry with the same application key (the
  // first three characters), or null. Not held: only for the status
  // monitor, whose own offline event ends the probe; readers on other
  // threads use acquireUDL.
  userDataList* getUDLPtr(const char* applName);
  // As getUDLPtr, but held for the caller: the definitions (and *store)
  // stay valid until releaseUDL(*store), even when the application goes
  // offline meanwhile. Null (and *store null) when there are none.
  userDataList* acquireUDL(const char* applName, applDataStore** store);
  // Ends a hold of acquireUDL (null: nothing). Takes the store's
  // initialisation lock: REQUIRES the caller holds no lock of the store.
  static void releaseUDL(applDataStore* store);
  // For the probe thread after the exit signal: waits, at most the release
  // wait, until no reader holds the definitions. True: none does, the
  // probe deletes them and the store; false (traced): the last reader
  // deletes both, the probe must not touch them again.
  static bool waitForUDLReaders(applDataStore* store);
  // Sends the exit signal. REQUIRES: the list lock held. 0, or 1.
  int signalExit(const char* applName);
  // Waits for the exit signal of the entry's store; the store once it
  // arrived, or null. WaitForExit(store) waits on a store taken before, so
  // that the signal is found even after the entry has been removed.
  applDataStore* WaitForExit(const char* applName);
  applDataStore* WaitForExit(applDataStore* store);
  // The source's offline event: -1 the application's entry was removed, 0
  // other sample registry entries of the application remain, 1 no entry or
  // no lock.
  int cleanUp(const char* applName, const char* attrGroup, const char* RR, const char* sourceName);
  void printList();

  int getNoOfElements() const { return noOfElements; }

  // The probe thread takes the store (true) when it starts and gives it
  // back (false) when it ends without waiting for the exit signal.
  static void holdStore(applDataStore* store, bool hold);

  // Test seam: the length of one wait for the definitions and of the pause
  // after a timed-out wait (defaults 10,000 and 3,000 ms).
  static void setWaitTimes(int waitMs, int pauseMs);
  // Test seam: the release wait of waitForUDLReaders (default 10,000 ms).
  static void setReleaseWaitMs(int waitMs);

 private:
  template <class> friend class agentLockGuard;
  bool lock();
  void unlock();
  // The application key: the first three characters of the name.
  static constexpr size_t kKeyLength = 3;
  // The first entry whose name matches applName in its first `length`
  // characters (the whole name by default), or null. REQUIRES: the list
  // lock held.
  applicationProbeListEntry* find(const char* applName, size_t length = SIZE_MAX) const;
  // The entry's store with its initialisation lock taken, or null (no
  // entry, or the lock failed: traced). REQUIRES: the list lock not held.
  applDataStore* lockInitOf(const char* applName);
  int signalExitLocked(applicationProbeListEntry* entry);
  void removeLocked(applicationProbeListEntry* entry);

  int32_t noOfElements = 0;
  applicationProbeListEntry* head = nullptr;
  pthread_mutex_t _lock;
  bool _lockOk = false;
};
