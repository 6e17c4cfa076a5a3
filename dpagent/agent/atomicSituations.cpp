/*
 * Keeps two kinds of circular, doubly linked rings, each with a head pointer, a newest pointer, an
 * element count and its own mutex: situations, keyed by name and column number, and the
 * timestamped values seen for one situation. Each situation entry may own one event list, created
 * by addAtomicEventList and deleted with the entry. New entries are linked in just before the
 * head, so the newest entry is always the head's predecessor. cleanupEntries drops values that are
 * older than the previous clean-up time or past their expiry.
 */
#include "atomicSituations.h"

#include <cstring>
#include <new>

#include "qkv1.h"
#include "qtr1.h"
#include "ringList.h"
#include "yqz0.h"
#include "yqza.h"

QTR1_UNIT("yqza610", "06.10");

namespace {

// Copies at most max characters and always terminates, so out needs max + 1 bytes; for example
// "abcdef" with max 4 becomes "abcd".
void copyCut(char* out, const char* in, size_t max) {
  size_t n = strlen(in);
  if (n > max) n = max;
  memcpy(out, in, n);
  out[n] = '\0';
}

}  // namespace

// ---------------------------------------------------------------------------
// atomicEventEntry
// ---------------------------------------------------------------------------

atomicEventEntry::atomicEventEntry(atomicEventEntry* head, const char* value) : _time(QKV1_GetTime()) {
  // A null value is stored as an empty string.
  copyCut(_value, value ? value : "", ATOMIC_VALUE_MAX);
  ringLink(this, head, &atomicEventEntry::_next, &atomicEventEntry::_prev);
}

atomicEventEntry::~atomicEventEntry() {
  ringUnlink(this, &atomicEventEntry::_next, &atomicEventEntry::_prev);
}

// ---------------------------------------------------------------------------
// atomicEventList
// ---------------------------------------------------------------------------

atomicEventList::atomicEventList(atomicSituationEntry* owner) : _lastCleanup(QKV1_GetTime()), _owner(owner) {
  YQZ0_InitializeMutex(&_mutex);
}

atomicEventList::~atomicEventList() {
  emptyList();
  pthread_mutex_destroy(&_mutex);
}

atomicEventEntry* atomicEventList::addEntry(const char* value) {
  QTR1_FUNCTION("atomicEventList::addEntry");
  // An empty or null value is rejected before the lock is taken, so the list is left untouched.
  if (!value || !*value) {
    QTR1_TRACE_IF(QTR1_ERROR, "Error: No atomic value was supplied. Unable to allocate atomicEventEntry.");
    QTR1_RETURN(static_cast<atomicEventEntry*>(nullptr));
  }
  if (YQZA_GetLock(&_mutex, this) != 0) {
    QTR1_TRACE_IF(QTR1_ERROR, "Error: unable to acquire lock for atomicEventList @%p", static_cast<void*>(this));
    QTR1_RETURN(static_cast<atomicEventEntry*>(nullptr));
  }
  // Construction happens under the lock because linking into the ring changes the neighbours of
  // _head.
  auto* entry = new (std::nothrow) atomicEventEntry(_head, value);
  if (!entry) {
    QTR1_TRACE_IF(QTR1_ERROR, "Error: unable to allocate atomicEventEntry object for atomic value <%s>", value);
  } else {
    // Only the first entry becomes the head, as a ring of one; later entries go in before it, so
    // _newest is always _head's predecessor.
    if (!_head) _head = entry;
    _newest = entry;
    _noOfElements++;
    QTR1_TRACE_IF(QTR1_STORAGE, "Allocated atomicEventEntry @%p situation <%s> atomic value <%s> noOfElements=%d",
                  static_cast<void*>(entry), _owner ? _owner->getSituationName() : "", entry->getValue(),
                  _noOfElements);
  }
  YQZA_ReleaseLock(&_mutex, this);
  QTR1_RETURN(entry);
}

