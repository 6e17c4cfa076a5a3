// Row timestamp and fixed-width text columns of table rows.
#pragma once

#include <cstddef>
#include <ctime>

// Length of a row timestamp "CYYMMDDHHMMSSmmm" (no terminator).
constexpr size_t ROW_TIMESTAMP_LENGTH = 16;

// Writes exactly 16 characters at `out`, local time: the years since 1900 as
// three digits, then month, day, hour, minute and second with two digits
// each and "000" milliseconds. Nothing after the 16 characters is touched.
// A time that cannot be converted (or lies outside years 1900..2899) gives
// sixteen '0' characters.
void formatTimestamp(time_t t, char* out);

// Fills the `width` bytes at `out` with `text` followed by blanks; a text of
// `width` characters or more is cut at the width. No terminator is written.
// A null text counts as empty.
void copyBlankPadded(char* out, size_t width, const char* text);
