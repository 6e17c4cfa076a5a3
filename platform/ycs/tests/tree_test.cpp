/*
 * Tests an ordered key-value tree through its C interface. Each tree is made with a caller-chosen
 * compare function and a delete callback. The callback appends each value it is given to a global
 * list, so the tests can check when and how often values are released on delete and on destroy.
 * Walks use a cursor, and the tests check the key order for case-sensitive and case-insensitive
 * compares.
 */
#include "qjx1.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <strings.h>
#include <vector>

namespace {

// Holds the values handed to the delete callback, in call order. It is cleared in SetUp.
std::vector<std::string> g_deleted;
void recordDelete(void* value) { g_deleted.push_back(static_cast<const char*>(value)); }

class TreeTest : public ::testing::Test {
 protected:
  void SetUp() override { g_deleted.clear(); }
  void TearDown() override { QJX1_Destroy(tree); }
  // Fails the test if the tree cannot be created. recordDelete is passed as its delete callback.
  void make(QJX1_CompareFn compare) { ASSERT_EQ(QJX1_Create(&tree, compare, recordDelete), QJX1_OK); }
  std::vector<std::string> keys() {
    std::vector<std::string> out;
    QJX1_Cursor cursor;
    // Reads each key from the cursor after the step, so the list shows the walk's order.
    for (void* v = QJX1_First(tree, &cursor); v != nullptr; v = QJX1_Next(tree, &cursor))
      out.push_back(cursor.key);
    return out;
  }
  QJX1_Tree tree = nullptr;
};

TEST_F(TreeTest, DuplicateKeyIsRefusedAndTheFirstValueStays) {
  make(strcmp);
  static char one[] = "one", two[] = "two";
  EXPECT_EQ(QJX1_Insert(tree, "K", one), QJX1_OK);
  EXPECT_EQ(QJX1_Insert(tree, "K", two), QJX1_DUPLICATE);
  EXPECT_EQ(QJX1_Find(tree, "K"), one);
  // With strcmp, keys differ by case, so "k" does not match "K".
  EXPECT_EQ(QJX1_Find(tree, "k"), nullptr);
  EXPECT_EQ(QJX1_Count(tree), 1);
  // The refused second value was never taken in, so the callback is not called for it.
  EXPECT_TRUE(g_deleted.empty());
}

TEST_F(TreeTest, DeleteRunsTheCallBackOnceAndDestroyRunsItForTheRest) {
  make(strcmp);
  static char a[] = "a", b[] = "b", c[] = "c";
  ASSERT_EQ(QJX1_Insert(tree, "A", a), QJX1_OK);
  ASSERT_EQ(QJX1_Insert(tree, "B", b), QJX1_OK);
  ASSERT_EQ(QJX1_Insert(tree, "C", c), QJX1_OK);
  EXPECT_EQ(QJX1_Delete(tree, "B"), QJX1_OK);
  // The second delete finds nothing and must not call the callback again.
  EXPECT_EQ(QJX1_Delete(tree, "B"), QJX1_NOT_FOUND);
  EXPECT_EQ(g_deleted, std::vector<std::string>{"b"});
  EXPECT_EQ(QJX1_Find(tree, "B"), nullptr);
  QJX1_Destroy(tree);
  // Cleared so TearDown does not destroy the tree a second time.
  tree = nullptr;
  EXPECT_EQ(g_deleted, (std::vector<std::string>{"b", "a", "c"}));
}

TEST_F(TreeTest, WalkFollowsTheCallersOrder) {
  struct Case {
    QJX1_CompareFn compare;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {strcmp, {"B.X", "a.y", "c.z"}},
      {strcasecmp, {"a.y", "B.X", "c.z"}},
  };
  for (const Case& c : cases) {
    make(c.compare);
    static char v[] = "v";
    for (const char* k : {"c.z", "a.y", "B.X"}) ASSERT_EQ(QJX1_Insert(tree, k, v), QJX1_OK);
    EXPECT_EQ(keys(), c.want);
    QJX1_Destroy(tree);
    tree = nullptr;
  }
}

TEST_F(TreeTest, WalkContinuesAfterDeletingTheCurrentKey) {
  make(strcmp);
  static char v1[] = "1", v2[] = "2", v3[] = "3";
  QJX1_Insert(tree, "1", v1);
  QJX1_Insert(tree, "2", v2);
  QJX1_Insert(tree, "3", v3);
  QJX1_Cursor cursor;
  EXPECT_EQ(QJX1_First(tree, &cursor), v1);
  // The cursor's current key is deleted mid-walk, and the next step must still reach the following
  // key.
  EXPECT_EQ(QJX1_Delete(tree, "1"), QJX1_OK);
  EXPECT_EQ(QJX1_Next(tree, &cursor), v2);
  EXPECT_EQ(QJX1_Next(tree, &cursor), v3);
  EXPECT_EQ(QJX1_Next(tree, &cursor), nullptr);
}

}  // namespace