atomicEventEntry* atomicEventList::findEntry(const char* value) {
  QTR1_FUNCTION("atomicEventList::findEntry");
  if (!value) QTR1_RETURN(static_cast<atomicEventEntry*>(nullptr));
  // The key is cut the same way stored values are, so a 70-character value still matches its
  // stored first 64 characters.
  char key[ATOMIC_VALUE_MAX + 1];
  copyCut(key, value, ATOMIC_VALUE_MAX);
  if (YQZA_GetLock(&_mutex, this) != 0) {
    QTR1_TRACE_IF(QTR1_ERROR, "Error: unable to acquire lock for atomicEventList @%p", static_cast<void*>(this));
    QTR1_RETURN(static_cast<atomicEventEntry*>(nullptr));
  }
  atomicEventEntry* found = nullptr;
  atomicEventEntry* e = _head;
  // The ring never reaches null, so the count is what bounds the walk; each entry is visited at
  // most once.
  for (int i = 0; e && i < _noOfElements; ++i, e = e->getNext()) {
    if (strcmp(e->getValue(), key) == 0) {
      found = e;
      break;
    }
  }
  YQZA_ReleaseLock(&_mutex, this);
  QTR1_RETURN(found);
}

int atomicEventList::cleanupEntries(int intervalSeconds) {
  QTR1_FUNCTION("atomicEventList::cleanupEntries");
  // For example, an interval of 60 gives an expiry of 119 seconds, while an interval of 0 gives
  // -1, which makes every entry be removed.
  const long expiration = 2L * intervalSeconds - 1;
  const time_t now = QKV1_GetTime();
  QTR1_TRACE_IF(QTR1_DETAIL, "Last atomicEventList timestamp %ld currentTime %ld sitInterval %d expirationTime %ld",
                static_cast<long>(_lastCleanup), static_cast<long>(now), intervalSeconds, expiration);
  if (YQZA_GetLock(&_mutex, this) != 0) {
    QTR1_TRACE_IF(QTR1_ERROR, "Error: unable to acquire lock for atomicEventList @%p", static_cast<void*>(this));
    QTR1_RETURN(0);
  }
  atomicEventEntry* e = _head;
  for (int left = _noOfElements; e && left > 0; --left) {
    // The successor is read first because removeEntry deletes e.
    atomicEventEntry* next = e->getNext();
    // Unsigned difference: an entry stamped in the future counts as old.
    const unsigned long age = static_cast<unsigned long>(now) - static_cast<unsigned long>(e->getTime());
    // An entry is kept only if it was stamped at or after _lastCleanup and its age is within the
    // expiry; this method does not move _lastCleanup, which only changes through
    // setLastCleanupTime.
    const bool keep = e->getTime() >= _lastCleanup && expiration >= 0 &&
                      age <= static_cast<unsigned long>(expiration);
    if (!keep) {
      QTR1_TRACE_IF(QTR1_DETAIL, "Removing node @%p with timestamp %ld", static_cast<void*>(e),
                    static_cast<long>(e->getTime()));
      removeEntry(e);
    }
    // Once the last entry is gone, _head is null, and the walk stops instead of following a
    // deleted entry's pointer.
    e = _head ? next : nullptr;
  }
  YQZA_ReleaseLock(&_mutex, this);
  QTR1_RETURN(0);
}

void atomicEventList::removeEntry(atomicEventEntry* entry) {
  QTR1_FUNCTION("atomicEventList::removeEntry");
  if (!entry) QTR1_RETURN_VOID();
  // An entry that is its own successor is the only member of the ring.
  const bool alone = entry->getNext() == entry;
  atomicEventEntry* before = entry->getPrev();
  if (entry == _head) {
    _head = alone ? nullptr : entry->getNext();
    QTR1_TRACE_IF(QTR1_DETAIL, "node @%p is first in list, resetting head of list to @%p", static_cast<void*>(entry),
                  static_cast<void*>(_head));
  }
  // The entry just before the newest is the one added before it, so it becomes the newest.
  if (entry == _newest) _newest = alone ? nullptr : before;
  delete entry;
  // Reaching zero resets both pointers, so an empty list never points at a deleted entry.
  if (--_noOfElements <= 0) {
    QTR1_TRACE_IF(QTR1_DETAIL, "Number of elements equals 0, resetting list");
    _noOfElements = 0;
    _head = _newest = nullptr;
  }
  QTR1_RETURN_VOID();
}

