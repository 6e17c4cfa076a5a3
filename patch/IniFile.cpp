/*
 * Reads an INI text into a sorted map of sections, each holding a sorted map of keys to values.
 * The static parse creates the object, runs the private line-by-line parse, and returns null only
 * when the file cannot be read. A key line before any section sets status 4, but the file is still
 * returned.
 */
#include "patch/IniFile.h"

#include <cstring>

#include "patch/Log.h"
#include "patch/MessageCatalog.h"
#include "patch/Util.h"

constexpr int32_t kPropertyBeforeSection = 4;
constexpr int32_t kCantRead = 5;

std::vector<std::string> IniSection::getKeys() const {
  std::vector<std::string> keys;
  for (const auto& entry : _properties) keys.push_back(entry.first);
  return keys;
}

bool IniSection::getProperty(const std::string& key, std::string& value) const {
  auto it = _properties.find(key);
  if (it == _properties.end()) return false;
  value = it->second;
  return true;
}

void IniSection::setProperty(const std::string& key, const std::string& value) {
  _properties[key] = value;
}

std::unique_ptr<IniFile> IniFile::parse(const std::string& path, StatusRecord* status) {
  PATCH_LOG_TRACE("IniFile::parse(%s) %s", path.c_str(), "entry");
  std::unique_ptr<IniFile> file(new IniFile(path));
  if (!file->parse(status)) {
    PATCH_LOG_ERROR("%s", formatMessage("ERROR_INIFILE_PARSE", path.c_str()).c_str());
    file.reset();
  }
  PATCH_LOG_TRACE("IniFile::parse(%s) %s", path.c_str(), "exit");
  return file;
}

IniFile::~IniFile() {
  PATCH_LOG_TRACE("IniFile::~IniFile() %s", "entry");
  _sections.clear();
  PATCH_LOG_TRACE("IniFile::~IniFile() %s", "exit");
}

const IniSection* IniFile::getSection(const std::string& name) const {
  auto it = _sections.find(name);
  return it == _sections.end() ? nullptr : &it->second;
}

std::vector<std::string> IniFile::getSectionNames() const {
  std::vector<std::string> names;
  for (const auto& entry : _sections) names.push_back(entry.first);
  return names;
}

bool IniFile::parse(StatusRecord* status) {
  PATCH_LOG_TRACE("IniFile::parse() %s", "entry");
  std::vector<std::string> lines;
  int error = Util::readFileByLines(_path, lines);
  if (error != 0) {
    std::string text = formatMessage("ERROR_INIFILE_CANT_READ", _path.c_str(), strerror(error));
    PATCH_LOG_ERROR("%s", text.c_str());
    setStatus(status, kCantRead, text);
    PATCH_LOG_TRACE("IniFile::parse() %s", "exit");
    return false;
  }

  IniSection* current = nullptr;
  for (std::string line : lines) {
    Util::trim(line);
    if (line.empty() || line[0] == '#') continue;
    if (line[0] == '[') {
      // Whatever the last character is, it closes the name.
      std::string name = line.size() >= 2 ? line.substr(1, line.size() - 2) : std::string();
      Util::trim(name);
      // A repeated section replaces the earlier one whole, keys and all, rather than merging with
      // it.
      _sections.erase(name);
      current = &_sections.emplace(name, IniSection(name)).first->second;
      PATCH_LOG_TRACE("Created section: %s", name.c_str());
      continue;
    }
    if (current == nullptr) {
      std::string text = getMessage("ERROR_INIFILE_PROP");
      PATCH_LOG_ERROR("%s", text.c_str());
      setStatus(status, kPropertyBeforeSection, text);
      // The line is dropped and parsing goes on, so this case never makes the parse return false.
      continue;
    }
    // "a = b = c" gives key "a" and value "b = c" after trimming; with no "=", substr takes the
    // whole line as the key.
    size_t equals = line.find('=');
    std::string key = line.substr(0, equals);
    std::string value = equals == std::string::npos ? std::string() : line.substr(equals + 1);
    Util::trim(key);
    Util::trim(value);
    // A repeated key within a section keeps the last value.
    current->setProperty(key, value);
  }
  PATCH_LOG_TRACE("IniFile::parse() %s", "exit");
  return true;
}
