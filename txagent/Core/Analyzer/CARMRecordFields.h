// The framing of the ARM data file's records ("<BOR>" payload "</EOR>",
// then line ends) and the "^"-separated fields of a payload.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

constexpr const char kHeader[] = "<BOR>";
constexpr const char kTrailer[] = "</EOR>";
constexpr size_t kHeaderLength = sizeof kHeader - 1;
constexpr size_t kTrailerLength = sizeof kTrailer - 1;

// Finds the next framed record in [*cursor, end): its payload and length,
// with *cursor moved past "</EOR>" and the line ends after it. Null (cursor
// unchanged, traced) when no complete record is left. The text holds no NUL
// before `end`, and *end is NUL.
char* findARMRecord(char** cursor, char* end, size_t* length);

// Extracts the next framed record at or after *cursor: a malloc'd copy of its
// payload (caller frees), with *cursor moved past "</EOR>" and the line ends
// after it; null (cursor unchanged) when no complete record is left.
char* getARMLine(char** cursor);

// The "^"-separated fields of one payload, split in place. No field past
// kMaxFields is read, so the split stops there.
class CARMRecordFields {
 public:
  // Splits `payload` (of `length` bytes) in place: every caret read becomes
  // a NUL.
  CARMRecordFields(char* payload, size_t length);
  const char* text(size_t i) const { return i < _n ? _fields[i] : ""; }
  size_t length(size_t i) const { return i < _n ? _lengths[i] : 0; }
  // The field's first 2047 characters read as strtoll reads a decimal
  // number: blanks, a sign, digits; out of range gives the nearest limit.
  int64_t int64(size_t i) const;
  // Leading digits as a 32-bit value; non-numbers read as 0.
  int32_t int32(size_t i) const { return static_cast<int32_t>(int64(i)); }
  // The field cut to 32 characters, into a 33-byte buffer.
  void cut32(size_t i, char (&out)[33]) const { snprintf(out, sizeof out, "%s", text(i)); }
  // The whole field equals `word` (case-sensitive).
  template <size_t N>
  bool is(size_t i, const char (&word)[N]) const {
    return length(i) == N - 1 && memcmp(text(i), word, N - 1) == 0;
  }

 private:
  // The field from *at ends at the caret: it is cut there and the next one
  // starts after it. True when no field is left to read.
  bool endField(char** at, char* caret) {
    _fields[_n] = *at;
    _lengths[_n++] = static_cast<size_t>(caret - *at);
    *caret = '\0';
    *at = caret + 1;
    return _n == kMaxFields;
  }
  static bool isDigit(char c) { return c >= '0' && c <= '9'; }
  static unsigned digitOf(char c) { return static_cast<unsigned>(c - '0'); }
  // Reads the eight characters at `p` as one number when all are digits:
  // the checks and sums run on the eight bytes at once.
  static bool eightDigits(const char* p, uint64_t* value);

  static constexpr size_t kMaxFields = 24;  // the widest record reads field 20
  static constexpr size_t kNumberWidth = 2047;
  char* _fields[kMaxFields];
  size_t _lengths[kMaxFields];
  size_t _n;
};
