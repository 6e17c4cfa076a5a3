// Small text and time utilities of the framework.
#pragma once

#include <cstddef>
#include <ctime>

// Writes the local time of now (QKV1_GetTime) minus msAgo / 1000 whole
// seconds as the 16 characters "CYYMMDDHHMMSSmmm" (years since 1900 in three
// digits, milliseconds always 000) and a NUL into `buffer` (at least 17
// bytes). Returns the number of characters written (16).
int OGX_GenerateTimeStamp(char* buffer, int msAgo);

// `text` without trailing blanks, looking at its first `length` characters
// (0: all of it). With a target, copies them and a NUL into it and returns
// it; without one (null), terminates `text` in place and returns it.
char* OGX_CopyUnpad(char* target, char* text, int length);

// Token routines. Each copies the token into `target`, cut to `targetSize`
// - 1 characters and always terminated (nothing is written when the size is
// 0), and returns where the caller goes on, or null after the last token.
//
// NextDelimitedToken: the token ends at the first character of
// `delimiters`; returns the position after the run of delimiters behind it
// (possibly the end of the text); without a delimiter the whole text is the
// token and the result is null.
const char* NextDelimitedToken(char* target, size_t targetSize, const char* text,
                               const char* delimiters);
// NextSeparatedToken: the token ends where `separator` first occurs; returns
// the position just after it; without it the whole text is the token and
// the result is null.
const char* NextSeparatedToken(char* target, size_t targetSize, const char* text,
                               const char* separator);
// OGX_NextTokenFromOption: the next token of an option list that ends in ')'
// (the text starts after the opening parenthesis), tokens separated by
// `delimiters`. Returns the next token's position, or null at ')' (the token
// was the last). A text that ends without ')' is traced as an error and
// gives null. The target is "" when no token was found.
const char* OGX_NextTokenFromOption(char* target, size_t targetSize, const char* text,
                                    const char* delimiters);

// Forms for callers that hold modifiable texts.
inline char* NextDelimitedToken(char* target, size_t targetSize, char* text,
                                const char* delimiters) {
  return const_cast<char*>(
      NextDelimitedToken(target, targetSize, static_cast<const char*>(text), delimiters));
}
inline char* NextSeparatedToken(char* target, size_t targetSize, char* text,
                                const char* separator) {
  return const_cast<char*>(
      NextSeparatedToken(target, targetSize, static_cast<const char*>(text), separator));
}
inline char* OGX_NextTokenFromOption(char* target, size_t targetSize, char* text,
                                     const char* delimiters) {
  return const_cast<char*>(
      OGX_NextTokenFromOption(target, targetSize, static_cast<const char*>(text), delimiters));
}

// Re-entrant time conversions into the caller's record or buffer (at least
// 26 bytes). Null arguments and conversion failures are traced at error
// level and give null (a failed conversion zeroes the record; a failed
// asctime leaves "" in the buffer).
struct tm* YGW_localtime(const time_t* when, struct tm* result);
struct tm* YGW_gmtime(const time_t* when, struct tm* result);
char* YGW_asctime(const struct tm* tm, char* buffer);
char* YGW_ctime(const time_t* when, char* buffer);

// 1 when the affinity has the feature: the feature's first digit that is not
// '0' (its last digit when all are '0') has all its bits set in the
// affinity's digit at the same position. Digits are the 64 characters
// "0-9A-Za-z*#" with values 0 to 63; an affinity shorter than that position
// shares no bit. A character outside the digits counts as 0 in the affinity
// and gives 0 as the feature digit. Null or empty texts give 0.
int OGX_CheckForFeatureBit(const char* affinity, const char* feature);

// In-place case conversion; return the text.
char* OGX_ConvertToLower(char* text);
char* OGX_ConvertToUpper(char* text);

// Compares upper-cased characters: the difference of the first unequal
// pair, 0 when both texts end together.
int OGX_CaseCompare(const char* a, const char* b);

// The code page to use for system commands: the ANSI code pages map to
// their OEM twins, and 850 becomes 737 for the two Greek language numbers.
int OGX_CheckSystemCommandCodepage(int codepage, int language);
