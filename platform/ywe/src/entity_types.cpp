/*
 * Maps entity type codes to media types both ways through one table: contentType gives the header
 * text to send for a code, entityType the code for a received value.
 */
#include "entity_types.h"

#include <strings.h>

#include <cctype>
#include <string>

#include "ywe1.h"

namespace ywe_internal {

namespace {

struct EntityType {
  int code;
  const char* media;  // what is compared
  const char* sent;   // the Content-Type sent
};

// media and sent differ only for XML, which is sent with a charset parameter but matched without
// it.
const EntityType kTypes[] = {
    {YWE1_ENTITY_TEXT, "text/plain", "text/plain"},
    {YWE1_ENTITY_HTML, "text/html", "text/html"},
    {YWE1_ENTITY_CSS, "text/css", "text/css"},
    {YWE1_ENTITY_XML, "text/xml", "text/xml; charset=utf-8"},
    {YWE1_ENTITY_BINARY, "application/octet-stream", "application/octet-stream"},
    {YWE1_ENTITY_PDF, "application/pdf", "application/pdf"},
};

}  // namespace

const char* contentType(int type) {
  for (const EntityType& t : kTypes) {
    if (t.code == type) return t.sent;
  }
  return nullptr;
}

// For example " Text/HTML ; charset=utf-8" is cut at the semicolon, trimmed to "Text/HTML" and
// matches text/html regardless of letter case.
uint32_t entityType(const char* value, size_t length) {
  if (value == nullptr) return 0;
  std::string media(value, length);
  size_t semicolon = media.find(';');
  if (semicolon != std::string::npos) media.resize(semicolon);
  size_t b = 0, e = media.size();
  while (b < e && isspace(static_cast<unsigned char>(media[b]))) ++b;
  while (e > b && isspace(static_cast<unsigned char>(media[e - 1]))) --e;
  media = media.substr(b, e - b);
  for (const EntityType& t : kTypes) {
    if (strcasecmp(media.c_str(), t.media) == 0) return static_cast<uint32_t>(t.code);
  }
  return 0;
}

}  // namespace ywe_internal
