// Text and time utilities of the web service.
#pragma once

#include <cstddef>
#include <cstdint>

// At most `count` characters compared after upper-casing: the difference of
// the first unequal pair, or 0 when the count is reached or both end.
int caseCompareN(const char* a, const char* b, size_t count);

// A heap copy (free with free()) of `length` characters of `text` (0: all of
// it) and a terminator; null for a null text or without memory.
char* dupText(const char* text, size_t length = 0);

// Removes in place every character that is not a letter, a digit or "_",
// then leading characters up to the first letter. Returns 0.
int WSQL_SanitizeName(char* text);

// Date-time parts of a variable.
enum DateTimePart : uint8_t {
  kPartNone = 0,  // a pair that is none of the codes
  kPartYear = 1,
  kPartMonth = 2,
  kPartDay = 3,
  kPartHour = 4,
  kPartMinute = 5,
  kPartSecond = 6,
};

// A pair of "$" around two-letter part codes (yy mo mm dd hh mi ss), as in
// "log_$yymmdd$.txt".
struct DateTimeVariable {
  int16_t count;     // parts read (at most 6)
  int16_t start;     // offset of the opening "$"; -1 when there is none
  int16_t end;       // offset just after the closing "$"
  uint8_t parts[6];  // DateTimePart codes
};

// 0 when a variable was read, 5 when the text holds no two "$", 6 when the
// variable is malformed ("mm" first, or after a part other than a year or
// an hour).
int parseDateTimeVariable(const char* text, DateTimeVariable* variable);

// Writes `source` into `target` with the variable replaced by the current
// local time (two digits a part; a pair that is no code keeps its two
// letters). The caller sizes `target` for the source and twelve more
// characters. Returns 0.
int insertDateTimeValue(const char* source, char* target, const DateTimeVariable* variable);

// The 16-character row time stamp of the current local time: century digit,
// year, month, day, hour, minute, second (two digits each) and "000", then a
// terminator. `buffer` holds at least 17 bytes.
void genTimeStamp(char* buffer);
