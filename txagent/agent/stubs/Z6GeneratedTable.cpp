/*
 * Shared bodies for the generated table classes. Each works from a Z6TableLayout, reads
 * fixed-width rows by column offset and type, and hands them to the qyogx request framework.
 * getColumnInfo and columnIsException look up columns. addData filters rows into one request, and
 * addDataToEvent hands rows to every request of a manager under its lock. printSelf traces a
 * request and the rows it holds. Integer fields are read with memcpy, so a row needs no particular
 * alignment.
 */
#include "Z6GeneratedTable.h"

#include <cctype>
#include <cstdint>
#include <cstring>

namespace z6gen {

namespace {

// Holds a manager's lock; release() gives it up before the end of the scope.
class ManagerLock {
 public:
  // The lock is taken on construction; a non-null _manager means it is still held.
  explicit ManagerLock(TableManager& manager) : _manager(&manager) { _manager->lock(); }
  ~ManagerLock() { release(); }
  // Clearing the pointer makes a second release, or the destructor after an explicit release, do
  // nothing instead of unlocking twice.
  void release() {
    if (_manager) _manager->unlock();
    _manager = nullptr;
  }
  // Copies are refused because each copy would unlock the manager again.
  ManagerLock(const ManagerLock&) = delete;
  ManagerLock& operator=(const ManagerLock&) = delete;

