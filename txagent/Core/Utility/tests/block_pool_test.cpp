#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <set>
#include <thread>
#include <vector>

#include "CvqzBlockPool.h"
#include "TvqzQueue.h"

TEST(CvqzBlockPool, ReusesReleasedBlocksUpToItsLimit) {
  CvqzBlockPool pool(100, 2);
  void* a = pool.allocate();
  void* b = pool.allocate();
  void* c = pool.allocate();
  ASSERT_TRUE(a && b && c);
  EXPECT_EQ(3u, (std::set<void*>{a, b, c}.size()));
  memset(a, 0xab, pool.blockSize());  // the whole block is usable
  pool.release(a);
  pool.release(b);
  pool.release(c);  // over the limit: back to the heap
  EXPECT_EQ(2, pool.freeCount());
  std::set<void*> again{pool.allocate(), pool.allocate()};
  EXPECT_EQ((std::set<void*>{a, b}), again);
  EXPECT_EQ(0, pool.freeCount());
  for (void* p : again) pool.release(p);
  pool.release(nullptr);
  EXPECT_EQ(2, pool.freeCount());
}

// Blocks made on one thread and released on another, through a queue, as
// the analyzer's records travel: none is handed out twice at once.
TEST(CvqzBlockPool, BlocksCrossThreadsWithoutSharing) {
  CvqzBlockPool pool(sizeof(int64_t) * 4, 64);
  TvqzQueue<int64_t*> queue(16);
  constexpr int kBlocks = 20000;
  std::thread consumer([&] {
    for (int i = 0; i < kBlocks; ++i) {
      int64_t* block = nullptr;
      ASSERT_EQ(0, queue.Get(block, 5000));
      for (int k = 0; k < 4; ++k) ASSERT_EQ(i, block[k]);
      pool.release(block);
    }
  });
  for (int i = 0; i < kBlocks; ++i) {
    auto* block = static_cast<int64_t*>(pool.allocate());
    ASSERT_NE(nullptr, block);
    for (int k = 0; k < 4; ++k) block[k] = i;
    ASSERT_EQ(0, queue.Put(block));
  }
  consumer.join();
  EXPECT_LE(pool.freeCount(), 64);
}
