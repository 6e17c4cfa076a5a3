// The waiting list: ring order, walks with deferred removal, removal by
// key and by connection, the remembered data waiter and the move to head.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DCwaitingList.h"
#include "dchFields.h"

namespace {

class WaitingListTest : public ::testing::Test {
 protected:
  // Adds a data waiter named `group` on connection `sock`.
  DCwaitingListEntry* add(const std::string& group, int sock = 0, uint16_t type = DCH_dc_waitOnData) {
    // The 16 bytes are stored as the waiter's client address, with a length of 16.
    const char addr[16] = {2, 0, 1, 2, 127, 0, 0, 1};
    EXPECT_EQ(list.addEntry("APP", group.c_str(), static_cast<int16_t>(type), addr, sizeof addr, sock, "NULL", 1), 0);
    DCwaitingListEntry* e = list.getHead();
    while (e->next != list.getHead()) e = e->next;
    return e;  // the last in walk order
  }
  // Groups in walk order (the walk is ended).
  std::vector<std::string> order() {
    std::vector<std::string> out;
    // nextEntry(true) opens a walk at the head and nextEntry(false) continues it; null ends the
    // walk.
    for (DCwaitingListEntry* e = list.nextEntry(true); e; e = list.nextEntry(false)) out.push_back(e->attrGroup);
    // endWalk closes the walk so that entries marked during it can leave.
    list.endWalk();
    return out;
  }
  DCwaitingListEntry* lastWaiter = nullptr;
  // The list is given the address of lastWaiter; the tests expect it to set that to null when it
  // removes the entry pointed to.
  DCwaitingList list{&lastWaiter};
};

using Names = std::vector<std::string>;

TEST_F(WaitingListTest, WalksMeetEntriesInOrderOfAddition) {
  // An empty list gives null at once, but the walk is still closed.
  EXPECT_EQ(list.nextEntry(true), nullptr);
  list.endWalk();
  add("A");
  add("B");
  add("C");
  EXPECT_EQ(order(), (Names{"A", "B", "C"}));
  EXPECT_EQ(list.getNoOfElements(), 3);
  // Without an open walk there is no next entry.
  EXPECT_EQ(list.nextEntry(false), nullptr);
}

TEST_F(WaitingListTest, FieldsAreCopiedWithinTheirSizes) {
  const std::string longName(100, 'n');
  std::vector<char> addr(400, 7);
  // The 100-character names and 400-byte address must be cut to 20, 32 and 32 characters and to
  // 256 bytes.
  ASSERT_EQ(list.addEntry(longName.c_str(), longName.c_str(), 5, addr.data(), 400, 9, longName.c_str(), 3), 0);
  const DCwaitingListEntry* e = list.getHead();
  EXPECT_EQ(std::string(e->applName), std::string(20, 'n'));
  EXPECT_EQ(std::string(e->attrGroup), std::string(32, 'n'));
  EXPECT_EQ(std::string(e->sourceName), std::string(32, 'n'));
  EXPECT_EQ(e->clientAddrLen, 256);
  EXPECT_EQ(e->connectedSockFD, 9);
  EXPECT_EQ(e->actionType, 3);
  EXPECT_EQ(e->sendFailedCount, 0);
  EXPECT_EQ(e->markForDelete, 0);
}

TEST_F(WaitingListTest, MarkedEntriesLeaveAtTheEndOfTheWalk) {
  add("A");
  DCwaitingListEntry* b = add("B");
  add("C");
  lastWaiter = b;
  // Inside an open walk, removeEntry1 only marks entries, so the count stays 3 until endWalk.
  for (DCwaitingListEntry* e = list.nextEntry(true); e; e = list.nextEntry(false))
    if (std::string(e->attrGroup) != "C") {
      EXPECT_EQ(list.removeEntry1(e), 0);
    }
  EXPECT_EQ(list.getNoOfElements(), 3);
  list.endWalk();
  EXPECT_EQ(order(), (Names{"C"}));
  EXPECT_EQ(lastWaiter, nullptr);
  DCwaitingListEntry stranger{};
  // An entry that is not on the list gives 1.
  EXPECT_EQ(list.removeEntry1(&stranger), 1);
}

TEST_F(WaitingListTest, RemovingTheHeadMakesTheNewestTheHead) {
  add("A");
  add("B");
  add("C");
  ASSERT_EQ(list.removeEntry2(static_cast<int16_t>(DCH_dc_waitOnData), "APP", "A"), 0);
  // With A gone, the newest entry, C, leads the walk.
  EXPECT_EQ(order(), (Names{"C", "B"}));
  EXPECT_EQ(list.removeEntry2(static_cast<int16_t>(DCH_dc_waitOnData), "APP", "A"), 1);
  // The key includes the waiter type, so a status key does not match data waiter B.
  EXPECT_EQ(list.removeEntry2(static_cast<int16_t>(DCH_dc_waitForDPStatus), "APP", "B"), 1);
}

TEST_F(WaitingListTest, RemoveByKeyTakesTheFirstOfDuplicates) {
  DCwaitingListEntry* first = add("G", 4);
  add("G", 5);
  lastWaiter = first;
  // Of the two "G" waiters, the one added first (on connection 4) is removed.
  ASSERT_EQ(list.removeEntry2(static_cast<int16_t>(DCH_dc_waitOnData), "APP", "G"), 0);
  ASSERT_EQ(list.getNoOfElements(), 1);
  EXPECT_EQ(list.getHead()->connectedSockFD, 5);
  EXPECT_EQ(lastWaiter, nullptr);
}

TEST_F(WaitingListTest, CleanupRemovesEveryEntryOfAConnection) {
  add("A", 7);
  DCwaitingListEntry* b = add("B", 8);
  // Cleanup by connection ignores waiter type, so status waiter C goes too.
  add("C", 7, DCH_dc_waitForDPStatus);
  add("D", 0);
  DCwaitingListEntry* a = list.getHead();
  lastWaiter = a;
  list.cleanupEntries(7);
  // Head A is removed, so the newest entry, D, becomes the head.
  EXPECT_EQ(order(), (Names{"D", "B"}));
  EXPECT_EQ(lastWaiter, nullptr);
  lastWaiter = b;
  list.cleanupEntries(0);  // connection-less waiters are not a connection
  EXPECT_EQ(list.getNoOfElements(), 2);
  EXPECT_EQ(lastWaiter, b);
}

TEST_F(WaitingListTest, MoveToHeadKeepsTheOthersInOrder) {
  for (const char* g : {"A", "B", "C", "D"}) add(g);
  // The third entry in walk order, C.
  DCwaitingListEntry* c = list.getHead()->next->next;
  list.setHeadOfList(c);
  EXPECT_EQ(order(), (Names{"C", "A", "B", "D"}));
}

TEST_F(WaitingListTest, TheMoveThresholdGrowsByTwentyEvery101Moves) {
  add("A");
  DCwaitingListEntry* b = add("B");
  DCwaitingListEntry* a = list.getHead();
  EXPECT_EQ(list.getSetHeadOfListThreshold(), 20);
  const struct {
    int moves;
    int16_t threshold;
  } steps[] = {{100, 20}, {1, 40}, {100, 40}, {1, 60}};
  int n = 0;
  for (const auto& s : steps) {
    // Alternating b and a means every call moves a different entry to the head. The threshold
    // stays 20 for moves 1 to 100, is 40 after move 101, and is 60 after move 202.
    for (int i = 0; i < s.moves; ++i, ++n) list.setHeadOfList(n % 2 ? a : b);
    EXPECT_EQ(list.getSetHeadOfListThreshold(), s.threshold) << "after " << n << " moves";
  }
}

TEST_F(WaitingListTest, EntriesAddedDuringAWalkAreMetAtItsEnd) {
  add("A");
  std::vector<std::string> seen;
  for (DCwaitingListEntry* e = list.nextEntry(true); e; e = list.nextEntry(false)) {
    seen.push_back(e->attrGroup);
    // B is added only once, while A is current, and is expected to show up later in the same walk.
    if (seen.size() == 1) add("B");
  }
  list.endWalk();
  EXPECT_EQ(seen, (Names{"A", "B"}));
}

}  // namespace

