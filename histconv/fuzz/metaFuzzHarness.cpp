// Meta-file lines into parseMetaLine and readMetaFile. What must hold: a
// format error leaves no columns; every column has an offset and length in
// range, a type of at most 10 characters and a name of at most 64 (or the
// display name the attribute table gives for it); the file's first line
// reads as the line itself does; the columns written back as
// NAME(TYPE,OFFSET,LENGTH) descriptors parse to the same columns.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "AttributeTable.h"
#include "MetaFile.h"
#include "fuzzTarget.h"

const size_t kFuzzMaxInput = 8192;
const char kFuzzTargetName[] = "histconv_meta_fuzzer";

namespace histconv {
namespace {

const AttributeTable& table() {
  static const AttributeTable* t = new AttributeTable({{"User ID", "SNAPSHOT", "USERID"},
                                                       {"Time (written)", "", "WRITETIME"},
                                                       {"Disk", "DISK", "NAME"}});
  return *t;
}

std::string show(const std::vector<ColumnDescriptor>& columns) {
  std::string out;
  for (const ColumnDescriptor& c : columns)
    out += "[" + c.name + "](" + c.type + "," + std::to_string(c.offset) + "," + std::to_string(c.length) + ")\n";
  return out;
}

bool same(const std::vector<ColumnDescriptor>& a, const std::vector<ColumnDescriptor>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i].name != b[i].name || a[i].type != b[i].type || a[i].offset != b[i].offset ||
        a[i].length != b[i].length)
      return false;
  return true;
}

bool check(std::string_view line, std::string* failure) {
  const MetaParse plain = parseMetaLine(line, nullptr);
  if (plain.errorLine != 0 && !plain.columns.empty()) {
    *failure = "a format error kept columns";
    return false;
  }
  if (plain.errorLine != 0 && plain.errorLine != kBadOffsetLine && plain.errorLine != kBadLengthLine) {
    *failure = "unknown error line " + std::to_string(plain.errorLine);
    return false;
  }
  for (const ColumnDescriptor& c : plain.columns) {
    if (c.offset < 0 || c.length < 0 || c.length > kMaxColumnLength || c.type.size() > kMaxTypeLength ||
        c.name.size() > kMaxColumnNameLength) {
      *failure = "column out of range:\n" + show({c});
      return false;
    }
  }
  // With the table: the same columns, names mapped where the table has them.
  const MetaParse mapped = parseMetaLine(line, &table());
  if (mapped.columns.size() != plain.columns.size() || mapped.errorLine != plain.errorLine) {
    *failure = "the attribute table changed the column list";
    return false;
  }
  for (size_t i = 0; i < plain.columns.size(); ++i) {
    const std::string* display = table().displayNameFor(plain.columns[i].name);
    if (mapped.columns[i].name != (display ? *display : plain.columns[i].name)) {
      *failure = "column " + plain.columns[i].name + " mapped to " + mapped.columns[i].name;
      return false;
    }
  }
  std::string written;
  for (const ColumnDescriptor& c : plain.columns)
    written += (written.empty() ? "" : "\t") + c.name + "(" + c.type + "," + std::to_string(c.offset) + "," +
               std::to_string(c.length) + ")";
  const MetaParse again = parseMetaLine(written, nullptr);
  if (again.errorLine != 0 || !same(again.columns, plain.columns)) {
    *failure = "the written descriptors parse to other columns:\n" + show(plain.columns) + "--- became\n" +
               show(again.columns);
    return false;
  }
  return true;
}

}  // namespace
}  // namespace histconv

bool fuzzRunOne(const uint8_t* data, size_t size, std::string* failure) {
  using namespace histconv;
  const std::string text(reinterpret_cast<const char*>(data), size);
  if (!check(text, failure)) return false;
  // As a file: its first line, read as readMetaFile reads it.
  FILE* meta = fmemopen(const_cast<char*>(text.data()), text.size(), "r");
  FILE* out = fopen("/dev/null", "w");
  if (meta == nullptr || out == nullptr) {
    if (meta) fclose(meta);
    if (out) fclose(out);
    return true;  // an empty text cannot be opened as a stream
  }
  const std::vector<ColumnDescriptor> fromFile = readMetaFile(meta, nullptr, out);
  fclose(meta);
  fclose(out);
  // The whole first line, through its line feed; the text then ends at a
  // NUL; a line feed, then a carriage return go.
  const size_t feed = text.find('\n');
  std::string first = text.substr(0, feed == std::string::npos ? text.size() : feed + 1);
  first = first.substr(0, first.find('\0'));
  if (!first.empty() && first.back() == '\n') first.pop_back();
  if (!first.empty() && first.back() == '\r') first.pop_back();
  const MetaParse direct = parseMetaLine(first, nullptr);
  if (!same(fromFile, direct.columns)) {
    *failure = "the file's first line reads otherwise than the line:\n" + show(fromFile) + "--- the line gives\n" +
               show(direct.columns);
    return false;
  }
  return check(first, failure);
}
