// National-language services on ICU: locale names through uloc, code pages
// through the converter tables.
#include "qlg2.h"

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <langinfo.h>

#include <unicode/ucnv.h>
#include <unicode/uloc.h>
#include <unicode/ustring.h>

// Holds one snapshot of the thread locale: the canonical ICU id, the code page (0 when ICU has no
// converter for the character set and QLG2_CODEPAGE is unset) and the language number.
// QLG2_GetThreadLocale fills every field before returning it.
struct QLG2_Locale {
  char name[ULOC_FULLNAME_CAPACITY];
  int codepage;
  int language;
};

namespace {

struct LanguageRow {
  const char* code;  // ISO 639 code as ICU gives it
  int number;
};

// languageNumber takes the first row whose code matches, and QLG2_GetLanguageName takes the last
// row whose number matches; each code and each number appears once, so both find the same single
// row. Number 1 is both the "en" row and the fallback, so it still names "English".
const LanguageRow kLanguages[] = {
    {"en", QLG2_LANG_ENGLISH},    {"de", QLG2_LANG_GERMAN},   {"fr", QLG2_LANG_FRENCH},
    {"es", QLG2_LANG_SPANISH},    {"it", QLG2_LANG_ITALIAN},  {"pt", QLG2_LANG_PORTUGUESE},
    {"ja", QLG2_LANG_JAPANESE},   {"ko", QLG2_LANG_KOREAN},   {"zh", QLG2_LANG_CHINESE},
    {"el", QLG2_LANG_GREEK},
};

// Copies `text` into buffer, cut to fit and always terminated.
void copyCut(const char* text, char* buffer, size_t size) {
  // A null buffer or size 0 writes nothing. Size 1 writes only the terminator.
  if (buffer == nullptr || size == 0) return;
  size_t n = strlen(text);
  // Example: "UTF-8" with size 4 gives n = 3 and the buffer "UTF".
  if (n >= size) n = size - 1;
  memcpy(buffer, text, n);
  buffer[n] = '\0';
}

// The C and POSIX locales name no language: they fall through to the next
// source, as unset settings do.
bool usable(const char* name) {
  if (name == nullptr || name[0] == '\0') return false;
  for (const char* neutral : {"C", "POSIX"}) {
    size_t n = strlen(neutral);
    // Only an exact "C" or "POSIX", or either followed by '.', is rejected: "C.UTF-8" falls
    // through, while "C_X" and "POSIX@x" count as usable.
    if (strncmp(name, neutral, n) == 0 && (name[n] == '\0' || name[n] == '.')) return false;
  }
  return true;
}

// The POSIX locale name: the process locale, then the settings, then null.
const char* posixName() {
  // Passing null only queries the locale and changes nothing. A process whose LC_MESSAGES is still
  // "C" therefore falls through to the settings.
  const char* name = setlocale(LC_MESSAGES, nullptr);
  if (usable(name)) return name;
  for (const char* setting : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    name = getenv(setting);
    if (usable(name)) return name;
  }
  return nullptr;
}

// A forced number from a setting, or `fallback`.
int forced(const char* setting, int fallback) {
  const char* text = getenv(setting);
  if (text == nullptr || text[0] == '\0') return fallback;
  char* end = nullptr;
  // Base 0 reads "943" as decimal and "0x012C0019" as hex. The whole text must parse, so "many"
  // (end == text) and "12abc" (*end != '\0') both keep the fallback.
  long value = strtol(text, &end, 0);
  return (end != text && *end == '\0') ? static_cast<int>(value) : fallback;
}

// CCSID of the converter for the process's character set; 0 when ICU has
// none for it.
int processCodepage() {
  const char* charset = nl_langinfo(CODESET);
  // nl_langinfo reports LC_CTYPE's character set; under C.UTF-8 that is UTF-8, CCSID 1208. An
  // empty answer falls back to ICU's default converter name.
  if (charset == nullptr || charset[0] == '\0') charset = ucnv_getDefaultName();
  UErrorCode status = U_ZERO_ERROR;
  UConverter* conv = ucnv_open(charset, &status);
  if (U_FAILURE(status)) return 0;
  int ccsid = ucnv_getCCSID(conv, &status);
  ucnv_close(conv);
  return U_FAILURE(status) ? 0 : ccsid;
}

int languageNumber(const char* localeName) {
  char code[ULOC_LANG_CAPACITY];
  UErrorCode status = U_ZERO_ERROR;
  // Example: "de_AT" gives "de" and number 2, and "fi_FI" gives "fi", which no row holds, so 1.
  uloc_getLanguage(localeName, code, sizeof code, &status);
  if (U_FAILURE(status)) return QLG2_LANG_ENGLISH;
  for (const LanguageRow& row : kLanguages)
    if (strcmp(row.code, code) == 0) return row.number;
  return QLG2_LANG_ENGLISH;
}

}  // namespace

