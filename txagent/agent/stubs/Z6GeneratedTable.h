// What the 22 generated table units share: each operation of a table's
// classes works from the table's layout (Z6TableLayout), so a unit only
// names its classes and its layout (Z6TableClasses.h).
#pragma once

#include "Z6ColumnInfo.h"
#include "qtr1.h"
#include "ygw.h"

namespace z6gen {

// Columns of the table through the framework's record. Index 0 ..
// request.NumColumns() - 1 fills info and gives 0; any other index gives
// OGX_ERR_INVALID_COLUMN and leaves info untouched.
unsigned long getColumnInfo(qyogx& request, const Z6TableLayout& table, ColumnInfo* info, int index);

// Tests the column named `name` of the row: the name must equal the upper
// case of a column name exactly (no padding, letter case kept). 0 when no
// column has that name; otherwise the framework's IsException result.
int columnIsException(qyogx& request, const Z6TableLayout& table, char* row, const char* name,
                      _IntfOper oper, char* value);

// Offers count rows laid end to end to the request: CheckForException and
// InsertRow through the request's virtual slots, stopping at the first
// failed insertion, whose status is returned. The "Passing row" lines go to
// `entry` at fine detail. Works on the caller's rows in place.
unsigned long addData(qyogx& request, const Z6TableLayout& table, char* rows, int count,
                      QTR1_Entry* entry, unsigned mask);

// Hands the rows to every open request of the manager under its lock:
// UseHandle, AddData, Dispatch, ClearCount, Drop for each. A request whose
// UseHandle gives null is closing and is skipped. The result is the last
// nonzero Dispatch status, else 0.
unsigned long addDataToEvent(TableManager& manager, char* rows, int count);

// Writes the request and its held rows to `entry` when `mask` has flow
// detail. A column named "password" shows "********" in place of its value.
void printSelf(qyogx& request, const Z6TableLayout& table, const char* baseName, QTR1_Entry* entry,
               unsigned mask);

}  // namespace z6gen
