#include "RowText.h"

#include <cstdio>
#include <cstring>

void formatTimestamp(time_t t, char* out) {
  struct tm local;
  if (localtime_r(&t, &local) == nullptr || local.tm_year < 0 || local.tm_year > 999) {
    memset(out, '0', ROW_TIMESTAMP_LENGTH);
    return;
  }
  char text[64];
  snprintf(text, sizeof text, "%03d%02d%02d%02d%02d%02d000", local.tm_year, local.tm_mon + 1,
           local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  memcpy(out, text, ROW_TIMESTAMP_LENGTH);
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
