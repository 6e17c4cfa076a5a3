// Locale from the settings and conversion through ICU converters.
#include "qlg2loc.h"

#include <cstdlib>
#include <cstring>
#include <langinfo.h>
#include <string>
#include <vector>

#include <unicode/ucnv.h>
#include <unicode/uloc.h>

namespace {

bool neutral(const std::string& name) {
  // With no '.' or '@', find_first_of gives npos and the whole name is compared. So "C", "C.UTF-8"
  // and "POSIX@x" are neutral, and "C_X" is not.
  std::string base = name.substr(0, name.find_first_of(".@"));
  return base == "C" || base == "POSIX";
}

int ccsidOf(const char* charset) {
  UErrorCode status = U_ZERO_ERROR;
  UConverter* conv = ucnv_open(charset, &status);
  // Zero for a character set ICU cannot open or give a CCSID; QLG2_GetLocale stores that 0 as the
  // record's code page.
  if (U_FAILURE(status)) return 0;
  int ccsid = ucnv_getCCSID(conv, &status);
  ucnv_close(conv);
  return U_FAILURE(status) ? 0 : ccsid;
}

UConverter* openCcsid(int ccsid, UErrorCode* status) {
  // CCSID 1208 is opened by the name "UTF-8"; every other number goes through ICU's IBM CCSID
  // table.
  if (ccsid == QLG2_CP_UTF8) return ucnv_open("UTF-8", status);
  return ucnv_openCCSID(ccsid, UCNV_IBM, status);
}

}  // namespace

QLG2_LocaleRecord* QLG2_GetLocale(int, int, int, int* error) {
  if (error != nullptr) *error = 0;
  const char* value = nullptr;
  for (const char* setting : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* v = getenv(setting);
    // An empty LC_ALL passes on to LC_MESSAGES. A neutral value found here still ends the search
    // with error 1, unlike QLG2_GetThreadLocale, which passes over it.
    if (v != nullptr && v[0] != '\0') {
      value = v;
      break;
    }
  }
  if (value == nullptr || neutral(value)) {
    if (error != nullptr) *error = 1;
    return nullptr;
  }
  std::string name = value;
  std::string charset;
  size_t dot = name.find('.');
  if (dot != std::string::npos) {
    // Example: "de_DE.UTF-8@euro" has dot 5 and '@' at 11, giving the length 11-5-1 = 5, "UTF-8".
    // Without '@', npos makes the length reach the end ("it_IT.ISO-8859-1" gives "ISO-8859-1").
    charset = name.substr(dot + 1, name.find('@', dot) - dot - 1);
  }
  char canonical[ULOC_FULLNAME_CAPACITY];
  UErrorCode status = U_ZERO_ERROR;
  // The full value is canonicalised, so the character set is dropped ("pt_BR.utf8" gives "pt_BR").
  uloc_canonicalize(value, canonical, sizeof canonical, &status);
  if (U_FAILURE(status) || status == U_STRING_NOT_TERMINATED_WARNING || canonical[0] == '\0' ||
      strlen(canonical) >= QLG2_NAME_SIZE) {
    if (error != nullptr) *error = 2;
    return nullptr;
  }
  QLG2_LocaleRecord* record = new QLG2_LocaleRecord;
  strcpy(record->name, canonical);
  // "utf8" and "UTF-8" both give 1208, and "ISO-8859-1" gives 819, as the tests expect.
  record->codepage = ccsidOf(charset.empty() ? nl_langinfo(CODESET) : charset.c_str());
  return record;
}

void QLG2_FreeLocale(QLG2_LocaleRecord* record) { delete record; }

int QLG2_TranslateString(int targetCp, char* target, size_t targetSize, int sourceCp,
                         const char* source, size_t length, size_t* count, int /*flags*/,
                         int* error) {
  if (count != nullptr) *count = 0;
  if (error != nullptr) *error = 0;
  // Bad arguments return before the target is touched; a null source is accepted only with length
  // 0.
  if (target == nullptr || targetSize == 0 || (source == nullptr && length > 0)) {
    if (error != nullptr) *error = U_ILLEGAL_ARGUMENT_ERROR;
    return -1;
  }
  // The target is terminated before any ICU call, so a code page that fails to open leaves "".
  target[0] = '\0';
  UErrorCode status = U_ZERO_ERROR;
  UConverter* from = openCcsid(sourceCp, &status);
  // The target converter opens only after the source converter succeeds; any pointer left null is
  // skipped at the closes.
  UConverter* to = U_SUCCESS(status) ? openCcsid(targetCp, &status) : nullptr;
  int32_t written = 0;
  if (U_SUCCESS(status)) {
    // The buffer holds one UTF-16 unit per source byte plus one.
    std::vector<UChar> wide(length + 1);
    int32_t wideLength = ucnv_toUChars(from, wide.data(), static_cast<int32_t>(wide.size()),
                                       source, static_cast<int32_t>(length), &status);
    if (U_SUCCESS(status))
      written = ucnv_fromUChars(to, target, static_cast<int32_t>(targetSize), wide.data(),
                                wideLength, &status);
  }
  if (from != nullptr) ucnv_close(from);
  if (to != nullptr) ucnv_close(to);
  // Example: "abcdef" into 4 bytes returns written = 6 and an overflow status. It is clamped to 3,
  // so the target holds "abc", *count is 3 and *error is the ICU overflow error.
  if (U_FAILURE(status) || status == U_STRING_NOT_TERMINATED_WARNING ||
      written >= static_cast<int32_t>(targetSize)) {
    if (written >= static_cast<int32_t>(targetSize)) written = static_cast<int32_t>(targetSize) - 1;
    if (written < 0) written = 0;
    target[written] = '\0';
    if (count != nullptr) *count = static_cast<size_t>(written);
    // An ICU failure is passed on as is; the warning and length cases report
    // U_BUFFER_OVERFLOW_ERROR.
    if (error != nullptr) *error = U_FAILURE(status) ? status : U_BUFFER_OVERFLOW_ERROR;
    return -1;
  }
  // Here written is below targetSize, so the terminator fits.
  target[written] = '\0';
  if (count != nullptr) *count = static_cast<size_t>(written);
  return 0;
}
