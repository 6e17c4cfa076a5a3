// Subnode names: "source:APPLNAME" + suffix + RR.
#include <cstdio>
#include <cstring>
#include <string>

#include "qtr1.h"
#include "vuvi_names.h"

QTR1_UNIT("vuvi", "06.10");

// Returns 0 on success, 1 on a missing or malformed argument and 2 when the name cannot fit. Both
// outputs are emptied first, so a failure leaves them empty.
int YQZA_SetSubnodeName(const char* applName, const char* /*attrGroup*/, const char* sourceName,
                        const char* rr, char* name, char* untouched, const char* suffix) {
  QTR1_FUNCTION("YQZA_SetSubnodeName");
  if (name != nullptr) name[0] = '\0';
  if (untouched != nullptr) untouched[0] = '\0';
  // The release code must be exactly two characters; `name` is required, while `untouched` may be
  // null.
  if (applName == nullptr || applName[0] == '\0' || sourceName == nullptr ||
      sourceName[0] == '\0' || rr == nullptr || strlen(rr) != 2 || name == nullptr) {
    QTR1_TRACE_IF(QTR1_ERROR, "Error: YQZA_SetSubnodeName with applName <%s> sourceName <%s> "
                  "rr <%s>", applName != nullptr ? applName : "(null)",
                  sourceName != nullptr ? sourceName : "(null)", rr != nullptr ? rr : "(null)");
    QTR1_RETURN(1);
  }
  // Everything after the source part: ":" APPLNAME suffix RR.
  std::string tail = std::string(":") + applName + (suffix != nullptr ? suffix : "") + rr;
  std::string source = sourceName;
  std::string full = source + tail;
  // The tail must leave at least one character of `name` for the source, and the whole name must
  // fit the uncut limit, or nothing is written.
  if (full.size() > YQZA_SUBNODE_UNTOUCHED_MAX || tail.size() >= YQZA_SUBNODE_NAME_MAX) {
    QTR1_TRACE_IF(QTR1_ERROR, "Error: subnode name <%s> leaves no room for the source name",
                  full.c_str());
    QTR1_RETURN(2);
  }
  if (untouched != nullptr) snprintf(untouched, YQZA_SUBNODE_UNTOUCHED_MAX + 1, "%s", full.c_str());
  // Were the name limit 32 with a tail of ":MYAPP00" (8 characters), a 30-character source would
  // keep only its last 24 characters in `name`. `untouched` still holds all 38.
  if (full.size() > YQZA_SUBNODE_NAME_MAX) {
    // Cut the source on the left so that the application and release stay.
    source = source.substr(source.size() - (YQZA_SUBNODE_NAME_MAX - tail.size()));
    QTR1_TRACE_IF(QTR1_FLOW, "Subnode name <%s> cut to source <%s>", full.c_str(),
                  source.c_str());
  }
  snprintf(name, YQZA_SUBNODE_NAME_MAX + 1, "%s%s", source.c_str(), tail.c_str());
  QTR1_RETURN(0);
}

// The result lives in a per-thread buffer that the next call on the same thread overwrites. Null
// comes back when there is no colon or when the name starts with one.
char* YQZA_GetSrcNameFromSubNodeName(const char* subnodeName) {
  static thread_local char t_source[YQZA_SUBNODE_UNTOUCHED_MAX + 1];
  if (subnodeName == nullptr) return nullptr;
  const char* colon = strchr(subnodeName, ':');
  if (colon == nullptr || colon == subnodeName) return nullptr;
  size_t n = static_cast<size_t>(colon - subnodeName);
  if (n > YQZA_SUBNODE_UNTOUCHED_MAX) n = YQZA_SUBNODE_UNTOUCHED_MAX;
  memcpy(t_source, subnodeName, n);
  t_source[n] = '\0';
  return t_source;
}

// The key is the three characters after the first colon. It returns 2 when fewer than three
// follow, leaving `key` empty.
int YQZA_GetApplKeyFromSubNodeName(const char* subnodeName, char* key) {
  if (key != nullptr) key[0] = '\0';
  if (subnodeName == nullptr || key == nullptr) return 1;
  const char* colon = strchr(subnodeName, ':');
  if (colon == nullptr) return 1;
  if (strnlen(colon + 1, 3) < 3) return 2;
  memcpy(key, colon + 1, 3);
  key[3] = '\0';
  return 0;
}
