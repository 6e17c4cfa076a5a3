#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <set>
#include <thread>
#include <vector>

#include "CvqzThreadLibrary.h"
#include "TvqzQueue.h"

namespace {

int lastErrorCode() {
  threadErrorRecord* record = CvqzThreadLibrary::GetErrorRecord();
  return record != nullptr ? record->errorCode : 0;
}

}  // namespace

TEST(TvqzQueue, KeepsFifoOrderAcrossTheRingWrap) {
  TvqzQueue<int> queue(4);
  int next = 0, expected = 0;
  // Interleave puts and gets so that head and tail wrap several times.
  for (int round = 0; round < 5; ++round) {
    for (int i = 0; i < 3; ++i) ASSERT_EQ(0, queue.Put(next++));
    for (int i = 0; i < 2; ++i) {
      int item = -1;
      ASSERT_EQ(0, queue.Get(item, 1000));
      EXPECT_EQ(expected++, item);
    }
    for (int i = 0; i < 1; ++i) {
      int item = -1;
      ASSERT_EQ(0, queue.Get(item, 1000));
      EXPECT_EQ(expected++, item);
    }
  }
  EXPECT_EQ(0, queue.count());
}

TEST(TvqzQueue, GetOnAnEmptyQueueTimesOutAndRecordsIt) {
  ASSERT_EQ(0, CvqzThreadLibrary::EnsureErrorRecord());
  TvqzQueue<int> queue(2);
  int item = 42;
  EXPECT_EQ(VQZ_E_TIMEOUT, queue.Get(item, 20));
  EXPECT_EQ(42, item);
  EXPECT_EQ(VQZ_E_TIMEOUT, lastErrorCode());
}

TEST(TvqzQueue, FullPutIsReleasedByAGet) {
  TvqzQueue<int> queue(2);
  ASSERT_EQ(0, queue.Put(1));
  ASSERT_EQ(0, queue.Put(2));
  std::atomic<bool> stored{false};
  std::thread producer([&] {
    EXPECT_EQ(0, queue.Put(3));
    stored = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_FALSE(stored);  // blocked while full
  int item = 0;
  ASSERT_EQ(0, queue.Get(item, 1000));
  EXPECT_EQ(1, item);
  producer.join();
  EXPECT_TRUE(stored);
  ASSERT_EQ(0, queue.Get(item, 1000));
  EXPECT_EQ(2, item);
  ASSERT_EQ(0, queue.Get(item, 1000));
  EXPECT_EQ(3, item);
}

TEST(TvqzQueue, QueueWithoutStorageRefusesPutAtOnce) {
  ASSERT_EQ(0, CvqzThreadLibrary::EnsureErrorRecord());
  TvqzQueue<int> queue(0);
  EXPECT_EQ(0, queue.capacity());
  EXPECT_EQ(VQZ_E_NO_MEMORY, queue.Put(1));
  EXPECT_EQ(VQZ_E_NO_MEMORY, lastErrorCode());
  int item = 0;
  EXPECT_EQ(VQZ_E_TIMEOUT, queue.Get(item, 10));
}

TEST(TvqzQueue, ManyProducersAndConsumersLoseAndDuplicateNothing) {
  TvqzQueue<int> queue(8);
  constexpr int kProducers = 4, kPerProducer = 2000, kConsumers = 3;
  std::vector<std::thread> threads;
  std::vector<std::vector<int>> taken(kConsumers);
  std::atomic<int> remaining{kProducers * kPerProducer};
  for (int p = 0; p < kProducers; ++p)
    threads.emplace_back([&, p] {
      for (int i = 0; i < kPerProducer; ++i) EXPECT_EQ(0, queue.Put(p * kPerProducer + i));
    });
  for (int c = 0; c < kConsumers; ++c)
    threads.emplace_back([&, c] {
      while (remaining.load() > 0) {
        int item;
        if (queue.Get(item, 50) == 0) {
          taken[c].push_back(item);
          --remaining;
        }
      }
    });
  for (auto& t : threads) t.join();
  std::set<int> all;
  size_t total = 0;
  for (auto& v : taken) {
    total += v.size();
    all.insert(v.begin(), v.end());
    // Each producer's items reach one consumer in the order they were put.
    std::vector<int> last(kProducers, -1);
    for (int item : v) {
      EXPECT_GT(item, last[item / kPerProducer]);
      last[item / kPerProducer] = item;
    }
  }
  EXPECT_EQ(static_cast<size_t>(kProducers * kPerProducer), total);
  EXPECT_EQ(static_cast<size_t>(kProducers * kPerProducer), all.size());
}

TEST(TvqzQueue, RunLongerThanTheQueueIsStoredInOrderAsItIsDrained) {
  TvqzQueue<int> queue(4);
  std::vector<int> run(11);
  for (int i = 0; i < 11; ++i) run[i] = i;
  int32_t stored = -1;
  std::thread producer([&] { EXPECT_EQ(0, queue.Put(run.data(), 11, &stored)); });
  for (int i = 0; i < 11; ++i) {
    int item = -1;
    ASSERT_EQ(0, queue.Get(item, 5000));
    EXPECT_EQ(i, item);
  }
  producer.join();
  EXPECT_EQ(11, stored);
  int item = 0;
  EXPECT_EQ(VQZ_E_TIMEOUT, queue.Get(item, 0));
}

// A consumer asleep on an empty queue is woken by the first put, and one
// that finds items waits for nothing.
TEST(TvqzQueue, SleepingConsumerIsWokenByAPut) {
  TvqzQueue<int> queue(4);
  std::atomic<int> got{-1};
  std::thread consumer([&] {
    int item = -1;
    EXPECT_EQ(0, queue.Get(item, 10000));
    got = item;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_EQ(0, queue.Put(7));
  consumer.join();
  EXPECT_EQ(7, got.load());
  ASSERT_EQ(0, queue.Put(8));
  ASSERT_EQ(0, queue.Put(9));
  int item = 0;
  EXPECT_EQ(0, queue.Get(item, 0));
  EXPECT_EQ(8, item);
  EXPECT_EQ(0, queue.Get(item, 0));
  EXPECT_EQ(9, item);
  EXPECT_EQ(VQZ_E_TIMEOUT, queue.Get(item, 0));
}
