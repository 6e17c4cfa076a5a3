// History records against a parsed layout: the input's first line is the
// meta-file line, the byte after it picks the delimiter, the rest is records.
// What must hold: each converted line is what the layout gives column by
// column (texts up to their first zero byte, char texts that end in blanks
// trimmed, quotes in texts doubled, numbers little-endian as printf prints
// them), fits maxLineLength(), ends in "\n", and a record converted twice
// gives the same line. Records are exact-size heap copies, so that a read
// past a record is a sanitizer report.
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "MetaFile.h"
#include "RecordConverter.h"
#include "fuzzTarget.h"

const size_t kFuzzMaxInput = 65536;
const char kFuzzTargetName[] = "histconv_records_fuzzer";

namespace histconv {
namespace {

// Layouts longer than this are not converted: they add only time.
constexpr int64_t kMaxRecord = 65536;

template <typename T>
T little(const unsigned char* record, size_t recordLength, size_t offset) {
  uint64_t bits = 0;
  for (size_t i = 0; i < sizeof(T) && offset + i < recordLength; ++i)
    bits |= static_cast<uint64_t>(record[offset + i]) << (8 * i);
  T value;
  memcpy(&value, &bits, sizeof value);
  return value;
}

std::string upToZero(const unsigned char* p, size_t n) {
  const void* zero = n ? memchr(p, 0, n) : nullptr;
  return std::string(reinterpret_cast<const char*>(p),
                     zero ? static_cast<const unsigned char*>(zero) - p : n);
}

// A text value in double quotes, each quote in it doubled.
std::string quoted(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

std::string expectedColumn(const ColumnDescriptor& c, const unsigned char* record, size_t length) {
  const unsigned char* v = record + c.offset;
  const size_t n = static_cast<size_t>(c.length);
  char number[400];
  if (c.type == "char") {
    if (c.name == kWriteTimeName && c.length >= kWriteTimeZeros)
      return quoted(upToZero(v, n - kWriteTimeZeros) + "00000");
    std::string text = upToZero(v, n);
    if (n > 0 && (v[n - 1] == ' ' || v[n - 1] == '\t'))
      while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.pop_back();
    return quoted(text);
  }
  if (c.type == "byte") return quoted(upToZero(v, n));
  if (c.type == "short") snprintf(number, sizeof number, "%hd", little<int16_t>(record, length, c.offset));
  else if (c.type == "ushort") snprintf(number, sizeof number, "%hu", little<uint16_t>(record, length, c.offset));
  else if (c.type == "long" || c.type == "int") snprintf(number, sizeof number, "%" PRId32, little<int32_t>(record, length, c.offset));
  else if (c.type == "ulong" || c.type == "uint") snprintf(number, sizeof number, "%" PRIu32, little<uint32_t>(record, length, c.offset));
  else if (c.type == "float") snprintf(number, sizeof number, "%f", static_cast<double>(little<float>(record, length, c.offset)));
  else if (c.type == "double") snprintf(number, sizeof number, "%f", little<double>(record, length, c.offset));
  else return "BLANK";
  return number;
}

}  // namespace
}  // namespace histconv

bool fuzzRunOne(const uint8_t* data, size_t size, std::string* failure) {
  using namespace histconv;
  const std::string text(reinterpret_cast<const char*>(data), size);
  const size_t feed = text.find('\n');
  if (feed == std::string::npos || feed + 1 >= text.size()) return true;
  const MetaParse layout = parseMetaLine(std::string_view(text).substr(0, feed), nullptr);
  const int64_t length = recordLength(layout.columns);
  if (layout.columns.empty() || length <= 0 || length > kMaxRecord) return true;
  static const char* const kDelimiters[] = {",", "\t", ";", "||"};
  const std::string delimiter = kDelimiters[static_cast<unsigned char>(text[feed + 1]) % 4];
  const RecordConverter converter(layout.columns, delimiter);
  if (converter.recordLength() != static_cast<size_t>(length)) {
    *failure = "record length " + std::to_string(converter.recordLength()) + ", layout says " + std::to_string(length);
    return false;
  }
  const std::string header = converter.headerLine(true);
  if (header.empty() || header.back() != '\n') {
    *failure = "header line without its line end";
    return false;
  }
  const size_t n = static_cast<size_t>(length);
  const std::string records = text.substr(feed + 2);
  // Whole records; at least one, padded with zeros, so that every layout runs.
  for (size_t at = 0; at == 0 || at + n <= records.size(); at += n) {
    std::unique_ptr<unsigned char[]> record(new unsigned char[n]);
    memset(record.get(), 0, n);
    memcpy(record.get(), records.data() + std::min(at, records.size()), std::min(n, records.size() - std::min(at, records.size())));
    const size_t room = converter.maxLineLength();
    std::unique_ptr<char[]> line(new char[room]), again(new char[room]);
    const char* end = converter.convert(record.get(), line.get());
    const char* end2 = converter.convert(record.get(), again.get());
    const std::string got(line.get(), end - line.get());
    if (std::string(again.get(), end2 - again.get()) != got) {
      *failure = "a record converted twice gave two lines";
      return false;
    }
    std::string want;
    for (const ColumnDescriptor& c : layout.columns)
      want += (&c == &layout.columns.front() ? "" : delimiter) + expectedColumn(c, record.get(), n);
    want += "\n";
    if (got != want) {
      *failure = "line [" + got + "], the layout gives [" + want + "]";
      return false;
    }
  }
  return true;
}
