// Begin/end-delimited sets of rows of a row cache (dataList): a set holds
// the rows between its begin (control field 1) and its end (16) in a ring of
// beginEndListEntry, and the cache keeps its sets in a ring of beginEndList.
//
// Locks: each set has its own mutex for its entries; the owning cache's lock
// guards the ring of sets and is taken before a set's.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <ctime>

class qyogx;
class dataList;

// Control fields of a set's rows: a row within the set, its begin, its end.
constexpr short kCfSetRow = 0;
constexpr short kCfSetBegin = 1;
constexpr short kCfSetEnd = 16;

// One row of a set; a row-less entry marks an end without data.
class beginEndListEntry {
 public:
  beginEndListEntry(beginEndListEntry* head, short controlField, char* row);
  ~beginEndListEntry();

  beginEndListEntry(const beginEndListEntry&) = delete;
  beginEndListEntry& operator=(const beginEndListEntry&) = delete;

  void printSelf(int rowSize) const;
  void setOriginNode(int rowSize, const char* originNode);

  short getControlField() const { return _controlField; }
  char* getRow() const { return _row; }
  bool isEmptyRow() const { return _emptyRow != 0; }
  beginEndListEntry* getNext() const { return _next; }
  beginEndListEntry* getPrev() const { return _prev; }

 private:
  short _controlField;
  char* _row;
  short _emptyRow;
  beginEndListEntry* _next;
  beginEndListEntry* _prev;
};

// One set of rows, from its begin (control field 1) to its end (16).
class beginEndList {
 public:
  // Links the set in as the newest of the ring of `head`; copies the
  // owner's TTL and row size. REQUIRES: the owner's lock held.
  beginEndList(beginEndList* head, dataList* owner);
  ~beginEndList();

  beginEndList(const beginEndList&) = delete;
  beginEndList& operator=(const beginEndList&) = delete;

  // Appends a row (or a row-less entry) under the set's lock; control field
  // 16 completes the set and stamps it. 0 added, 1 lock or allocation
  // failure (the row stays the caller's).
  int addEntry(short controlField, char* row);
  // Hands every row of a complete set to request->AddData; the number of
  // rows the request stored. Incomplete sets give 0.
  int emitToOGX(qyogx* request, const char* originNode);
  void emptyList();
  void removeEntry(beginEndListEntry* entry);
  void printList() const;

  bool isComplete() const { return _complete != 0; }
  time_t getTimeStamp() const { return _timeStamp; }
  int getNumberOfEntries() const { return _numberOfEntries; }
  beginEndListEntry* getHead() const { return _head; }
  beginEndList* getNext() const { return _next; }
  beginEndList* getPrev() const { return _prev; }

 private:
  friend class dataList;

  beginEndListEntry* _head = nullptr;
  beginEndListEntry* _newest = nullptr;
  dataList* _owner;
  int32_t _numberOfEntries = 0;
  int32_t _TTL;
  time_t _timeStamp;
  mutable pthread_mutex_t _mutex;
  bool _mutexOk;
  beginEndList* _next;
  beginEndList* _prev;
  short _rowSize;
  // Set under the set's lock; read without it by whoever looks at the set.
  std::atomic<short> _complete{0};
};
