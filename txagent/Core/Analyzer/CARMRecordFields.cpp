/*
 * Finds framed records in a text buffer, splits a payload into its caret-separated fields and
 * reads decimal numbers from those fields. findARMRecord does the searching. getARMLine runs it
 * over NUL-terminated text and returns a heap copy of the payload. CARMRecordFields cuts a payload
 * in place, writing NULs over the carets and keeping pointers into that same buffer, so the buffer
 * must outlive the object. int64 parses digits eight at a time through eightDigits where it can.
 */
#include "CARMRecordFields.h"

#include <cstdlib>

#include "CLog.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

char* findARMRecord(char** cursor, char* end, size_t* length) {
  static const char* const kName = "getARMLine";
  char* at = *cursor;
  char* header;
  // Records usually follow one another directly.
  if (static_cast<size_t>(end - at) >= kHeaderLength && memcmp(at, kHeader, kHeaderLength) == 0)
    header = at;
  else
    header = static_cast<char*>(memmem(at, static_cast<size_t>(end - at), kHeader, kHeaderLength));
  if (header == nullptr) {
    CLog::med("%s ERROR: unable to find header!", kName);
    CLog::med("buffer: %s", *cursor);
    return nullptr;
  }
  char* payload = header + kHeaderLength;
  char* trailer = payload;
  // memchr jumps to each '<'. Only a full "</EOR>" ends the search; any other '<' is stepped over.
  // The payload therefore runs to the first "</EOR>" after the header.
  for (;;) {
    trailer = static_cast<char*>(memchr(trailer, kTrailer[0], static_cast<size_t>(end - trailer)));
    if (trailer == nullptr) {
      CLog::med("%s ERROR: unable to find trailer!", kName);
      CLog::med("buffer: %s", header);
      return nullptr;
    }
    if (static_cast<size_t>(end - trailer) >= kTrailerLength &&
        memcmp(trailer, kTrailer, kTrailerLength) == 0)
      break;
    ++trailer;
  }
  *length = static_cast<size_t>(trailer - payload);
  char* after = trailer + kTrailerLength;
  while (after < end && (*after == '\r' || *after == '\n')) ++after;
  *cursor = after;
  return payload;
}

char* getARMLine(char** cursor) {
  size_t n = 0;
  char* start = *cursor;
  // strlen sets the end, so the text must be NUL-terminated. Records after an embedded NUL are
  // never found.
  char* payload = findARMRecord(cursor, start + strlen(start), &n);
  if (payload == nullptr) return nullptr;
  auto* line = static_cast<char*>(malloc(n + 1));
  // Putting the cursor back on allocation failure keeps the record so a later call can extract it
  // again.
  if (line == nullptr) {
    *cursor = start;
    return nullptr;
  }
  memcpy(line, payload, n);
  line[n] = '\0';
  return line;
}

CARMRecordFields::CARMRecordFields(char* payload, size_t length) : _n(0) {
  char* const end = payload + length;
  char* at = payload;  // start of the field being read
  char* scan = payload;
#if defined(__SSE2__)
  // Sixteen bytes are searched for carets at once.
  const __m128i caret = _mm_set1_epi8('^');
  // Each full 16-byte block yields a mask with one bit per caret. mask &= mask - 1 clears the
  // lowest bit, so carets are taken left to right. For a block starting "ab^cd^", bits 2 and 5 are
  // set. Bytes past the last full block go to the scalar loop below.
  for (; end - scan >= 16; scan += 16) {
    const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(scan));
    for (unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(chunk, caret)));
         mask != 0; mask &= mask - 1) {
      if (endField(&at, scan + __builtin_ctz(mask))) return;
    }
  }
#endif
  for (; scan < end; ++scan) {
    if (*scan == '^' && endField(&at, scan)) return;
  }
  // The last field runs from after the final caret to the end, so an empty payload still gives one
  // empty field. When endField returns early at kMaxFields, the text after the 24th caret is never
  // stored.
  _fields[_n] = at;
  _lengths[_n++] = static_cast<size_t>(end - at);
}

bool CARMRecordFields::eightDigits(const char* p, uint64_t* value) {
  uint64_t v;
  memcpy(&v, p, sizeof v);
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  v = __builtin_bswap64(v);  // p[0] in the lowest byte
#endif
  // Each byte is 0x30..0x39: high nibble 3, and still 3 after adding 6.
  if (((v & 0xF0F0F0F0F0F0F0F0u) | (((v + 0x0606060606060606u) & 0xF0F0F0F0F0F0F0F0u) >> 4)) !=
      0x3333333333333333u)
    return false;
  v -= 0x3030303030303030u;
  // Trace "12345678" with p[0] in the low byte. After this step, bytes 0, 2, 4 and 6 hold 12, 34,
  // 56 and 78. The next line combines them: 12*1000000 + 56*100 + 34*10000 + 78 = 12345678.
  v = v * 10 + (v >> 8);  // pairs of digits in every other byte
  v = (((v & 0x000000FF000000FFu) * (100 + (1000000ull << 32))) +
       (((v >> 16) & 0x000000FF000000FFu) * (1 + (10000ull << 32)))) >> 32;
  *value = v;
  return true;
}

int64_t CARMRecordFields::int64(size_t i) const {
  const char* t = text(i);
  const size_t width = length(i) < kNumberWidth ? length(i) : kNumberWidth;
  size_t at = 0;
  while (at < width && (t[at] == ' ' || (t[at] >= '\t' && t[at] <= '\r'))) ++at;
  bool negative = false;
  if (at < width && (t[at] == '+' || t[at] == '-')) negative = t[at++] == '-';
  // Up to 18 digits cannot overflow; only longer numbers are checked.
  uint64_t value = 0;
  // 18 digits stay below 10^18, under 2^63, so they need no check. With 20 digits, the last two go
  // through the checked loop.
  const size_t unchecked = width - at < 18 ? width : at + 18;
  for (uint64_t eight = 0; unchecked - at >= 8 && eightDigits(t + at, &eight); at += 8)
    value = value * 100000000 + eight;
  for (; at < unchecked && isDigit(t[at]); ++at) value = value * 10 + digitOf(t[at]);
  if (at < width && isDigit(t[at])) {
    // The negative limit is 2^63, so "-9223372036854775808" reads exactly. For a positive value of
    // 922337203685477580 followed by the digit 8, (limit - 8) / 10 is 922337203685477579, which is
    // smaller, so the result is INT64_MAX.
    const uint64_t limit = negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
    bool overflow = false;
    for (; at < width && isDigit(t[at]); ++at) {
      const unsigned digit = digitOf(t[at]);
      if (overflow || value > (limit - digit) / 10)
        overflow = true;
      else
        value = value * 10 + digit;
    }
    if (overflow) return negative ? INT64_MIN : INT64_MAX;
  }
  // The negation runs in unsigned arithmetic, so 2^63 becomes INT64_MIN. A field with no digits
  // returns 0.
  return negative ? static_cast<int64_t>(~value + 1) : static_cast<int64_t>(value);
}
