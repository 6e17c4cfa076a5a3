#include "ycq_strstrmap.h"

#include <mutex>

namespace YCQ {

StrStrMap::StrStrMap() : _storage(std::make_shared<Storage>()) {}

StrStrMap::StrStrMap(const StrStrMap& other) : _storage(other._storage) {}

StrStrMap& StrStrMap::operator=(const StrStrMap& other) {
  _storage = other._storage;
  return *this;
}

StrStrMap::~StrStrMap() {}

void StrStrMap::put(const String& key, const String& value) {
  Storage& s = *_storage;
  std::unique_lock<std::shared_mutex> g(s.lock);
  auto it = s.index.find(key.str());
  if (it != s.index.end()) {
    s.entries[it->second].second = value;
    return;
  }
  s.index.emplace(key.str(), s.entries.size());
  s.entries.emplace_back(key, value);
}

bool StrStrMap::get(const String& key, String& value) const {
  const Storage& s = *_storage;
  std::shared_lock<std::shared_mutex> g(s.lock);
  auto it = s.index.find(key.str());
  if (it == s.index.end()) return false;
  value = s.entries[it->second].second;
  return true;
}

void StrStrMap::removeAll() {
  Storage& s = *_storage;
  std::unique_lock<std::shared_mutex> g(s.lock);
  s.entries.clear();
  s.index.clear();
}

Array<String> StrStrMap::getKeys() const {
  const Storage& s = *_storage;
  std::shared_lock<std::shared_mutex> g(s.lock);
  Array<String> keys;
  keys.reserveCapacity(static_cast<unsigned>(s.entries.size()));
  for (const auto& e : s.entries) keys.append(e.first);
  return keys;
}

unsigned StrStrMap::getSize() const {
  const Storage& s = *_storage;
  std::shared_lock<std::shared_mutex> g(s.lock);
  return static_cast<unsigned>(s.entries.size());
}

}  // namespace YCQ
