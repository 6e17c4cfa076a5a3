/*
 * Caches the rows delivered for one table and hands them to a data request or an event target.
 * addEntry dispatches on the control field: 0, 1 and 16 build begin/end sets in the ring at
 * _BE_list, 17 adds a single row to the ring at _list, and 221/222 delete a keyed row.
 * _sampleSetType records which ring was last fed, and cleanup and emitToOGX walk only that ring.
 * The column table's sample type picks the policy: 'E' caps the entry count, 'P' drops old data
 * before new, 'S' and 'K' age rows out by TTL, and 'K' merges rows with equal keys.
 */
#include "dataList.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "agentLockGuard.h"
#include "agentSettings.h"
#include "qkv1.h"
#include "qtr1.h"
#include "qyogx.h"
#include "ringList.h"
#include "vuvi.h"
#include "yqz0.h"
#include "yqza.h"

QTR1_UNIT("yqza610", "06.10");

namespace {

constexpr short kCfSingleRow = 17;
constexpr short kCfDeleteKeyRecord = 221;       // DCH_DeleteKeyRecord
constexpr short kCfDeleteFirstKeyRecord = 222;  // DCH_DeleteFirstKeyRecord

// Copies at most size - 1 bytes and always terminates; a null source gives an empty name. With
// size 8, "TABLENAME1" becomes "TABLENA".
void copyName(char* out, size_t size, const char* in) {
  if (in == nullptr) in = "";
  size_t n = strnlen(in, size - 1);
  memcpy(out, in, n);
  out[n] = '\0';
}

bool outputDebug() { return getOutputDebug() == 'Y'; }

}  // namespace

// Blanks the first min(rowSize, kOriginNodeLength) bytes and copies the node name over them
// without a terminator, so a shorter name is blank-padded and a longer one cut. With a width of 16
// and the name "nodeA", bytes 0 to 4 hold the name and bytes 5 to 15 stay blank. A null name
// leaves the whole field blank.
void setRowOriginNode(char* row, int rowSize, const char* originNode) {
  if (row == nullptr || rowSize <= 0) return;
  int width = rowSize < kOriginNodeLength ? rowSize : kOriginNodeLength;
  memset(row, ' ', static_cast<size_t>(width));
  if (originNode == nullptr) return;
  size_t n = strnlen(originNode, static_cast<size_t>(width));
  memcpy(row, originNode, n);
}

// ---------------------------------------------------------------------------
// dataListEntry

dataListEntry::dataListEntry(dataListEntry* head, const rowLayout* columnTable,
                             short controlField, char* row)
    : _timeStamp(QKV1_GetTime()),
      _row(row),
      _columnTable(columnTable),
      _controlField(controlField) {
  // The entry joins the ring of head when it is built; the cache, not the entry, moves _list.
  ringLink(this, head, &dataListEntry::_next, &dataListEntry::_prev);
}

dataListEntry::~dataListEntry() {
  QTR1_FUNCTION("dataListEntry::~dataListEntry");
  ringUnlink(this, &dataListEntry::_next, &dataListEntry::_prev);
  QTR1_TRACE_IF(QTR1_STORAGE, "Deleting userData @%p for dataListEntry @%p", (void*)_row,
                (void*)this);
  // Both buffers belong to the entry and are released with free; null members free nothing.
  free(_row);
  free(_partialRow);
  QTR1_RETURN_VOID();
}

// Takes ownership of row as the partial row, freeing any earlier one, even when the merge below is
// skipped.
void dataListEntry::rowMissingValue(char* row) {
  QTR1_FUNCTION("dataListEntry::rowMissingValue");
  free(_partialRow);
  _partialRow = row;
  if (row == nullptr || _row == nullptr) QTR1_RETURN_VOID();
  if (_columnTable == nullptr) {
    QTR1_TRACE_IF(QTR1_ERROR, "Error: no column table for dataListEntry @%p", (void*)this);
    QTR1_RETURN_VOID();
  }
  const int rowSize = _columnTable->rowSize();
  const int columns = _columnTable->noOfColumns();
  // Column 0 is never merged. A column whose first byte in the incoming row is '^' carries no
  // value and keeps the stored bytes: for a column at offset 10 and length 4, an incoming "0042"
  // overwrites bytes 10 to 13 while "^   " leaves them.
  for (int col = 1; col < columns; ++col) {
    const int offset = _columnTable->columnOffset(col);
    const int length = _columnTable->columnLength(col);
    // A column outside the row cannot be merged; the layout is checked when
    // the column table is built, so this only guards against a wrong table.
    if (offset < 0 || length <= 0 || offset + length > rowSize) continue;
    if (row[offset] != '^') {
      QTR1_TRACE_IF(QTR1_DETAIL,
                    "Updating _row @%p dataListEntry @%p with userData @%p Column<%d> Data "
                    "value case",
                    (void*)_row, (void*)this, (void*)row, col);
      memcpy(_row + offset, row + offset, static_cast<size_t>(length));
    } else {
      QTR1_TRACE_IF(QTR1_DETAIL,
                    "No update for _row @%p dataListEntry @%p value @%p Column<%d> No data "
                    "value case",
                    (void*)_row, (void*)this, (void*)row, col);
    }
  }
  QTR1_RETURN_VOID();
}