namespace {

// Who may cancel a status waiter: only the client that made it.
struct OwnCase {
  const char* what;
  int sock;          // the requester's connection; 0: datagram
  const char* name;  // the requester's client name
  char port;         // last byte of the requester's address
  int16_t rc;        // removeOwnEntry's result
  Names left;        // owners (attrGroup) still waiting afterwards
};

TEST(WaitingListOwnEntryTest, OnlyTheRequestersOwnWaiterIsRemoved) {
  const OwnCase cases[] = {
      {"same connection and name", 7, "AGENT", 0, 0, {"OTHER", "UDP"}},
      {"same connection, other name", 7, "PEER", 0, 1, {"AGENT", "OTHER", "UDP"}},
      {"other connection, same name", 8, "AGENT", 0, 1, {"AGENT", "OTHER", "UDP"}},
      {"datagram from the same address", 0, "", 1, 0, {"AGENT", "OTHER"}},
      {"datagram from another port", 0, "", 2, 1, {"AGENT", "OTHER", "UDP"}},
      {"second connection's own", 9, "OTHER", 0, 0, {"AGENT", "UDP"}},
  };
  for (const OwnCase& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh list per case, built without a lastWaiter address.
    DCwaitingList list;
    const int16_t status = static_cast<int16_t>(DCH_dc_waitForDPStatus);
    const char tcpAddr[16] = {2, 0, 0, 9, 127, 0, 0, 1};
    // The two addresses differ only at index 3, which holds 9 or 1.
    const char udpAddr[16] = {2, 0, 0, 1, 127, 0, 0, 1};
    ASSERT_EQ(list.addEntry("NULL", "AGENT", status, tcpAddr, 16, 7, "NULL", 1, "AGENT"), 0);
    ASSERT_EQ(list.addEntry("NULL", "OTHER", status, tcpAddr, 16, 9, "NULL", 1, "OTHER"), 0);
    ASSERT_EQ(list.addEntry("NULL", "UDP", status, udpAddr, 16, 0, "NULL", 1, ""), 0);
    // A data waiter of the same client is never a status waiter.
    ASSERT_EQ(list.addEntry("APP", "DATA", static_cast<int16_t>(DCH_dc_waitOnData), tcpAddr, 16, 7, "NULL", 1,
                            "AGENT"),
              0);
    char requester[16] = {2, 0, 0, 1, 127, 0, 0, 1};
    // Index 3 is compared with the waiters' addresses: 1 matches the datagram waiter, and 2
    // matches none.
    requester[3] = c.port;
    EXPECT_EQ(list.removeOwnEntry(status, c.name, c.sock, requester, 16), c.rc);
    Names left;
    for (DCwaitingListEntry* e = list.nextEntry(true); e; e = list.nextEntry(false))
      if (e->waiterType == status) left.push_back(e->attrGroup);
    list.endWalk();
    EXPECT_EQ(left, c.left);
    // The count includes the DATA waiter, which no case removes.
    EXPECT_EQ(list.getNoOfElements(), static_cast<int32_t>(c.left.size()) + 1);
  }
}

}  // namespace
