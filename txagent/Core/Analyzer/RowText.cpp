#include "RowText.h"

#include <cstdio>
#include <cstring>

void formatTimestamp(time_t t, char* out) {
  struct tm local;
  if (localtime_r(&t, &local) == nullptr || local.tm_year < 0 || local.tm_year > 999) {
    memset(out, '0', ROW_TIMESTAMP_LENGTH);
    return;
  }
  // Written digit by digit: every new row takes a timestamp, and the
  // formatted print was most of the cost of adding a row.
  const int fields[6] = {local.tm_year, local.tm_mon + 1, local.tm_mday,
                         local.tm_hour, local.tm_min,     local.tm_sec};
  out[0] = static_cast<char>('0' + local.tm_year / 100);
  char* p = out + 1;
  for (int value : fields) {
    value %= 100;
    *p++ = static_cast<char>('0' + value / 10);
    *p++ = static_cast<char>('0' + value % 10);
  }
  memcpy(p, "000", 3);
}

void copyBlankPadded(char* out, size_t width, const char* text) {
  size_t n = text ? strlen(text) : 0;
  if (n < width) {
    memcpy(out, text ? text : "", n);
    memset(out + n, ' ', width - n);
  } else {
    memcpy(out, text, width);
  }
}
