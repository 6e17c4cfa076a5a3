/*
 * Turns filter values into integers and copies text into fixed-width columns. getFilterIntValue
 * reads the value bytes with memcpy, so the bytes need no alignment. YZ2_CopyPad bounds the text
 * by the width and then calls YZ2_CopyPadN, which does the copying.
 */
#include "yz2util.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "qtr1.h"

QTR1_UNIT(nullptr, nullptr);

int getFilterIntValue(const char* value, short length) {
  QTR1_FUNCTION("getFilterIntValue");
  switch (length) {
    case 1:
      // Casting through int8_t sign-extends the byte, so 0xFF gives -1, not 255.
      QTR1_RETURN(static_cast<int>(static_cast<int8_t>(value[0])));
    case 2: {
      int16_t v;
      memcpy(&v, value, sizeof v);
      QTR1_RETURN(static_cast<int>(v));
    }
    case 4:
    case 8: {  // little-endian: the first four bytes are the low 32 bits
      int32_t v;
      memcpy(&v, value, sizeof v);
      QTR1_RETURN(static_cast<int>(v));
    }
    default:
      QTR1_Printf(&qtr1_entry, "Error: unexpected valuelen[%d]", length);
      QTR1_RETURN(0);
  }
}

void YZ2_CopyPadN(char* field, int width, const char* text, int length) {
  if (width <= 0) return;
  // n is the number of text bytes kept. With width 5, a length of 3 copies 3 bytes and adds 2
  // blanks, and a length of 8 copies 5 bytes and adds none.
  int n = text && length > 0 ? (length < width ? length : width) : 0;
  if (n > 0) memcpy(field, text, static_cast<size_t>(n));
  memset(field + n, ' ', static_cast<size_t>(width - n));
}

void YZ2_CopyPad(char* field, int width, const char* text) {
  if (width <= 0) return;
  // strnlen stops at the width, so a text without a terminator is never read past width bytes.
  int length = text ? static_cast<int>(strnlen(text, static_cast<size_t>(width))) : 0;
  YZ2_CopyPadN(field, width, text, length);
}

char* YZ2_NewCopyNoPad(const char* value, int length) {
  QTR1_FUNCTION("YZ2_NewCopyNoPad");
  int n = value && length > 0 ? length : 0;
  while (n > 0 && value[n - 1] == ' ') n--;
  // The extra byte holds the terminator, so a value of blanks only still gets a one-byte empty
  // text.
  char* copy = static_cast<char*>(malloc(static_cast<size_t>(n) + 1));
  if (!copy) {
    QTR1_TRACE_IF(QTR1_ERROR, "Error: allocating %d bytes", n + 1);
    QTR1_RETURN(copy);
  }
  if (n > 0) memcpy(copy, value, static_cast<size_t>(n));
  copy[n] = '\0';
  QTR1_TRACE_IF(QTR1_FLOW, "copy @%p <%s> length %d", static_cast<void*>(copy), copy, n);
  QTR1_RETURN(copy);
}