void dataListEntry::freeRow() {
  // Nulled after free so that the destructor's free of the same member does nothing.
  free(_row);
  _row = nullptr;
}

void dataListEntry::freePartialRow() {
  free(_partialRow);
  _partialRow = nullptr;
}

void dataListEntry::printSelf(int rowSize) const {
  QTR1_FUNCTION("dataListEntry::printSelf");
  QTR1_Printf(&qtr1_entry, ">> dataListEntry @%p Next @%p Prev @%p.", (void*)this,
              (void*)_next, (void*)_prev);
  QTR1_Printf(&qtr1_entry, "   Age          <%f>",
              difftime(QKV1_GetTime(), _timeStamp));
  QTR1_Printf(&qtr1_entry, "   ControlField <%x>", _controlField);
  QTR1_Printf(&qtr1_entry, "   Row Dump of @%p - %d bytes", (void*)_row, rowSize);
  if (_row != nullptr && rowSize > 0) QTR1_Dump(&qtr1_entry, "row", _row, (size_t)rowSize);
  QTR1_RETURN_VOID();
}

void dataListEntry::setOriginNode(int rowSize, const char* originNode) {
  setRowOriginNode(_row, rowSize, originNode);
}

// ---------------------------------------------------------------------------
// dataList

dataList::dataList(const char* applKey, const char* tableName, const char* sourceName,
                   short rowSize, int32_t TTL)
    : _rowSize(rowSize), _TTL(TTL), _keys{} {
  QTR1_FUNCTION("dataList::dataList");
  // Names longer than their buffers are truncated, not rejected.
  copyName(_applKey, sizeof _applKey, applKey);
  copyName(_tableName, sizeof _tableName, tableName);
  copyName(_sourceName, sizeof _sourceName, sourceName);
  // A failed initialization makes lock() return false, so the locked methods give up, and the
  // destructor skips destroying the mutex.
  _mutexOk = YQZ0_InitializeMutex(&_mutex) == 0;
  QTR1_TRACE_IF(QTR1_STORAGE, "Initializing mutex for dataList @%p <%s>", (void*)this,
                _tableName);
  QTR1_RETURN_VOID();
}

dataList::~dataList() {
  QTR1_FUNCTION("dataList::~dataList");
  // Sets are removed before single-row entries; neither helper takes the lock.
  removeAllSetsLocked();
  emptyListLocked();
  QTR1_TRACE_IF(QTR1_STORAGE,
                "Destroying mutex for dataList @%p <%s> _BE_list @%p noOfElements=%d",
                (void*)this, _tableName, (void*)_BE_list, _noOfElements);
  if (_mutexOk) pthread_mutex_destroy(&_mutex);
  QTR1_RETURN_VOID();
}

// False when the mutex never initialized or locking failed; callers must then not call unlock().
bool dataList::lock() const { return _mutexOk && YQZA_GetLock(&_mutex, (void*)this) == 0; }

void dataList::unlock() const { YQZA_ReleaseLock(&_mutex, (void*)this); }

char dataList::columnSampleType() const {
  return _columnTable != nullptr ? _columnTable->sampleType() : '\0';
}

void dataList::setTTL(int32_t TTL) {
  if (!lock()) return;
  _TTL = TTL;
  unlock();
}

int32_t dataList::getTTL() const {
  // If the lock cannot be taken the field is read without it rather than failing.
  if (!lock()) return _TTL;
  int32_t ttl = _TTL;
  unlock();
  return ttl;
}

void dataList::setColumnTable(const rowLayout* columnTable) {
  QTR1_FUNCTION("dataList::setColumnTable");
  // Rows are merged column by column along the layout: one that does not
  // describe rows of this size would reach past them.
  if (columnTable != nullptr && columnTable->rowSize() != _rowSize) {
    QTR1_TRACE_IF(QTR1_ERROR, "Error: column table rowSize %d differs from dataList @%p rowSize %d",
                  columnTable->rowSize(), (void*)this, _rowSize);
    QTR1_RETURN_VOID();
  }
  if (!lock()) QTR1_RETURN_VOID();
  _columnTable = columnTable;
  unlock();
  QTR1_RETURN_VOID();
}

