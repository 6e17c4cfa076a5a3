/*
 * Gives the building blocks for testing a condition against a fixed-width field. Text fields are
 * cut at their first zero byte and at trailing blanks, then ordered bytewise or matched against
 * '*' and '?' patterns. Integer fields are read as signed little-endian values. orderSatisfies
 * turns an order result into a true or false for a comparison operator.
 */
#include "compare.h"

#include <cstring>
#include <vector>

namespace ygw {

// Example: "AB  \0xx" with length 7: the zero at offset 4 cuts it to 4, and the two blanks then
// bring it to 2.
size_t trimmedLength(const char* text, size_t length) {
  if (!text) return 0;
  const void* zero = memchr(text, '\0', length);
  if (zero) length = static_cast<const char*>(zero) - text;
  while (length > 0 && text[length - 1] == ' ') length--;
  return length;
}

// A shorter text that is a prefix of the longer one orders first. Example: "ab" against "abc"
// gives memcmp 0 over 2 bytes, then -1.
int compareTexts(const char* a, size_t alen, const char* b, size_t blen) {
  size_t n = alen < blen ? alen : blen;
  int c = n ? memcmp(a, b, n) : 0;
  if (c != 0) return c;
  return alen < blen ? -1 : (alen > blen ? 1 : 0);
}

// Example: "a*c" against "abbc". The '*' records starP=1, starT=1. Each mismatch on 'c' restarts
// one text byte later, until text[3] matches and both ends are reached.
bool likeMatch(const char* pattern, size_t plen, const char* text, size_t tlen) {
  // Iterative wildcard match with one back-track point per '*'.
  size_t p = 0, t = 0, starP = SIZE_MAX, starT = 0;
  while (t < tlen) {
    if (p < plen && (pattern[p] == '?' || pattern[p] == text[t])) {
      p++;
      t++;
    } else if (p < plen && pattern[p] == '*') {
      starP = p++;
      starT = t;
    } else if (starP != SIZE_MAX) {
      p = starP + 1;
      t = ++starT;
    } else {
      return false;
    }
  }
  while (p < plen && pattern[p] == '*') p++;
  return p == plen;
}

bool orderSatisfies(_IntfOper oper, int order) {
  switch (oper) {
    case IntfOper_EQ: return order == 0;
    case IntfOper_NE: return order != 0;
    case IntfOper_GE: return order >= 0;
    case IntfOper_LE: return order <= 0;
    case IntfOper_LT: return order < 0;
    case IntfOper_GT: return order > 0;
    default: return false;
  }
}

// Bytes are taken from the last one down, so bytes[0] is the lowest. Example: width 2, {0xFE,
// 0xFF} gives 0xFFFE; bit 15 is set, so it is sign-extended to -2.
int64_t readInteger(const char* bytes, int width) {
  if (!bytes || width <= 0) return 0;
  if (width > 8) width = 8;
  uint64_t v = 0;
  for (int i = width - 1; i >= 0; i--) v = (v << 8) | static_cast<unsigned char>(bytes[i]);
  if (width < 8 && (v >> (width * 8 - 1)) & 1) v |= ~uint64_t(0) << (width * 8);
  return static_cast<int64_t>(v);
}

}  // namespace ygw
