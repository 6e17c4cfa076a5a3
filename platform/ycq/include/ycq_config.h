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
// Stored files, in the folder Util::getBrenwickConfigDir gives: instance I
// of agent PC in "<host>_<PC>_<I>.cfg" (for the default instance I is
// empty: "<host>_<PC>_.cfg"); the agent's "basic" section and its hub
// settings (section "ZHX") in "<host>_<PC>.cfg". Files are written through a
// temporary file (made exclusively, with an unpredictable name, in the
// target's folder, then synced) and a rename, so a reader sees the old or
// the new file and a link planted in the folder is never followed. A file
// holding a secret (a tagged, encrypted value, or a key ending in
// "PASSWORD") is 0600, any other 0644.
//
// Not thread-safe: a configuration is built by one thread and then only read.
#pragma once

#include <sys/types.h>

#include <deque>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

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
  // The section of that name, or null.
  ConfigSection* findSection(const String& name);
  // The sections named "basic" and "_WIN32_STARTUP_", or null.
  ConfigSection* getBasicSection() { return findSection(kBasicSection); }
  ConfigSection* getStartUpSection() { return findSection(kStartupSection); }

  static constexpr const char* kBasicSection = "basic";
  static constexpr const char* kStartupSection = "_WIN32_STARTUP_";

 private:
  std::deque<ConfigSection> _sections;
  std::unordered_map<std::string, size_t> _index;  // section name -> position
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
  // Merges `update` into `current`: its instances, sections and entries are
  // added or replace those of the same name; nothing is ever removed.
  static void updateConfiguration(AgentConfig& current, AgentConfig& update);

 private:
  std::deque<InstanceConfig> _instances;
  std::unordered_map<std::string, size_t> _index;  // instance name -> position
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
  // Reads the stored file of instance `instance` of agent `pc`. False when
  // the file is missing (`*missing` true) or does not parse (false).
  static bool parseConfig(const String& pc, const String& instance, AgentConfig& config,
                          bool* missing = nullptr);
  // The "basic" section of agent pc into `section` (its entries added).
  static bool getBasicConfig(const String& pc, ConfigSection& section);
  // The hub settings (section "ZHX") of agent pc; false when there are none.
  static bool getZHXSettings(const String& pc, StrStrMap& settings);
};

class ConfigWriter {
 public:
  // streamMode: true for writing streams, false for storing files.
  explicit ConfigWriter(bool streamMode) : _streamMode(streamMode) {}
  virtual ~ConfigWriter() { discard(); }
  ConfigWriter(const ConfigWriter&) = delete;
  ConfigWriter& operator=(const ConfigWriter&) = delete;

  // Staged storing: from beginStaging on, writeBasicConfig, writeConfig and
  // writeSettings leave each file's new text complete and synced in a
  // temporary beside it instead of renaming it; commit() then renames them
  // all over their targets, discard() (and the destructor) removes them.
  // Several files change together: before the first rename, commit writes
  // a commit record ("<host>_<PC>.cfg.commit", naming each temporary and
  // its target) beside the agent file; once it is in place the change is
  // decided, and finishStore (run by the next ycq_xa where this one was
  // killed) renames what is left and removes the record. The caller holds
  // the agent file's lock. commit is false when nothing was changed
  // (every temporary removed), or, with unfinished() true, when the
  // record is in place but a rename kept failing: the next finishStore
  // completes the change.
  void beginStaging() { _staging = true; }
  bool commit();
  void discard();
  bool unfinished() const { return _unfinished; }

  // Finishes a change of several files of agent pc that a killed or failed
  // commit left (its record), then removes this program's own orphan
  // temporaries of the agent's stored files (regular files of the running
  // user named "<stored file>.tmpXXXXXX") whose file no live writer holds.
  // Takes the agent file's lock, and only when there is something to do.
  // False when a record could not be finished or the lock not taken.
  static bool finishStore(const String& pc);

  // The configuration in the text syntax above (every instance).
  bool writeStream(AgentConfig& config, String& text);
  // The "basic" section of the default instance into "<host>_<PC>.cfg",
  // keeping the file's other sections.
  bool writeBasicConfig(AgentConfig& config, const String& pc);
  // Instance `instance` (or, when config has no instance of that name, its
  // first instance, stored under that name) into "<host>_<PC>_<I>.cfg";
  // the default instance's "basic" section is left to writeBasicConfig.
  bool writeConfig(AgentConfig& config, const String& pc, const String& instance);
  // The hub settings as section "ZHX" of "<host>_<PC>.cfg", keeping the
  // file's other sections.
  bool writeSettings(const String& pc, StrStrMap settings);

  // The paths of the stored files.
  static bool agentFilePath(const String& pc, String& path);
  static bool instanceFilePath(const String& pc, const String& instance, String& path);
  bool isStreamMode() const { return _streamMode; }

 private:
  bool store(const std::string& path, const std::string& text, mode_t mode);
  void noteAgent(const String& pc);

  bool _streamMode;
  bool _staging = false;
  bool _unfinished = false;
  std::string _record;  // the commit record's path, beside the agent file
  std::vector<std::pair<std::string, std::string>> _staged;  // temporary, target
};

// An advisory lock between processes (flock) on "<file>.lock" beside a
// stored file, held from the read of a configuration to the rename of its
// new version so that concurrent read-merge-write cycles lose no update.
// The lock file is made (mode 0600) when missing, never through a link, and
// is left in place; one that is not the running user's own regular file, or
// that others may write, is refused. Locks are taken agent file first, then instance file,
// by every process, so two never wait for each other. Released when the
// object goes.
class ConfigLock {
 public:
  ConfigLock() {}
  ~ConfigLock() { release(); }
  ConfigLock(const ConfigLock&) = delete;
  ConfigLock& operator=(const ConfigLock&) = delete;

  // Waits at most timeoutMs for the lock of the stored file at `path`.
  // False when the lock file cannot be opened or the wait timed out.
  bool acquire(const String& path, int timeoutMs = 60000);
  void release();

 private:
  std::vector<int> _fds;
};

}  // namespace YCQ
