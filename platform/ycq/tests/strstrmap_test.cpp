/*
 * Tests String's append chain and StrStrMap, a String-to-String map that keeps insertion order.
 * The cases cover replacement in place, a missing key leaving the out-value alone, removeAll
 * resetting the order, copies sharing one storage, and eight threads reading one map at once.
 * keysOf converts getKeys into std::strings for direct comparison.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "ycq.h"

namespace {

using YCQ::Array;
using YCQ::StrStrMap;
using YCQ::String;

std::vector<std::string> keysOf(const StrStrMap& m) {
  Array<String> keys = m.getKeys();
  std::vector<std::string> out;
  for (unsigned i = 0; i < keys.getSize(); i++) out.push_back(keys[i].str());
  return out;
}

TEST(StringTest, AppendAndCStr) {
  String s("agt");
  s.append("qorm6").append(String("/"));
  EXPECT_STREQ("agtqorm6/", static_cast<char*>(s.c_str()));
  EXPECT_EQ(9u, s.length());
  // A null const char* builds an empty String.
  EXPECT_TRUE(String(static_cast<const char*>(nullptr)).isEmpty());
}

TEST(StrStrMapTest, ReplacingPutKeepsTheKeysPlace) {
  StrStrMap m;
  m.put("b", "1");
  m.put("a", "2");
  m.put("c", "3");
  m.put("b", "replaced");
  EXPECT_EQ((std::vector<std::string>{"b", "a", "c"}), keysOf(m));
  String v;
  ASSERT_TRUE(m.get("b", v));
  EXPECT_EQ("replaced", v.str());
  EXPECT_EQ(3u, m.getSize());
}

TEST(StrStrMapTest, AbsentKeyLeavesTheValue) {
  StrStrMap m;
  m.put("k", "v");
  String v("before");
  EXPECT_FALSE(m.get("K", v));
  EXPECT_EQ("before", v.str());
}

TEST(StrStrMapTest, RemoveAllEmptiesAndOrderStartsAgain) {
  StrStrMap m;
  m.put("x", "1");
  m.put("y", "2");
  m.removeAll();
  EXPECT_EQ(0u, m.getKeys().getSize());
  String v;
  EXPECT_FALSE(m.get("x", v));
  m.put("y", "3");
  m.put("x", "4");
  EXPECT_EQ((std::vector<std::string>{"y", "x"}), keysOf(m));
}

// Copy construction and assignment both share storage, so writes through copy show in *m. After m
// is deleted, the storage lives on in copy and assigned, and a put through one is seen by the
// other. Self-assignment through a reference keeps all three keys.
TEST(StrStrMapTest, CopiesShareOneStorageOwnedJointly) {
  StrStrMap* m = new StrStrMap;
  m->put("a", "1");
  StrStrMap copy(*m);
  copy.put("a", "2");
  copy.put("b", "3");
  String v;
  ASSERT_TRUE(m->get("a", v));
  EXPECT_EQ("2", v.str());
  EXPECT_EQ(2u, m->getSize());
  StrStrMap assigned;
  assigned.put("old", "x");
  assigned = copy;
  EXPECT_EQ((std::vector<std::string>{"a", "b"}), keysOf(assigned));
  delete m;  // the copies keep the storage (ASan would see a use after free)
  assigned.put("c", "4");
  EXPECT_EQ((std::vector<std::string>{"a", "b", "c"}), keysOf(copy));
  const StrStrMap& self = assigned;  // a self-assignment the compiler does not see as one
  assigned = self;
  EXPECT_EQ(3u, assigned.getSize());
}

// Key j holds the text of j. Each reader starts at offset t, so the threads visit keys in
// different orders, and key index (i+t)%200 must map to that number. A short key list, a missing
// key or a wrong value bumps the shared atomic counter.
TEST(StrStrMapTest, EightConcurrentReaders) {
  StrStrMap m;
  for (int i = 0; i < 200; i++) m.put(String(("key" + std::to_string(i)).c_str()), String(std::to_string(i)));
  std::atomic<int> wrong{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 8; t++) {
    readers.emplace_back([&m, &wrong, t] {
      for (int round = 0; round < 50; round++) {
        Array<String> keys = m.getKeys();
        if (keys.getSize() != 200) wrong++;
        for (unsigned i = 0; i < keys.getSize(); i++) {
          String v;
          if (!m.get(keys[(i + t) % keys.getSize()], v) ||
              v.str() != std::to_string((i + t) % keys.getSize()))
            wrong++;
        }
      }
    });
  }
  for (auto& r : readers) r.join();
  EXPECT_EQ(0, wrong.load());
}

}  // namespace