int dataList::getNoOfElements() const {
  if (!lock()) return _noOfElements;
  int n = _noOfElements;
  unlock();
  return n;
}

short dataList::getSampleSetType() const {
  if (!lock()) return _sampleSetType;
  short t = _sampleSetType;
  unlock();
  return t;
}

int dataList::addEntry(short controlField, char* row, short missingValue) {
  QTR1_FUNCTION("dataList::addEntry");
  // Returns 1 if the cache's lock cannot be taken.
  AGENT_HOLD_OR_RETURN(*this, 1, "lock for dataList @%p", (void*)this);
  // The whole addition runs under the cache's lock so that a sample's
  // clean-up on a framework thread never sees half-updated rings or counts.
  const char sampleType = columnSampleType();
  // Event data is capped: at the maximum, the entry at _list is dropped before anything is added,
  // whatever the control field.
  if (sampleType == 'E' && _noOfElements >= getMaxEventEntries() && _list != nullptr) {
    QTR1_TRACE_IF(QTR1_FLOW, "Event data and noOfElements %d >= max %d", _noOfElements,
                  getMaxEventEntries());
    removeEntry(_list);
  }

  int rc;
  switch (controlField) {
    case kCfSetRow:
    case kCfSetBegin:
    case kCfSetEnd:
      rc = addSetRowLocked(controlField, row, sampleType);
      break;
    case kCfSingleRow:
      rc = addSingleRowLocked(row, missingValue, sampleType);
      break;
    case kCfDeleteKeyRecord:
    case kCfDeleteFirstKeyRecord:
      if (sampleType == 'K') {
        // A deletion that removed an entry gives 0; no match gives 1, and the row then stays the
        // caller's.
        rc = cleanupKeyDataLocked(row, controlField == kCfDeleteFirstKeyRecord ? 1 : 0) == 1 ? 0
                                                                                           : 1;
      } else {
        if (controlField == kCfDeleteKeyRecord)
          QTR1_TRACE_IF(QTR1_ERROR,
                        "Error: control field DCH_DeleteKeyRecord only valid for key data.");
        else
          QTR1_TRACE_IF(QTR1_ERROR,
                        "Error: control field DCH_DeleteFirstKeyRecord only valid for key data.");
        rc = 1;
      }
      break;
    default:
      QTR1_TRACE_IF(QTR1_ERROR, "Error: unsupported control field <%d>", controlField);
      rc = 1;
      break;
  }
  QTR1_RETURN(rc);
}

// REQUIRES: the cache's lock held.
int dataList::addSetRowLocked(short controlField, char* row, char sampleType) {
  QTR1_FUNCTION("dataList::addEntry");
  // Switching to set mode first makes the 'P' purge below walk the ring of sets.
  _sampleSetType = 1;
  if (controlField == kCfSetBegin) {
    QTR1_TRACE_IF(QTR1_FLOW, "Starting new beginEndList sample set.");
    if (sampleType == 'P') {
      // For 'P' every set is removed before the new one begins, so only the newest sample
      // survives.
      cleanupEntriesLocked('P', 1);
      _last_BE_Entry = nullptr;
    }
    beginEndList* set = new (std::nothrow) beginEndList(_BE_list, this);
    if (set == nullptr) {
      QTR1_TRACE_IF(QTR1_ERROR, "Error: unable to allocate beginEndList object");
    } else {
      ++_noOfElements;
      // In set mode the cleanup counter counts sets begun, not rows.
      ++_cleanupCounter;
      if (_BE_list == nullptr) _BE_list = set;
      _last_BE_Entry = set;
      QTR1_TRACE_IF(QTR1_STORAGE,
                    "Allocated beginEndList @%p for dataList @%p, noOfElements=%d "
                    "cleanupCounter=%d",
                    (void*)set, (void*)this, _noOfElements, _cleanupCounter);
    }
  }
  int rc;
  // A row 0 or 16 with no open set, for instance after its set was removed, is refused with 1 and
  // stays the caller's.
  if (_last_BE_Entry == nullptr) {
    QTR1_TRACE_IF(QTR1_DETAIL, "Warning: _last_BE_Entry not set for tableName <%s>",
                  _tableName);
    rc = 1;
  } else {
    rc = _last_BE_Entry->addEntry(controlField, row);
  }
  // With 'S', each time the counter reaches getCleanupTrigger() an age-only cleanup runs; force 1
  // purges regardless of age only for 'P'.
  if (sampleType == 'S' && _cleanupCounter >= getCleanupTrigger()) {
    _cleanupCounter = 0;
    cleanupEntriesLocked('S', 1);
  }
  QTR1_RETURN(rc);
}

