// Atomic situations: situations whose take-action commands run at most once
// per value of one column while that value keeps recurring.
//
// Locking: each list has its own mutex. The situation list's mutex is
// recursive, so that a caller may hold it (lock()/unlock()) around findEntry
// and the use of an entry's event list while another thread drops that event
// list under the same lock (rule stop).
#pragma once

#include <pthread.h>

#include <ctime>

class atomicSituationEntry;
class atomicEventList;

enum {
  ATOMIC_SITNAME_MAX = 34,  // characters of a situation name
  ATOMIC_VALUE_MAX = 64,    // characters of an atomic value
};

class atomicEventEntry {
 public:
  // Links itself in as the newest entry of the ring that `head` belongs to
  // (a ring of its own when `head` is null). The value is cut to 64.
  atomicEventEntry(atomicEventEntry* head, const char* value);
  // Unlinks itself.
  ~atomicEventEntry();

  time_t getTime() const { return _time; }
  void setTime(time_t t) { _time = t; }
  const char* getValue() const { return _value; }
  atomicEventEntry* getNext() const { return _next; }
  atomicEventEntry* getPrev() const { return _prev; }

 private:
  time_t _time;
  char _value[ATOMIC_VALUE_MAX + 1];
  atomicEventEntry* _prev;
  atomicEventEntry* _next;
};

class atomicEventList {
 public:
  explicit atomicEventList(atomicSituationEntry* owner);
  ~atomicEventList();

  // New entry for `value` (time now), or null for an empty value or a
  // failure. Takes the list's lock.
  atomicEventEntry* addEntry(const char* value);
  // First entry whose value equals `value` (cut to 64), or null. Takes the
  // list's lock.
  atomicEventEntry* findEntry(const char* value);
  // Removes the entries not seen since the last clean-up or older than
  // 2 x interval - 1 seconds. Takes the list's lock. Returns 0.
  int cleanupEntries(int intervalSeconds);
  // REQUIRES: the caller holds the list's lock (or is the only user).
  void removeEntry(atomicEventEntry* entry);
  // Removes every entry. Takes the list's lock.
  void emptyList();

  time_t getLastCleanupTime() const { return _lastCleanup; }
  void setLastCleanupTime(time_t t) { _lastCleanup = t; }
  int getNoOfElements() const { return _noOfElements; }
  atomicSituationEntry* getOwner() const { return _owner; }

 private:
  time_t _lastCleanup;
  atomicEventEntry* _head = nullptr;
  atomicEventEntry* _newest = nullptr;
  int _noOfElements = 0;
  atomicSituationEntry* _owner;
  pthread_mutex_t _mutex;
};

class atomicSituationEntry {
 public:
  // Links itself in as the newest entry of the ring that `head` belongs to.
  atomicSituationEntry(atomicSituationEntry* head, const char* name, int columnNumber);
  // Unlinks itself and deletes its event list.
  ~atomicSituationEntry();

  atomicEventList* getAtomicEventList() const { return _eventList; }
  // A new, empty event list that becomes the entry's; use only when it has none.
  atomicEventList* addAtomicEventList();
  // Deletes the event list (nothing when there is none).
  void removeAtomicEventList();

  const char* getSituationName() const { return _name; }
  int getColumnNumber() const { return _columnNumber; }
  int getInterval() const { return _interval; }
  void setInterval(int seconds) { _interval = seconds; }
  atomicSituationEntry* getNext() const { return _next; }

 private:
  friend class atomicSituationList;
  char _name[ATOMIC_SITNAME_MAX + 1];
  atomicEventList* _eventList = nullptr;
  int _interval = 0;
  int _columnNumber;
  atomicSituationEntry* _prev;
  atomicSituationEntry* _next;
};

class atomicSituationList {
 public:
  atomicSituationList();
  ~atomicSituationList();

  // New entry, or null for an empty name, a duplicate (same name and
  // column) or a failure. A second entry of a name with another column is
  // added with a warning; findEntry keeps answering the first.
  atomicSituationEntry* addEntry(const char* name, int columnNumber);
  atomicSituationEntry* findEntry(const char* name);
  int getNoOfElements() const { return _noOfElements; }
  // REQUIRES: the caller holds the list's lock.
  void removeEntry(atomicSituationEntry* entry);
  void emptyList();

  // The list's (recursive) lock, for callers that use an entry's event list.
  int lock();
  int unlock();

 private:
  atomicSituationEntry* _head = nullptr;
  atomicSituationEntry* _newest = nullptr;
  int _noOfElements = 0;
  pthread_mutex_t _mutex;
};