 private:
  TableManager* _manager;
};

// True when `name` is the upper case of the lower-case column name.
bool isUpperName(const char* column, const char* name) {
  // Both strings are walked together and the terminators are compared too. For column "abc", "ABC"
  // gives true, "ABCD" fails at 'D' against '\0', and "AB" fails because '\0' is not 'C'.
  for (;; ++column, ++name) {
    // The cast to unsigned char keeps toupper defined for bytes above 127.
    char expected = static_cast<char>(toupper(static_cast<unsigned char>(*column)));
    if (*name != expected) return false;
    if (*name == '\0') return true;
  }
}

const char kMaskedValue[] = "********";

}  // namespace

// The index must fall inside both the request's NumColumns and the layout's own column count;
// checking for negative first makes the unsigned cast meaningful.
unsigned long getColumnInfo(qyogx& request, const Z6TableLayout& table, ColumnInfo* info, int index) {
  if (index < 0 || static_cast<unsigned long>(index) >= request.NumColumns() ||
      index >= table.columnCount)
    return OGX_ERR_INVALID_COLUMN;
  const Z6ColumnInfo& c = table.columns[index];
  info->name = c.name;
  // The layout values are narrowed to unsigned short, so they must fit in 16 bits.
  info->offset = static_cast<unsigned short>(c.offset);
  info->length = static_cast<unsigned short>(c.length);
  info->type = static_cast<unsigned short>(c.type);
  return 0;
}

int columnIsException(qyogx& request, const Z6TableLayout& table, char* row, const char* name,
                      _IntfOper oper, char* value) {
  // A null row or name gives 0, the same answer as an unknown column.
  if (!row || !name) return 0;
  for (int i = 0; i < table.columnCount; i++) {
    const Z6ColumnInfo& c = table.columns[i];
    // The first column whose upper-cased name matches decides; later columns are not tried.
    if (!isUpperName(c.name, name)) continue;
    char* field = row + c.offset;
    switch (c.type) {
      // Integer fields are copied out and widened to the long or short overload of IsException;
      // any other type is compared as its raw c.length bytes.
      case Z6_COLTYPE_INT32: {
        int32_t v;
        memcpy(&v, field, sizeof v);
        return request.IsException(oper, static_cast<long>(v), value);
      }
      case Z6_COLTYPE_INT16: {
        int16_t v;
        memcpy(&v, field, sizeof v);
        return request.IsException(oper, static_cast<short>(v), value);
      }
      default:
        return request.IsException(oper, field, value, c.length);
    }
  }
  return 0;
}

unsigned long addData(qyogx& request, const Z6TableLayout& table, char* rows, int count,
                      QTR1_Entry* entry, unsigned mask) {
  unsigned long status = 0;
  // The loop ends at the first nonzero status, and rows offered before it stay inserted. With
  // count 3 and row 1 failing, row 2 is never offered and row 1's status is returned.
  for (int i = 0; i < count && status == 0; i++) {
    // The product is taken in size_t, so a large count times rowSize is not done in int.
    char* row = rows + static_cast<size_t>(i) * table.rowSize;
    // A row that CheckForException rejects is skipped silently and does not count as a failure.
    if (request.CheckForException(row)) {
      if (mask & QTR1_DETAIL) QTR1_Printf(entry, "Passing row %d to InsertRow().", i);
      status = request.InsertRow(row);
    }
  }
  return status;
}

unsigned long addDataToEvent(TableManager& manager, char* rows, int count) {
  unsigned long result = 0;
  ManagerLock hold(manager);
  QyogxListIter iter(manager.RequestList());
  while (qyogx* request = iter.Next()) {
    // Each request is reached again through its handle; the Drop at the end of the loop pairs with
    // this UseHandle.
    qyogx* used = qyogx::UseHandle(request->Handle());
    if (!used) continue;  // closing: it takes no more rows, and there is no use to drop
    used->AddData(rows, count);
    // Only the last nonzero status survives. Statuses 5 then 0 give 5, and 5 then 7 give 7;
    // ClearCount and Drop still run after a failure.
    unsigned long rc = used->Dispatch();
    if (rc != 0) result = rc;
    used->ClearCount();
    used->Drop();
  }
  hold.release();  // the lock goes before the iterator ends
  return result;
}

void printSelf(qyogx& request, const Z6TableLayout& table, const char* baseName, QTR1_Entry* entry,
               unsigned mask) {
  // Without the flow bit in mask nothing is written at all.
  if (!(mask & QTR1_FLOW)) return;
  QTR1_Printf(entry, "%s @%p <%u,%u>\n", baseName, static_cast<void*>(&request),
              static_cast<unsigned>(request.SampleCount()), static_cast<unsigned>(request.Handle()));
  QTR1_Printf(entry, "\t::appl=%s,table=%s,interval=%d,samptype=%d\n", request.ApplicationName(),
              request.TableName(), request.Interval() * 1000,
              static_cast<int>(request._get_sampletype()));
  request.DumpThresholds();
  QTR1_Printf(entry, "\t_data {\n");
  QTR1_Printf(entry, "\t\tcount=%d, allocated=%d, allocSize=%d\n", request.NumDataItems(),
              request.NumRowsAllocated(), request.AllocationDefault());
  // Printing stops at the first row the request cannot return, even if NumDataItems says more.
  for (int r = 0; r < request.NumDataItems(); r++) {
    const char* row = request.Data(r);
    if (!row) break;
    QTR1_Printf(entry, "\t\t{\n");
    for (int i = 0; i < table.columnCount; i++) {
      const Z6ColumnInfo& c = table.columns[i];
      const char* field = row + c.offset;
      // The match is exact and case-sensitive, so only a column named "password" in lower case is
      // masked.
      if (strcmp(c.name, "password") == 0) {
        QTR1_Printf(entry, "\t\t%s=\"%s\"\n", c.name, kMaskedValue);
      } else if (c.type == Z6_COLTYPE_INT32) {
        int32_t v;
        memcpy(&v, field, sizeof v);
        QTR1_Printf(entry, "\t\t%s=%d\n", c.name, static_cast<int>(v));
      } else if (c.type == Z6_COLTYPE_INT16) {
        int16_t v;
        memcpy(&v, field, sizeof v);
        QTR1_Printf(entry, "\t\t%s=%hd\n", c.name, static_cast<short>(v));
      } else {
        // The precision bound prints exactly c.length bytes, so text fields need no terminating
        // zero.
        QTR1_Printf(entry, "\t\t%s=\"%.*s\"\n", c.name, c.length, field);
      }
    }
    QTR1_Printf(entry, "\t\t}\n");
  }
  QTR1_Printf(entry, "}\n");
}

}  // namespace z6gen
