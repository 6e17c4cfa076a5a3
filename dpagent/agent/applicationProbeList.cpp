/*
 * Keeps one circular, doubly linked entry per application, each owning a heap applDataStore. The
 * store carries the probe state, the userDataList pointer and two mutex/condition pairs. The init
 * pair guards the list pointer and its reader count and signals readiness or refusal of the
 * definitions; the exit pair tells a probe to end. The list mutex guards the ring. Most paths find
 * a store under it and release it before taking the store's own lock, while acquireUDL,
 * setUserDataList and getUDLPtr nest the init lock inside it. Readers use acquireUDL/releaseUDL;
 * waitForUDLReaders hands the deletion to the last reader when readers outstay its bound.
 */
#include "applicationProbeList.h"

#include <errno.h>
#include <sched.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <new>

#include "agentLockGuard.h"
#include "agentRegistries.h"
#include "agentSettings.h"
#include "qkv1.h"
#include "qtr1.h"
#include "ringList.h"
#include "samplesList.h"
#include "userDataList.h"
#include "vuvi.h"
#include "yqz0.h"
#include "ytq.h"

QTR1_UNIT("yqza610", "06.10");

namespace {

// Defaults are a 10000 ms round in WaitForUDL, a 3000 ms pause between rounds, and 10000 ms in
// waitForUDLReaders. They are atomic so the setters may run while waiters read them.
std::atomic<int> g_waitMs{10000};
std::atomic<int> g_pauseMs{3000};
std::atomic<int> g_releaseWaitMs{10000};

// Length of one wait slice in WaitForUDL, so that a stop is noticed within about this long.
constexpr int kStopPollMs = 100;

// a strictly before b
bool before(const struct timespec& a, const struct timespec& b) {
  // Compares absolute times; equal times do not count as before.
  return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

}  // namespace

// The whole struct is zeroed first, so every field not set here (flags, refusal text,
// synchronisation objects) starts at zero. A null name becomes empty, and a long one is cut to the
// array size.
applDataStore makeApplDataStore(const char* applName, short probeState, userDataList* udl) {
  applDataStore store;
  memset(&store, 0, sizeof store);
  snprintf(store.applName, sizeof store.applName, "%s", applName ? applName : "");
  store.probeState = probeState;
  store.udl = udl;
  return store;
}

// The four synchronisation objects are destroyed only when all were created (syncOk); otherwise
// the constructor already destroyed the ones it made. The userDataList is not deleted here.
void deleteApplDataStore(applDataStore* store) {
  if (!store) return;
  if (store->syncOk) {
    pthread_mutex_destroy(&store->initLock);
    pthread_cond_destroy(&store->initCond);
    pthread_mutex_destroy(&store->exitLock);
    pthread_cond_destroy(&store->exitCond);
  }
  delete store;
}

// ---------------------------------------------------------------------------
// Entries
// ---------------------------------------------------------------------------

applicationProbeListEntry::applicationProbeListEntry(applicationProbeListEntry** head,
                                                     const applDataStore& store) {
  // With nothrow, a failed allocation leaves _store null. The four flags are reset whatever the
  // copied store held. Each failed initialisation step destroys the objects already made, in
  // reverse order, and leaves syncOk false. The entry is linked into the ring even then, and
  // addEntry unlinks it.
  _store = new (std::nothrow) applDataStore(store);
  if (_store) {
    _store->exitSignalled = false;
    _store->probeHolds = false;
    _store->udlUsers = 0;
    _store->udlLeftToUsers = false;
    _store->syncOk = YQZ0_InitializeMutex(&_store->initLock) == 0;
    if (_store->syncOk && YQZ0_InitializeCondVar(&_store->initCond) != 0) {
      pthread_mutex_destroy(&_store->initLock);
      _store->syncOk = false;
    }
    if (_store->syncOk && YQZ0_InitializeMutex(&_store->exitLock) != 0) {
      pthread_cond_destroy(&_store->initCond);
      pthread_mutex_destroy(&_store->initLock);
      _store->syncOk = false;
    }
    if (_store->syncOk && YQZ0_InitializeCondVar(&_store->exitCond) != 0) {
      pthread_mutex_destroy(&_store->exitLock);
      pthread_cond_destroy(&_store->initCond);
      pthread_mutex_destroy(&_store->initLock);
      _store->syncOk = false;
    }
  }
  // A new entry is linked before the head, at the tail. Example: with ring A⇄B and head A, last is
  // B, and new C gets next A and prev B, giving the order A, B, C. A first entry points to itself
  // and becomes head.
  if (*head) {
    applicationProbeListEntry* last = (*head)->_prev;
    _next = *head;
    _prev = last;
    last->_next = this;
    (*head)->_prev = this;
  } else {
    _next = _prev = this;
    *head = this;
  }
}

// Leaves _store alone; whoever deletes the entry decides what happens to the store.
applicationProbeListEntry::~applicationProbeListEntry() {
  ringUnlink(this, &applicationProbeListEntry::_next, &applicationProbeListEntry::_prev);
  _next = _prev = this;
}

// ---------------------------------------------------------------------------
// The list
// ---------------------------------------------------------------------------

void applicationProbeList::setWaitTimes(int waitMs, int pauseMs) {
  g_waitMs = waitMs;
  g_pauseMs = pauseMs;
}

void applicationProbeList::setReleaseWaitMs(int waitMs) { g_releaseWaitMs = waitMs; }

applicationProbeList::applicationProbeList() { _lockOk = YQZ0_InitializeMutex(&_lock) == 0; }

// Runs without the list lock. For each entry, probeHolds is read under exitLock; the store is
// freed only when no probe holds it, and the entry is removed either way, moving head on.
applicationProbeList::~applicationProbeList() {
  while (head) {
    applicationProbeListEntry* e = head;
    applDataStore* s = e->_store;
    YQZA_GetLock(&s->exitLock, s);
    const bool held = s->probeHolds;
    YQZA_ReleaseLock(&s->exitLock, s);
    if (!held) deleteApplDataStore(s);
    removeLocked(e);
  }
  if (_lockOk) pthread_mutex_destroy(&_lock);
}

// When exitLock cannot be taken, the flag keeps its old value.
void applicationProbeList::holdStore(applDataStore* store, bool hold) {
  if (!store || YQZA_GetLock(&store->exitLock, store) != 0) return;
  store->probeHolds = hold;
  YQZA_ReleaseLock(&store->exitLock, store);
}

// Always false when the mutex could not be created, so every locked path then reports failure.
bool applicationProbeList::lock() { return _lockOk && YQZA_GetLock(&_lock, this) == 0; }

void applicationProbeList::unlock() { YQZA_ReleaseLock(&_lock, this); }

// Compares at most length characters, so with length 3, "ABCD" matches an entry named "ABCxyz".
// The first match in ring order from head wins.
applicationProbeListEntry* applicationProbeList::find(const char* applName, size_t length) const {
  if (!head || !applName) return nullptr;
  applicationProbeListEntry* e = head;
  do {
    if (strncmp(e->_store->applName, applName, length) == 0) return e;
    e = e->_next;
  } while (e != head);
  return nullptr;
}

// Returns 1 when the lock or the allocation fails, and 0 on success, including the update of an
// existing entry. An update keeps the store's locks, exit flag and reader count, and replaces the
// udl pointer without deleting the old one. noOfElements grows only for a new entry that
// succeeded.
int applicationProbeList::addEntry(applDataStore store) {
  QTR1_FUNCTION("applicationProbeList::addEntry");
  AGENT_HOLD_OR_RETURN(*this, 1, "lock");
  int rc = 0;
  if (applicationProbeListEntry* e = find(store.applName)) {
    // Update: the entry keeps its own locks and exit flag.
    applDataStore* s = e->_store;
    if (s->syncOk) YQZA_GetLock(&s->initLock, s);
    snprintf(s->applName, sizeof s->applName, "%s", store.applName);
    s->probeState = store.probeState;
    s->udl = store.udl;
    if (s->syncOk) YQZA_ReleaseLock(&s->initLock, s);
  } else {
    applicationProbeListEntry* entry = new (std::nothrow) applicationProbeListEntry(&head, store);
    if (!entry || !entry->ok()) {
      QTR1_TRACE_IF(QTR1_ERROR, "Error: allocating applicationProbeListEntry");
      if (entry) {
        // A failed entry sits alone in the ring only when the list was empty, so next == entry
        // then and head goes back to null; the destructor unlinks it otherwise.
        if (head == entry) head = entry->_next == entry ? nullptr : entry->_next;
        deleteApplDataStore(entry->_store);
        delete entry;
      }
      rc = 1;
    } else {
      ++noOfElements;
    }
  }
  QTR1_RETURN(rc);
}

// PROBE_NOT_FOUND covers both a failed lock and an unknown name.
short applicationProbeList::searchProbes(const char* applName) {
  if (!lock()) return PROBE_NOT_FOUND;
  applicationProbeListEntry* e = find(applName);
  short state = e ? e->_store->probeState : static_cast<short>(PROBE_NOT_FOUND);
  unlock();
  return state;
}

applDataStore* applicationProbeList::getApplDataStore(const char* applName) {
  if (!lock()) return nullptr;
  applicationProbeListEntry* e = find(applName);
  applDataStore* store = e ? e->_store : nullptr;
  unlock();
  return store;
}

// Returns 0 when the entry was found and updated, and 1 otherwise; the replaced list is not
// deleted.
int applicationProbeList::setUserDataList(const char* applName, userDataList* list) {
  QTR1_FUNCTION("applicationProbeList::setUserDataList");
  if (!lock()) QTR1_RETURN(1);
  applicationProbeListEntry* e = find(applName);
  if (e) {
    applDataStore* s = e->_store;
    YQZA_GetLock(&s->initLock, s);
    s->udl = list;
    YQZA_ReleaseLock(&s->initLock, s);
  }
  unlock();
  QTR1_RETURN(e ? 0 : 1);
}

// On success the store comes back with initLock held, and the caller must release it. On any
// failure it returns nullptr with no lock held.
applDataStore* applicationProbeList::lockInitOf(const char* applName) {
  QTR1_FUNCTION("applicationProbeList::lockInitOf");
  if (!lock()) QTR1_RETURN(static_cast<applDataStore*>(nullptr));
  applicationProbeListEntry* e = find(applName);
  applDataStore* s = e ? e->_store : nullptr;
  unlock();
  if (s && YQZA_GetLock(&s->initLock, s) != 0) {
    QTR1_TRACE_IF(QTR1_ERROR, "Error: unable to acquire initialization lock");
    s = nullptr;
  }
  QTR1_RETURN(s);
}

// Readiness is set and broadcast under initLock, and a WaitForUDL waiter holds that lock from its
// readiness check into the wait, so the signal cannot fall between the two.
int applicationProbeList::signalWaiters(const char* applName) {
  QTR1_FUNCTION("applicationProbeList::signalWaiters");
  applDataStore* s = lockInitOf(applName);
  if (!s) QTR1_RETURN(1);
  if (s->udl) s->udl->setReady(1);
  QTR1_TRACE_IF(QTR1_FLOW, "Signaling for userDataList[%s] constructor initialization.", applName);
  pthread_cond_broadcast(&s->initCond);
  YQZA_ReleaseLock(&s->initLock, s);
  QTR1_RETURN(0);
}

// refused is never cleared in this file. A null or empty reason is replaced by the default text,
// and WaitForUDL stops at its next check.
int applicationProbeList::signalRefused(const char* applName, const char* what) {
  QTR1_FUNCTION("applicationProbeList::signalRefused");
  applDataStore* s = lockInitOf(applName);
  if (!s) QTR1_RETURN(1);
  s->refused = true;
  snprintf(s->refusal, sizeof s->refusal, "%s", what && what[0] ? what : "invalid definitions");
  pthread_cond_broadcast(&s->initCond);
  YQZA_ReleaseLock(&s->initLock, s);
  QTR1_RETURN(0);
}

// Returns 0 once udl is set and ready, and 1 on refusal, stop, lock or wait error, or exhausted
// rounds. Each round waits in slices of at most 100 ms up to a g_waitMs deadline. An expired round
// counts as one timeout and is followed by a g_pauseMs pause without the lock and then a fresh
// deadline. Example: defaults with getMaxWaitUDL() = 2 give rounds of 10 s, 10 s and 10 s with two
// 3 s pauses, then error.
int applicationProbeList::WaitForUDL(const char* applName) {
  QTR1_FUNCTION("applicationProbeList::WaitForUDL");
  if (!lock()) QTR1_RETURN(1);
  applicationProbeListEntry* e = find(applName);
  applDataStore* s = e ? e->_store : nullptr;
  unlock();
  // The store stays: only the status monitor, which waits here, removes
  // entries and so lets the probe thread delete the store.
  if (!s) QTR1_RETURN(1);
  if (YQZA_GetLock(&s->initLock, s) != 0) QTR1_RETURN(1);
  bool error = false;
  bool locked = true;
  int timeouts = 0;
  struct timespec deadline = ytq_deadlineAfterMs(g_waitMs);
  while (!error && (!s->udl || s->udl->getReady() == 0)) {
    if (s->refused) {
      // Known at once: waiting longer cannot bring definitions.
      QTR1_TRACE_IF(QTR1_ERROR, "Error: definitions of application <%s> refused (%s); not waiting for them", applName,
                    s->refusal);
      error = true;
      break;
    }
    if (agentStopping()) {
      QTR1_TRACE_IF(QTR1_FLOW, "Note: the agent is stopping; not waiting for the definitions of <%s>", applName);
      error = true;
      break;
    }
    QTR1_TRACE_IF(QTR1_DETAIL, "Waiting for userDataInfo constructor for applName <%s>", applName);
    // In slices, so that a stop is seen within one.
    struct timespec slice = ytq_deadlineAfterMs(kStopPollMs);
    if (!before(slice, deadline)) slice = deadline;
    int rc = ytq_condWaitUntil(&s->initCond, &s->initLock, &slice);
    // A timeout while now is still before the deadline means only the slice ended. Once the slice
    // was clamped to the deadline, this test fails and the round handling below runs.
    if (rc == ETIMEDOUT && before(ytq_deadlineAfterMs(0), deadline)) continue;
    // A wakeup may come from readiness, refusal or a releaseUDL broadcast on the same condition;
    // the loop condition rechecks all of them.
    if (rc == 0) {
      if (s->udl && s->udl->getReady() != 0)
        QTR1_TRACE_IF(QTR1_DETAIL, "UDL completion signal received for applName <%s>", applName);
      continue;
    }
    if (rc == ETIMEDOUT && timeouts < getMaxWaitUDL()) {
      QTR1_TRACE_IF(QTR1_ERROR, "Warning: pthread_cond_wait timeout - errno=%d waitAttempts=%d for application <%s>",
                    rc, timeouts, applName);
      ++timeouts;
      YQZA_ReleaseLock(&s->initLock, s);
      sched_yield();
      if (sleepUnlessStopping(g_pauseMs)) {
        QTR1_TRACE_IF(QTR1_FLOW, "Note: the agent is stopping; not waiting for the definitions of <%s>", applName);
        error = true;
        // Cleared so that the lock, already released for the pause, is not released again at the
        // end.
        locked = false;
        break;
      }
      if (YQZA_GetLock(&s->initLock, s) != 0) {
        QTR1_TRACE_IF(QTR1_ERROR, "Error: unable to re-acquire initialization lock");
        error = true;
        locked = false;
        break;
      }
      deadline = ytq_deadlineAfterMs(g_waitMs);
      continue;
    }
    // Both numbers printed are rc.
    QTR1_TRACE_IF(QTR1_ERROR, "Error: pthread_cond_wait failed. rc=%d errno=%d waitAttempts=%d for application <%s>",
                  rc, rc, timeouts, applName);
    error = true;
  }
  if (locked) YQZA_ReleaseLock(&s->initLock, s);
  QTR1_RETURN(error ? 1 : 0);
}

// Matches on kKeyLength characters and takes no reader count, so waitForUDLReaders does not wait
// for this caller; acquireUDL is the counted form.
userDataList* applicationProbeList::getUDLPtr(const char* applName) {
  if (!applName || !lock()) return nullptr;
  userDataList* udl = nullptr;
  if (applicationProbeListEntry* e = find(applName, kKeyLength)) {
    applDataStore* s = e->_store;
    YQZA_GetLock(&s->initLock, s);
    udl = s->udl;
    YQZA_ReleaseLock(&s->initLock, s);
  }
  unlock();
  return udl;
}

// *store is reset first, so any failure leaves it nullptr. A count is taken only for a non-null
// list, and then the caller must pass *store to releaseUDL exactly once.
userDataList* applicationProbeList::acquireUDL(const char* applName, applDataStore** store) {
  QTR1_FUNCTION("applicationProbeList::acquireUDL");
  *store = nullptr;
  if (!applName || !lock()) QTR1_RETURN(static_cast<userDataList*>(nullptr));
  userDataList* udl = nullptr;
  if (applicationProbeListEntry* e = find(applName, kKeyLength)) {
    // List lock, then the initialisation lock.
    applDataStore* s = e->_store;
    if (YQZA_GetLock(&s->initLock, s) != 0) {
      QTR1_TRACE_IF(QTR1_ERROR, "Error: unable to acquire initialization lock");
    } else {
      udl = s->udl;
      if (udl) {
        ++s->udlUsers;
        *store = s;
      }
      YQZA_ReleaseLock(&s->initLock, s);
    }
  }
  unlock();
  QTR1_RETURN(udl);
}

// Example: udlUsers is 2 and udlLeftToUsers is set. The first release makes 1 and broadcasts; the
// second makes 0 and, after unlocking, deletes the list and the store. The broadcast wakes
// waitForUDLReaders, and WaitForUDL waiters simply recheck.
void applicationProbeList::releaseUDL(applDataStore* s) {
  QTR1_FUNCTION("applicationProbeList::releaseUDL");
  if (!s) QTR1_RETURN_VOID();
  if (YQZA_GetLock(&s->initLock, s) != 0) {
    // The hold stays: the definitions are kept rather than freed under a reader.
    QTR1_TRACE_IF(QTR1_ERROR, "Error: unable to acquire initialization lock, userDataList @%p kept",
                  static_cast<void*>(s->udl));
    QTR1_RETURN_VOID();
  }
  --s->udlUsers;
  const bool last = s->udlUsers == 0 && s->udlLeftToUsers;
  if (!last) pthread_cond_broadcast(&s->initCond);  // a probe may wait for this
  YQZA_ReleaseLock(&s->initLock, s);
  if (last) {
    // The probe has gone and the entry with it: nobody else reaches them.
    QTR1_TRACE_IF(QTR1_ERROR, "Deleting userDataList @%p for application <%s> after its last reader",
                  static_cast<void*>(s->udl), s->applName);
    delete s->udl;
    deleteApplDataStore(s);
  }
  QTR1_RETURN_VOID();
}

// Returns true when no reader remains, and also when the lock cannot be taken. The deadline is
// fixed once, so the whole wait is bounded by g_releaseWaitMs. On timeout, udlLeftToUsers is set
// under the same lock, and after that the caller must not free the list or store, since releaseUDL
// does.
bool applicationProbeList::waitForUDLReaders(applDataStore* s) {
  QTR1_FUNCTION("applicationProbeList::waitForUDLReaders");
  if (YQZA_GetLock(&s->initLock, s) != 0) {
    QTR1_TRACE_IF(QTR1_ERROR, "Error: unable to acquire initialization lock");
    QTR1_RETURN(true);
  }
  const int waitMs = g_releaseWaitMs;
  struct timespec deadline = ytq_deadlineAfterMs(waitMs);
  while (s->udlUsers > 0) {
    QTR1_TRACE_IF(QTR1_DETAIL, "Waiting for %d reader(s) of userDataList @%p", s->udlUsers,
                  static_cast<void*>(s->udl));
    if (ytq_condWaitUntil(&s->initCond, &s->initLock, &deadline) == ETIMEDOUT) break;
  }
  const bool free = s->udlUsers == 0;
  if (!free) {
    QTR1_TRACE_IF(QTR1_ERROR,
                  "Error: userDataList @%p for application <%s> still held by %d reader(s) after %d ms; "
                  "the last one deletes it",
                  static_cast<void*>(s->udl), s->applName, s->udlUsers, waitMs);
    s->udlLeftToUsers = true;
  }
  YQZA_ReleaseLock(&s->initLock, s);
  QTR1_RETURN(free);
}

// exitSignalled stays set, so a WaitForExit that starts later returns at once.
int applicationProbeList::signalExitLocked(applicationProbeListEntry* entry) {
  QTR1_FUNCTION("applicationProbeList::signalExit");
  if (!entry) QTR1_RETURN(1);
  applDataStore* s = entry->_store;
  if (YQZA_GetLock(&s->exitLock, s) != 0) {
    QTR1_TRACE_IF(QTR1_ERROR, "Error: unable to acquire termination lock");
    QTR1_RETURN(1);
  }
  QTR1_TRACE_IF(QTR1_ERROR, "Signaling to exit startNewProbe for applName <%s>", s->applName);
  s->exitSignalled = true;
  pthread_cond_broadcast(&s->exitCond);
  YQZA_ReleaseLock(&s->exitLock, s);
  QTR1_RETURN(0);
}

// Looks the name up with find alone; the list lock is not taken in this method.
int applicationProbeList::signalExit(const char* applName) { return signalExitLocked(find(applName)); }

// The lookup holds the list lock, but the wait does not, so cleanUp can take that lock to signal
// the exit.
applDataStore* applicationProbeList::WaitForExit(const char* applName) {
  if (!lock()) return nullptr;
  applicationProbeListEntry* e = find(applName);
  applDataStore* s = e ? e->_store : nullptr;
  unlock();
  return s ? WaitForExit(s) : nullptr;
}

// Returns the store once exitSignalled is seen, and nullptr when the lock or the wait fails.
applDataStore* applicationProbeList::WaitForExit(applDataStore* s) {
  QTR1_FUNCTION("applicationProbeList::WaitForExit");
  if (!s || YQZA_GetLock(&s->exitLock, s) != 0) QTR1_RETURN(static_cast<applDataStore*>(nullptr));
  while (!s->exitSignalled) {
    int rc = pthread_cond_wait(&s->exitCond, &s->exitLock);
    if (rc != 0) {
      QTR1_TRACE_IF(QTR1_ERROR, "Error: <@%p> pthread_cond_wait failed. applName<%s> rc=%d errno=%d",
                    static_cast<void*>(s), s->applName, rc, errno);
      YQZA_ReleaseLock(&s->exitLock, s);
      QTR1_RETURN(static_cast<applDataStore*>(nullptr));
    }
  }
  YQZA_ReleaseLock(&s->exitLock, s);
  QTR1_RETURN(s);
}

// Deletes the entry but not its store. head moves to the successor only when the head was removed;
// an empty list ends with head null and count 0.
void applicationProbeList::removeLocked(applicationProbeListEntry* entry) {
  applicationProbeListEntry* next = entry->_next;
  const bool wasHead = entry == head;
  delete entry;
  --noOfElements;
  if (noOfElements <= 0) {
    noOfElements = 0;
    head = nullptr;
  } else if (wasHead) {
    head = next;
  }
}

// Returns 1 when the lock fails or the name is unknown. Otherwise it builds a 3-character key
// (applName "ABCDEF" gives "ABC") and a table name of key + checksum + RR, cut to 15 characters. A
// nonzero removeEntry result returns 0 and keeps the entry. Otherwise, also with no samples list,
// it signals exit, removes the entry without freeing its store, and returns -1.
int applicationProbeList::cleanUp(const char* applName, const char* attrGroup, const char* RR,
                                  const char* sourceName) {
  QTR1_FUNCTION("applicationProbeList::cleanUp");
  if (!lock()) QTR1_RETURN(1);
  applicationProbeListEntry* e = find(applName);
  if (!e) {
    unlock();
    QTR1_RETURN(1);
  }
  char applKey[4];
  snprintf(applKey, sizeof applKey, "%s", applName);
  userDataList* udl = e->_store->udl;
  QTR1_TRACE_IF(QTR1_FLOW, "Found userDataList<@%p> for applKey<%s> with %d attrGroups.", static_cast<void*>(udl),
                applKey, udl ? udl->getNoOfElements() : 0);
  char tableName[16];
  snprintf(tableName, sizeof tableName, "%s%s%s", applKey, YQZA_ComputeChecksumOnAttrGroup(attrGroup), RR ? RR : "");
  samplesList* samples = getSamplesList();
  if (samples && samples->removeEntry(applKey, tableName, sourceName) != 0) {
    unlock();
    QTR1_RETURN(0);
  }
  signalExitLocked(e);
  removeLocked(e);
  unlock();
  QTR1_RETURN(-1);
}

// Walks the ring once from head under the list lock; an empty list prints only the header line.
void applicationProbeList::printList() {
  QTR1_FUNCTION("applicationProbeList::printList");
  if (!lock()) QTR1_RETURN_VOID();
  QTR1_Printf(&qtr1_entry, "applicationProbeList @%p noOfElements=%d head=@%p", static_cast<void*>(this),
              noOfElements, static_cast<void*>(head));
  if (head) {
    applicationProbeListEntry* e = head;
    do {
      QTR1_Printf(&qtr1_entry, "  entry @%p next @%p prev @%p applName <%s> state %d userDataList @%p",
                  static_cast<void*>(e), static_cast<void*>(e->_next), static_cast<void*>(e->_prev),
                  e->_store->applName, e->_store->probeState, static_cast<void*>(e->_store->udl));
      e = e->_next;
    } while (e != head);
  }
  unlock();
  QTR1_RETURN_VOID();
}
