// The history meta-file: its first line describes the record as
// NAME(TYPE,OFFSET,LENGTH) descriptors, one separator character between two.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace histconv {

class AttributeTable;

// Limits of a descriptor; longer names and types are cut, longer columns are
// a format error.
constexpr size_t kMaxColumnNameLength = 64;
constexpr size_t kMaxTypeLength = 10;
constexpr int kMaxColumnLength = 1 << 20;
// The furthest column end accepted: a record is never longer than a column
// may be.
constexpr int kMaxRecordLength = kMaxColumnLength;
// Numbers carried by the format message: a bad offset, a bad length.
constexpr int kBadOffsetLine = 165;
constexpr int kBadLengthLine = 173;

struct ColumnDescriptor {
  std::string name;  // display name once mapped
  std::string type;
  int length = 0;
  int offset = 0;  // from the record start
};

struct MetaParse {
  std::vector<ColumnDescriptor> columns;  // meta-file order; empty on error
  int errorLine = 0;                      // kBadOffsetLine or kBadLengthLine, 0 when well formed
};

// Parses one record description (without its line end). The list ends where
// a name or a type is missing; a missing, negative or non-numeric offset or
// length, a length above kMaxColumnLength or a column ending beyond
// kMaxRecordLength is a format error. Names found
// in `table` (may be null) are replaced by their display names.
MetaParse parseMetaLine(std::string_view line, const AttributeTable* table);

// Reads the whole first line of `meta`, however long, and parses it,
// printing the format message to `out`. Empty when there are no usable
// columns.
std::vector<ColumnDescriptor> readMetaFile(FILE* meta, const AttributeTable* table, FILE* out);

// The largest offset + length over all columns.
int64_t recordLength(const std::vector<ColumnDescriptor>& columns);

}  // namespace histconv
