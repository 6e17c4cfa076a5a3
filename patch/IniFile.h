// INI-style texts (patch descriptors, the installer's version files). Only
// "#" starts a comment; a line without "=" is a key with an empty value;
// names, keys and values are stored trimmed and kept in byte-wise sorted
// order (upper case before lower case); lookups are exact.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "patch/StatusRecord.h"

class IniSection {
 public:
  explicit IniSection(const std::string& name) : _name(name) {}
  IniSection(const IniSection&) = default;
  IniSection& operator=(const IniSection&) = default;
  virtual ~IniSection() = default;

  const std::string& getName() const { return _name; }
  // Every key in sorted order.
  std::vector<std::string> getKeys() const;
  // True and the value; false leaves `value` untouched.
  bool getProperty(const std::string& key, std::string& value) const;
  // Sets or replaces the key's value.
  void setProperty(const std::string& key, const std::string& value);

 private:
  std::string _name;
  std::map<std::string, std::string> _properties;
};

class IniFile {
 public:
  // Reads and parses the file; null when it cannot be read (status 5). A key
  // line before the first section sets status 4 and the parse goes on.
  static std::unique_ptr<IniFile> parse(const std::string& path, StatusRecord* status);

  IniFile(const IniFile&) = default;
  IniFile& operator=(const IniFile&) = default;
  virtual ~IniFile();

  const std::string& getPath() const { return _path; }
  // The section, or null; valid while this file lives.
  const IniSection* getSection(const std::string& name) const;
  // Every section name in sorted order.
  std::vector<std::string> getSectionNames() const;

 private:
  explicit IniFile(const std::string& path) : _path(path) {}
  bool parse(StatusRecord* status);

  std::string _path;
  std::map<std::string, IniSection> _sections;
};
