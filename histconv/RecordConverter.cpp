#include "RecordConverter.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

namespace histconv {
namespace {

// Widest text of each number type: "%hd", "%hu", "%d", "%u", and "%f" of the
// largest float and double (39 and 309 integer digits, sign, point, six
// decimals), with some room to spare.
constexpr size_t kShortText = 8;
constexpr size_t kIntText = 12;
constexpr size_t kFloatText = 64;
constexpr size_t kDoubleText = 330;
constexpr char kBlank[] = "BLANK";
constexpr int kFixedDecimals = 6;

bool isBlank(unsigned char c) { return c == ' ' || c == '\t'; }

// `length` without the blanks and TABs at the end of `text`; runs of eight
// blanks are skipped a word at a time.
size_t trimmedLength(const unsigned char* text, size_t length) {
  constexpr uint64_t kEightBlanks = 0x2020202020202020ull;
  while (length >= 8) {
    uint64_t word;
    memcpy(&word, text + length - 8, sizeof word);
    if (word != kEightBlanks) break;
    length -= 8;
  }
  while (length > 0 && isBlank(text[length - 1])) --length;
  return length;
}

// The text of a char or byte value: up to its first zero byte.
size_t textLength(const unsigned char* value, size_t length) {
  if (length == 0) return 0;  // `value` may be the end of an empty record
  const void* zero = memchr(value, 0, length);
  return zero != nullptr ? static_cast<const unsigned char*>(zero) - value : length;
}

// The text as it is, each double quote in it doubled (so that delimited-text
// readers take it as one value). Without the quotes around it.
char* putEscaped(char* out, const unsigned char* text, size_t length) {
  while (length > 0) {
    const void* quote = memchr(text, '"', length);
    const size_t plain =
        quote != nullptr ? static_cast<const unsigned char*>(quote) - text + 1 : length;
    memcpy(out, text, plain);
    out += plain;
    if (quote != nullptr) *out++ = '"';
    text += plain;
    length -= plain;
  }
  return out;
}

char* putQuoted(char* out, const unsigned char* text, size_t length) {
  *out++ = '"';
  out = putEscaped(out, text, length);
  *out++ = '"';
  return out;
}

template <typename T>
char* putInteger(char* out, T value) {
  return std::to_chars(out, out + kIntText, value).ptr;
}

// Values below this magnitude take the exact integer path of putFixed.
constexpr double kFastFixedLimit = 1e12;
constexpr uint64_t kMillion = 1000000;

// "%f" of `value`: six decimals, rounded as printf rounds (the exact binary
// value, ties to even), "-" whenever the sign bit is set.
char* putFixed(char* out, double value, size_t room) {
  if (!(std::fabs(value) < kFastFixedLimit)) {
    return std::to_chars(out, out + room, value, std::chars_format::fixed, kFixedDecimals).ptr;
  }
  // |value| = mantissa * 2^exponent; millionths = round(|value| * 10^6).
  uint64_t bits;
  memcpy(&bits, &value, sizeof bits);
  const int biased = static_cast<int>((bits >> 52) & 0x7ff);
  uint64_t mantissa = bits & ((uint64_t{1} << 52) - 1);
  int exponent;
  if (biased == 0) {
    exponent = -1074;
  } else {
    mantissa |= uint64_t{1} << 52;
    exponent = biased - 1075;
  }
  const unsigned __int128 scaled = static_cast<unsigned __int128>(mantissa) * kMillion;
  uint64_t millionths = 0;
  if (exponent >= 0) {
    millionths = static_cast<uint64_t>(scaled << exponent);  // below 10^18 by the limit
  } else if (exponent > -128) {
    const int shift = -exponent;
    const unsigned __int128 one = 1;
    unsigned __int128 quotient = scaled >> shift;
    const unsigned __int128 rest = scaled & ((one << shift) - 1);
    const unsigned __int128 half = one << (shift - 1);
    if (rest > half || (rest == half && (quotient & 1) != 0)) ++quotient;
    millionths = static_cast<uint64_t>(quotient);
  }  // else: below 2^-74, which rounds to zero
  if (std::signbit(value)) *out++ = '-';
  out = std::to_chars(out, out + room, millionths / kMillion).ptr;
  *out++ = '.';
  uint64_t fraction = millionths % kMillion;
  for (int i = kFixedDecimals - 1; i >= 0; --i) {
    out[i] = static_cast<char>('0' + fraction % 10);
    fraction /= 10;
  }
  return out + kFixedDecimals;
}

}  // namespace

RecordConverter::RecordConverter(const std::vector<ColumnDescriptor>& columns,
                                 std::string delimiter)
    : _delimiter(std::move(delimiter)) {
  _recordLength = static_cast<size_t>(histconv::recordLength(columns));
  _maxLineLength = 1;  // "\n"
  for (const ColumnDescriptor& descriptor : columns) {
    Column column{Kind::Blank, static_cast<size_t>(descriptor.offset),
                  static_cast<size_t>(descriptor.length), 0, descriptor.name};
    size_t width = 0;
    size_t text = sizeof kBlank - 1;
    const std::string& type = descriptor.type;
    if (type == "char") {
      const bool writeTime = descriptor.name == kWriteTimeName && column.length >= kWriteTimeZeros;
      column.kind = writeTime ? Kind::WriteTime : Kind::Char;
      text = 2 * column.length + 2;  // every character may be a doubled quote
    } else if (type == "byte") {
      column.kind = Kind::Byte;
      text = 2 * column.length + 2;
    } else if (type == "short" || type == "ushort") {
      column.kind = type == "short" ? Kind::Short : Kind::UShort;
      width = 2;
      text = kShortText;
    } else if (type == "long" || type == "int" || type == "ulong" || type == "uint") {
      column.kind = (type == "long" || type == "int") ? Kind::Int : Kind::UInt;
      width = 4;
      text = kIntText;
    } else if (type == "float") {
      column.kind = Kind::Float;
      width = 4;
      text = kFloatText;
    } else if (type == "double") {
      column.kind = Kind::Double;
      width = 8;
      text = kDoubleText;
    }
    column.available = std::min(width, _recordLength - column.offset);
    _maxLineLength += text + _delimiter.size();
    _columns.push_back(std::move(column));
  }
}

template <typename T>
T RecordConverter::load(const unsigned char* record, const Column& column) const {
  unsigned char bytes[sizeof(T)];
  if (column.available == sizeof(T)) {
    memcpy(bytes, record + column.offset, sizeof(T));
  } else {
    memset(bytes, 0, sizeof(T));
    if (column.available > 0) memcpy(bytes, record + column.offset, column.available);
  }
  if constexpr (__BYTE_ORDER__ == __ORDER_BIG_ENDIAN__) std::reverse(bytes, bytes + sizeof(T));
  T value;
  memcpy(&value, bytes, sizeof(T));
  return value;
}

char* RecordConverter::convert(const unsigned char* record, char* out) const {
  bool first = true;
  for (const Column& column : _columns) {
    if (!first) {
      memcpy(out, _delimiter.data(), _delimiter.size());
      out += _delimiter.size();
    }
    first = false;
    const unsigned char* value = record + column.offset;
    switch (column.kind) {
      case Kind::Char: {
        size_t length = textLength(value, column.length);
        if (column.length > 0 && isBlank(value[column.length - 1]))
          length = trimmedLength(value, length);
        out = putQuoted(out, value, length);
        break;
      }
      case Kind::WriteTime: {
        const size_t length = textLength(value, column.length - kWriteTimeZeros);
        *out++ = '"';
        out = putEscaped(out, value, length);
        memcpy(out, "00000\"", kWriteTimeZeros + 1);
        out += kWriteTimeZeros + 1;
        break;
      }
      case Kind::Byte:
        out = putQuoted(out, value, textLength(value, column.length));
        break;
      case Kind::Short:
        out = putInteger(out, load<int16_t>(record, column));
        break;
      case Kind::UShort:
        out = putInteger(out, load<uint16_t>(record, column));
        break;
      case Kind::Int:
        out = putInteger(out, load<int32_t>(record, column));
        break;
      case Kind::UInt:
        out = putInteger(out, load<uint32_t>(record, column));
        break;
      case Kind::Float:
        out = putFixed(out, load<float>(record, column), kFloatText);
        break;
      case Kind::Double:
        out = putFixed(out, load<double>(record, column), kDoubleText);
        break;
      case Kind::Blank:
        memcpy(out, kBlank, sizeof kBlank - 1);
        out += sizeof kBlank - 1;
        break;
    }
  }
  *out++ = '\n';
  return out;
}

std::string RecordConverter::headerLine(bool cutNames) const {
  std::string line;
  for (const Column& column : _columns) {
    if (!line.empty()) line += _delimiter;
    std::string_view name = column.name;
    const size_t dot = name.find('.');
    if (cutNames && dot != std::string_view::npos) name.remove_prefix(dot + 1);
    line += '"';
    for (const char c : name) {
      if (c == '"') line += '"';
      line += c;
    }
    line += '"';
  }
  line += '\n';
  return line;
}

}  // namespace histconv
