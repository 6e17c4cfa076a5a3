// Hex dumps: the line format shared by QTR1_Dump and QKV1_Dump.
#include <cstdio>

#include "ycs_internal.h"
#include "qkv1.h"

namespace ycs_internal {

// Builds one line without a terminator and returns its length: the offset in at least eight hex
// digits, sixteen cells of a space and two hex digits (blank past count), two spaces, then the
// bytes between bars with non-printable ones as dots. For offset 0x10 and bytes 41 0a the line
// starts "00000010  41 0a" and ends "|A.|".
size_t formatDumpLine(const unsigned char* p, size_t offset, size_t count, char* line) {
  static const char kHex[] = "0123456789abcdef";
  int head = snprintf(line, kDumpLineSize, "%08zx ", offset);
  size_t pos = head > 0 ? static_cast<size_t>(head) : 0;
  for (size_t i = 0; i < 16; ++i) {
    line[pos++] = ' ';
    if (i < count) {
      line[pos++] = kHex[p[i] >> 4];
      line[pos++] = kHex[p[i] & 0x0f];
    } else {
      line[pos++] = ' ';
      line[pos++] = ' ';
    }
  }
  line[pos++] = ' ';
  line[pos++] = ' ';
  line[pos++] = '|';
  for (size_t i = 0; i < count; ++i) {
    unsigned char c = p[i];
    line[pos++] = (c >= 0x20 && c < 0x7f) ? static_cast<char>(c) : '.';
  }
  line[pos++] = '|';
  return pos;
}

}  // namespace ycs_internal

int QKV1_Dump(FILE* handle, const void* data, size_t length) {
  FILE* out = handle != nullptr ? handle : stdout;
  // Null data with zero length writes nothing and returns 0.
  if (data == nullptr && length > 0) return -1;
  const unsigned char* p = static_cast<const unsigned char*>(data);
  for (size_t off = 0; off < length; off += 16) {
    char line[ycs_internal::kDumpLineSize + 1];
    size_t count = length - off < 16 ? length - off : 16;
    size_t n = ycs_internal::formatDumpLine(p + off, off, count, line);
    line[n++] = '\n';
    if (fwrite(line, 1, n, out) != n) return -1;
  }
  return 0;
}
