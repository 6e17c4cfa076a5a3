#include "ycq_config.h"

#include <cstdio>
#include <string>

namespace YCQ {

ConfigSection* ConfigBase::getSection(int index) {
  if (index < 0 || index >= getNumSections()) return nullptr;
  return &_sections[static_cast<size_t>(index)];
}

ConfigSection* ConfigBase::addSection(const String& name) {
  for (ConfigSection& s : _sections)
    if (s.getName() == name) return &s;
  _sections.emplace_back(name);
  return &_sections.back();
}

InstanceConfig* AgentConfig::getInstance(const String& name) {
  for (InstanceConfig& i : _instances)
    if (i.getName() == name) return &i;
  return nullptr;
}

InstanceConfig* AgentConfig::createInstance(const String& name) {
  if (InstanceConfig* found = getInstance(name)) return found;
  _instances.emplace_back(name);
  return &_instances.back();
}

Array<String> AgentConfig::getInstanceNames() const {
  Array<String> names;
  for (const InstanceConfig& i : _instances) names.append(i.getName());
  return names;
}

namespace {

bool isBlank(const std::string& line) {
  return line.find_first_not_of(" \t") == std::string::npos;
}

std::string unescape(const std::string& value) {
  std::string out;
  out.reserve(value.size());
  for (size_t i = 0; i < value.size(); i++) {
    char c = value[i];
    if (c == '\\' && i + 1 < value.size()) {
      char next = value[i + 1];
      if (next == '\\' || next == 'n' || next == 'r') {
        out.push_back(next == '\\' ? '\\' : next == 'n' ? '\n' : '\r');
        i++;
        continue;
      }
    }
    out.push_back(c);
  }
  return out;
}

bool parseText(const std::string& text, AgentConfig& config) {
  InstanceConfig* instance = nullptr;
  ConfigSection* section = nullptr;
  size_t start = 0;
  bool first = true;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    start = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    bool isFirst = first;
    first = false;

    if (isFirst && line == "FULL_CONFIG") continue;
    if (isBlank(line) || line[0] == '#') continue;
    static const std::string kInstance = "INSTANCE=";
    if (line.compare(0, kInstance.size(), kInstance) == 0) {
      instance = config.createInstance(String(line.substr(kInstance.size())));
      section = nullptr;
      continue;
    }
    if (!instance) instance = config.createInstance(String());
    if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
      section = instance->addSection(String(line.substr(1, line.size() - 2)));
      continue;
    }
    size_t eq = line.find('=');
    if (eq == std::string::npos) return false;
    if (!section) section = instance->addSection(String());
    section->writeEntry(String(line.substr(0, eq)), String(unescape(line.substr(eq + 1))));
  }
  return true;
}

}  // namespace

bool ConfigParser::parseConfigFromStream(const String& text, AgentConfig& config) {
  AgentConfig parsed;
  if (!parseText(text.str(), parsed)) return false;
  config = parsed;
  return true;
}

bool ConfigParser::parseConfigFromFile(const String& path, AgentConfig& config) {
  FILE* f = fopen(path.str().c_str(), "rb");
  if (!f) return false;
  std::string contents;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, f)) > 0) contents.append(buffer, n);
  bool failed = ferror(f) != 0;  // a folder, for one, opens but cannot be read
  fclose(f);
  if (failed) return false;
  return parseConfigFromStream(String(contents), config);
}

}  // namespace YCQ
