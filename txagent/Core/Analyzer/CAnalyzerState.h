// The analyzer's state file "<base>/<name>StateFile": text lines of a key,
// '=' and a value, kept in file order.
//
// Used by the analyzer thread only; no locking.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

class CAnalyzerState {
 public:
  static constexpr size_t MAX_KEY = 4096;
  static constexpr size_t MAX_VALUE = 16384;

  // Builds the path from the base directory and reads the file; a missing
  // file gives no entries. Without a base directory no file is kept.
  explicit CAnalyzerState(const char* name);

  // Value of the first entry with exactly `key`, cut to size - 1 and
  // terminated; false when there is none.
  bool getValue(const char* key, char* out, size_t size) const;
  // Replaces the value of the first entry with `key` or appends an entry,
  // then rewrites the file (through a temporary file renamed over it). False
  // when the file could not be written (traced); the entry is kept.
  bool setValue(const char* key, const char* value);

  const std::string& getPath() const { return _path; }

 private:
  struct Entry {
    std::string key;
    std::string value;
  };

  void read();
  bool write() const;
  Entry* findEntry(const char* key);
  const Entry* findEntry(const char* key) const;
  void addEntry(const std::string& key, const std::string& value);

  std::string _path;
  std::vector<Entry> _entries;
};
