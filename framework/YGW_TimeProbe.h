// The time-probe record: the current time in several text forms.
#pragma once

#include <cstddef>
#include <cstdint>

// Text fields without terminator, blank-padded.
#pragma pack(push, 1)
struct YGW_TimeProbeData {
  char seconds[2];
  char minutes[2];
  char hours[2];
  char dayOfMonth[2];
  char month[2];       // 01-12
  char year[2];        // last two digits
  char dayOfWeek[2];   // 01-07, Sunday = 01
  char dayOfYear[3];   // 000-365
  char daylight[1];    // "1" in daylight-saving time, else "0"
  char dayName[3];     // "Sun" .. "Sat"
  char monthName[3];   // "Jan" .. "Dec"
  char asctimeText[24];
  int32_t zero;        // always 0
  char timestamp[16];  // the row time stamp CYYMMDDHHMMSS000
  char blanks[32];
  char yymmdd[6];
  char hhmmss[6];
};
#pragma pack(pop)
static_assert(sizeof(YGW_TimeProbeData) == 112, "the time probe is 112 bytes");
static_assert(offsetof(YGW_TimeProbeData, daylight) == 17, "daylight at 17");
static_assert(offsetof(YGW_TimeProbeData, asctimeText) == 24, "asctime at 24");
static_assert(offsetof(YGW_TimeProbeData, zero) == 48, "zero at 48");
static_assert(offsetof(YGW_TimeProbeData, timestamp) == 52, "time stamp at 52");
static_assert(offsetof(YGW_TimeProbeData, blanks) == 68, "blanks at 68");
static_assert(offsetof(YGW_TimeProbeData, yymmdd) == 100, "date at 100");
static_assert(offsetof(YGW_TimeProbeData, hhmmss) == 106, "time at 106");

// Fills the record from now (QKV1_GetTime), as UTC when `utc` is nonzero,
// else as local time. Returns 0.
int YGW_SetTimeProbeData(YGW_TimeProbeData* record, int utc);
