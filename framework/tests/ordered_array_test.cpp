/*
 * Tests OrderedArray, which keeps key/value pointer pairs sorted by key with a compare function
 * the caller gives, and grows its storage by a fixed step. TestArray exposes the protected
 * capacity and counts compare calls in a static counter. The fixture owns the key and value texts
 * in _pairs, because the array hands back the very pointers it was given. The return codes checked
 * are 0 when an entry is added or removed, 1 when growth fails, 2 when the key to remove is absent
 * and 3 for a duplicate key.
 */
#include "OrderedArray.h"

#include <gtest/gtest.h>

#include <string>

#include "ogx_heap.h"

namespace {

// Shows the protected capacity and counts the compare calls.
class TestArray : public OrderedArray {
 public:
  // calls is static and shared by every TestArray, so each new array sets it back to zero.
  explicit TestArray(int growStep) : OrderedArray(countingCompare, growStep) { calls = 0; }
  using OrderedArray::Capacity;

  // The values of the entries in index order, as one text.
  std::string values() const {
    std::string all;
    // Each value must be a NUL-terminated text, since values() appends it as a C string.
    for (int i = 0; i < Count(); ++i) all += static_cast<const char*>((*this)[i]);
    return all;
  }

  static int calls;

 private:
  static int countingCompare(const void* a, const void* b) {
    ++calls;
    return QYOGX_strcmp(a, b);
  }
};
int TestArray::calls = 0;

// Keys "a", "b", ... with values "A", "B", ...
struct Pair {
  char key[2];
  char value[2];
};
// pairFor('c') gives the key "c" and the value "C".
Pair pairFor(char name) { return Pair{{name, '\0'}, {static_cast<char>(name - 'a' + 'A'), '\0'}}; }

class OrderedArrayTest : public ::testing::Test {
 protected:
  // Each letter has its own slot, so the key and value addresses stay fixed for as long as the
  // fixture lives.
  Pair& pair(char name) {
    Pair& p = _pairs[name - 'a'];
    p = pairFor(name);
    return p;
  }
  int add(OrderedArray& array, char name) {
    Pair& p = pair(name);
    return array.AddEntry(p.key, p.value);
  }

 private:
  Pair _pairs[26];
};

TEST_F(OrderedArrayTest, KeepsEntriesInKeyOrder) {
  TestArray array(50);
  for (char name : {'b', 'a', 'c'}) ASSERT_EQ(add(array, name), 0);
  EXPECT_EQ(array.values(), "ABC");
  EXPECT_EQ(array.Count(), 3);
  EXPECT_EQ(array.Mark(), 3u);
  EXPECT_STREQ(static_cast<const char*>(array.FindEntry("b")), "B");
  EXPECT_STREQ(static_cast<const char*>(array["c"]), "C");
  EXPECT_EQ(array.FindEntry("d"), nullptr);
}

TEST_F(OrderedArrayTest, ADuplicateKeyLeavesTheArray) {
  TestArray array(50);
  ASSERT_EQ(add(array, 'a'), 0);
  static char otherValue[] = "Z";
  char sameKey[] = "a";  // equal text, another pointer
  EXPECT_EQ(array.AddEntry(sameKey, otherValue), 3);
  EXPECT_EQ(array.Count(), 1);
  EXPECT_EQ(array.Mark(), 1u);
  EXPECT_EQ(array.values(), "A");
}

TEST_F(OrderedArrayTest, GrowsByItsStep) {
  TestArray array(2);
  EXPECT_EQ(array.Capacity(), 0);
  ASSERT_EQ(add(array, 'c'), 0);
  EXPECT_EQ(array.Capacity(), 2);
  ASSERT_EQ(add(array, 'a'), 0);
  EXPECT_EQ(array.Capacity(), 2);
  ASSERT_EQ(add(array, 'b'), 0);
  EXPECT_EQ(array.Capacity(), 4);
  EXPECT_EQ(array.values(), "ABC");
}

// Each case builds a fresh four-entry array with step 3. A successful removal leaves Mark at 5,
// while an absent key returns 2 and leaves Mark at 4.
TEST_F(OrderedArrayTest, RemovalClosesTheGap) {
  struct Case {
    const char* remove;
    int rc;
    const char* left;
    unsigned mark;
  } cases[] = {
      {"d", 0, "ABC", 5},  // the last entry
      {"a", 0, "BCD", 5},  // the first
      {"b", 0, "ACD", 5},
      {"x", 2, "ABCD", 4},  // absent: the mark stays
  };
  for (const Case& c : cases) {
    TestArray array(3);
    for (char name : {'d', 'b', 'a', 'c'}) ASSERT_EQ(add(array, name), 0);
    EXPECT_EQ(array.RemoveEntry(c.remove), c.rc) << c.remove;
    EXPECT_EQ(array.values(), c.left) << c.remove;
    EXPECT_EQ(array.Mark(), c.mark) << c.remove;
    EXPECT_EQ(array.FindEntry(c.remove), nullptr) << c.remove;
  }
}

// The search on an empty array must end before any compare call; this is checked through the
// shared counter.
TEST_F(OrderedArrayTest, AnEmptyArrayFindsNothingWithoutComparing) {
  TestArray array(50);
  EXPECT_EQ(array.FindEntry("a"), nullptr);
  EXPECT_EQ(array.RemoveEntry("a"), 2);
  EXPECT_EQ(TestArray::calls, 0);
}

TEST_F(OrderedArrayTest, LookupsTakeLogarithmicCompares) {
  TestArray array(10);
  // Being static, the key texts outlive the array, and their second byte stays zero, which makes
  // each a one-letter text.
  static char keys[26][2];
  for (int i = 0; i < 26; ++i) {
    keys[i][0] = static_cast<char>('a' + i);
    ASSERT_EQ(array.AddEntry(keys[i], keys[i]), 0);
  }
  TestArray::calls = 0;
  for (int i = 0; i < 26; ++i) EXPECT_EQ(array.FindEntry(keys[i]), keys[i]);
  // A binary search over 26 entries needs at most 5 compares per lookup.
  EXPECT_LE(TestArray::calls, 26 * 5);  // at most ceil(log2(27)) = 5 each
}

// With step 2 and two entries, the third add needs growth. When that growth fails, the add returns
// 1 and leaves the count, capacity, mark and order unchanged.
TEST_F(OrderedArrayTest, FailedGrowthGivesOneAndLeavesTheArray) {
  TestArray array(2);
  ASSERT_EQ(add(array, 'a'), 0);
  ASSERT_EQ(add(array, 'c'), 0);
  ogx::failHeapAllocations(1);
  EXPECT_EQ(add(array, 'b'), 1);
  EXPECT_EQ(array.Count(), 2);
  EXPECT_EQ(array.Capacity(), 2);
  EXPECT_EQ(array.Mark(), 2u);
  EXPECT_EQ(array.values(), "AC");
  EXPECT_EQ(add(array, 'b'), 0);  // the heap is back
  EXPECT_EQ(array.values(), "ABC");
}

TEST(QYOGX_strcmp, OrdersTexts) {
  EXPECT_EQ(QYOGX_strcmp("abc", "abc"), 0);
  EXPECT_LT(QYOGX_strcmp("abc", "abd"), 0);
  EXPECT_GT(QYOGX_strcmp("b", "abc"), 0);
  EXPECT_LT(QYOGX_strcmp("ab", "abc"), 0);
}

}  // namespace
