// Aliases: conversion of live and released numbers, no reuse, threads.
#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

#include "qpk1.h"

TEST(AliasTest, LiveAliasConvertsAndReleasedOneDoesNot) {
  int a = 0, b = 0;
  // Reserve hands out a nonzero number for a pointer. Convert gives the pointer back only while
  // that number is live.
  uint32_t na = QPK1_ReserveAlias(&a);
  uint32_t nb = QPK1_ReserveAlias(&b);
  EXPECT_GT(na, 0u);
  EXPECT_NE(na, nb);
  EXPECT_EQ(&a, QPK1_ConvertAlias(na));
  EXPECT_EQ(&b, QPK1_ConvertAlias(nb));
  QPK1_ReleaseAlias(na);
  EXPECT_EQ(nullptr, QPK1_ConvertAlias(na));
  EXPECT_EQ(&b, QPK1_ConvertAlias(nb));
  // A released number is not handed out again: a stale handle finds nothing.
  uint32_t nc = QPK1_ReserveAlias(&a);
  EXPECT_NE(na, nc);
  EXPECT_EQ(nullptr, QPK1_ConvertAlias(na));
  QPK1_ReleaseAlias(nb);
  QPK1_ReleaseAlias(nc);
  QPK1_ReleaseAlias(nc);  // twice: nothing
  // Number 0 never converts.
  EXPECT_EQ(nullptr, QPK1_ConvertAlias(0));
}

TEST(AliasTest, ThreadsGetDistinctNumbers) {
  std::vector<std::vector<uint32_t>> got(4);
  std::vector<std::thread> threads;
  int object = 0;
  // Four threads each reserve 500 numbers for one object. The set must end with 2000 entries,
  // which shows that no number was handed out twice, even for the same pointer.
  for (auto& g : got)
    threads.emplace_back([&g, &object] {
      for (int i = 0; i < 500; ++i) g.push_back(QPK1_ReserveAlias(&object));
    });
  for (auto& t : threads) t.join();
  std::set<uint32_t> all;
  for (auto& g : got)
    for (uint32_t n : g) {
      EXPECT_TRUE(all.insert(n).second) << n;
      EXPECT_EQ(&object, QPK1_ConvertAlias(n));
      QPK1_ReleaseAlias(n);
    }
  EXPECT_EQ(2000u, all.size());
}
