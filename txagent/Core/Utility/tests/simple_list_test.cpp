#include <gtest/gtest.h>

#include "CvqzThreadLibrary.h"
#include "TvqzSimpleList.h"

namespace {

class SimpleListTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(0, CvqzThreadLibrary::EnsureErrorRecord()); }

  void fill(std::initializer_list<int> indexes) {
    for (int i : indexes) ASSERT_EQ(0, list.Append(&items[i]));
  }
  // Items from the head, through First/Next.
  std::vector<int> contents() {
    std::vector<int> out;
    for (int* p = list.First(); p != nullptr; p = list.Next()) out.push_back(*p);
    return out;
  }
  static int errorCode() { return CvqzThreadLibrary::GetErrorRecord()->errorCode; }

  int items[5] = {10, 11, 12, 13, 14};
  TvqzSimpleList<int*> list;
};

}  // namespace

TEST_F(SimpleListTest, CursorWalksFromHeadToTail) {
  fill({0, 1, 2});
  EXPECT_EQ(3, list.Count());
  EXPECT_EQ((std::vector<int>{10, 11, 12}), contents());
  // Past the end: no item, and the location is appended to the trail.
  threadErrorRecord* record = CvqzThreadLibrary::GetErrorRecord();
  EXPECT_STREQ("TvqzSimpleList<T>::Next()", record->locations[record->currentIndex]);
}

TEST_F(SimpleListTest, FirstOnAnEmptyListGivesNoItem) {
  EXPECT_EQ(nullptr, list.First());
  EXPECT_EQ(VQZ_E_LIST_EMPTY, errorCode());
  EXPECT_EQ(nullptr, list.Next());
}

TEST_F(SimpleListTest, RemoveWithoutCursorIsRefused) {
  EXPECT_EQ(VQZ_E_LIST_NO_CURSOR, list.Remove());
  EXPECT_EQ(VQZ_E_LIST_NO_CURSOR, errorCode());
  fill({0});
  ASSERT_EQ(0, list.Remove());  // the only node: the list is empty again
  EXPECT_EQ(0, list.Count());
  EXPECT_EQ(VQZ_E_LIST_NO_CURSOR, list.Remove());
  EXPECT_EQ(nullptr, list.First());
}

TEST_F(SimpleListTest, RemoveMovesTheCursorToTheNeighbour) {
  // A second Remove acts on the cursor, so the list left after it shows
  // where the first Remove put the cursor.
  struct Case {
    const char* name;
    int steps;                // Next calls after First to place the cursor
    std::vector<int> afterTwo;
  };
  const Case cases[] = {
      {"head", 0, {12, 13}},    // 10 goes, cursor to the new head 11
      {"middle", 1, {10, 13}},  // 11 goes, cursor to its successor 12
      {"tail", 3, {10, 11}},    // 13 goes, cursor to the new tail 12
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TvqzSimpleList<int*> fresh;
    for (int i = 0; i < 4; ++i) ASSERT_EQ(0, fresh.Append(&items[i]));
    auto read = [&fresh] {
      std::vector<int> out;
      for (int* p = fresh.First(); p != nullptr; p = fresh.Next()) out.push_back(*p);
      return out;
    };
    fresh.First();
    for (int i = 0; i < c.steps; ++i) fresh.Next();
    ASSERT_EQ(0, fresh.Remove());
    ASSERT_EQ(0, fresh.Remove());
    EXPECT_EQ(2, fresh.Count());
    EXPECT_EQ(c.afterTwo, read());
  }
}

TEST_F(SimpleListTest, CursorAfterRemoveIsWhereTheNextRemoveActs) {
  fill({0, 1, 2, 3});
  list.First();
  list.Next();                  // cursor on 11
  ASSERT_EQ(0, list.Remove());  // cursor moves to 12
  ASSERT_EQ(0, list.Remove());  // removes 12, cursor to 13 (the tail)
  ASSERT_EQ(0, list.Remove());  // removes the tail, cursor to its predecessor 10
  EXPECT_EQ((std::vector<int>{10}), contents());
  list.First();
  ASSERT_EQ(0, list.Remove());
  EXPECT_EQ(0, list.Count());
  // Items were never freed by the list.
  EXPECT_EQ(11, items[1]);
}
