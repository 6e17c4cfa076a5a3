// Column tables of the agent's fixed-layout rows.
//
// Every table row is a packed little-endian record. Its header declares the
// record and one table of (name, offset, length, type) per layout, taking
// offsets and lengths from the record (Z6_COLUMN, Z6ColumnRuns.h); the
// compiler checks that the columns follow each other and fill the row.
// The generated table classes answer GetColumnInfo from these tables.
#pragma once

#include <cstddef>
#include <cstdint>

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "rows and history records are little-endian in memory");

// Column type codes of the framework's column information.
enum : int {
  Z6_COLTYPE_INT32 = 3,   // signed 4-byte integer
  Z6_COLTYPE_INT16 = 5,   // signed 2-byte integer
  Z6_COLTYPE_CHAR = 9,    // fixed width, blank-padded, no terminator
  Z6_COLTYPE_UTF8 = 12,   // fixed width UTF-8 text
};

struct Z6ColumnInfo {
  const char* name;  // lower case; the framework asks for it in upper case
  int offset;        // bytes from the start of the row
  int length;        // bytes
  int type;          // Z6_COLTYPE_*
};

struct Z6TableLayout {
  const char* table;             // table name, e.g. "Z6APPOT"
  int rowSize;                   // bytes per row; rows lie end to end
  int allocDefault;              // the framework's allocation default, rows
  bool eventTable;               // rows are also pushed through EventArrived
  const Z6ColumnInfo* columns;   // in column-index order
  int columnCount;
};

namespace z6layout {

constexpr bool sameName(const char* a, const char* b) {
  while (*a != '\0' && *a == *b) {
    ++a;
    ++b;
  }
  return *a == *b;
}

constexpr bool lengthFitsType(const Z6ColumnInfo& c) {
  switch (c.type) {
    case Z6_COLTYPE_INT32: return c.length == 4 && c.offset % 4 == 0;
    case Z6_COLTYPE_INT16: return c.length == 2 && c.offset % 2 == 0;
    case Z6_COLTYPE_CHAR:
    case Z6_COLTYPE_UTF8: return c.length > 0;
    default: return false;
  }
}

template <size_t N>
constexpr int columnCount(const Z6ColumnInfo (&)[N]) {
  return int(N);
}

// Columns follow each other without overlap, names fit the framework's ten
// characters, integers are aligned, and the last column ends the row.
template <size_t N>
constexpr bool columnsFit(const Z6ColumnInfo (&cols)[N], int rowSize) {
  int end = 0;
  for (size_t i = 0; i < N; ++i) {
    const Z6ColumnInfo& c = cols[i];
    int nameLength = 0;
    while (c.name[nameLength] != '\0') ++nameLength;
    if (nameLength == 0 || nameLength > 10) return false;
    if (c.offset < end || !lengthFitsType(c)) return false;
    end = c.offset + c.length;
  }
  return end == rowSize;
}

}  // namespace z6layout
