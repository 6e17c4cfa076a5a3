#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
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

// Blocks a thread kept to itself go back to the shared list when it ends
// and are handed out again on another thread.
TEST(CvqzBlockPool, BlocksKeptByAnEndedThreadAreReused) {
  CvqzBlockPool pool(64, 100);
  std::set<void*> released;
  std::thread worker([&] {
    std::vector<void*> blocks;
    for (int i = 0; i < 10; ++i) blocks.push_back(pool.allocate());
    for (void* p : blocks) {
      released.insert(p);
      pool.release(p);
    }
  });
  worker.join();
  ASSERT_EQ(10u, released.size());
  EXPECT_EQ(10, pool.freeCount());
  std::set<void*> again;
  for (int i = 0; i < 10; ++i) again.insert(pool.allocate());
  EXPECT_EQ(released, again);
  EXPECT_EQ(0, pool.freeCount());
  for (void* p : again) pool.release(p);
}

// Threads that each free more blocks than a thread keeps: the blocks kept
// by all of them together, while they run and after, stay within the bound.
TEST(CvqzBlockPool, KeepsAtMostItsLimitOverAllThreads) {
  struct Case {
    int32_t maxFree;
    int threads;
    int blocksPerThread;
  };
  for (const Case& c : {Case{0, 2, 50}, Case{2, 1, 10}, Case{5, 3, 40}, Case{100, 4, 300},
                        Case{1000, 3, 200}}) {
    SCOPED_TRACE(::testing::Message() << "maxFree " << c.maxFree << ", " << c.threads
                                      << " threads");
    CvqzBlockPool pool(48, c.maxFree);
    std::atomic<int> running{c.threads};
    std::vector<std::thread> threads;
    for (int t = 0; t < c.threads; ++t) {
      threads.emplace_back([&] {
        for (int round = 0; round < 3; ++round) {
          std::vector<void*> blocks;
          for (int i = 0; i < c.blocksPerThread; ++i) blocks.push_back(pool.allocate());
          for (void* p : blocks) {
            memset(p, 0x5a, pool.blockSize());
            pool.release(p);
          }
        }
        --running;
      });
    }
    int32_t most = 0;
    while (running > 0) {
      const int32_t now = pool.freeCount();
      if (now > most) most = now;
      std::this_thread::yield();
    }
    for (auto& t : threads) t.join();
    EXPECT_LE(most, c.maxFree);
    const int32_t kept = pool.freeCount();
    EXPECT_LE(kept, c.maxFree);
    // What the last thread freed found room, at least while under the bound.
    if (c.maxFree > 0) {
      EXPECT_GT(kept, 0);
    }
  }
}

// A thread that uses more pools than it keeps blocks of goes through the
// shared lists for the rest, with the same bound and reuse.
TEST(CvqzBlockPool, ManyPoolsOnOneThread) {
  constexpr int kPools = 7;
  std::vector<std::unique_ptr<CvqzBlockPool>> pools;
  for (int i = 0; i < kPools; ++i) pools.push_back(std::make_unique<CvqzBlockPool>(40 + i, 3));
  std::vector<std::set<void*>> made(kPools);
  for (int i = 0; i < kPools; ++i) {
    std::vector<void*> blocks;
    for (int k = 0; k < 5; ++k) blocks.push_back(pools[i]->allocate());
    made[i] = std::set<void*>(blocks.begin(), blocks.end());
    for (void* p : blocks) pools[i]->release(p);
  }
  for (int i = 0; i < kPools; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(3, pools[i]->freeCount());
    std::vector<void*> again;
    for (int k = 0; k < 3; ++k) {
      again.push_back(pools[i]->allocate());
      EXPECT_EQ(1u, made[i].count(again.back()));  // one of its own, not another pool's
      made[i].erase(again.back());
    }
    EXPECT_EQ(0, pools[i]->freeCount());
    for (void* p : again) pools[i]->release(p);
  }
}

// A pool destroyed while a thread that freed into it still runs: the
// blocks that thread kept are freed with the pool (the leak checker sees
// the rest), and a later pool never hands them out.
TEST(CvqzBlockPool, DestroyedWhileAThreadStillKeepsItsBlocks) {
  TvqzQueue<int> toWorker(4);
  TvqzQueue<int> toMain(4);
  auto first = std::make_unique<CvqzBlockPool>(256, 50);
  std::unique_ptr<CvqzBlockPool> second;
  std::thread worker([&] {
    int step = 0;
    std::vector<void*> blocks;
    for (int i = 0; i < 20; ++i) blocks.push_back(first->allocate());
    for (void* p : blocks) first->release(p);
    ASSERT_EQ(0, toMain.Put(1));
    ASSERT_EQ(0, toWorker.Get(step, 5000));  // first destroyed, second made
    void* p = second->allocate();
    ASSERT_NE(nullptr, p);
    memset(p, 0x11, second->blockSize());
    second->release(p);
    ASSERT_EQ(0, toMain.Put(2));
    ASSERT_EQ(0, toWorker.Get(step, 5000));
  });
  int step = 0;
  ASSERT_EQ(0, toMain.Get(step, 5000));
  EXPECT_EQ(20, first->freeCount());
  first.reset();
  second = std::make_unique<CvqzBlockPool>(256, 50);
  EXPECT_EQ(0, second->freeCount());
  ASSERT_EQ(0, toWorker.Put(1));
  ASSERT_EQ(0, toMain.Get(step, 5000));
  EXPECT_EQ(1, second->freeCount());
  ASSERT_EQ(0, toWorker.Put(2));
  worker.join();
  EXPECT_EQ(1, second->freeCount());  // kept through the thread's end
}
