/*
 * Tests CAnalyzer's transaction queue: add passes transactions in order and hands over ownership,
 * the analyzer deletes what is still queued when destroyed and is current() only while alive, add
 * waits while the queue is full, and requestStop sets a flag. The counter in CountedTransaction
 * makes deletions visible.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "CAnalyzer.h"
#include "CARMTransaction.h"

namespace {

// Counts the transactions alive, so tests see what was deleted.
std::atomic<int> g_alive{0};
class CountedTransaction : public CARMTransaction {
 public:
  CountedTransaction() { ++g_alive; }
  ~CountedTransaction() override { --g_alive; }
};

}  // namespace

TEST(AnalyzerQueue, AddQueuesInOrderAndPassesOwnership) {
  // Reset, since every test shares the counter.
  g_alive = 0;
  {
    CAnalyzer analyzer;
    EXPECT_EQ(&analyzer, CAnalyzer::current());
    ASSERT_NE(nullptr, analyzer.getQueue());
    EXPECT_EQ(CAnalyzer::QUEUE_CAPACITY, analyzer.getQueue()->capacity());
    for (int i = 0; i < 3; ++i) {
      auto* t = new CountedTransaction;
      t->setStartHandle(i);
      ASSERT_TRUE(analyzer.add({ARM_TRANSACTION_TYPE, t}));
    }
    TYPED_TRANSACTION item{};
    ASSERT_EQ(0, analyzer.getQueue()->Get(item, 0));
    EXPECT_EQ(ARM_TRANSACTION_TYPE, item.type);
    EXPECT_EQ(0, static_cast<CARMTransaction*>(item.transaction)->getStartHandle());
    delete item.transaction;
    // Three added, one taken out and deleted, so two stay queued.
    EXPECT_EQ(2, g_alive.load());
  }
  // Items still queued belong to the analyzer and go with it.
  EXPECT_EQ(0, g_alive.load());
  EXPECT_EQ(nullptr, CAnalyzer::current());
}

TEST(AnalyzerQueue, AddBlocksWhileTheQueueIsFull) {
  g_alive = 0;
  CAnalyzer analyzer;
  for (int i = 0; i < CAnalyzer::QUEUE_CAPACITY; ++i)
    ASSERT_TRUE(analyzer.add({ARM_TRANSACTION_TYPE, new CountedTransaction}));
  std::atomic<bool> added{false};
  std::thread producer([&] {
    EXPECT_TRUE(analyzer.add({ARM_TRANSACTION_TYPE, new CountedTransaction}));
    added = true;
  });
  // If add returned on a full queue, added would already be true here.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_FALSE(added);
  TYPED_TRANSACTION item{};
  ASSERT_EQ(0, analyzer.getQueue()->Get(item, 1000));
  delete item.transaction;
  producer.join();
  EXPECT_TRUE(added);
  // One removed, then the blocked add filled the slot again.
  EXPECT_EQ(CAnalyzer::QUEUE_CAPACITY, analyzer.getQueue()->count());
}

TEST(AnalyzerQueue, RequestStopSetsTheFlag) {
  CAnalyzer analyzer;
  EXPECT_FALSE(analyzer.stopRequested());
  analyzer.requestStop();
  EXPECT_TRUE(analyzer.stopRequested());
}
