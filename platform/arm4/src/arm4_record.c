/*
 * Checks whether a name may stand in a record, and builds one record's text in a fixed buffer.
 * arm4_check_name refuses the field separator "^", the frame's angle brackets and control bytes,
 * and in UTF-8 validates each multibyte sequence with utf8Sequence. A record is made by calling
 * arm4_record_begin, then any number of arm4_record_text or arm4_record_int, then arm4_record_end,
 * all appending through put.
 */
#include "arm4_record.h"

#include <string.h>

/* Length of the well-formed UTF-8 sequence at `s` (at most `left` bytes),
 * or 0: no overlong forms, no surrogates, nothing above U+10FFFF. */
static size_t utf8Sequence(const unsigned char* s, size_t left) {
  const unsigned char c = s[0];
  if (c < 0x80) return 1;
  size_t n;
  unsigned char low = 0x80, high = 0xBF; /* bounds of the second byte */
  /* C0 and C1 fall to the else branch because they could only encode code points below 0x80, which
     would be overlong forms. */
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    /* Narrowing the second byte refuses E0 9F BF (overlong), ED A0 80 (a surrogate) and F4 90 80
       80 (above U+10FFFF). */
    if (c == 0xE0) low = 0xA0;
    if (c == 0xED) high = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    if (c == 0xF0) low = 0x90;
    if (c == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (left < n || s[1] < low || s[1] > high) return 0;
  for (size_t i = 2; i < n; ++i)
    if (s[i] < 0x80 || s[i] > 0xBF) return 0;
  return n;
}

arm_error_t arm4_check_name(const char* name, int32_t charset, int allow_empty) {
  const size_t length = strnlen(name, ARM4_NAME_MAX + 1);
  if (length > ARM4_NAME_MAX || (length == 0 && !allow_empty)) return ARM4_ERR_BAD_NAME;
  const unsigned char* s = (const unsigned char*)name;
  for (size_t i = 0; i < length;) {
    const unsigned char c = s[i];
    if (c < 0x20 || c == 0x7F || c == '^' || c == '<' || c == '>') return ARM4_ERR_BAD_NAME;
    if (c < 0x80) {
      ++i;
      continue;
    }
    /* Outside UTF-8 every byte from 0x80 up is refused, so only printable ASCII passes. */
    if (charset != ARM_CHARSET_UTF8) return ARM4_ERR_BAD_NAME;
    const size_t n = utf8Sequence(s + i, length - i);
    if (n == 0) return ARM4_ERR_BAD_NAME;
    i += n;
  }
  return 0;
}

static void put(struct arm4_record* r, const char* text, size_t n) {
  /* Cuts the text at the buffer's end instead of writing past it. */
  if (n > sizeof r->text - r->length) n = sizeof r->text - r->length;
  memcpy(r->text + r->length, text, n);
  r->length += n;
}

void arm4_record_begin(struct arm4_record* r, const char* kind) {
  r->length = 0;
  put(r, "<BOR>", 5);
  put(r, kind, strlen(kind));
}

void arm4_record_text(struct arm4_record* r, const char* text) {
  put(r, "^", 1);
  put(r, text, strlen(text));
}

void arm4_record_int(struct arm4_record* r, int64_t value) {
  char digits[24];
  size_t n = 0;
  /* Negating in unsigned arithmetic keeps INT64_MIN exact, since its magnitude 2^63 fits in
     uint64_t. Digits fill the buffer from its end: for -305 they go '5', '0', '3', then '-', so n
     = 4 and "-305" is appended. */
  uint64_t magnitude = value < 0 ? 0 - (uint64_t)value : (uint64_t)value;
  do {
    digits[sizeof digits - 1 - n++] = (char)('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  if (value < 0) digits[sizeof digits - 1 - n++] = '-';
  put(r, "^", 1);
  put(r, digits + sizeof digits - n, n);
}

void arm4_record_end(struct arm4_record* r) { put(r, "</EOR>\r\n", 8); }