// REQUIRES: the cache's lock held.
int dataList::addSingleRowLocked(char* row, short missingValue, char sampleType) {
  QTR1_FUNCTION("dataList::addEntry");
  // This purge runs before _sampleSetType is set to 0, so it walks whichever ring the previous row
  // selected.
  if (sampleType == 'P') cleanupEntriesLocked('P', 1);
  _sampleSetType = 0;
  if (sampleType == 'K') {
    bool failed = false;
    dataListEntry* entry = correlateLocked(kCfSingleRow, row, missingValue, &failed);
    // failed separates an allocation failure from a null result, which means the row was merged
    // into a matching entry and is not counted.
    if (failed) {
      QTR1_TRACE_IF(QTR1_ERROR, "Error: unable to allocate dataListEntry object");
      QTR1_RETURN(1);
    }
    if (entry != nullptr) {
      ++_noOfElements;
      ++_cleanupCounter;
      if (_list == nullptr) _list = entry;
      _newestEntry = entry;
      QTR1_TRACE_IF(QTR1_STORAGE,
                    "correlateEvents returned new dataListEntry @%p dataList @%p <%s> "
                    "noOfElements=%d",
                    (void*)entry, (void*)this, _tableName, _noOfElements);
    } else {
      QTR1_TRACE_IF(QTR1_FLOW, "correlateEvents returned NULL for dataList @%p <%s>",
                    (void*)this, _tableName);
    }
  } else {
    // Rows that are not key data are appended without any key matching.
    dataListEntry* entry = new (std::nothrow) dataListEntry(_list, _columnTable, kCfSingleRow, row);
    if (entry == nullptr) {
      QTR1_TRACE_IF(QTR1_ERROR, "Error: unable to allocate dataListEntry object");
      QTR1_RETURN(1);
    }
    ++_noOfElements;
    ++_cleanupCounter;
    QTR1_TRACE_IF(QTR1_STORAGE, "Allocated dataListEntry @%p for dataList @%p noOfElements=%d",
                  (void*)entry, (void*)this, _noOfElements);
    if (_list == nullptr) {
      _list = entry;
      QTR1_TRACE_IF(QTR1_STORAGE, "Set _list to @%p", (void*)entry);
    }
    _newestEntry = entry;
  }
  // For 'S' and 'K', reaching getCleanupTrigger() additions runs an age-based cleanup and resets
  // the counter, whether or not anything was old enough.
  if (sampleType == 'S' || sampleType == 'K') {
    if (_cleanupCounter >= getCleanupTrigger()) {
      _cleanupCounter = 0;
      QTR1_TRACE_IF(QTR1_FLOW, "Resetting cleanupCounter");
      cleanupEntriesLocked('S', 1);
    } else {
      QTR1_TRACE_IF(QTR1_DETAIL, "No cleanup needed.");
    }
  }
  QTR1_RETURN(0);
}

void dataList::addKey(int colNo, int type, int offset, int length) {
  QTR1_FUNCTION("dataList::addKey");
  // Keys beyond kMaxKeys are dropped with a warning, so the count never exceeds the array.
  if (_keyDataCount >= kMaxKeys) {
    QTR1_TRACE_IF(QTR1_ERROR, "Warning: Maximum number of attribute keys allowed is %d.",
                  kMaxKeys);
    QTR1_RETURN_VOID();
  }
  // A key outside the row would make every comparison read past it.
  if (offset < 0 || length < 0 || offset + length > _rowSize) {
    QTR1_TRACE_IF(QTR1_ERROR, "Error: key column %d offset %d length %d outside rowSize %d",
                  colNo, offset, length, _rowSize);
    QTR1_RETURN_VOID();
  }
  // A zero-length key is accepted and compares equal for every pair of rows.
  _keys[_keyDataCount] = KeyInfo{colNo, type, offset, length};
  ++_keyDataCount;
  QTR1_RETURN_VOID();
}

// Compares each of the first count keys byte for byte at the same offset in both rows; count 0
// makes any two rows equal.
bool dataList::keysEqual(const char* a, const char* b, int count) const {
  for (int k = 0; k < count; ++k) {
    if (memcmp(a + _keys[k].offset, b + _keys[k].offset, (size_t)_keys[k].length) != 0)
      return false;
  }
  return true;
}

// Takes no lock itself, so its caller must hold the cache's lock as correlateLocked requires. A
// null result means either a merge or an allocation failure; the flag that tells them apart is
// dropped.
dataListEntry* dataList::correlateEvents(short controlField, char* row, short missingValue) {
  bool failed = false;
  return correlateLocked(controlField, row, missingValue, &failed);
}

