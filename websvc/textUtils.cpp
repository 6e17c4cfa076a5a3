/*
 * Provides case-insensitive comparison, heap copies, name cleanup, and a "$...$" date-time
 * variable inside a text. parseDateTimeVariable finds the first two dollars and codes up to six
 * two-letter parts. insertDateTimeValue then rebuilds that same source from the stored offsets.
 * Both time writers read QKV1_GetTime through localNow, so a fixed test clock fixes their digits.
 */
#include "textUtils.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <strings.h>

#include "qkv1.h"

namespace {

// The clock is the basic services' (a test may fix it).
bool localNow(struct tm* out) {
  time_t now = QKV1_GetTime();
  // If the conversion fails, the fields are zeroed, so callers, which ignore the result, still
  // format zeros.
  if (localtime_r(&now, out) == nullptr) {
    memset(out, 0, sizeof *out);
    return false;
  }
  return true;
}

// Returns -1 only for a misplaced "mm". Any pair outside the table, such as "qq", gives kPartNone,
// and insertDateTimeValue copies its letters through.
int partCode(const char* pair, uint8_t previous) {
  struct Code {
    const char* letters;
    int code;
  };
  static const Code kCodes[] = {{"yy", kPartYear}, {"mo", kPartMonth}, {"dd", kPartDay},
                                {"hh", kPartHour}, {"mi", kPartMinute}, {"ss", kPartSecond}};
  // "mm" means a month right after yy and a minute right after hh; anywhere else it is rejected.
  if (strncasecmp(pair, "mm", 2) == 0) {
    if (previous == kPartYear) return kPartMonth;
    if (previous == kPartHour) return kPartMinute;
    return -1;
  }
  for (const Code& c : kCodes)
    if (strncasecmp(pair, c.letters, 2) == 0) return c.code;
  return kPartNone;
}

}  // namespace

int caseCompareN(const char* a, const char* b, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    // The unsigned char cast keeps toupper defined for bytes above 127.
    int ca = toupper(static_cast<unsigned char>(a[i]));
    int cb = toupper(static_cast<unsigned char>(b[i]));
    if (ca != cb) return ca - cb;
    // The characters are equal at this point, so a zero here means both texts end together.
    if (ca == 0) return 0;
  }
  return 0;
}

char* dupText(const char* text, size_t length) {
  if (text == nullptr) return nullptr;
  // A length of 0 always copies the whole text, so an empty copy of a non-empty text cannot be
  // requested.
  if (length == 0) length = strlen(text);
  char* copy = static_cast<char*>(malloc(length + 1));
  if (copy == nullptr) return nullptr;
  memcpy(copy, text, length);
  copy[length] = '\0';
  return copy;
}

int WSQL_SanitizeName(char* text) {
  char* out = text;
  for (const char* in = text; *in != '\0'; ++in) {
    unsigned char c = static_cast<unsigned char>(*in);
    // The first pass compacts the kept characters in place; `out` never passes `in`.
    if (isalnum(c) || c == '_') *out++ = *in;
  }
  *out = '\0';
  char* first = text;
  while (*first != '\0' && !isalpha(static_cast<unsigned char>(*first))) ++first;
  // memmove is used because source and target overlap; the +1 moves the terminator too.
  memmove(text, first, strlen(first) + 1);
  return 0;
}

int parseDateTimeVariable(const char* text, DateTimeVariable* variable) {
  // Zeroing leaves count at 0 and every part at kPartNone.
  memset(variable, 0, sizeof *variable);
  const char* open = strchr(text, '$');
  const char* close = open != nullptr ? strchr(open + 1, '$') : nullptr;
  if (close == nullptr) {
    variable->start = -1;
    return 5;
  }
  variable->start = static_cast<int16_t>(open - text);
  variable->end = static_cast<int16_t>(close - text + 1);
  const char* pair = open + 1;
  // Reads at most six pairs. A "$" at a pair start closes the variable and resets `end` just past
  // it.
  for (int i = 0; i < 6; ++i, pair += 2) {
    if (pair[0] == '$') {
      variable->end = static_cast<int16_t>(pair - text + 1);
      return 0;
    }
    // A pair cut by the end of the text is malformed. A "$" in a pair's second place is read as a
    // letter.
    if (pair[0] == '\0' || pair[1] == '\0') return 6;
    int code = partCode(pair, i > 0 ? variable->parts[i - 1] : static_cast<uint8_t>(kPartNone));
    if (code < 0) return 6;
    variable->parts[i] = static_cast<uint8_t>(code);
    ++variable->count;
  }
  return 0;
}

int insertDateTimeValue(const char* source, char* target, const DateTimeVariable* variable) {
  if (variable->start < 0) {
    strcpy(target, source);
    return 0;
  }
  struct tm now;
  localNow(&now);
  char* out = target;
  // Copies the text before the opening "$", then writes each part as two digits.
  memcpy(out, source, variable->start);
  out += variable->start;
  const char* letters = source + variable->start + 1;
  // `letters` walks the source pairs in step with the parts, so a no-code pair copies its own two
  // letters.
  for (int i = 0; i < variable->count; ++i, letters += 2) {
    int value = 0;
    switch (variable->parts[i]) {
      case kPartYear: value = now.tm_year % 100; break;
      case kPartMonth: value = now.tm_mon + 1; break;
      case kPartDay: value = now.tm_mday; break;
      case kPartHour: value = now.tm_hour; break;
      case kPartMinute: value = now.tm_min; break;
      case kPartSecond: value = now.tm_sec; break;
      default:
        out[0] = letters[0];
        out[1] = letters[1];
        out += 2;
        continue;
    }
    out += sprintf(out, "%02d", value);
  }
  // The tail starts just past the closing "$" and brings the terminator.
  strcpy(out, source + variable->end);
  return 0;
}

void genTimeStamp(char* buffer) {
  struct tm now;
  localNow(&now);
  char stamp[64];
  // For 2026-01-02 08:00:00, tm_year is 126, giving century digit 1 and year 26, so the stamp is
  // "1260102080000000".
  snprintf(stamp, sizeof stamp, "%1d%02d%02d%02d%02d%02d%02d000", (now.tm_year / 100) % 10,
           now.tm_year % 100, now.tm_mon + 1, now.tm_mday, now.tm_hour, now.tm_min, now.tm_sec);
  // Only 16 characters are copied, so `buffer` needs 17 bytes.
  memcpy(buffer, stamp, 16);
  buffer[16] = '\0';
}
