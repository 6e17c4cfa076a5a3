// National-language services: the calling thread's locale with its code page
// and language number, and the display names of code pages and languages.
//
// The locale name comes from the process locale (LC_MESSAGES as set by
// setlocale), else the settings LC_ALL, LC_MESSAGES, LANG, else ICU's default
// locale; it is canonicalised by ICU ("en_US.UTF-8" gives "en_US").
// The code page is the CCSID ICU reports for the converter of the process's
// character set (nl_langinfo(CODESET)); the language number comes from the
// table below by the locale's language code, 1 for a language not in it.
//
// Settings read at every QLG2_GetThreadLocale: QLG2_CODEPAGE and QLG2_LANGUAGE
// force the two numbers (decimal, or hex with 0x).
#pragma once

#include <cstddef>

// Language numbers of the table.
enum : int {
  QLG2_LANG_ENGLISH = 1,  // also every language not in the table
  QLG2_LANG_GERMAN = 2,
  QLG2_LANG_FRENCH = 3,
  QLG2_LANG_SPANISH = 4,
  QLG2_LANG_ITALIAN = 5,
  QLG2_LANG_PORTUGUESE = 6,
  QLG2_LANG_JAPANESE = 7,
  QLG2_LANG_KOREAN = 8,
  QLG2_LANG_CHINESE = 9,
  QLG2_LANG_GREEK = 0x012C0019,
};

// Opaque locale object; owned by the caller until QLG2_ReleaseLocale.
struct QLG2_Locale;

// A new locale object for the calling thread, or null when no locale name
// can be formed.
QLG2_Locale* QLG2_GetThreadLocale();
void QLG2_ReleaseLocale(QLG2_Locale* locale);

// Accessors; valid until the locale is released.
int QLG2_GetLocaleCodepage(const QLG2_Locale* locale);
int QLG2_GetLocaleLanguage(const QLG2_Locale* locale);
const char* QLG2_GetLocaleName(const QLG2_Locale* locale);

// The canonical name of the ICU converter for the code page (CCSID) and the
// English display name of the language number. The buffer is always
// terminated within `size` (a longer name is cut). Return 0, or -1 when the
// number is unknown (the buffer then holds "").
int QLG2_GetCodepageName(int codepage, char* buffer, size_t size);
int QLG2_GetLanguageName(int language, char* buffer, size_t size);