// REQUIRES: the cache's lock held.
dataListEntry* dataList::correlateLocked(short controlField, char* row, short missingValue,
                                         bool* failed) {
  QTR1_FUNCTION("dataList::correlateEvents");
  QTR1_TRACE_IF(QTR1_FLOW, "noOfElements=%d, _keyDataCount=%d, noValueFlag=%d, _list=@%p",
                _noOfElements, _keyDataCount, missingValue, (void*)_list);
  // Without keys, cached entries or a row, no matching is tried and a new entry is created.
  if (_keyDataCount > 0 && _list != nullptr && row != nullptr) {
    const bool detail = (qtr1_mask & QTR1_DETAIL) && QF_Debug() == 2;
    dataListEntry* entry = _list;
    do {
      const char* cached = entry->getRow();
      if (cached != nullptr) {
        if (detail) {
          for (int k = 0; k < _keyDataCount; ++k) {
            const KeyInfo& key = _keys[k];
            QTR1_Printf(&qtr1_entry, "colNo<%d> type<%d> offset<%d> length<%d>", key.ColNo,
                        key.type, key.offset, key.length);
            if (key.type == 1) {
              int32_t current = 0, incoming = 0;
              // Integer keys are printed from their first 4 bytes only when the key is that long;
              // shorter ones print as 0.
              if (key.length >= 4) {
                memcpy(&current, cached + key.offset, 4);
                memcpy(&incoming, row + key.offset, 4);
              }
              QTR1_Printf(&qtr1_entry, "currentInt<%d> newInt<%d>", current, incoming);
            } else if (key.type == 2) {
              QTR1_Printf(&qtr1_entry, "Comparing len/offset<%d/%d> NEW<%-*.*s> OLD<%-*.*s>",
                          key.length, key.offset, key.length, key.length, row + key.offset,
                          key.length, key.length, cached + key.offset);
            } else {
              QTR1_Printf(&qtr1_entry, "Error: type of %d not valid", key.type);
            }
          }
        }
        // An entry matches only when every key's bytes are equal: with keys at offset 0 (length 4)
        // and offset 8 (length 2), rows differing only at byte 5 still match.
        if (keysEqual(row, cached, _keyDataCount)) {
          QTR1_TRACE_IF(QTR1_FLOW,
                        "CorrelateResults: Replacing dataListEntry[%p] userData @%p with "
                        "userData @%p, noValueFlag=%d",
                        (void*)entry, (void*)cached, (void*)row, missingValue);
          // With missingValue the incoming row becomes the entry's partial row and only its valued
          // columns replace the stored ones; otherwise it replaces the stored row whole. Either
          // way the entry now owns the row.
          if (missingValue) {
            entry->freePartialRow();
            // Merge along the group's current column table.
            entry->setColumnTable(_columnTable);
            entry->rowMissingValue(row);
          } else {
            entry->freeRow();
            entry->setRow(row);
          }
          // The fresh stamp restarts the entry's TTL age and lets it pass emitToOGX's
          // lastSampleTime filter again.
          entry->setTimeStamp(QKV1_GetTime());
          QTR1_RETURN((dataListEntry*)nullptr);
        }
      }
      entry = entry->getNext();
    } while (entry != _list);
  }
  // The new entry is linked into the ring, but the caller must count it and set _list when the
  // ring was empty.
  dataListEntry* entry = new (std::nothrow) dataListEntry(_list, _columnTable, controlField, row);
  *failed = entry == nullptr;
  QTR1_RETURN(entry);
}

int dataList::cleanupKeyData(char* row, int firstKeyOnly) {
  QTR1_FUNCTION("dataList::cleanupKeyData");
  // Returns 0 when the lock cannot be taken, the same as finding no match.
  AGENT_HOLD_OR_RETURN(*this, 0, "lock for dataList @%p", (void*)this);
  int rc = cleanupKeyDataLocked(row, firstKeyOnly);
  QTR1_RETURN(rc);
}