void atomicEventList::emptyList() {
  if (YQZA_GetLock(&_mutex, this) != 0) return;
  while (_head) removeEntry(_head);
  YQZA_ReleaseLock(&_mutex, this);
}

// ---------------------------------------------------------------------------
// atomicSituationEntry
// ---------------------------------------------------------------------------

atomicSituationEntry::atomicSituationEntry(atomicSituationEntry* head, const char* name, int columnNumber)
    : _columnNumber(columnNumber) {
  // A null name is stored as an empty string, and a longer name is cut to 34 characters.
  copyCut(_name, name ? name : "", ATOMIC_SITNAME_MAX);
  ringLink(this, head, &atomicSituationEntry::_next, &atomicSituationEntry::_prev);
}

atomicSituationEntry::~atomicSituationEntry() {
  // The event list is deleted before the entry leaves the ring.
  removeAtomicEventList();
  ringUnlink(this, &atomicSituationEntry::_next, &atomicSituationEntry::_prev);
}

atomicEventList* atomicSituationEntry::addAtomicEventList() {
  QTR1_FUNCTION("atomicSituationEntry::addAtomicEventList");
  auto* list = new (std::nothrow) atomicEventList(this);
  if (list) {
    // An existing list is deleted and replaced only after the new one is allocated, so a failed
    // allocation leaves the old list in place.
    delete _eventList;
    _eventList = list;
    QTR1_TRACE_IF(QTR1_STORAGE, "Allocated atomicEventList @%p for situation <%s>", static_cast<void*>(list), _name);
  }
  QTR1_RETURN(list);
}

void atomicSituationEntry::removeAtomicEventList() {
  QTR1_FUNCTION("atomicSituationEntry::removeAtomicEventList");
  if (!_eventList) QTR1_RETURN_VOID();
  QTR1_TRACE_IF(QTR1_STORAGE, "Deleting atomicEventList @%p for situation <%s>", static_cast<void*>(_eventList), _name);
  delete _eventList;
  _eventList = nullptr;
  QTR1_RETURN_VOID();
}

// ---------------------------------------------------------------------------
// atomicSituationList
// ---------------------------------------------------------------------------

atomicSituationList::atomicSituationList() {
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  // The mutex is recursive so that a thread holding lock() can still call addEntry, findEntry or
  // emptyList, which take the same lock again.
  pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutex_init(&_mutex, &attr);
  pthread_mutexattr_destroy(&attr);
}

atomicSituationList::~atomicSituationList() {
  emptyList();
  pthread_mutex_destroy(&_mutex);
}

int atomicSituationList::lock() { return YQZA_GetLock(&_mutex, this); }
int atomicSituationList::unlock() { return YQZA_ReleaseLock(&_mutex, this); }

