/*
 * Helpers that a table's generated class hands its framework operations to, all driven by one
 * array of column descriptions: column lookup, filter tests and trace dumps read fields at each
 * column's byte offset within a raw row. Rows come in as one packed buffer; ogxAddData walks it
 * row by row. ogxAddDataToEvent fans the same buffer out to every request of a manager under its
 * lock, using each request's own AddData. No state is kept between calls.
 */
#include "tableClasses.h"

#include <cstdint>
#include <cstring>

#include "qtr1.h"

QTR1_UNIT("yqza610", "06.10");

unsigned long ogxGetColumnInfo(const ogxColumnDef* columns, unsigned long lastIndex,
                               ColumnInfo* info, int column) {
  // lastIndex is the last valid index, not a count: with three columns it is 2, so column 3 is
  // rejected.
  if (column < 0 || static_cast<unsigned long>(column) > lastIndex || info == nullptr)
    return OGX_ERR_INVALID_COLUMN;
  const ogxColumnDef& c = columns[column];
  info->name = c.name;
  info->offset = c.offset;
  info->length = c.length;
  info->type = c.type;
  return 0;
}

int ogxColumnIsException(qyogx* request, const ogxColumnDef* columns, int count, const char* row,
                         const char* column, _IntfOper oper, char* value) {
  if (row == nullptr || column == nullptr) return 0;
  for (int i = 0; i < count; ++i) {
    const ogxColumnDef& c = columns[i];
    // Only the upper-case name matches, so a lower-case filter name finds no column and falls
    // through to 0; with duplicate names the first wins.
    if (strcmp(column, c.upperName) != 0) continue;
    char* field = const_cast<char*>(row) + c.offset;
    switch (c.type) {
      case OGX_COLUMN_INT4: {
        int32_t v;
        // memcpy because a field at an arbitrary offset need not be aligned for int32_t.
        memcpy(&v, field, sizeof v);
        return request->IsException(oper, static_cast<long>(v), value);
      }
      case OGX_COLUMN_INT2: {
        int16_t v;
        memcpy(&v, field, sizeof v);
        return request->IsException(oper, static_cast<short>(v), value);
      }
      default:
        // Text fields are passed with their fixed length, as they need not end in a NUL.
        return request->IsException(oper, field, value, c.length);
    }
  }
  return 0;
}

unsigned long ogxAddData(qyogx* request, char* rows, int n) {
  unsigned long result = 0;
  // A row that fails CheckForException is skipped and leaves result at 0; only a failed InsertRow
  // ends the loop.
  for (int i = 0; i < n && result == 0; ++i) {
    // The size_t cast keeps the row offset from overflowing int.
    char* row = rows + static_cast<size_t>(i) * request->RowSize();
    if (request->CheckForException(row)) result = request->InsertRow(row);
  }
  return result;
}

void ogxPrintSelf(qyogx* request, const char* className, const ogxColumnDef* columns, int count) {
  QTR1_FUNCTION("PrintSelf");
  // Nothing is read or printed unless the flow bit is on.
  if (!(qtr1_mask & QTR1_FLOW)) return;
  QTR1_Printf(&qtr1_entry, "%s @%p <%lu,%lu>\n", className, static_cast<void*>(request),
              request->Handle(), request->SampleCount());
  QTR1_Printf(&qtr1_entry, "\t::appl=%s,table=%s,interval=%d,samptype=%d\n",
              request->ApplicationName(), request->TableName(), request->Interval(),
              static_cast<int>(request->_get_sampletype()));
  request->DumpThresholds();
  QTR1_Printf(&qtr1_entry, "\t_data {\n");
  QTR1_Printf(&qtr1_entry, "\t\tcount=%d, allocated=%d, allocSize=%d\n", request->NumDataItems(),
              request->NumRowsAllocated(), request->AllocationDefault());
  for (int r = 0; r < request->NumDataItems(); ++r) {
    const char* row = request->Data(r);
    if (row == nullptr) break;
    QTR1_Printf(&qtr1_entry, "\t\t{\n");
    for (int i = 0; i < count; ++i) {
      const ogxColumnDef& c = columns[i];
      if (c.type == OGX_COLUMN_INT4) {
        int32_t v;
        memcpy(&v, row + c.offset, sizeof v);
        QTR1_Printf(&qtr1_entry, "\t\t%s=%d\n", c.name, static_cast<int>(v));
      } else if (c.type == OGX_COLUMN_INT2) {
        int16_t v;
        memcpy(&v, row + c.offset, sizeof v);
        QTR1_Printf(&qtr1_entry, "\t\t%s=%d\n", c.name, static_cast<int>(v));
      } else {
        // The precision prints at most length bytes and stops early at a NUL.
        QTR1_Printf(&qtr1_entry, "\t\t%s=\"%.*s\"\n", c.name, static_cast<int>(c.length),
                    row + c.offset);
      }
    }
    QTR1_Printf(&qtr1_entry, "\t\t}\n");
  }
  QTR1_Printf(&qtr1_entry, "}\n");
}

unsigned long ogxAddDataToEvent(TableManager* manager, char* rows, int n) {
  if (manager == nullptr) return 0;
  unsigned long result = 0;
  manager->lock();
  {
    QyogxListIter iter(manager);
    while (qyogx* request = iter.Next()) {
      qyogx* used = qyogx::UseHandle(request->Handle());
      if (used == nullptr) continue;  // closing: it takes no more rows
      used->AddData(rows, n);
      const unsigned long rc = used->Dispatch();
      // A later zero does not clear an earlier failure: results 5, 0 return 5.
      if (rc != 0) result = rc;
      used->ClearCount();
      used->Drop();
    }
  }
  manager->unlock();
  return result;
}
