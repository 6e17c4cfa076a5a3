// Building and reading table rows in tests.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

#include "Z6ColumnInfo.h"

namespace z6test {

// Lookup is by exact name. An unknown name gets a shared column "?" with offset and length 0, so
// setText changes nothing and field returns "" for it.
inline const Z6ColumnInfo& column(const Z6TableLayout& t, const char* name) {
  for (int i = 0; i < t.columnCount; i++)
    if (strcmp(t.columns[i].name, name) == 0) return t.columns[i];
  static const Z6ColumnInfo none = {"?", 0, 0, 0};
  return none;
}

// A row of blanks with every integer column 0.
inline std::string blankRow(const Z6TableLayout& t) {
  // Text columns start as blanks, and integer columns as zero bytes over their whole length.
  std::string row(static_cast<size_t>(t.rowSize), ' ');
  for (int i = 0; i < t.columnCount; i++)
    if (t.columns[i].type == Z6_COLTYPE_INT32 || t.columns[i].type == Z6_COLTYPE_INT16)
      memset(&row[static_cast<size_t>(t.columns[i].offset)], 0, static_cast<size_t>(t.columns[i].length));
  return row;
}

// Cuts or pads with blanks to exactly width: padded("abc", 5) is "abc  " and padded("abcdef", 4)
// is "abcd".
inline std::string padded(const std::string& text, size_t width) {
  std::string out = text.substr(0, width);
  out.resize(width, ' ');
  return out;
}

inline void setText(std::string& row, const Z6TableLayout& t, const char* name, const std::string& text) {
  const Z6ColumnInfo& c = column(t, name);
  // The replacement is always c.length bytes, so the row keeps its size.
  row.replace(static_cast<size_t>(c.offset), static_cast<size_t>(c.length), padded(text, static_cast<size_t>(c.length)));
}

inline void setInt(std::string& row, const Z6TableLayout& t, const char* name, int value) {
  const Z6ColumnInfo& c = column(t, name);
  // A 16-bit column keeps only the low 16 bits of value; every other column gets 4 bytes.
  if (c.type == Z6_COLTYPE_INT16) {
    int16_t v = static_cast<int16_t>(value);
    memcpy(&row[static_cast<size_t>(c.offset)], &v, sizeof v);
  } else {
    int32_t v = value;
    memcpy(&row[static_cast<size_t>(c.offset)], &v, sizeof v);
  }
}

inline std::string field(const std::string& row, const Z6TableLayout& t, const char* name) {
  const Z6ColumnInfo& c = column(t, name);
  return row.substr(static_cast<size_t>(c.offset), static_cast<size_t>(c.length));
}

}  // namespace z6test
