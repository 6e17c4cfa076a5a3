// The user's locale from the settings, and text conversion between code
// pages, of the national-language library.
#pragma once

#include <cstddef>

enum : int {
  QLG2_CP_UTF8 = 1208,
  QLG2_NAME_SIZE = 64,
};

struct QLG2_LocaleRecord {
  char name[QLG2_NAME_SIZE];  // ICU locale id, e.g. "de_DE"
  int codepage;               // CCSID of the name's character set
};

// The locale named by LC_ALL, else LC_MESSAGES, else LANG (the first that is
// set and not empty). "de_DE.UTF-8" gives de_DE with code page 1208; a name
// without character set takes the process's. Null (and *error 1) when none
// is set or it is "C" or "POSIX" (also with a character set); release the
// record with QLG2_FreeLocale. The first three arguments are unused.
QLG2_LocaleRecord* QLG2_GetLocale(int, int, int, int* error);
void QLG2_FreeLocale(QLG2_LocaleRecord* record);

// Converts `length` bytes of `source` from code page `sourceCp` to `targetCp`
// (CCSIDs) into `target` of `targetSize` bytes, always terminated; *count
// receives the bytes written. Characters the target lacks become its
// substitute. Returns 0, or -1 (*error set to the ICU error) for an unknown
// code page or a target too small (then cut).
int QLG2_TranslateString(int targetCp, char* target, size_t targetSize, int sourceCp,
                         const char* source, size_t length, size_t* count, int flags, int* error);
