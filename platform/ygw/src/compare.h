// Condition tests shared by qyogx::IsException.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ogx_types.h"

namespace ygw {

// Length of a text field without its trailing blanks and zeros; a zero
// inside the field ends it.
size_t trimmedLength(const char* text, size_t length);
// Bytewise order of two trimmed texts: <0, 0, >0.
int compareTexts(const char* a, size_t alen, const char* b, size_t blen);
// '*' matches any run of characters, '?' one character.
bool likeMatch(const char* pattern, size_t plen, const char* text, size_t tlen);
// Whether `order` (field compared with value) satisfies the operator. LIKE
// and the logical operators are not orders: false.
bool orderSatisfies(_IntfOper oper, int order);
// Signed little-endian integer of `width` bytes (at most 8 are read).
int64_t readInteger(const char* bytes, int width);

}  // namespace ygw
