/*
 * Fits source names to DCH_SOURCENAME_MAX characters by dropping characters from the front, and
 * prefixes the agent's instance name and "_" when the name doesn't already begin with it; a
 * prefixed name is then cut by keepSourceRight, while an unprefixed one is cut in place.
 */
#include "sourceNames.h"

#include <cstring>

#include "attrInfoList.h"
#include "yqz0.h"

void keepSourceRight(QTR1_Entry* entry, unsigned mask, std::string* source) {
  if (source->size() <= DCH_SOURCENAME_MAX) return;
  if (mask & QTR1_ERROR) {
    QTR1_Printf(entry, "Warning: SourceName <%s> length=%d > max length=%d -> truncating", source->c_str(),
                static_cast<int>(source->size()), DCH_SOURCENAME_MAX);
  }
  *source = source->substr(source->size() - DCH_SOURCENAME_MAX);
  if (mask & QTR1_ERROR) QTR1_Printf(entry, "Warning: SourceName now equals <%s>", source->c_str());
}

std::string instanceSourceName(QTR1_Entry* entry, unsigned mask, std::string source, bool tracePrefixing) {
  const char* instance = YQZ0_QueryProductSpec(YQZ2_INSTANCE_NAME);
  // Only the first strlen(instance) characters are compared, so "P1" gets the prefix, but a name
  // that begins with the instance text, with or without an underscore after it, is left as it is.
  if (instance && instance[0] != '\0' && source.compare(0, strlen(instance), instance) != 0) {
    if (tracePrefixing && (mask & QTR1_FLOW))
      QTR1_Printf(entry, "Prepending instance name <%s> to source name <%s>", instance, source.c_str());
    source = std::string(instance) + "_" + source;
    keepSourceRight(entry, mask, &source);
  } else if (source.size() > DCH_SOURCENAME_MAX) {
    if (mask & QTR1_ERROR)
      QTR1_Printf(entry, "Warning: SourceName length=%d > %d -> truncating", static_cast<int>(source.size()),
                  DCH_SOURCENAME_MAX);
    source.erase(0, source.size() - DCH_SOURCENAME_MAX);
  }
  return source;
}
