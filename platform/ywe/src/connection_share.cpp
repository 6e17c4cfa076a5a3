/*
 * Counts connections per local user up to a bound, and at the bound asks ycs::chooseGiveWay which
 * counted connection a newcomer may displace. Every member works under _mutex on _entries, keyed
 * by the connection's id. requestStarted and requestEnded only mark an entry busy or silent, which
 * that choice reads.
 */
#include "connection_share.h"

#include <vector>

#include "fair_share.h"

namespace ywe {

ConnectionShare::Decision ConnectionShare::admit(const void* id, uid_t user, int64_t nowMs) {
  std::lock_guard<std::mutex> lock(_mutex);
  // Below the bound the newcomer is counted with no choice made; a repeated id replaces its entry.
  if (_entries.size() < _bound) {
    _entries[id] = Entry{user, false, nowMs};
    return Decision{true, nullptr};
  }
  std::vector<ycs::ShareHolder> holders;
  std::vector<std::map<const void*, Entry>::iterator> at;
  holders.reserve(_entries.size());
  at.reserve(_entries.size());
  // holders and at are filled in the same map order, so the index chosen names the entry found at
  // that index in at.
  for (auto e = _entries.begin(); e != _entries.end(); ++e) {
    holders.push_back({e->second.user, e->second.inRequest, false, 0, e->second.silentSinceMs});
    at.push_back(e);
  }
  ycs::FairShareRules rules;
  rules.refuseAtShare = true;
  rules.minShare = 1;
  const int chosen = ycs::chooseGiveWay(holders, user, _bound, rules);
  // Refused: nothing is counted or erased.
  if (chosen < 0) return Decision{false, nullptr};
  const void* taken = at[static_cast<size_t>(chosen)]->first;
  _entries.erase(at[static_cast<size_t>(chosen)]);
  _entries[id] = Entry{user, false, nowMs};
  return Decision{true, taken};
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
