/*
 * Builds table descriptions from columns: each column added takes ownership of a DSColumn and may
 * widen the row size, lookups go by exact name, and copies duplicate every column.
 */
#include "DSTable.h"

#include <cstring>

#include "qtr1.h"

QTR1_UNIT("ypzdstbl", "01.00");

DSColumn::DSColumn(const char* n, int32_t t, int32_t l, int32_t o) : type(t), length(l), offset(o) {
  QTR1_FUNCTION("DSColumn");
  // The field is zero-filled and at most 11 bytes are copied, so the name always ends with a
  // terminator.
  if (n != nullptr) strncpy(name, n, sizeof name - 1);
  QTR1_TRACE_IF(QTR1_DATADUMP, "Added column %s, type = %d, len = %d, offset = %d", name, type,
                length, offset);
}

DSTable::DSTable(const char* name) : _name(name != nullptr ? name : "") {}

DSTable::DSTable(const DSTable& other)
    : _rowSize(other._rowSize),
      _requestedRowSize(other._requestedRowSize),
      _name(other._name) {
  for (const auto& c : other._columns) _columns.emplace_back(new DSColumn(*c));
}

void DSTable::AddColumn(DSColumn* column) {
  if (column == nullptr) return;
  int64_t end = int64_t{column->offset} + column->length;
  // The sum is taken in 64 bits so it cannot overflow; for example, offset 8 and length 4 give 12,
  // which replaces a row size of 10. An end past INT32_MAX leaves the size unchanged, but the
  // column is still added.
  if (end > _rowSize && end <= INT32_MAX) _rowSize = static_cast<int32_t>(end);
  _columns.emplace_back(column);
}

int32_t DSTable::ColumnOffset(const char* name, int32_t base) const {
  for (const auto& c : _columns)
    if (strcmp(c->name, name) == 0) return c->offset + base;
  return 0;
}
