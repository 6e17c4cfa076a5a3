// Turns fixed-length history records into delimited text lines.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "MetaFile.h"

namespace histconv {

// A column named so keeps its first length - 5 characters and ends in
// "00000" (the milliseconds of a 16-character history timestamp).
constexpr const char* kWriteTimeName = "WRITETIME";
constexpr int kWriteTimeZeros = 5;

class RecordConverter {
 public:
  // REQUIRES: every column lies within recordLength(columns), which fits in
  // memory (as readMetaFile guarantees).
  RecordConverter(const std::vector<ColumnDescriptor>& columns, std::string delimiter);

  size_t recordLength() const { return _recordLength; }
  // Bytes that one converted record can take, its "\n" included.
  size_t maxLineLength() const { return _maxLineLength; }

  // Writes the line of one record at `out` and returns the end of what it
  // wrote. REQUIRES: `record` holds recordLength() bytes; `out` has room for
  // maxLineLength() bytes. Numbers are little-endian; bytes a number would
  // take past the record's end count as zero.
  char* convert(const unsigned char* record, char* out) const;

  // The names in double quotes, delimited, ending in "\n"; with `cutNames`
  // each from the character after its first "." (the whole name without one).
  std::string headerLine(bool cutNames) const;

 private:
  enum class Kind { Char, WriteTime, Byte, Short, UShort, Int, UInt, Float, Double, Blank };
  struct Column {
    Kind kind;
    size_t offset;
    size_t length;
    size_t available;  // bytes of a number inside the record (its width or fewer)
    std::string name;
  };

  template <typename T>
  T load(const unsigned char* record, const Column& column) const;

  std::vector<Column> _columns;
  std::string _delimiter;
  size_t _recordLength = 0;
  size_t _maxLineLength = 0;
};

}  // namespace histconv
