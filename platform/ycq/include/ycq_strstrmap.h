// The configuration library's map of texts to texts.
#pragma once

#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "ycq_array.h"
#include "ycq_string.h"

namespace YCQ {

// Keys keep the order of their first put; a put of a present key replaces
// its value in place. Every operation takes the map's reader/writer lock, so
// any number of readers may run at once and a writer excludes them.
// A copy is a deep copy that shares nothing with the original.
class StrStrMap {
 public:
  StrStrMap() = default;
  StrStrMap(const StrStrMap& other);
  StrStrMap& operator=(const StrStrMap& other);
  virtual ~StrStrMap();

  void put(const String& key, const String& value);
  // True and the value when the key is present; false leaves value as it was.
  bool get(const String& key, String& value) const;
  void removeAll();
  // The keys in the order of their first put.
  Array<String> getKeys() const;
  unsigned getSize() const;

 private:
  mutable std::shared_mutex _lock;  // guards the two below
  std::vector<std::pair<String, String>> _entries;
  std::unordered_map<std::string, size_t> _index;  // key -> position in _entries
};

}  // namespace YCQ
