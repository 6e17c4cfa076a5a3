/*
 * Decides what of a take-action text may leave the hub. A search for "PASSWORD=" and " LOGONID="
 * that ignores letter case either cuts a text for showing or keeps a whole message out of the
 * trace dump.
 */
#include "actionText.h"

#include <strings.h>

#include <cstring>

#include "qtr1.h"
#include "yqz0.h"

QTR1_UNIT("dchub", "06.10");

namespace {

// Returns the first position where `word` matches, ignoring letter case, or null when the text
// ends without a match.
const char* findNoCase(const char* text, const char* word) {
  const size_t n = strlen(word);
  for (const char* p = text; *p != '\0'; ++p)
    if (strncasecmp(p, word, n) == 0) return p;
  return nullptr;
}

}  // namespace

bool bytesHoldActionSecret(const char* data, size_t length) {
  if (data == nullptr) return false;
  static const char* const kMarkers[] = {"PASSWORD=", " LOGONID="};
  for (const char* marker : kMarkers) {
    const size_t n = strlen(marker);
    // The bound i + n <= length keeps every compare inside the given bytes, so the message needs
    // no terminator.
    for (size_t i = 0; i + n <= length; ++i)
      if (strncasecmp(data + i, marker, n) == 0) return true;
  }
  return false;
}

void dumpUnlessSecret(const char* data, int length) {
  QTR1_FUNCTION("dumpUnlessSecret");
  if (length > 0 && bytesHoldActionSecret(data, static_cast<size_t>(length)))
    QTR1_Printf(&qtr1_entry, "Dump of %d bytes left out: the message carries a take-action secret", length);
  else if (length > 0)
    YQZ0_PrintDump(data, 0, length);
  QTR1_RETURN_VOID();
}

std::string actionTextShown(const char* text) {
  if (text == nullptr) return std::string();
  static const char kPassword[] = "PASSWORD=";
  const char* password = findNoCase(text, kPassword);
  const char* logon = findNoCase(text, " LOGONID=");
  const char* cut = nullptr;
  // The earlier marker decides. "run PASSWORD=x LOGONID=y" keeps "run PASSWORD=", while "run
  // LOGONID=y PASSWORD=x" keeps only "run".
  if (password != nullptr && (logon == nullptr || password < logon))
    cut = password + (sizeof kPassword - 1);
  else
    cut = logon;
  return cut == nullptr ? std::string(text) : std::string(text, static_cast<size_t>(cut - text));
}