// REQUIRES: the cache's lock held.
int dataList::cleanupKeyDataLocked(char* row, int firstKeyOnly) {
  QTR1_FUNCTION("dataList::cleanupKeyData");
  if (_keyDataCount > 0 && _list != nullptr && row != nullptr) {
    dataListEntry* entry = _list;
    do {
      const char* cached = entry->getRow();
      bool match = cached != nullptr;
      // With firstKeyOnly, a match on the first key ends the loop with match still true, so later
      // keys are not compared.
      for (int k = 0; match && k < _keyDataCount; ++k) {
        const KeyInfo& key = _keys[k];
        QTR1_TRACE_IF(QTR1_FLOW, "Comparing <%.*s> against <%.*s> for length %d", key.length,
                      row + key.offset, key.length, cached + key.offset, key.length);
        if (memcmp(row + key.offset, cached + key.offset, (size_t)key.length) != 0) {
          QTR1_TRACE_IF(QTR1_FLOW, "Values don't match, skipping remaining comparisons");
          match = false;
        } else if (firstKeyOnly) {
          QTR1_TRACE_IF(QTR1_FLOW,
                        "First key matched for dataListEntry @%p, skipping remaining "
                        "comparisons",
                        (void*)entry);
          break;
        }
      }
      if (match) {
        QTR1_TRACE_IF(QTR1_STORAGE, "dataListEntry @%p matched all keys - deleting it",
                      (void*)entry);
        // The entry takes the deletion row so that it is freed with it.
        entry->freeRow();
        entry->setRow(row);
        // Only the first matching entry is removed; the scan stops there with 1.
        removeEntry(entry);
        QTR1_RETURN(1);
      }
      entry = entry->getNext();
    } while (entry != _list);
  }
  QTR1_TRACE_IF(QTR1_STORAGE, "Did not find a matching dataListEntry for userData @%p",
                (void*)row);
  QTR1_RETURN(0);
}

void dataList::cleanupEntries(char sampleType, int force) {
  QTR1_FUNCTION("dataList::cleanupEntries");
  AGENT_HOLD_OR_RETURN_VOID(*this, "lock for dataList @%p", (void*)this);
  cleanupEntriesLocked(sampleType, force);
  QTR1_RETURN_VOID();
}

// REQUIRES: the cache's lock held.
void dataList::cleanupEntriesLocked(char sampleType, int force) {
  QTR1_FUNCTION("dataList::cleanupEntries");
  // Event data is never aged out here; addEntry's cap bounds it instead.
  if (sampleType == 'E') QTR1_RETURN_VOID();
  const time_t now = QKV1_GetTime();
  // Only 'P' with force 1 removes regardless of age; force 2, used by emitToOGX, removes by age
  // alone.
  const bool purgeAll = sampleType == 'P' && force == 1;
  if (_sampleSetType == 1) {
    // The count is taken first and each successor read before removal, because removing changes
    // the ring and frees the node. With TTL 60, anything stamped 60 or more seconds ago is
    // removed.
    const int count = ringCount(_BE_list, &beginEndList::getNext);
    beginEndList* set = _BE_list;
    for (int i = 0; i < count; ++i) {
      beginEndList* next = set->getNext();
      long age = (long)(now - set->getTimeStamp());
      if (age >= _TTL || purgeAll) {
        QTR1_TRACE_IF(QTR1_STORAGE, "Deleting beginEndList @%p, Age=%ld", (void*)set, age);
        removeSetLocked(set);
      }
      set = next;
    }
  } else {
    const int count = ringCount(_list, &dataListEntry::getNext);
    dataListEntry* entry = _list;
    for (int i = 0; i < count; ++i) {
      dataListEntry* next = entry->getNext();
      long age = (long)(now - entry->getTimeStamp());
      if (age >= _TTL || purgeAll) {
        QTR1_TRACE_IF(QTR1_STORAGE, "Deleting dataListEntry @%p, Age=%ld, noOfElements=%d",
                      (void*)entry, age, _noOfElements);
        removeEntry(entry);
      }
      entry = next;
    }
  }
  QTR1_RETURN_VOID();
}

// REQUIRES: the cache's lock held.
void dataList::removeSetLocked(beginEndList* set) {
  QTR1_FUNCTION("dataList::removeSet");
  beginEndList* next = set->getNext();
  // Clearing it keeps later rows 0 and 16 from being added to a deleted set.
  if (set == _last_BE_Entry) {
    QTR1_TRACE_IF(QTR1_STORAGE, "Clearing _last_BE_Entry @%p", (void*)set);
    _last_BE_Entry = nullptr;
  }
  const bool alone = next == set;
  // The head moves on before the delete; when the set was alone the ring becomes empty.
  if (set == _BE_list) _BE_list = alone ? nullptr : next;
  // The set's destructor frees its entries and unlinks it from the ring.
  delete set;
  if (_noOfElements > 0) --_noOfElements;
  QTR1_RETURN_VOID();
}

void dataList::removeAllSetsLocked() {
  while (_BE_list != nullptr) removeSetLocked(_BE_list);
}

