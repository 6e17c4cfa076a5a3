// Take-action texts in traces.
#include "action_text.h"

#include <strings.h>

#include <cstring>

namespace vuvi {
namespace {

// Returns where `word` first starts in `text`, compared without regard to case, or null when it
// never does; `text` must end in a zero byte.
const char* findNoCase(const char* text, const char* word) {
  size_t n = strlen(word);
  for (const char* p = text; *p != '\0'; ++p)
    if (strncasecmp(p, word, n) == 0) return p;
  return nullptr;
}

}  // namespace

// Only the given `length` bytes are scanned, so the data need not end in a zero. A marker is tried
// only where it fits whole: with a length of 8, the 9-byte "PASSWORD=" is never tried.
bool holdsActionSecret(const char* data, size_t length) {
  static const char* const kMarkers[] = {"PASSWORD=", " LOGONID="};
  for (const char* marker : kMarkers) {
    const size_t n = strlen(marker);
    for (size_t i = 0; i + n <= length; ++i)
      if (strncasecmp(data + i, marker, n) == 0) return true;
  }
  return false;
}

std::string traceableActionText(const char* text) {
  if (text == nullptr) return std::string();
  const char* password = findNoCase(text, "PASSWORD=");
  const char* logon = findNoCase(text, " LOGONID=");
  const char* cut = nullptr;
  // The earlier marker decides the cut. For "run PASSWORD=x LOGONID=y" the result is "run
  // PASSWORD=...". A text holding only " LOGONID=" is cut before its blank, so "a LOGONID=b" gives
  // "a...".
  if (password != nullptr && (logon == nullptr || password < logon))
    cut = password + strlen("PASSWORD=");
  else if (logon != nullptr)
    cut = logon;
  if (cut == nullptr) return std::string(text);
  return std::string(text, static_cast<size_t>(cut - text)) + "...";
}

}  // namespace vuvi
