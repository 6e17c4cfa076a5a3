#include "connection_share.h"

#include <gtest/gtest.h>

namespace {

using ywe::ConnectionShare;

// Connection ids: the addresses of the elements of a local table.
struct Ids {
  char slot[32];
  const void* operator[](int i) const { return &slot[i]; }
};

TEST(ConnectionShare, BelowTheBoundEveryNewcomerIsCounted) {
  ConnectionShare share(3);
  Ids id;
  for (int i = 0; i < 3; i++) {
    ConnectionShare::Decision d = share.admit(id[i], 1000, i);
    EXPECT_TRUE(d.admitted);
    EXPECT_EQ(nullptr, d.taken);
  }
  EXPECT_EQ(3u, share.counted());
}

TEST(ConnectionShare, AtTheBoundTheLongestSilentOfTheUserHoldingTheMostIsTaken) {
  ConnectionShare share(4);
  Ids id;
  // User 1 holds three, user 2 one; user 1's second is the longest silent.
  share.admit(id[0], 1, 50);
  share.admit(id[1], 1, 10);
  share.admit(id[2], 1, 30);
  share.admit(id[3], 2, 0);
  ConnectionShare::Decision d = share.admit(id[4], 3, 100);
  EXPECT_TRUE(d.admitted);
  EXPECT_EQ(id[1], d.taken);
  EXPECT_EQ(2u, share.countedOf(1));
  EXPECT_EQ(1u, share.countedOf(3));
  EXPECT_EQ(4u, share.counted());
  // Three users, shares of 4/3 = 1: user 3 holds its share and is refused.
  d = share.admit(id[5], 3, 110);
  EXPECT_FALSE(d.admitted);
  EXPECT_EQ(nullptr, d.taken);
  // A fourth user: user 1 still holds more than its share and gives again.
  d = share.admit(id[6], 4, 120);
  EXPECT_TRUE(d.admitted);
  EXPECT_EQ(id[2], d.taken);
  EXPECT_EQ(1u, share.countedOf(1));
}

TEST(ConnectionShare, NeverFromAUserAtOrBelowItsShare) {
  struct Case {
    const char* what;
    int first, second;  // connections of users 1 and 2 at the bound 4
    uid_t newcomer;
    bool admitted;
  } cases[] = {
      {"two users at their share, a third comes", 2, 2, 3, true},  // share 1: either gives
      {"a holder at its share asks for more", 2, 2, 1, false},
      {"the newcomer's user holds the most", 3, 1, 1, false},
      {"the other holds all", 4, 0, 2, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ConnectionShare share(4);
    Ids id;
    int n = 0;
    for (int i = 0; i < c.first; i++, n++) share.admit(id[n], 1, n);
    for (int i = 0; i < c.second; i++, n++) share.admit(id[n], 2, n);
    ConnectionShare::Decision d = share.admit(id[n], c.newcomer, 100);
    EXPECT_EQ(c.admitted, d.admitted);
    EXPECT_EQ(4u, share.counted());
    if (!c.admitted) {
      EXPECT_EQ(nullptr, d.taken);
    }
  }
}

TEST(ConnectionShare, AConnectionInARequestIsNeverTaken) {
  ConnectionShare share(2);
  Ids id;
  share.admit(id[0], 1, 0);
  share.admit(id[1], 1, 5);
  share.requestStarted(id[0]);
  ConnectionShare::Decision d = share.admit(id[2], 2, 10);
  EXPECT_TRUE(d.admitted);
  EXPECT_EQ(id[1], d.taken);  // the silent one, though the other was silent longer

  // Every connection of the user above its share in a request: refused.
  ConnectionShare busy(2);
  busy.admit(id[0], 1, 0);
  busy.admit(id[1], 1, 0);
  busy.requestStarted(id[0]);
  busy.requestStarted(id[1]);
  EXPECT_FALSE(busy.admit(id[2], 2, 10).admitted);
  // Once answered, a connection is silent from then and may be taken.
  busy.requestEnded(id[1], 20);
  d = busy.admit(id[3], 2, 30);
  EXPECT_TRUE(d.admitted);
  EXPECT_EQ(id[1], d.taken);
}

TEST(ConnectionShare, AClosedConnectionFreesItsPlace) {
  ConnectionShare share(1);
  Ids id;
  share.admit(id[0], 1, 0);
  EXPECT_FALSE(share.admit(id[1], 1, 1).admitted);
  share.closed(id[1]);  // a refused one was never counted
  EXPECT_EQ(1u, share.counted());
  share.closed(id[0]);
  EXPECT_TRUE(share.admit(id[2], 1, 2).admitted);
  EXPECT_EQ(nullptr, share.admit(id[3], 2, 3).taken);  // share max(1, 1/2): user 1 not above it
}

}  // namespace
