/*
 * Builds and destroys column descriptors and finds one by name on a column list. The constructor
 * copies at most 12 characters of the name into the 13-byte field, always terminating it, and
 * starts colflag at zero. findColumn walks a list with an iterator, and YGW_DeleteHistColumn
 * serves as the list's payload delete callback.
 */
#include "HistColumn.h"

#include <cstring>

#include "LinkedList.h"
#include "qtr1.h"

QTR1_UNIT("ygwbhsco", "01.00");

HistColumn::HistColumn(const char* columnName, int32_t length, int32_t out, int32_t offset,
                       int32_t columnType, int32_t capacity)
    : len(length), outOffset(out), mfoffset(offset), colflag(0), type(columnType),
      outCapacity(capacity) {
  QTR1_FUNCTION("HistColumn::HistColumn");
  // A longer name keeps only its first 12 characters, so a lookup must use the cut name to match.
  size_t n = strnlen(columnName, sizeof name - 1);
  memcpy(name, columnName, n);
  name[n] = '\0';
  QTR1_TRACE_IF(QTR1_EVENTS, "Allocating object @%p", static_cast<void*>(this));
  QTR1_RETURN_VOID();
}

HistColumn::~HistColumn() {
  QTR1_FUNCTION("HistColumn::~HistColumn");
  QTR1_TRACE_IF(QTR1_EVENTS, "Deleting object @%p", static_cast<void*>(this));
  QTR1_RETURN_VOID();
}

HistColumn* findColumn(LinkedList* columns, const char* name) {
  LinkedListIter it(columns);
  while (void* p = it.Next()) {
    HistColumn* column = static_cast<HistColumn*>(p);
    // strcmp makes the match exact and case-sensitive; the first match in list order wins.
    if (strcmp(column->name, name) == 0) return column;
  }
  return nullptr;
}

void YGW_DeleteHistColumn(void* column) { delete static_cast<HistColumn*>(column); }