atomicSituationEntry* atomicSituationList::addEntry(const char* name, int columnNumber) {
  QTR1_FUNCTION("atomicSituationList::addEntry");
  if (!name || !*name) {
    QTR1_TRACE_IF(QTR1_ERROR, "Error: No situation name was supplied. Unable to allocate atomicSituationEntry.");
    QTR1_RETURN(static_cast<atomicSituationEntry*>(nullptr));
  }
  if (lock() != 0) {
    QTR1_TRACE_IF(QTR1_ERROR, "Error: unable to acquire lock for atomicSituationList @%p", static_cast<void*>(this));
    QTR1_RETURN(static_cast<atomicSituationEntry*>(nullptr));
  }
  char key[ATOMIC_SITNAME_MAX + 1];
  // The cut name is used both for the comparison and for the stored name.
  copyCut(key, name, ATOMIC_SITNAME_MAX);
  atomicSituationEntry* e = _head;
  for (int i = 0; e && i < _noOfElements; ++i, e = e->getNext()) {
    // Only the first entry with the same name is checked: the same column means a duplicate and is
    // rejected, while a different column gives a warning and the new entry is still added.
    if (strcmp(e->getSituationName(), key) != 0) continue;
    if (e->getColumnNumber() == columnNumber) {
      QTR1_TRACE_IF(QTR1_ERROR, "Error: unable to add duplicate atomicSituationEntry for situation <%s> columnNumber %d",
                    key, columnNumber);
      // The lock is released before the early return, because it was taken above.
      unlock();
      QTR1_RETURN(static_cast<atomicSituationEntry*>(nullptr));
    }
    QTR1_TRACE_IF(QTR1_ERROR, "Warning: an atomicSituationEntry object already exists for situation <%s>", key);
    break;
  }
  auto* entry = new (std::nothrow) atomicSituationEntry(_head, key, columnNumber);
  if (!entry) {
    QTR1_TRACE_IF(QTR1_ERROR, "Error: unable to allocate atomicSituationEntry object for situation <%s>", key);
  } else {
    if (!_head) _head = entry;
    _newest = entry;
    _noOfElements++;
    QTR1_TRACE_IF(QTR1_STORAGE, "Allocated atomicSituationEntry @%p noOfElements=%d", static_cast<void*>(entry),
                  _noOfElements);
  }
  unlock();
  QTR1_RETURN(entry);
}

atomicSituationEntry* atomicSituationList::findEntry(const char* name) {
  QTR1_FUNCTION("atomicSituationList::findEntry");
  if (!name) QTR1_RETURN(static_cast<atomicSituationEntry*>(nullptr));
  if (lock() != 0) {
    QTR1_TRACE_IF(QTR1_ERROR, "Error: unable to acquire lock for atomicSituationList @%p", static_cast<void*>(this));
    QTR1_RETURN(static_cast<atomicSituationEntry*>(nullptr));
  }
  atomicSituationEntry* found = nullptr;
  atomicSituationEntry* e = _head;
  for (int i = 0; e && i < _noOfElements; ++i, e = e->getNext()) {
    QTR1_TRACE_IF(QTR1_DETAIL, "Comparing situation name <%s> against <%s>", name, e->getSituationName());
    // The first match in ring order wins, so when one name has several columns, the oldest entry
    // is the one returned.
    if (strcmp(e->getSituationName(), name) == 0) {
      found = e;
      QTR1_TRACE_IF(QTR1_DETAIL, "Found matching node @%p", static_cast<void*>(e));
      break;
    }
  }
  unlock();
  QTR1_RETURN(found);
}

void atomicSituationList::removeEntry(atomicSituationEntry* entry) {
  if (!entry) return;
  // The head is moved on before the delete, because the entry's links are gone after it.
  if (entry == _head) _head = entry->getNext() == entry ? nullptr : entry->getNext();
  const bool wasNewest = entry == _newest;
  // The predecessor is read before the delete so it can become _newest if the removed entry was
  // the newest.
  atomicSituationEntry* before = entry->_prev;
  delete entry;
  if (--_noOfElements <= 0) {
    _noOfElements = 0;
    _head = _newest = nullptr;
  } else if (wasNewest) {
    _newest = before;
  }
}

void atomicSituationList::emptyList() {
  QTR1_FUNCTION("atomicSituationList::emptyList");
  if (lock() != 0) QTR1_RETURN_VOID();
  // The lock is held for the whole loop, which meets removeEntry's need for it; being recursive,
  // the lock also lets a caller already holding it empty the list.
  while (_head) {
    QTR1_TRACE_IF(QTR1_STORAGE, "Deleting atomicSituationEntry @%p, noOfElements=%d", static_cast<void*>(_head),
                  _noOfElements);
    removeEntry(_head);
  }
  unlock();
  QTR1_RETURN_VOID();
}
