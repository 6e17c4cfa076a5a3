/*
 * Picks the index of an existing holder that should give way to a newcomer user, or returns -1.
 * Holders are counted per user, with the newcomer included, and users are tried from most holders
 * down. Another user gives way only above the share. The chosen holder is the unpinned one with
 * the lowest rank, then the earliest silentSince.
 */
#include "fair_share.h"

#include <algorithm>
#include <map>
#include <utility>

int ycs::chooseGiveWay(const std::vector<ShareHolder>& holders, uid_t newcomer, size_t bound,
                       const FairShareRules& rules) {
  std::map<uid_t, size_t> held;
  held[newcomer];
  for (const ShareHolder& h : holders) ++held[h.user];
  // With bound 10, user A holding 5, user B holding 2 and newcomer C holding none, the share is 3
  // when minShare is at most 3, so A gives way.
  const size_t share = std::max(rules.minShare, bound / held.size());
  if (rules.refuseAtShare && held[newcomer] >= share) return -1;
  // Users in the order they give: the most first.
  std::vector<std::pair<size_t, uid_t>> order;
  for (const auto& h : held) order.emplace_back(h.second, h.first);
  std::stable_sort(order.begin(), order.end(), [&](const std::pair<size_t, uid_t>& a, const std::pair<size_t, uid_t>& b) {
    if (a.first != b.first) return a.first > b.first;
    return rules.ownUserFirst && a.second == newcomer && b.second != newcomer;
  });
  for (const auto& [count, user] : order) {
    const bool own = user == newcomer;
    if (!own && count <= share) continue;
    int chosen = -1;
    for (size_t i = 0; i < holders.size(); ++i) {
      const ShareHolder& h = holders[i];
      if (h.user != user || h.pinned || (own && !h.givesToOwnUser)) continue;
      if (chosen >= 0) {
        const ShareHolder& c = holders[static_cast<size_t>(chosen)];
        if (h.rank != c.rank ? h.rank > c.rank : h.silentSince >= c.silentSince) continue;
      }
      chosen = static_cast<int>(i);
    }
    if (chosen >= 0) return chosen;
  }
  return -1;
}
