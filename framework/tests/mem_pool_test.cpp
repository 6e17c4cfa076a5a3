#include "MemPool.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "ogx_heap.h"

namespace {

TEST(MemPool, RoundsElementSizesUpToPointerMultiples) {
  struct Case {
    uint32_t requested, rounded;
  } cases[] = {{1, 8}, {8, 8}, {10, 16}, {16, 16}, {17, 24}, {40, 40}};
  for (const Case& c : cases) {
    MemPool pool(c.requested, 2);
    EXPECT_EQ(pool.ElementSize(), c.rounded) << c.requested;
  }
}

TEST(MemPool, GrowsABlockWhenTheFreeListIsEmpty) {
  MemPool pool(10, 3);
  EXPECT_EQ(pool.Blocks(), 0u);  // nothing is taken before the first alloc
  char* first = static_cast<char*>(pool.alloc());
  char* second = static_cast<char*>(pool.alloc());
  char* third = static_cast<char*>(pool.alloc());
  EXPECT_EQ(pool.Blocks(), 1u);
  // One block, laid out back to back in 16-byte elements.
  EXPECT_EQ(second, first + 16);
  EXPECT_EQ(third, first + 32);
  char* fourth = static_cast<char*>(pool.alloc());
  EXPECT_EQ(pool.Blocks(), 2u);
  for (char* p : {first, second, third}) EXPECT_NE(fourth, p);
}

TEST(MemPool, HandsOutTheLastFreedElementFirst) {
  MemPool pool(10, 3);
  void* a = pool.alloc();
  void* b = pool.alloc();
  pool.unalloc(a);
  pool.unalloc(b);
  EXPECT_EQ(pool.alloc(), b);
  EXPECT_EQ(pool.alloc(), a);
  EXPECT_EQ(pool.Blocks(), 1u);
}

TEST(MemPool, ReusesAFreedElementOfAFullBlockWithoutGrowing) {
  MemPool pool(16, 400);
  std::vector<void*> taken;
  for (int i = 0; i < 400; ++i) taken.push_back(pool.alloc());
  EXPECT_EQ(std::set<void*>(taken.begin(), taken.end()).size(), 400u);
  EXPECT_EQ(pool.Blocks(), 1u);
  pool.unalloc(taken[123]);
  EXPECT_EQ(pool.alloc(), taken[123]);
  EXPECT_EQ(pool.Blocks(), 1u);
  // The free list is empty again: the next element needs a new block.
  EXPECT_NE(pool.alloc(), nullptr);
  EXPECT_EQ(pool.Blocks(), 2u);
}

TEST(MemPool, AllocGivesNullWhenNoBlockCanBeHad) {
  MemPool pool(8, 2);
  ogx::failHeapAllocations(1);
  EXPECT_EQ(pool.alloc(), nullptr);
  EXPECT_EQ(pool.Blocks(), 0u);
  // The heap is back: the pool grows as usual.
  EXPECT_NE(pool.alloc(), nullptr);
  EXPECT_EQ(pool.Blocks(), 1u);
}

}  // namespace
