// A column that a history-file reader's caller wants: its place in the
// caller's row, and (once the meta-file is parsed) its place in the record.
#pragma once

#include <cstdint>

class LinkedList;

// Type codes of the meta-file's TYPE texts.
enum : int32_t {
  HIST_TYPE_STRUCT = 0,  // also every text not in the table
  HIST_TYPE_INT = 1,
  HIST_TYPE_UINT = 2,
  HIST_TYPE_LONG = 3,
  HIST_TYPE_ULONG = 4,
  HIST_TYPE_SHORT = 5,
  HIST_TYPE_USHORT = 6,
  HIST_TYPE_FLOAT = 7,
  HIST_TYPE_DOUBLE = 8,
  HIST_TYPE_CHAR = 9,
  HIST_TYPE_STRING = 10,
  HIST_TYPE_BYTE = 11,  // "byte" and "bitstring"
  HIST_TYPE_UTF8 = 12,
  HIST_TYPE_USER_DEFINED = 13,
};

class HistColumn {
 public:
  // `name` is matched exactly against the meta-file's upper-cased names
  // (cut to 12 characters). `outCapacity` is the number of bytes the
  // caller's row holds at `outOffset` for this column: a copy never goes
  // beyond it.
  HistColumn(const char* name, int32_t len, int32_t outOffset, int32_t mfoffset, int32_t type,
             int32_t outCapacity);
  ~HistColumn();
  HistColumn(const HistColumn&) = delete;
  HistColumn& operator=(const HistColumn&) = delete;

  char name[13];
  int32_t len;        // length in the record; 0 until found in the meta-file
  int32_t outOffset;  // place in the caller's row
  int32_t mfoffset;   // offset in the history record
  int32_t colflag;    // 1 for the WRITETIME column
  int32_t type;
  int32_t outCapacity;
};

// The first column on `columns` (a list of HistColumn*) whose name equals
// `name` exactly, or null.
HistColumn* findColumn(LinkedList* columns, const char* name);

// Delete callback for column lists: deletes the HistColumn.
void YGW_DeleteHistColumn(void* column);
