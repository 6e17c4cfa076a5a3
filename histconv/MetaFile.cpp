#include "MetaFile.h"

#include <stdio.h>
#include <sys/types.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "AttributeTable.h"

namespace histconv {
namespace {

// A decimal number from 0 to `limit`, nothing else; -1 otherwise.
int parseCount(std::string_view text, int limit) {
  if (text.empty()) return -1;
  int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return -1;
    value = value * 10 + (c - '0');
    if (value > limit) return -1;
  }
  return static_cast<int>(value);
}

// The text from `start` to `end` (npos: the end of the line).
std::string_view token(std::string_view line, size_t start, size_t end) {
  return line.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
}

}  // namespace

MetaParse parseMetaLine(std::string_view line, const AttributeTable* table) {
  MetaParse result;
  size_t at = 0;
  bool first = true;
  while (at < line.size()) {
    // Every name but the first loses the separator in front of it.
    if (!first) ++at;
    first = false;
    const size_t open = line.find('(', at);
    if (open == std::string_view::npos) break;
    ColumnDescriptor column;
    std::string_view name = line.substr(at, open - at);
    column.name.assign(name.substr(0, std::min(name.size(), kMaxColumnNameLength)));

    const size_t typeStart = open + 1;
    if (typeStart >= line.size()) break;
    const size_t typeEnd = line.find_first_of(",()", typeStart);
    std::string_view type = token(line, typeStart, typeEnd);
    column.type.assign(type.substr(0, std::min(type.size(), kMaxTypeLength)));

    if (typeEnd == std::string_view::npos || line[typeEnd] != ',') {
      result.errorLine = kBadOffsetLine;
      break;
    }
    const size_t offsetStart = typeEnd + 1;
    const size_t offsetEnd = line.find_first_of(",()", offsetStart);
    column.offset = parseCount(token(line, offsetStart, offsetEnd), INT32_MAX);
    if (column.offset < 0) {
      result.errorLine = kBadOffsetLine;
      break;
    }
    if (offsetEnd == std::string_view::npos || line[offsetEnd] != ',') {
      result.errorLine = kBadLengthLine;
      break;
    }
    const size_t lengthStart = offsetEnd + 1;
    const size_t lengthEnd = line.find(')', lengthStart);
    column.length = parseCount(token(line, lengthStart, lengthEnd), kMaxColumnLength);
    // The bound keeps the record buffer small whatever the offset says.
    if (column.length < 0 ||
        static_cast<int64_t>(column.offset) + column.length > kMaxRecordLength) {
      result.errorLine = kBadLengthLine;
      break;
    }
    if (table != nullptr) {
      if (const std::string* display = table->displayNameFor(column.name)) column.name = *display;
    }
    result.columns.push_back(std::move(column));
    if (lengthEnd == std::string_view::npos) break;
    at = lengthEnd + 1;
  }
  if (result.errorLine != 0) result.columns.clear();
  return result;
}

std::vector<ColumnDescriptor> readMetaFile(FILE* meta, const AttributeTable* table, FILE* out) {
  // The whole line, however long: a wide layout cut inside a descriptor
  // would lose the columns after it without a word.
  char* buffer = nullptr;
  size_t capacity = 0;
  const ssize_t got = getline(&buffer, &capacity, meta);
  std::string line;
  if (got > 0) line.assign(buffer, static_cast<size_t>(got));
  free(buffer);
  // The description is text: it ends at a zero byte.
  line.resize(strnlen(line.c_str(), line.size()));
  if (line.empty()) return {};
  std::string_view text(line);
  if (text.back() == '\n') text.remove_suffix(1);
  if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
  MetaParse parsed = parseMetaLine(text, table);
  if (parsed.errorLine != 0) {
    fprintf(out, "Line # %d :Error reading meta-file: Incorrect format\n", parsed.errorLine);
  }
  return std::move(parsed.columns);
}

int64_t recordLength(const std::vector<ColumnDescriptor>& columns) {
  int64_t length = 0;
  for (const ColumnDescriptor& column : columns) {
    length = std::max(length, static_cast<int64_t>(column.offset) + column.length);
  }
  return length;
}

}  // namespace histconv
