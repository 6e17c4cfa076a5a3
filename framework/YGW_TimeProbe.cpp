/*
 * Fills a packed, blank-padded text record with the current time from QKV1_GetTime, broken down as
 * UTC or local time. Each numeric field goes through a scratch buffer and is copied without a
 * terminator. One combined stamp string supplies the timestamp, date and time fields.
 */
#include "YGW_TimeProbe.h"

#include <cstdio>
#include <cstring>
#include <ctime>

#include "OGX_Utilities.h"
#include "qkv1.h"
#include "qtr1.h"

QTR1_UNIT("ygwbtime", "01.00");

namespace {

const char* const kDayNames[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const kMonthNames[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// At most `width` characters of `text`, the rest of the field blanks.
void copyPadded(char* field, size_t width, const char* text) {
  // strnlen stops at the field width, so a longer text is cut and nothing is written past the
  // field; e.g. "Wednesday" in a 3-byte field gives "Wed".
  size_t n = strnlen(text, width);
  memcpy(field, text, n);
  memset(field + n, ' ', width - n);
}

template <size_t N>
void putNumber(char (&field)[N], const char* format, int value) {
  char scratch[16];
  snprintf(scratch, sizeof scratch, format, value);
  copyPadded(field, N, scratch);
}

}  // namespace

int YGW_SetTimeProbeData(YGW_TimeProbeData* record, int utc) {
  QTR1_FUNCTION("YGW_SetTimeProbeData");
  time_t now = QKV1_GetTime();
  struct tm tm;
  memset(&tm, 0, sizeof tm);
  if (utc != 0)
    YGW_gmtime(&now, &tm);
  else
    YGW_localtime(&now, &tm);
  putNumber(record->seconds, "%02d", tm.tm_sec);
  putNumber(record->minutes, "%02d", tm.tm_min);
  putNumber(record->hours, "%02d", tm.tm_hour);
  putNumber(record->dayOfMonth, "%02d", tm.tm_mday);
  putNumber(record->month, "%02d", tm.tm_mon + 1);
  putNumber(record->year, "%02d", tm.tm_year % 100);
  putNumber(record->dayOfWeek, "%02d", tm.tm_wday + 1);
  // tm_yday counts from 0, so the first of January is "000".
  putNumber(record->dayOfYear, "%03d", tm.tm_yday);
  record->daylight[0] = tm.tm_isdst > 0 ? '1' : '0';
  copyPadded(record->dayName, sizeof record->dayName, kDayNames[tm.tm_wday % 7]);
  copyPadded(record->monthName, sizeof record->monthName, kMonthNames[tm.tm_mon % 12]);
  char text[32] = "";
  YGW_asctime(&tm, text);
  char* newline = strchr(text, '\n');
  if (newline != nullptr) *newline = '\0';
  copyPadded(record->asctimeText, sizeof record->asctimeText, text);
  record->zero = 0;
  char stamp[32];
  // tm_year counts from 1900, so 2024-03-15 09:30:07 gives the 16 characters "1240315093007000";
  // the date and time slices below rely on these offsets.
  snprintf(stamp, sizeof stamp, "%03d%02d%02d%02d%02d%02d000", tm.tm_year, tm.tm_mon + 1,
           tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  copyPadded(record->timestamp, sizeof record->timestamp, stamp);
  memset(record->blanks, ' ', sizeof record->blanks);
  // Skipping the first year digit leaves YYMMDD, "240315" in the example above; offset 7 starts at
  // the hours, giving "093007".
  memcpy(record->yymmdd, stamp + 1, sizeof record->yymmdd);
  memcpy(record->hhmmss, stamp + 7, sizeof record->hhmmss);
  // %.16s because the timestamp field has no terminator.
  QTR1_TRACE_IF(QTR1_DETAIL, "Timestamp = %.16s", record->timestamp);
  QTR1_RETURN(0);
}
