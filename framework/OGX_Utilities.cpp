/*
 * Text and time helpers that share only constant tables: a timestamp writer, blank trimming, three
 * tokenisers that copy into bounded caller buffers through copyToken, traced wrappers of the
 * re-entrant C time functions, a feature-digit test over a 64-character digit alphabet, ASCII case
 * helpers and a code-page mapping table.
 */
#include "OGX_Utilities.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "qkv1.h"
#include "qtr1.h"

QTR1_UNIT("ygwbufwk", "01.00");

namespace {

// Copies `length` characters of `text`, cut to fit, and terminates.
void copyToken(char* target, size_t targetSize, const char* text, size_t length) {
  if (targetSize == 0) return;
  // With targetSize 8 and a 10-character token, 7 characters and a NUL are written.
  if (length >= targetSize) length = targetSize - 1;
  memcpy(target, text, length);
  target[length] = '\0';
}

constexpr int kTimeStampLength = 16;

// A digit's value is its index: '0'-'9' give 0-9, 'A'-'Z' give 10-35, 'a'-'z' give 36-61, '*'
// gives 62 and '#' gives 63.
const char kDigits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz*#";
constexpr int kNotADigit = -1;
// The terminating NUL of a short affinity: a value that shares no bit with
// a 6-bit digit.
constexpr int kPastTheEnd = 64;

int digitValue(char c) {
  // NUL is excluded because strchr would find the table's own terminator.
  const char* at = c != '\0' ? strchr(kDigits, c) : nullptr;
  return at != nullptr ? static_cast<int>(at - kDigits) : kNotADigit;
}

struct CodepageRow {
  int ansi;
  int command;
};
const CodepageRow kCommandCodepages[] = {{1252, 850}, {1253, 851}, {1250, 852}, {1254, 853},
                                         {1255, 856}, {1256, 864}, {1251, 866}, {1257, 865}};
const int kGreekLanguages[] = {0x012C0019, 0x03180027};

}  // namespace

int OGX_GenerateTimeStamp(char* buffer, int msAgo) {
  // Milliseconds are truncated to whole seconds, so 2500 goes back 2 seconds and a negative value
  // moves forward.
  time_t when = QKV1_GetTime() - msAgo / 1000;
  struct tm local;
  if (YGW_localtime(&when, &local) == nullptr) memset(&local, 0, sizeof local);
  // Formatted at full width first: fields out of range are cut to 16.
  char text[80];
  // A year field of four digits pushes every later field one place right, and the final
  // millisecond digit falls outside the 16 kept characters.
  snprintf(text, sizeof text, "%03d%02d%02d%02d%02d%02d%03d", local.tm_year, local.tm_mon + 1,
           local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, 0);
  memcpy(buffer, text, kTimeStampLength);
  buffer[kTimeStampLength] = '\0';
  return kTimeStampLength;
}

char* OGX_CopyUnpad(char* target, char* text, int length) {
  size_t n = length > 0 ? static_cast<size_t>(length) : strlen(text);
  while (n > 0 && text[n - 1] == ' ') --n;
  if (target == nullptr) {
    text[n] = '\0';
    return text;
  }
  // memmove lets the target overlap the text.
  memmove(target, text, n);
  target[n] = '\0';
  return target;
}

const char* NextDelimitedToken(char* target, size_t targetSize, const char* text,
                               const char* delimiters) {
  size_t n = strcspn(text, delimiters);
  copyToken(target, targetSize, text, n);
  if (text[n] == '\0') return nullptr;
  const char* rest = text + n;
  // "a,,b" with delimiters "," gives token "a" and returns the position of "b". "a," gives "a" and
  // returns the empty end, and the call after that gives "" and null.
  return rest + strspn(rest, delimiters);
}

const char* NextSeparatedToken(char* target, size_t targetSize, const char* text,
                               const char* separator) {
  const char* at = strstr(text, separator);
  if (at == nullptr) {
    copyToken(target, targetSize, text, strlen(text));
    return nullptr;
  }
  copyToken(target, targetSize, text, static_cast<size_t>(at - text));
  return at + strlen(separator);
}

const char* OGX_NextTokenFromOption(char* target, size_t targetSize, const char* text,
                                    const char* delimiters) {
  QTR1_FUNCTION("OGX_NextTokenFromOption");
  auto isStop = [delimiters](char c) {
    // ')' always stops a token, and NUL is kept away from strchr so it never counts as a
    // delimiter.
    return c == ')' || (c != '\0' && strchr(delimiters, c) != nullptr);
  };
  copyToken(target, targetSize, "", 0);
  const char* p = text;
  bool taken = false;
  for (;;) {
    while (*p != '\0' && *p != ')' && isStop(*p)) ++p;
    // At most one token is taken. The loop then skips the delimiters behind it, so "a, b)" with
    // delimiters ", " gives "a" and returns the position of "b)".
    if (*p == '\0' || *p == ')' || taken) break;
    const char* start = p;
    while (*p != '\0' && !isStop(*p)) ++p;
    copyToken(target, targetSize, start, static_cast<size_t>(p - start));
    taken = true;
  }
  // On the next call "b)" yields "b" and stops at ')', giving null.
  if (*p == ')') QTR1_RETURN(static_cast<const char*>(nullptr));
  if (*p != '\0') QTR1_RETURN(p);
  QTR1_TRACE_IF(QTR1_ERROR, "Invalid option string, no closing parenthesis found.");
  QTR1_RETURN(static_cast<const char*>(nullptr));
}

