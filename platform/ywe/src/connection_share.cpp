#include "connection_share.h"

#include <algorithm>
#include <vector>

namespace ywe {

ConnectionShare::Decision ConnectionShare::admit(const void* id, uid_t user, int64_t nowMs) {
  std::lock_guard<std::mutex> lock(_mutex);
  if (_entries.size() < _bound) {
    _entries[id] = Entry{user, false, nowMs};
    return Decision{true, nullptr};
  }
  std::map<uid_t, unsigned> held;
  for (const auto& e : _entries) held[e.second.user]++;
  const unsigned users = static_cast<unsigned>(held.size() + (held.count(user) == 0 ? 1 : 0));
  const unsigned share = std::max(1u, _bound / users);
  if (held[user] >= share) return Decision{false, nullptr};
  // The users above their share, the one holding the most first.
  std::vector<std::pair<unsigned, uid_t>> above;
  for (const auto& h : held)
    if (h.first != user && h.second > share) above.emplace_back(h.second, h.first);
  std::sort(above.begin(), above.end(), [](const std::pair<unsigned, uid_t>& a, const std::pair<unsigned, uid_t>& b) {
    return a.first != b.first ? a.first > b.first : a.second < b.second;
  });
  for (const auto& candidate : above) {
    auto longest = _entries.end();
    for (auto e = _entries.begin(); e != _entries.end(); ++e)
      if (e->second.user == candidate.second && !e->second.inRequest &&
          (longest == _entries.end() || e->second.silentSinceMs < longest->second.silentSinceMs))
        longest = e;
    if (longest == _entries.end()) continue;  // every one in a request
    const void* taken = longest->first;
    _entries.erase(longest);
    _entries[id] = Entry{user, false, nowMs};
    return Decision{true, taken};
  }
  return Decision{false, nullptr};
}

void ConnectionShare::requestStarted(const void* id) {
  std::lock_guard<std::mutex> lock(_mutex);
  auto e = _entries.find(id);
  if (e != _entries.end()) e->second.inRequest = true;
}

void ConnectionShare::requestEnded(const void* id, int64_t nowMs) {
  std::lock_guard<std::mutex> lock(_mutex);
  auto e = _entries.find(id);
  if (e == _entries.end()) return;
  e->second.inRequest = false;
  e->second.silentSinceMs = nowMs;
}

void ConnectionShare::closed(const void* id) {
  std::lock_guard<std::mutex> lock(_mutex);
  _entries.erase(id);
}

unsigned ConnectionShare::counted() const {
  std::lock_guard<std::mutex> lock(_mutex);
  return static_cast<unsigned>(_entries.size());
}

unsigned ConnectionShare::countedOf(uid_t user) const {
  std::lock_guard<std::mutex> lock(_mutex);
  unsigned n = 0;
  for (const auto& e : _entries) n += e.second.user == user ? 1 : 0;
  return n;
}

}  // namespace ywe