void dataList::removeEntry(dataListEntry* entry) {
  if (entry == nullptr) return;
  dataListEntry* next = entry->getNext();
  const bool alone = next == entry;
  // Clearing it keeps emitEvent from using a deleted entry; no other entry becomes newest.
  if (entry == _newestEntry) _newestEntry = nullptr;
  if (entry == _list) _list = alone ? nullptr : next;
  delete entry;
  // The count never goes below zero.
  if (_noOfElements > 0) --_noOfElements;
}

int dataList::emitToOGX(qyogx* request, const char* originNode, time_t lastSampleTime) {
  QTR1_FUNCTION("dataList::emitToOGX");
  if (request == nullptr) QTR1_RETURN(0);
  if (originNode == nullptr) originNode = "";
  AGENT_HOLD_OR_RETURN(*this, 0, "lock for dataList @%p", (void*)this);
  const char sampleType = columnSampleType();
  // A first sample (lastSampleTime 0) with a column table runs an age-only cleanup before
  // emitting.
  if (lastSampleTime == 0 && _columnTable != nullptr) {
    QTR1_TRACE_IF(QTR1_FLOW, "Calling cleanupEntries for request @%p. originNode<%s>",
                  (void*)request, originNode);
    cleanupEntriesLocked(sampleType, 2);
  }
  // When debug output is 'Y', the mode trace is raised to error level.
  const unsigned modeLevel = outputDebug() ? QTR1_ERROR : QTR1_FLOW;
  const time_t now = QKV1_GetTime();
  int rows = 0;
  if (_sampleSetType == 1) {
    QTR1_TRACE_IF(modeLevel,
                  "Processing multi row set for request @%p. SampleType[%c] rowSize<%d> "
                  "originNode<%s>",
                  (void*)request, sampleType ? sampleType : ' ', _rowSize, originNode);
    beginEndList* set = _BE_list;
    if (set != nullptr) {
      do {
        long age = (long)(now - set->getTimeStamp());
        // A set older than TTL is skipped but kept until cleanup. Set mode ignores lastSampleTime,
        // so a young complete set is sent again on each call.
        if (age > _TTL) {
          QTR1_TRACE_IF(QTR1_FLOW, "Ignoring sample set @%p with age=%d, TTL=%d", (void*)set,
                        (int)age, (int)_TTL);
        } else {
          // The set takes its own lock inside, after the cache's, which keeps the cache-then-set
          // lock order.
          rows += set->emitToOGX(request, originNode);
        }
        set = set->getNext();
      } while (set != _BE_list);
    }
  } else {
    QTR1_TRACE_IF(modeLevel,
                  "Processing single row set for request @%p. SampleType[%c] rowSize<%d> "
                  "originNode<%s>",
                  (void*)request, sampleType ? sampleType : ' ', _rowSize, originNode);
    dataListEntry* entry = _list;
    if (entry != nullptr) {
      do {
        dataListEntry* next = entry->getNext();
        long age = (long)(now - entry->getTimeStamp());
        // With lastSampleTime 1000, an entry stamped 990 is skipped and one stamped 1005 is sent.
        if (lastSampleTime != 0 && entry->getTimeStamp() < lastSampleTime) {
          // Already handed on by an earlier sample.
        } else if (sampleType == 'S' && age > _TTL) {
          QTR1_TRACE_IF(QTR1_FLOW, "Ignoring row @%p with age=%d", (void*)entry->getRow(),
                        (int)age);
        } else if (entry->getRow() == nullptr) {
          QTR1_TRACE_IF(QTR1_ERROR,
                        "Error: no row data exists for originNode <%s> applKey <%s> table <%s>",
                        originNode, _applKey, _tableName);
        } else {
          entry->setOriginNode(_rowSize, originNode);
          unsigned long rc = request->AddData(entry->getRow(), _rowSize);
          // Result 1 stops the walk and returns the rows so far; only result 0 counts a row.
          if (rc == 1) {
            QTR1_TRACE_IF(QTR1_ERROR, "AddData failed.");
            break;
          }
          if (rc == 0) ++rows;
        }
        entry = next;
      } while (entry != _list);
    }
  }
  QTR1_RETURN(rows);
}

