// Atomic situation lists: duplicates, walk order, value cut, clean-up on a
// fixed clock.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "atomicSituations.h"
#include "qkv1.h"

namespace {

class AtomicTest : public ::testing::Test {
 protected:
  void SetUp() override { QKV1_SetTestClock(now); }
  void TearDown() override { QKV1_ClearTestClock(); }
  void advanceTo(time_t t) {
    now = t;
    QKV1_SetTestClock(now);
  }
  // The rule the take-action callback applies: clean up when more than
  // interval - 10 seconds passed, then refuse a value already seen.
  bool command(atomicEventList* list, int interval, const char* value) {
    if (now - list->getLastCleanupTime() > interval - 10) {
      list->cleanupEntries(interval);
      list->setLastCleanupTime(now);
    }
    if (atomicEventEntry* e = list->findEntry(value)) {
      e->setTime(list->getLastCleanupTime());
      return false;
    }
    list->addEntry(value);
    return true;
  }
  time_t now = 1700000000;
};

TEST_F(AtomicTest, SituationsKeepTheirOrderAndTheFirstOfANameWins) {
  atomicSituationList list;
  ASSERT_NE(list.addEntry("SIT1", 3), nullptr);
  EXPECT_EQ(list.addEntry("SIT1", 3), nullptr);
  atomicSituationEntry* second = list.addEntry("SIT1", 4);
  ASSERT_NE(second, nullptr);
  ASSERT_NE(list.addEntry("SIT2", 5), nullptr);
  EXPECT_EQ(list.addEntry("", 5), nullptr);
  EXPECT_EQ(list.getNoOfElements(), 3);
  atomicSituationEntry* first = list.findEntry("SIT1");
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->getColumnNumber(), 3);
  EXPECT_EQ(first->getNext(), second);
  EXPECT_EQ(second->getNext()->getSituationName(), std::string("SIT2"));
  EXPECT_EQ(second->getNext()->getNext(), first);
  EXPECT_EQ(list.findEntry("SIT3"), nullptr);
}

TEST_F(AtomicTest, ValuesAreCutTo64Characters) {
  atomicSituationEntry entry(nullptr, "SIT", 2);
  atomicEventList* values = entry.addAtomicEventList();
  ASSERT_NE(values, nullptr);
  const std::string a = std::string(64, 'v') + std::string(16, 'a');
  const std::string b = std::string(64, 'v') + std::string(16, 'b');
  atomicEventEntry* e = values->addEntry(a.c_str());
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(std::string(e->getValue()), std::string(64, 'v'));
  EXPECT_EQ(values->findEntry(b.c_str()), e);
  EXPECT_EQ(values->addEntry(""), nullptr);
}

TEST_F(AtomicTest, CleanUpWithIntervalSixty) {
  atomicSituationEntry entry(nullptr, "SIT", 2);
  atomicEventList* values = entry.addAtomicEventList();
  const time_t t0 = now;
  EXPECT_TRUE(command(values, 60, "A"));   // added at t0
  EXPECT_TRUE(command(values, 60, "B"));
  EXPECT_FALSE(command(values, 60, "A"));  // duplicate, no clean-up yet
  advanceTo(t0 + 51);                      // first clean-up: both stay
  EXPECT_FALSE(command(values, 60, "B"));  // B seen again between clean-ups
  EXPECT_EQ(values->getNoOfElements(), 2);
  advanceTo(t0 + 102);                     // second clean-up: A not seen since
  EXPECT_FALSE(command(values, 60, "B"));
  EXPECT_EQ(values->getNoOfElements(), 1);
  EXPECT_TRUE(command(values, 60, "A"));   // accepted again
  advanceTo(t0 + 102 + 120);               // more than 119 s after everything
  EXPECT_TRUE(command(values, 60, "C"));
  EXPECT_EQ(values->getNoOfElements(), 1);
  EXPECT_EQ(values->findEntry("A"), nullptr);
  EXPECT_EQ(values->findEntry("B"), nullptr);
}

TEST_F(AtomicTest, AValueOlderThanTheExpirationLeavesAtTheFirstCleanUp) {
  atomicSituationEntry entry(nullptr, "SIT", 2);
  atomicEventList* values = entry.addAtomicEventList();
  EXPECT_TRUE(command(values, 60, "A"));
  advanceTo(now + 120);
  EXPECT_TRUE(command(values, 60, "A"));
  EXPECT_EQ(values->getNoOfElements(), 1);
}

TEST_F(AtomicTest, RuleStopDropsTheValuesSeen) {
  atomicSituationList list;
  atomicSituationEntry* sit = list.addEntry("SIT", 2);
  atomicEventList* values = sit->addAtomicEventList();
  EXPECT_TRUE(command(values, 60, "A"));
  EXPECT_FALSE(command(values, 60, "A"));
  sit->removeAtomicEventList();
  EXPECT_EQ(sit->getAtomicEventList(), nullptr);
  values = sit->addAtomicEventList();
  EXPECT_TRUE(command(values, 60, "A"));
}

TEST_F(AtomicTest, RuleStopAndCommandsAreSafeUnderTheListLock) {
  atomicSituationList list;
  atomicSituationEntry* sit = list.addEntry("SIT", 2);
  int lost = 0;          // values not found right after they were added
  int sinceCreated = 0;  // values added to the list in force
  int created = 0;       // lists the commands had to make
  std::thread commands([&] {
    for (int i = 0; i < 2000; ++i) {
      list.lock();
      atomicSituationEntry* e = list.findEntry("SIT");
      atomicEventList* values = e->getAtomicEventList();
      if (!values) {
        values = e->addAtomicEventList();
        ++created;
        sinceCreated = 0;
      }
      const std::string value = std::to_string(i);
      if (values->addEntry(value.c_str())) ++sinceCreated;
      if (!values->findEntry(value.c_str())) ++lost;
      list.unlock();
    }
  });
  int removed = 0;
  for (int i = 0; i < 2000; ++i) {
    list.lock();
    if (sit->getAtomicEventList()) ++removed;
    sit->removeAtomicEventList();
    list.unlock();
  }
  commands.join();
  EXPECT_EQ(lost, 0);
  EXPECT_GE(created, 1);
  // Every list the commands made was dropped by a rule stop, except the one
  // still in force, which holds exactly what was added since it was made.
  const bool inForce = sit->getAtomicEventList() != nullptr;
  EXPECT_EQ(created, removed + (inForce ? 1 : 0));
  if (inForce) {
    EXPECT_EQ(sit->getAtomicEventList()->getNoOfElements(), sinceCreated);
  }
}

TEST_F(AtomicTest, RemovingEntriesKeepsTheRingConsistent) {
  atomicSituationEntry entry(nullptr, "SIT", 2);
  atomicEventList* values = entry.addAtomicEventList();
  for (const char* v : {"1", "2", "3"}) values->addEntry(v);
  values->removeEntry(values->findEntry("1"));
  values->removeEntry(values->findEntry("3"));
  EXPECT_EQ(values->getNoOfElements(), 1);
  ASSERT_NE(values->findEntry("2"), nullptr);
  EXPECT_NE(values->addEntry("4"), nullptr);
  EXPECT_EQ(values->findEntry("2")->getNext(), values->findEntry("4"));
  values->emptyList();
  EXPECT_EQ(values->getNoOfElements(), 0);
  EXPECT_EQ(values->findEntry("2"), nullptr);
}

}  // namespace
