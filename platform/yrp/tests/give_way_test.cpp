// Which connection gives way to a newcomer at the stream server's limit.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server_internal.h"

namespace {

// conns are in the order given, and chosen indexes them.
struct Case {
  const char* name;
  std::vector<yrp::ConnShape> conns;  // user, busy, last active
  uid_t newcomer;
  int chosen;  // index, or -1: the newcomer is refused
};

const uid_t kRoot = 0, kOther = 1001, kThird = 1002;

// Busy connections are never chosen. The user holding the most connections gives first, its lowest
// last-active value marking the one silent longest. Equal holders make the newcomer's own user
// give. Peers of no local user count as one user. With no candidate, -1 means the newcomer is
// refused.
TEST(GiveWay, TakenFromTheUserWhoHoldsTheMostSilentLongestFirst) {
  const Case cases[] = {
      {"one user: the silent longest", {{kRoot, false, 30}, {kRoot, false, 10}, {kRoot, false, 20}},
       kRoot, 1},
      {"another user's flood never takes root's one",
       {{kRoot, false, 1}, {kOther, false, 50}, {kOther, false, 40}, {kOther, false, 60}}, kOther, 2},
      {"root's newcomer takes from the flood too",
       {{kRoot, false, 1}, {kOther, false, 50}, {kOther, false, 40}, {kOther, false, 60}}, kRoot, 2},
      {"a third user's newcomer takes from the one who holds the most",
       {{kRoot, false, 1}, {kRoot, false, 2}, {kOther, false, 50}, {kOther, false, 40},
        {kOther, false, 60}, {kOther, false, 70}},
       kThird, 3},
      {"equal holders: the newcomer's own user gives",
       {{kRoot, false, 1}, {kRoot, false, 2}, {kOther, false, 50}, {kOther, false, 40}}, kOther, 3},
      {"in the middle of a call never, even silent the longest",
       {{kRoot, true, 1}, {kRoot, false, 20}, {kRoot, false, 30}}, kRoot, 1},
      {"the most holder all busy: the next one above its share",
       {{kOther, true, 1}, {kOther, true, 2}, {kOther, true, 3}, {kRoot, false, 9}, {kRoot, false, 8},
        {kRoot, false, 7}, {kThird, false, 5}},
       kThird, 5},
      {"the others at their share: the newcomer's own user gives",
       {{kOther, true, 1}, {kOther, true, 2}, {kOther, true, 3}, {kRoot, false, 9}, {kRoot, false, 8},
        {kThird, false, 5}},
       kThird, 5},
      {"the most holder all busy, the rest at their share: refused",
       {{kOther, true, 1}, {kOther, true, 2}, {kOther, true, 3}, {kRoot, false, 9}}, kThird, -1},
      {"every connection busy: refused", {{kRoot, true, 1}, {kRoot, true, 2}}, kRoot, -1},
      {"peers of no local user count as one user",
       {{yrp::kUnknownUser, false, 5}, {yrp::kUnknownUser, false, 4}, {yrp::kUnknownUser, false, 6},
        {kRoot, false, 1}},
       kRoot, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case is checked separately, so one wrong choice does not hide the others.
    EXPECT_EQ(c.chosen, yrp::chooseGiveWay(c.conns, c.newcomer));
  }
}

}  // namespace