// Every call reads the process locale and the settings afresh and returns a new object the caller
// must release.
QLG2_Locale* QLG2_GetThreadLocale() {
  const char* posix = posixName();
  char name[ULOC_FULLNAME_CAPACITY];
  UErrorCode status = U_ZERO_ERROR;
  if (posix != nullptr) {
    uloc_canonicalize(posix, name, sizeof name, &status);
  } else {
    copyCut(uloc_getDefault(), name, sizeof name);
  }
  if (U_FAILURE(status) || status == U_STRING_NOT_TERMINATED_WARNING || name[0] == '\0')
    return nullptr;
  QLG2_Locale* locale = new QLG2_Locale;
  copyCut(name, locale->name, sizeof locale->name);
  // Both arguments are evaluated before the call, so processCodepage runs even when QLG2_CODEPAGE
  // forces the value.
  locale->codepage = forced("QLG2_CODEPAGE", processCodepage());
  locale->language = forced("QLG2_LANGUAGE", languageNumber(locale->name));
  return locale;
}

void QLG2_ReleaseLocale(QLG2_Locale* locale) { delete locale; }

// The accessors do not check for null; the locale must come from QLG2_GetThreadLocale and not yet
// be released.
int QLG2_GetLocaleCodepage(const QLG2_Locale* locale) { return locale->codepage; }
int QLG2_GetLocaleLanguage(const QLG2_Locale* locale) { return locale->language; }
const char* QLG2_GetLocaleName(const QLG2_Locale* locale) { return locale->name; }

int QLG2_GetCodepageName(int codepage, char* buffer, size_t size) {
  // The buffer is cleared first, so every -1 return leaves "".
  copyCut("", buffer, size);
  if (codepage <= 0) return -1;
  UErrorCode status = U_ZERO_ERROR;
  // The CCSID is looked up in ICU's IBM table; the test's 999999 fails here. Zero, which
  // processCodepage reports on failure, never reaches ICU.
  UConverter* conv = ucnv_openCCSID(codepage, UCNV_IBM, &status);
  if (U_FAILURE(status)) return -1;
  const char* name = ucnv_getName(conv, &status);
  if (U_SUCCESS(status)) copyCut(name, buffer, size);
  ucnv_close(conv);
  return U_SUCCESS(status) ? 0 : -1;
}

int QLG2_GetLanguageName(int language, char* buffer, size_t size) {
  copyCut("", buffer, size);
  const char* code = nullptr;
  for (const LanguageRow& row : kLanguages)
    if (row.number == language) code = row.code;
  if (code == nullptr) return -1;
  UChar display[80];
  UErrorCode status = U_ZERO_ERROR;
  int32_t length = uloc_getDisplayLanguage(code, "en", display, 80, &status);
  if (U_FAILURE(status) || length <= 0) return -1;
  if (length > 79) length = 79;
  char utf8[320];
  int32_t utf8Length = 0;
  u_strToUTF8(utf8, sizeof utf8, &utf8Length, display, length, &status);
  if (U_FAILURE(status)) return -1;
  utf8[utf8Length < static_cast<int32_t>(sizeof utf8) ? utf8Length : sizeof utf8 - 1] = '\0';
  // The caller's buffer then cuts the name. Size 1 yields "" with a return of 0.
  copyCut(utf8, buffer, size);
  return 0;
}
