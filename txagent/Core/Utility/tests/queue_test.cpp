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

namespace {

// Waits up to 30 seconds (a loaded machine) for `counter` to reach `value`.
bool reaches(const std::atomic<int>& counter, int value) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (counter.load() < value && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return counter.load() >= value;
}

}  // namespace

// Producers blocked on a full queue are released one freed slot at a time:
// slots freed in a row reach as many single-item producers (the first
// released one passes the wake on), and none is left asleep.
TEST(TvqzQueue, SlotsFreedInARowReleaseAsManyBlockedProducers) {
  constexpr int kCapacity = 3, kProducers = 8;
  TvqzQueue<int> queue(kCapacity);
  for (int i = 0; i < kCapacity; ++i) ASSERT_EQ(0, queue.Put(-1 - i));
  std::atomic<int> stored{0};
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p)
    producers.emplace_back([&, p] {
      EXPECT_EQ(0, queue.Put(p));
      ++stored;
    });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // let them block
  EXPECT_EQ(0, stored.load());

  std::set<int> seen;
  int item = 0;
  // Rounds of two Gets back to back: two producers complete and the
  // queue is full again, the others stay blocked.
  for (int round = 1; round <= 3; ++round) {
    for (int g = 0; g < 2; ++g) {
      ASSERT_EQ(0, queue.Get(item, 5000));
      EXPECT_TRUE(seen.insert(item).second) << item;
    }
    ASSERT_TRUE(reaches(stored, 2 * round)) << "round " << round << ": " << stored.load();
    EXPECT_EQ(kCapacity, queue.count());
  }
  while (static_cast<int>(seen.size()) < kCapacity + kProducers) {
    ASSERT_EQ(0, queue.Get(item, 5000)) << seen.size() << " items taken";
    EXPECT_TRUE(seen.insert(item).second) << item;
  }
  for (auto& t : producers) t.join();
  EXPECT_EQ(kProducers, stored.load());
  EXPECT_EQ(0, queue.count());
  for (int p = 0; p < kProducers; ++p) EXPECT_EQ(1u, seen.count(p)) << p;
}

// A run stored by one Put reaches every consumer asleep on the empty
// queue, not only the first: none waits for its time-out.
TEST(TvqzQueue, RunWakesEverySleepingConsumer) {
  constexpr int kConsumers = 3;
  TvqzQueue<int> queue(8);
  std::atomic<int> got{0};
  std::vector<std::thread> consumers;
  for (int c = 0; c < kConsumers; ++c)
    consumers.emplace_back([&] {
      int item = -1;
      // Far longer than the test waits below: only a wake ends it in time.
      if (queue.Get(item, 60000) == 0 && item >= 0) ++got;
    });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // let them sleep
  const int run[kConsumers] = {0, 1, 2};
  ASSERT_EQ(0, queue.Put(run, kConsumers));
  const bool all = reaches(got, kConsumers);
  if (!all)  // unblock the sleepers so that the test ends
    for (int c = 0; c < kConsumers; ++c) (void)queue.Put(-1);
  for (auto& t : consumers) t.join();
  EXPECT_TRUE(all) << got.load() << " of " << kConsumers << " consumers woken";
}

// Several producers and one consumer through a small queue, the shape of
// the analyzer's intake: everything arrives once, each producer's items in
// order, with producers blocked most of the time.
TEST(TvqzQueue, BlockedRunsOfSeveralProducersArriveWholeAndInOrder) {
  constexpr int kProducers = 4, kRuns = 200, kRun = 16;
  TvqzQueue<int> queue(5);
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p)
    producers.emplace_back([&, p] {
      int run[kRun];
      for (int r = 0; r < kRuns; ++r) {
        for (int i = 0; i < kRun; ++i) run[i] = (p * kRuns + r) * kRun + i;
        int32_t stored = -1;
        EXPECT_EQ(0, queue.Put(run, kRun, &stored));
        EXPECT_EQ(kRun, stored);
      }
    });
  std::vector<int> last(kProducers, -1);
  int item = 0;
  for (int n = 0; n < kProducers * kRuns * kRun; ++n) {
    ASSERT_EQ(0, queue.Get(item, 5000)) << n << " items taken";
    const int p = item / (kRuns * kRun);
    ASSERT_LT(last[p], item);  // in order, and never twice
    last[p] = item;
  }
  for (auto& t : producers) t.join();
  for (int p = 0; p < kProducers; ++p) EXPECT_EQ((p + 1) * kRuns * kRun - 1, last[p]);
  EXPECT_EQ(VQZ_E_TIMEOUT, queue.Get(item, 0));
}
