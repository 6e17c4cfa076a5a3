// Which holder of a full bound gives way to a newcomer, with the rules each
// server adds: the RPC stream server's (the newcomer's own user gives first
// among equals, any idle one of its own), the hub's slots (one that never
// completed a message gives first, and only such a one to its own user)
// and the web server's (never to its own user, refused at its share).
#include <gtest/gtest.h>

#include <vector>

#include "fair_share.h"
#include "peer_user.h"

namespace {

using ycs::ShareHolder;

const uid_t kRoot = 0, kOther = 1001, kThird = 1002, kFourth = 1003;

enum class Server { kRpc, kHub, kWeb };

struct Conn {
  uid_t user;
  bool pinned;
  int64_t silentSince;
  bool spoke = true;  // the hub: completed a message
};

struct Case {
  const char* name;
  Server server;
  std::vector<Conn> conns;
  uid_t newcomer;
  int chosen;  // index, or -1: the newcomer is refused
};

// The holders and rules the server's caller builds.
int choose(const Case& c) {
  std::vector<ShareHolder> holders;
  ycs::FairShareRules rules;
  for (const Conn& k : c.conns) {
    switch (c.server) {
      case Server::kRpc: holders.push_back({k.user, k.pinned, true, 0, k.silentSince}); break;
      case Server::kHub: holders.push_back({k.user, k.pinned, !k.spoke, k.spoke ? 1 : 0, k.silentSince}); break;
      case Server::kWeb: holders.push_back({k.user, k.pinned, false, 0, k.silentSince}); break;
    }
  }
  if (c.server == Server::kRpc) rules.ownUserFirst = true;
  if (c.server == Server::kWeb) {
    rules.refuseAtShare = true;
    rules.minShare = 1;
  }
  return ycs::chooseGiveWay(holders, c.newcomer, holders.size(), rules);
}

TEST(FairShare, TakenFromTheUserWhoHoldsTheMostSilentLongestFirst) {
  const Case cases[] = {
      // The rule itself, as the RPC stream server applies it.
      {"one user: the silent longest", Server::kRpc, {{kRoot, false, 30}, {kRoot, false, 10}, {kRoot, false, 20}},
       kRoot, 1},
      {"another user's flood never takes root's one", Server::kRpc,
       {{kRoot, false, 1}, {kOther, false, 50}, {kOther, false, 40}, {kOther, false, 60}}, kOther, 2},
      {"root's newcomer takes from the flood too", Server::kRpc,
       {{kRoot, false, 1}, {kOther, false, 50}, {kOther, false, 40}, {kOther, false, 60}}, kRoot, 2},
      {"a third user's newcomer takes from the one who holds the most", Server::kRpc,
       {{kRoot, false, 1}, {kRoot, false, 2}, {kOther, false, 50}, {kOther, false, 40}, {kOther, false, 60},
        {kOther, false, 70}},
       kThird, 3},
      {"equal holders: the newcomer's own user gives", Server::kRpc,
       {{kRoot, false, 1}, {kRoot, false, 2}, {kOther, false, 50}, {kOther, false, 40}}, kOther, 3},
      {"in the middle of a call never, even silent the longest", Server::kRpc,
       {{kRoot, true, 1}, {kRoot, false, 20}, {kRoot, false, 30}}, kRoot, 1},
      {"the most holder all busy: the next one above its share", Server::kRpc,
       {{kOther, true, 1}, {kOther, true, 2}, {kOther, true, 3}, {kRoot, false, 9}, {kRoot, false, 8},
        {kRoot, false, 7}, {kThird, false, 5}},
       kThird, 5},
      {"the others at their share: the newcomer's own user gives", Server::kRpc,
       {{kOther, true, 1}, {kOther, true, 2}, {kOther, true, 3}, {kRoot, false, 9}, {kRoot, false, 8},
        {kThird, false, 5}},
       kThird, 5},
      {"the most holder all busy, the rest at their share: refused", Server::kRpc,
       {{kOther, true, 1}, {kOther, true, 2}, {kOther, true, 3}, {kRoot, false, 9}}, kThird, -1},
      {"every connection busy: refused", Server::kRpc, {{kRoot, true, 1}, {kRoot, true, 2}}, kRoot, -1},
      {"peers of no local user count as one user", Server::kRpc,
       {{ycs::kUnknownUser, false, 5}, {ycs::kUnknownUser, false, 4}, {ycs::kUnknownUser, false, 6},
        {kRoot, false, 1}},
       kRoot, 1},
      {"equal holders above their share: the newcomer's own user first", Server::kRpc,
       {{kRoot, false, 1}, {kRoot, false, 2}, {kRoot, false, 3}, {kOther, false, 4}, {kOther, false, 5},
        {kOther, false, 6}, {kThird, false, 7}},
       kOther, 3},
      {"more users than the bound: a share of none", Server::kRpc,
       {{kRoot, false, 1}, {kOther, false, 2}, {kThird, false, 3}}, kFourth, 0},
      {"silent as long: the first", Server::kRpc, {{kRoot, false, 7}, {kRoot, false, 7}}, kRoot, 0},

      // The hub: one that never completed a message gives first.
      {"the hub: a silent speaker keeps its slot before a mute one", Server::kHub,
       {{kOther, false, 1}, {kOther, false, 50, false}, {kOther, false, 2}, {kRoot, false, 3}}, kRoot, 1},
      {"the hub: of the mute ones the silent longest", Server::kHub,
       {{kOther, false, 60, false}, {kOther, false, 50, false}, {kOther, false, 2}, {kRoot, false, 3}}, kRoot, 1},
      {"the hub: its own user's speaker never gives to it", Server::kHub,
       {{kRoot, false, 1}, {kRoot, false, 2}, {kRoot, false, 3}}, kRoot, -1},
      {"the hub: its own user's mute one gives to it", Server::kHub,
       {{kRoot, false, 1}, {kRoot, false, 9, false}, {kRoot, false, 3}}, kRoot, 1},
      {"the hub: equal holders above their share, the lower user gives first", Server::kHub,
       {{kRoot, false, 1}, {kRoot, false, 2}, {kRoot, false, 3}, {kOther, false, 4}, {kOther, false, 5, false},
        {kOther, false, 6}, {kThird, false, 7}},
       kOther, 0},
      {"the hub: equal holders at their share, its own user's mute one", Server::kHub,
       {{kOther, false, 1}, {kOther, false, 2, false}, {kRoot, false, 3}, {kRoot, false, 4, false}}, kOther, 1},
      {"the hub: a registered one never gives, the next user above its share does", Server::kHub,
       {{kOther, true, 1}, {kOther, true, 2}, {kOther, true, 3}, {kRoot, false, 9}, {kRoot, false, 8},
        {kRoot, false, 7}, {kThird, false, 5}},
       kThird, 5},

      // The web server: never to its own user, refused at its share.
      {"the web: the silent longest of the user holding the most", Server::kWeb,
       {{kOther, false, 50}, {kOther, false, 10}, {kOther, false, 30}, {kThird, false, 0}}, kFourth, 1},
      {"the web: a newcomer at its share is refused though another is above", Server::kWeb,
       {{kRoot, false, 1}, {kRoot, false, 2}, {kOther, false, 3}, {kOther, false, 4}, {kOther, false, 5},
        {kThird, false, 6}},
       kRoot, -1},
      {"the web: a newcomer below its share takes from the user above", Server::kWeb,
       {{kRoot, false, 1}, {kOther, false, 2}, {kOther, false, 3}, {kOther, false, 4}}, kRoot, 1},
      {"the web: more users than the bound, a share of one", Server::kWeb,
       {{kRoot, false, 1}, {kOther, false, 2}, {kThird, false, 3}}, kFourth, -1},
      {"the web: one in a request is never taken", Server::kWeb,
       {{kOther, true, 1}, {kOther, false, 2}, {kRoot, false, 3}, {kOther, false, 4}}, kThird, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.chosen, choose(c));
  }
}

// The bound need not be the holders counted: the share is the bound over
// the users.
TEST(FairShare, TheShareIsTheBoundOverTheUsers) {
  const std::vector<ShareHolder> holders = {{kRoot, false, true, 0, 1}, {kOther, false, true, 0, 2},
                                            {kOther, false, true, 0, 3}};
  // Three users with the newcomer's: a share of 2 for a bound of 6, 1 for 3.
  EXPECT_EQ(-1, ycs::chooseGiveWay(holders, kThird, 6));
  EXPECT_EQ(1, ycs::chooseGiveWay(holders, kThird, 3));
  // A bound of 2: a share of none, unless a least share is set.
  ycs::FairShareRules rules;
  EXPECT_EQ(0, ycs::chooseGiveWay({{kRoot, false, true, 0, 1}, {kOther, false, true, 0, 2}}, kThird, 2, rules));
  rules.minShare = 1;
  EXPECT_EQ(-1, ycs::chooseGiveWay({{kRoot, false, true, 0, 1}, {kOther, false, true, 0, 2}}, kThird, 2, rules));
}

}  // namespace
