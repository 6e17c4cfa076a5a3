// Row cache of one source of one provider attribute group.
//
// A dataList keeps the rows a provider sent for (application key, table,
// source): single rows (control field 17) in a ring of dataListEntry, and
// begin/end-delimited sets (control fields 1, 0, 16) in a ring of
// beginEndList. The group's sample type decides what stays: "E" events
// (trimmed to YQZA_MAX_EVENT_ENTRIES), "P" only the newest, "S" rows within
// their time to live, "K" one row per key value.
//
// Rows are byte images of the group's row size, allocated with malloc. A row
// handed to addEntry is owned by the cache once addEntry answers 0; on 1 it
// stays the caller's to free.
//
// Locks: the cache's mutex guards both rings and every counter; each set has
// its own mutex for its entries. Order: cache, then set. Key records are
// written and read only by the group's data thread.
#pragma once

#include <pthread.h>

#include <cstdint>
#include <ctime>

#include "beginEndList.h"

class qyogx;
class dataList;

// What a row cache reads of its group's column table (the group's
// userDataInfo implements it). Column 0 is ORIGINNODE; columns 1 to
// noOfColumns() - 1 are the attributes, each at its offset with its length.
class rowLayout {
 public:
  virtual char sampleType() const = 0;
  virtual int noOfColumns() const = 0;
  virtual int rowSize() const = 0;
  virtual int columnOffset(int col) const = 0;
  virtual int columnLength(int col) const = 0;

 protected:
  ~rowLayout() = default;
};

// Receiver of event rows: the provider table's manager, which hands a row to
// every open request of its table. Called with the cache's lock held.
class eventRowTarget {
 public:
  virtual int EventArrived(char* row, int rowSize) = 0;

 protected:
  ~eventRowTarget() = default;
};

// Length of the ORIGINNODE column at the start of every row.
constexpr int kOriginNodeLength = 32;

// Writes the origin node into the first 32 bytes of `row` (blank-padded, no
// terminator); rows shorter than that get only their own length.
void setRowOriginNode(char* row, int rowSize, const char* originNode);

// One single row.
class dataListEntry {
 public:
  // Links the entry in as the newest of the ring of `head` (a ring of its
  // own when there is none). Takes over `row` (may be null).
  dataListEntry(dataListEntry* head, const rowLayout* columnTable, short controlField,
                char* row);
  // Unlinks the entry and frees its row and partial row.
  ~dataListEntry();

  dataListEntry(const dataListEntry&) = delete;
  dataListEntry& operator=(const dataListEntry&) = delete;

  // Merges a row that has missing values into _row: every column whose first
  // byte is not "^" is copied from `row`; "^" columns keep their cached
  // value. Takes over `row` as the partial row.
  void rowMissingValue(char* row);
  void freeRow();
  void freePartialRow();
  void printSelf(int rowSize) const;
  void setOriginNode(int rowSize, const char* originNode);

  time_t getTimeStamp() const { return _timeStamp; }
  void setTimeStamp(time_t t) { _timeStamp = t; }
  char* getRow() const { return _row; }
  void setRow(char* row) { _row = row; }
  char* getPartialRow() const { return _partialRow; }
  const rowLayout* getColumnTable() const { return _columnTable; }
  void setColumnTable(const rowLayout* columnTable) { _columnTable = columnTable; }
  short getControlField() const { return _controlField; }
  dataListEntry* getNext() const { return _next; }
  dataListEntry* getPrev() const { return _prev; }

 private:
  time_t _timeStamp;
  char* _row;
  char* _partialRow = nullptr;
  const rowLayout* _columnTable;
  dataListEntry* _next;
  dataListEntry* _prev;
  short _controlField;
};

// Column number, type code, offset and length of one key column.
struct KeyInfo {
  int32_t ColNo;
  int32_t type;
  int32_t offset;
  int32_t length;
};

class dataList {
 public:
  static constexpr int kMaxKeys = 5;

  dataList(const char* applKey, const char* tableName, const char* sourceName, short rowSize,
           int32_t TTL);
  // Deletes every set and every single row.
  ~dataList();

  dataList(const dataList&) = delete;
  dataList& operator=(const dataList&) = delete;

