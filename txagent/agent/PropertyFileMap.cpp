#include "PropertyFileMap.h"

#include <cstdio>
#include <cstring>
#include <strings.h>
#include <string>

#include "qtr1.h"
#include "yz2state.h"

QTR1_UNIT(nullptr, nullptr);

PropertyFileMap* agentProperties = nullptr;

namespace {

// Reads one line without its line end into `line`. False at the end of the
// file. A line longer than `limit` characters is read to its end but only
// reported through `tooLong`, so it never spills into the next line.
bool readLine(FILE* f, std::string& line, size_t limit, bool& tooLong) {
  line.clear();
  tooLong = false;
  int c;
  bool any = false;
  while ((c = getc(f)) != EOF) {
    any = true;
    if (c == '\n') break;
    if (line.size() <= limit)  // keeps one more for a '\r' before the '\n'
      line.push_back(static_cast<char>(c));
    else
      tooLong = true;
  }
  if (!any) return false;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  if (line.size() > limit) tooLong = true;
  return true;
}

}  // namespace

bool PropertyFileMap::load() {
  QTR1_FUNCTION("PropertyFileMap::load");
  removeAll();
  FILE* f = fopen(_fileName.c_str(), "r");
  if (!f) {
    QTR1_TRACE_IF(QTR1_FLOW, "Property file \"%s\" cannot be opened.", _fileName.c_str());
    QTR1_RETURN(false);
  }
  std::string line;
  bool tooLong;
  int number = 0;
  while (readLine(f, line, kMaxPropertyLine, tooLong)) {
    number++;
    if (tooLong) {
      QTR1_TRACE_IF(QTR1_ERROR, "Error: line %d of \"%s\" is longer than %d characters; skipped.",
                    number, _fileName.c_str(), kMaxPropertyLine);
      continue;
    }
    size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    put(YCQ::String(line.substr(0, eq)), YCQ::String(line.substr(eq + 1)));
  }
  fclose(f);
  QTR1_RETURN(true);
}

void createAgentProperties() {
  QTR1_FUNCTION("createAgentProperties");
  PropertyFileMap* map = new PropertyFileMap(YZ2_DetailsPath);
  (void)map->load();
  agentProperties = map;
  QTR1_RETURN_VOID();
}

YCQ::String getAgentProperty(const YCQ::String& name) {
  YCQ::String value;
  if (agentProperties) agentProperties->get(name, value);
  return value;
}

void setAgentProperty(const YCQ::String& name, const YCQ::String& value) {
  if (agentProperties) agentProperties->put(name, value);
}

YCQ::Array<YCQ::String> getAgentPropertyNames() {
  if (!agentProperties) return YCQ::Array<YCQ::String>();
  return agentProperties->getKeys();
}

bool isSecretProperty(const char* key) {
  static const char kSuffix[] = "PASSWORD";
  const size_t suffix = sizeof kSuffix - 1;
  size_t n = key ? strlen(key) : 0;
  return n >= suffix && strcasecmp(key + n - suffix, kSuffix) == 0;
}

void resetAgentPropertiesForTest() {
  delete agentProperties;
  agentProperties = nullptr;
}
