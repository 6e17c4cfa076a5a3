// The pattern every table of the agent follows: a base class derived from
// qyogx, an agent class derived from the base, and a TableManager subclass
// whose factory creates one agent per framework request.
//
// A generated table describes its columns once, in a table of ogxColumnDef,
// and its base answers the framework's operations through the helpers below:
//
//   class appl_table_base : public qyogx {
//     NumColumns()            -> kColumnCount - 1 (the last index)
//     GetColumnInfo(info, n)  -> ogxGetColumnInfo(kColumns, NumColumns(), info, n)
//     ColumnIsException(...)  -> ogxColumnIsException(this, kColumns, kColumnCount, ...)
//     AddData(rows, n)        -> ogxAddData(this, rows, n)
//     PrintSelf()             -> ogxPrintSelf(this, "appl_table_base", kColumns, kColumnCount)
//   };
//   appl_table_manager::EventArrived(rows, n) -> ogxAddDataToEvent(kept manager, rows, n)
//   appl_table_register()   -> ogxRegisterTable<appl_table_manager>(&kept manager)
//
// Threads: the framework calls the operations from its own threads; the
// helpers keep no state.
#pragma once

#include <new>

#include "ygw.h"

// One column of a table's row.
struct ogxColumnDef {
  const char* name;       // lower case, as the framework is told
  const char* upperName;  // upper case, as a filter names it
  unsigned short offset;  // bytes from the start of the row
  unsigned short length;  // bytes
  unsigned short type;    // OGX_COLUMN_*: 9 text, 12 UTF-8 text, 3 int4, 5 int2
};

// Fills `info` for column number `column` of columns[0 .. lastIndex].
// OGX_ERR_INVALID_COLUMN (0x21060007), with `info` untouched, for a negative
// column or one past lastIndex; else 0.
unsigned long ogxGetColumnInfo(const ogxColumnDef* columns, unsigned long lastIndex,
                               ColumnInfo* info, int column);

// The filter test of one column of `row`, named in upper case: text columns
// compare their bytes, integer columns their value, against the condition
// value. 0 for a name that matches no column.
int ogxColumnIsException(qyogx* request, const ogxColumnDef* columns, int count, const char* row,
                         const char* column, _IntfOper oper, char* value);

// Offers rows[0 .. n-1] (each RowSize() bytes) to the request: each row that
// passes CheckForException goes to InsertRow, until one insertion fails.
// 0 when every passing row was stored, else the failing InsertRow status.
unsigned long ogxAddData(qyogx* request, char* rows, int n);

// Writes the request and its stored rows to the trace, only when the flow
// detail bit (0x10) is set. The two numbers after the address are the
// request's handle and its sample count.
void ogxPrintSelf(qyogx* request, const char* className, const ogxColumnDef* columns, int count);

// Delivers rows that arrive outside a sample to every open request of the
// manager: under the manager's lock, each request is taken into use, offered
// the rows (AddData), dispatched, cleared and dropped. Returns the last
// nonzero Dispatch result, or 0 (also when no request is open).
unsigned long ogxAddDataToEvent(TableManager* manager, char* rows, int n);

// Creates a table's manager, keeps it in *kept and registers it with the
// framework. The framework's result, or OGX_ERR_NO_MEMORY (0x21060002)
// when the manager cannot be created.
template <class Manager>
unsigned long ogxRegisterTable(Manager** kept) {
  Manager* manager = new (std::nothrow) Manager();
  if (manager == nullptr) return OGX_ERR_NO_MEMORY;
  *kept = manager;
  return TableManager::RegisterWithManager(manager);
}
