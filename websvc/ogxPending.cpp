// TEMPORARY until the framework core is merged.
#include "ogxPending.h"

#include <cctype>
#include <cstring>

// Uppercases each byte read as unsigned char and returns the difference at the first mismatch, or
// 0 when both strings end together.
int OGX_CaseCompare(const char* a, const char* b) {
  for (;; ++a, ++b) {
    int ca = toupper(static_cast<unsigned char>(*a));
    int cb = toupper(static_cast<unsigned char>(*b));
    if (ca != cb || ca == 0) return ca - cb;
  }
}

char* OGX_CopyUnpad(char* target, const char* text, int length) {
  // A length of 0 means the text is NUL-terminated, so it is measured with strlen; trailing spaces
  // are then cut.
  int n = length != 0 ? length : static_cast<int>(strlen(text));
  while (n > 0 && text[n - 1] == ' ') --n;
  // With no target, the text itself is ended in place after its last non-space character.
  if (target == nullptr) {
    const_cast<char*>(text)[n] = '\0';
    return const_cast<char*>(text);
  }
  memcpy(target, text, n);
  target[n] = '\0';
  return target;
}
