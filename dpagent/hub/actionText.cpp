#include "actionText.h"

#include <strings.h>

#include <cstring>

namespace {

const char* findNoCase(const char* text, const char* word) {
  const size_t n = strlen(word);
  for (const char* p = text; *p != '\0'; ++p)
    if (strncasecmp(p, word, n) == 0) return p;
  return nullptr;
}

}  // namespace

std::string actionTextShown(const char* text) {
  if (text == nullptr) return std::string();
  static const char kPassword[] = "PASSWORD=";
  const char* password = findNoCase(text, kPassword);
  const char* logon = findNoCase(text, " LOGONID=");
  const char* cut = nullptr;
  if (password != nullptr && (logon == nullptr || password < logon))
    cut = password + (sizeof kPassword - 1);
  else
    cut = logon;
  return cut == nullptr ? std::string(text) : std::string(text, static_cast<size_t>(cut - text));
}
