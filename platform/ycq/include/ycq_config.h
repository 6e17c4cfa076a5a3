// Agent configurations: an agent's instances, an instance's sections, a
// section's entries, and the parser of the configuration text.
//
// Text syntax, the same for the configuration tool's stream and for stored
// files: UTF-8 lines ending in "\n" or "\r\n" (the line end is removed);
// blank lines, lines that begin with "#" and a first line "FULL_CONFIG" are
// ignored; "INSTANCE=<name>" starts an instance (lines before the first one
// belong to the instance with the empty name); "[<name>]" starts a section
// (entries before the first one go to a section named ""; a name seen again
// in the same instance continues that section); "<key>=<value>" is split at
// the first "=", nothing trimmed, and in the value "\\", "\n" and "\r" stand
// for a backslash, a line feed and a carriage return (other backslashes
// stay); a key seen again in a section replaces its value in place. Any
// other line makes the whole text invalid.
//
// Not thread-safe: a configuration is built by one thread and then only read.
#pragma once

#include <deque>

#include "ycq_array.h"
#include "ycq_strstrmap.h"
#include "ycq_string.h"

namespace YCQ {

class ConfigSection {
 public:
  explicit ConfigSection(const String& name = String()) : _name(name) {}
  virtual ~ConfigSection() {}

  const String& getName() const { return _name; }
  // Entry names in the order they were first written.
  Array<String> getEntryNames() const { return _entries.getKeys(); }
  // True and the value when the entry is present.
  bool getEntryValue(const String& name, String& value) const { return _entries.get(name, value); }
  void writeEntry(const String& name, const String& value) { _entries.put(name, value); }

 private:
  String _name;
  StrStrMap _entries;
};

class ConfigBase {
 public:
  virtual ~ConfigBase() {}

  int getNumSections() const { return static_cast<int>(_sections.size()); }
  // The section at index 0 .. getNumSections() - 1, else null. The pointer
  // stays valid while the configuration lives.
  ConfigSection* getSection(int index);
  // The section of that name, added at the end when there is none.
  ConfigSection* addSection(const String& name);

 private:
  std::deque<ConfigSection> _sections;
};

class InstanceConfig : public ConfigBase {
 public:
  explicit InstanceConfig(const String& name = String()) : _name(name) {}
  ~InstanceConfig() override {}
  const String& getName() const { return _name; }

 private:
  String _name;
};

class AgentConfig {
 public:
  // The instance of that name (the empty name is the default instance), or
  // null. The pointer stays valid while the configuration lives.
  InstanceConfig* getInstance(const String& name);
  // The instance of that name, added at the end when there is none.
  InstanceConfig* createInstance(const String& name);
  // Instance names in the order they were created.
  Array<String> getInstanceNames() const;

 private:
  std::deque<InstanceConfig> _instances;
};

class ConfigParser {
 public:
  ConfigParser() {}
  virtual ~ConfigParser() {}

  // Parses the text (syntax above). True: config holds exactly what the text
  // holds (an empty text: no instance). False for an invalid text: config is
  // left as it was.
  static bool parseConfigFromStream(const String& text, AgentConfig& config);
  // The same for a file's contents; false also when it cannot be read.
  static bool parseConfigFromFile(const String& path, AgentConfig& config);
};

}  // namespace YCQ