// Passes only the newest entry's row to the event target, stamping the origin node into it while
// holding the cache's lock; every path returns 0.
int dataList::emitEvent(eventRowTarget* manager, const char* originNode) {
  QTR1_FUNCTION("dataList::emitEvent");
  if (!lock()) {
    QTR1_TRACE_IF(QTR1_ERROR, "Error: unable to acquire lock for dataList @%p", (void*)this);
    QTR1_RETURN(0);
  }
  if (manager == nullptr || _newestEntry == nullptr || _newestEntry->getRow() == nullptr) {
    QTR1_TRACE_IF(QTR1_ERROR, "Error: invalid pointer - <@%p> <@%p>", (void*)manager,
                  (void*)_newestEntry);
    unlock();
    QTR1_RETURN(0);
  }
  QTR1_TRACE_IF(outputDebug() ? QTR1_ERROR : QTR1_DETAIL,
                "Processing event row with size %d for node <%s>", _rowSize,
                originNode ? originNode : "");
  char* row = _newestEntry->getRow();
  // A null originNode leaves the origin field blank.
  _newestEntry->setOriginNode(_rowSize, originNode);
  if (qtr1_mask & QTR1_HEXDUMP) {
    QTR1_Printf(&qtr1_entry, "Processing event row<%d>:", _rowSize);
    QTR1_Dump(&qtr1_entry, "event row", row, (size_t)(_rowSize > 0 ? _rowSize : 0));
  }
  manager->EventArrived(row, _rowSize);
  unlock();
  QTR1_RETURN(0);
}

// Removes only single-row entries and leaves sets; clearAll removes both.
int dataList::emptyList() {
  QTR1_FUNCTION("dataList::emptyList");
  AGENT_HOLD_OR_RETURN(*this, 0, "lock for dataList @%p", (void*)this);
  emptyListLocked();
  QTR1_RETURN(0);
}

int dataList::clearAll() {
  QTR1_FUNCTION("dataList::clearAll");
  // Unlike emptyList, a lock failure is reported with 1.
  AGENT_HOLD_OR_RETURN(*this, 1, "lock for dataList @%p", (void*)this);
  removeAllSetsLocked();
  emptyListLocked();
  QTR1_RETURN(0);
}

// REQUIRES: the cache's lock held.
void dataList::emptyListLocked() {
  QTR1_FUNCTION("dataList::emptyList");
  QTR1_TRACE_IF(QTR1_STORAGE, "Entry: noOfElements=%d, dataList @%p List() @%p",
                _noOfElements, (void*)this, (void*)_list);
  while (_list != nullptr) removeEntry(_list);
  QTR1_TRACE_IF(QTR1_STORAGE, "Exit: noOfElements=%d", _noOfElements);
  QTR1_RETURN_VOID();
}

void dataList::printList() {
  QTR1_FUNCTION("dataList::printList");
  AGENT_HOLD_OR_RETURN_VOID(*this, "lock for dataList @%p", (void*)this);
  QTR1_Printf(&qtr1_entry, ">>>>>   dataList       @%p ", (void*)this);
  QTR1_Printf(&qtr1_entry, ">>>>>   sampleSetType  <%d>", _sampleSetType);
  QTR1_Printf(&qtr1_entry, ">>>>>   applKey        <%s>", _applKey);
  QTR1_Printf(&qtr1_entry, ">>>>>   tableName      <%s>", _tableName);
  QTR1_Printf(&qtr1_entry, ">>>>>   sourceName     <%s>", _sourceName);
  QTR1_Printf(&qtr1_entry, ">>>>>   rowSize        <%d>", _rowSize);
  QTR1_Printf(&qtr1_entry, ">>>>>   TTL            <%ld>", (long)_TTL);
  QTR1_Printf(&qtr1_entry, ">>>>>   noOfElements   <%d>", _noOfElements);
  QTR1_Printf(&qtr1_entry, ">>>>>   cleanupCounter <%d>", _cleanupCounter);
  for (int k = 0; k < _keyDataCount; ++k) {
    QTR1_Printf(&qtr1_entry, ">>>>>   KeyInfo.ColNo  <%d>", _keys[k].ColNo);
    QTR1_Printf(&qtr1_entry, ">>>>>   KeyInfo.type   <%d>", _keys[k].type);
    QTR1_Printf(&qtr1_entry, ">>>>>   KeyInfo.offset <%d>", _keys[k].offset);
    QTR1_Printf(&qtr1_entry, ">>>>>   KeyInfo.length <%d>", _keys[k].length);
  }
  // The count runs on from the sets into the single-row entries.
  int count = 0;
  if (_BE_list != nullptr) {
    beginEndList* set = _BE_list;
    do {
      QTR1_Printf(&qtr1_entry, ">>>>>   count %d", ++count);
      set->printList();
      set = set->getNext();
    } while (set != _BE_list);
  }
  if (_list != nullptr) {
    dataListEntry* entry = _list;
    do {
      QTR1_Printf(&qtr1_entry, ">>>>>   count %d", ++count);
      entry->printSelf(_rowSize);
      entry = entry->getNext();
    } while (entry != _list);
  }
  QTR1_RETURN_VOID();
}