  // Adds one row of a provider data record by its control field (0, 1, 16
  // set rows; 17 a single row; 221, 222 key deletions) and the group's
  // sample type. 0: the row was taken over; 1: refused, the caller frees it.
  int addEntry(short controlField, char* row, short missingValue);
  // Appends a key column; the sixth, or one outside the row, is refused.
  // REQUIRES: called only by the group's data thread.
  void addKey(int colNo, int type, int offset, int length);
  // Removes the oldest single row whose keys equal the row's (only the first
  // key with firstKeyOnly). 1 removed (the row is freed with the entry; the
  // cache owns it), 0 no match (the caller keeps the row).
  int cleanupKeyData(char* row, int firstKeyOnly);
  // Replaces the cached row with equal keys and returns null, or links and
  // returns a new entry that the caller must count.
  // REQUIRES: the cache's lock held.
  dataListEntry* correlateEvents(short controlField, char* row, short missingValue);
  // Removes the elements of the current mode whose age has reached the TTL;
  // "P" with force 1 removes all of them. Nothing for "E".
  void cleanupEntries(char sampleType, int force);
  // Hands the cached rows of the current mode to request->AddData with the
  // origin node written in; the number of rows the request stored. A
  // last-sample time of 0 cleans up first; otherwise only single rows
  // stamped at or after it are handed on.
  int emitToOGX(qyogx* request, const char* originNode, time_t lastSampleTime);
  // Hands the newest single row to manager->EventArrived. Returns 0.
  int emitEvent(eventRowTarget* manager, const char* originNode);
  // Removes every single row; sets stay. Returns 0.
  int emptyList();
  // Removes every single row and every set, under the cache's lock. 0, or
  // 1 when the lock could not be taken (nothing removed).
  int clearAll();
  // Unlinks and deletes one single row. REQUIRES: the cache's lock held.
  void removeEntry(dataListEntry* entry);
  // Dumps the cache, whatever the trace level.
  void printList();

  // The accessors below that return ring heads read without the lock: for
  // dumps and tests, not for walking the rings.
  void setTTL(int32_t TTL);
  // Refused (and traced) when the layout's row size is not the cache's.
  void setColumnTable(const rowLayout* columnTable);
  const char* getApplKey() const { return _applKey; }
  const char* getTableName() const { return _tableName; }
  const char* getSourceName() const { return _sourceName; }
  short getRowSize() const { return _rowSize; }
  int32_t getTTL() const;
  dataListEntry* getList() const { return _list; }
  beginEndList* getBEList() const { return _BE_list; }
  dataListEntry* getNewestEntry() const { return _newestEntry; }
  int getNoOfElements() const;
  short getSampleSetType() const;
  short getKeyDataCount() const { return _keyDataCount; }

  // The cache's mutex, taken with YQZA_GetLock (mutex, this list).
  pthread_mutex_t* getMutex() const { return &_mutex; }

 private:
  friend class beginEndList;

  char columnSampleType() const;
  int addSetRowLocked(short controlField, char* row, char sampleType);
  int addSingleRowLocked(char* row, short missingValue, char sampleType);
  dataListEntry* correlateLocked(short controlField, char* row, short missingValue,
                                 bool* failed);
  int cleanupKeyDataLocked(char* row, int firstKeyOnly);
  void cleanupEntriesLocked(char sampleType, int force);
  void removeSetLocked(beginEndList* set);
  void removeAllSetsLocked();
  void emptyListLocked();
  bool keysEqual(const char* a, const char* b, int count) const;
  template <class> friend class agentLockGuard;
  bool lock() const;
  void unlock() const;

  dataListEntry* _list = nullptr;
  dataListEntry* _newestEntry = nullptr;
  beginEndList* _last_BE_Entry = nullptr;
  beginEndList* _BE_list = nullptr;
  const rowLayout* _columnTable = nullptr;
  char _applKey[4];
  char _tableName[11];
  char _sourceName[33];
  short _rowSize;
  int32_t _TTL;
  int32_t _noOfElements = 0;
  mutable pthread_mutex_t _mutex;
  bool _mutexOk;
  KeyInfo _keys[kMaxKeys];
  short _sampleSetType = 0;
  short _keyDataCount = 0;
  short _cleanupCounter = 0;
};
