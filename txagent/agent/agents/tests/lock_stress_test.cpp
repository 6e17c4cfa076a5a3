// Lock order under load: the analyzer thread pushes Z6TXINS events (under the
// analyzer mutex) while framework threads sample Z6TXINS, Z6TXOT and
// Z6AGNTMSGS, open and close requests and pattern situations, and messages
// are sent. Every wait is bounded; a request open throughout gets every row.
#include <atomic>
#include <future>

#include "AgentTestSupport.h"

namespace {

using agenttest::kP0;
using agenttest::text;
using agenttest::where;

// Under ThreadSanitizer the analyzer's thread takes most of its records after
// the others stopped, whatever their number: fewer keep the wait for them
// short on a loaded machine.
#if defined(__SANITIZE_THREAD__) || defined(SUITE_TSAN)
constexpr int kTransactions = 500;
#else
constexpr int kTransactions = 1500;
#endif
constexpr auto kRun = std::chrono::seconds(3);
constexpr auto kBound = std::chrono::seconds(90);

CARMTransaction* instanceTx(int i) {
  auto* t = new CARMTransaction;
  t->setAppName("live");
  t->setTranName(("buy" + std::to_string(i % 7)).c_str());
  t->setStartSec(kP0 + 10);
  t->setStopSec(kP0 + 10);
  t->setResponseOverrideMs(20 + i % 50);
  t->setFlags(1);  // instance mode 1: every instance becomes a Z6TXINS row
  return t;
}

// Collects a request's events until `count` rows came or the time is up.
size_t collect(unsigned long handle, size_t count, std::chrono::seconds within) {
  size_t got = 0;
  const auto end = std::chrono::steady_clock::now() + within;
  while (got < count && std::chrono::steady_clock::now() < end) got += agenttest::events(handle, 200).size();
  return got;
}

void joinBounded(std::vector<std::future<void>>& workers) {
  for (std::future<void>& w : workers) {
    if (w.wait_for(kBound) != std::future_status::ready) {
      fprintf(stderr, "a worker did not finish within the bound: deadlock\n");
      std::abort();
    }
    w.get();
  }
}

TEST(LockStress, InstanceEventsSamplesAndRequestsRunTogether) {
  YGW_TestReset();
  resetAgentMessagesForTest();
  agenttest::registerNativeTables();
  setResourceBundle(Z6_BUNDLE_PATH);
  CARMAnalyzer* analyzer = agenttest::analyzer();

  unsigned long all = agenttest::open(
      "Z6TXPTNS", IntfSampleType_event, "ALL_TX",
      {where("APPLICATIN", ""), where("APPPATTERN", "*"), where("TRANSACTN", ""), where("TRANSPATTN", "*"),
       where("COLLINSTCS", "1")});
  unsigned long keepers[] = {agenttest::open("Z6TXINS", IntfSampleType_event, "KEEP_1"),
                             agenttest::open("Z6TXINS", IntfSampleType_exception, "KEEP_2")};
  unsigned long messages = agenttest::open("Z6AGNTMSGS", IntfSampleType_event, "KEEP_MSGS");
  const int processedBefore = analyzer->getProcessedCount();

  std::atomic<bool> stop{false};
  std::atomic<int> started{0};
  std::vector<std::future<void>> workers;
  workers.push_back(std::async(std::launch::async, [&] {
    for (int i = 0; i < kTransactions; i++) {
      ASSERT_TRUE(analyzer->add({ARM_TRANSACTION_TYPE, instanceTx(i)}));
      if (i % 100 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }));
  workers.push_back(std::async(std::launch::async, [&] {
    while (!stop) {
      for (const char* table : {"Z6TXINS", "Z6TXOT", "Z6AGNTMSGS"}) {
        unsigned long h = agenttest::open(table, IntfSampleType_demand);
        agenttest::sample(h);
        agenttest::close(h);
      }
    }
  }));
  workers.push_back(std::async(std::launch::async, [&] {
    while (!stop) {
      unsigned long h = agenttest::open("Z6TXINS", IntfSampleType_event, "SHORT_LIVED");
      agenttest::events(h, 20);
      agenttest::close(h);
    }
  }));
  workers.push_back(std::async(std::launch::async, [&] {
    // Overlapping pattern situations: their warnings are sent by the
    // analyzer's pattern operations.
    while (!stop) {
      unsigned long h = agenttest::open("Z6TXPTNS", IntfSampleType_event, "OVERLAPS",
                                        {where("APPLICATIN", "z"), where("APPPATTERN", "zzz*"),
                                         where("TRANSACTN", "z"), where("TRANSPATTN", "zzz*")});
      agenttest::close(h);
    }
  }));
  workers.push_back(std::async(std::launch::async, [&] {
    while (!stop) {
      sendMessage("WJ_AGENT_STARTED", 4, nullptr, 0, __FILE_NAME__, "stress", __LINE__);
      started++;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }));

  std::this_thread::sleep_for(kRun);
  stop = true;
  joinBounded(workers);
  ASSERT_TRUE(agenttest::eventually(
      [&] { return analyzer->getProcessedCount() - processedBefore == kTransactions; }, 90))
      << analyzer->getProcessedCount() - processedBefore;

  for (unsigned long h : keepers)
    EXPECT_EQ(static_cast<size_t>(kTransactions), collect(h, kTransactions, std::chrono::seconds(30)));

  size_t startedRows = 0;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (startedRows < static_cast<size_t>(started.load()) && std::chrono::steady_clock::now() < end)
    for (const std::string& r : agenttest::events(messages, 200))
      if (text(r, kZ6AGNTMSGSLayout, "msgid") == "YZ6AG0001I") startedRows++;
  EXPECT_EQ(static_cast<size_t>(started.load()), startedRows);
  EXPECT_GT(started.load(), 0);

  for (unsigned long h : keepers) agenttest::close(h);
  agenttest::close(messages);
  agenttest::close(all);
  YGW_TestReset();
}

}  // namespace
