/*
 * Keeps one begin/end-delimited set of rows for a row cache and passes the rows on once the set is
 * complete. Entries sit in a ring starting at _head, and addEntry and removeEntry keep _newest and
 * _numberOfEntries in step with that ring. addEntry and emitToOGX work under the set's own mutex,
 * while removeEntry, emptyList and printList take none. A row with control field 16 marks the set
 * complete. Only a complete set's rows are stamped with the origin node and handed to the request.
 */
#include "beginEndList.h"

#include <new>

#include "dataList.h"
#include "qkv1.h"
#include "qtr1.h"
#include "qyogx.h"
#include "ringList.h"
#include "yqz0.h"
#include "yqza.h"

QTR1_UNIT("yqza610", "06.10");

// ---------------------------------------------------------------------------
// beginEndListEntry

beginEndListEntry::beginEndListEntry(beginEndListEntry* head, short controlField, char* row)
    : _controlField(controlField), _row(row), _emptyRow(row == nullptr ? 1 : 0) {
  ringLink(this, head, &beginEndListEntry::_next, &beginEndListEntry::_prev);
}

beginEndListEntry::~beginEndListEntry() {
  ringUnlink(this, &beginEndListEntry::_next, &beginEndListEntry::_prev);
  // The entry owns its row and releases it with free; a null row frees nothing.
  free(_row);
}

void beginEndListEntry::printSelf(int rowSize) const {
  QTR1_FUNCTION("beginEndListEntry::printSelf");
  QTR1_Printf(&qtr1_entry, ">> beginEndListEntry @%p Next @%p Prev @%p", (void*)this,
              (void*)_next, (void*)_prev);
  QTR1_Printf(&qtr1_entry, "   ControlField <%02x>", _controlField);
  QTR1_Printf(&qtr1_entry, "   emptyRow     <%d>", _emptyRow);
  if (_row != nullptr && rowSize > 0) QTR1_Dump(&qtr1_entry, "row", _row, (size_t)rowSize);
  QTR1_RETURN_VOID();
}

void beginEndListEntry::setOriginNode(int rowSize, const char* originNode) {
  setRowOriginNode(_row, rowSize, originNode);
}

// ---------------------------------------------------------------------------
// beginEndList

beginEndList::beginEndList(beginEndList* head, dataList* owner)
    : _owner(owner),
      _TTL(owner->_TTL),  // the owner's lock is held by its caller
      _timeStamp(QKV1_GetTime()),
      _rowSize(owner->_rowSize) {
  // A failed initialization is recorded rather than thrown: addEntry and emitToOGX then fail
  // without locking, and the destructor skips pthread_mutex_destroy.
  _mutexOk = YQZ0_InitializeMutex(&_mutex) == 0;
  ringLink(this, head, &beginEndList::_next, &beginEndList::_prev);
}

beginEndList::~beginEndList() {
  emptyList();
  ringUnlink(this, &beginEndList::_next, &beginEndList::_prev);
  if (_mutexOk) pthread_mutex_destroy(&_mutex);
}

int beginEndList::addEntry(short controlField, char* row) {
  QTR1_FUNCTION("beginEndList::addEntry");
  if (!_mutexOk || YQZA_GetLock(&_mutex, this) != 0) {
    QTR1_TRACE_IF(QTR1_ERROR, "Error: unable to acquire lock for beginEndList @%p", (void*)this);
    QTR1_RETURN(1);
  }
  // If allocation fails no entry exists, so the row is not freed and stays the caller's.
  beginEndListEntry* entry = new (std::nothrow) beginEndListEntry(_head, controlField, row);
  if (entry == nullptr) {
    YQZA_ReleaseLock(&_mutex, this);
    QTR1_TRACE_IF(QTR1_ERROR, "Error: unable to allocate beginEndListEntry object");
    QTR1_RETURN(1);
  }
  _newest = entry;
  ++_numberOfEntries;
  if (_head == nullptr) _head = entry;
  // The end row restamps the set, so the owner's TTL checks measure its age from completion, not
  // from its begin.
  if (controlField == kCfSetEnd) {
    _complete = 1;
    _timeStamp = QKV1_GetTime();
  }
  YQZA_ReleaseLock(&_mutex, this);
  QTR1_RETURN(0);
}

int beginEndList::emitToOGX(qyogx* request, const char* originNode) {
  QTR1_FUNCTION("beginEndList::emitToOGX");
  // _complete is atomic, so this check needs no lock; an incomplete set returns 0 before locking.
  if (!_complete) {
    QTR1_TRACE_IF(QTR1_DETAIL, "beginEndList @%p sample set not yet complete.", (void*)this);
    QTR1_RETURN(0);
  }
  if (!_mutexOk || YQZA_GetLock(&_mutex, this) != 0) {
    QTR1_TRACE_IF(QTR1_ERROR, "Error: unable to acquire lock for beginEndList @%p", (void*)this);
    QTR1_RETURN(0);
  }
  int rows = 0;
  if (originNode == nullptr || originNode[0] == '\0') {
    QTR1_TRACE_IF(QTR1_ERROR,
                  "Error: no originNode parameter provided for beginEndList @%p agent @%p",
                  (void*)this, (void*)request);
  } else {
    QTR1_TRACE_IF(QTR1_FLOW, "Processing originNode @%p <%s> for agent @%p",
                  (const void*)originNode, originNode, (void*)request);
    beginEndListEntry* entry = _head;
    for (int i = 0; entry != nullptr && i < _numberOfEntries; ++i, entry = entry->getNext()) {
      if (entry->getRow() == nullptr) {
        QTR1_TRACE_IF(QTR1_DETAIL, "beginEndListEntry @%p had no data values.", (void*)entry);
        continue;
      }
      // The origin node is written into the stored row in place, not into a copy.
      entry->setOriginNode(_rowSize, originNode);
      unsigned long rc = request->AddData(entry->getRow(), _rowSize);
      // Result 1 stops the walk; 0 counts a row; other values neither count nor stop, so results
      // 0, 2, 0 give 2.
      if (rc == 1) {
        QTR1_TRACE_IF(QTR1_ERROR, "AddData failed.");
        break;
      }
      if (rc == 0) ++rows;
    }
  }
  YQZA_ReleaseLock(&_mutex, this);
  QTR1_RETURN(rows);
}

void beginEndList::emptyList() {
  while (_head != nullptr) removeEntry(_head);
}

void beginEndList::removeEntry(beginEndListEntry* entry) {
  // Takes no lock; a null entry or an empty set leaves everything unchanged.
  if (entry == nullptr || _numberOfEntries <= 0) return;
  beginEndListEntry* next = entry->getNext();
  // The removed entry's ring predecessor becomes newest, or none when it was the last.
  if (entry == _newest) _newest = (_numberOfEntries > 1) ? entry->getPrev() : nullptr;
  delete entry;
  --_numberOfEntries;
  if (_numberOfEntries == 0) {
    _head = _newest = nullptr;
  } else if (entry == _head) {
    _head = next;
  }
}

void beginEndList::printList() const {
  beginEndListEntry* entry = _head;
  for (int i = 0; entry != nullptr && i < _numberOfEntries; ++i, entry = entry->getNext())
    entry->printSelf(_rowSize);
}
