/*
 * A String-to-String map that remembers insertion order. _entries holds the pairs in the order
 * they were first put, and _index maps each key's text to its position in _entries. The two must
 * always change together. A shared_mutex lets readers run side by side while writers hold it
 * alone.
 */
#include "ycq_strstrmap.h"

#include <mutex>

namespace YCQ {

StrStrMap::StrStrMap(const StrStrMap& other) {
  std::shared_lock<std::shared_mutex> g(other._lock);
  _entries = other._entries;
  _index = other._index;
}

StrStrMap& StrStrMap::operator=(const StrStrMap& other) {
  if (this == &other) return *this;
  // Copying into locals under the other map's lock, then swapping under ours, means the two locks
  // are never held at once, so two maps assigned to each other at the same time cannot deadlock.
  std::vector<std::pair<String, String>> entries;
  std::unordered_map<std::string, size_t> index;
  {
    std::shared_lock<std::shared_mutex> g(other._lock);
    entries = other._entries;
    index = other._index;
  }
  std::unique_lock<std::shared_mutex> g(_lock);
  _entries.swap(entries);
  _index.swap(index);
  return *this;
}

StrStrMap::~StrStrMap() {}

void StrStrMap::put(const String& key, const String& value) {
  std::unique_lock<std::shared_mutex> g(_lock);
  auto it = _index.find(key.str());
  if (it != _index.end()) {
    // A key that is already present keeps its position; only its value changes.
    _entries[it->second].second = value;
    return;
  }
  // The position is recorded before the append, so it equals the new pair's index.
  _index.emplace(key.str(), _entries.size());
  _entries.emplace_back(key, value);
}

bool StrStrMap::get(const String& key, String& value) const {
  std::shared_lock<std::shared_mutex> g(_lock);
  auto it = _index.find(key.str());
  if (it == _index.end()) return false;
  value = _entries[it->second].second;
  return true;
}

void StrStrMap::removeAll() {
  std::unique_lock<std::shared_mutex> g(_lock);
  _entries.clear();
  _index.clear();
}

Array<String> StrStrMap::getKeys() const {
  std::shared_lock<std::shared_mutex> g(_lock);
  Array<String> keys;
  keys.reserveCapacity(static_cast<unsigned>(_entries.size()));
  // Keys come back in the order they were first inserted.
  for (const auto& e : _entries) keys.append(e.first);
  return keys;
}

unsigned StrStrMap::getSize() const {
  std::shared_lock<std::shared_mutex> g(_lock);
  return static_cast<unsigned>(_entries.size());
}

}  // namespace YCQ