struct tm* YGW_localtime(const time_t* when, struct tm* result) {
  QTR1_FUNCTION("YGW_localtime");
  if (result == nullptr) {
    QTR1_TRACE_IF(QTR1_ERROR, "Error, input struct tm pointer is NULL");
    QTR1_RETURN(static_cast<struct tm*>(nullptr));
  }
  if (when == nullptr || localtime_r(when, result) == nullptr) {
    QTR1_TRACE_IF(QTR1_ERROR, "Error returned from C-lib localtime() routine");
    // The record is zeroed so callers that ignore the null still read defined fields.
    memset(result, 0, sizeof *result);
    QTR1_RETURN(static_cast<struct tm*>(nullptr));
  }
  QTR1_RETURN(result);
}

struct tm* YGW_gmtime(const time_t* when, struct tm* result) {
  QTR1_FUNCTION("YGW_gmtime");
  if (result == nullptr) {
    QTR1_TRACE_IF(QTR1_ERROR, "Error, input struct tm pointer is NULL");
    QTR1_RETURN(static_cast<struct tm*>(nullptr));
  }
  if (when == nullptr || gmtime_r(when, result) == nullptr) {
    QTR1_TRACE_IF(QTR1_ERROR, "Error returned from C-lib gmtime() routine");
    memset(result, 0, sizeof *result);
    QTR1_RETURN(static_cast<struct tm*>(nullptr));
  }
  QTR1_RETURN(result);
}

char* YGW_asctime(const struct tm* tm, char* buffer) {
  QTR1_FUNCTION("YGW_asctime");
  if (buffer == nullptr) {
    QTR1_TRACE_IF(QTR1_ERROR, "Error, input buffer pointer is NULL");
    QTR1_RETURN(static_cast<char*>(nullptr));
  }
  if (tm == nullptr || asctime_r(tm, buffer) == nullptr) {
    QTR1_TRACE_IF(QTR1_ERROR, "Error returned from C-lib asctime routine");
    buffer[0] = '\0';
    QTR1_RETURN(static_cast<char*>(nullptr));
  }
  QTR1_RETURN(buffer);
}

char* YGW_ctime(const time_t* when, char* buffer) {
  QTR1_FUNCTION("YGW_ctime");
  if (buffer == nullptr) {
    QTR1_TRACE_IF(QTR1_ERROR, "Error, input buffer pointer is NULL");
    QTR1_RETURN(static_cast<char*>(nullptr));
  }
  // Unlike YGW_asctime, a failed ctime leaves the buffer as it was.
  if (when == nullptr || ctime_r(when, buffer) == nullptr) {
    QTR1_TRACE_IF(QTR1_ERROR, "Error returned from C-lib ctime routine");
    QTR1_RETURN(static_cast<char*>(nullptr));
  }
  QTR1_RETURN(buffer);
}

int OGX_CheckForFeatureBit(const char* affinity, const char* feature) {
  QTR1_FUNCTION("OGX_CheckForFeatureBit");
  QTR1_TRACE_IF(QTR1_DETAIL, "Affinity string is <%s>", affinity != nullptr ? affinity : "");
  QTR1_TRACE_IF(QTR1_DETAIL, "Feature string is <%s>", feature != nullptr ? feature : "");
  if (affinity == nullptr || feature == nullptr || affinity[0] == '\0' || feature[0] == '\0')
    QTR1_RETURN(0);
  size_t featureLength = strlen(feature);
  size_t at = strspn(feature, "0");
  // In "0040" the first non-'0' is at position 2. An all-'0' feature uses its last digit, value 0,
  // which gives 1 for any non-empty affinity.
  if (at == featureLength) at = featureLength - 1;
  int featureDigit = digitValue(feature[at]);
  if (featureDigit == kNotADigit) QTR1_RETURN(0);
  // Beyond the affinity's end, 64 shares no bit with 1-63, so every non-zero feature digit fails
  // there.
  int affinityDigit = at < strlen(affinity) ? digitValue(affinity[at]) : kPastTheEnd;
  if (affinityDigit == kNotADigit) affinityDigit = 0;
  // Feature "0040" against affinity "00F0" compares 4 with 15: 4 & 15 is 4, so the result is 1.
  QTR1_RETURN((featureDigit & affinityDigit) == featureDigit ? 1 : 0);
}

char* OGX_ConvertToLower(char* text) {
  for (char* p = text; *p != '\0'; ++p) *p = static_cast<char>(tolower(static_cast<unsigned char>(*p)));
  return text;
}

char* OGX_ConvertToUpper(char* text) {
  for (char* p = text; *p != '\0'; ++p) *p = static_cast<char>(toupper(static_cast<unsigned char>(*p)));
  return text;
}

int OGX_CaseCompare(const char* a, const char* b) {
  for (;; ++a, ++b) {
    int ca = toupper(static_cast<unsigned char>(*a));
    int cb = toupper(static_cast<unsigned char>(*b));
    // "abc" against "ABD" gives 'C' - 'D' = -1, and "ab" against "abc" gives a negative result
    // from NUL minus 'C'.
    if (ca != cb) return ca - cb;
    if (ca == '\0') return 0;
  }
}

int OGX_CheckSystemCommandCodepage(int codepage, int language) {
  QTR1_FUNCTION("OGX_CheckSystemCommandCodepage");
  int result = codepage;
  // A code page without a row passes through unchanged. An 850 that is passed in directly also
  // gets the language check, as does one mapped from 1252.
  for (const CodepageRow& row : kCommandCodepages)
    if (row.ansi == codepage) result = row.command;
  if (result == 850)
    for (int greek : kGreekLanguages)
      if (language == greek) result = 737;
  QTR1_TRACE_IF(QTR1_DETAIL, "In Codepage %d Language %d Out Codepage %d", codepage, language,
                result);
  QTR1_RETURN(result);
}
