/*
 * Tests CARMDataFileMonitor, which reads the bytes of one ARM data file beyond its offset, splits
 * them into <BOR>…</EOR> records of caret-separated fields, and queues finished transactions to
 * the analyzer. Started transactions and metric parents live in two process-wide locked trees
 * shared by all monitors, where stops find their starts and metrics find their parent chains. The
 * fixture drives readAvailable by hand through pump, traced captures the trace lines of one read,
 * and drain takes what was queued.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "ArmTestSupport.h"
#include "CARMDataFileMonitor.h"
#include "qtr1.h"

using namespace armtest;

namespace {

// A monitor on a fresh file, driven by hand (its thread is never started).
// Start handles and correlators are unique per test, because the trees of
// active transactions are shared by the whole process.
class ArmMonitor : public ::testing::Test {
 protected:
  void SetUp() override {
    // Steps of 1000 keep h(n) apart between tests as long as n stays under 1000.
    static long long nextBase = 1000;
    base = (nextBase += 1000);
    file = dir.path() + "/ARM_1_100.dat";
    // The file exists but is empty, so the monitor starts at offset 0 on a real file.
    append(file, "");
    monitor = std::make_unique<CARMDataFileMonitor>(file.c_str(), 0);
  }
  long long h(int n) const { return base + n; }
  std::string id(const char* name) const { return std::to_string(base) + name; }
  // Each queued transaction takes these host and address values as its client name, client host
  // name and client address.
  void pump() { ASSERT_TRUE(monitor->readAvailable("clienthost", "10.1.2.3")); }
  std::vector<std::string> traced(const std::string& text) {
    QTR1_InstallMemorySink();
    append(file, text);
    pump();
    std::vector<std::string> lines = QTR1_TakeLines();
    QTR1_RemoveMemorySink();
    return lines;
  }
  static bool has(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }

  CAnalyzer analyzer;
  TempDir dir;
  std::string file;
  long long base = 0;
  std::unique_ptr<CARMDataFileMonitor> monitor;
};

}  // namespace

TEST_F(ArmMonitor, StartAndStopQueueOneTransaction) {
  // The start is at second 1000 plus 100000000 ns and the stop at second 1000 plus 350000000 ns,
  // so the response time is 250 ms. The server name and address come from the record builder.
  append(file, start(h(1), "shop", "buy", 1000, 100000000, "", id("a")) +
                   stop(h(1), 0, 1000, 350000000));
  pump();
  auto queued = drain(analyzer);
  ASSERT_EQ(1u, queued.size());
  const CARMTransaction& t = *queued[0];
  EXPECT_EQ(h(1), t.getStartHandle());
  EXPECT_STREQ("shop", t.getAppName());
  EXPECT_STREQ("buy", t.getTranName());
  EXPECT_STREQ("server1", t.getServerName());
  EXPECT_STREQ("10.9.9.9", t.getServerAddress());
  EXPECT_STREQ("clienthost", t.getClientName());
  EXPECT_STREQ("clienthost", t.getClientHostName());
  EXPECT_STREQ("10.1.2.3", t.getClientAddress());
  EXPECT_STREQ(id("a").c_str(), t.getCurrUUID());
  EXPECT_EQ(7, t.getInstRoot());
  EXPECT_EQ(250, t.getResponseTime());
  // After a full read, the offset equals the file size.
  EXPECT_EQ(static_cast<int64_t>(std::ifstream(file, std::ios::ate).tellg()), monitor->getOffset());
  // The started transaction left the active tree.
  CARMTransaction key;
  key.setStartHandle(h(1));
  EXPECT_EQ(nullptr, CARMDataFileMonitor::activeTransactions()->find(&key));
}

TEST_F(ArmMonitor, RecordSplitAcrossTwoReadsIsParsedOnce) {
  const std::string text = start(h(1), "app", "tran", 10, 0, "", id("a"));
  // The first 20 bytes form no complete record, so the offset stays at 0 and those bytes are read
  // again with the rest.
  append(file, text.substr(0, 20));
  pump();
  EXPECT_EQ(0, monitor->getOffset());
  append(file, text.substr(20) + stop(h(1), 0, 11, 0));
  pump();
  auto queued = drain(analyzer);
  ASSERT_EQ(1u, queued.size());
  EXPECT_STREQ("app", queued[0]->getAppName());
  // Nothing is parsed twice on a later read.
  append(file, "\r\n\r\n");
  pump();
  EXPECT_TRUE(drain(analyzer).empty());
}

TEST_F(ArmMonitor, GrowthOfOneByteIsNotNewData) {
  append(file, stop(h(9), 0, 1, 0));  // unknown handle: traced and ignored
  pump();
  // The offset is at the end of the file: one new byte does not count as new data, and a second
  // one does.
  EXPECT_FALSE(monitor->hasNewData());
  append(file, "x");
  EXPECT_FALSE(monitor->hasNewData());
  append(file, "y");
  EXPECT_TRUE(monitor->hasNewData());
}

TEST_F(ArmMonitor, StatusDecidesWhetherAStopIsQueued) {
  struct Case {
    int status;
    bool queued;
    bool failed;
  };
  // Status 0 is queued as not failed, status 2 is queued as failed, and statuses 3 and 259 are not
  // queued.
  const Case cases[] = {{0, true, false}, {2, true, true}, {3, false, false}, {259, false, false}};
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    ++n;
    append(file, start(h(n), "a", "t", 10, 0, "", id("s") + std::to_string(n)) +
                     stop(h(n), c.status, 11, 0));
    pump();
    auto queued = drain(analyzer);
    ASSERT_EQ(c.queued ? 1u : 0u, queued.size());
    if (c.queued) {
      EXPECT_EQ(c.failed, queued[0]->isFailed());
    }
  }
}

TEST_F(ArmMonitor, ReportIsQueuedWhateverItsStatus) {
  // The report gives its stop time in ms and its duration in ns. 1000500 ms is second 1000 plus
  // 500000000 ns; 250000000 ns earlier is second 1000 plus 250000000 ns, so 250 ms. Statuses 3 and
  // 259 become ARM_STATUS_UNKNOWN but are still queued.
  append(file, report(h(1), 1000500, 250000000, 3, "") + report(h(2), 2000000, 1999999, 259, ""));
  pump();
  auto queued = drain(analyzer);
  ASSERT_EQ(2u, queued.size());
  const CARMTransaction& t = *queued[0];
  EXPECT_EQ(ARM_STATUS_UNKNOWN, t.getStatus());
  EXPECT_EQ(1000, t.getStartSec());
  EXPECT_EQ(250000000, t.getStartNsec());
  EXPECT_EQ(1000, t.getStopSec());
  EXPECT_EQ(500000000, t.getStopNsec());
  EXPECT_EQ(250, t.getResponseTime());
  EXPECT_EQ(1, queued[1]->getResponseOverrideMs());  // 1999999 ns truncate to 1 ms
  EXPECT_EQ(ARM_STATUS_UNKNOWN, queued[1]->getStatus());
  // A report never enters the active tree.
  CARMTransaction key;
  key.setStartHandle(h(1));
  EXPECT_EQ(nullptr, CARMDataFileMonitor::activeTransactions()->find(&key));
}

TEST_F(ArmMonitor, MetricsReachTheWholeParentChain) {
  // A is the parent of B, and B of C. A metric on C is added to C and to each parent up the chain.
  // A report whose parent is B adds its DNS time to B and A but not to C. The report is queued
  // first, and the stops then queue C, B and A in that order.
  append(file, start(h(1), "a", "root", 10, 0, "", id("A")) +
                   start(h(2), "a", "mid", 10, 0, id("A"), id("B")) +
                   start(h(3), "a", "leaf", 10, 0, id("B"), id("C")) +
                   metric(2, id("C"), 5000000) +   // delivery 5 ms to C, B and A
                   metric(1, id("B"), -9000000) +  // negative: counts as 0
                   report(h(4), 20000, 30000000, 0, id("B"), {0, 0, 4000000, 0}) +  // DNS 4 ms
                   stop(h(3), 0, 20, 0) + stop(h(2), 0, 20, 0) + stop(h(1), 0, 20, 0));
  pump();
  auto queued = drain(analyzer);
  ASSERT_EQ(4u, queued.size());
  // The report comes first; its own sums stay 0.
  EXPECT_EQ(h(4), queued[0]->getStartHandle());
  EXPECT_EQ(0, queued[0]->getDnsMetricSum());
  struct Expect {
    int64_t handle, delivery, dns;
  };
  const Expect expected[] = {{h(3), 5, 0}, {h(2), 5, 4}, {h(1), 5, 4}};
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(expected[i].handle, queued[i + 1]->getStartHandle());
    EXPECT_EQ(expected[i].delivery, queued[i + 1]->getDeliveryMetricSum());
    EXPECT_EQ(expected[i].dns, queued[i + 1]->getDnsMetricSum());
    EXPECT_EQ(0, queued[i + 1]->getResponseMetricSum());
  }
}

TEST_F(ArmMonitor, MetricStartStopFeedsItsParent) {
  // The two trailing arguments make h(2) a metric transaction. Its 20 ms duration is added to P's
  // DNS sum instead of being queued.
  append(file, start(h(1), "a", "page", 10, 0, "", id("P")) +
                   start(h(2), "a", "dns", 10, 0, id("P"), id("M"), 7, 3) +
                   stop(h(2), 0, 10, 20000000) +  // 20 ms of DNS time for P
                   stop(h(1), 0, 11, 0));
  pump();
  auto queued = drain(analyzer);
  ASSERT_EQ(1u, queued.size());  // the metric transaction itself is not queued
  EXPECT_EQ(h(1), queued[0]->getStartHandle());
  EXPECT_EQ(20, queued[0]->getDnsMetricSum());
}

TEST_F(ArmMonitor, LoopInTheParentChainIsDetected) {
  // X's parent is Y and Y's parent is X. Walking up from X visits X, Y and then X again before the
  // loop is noticed, so X gets 6 ms and Y 3 ms.
  append(file, start(h(1), "a", "x", 10, 0, id("Y"), id("X")) +
                   start(h(2), "a", "y", 10, 0, id("X"), id("Y")));
  pump();
  std::vector<std::string> lines = traced(metric(1, id("X"), 3000000));
  EXPECT_TRUE(has(lines, "CARMDataFileMonitor::attachMetricToTransaction Found recursion for "
                         "file [" + file + "], get out of loop"));
  append(file, stop(h(1), 0, 11, 0) + stop(h(2), 0, 11, 0));
  pump();
  auto queued = drain(analyzer);
  ASSERT_EQ(2u, queued.size());
  EXPECT_EQ(6, queued[0]->getResponseMetricSum());  // X met twice
  EXPECT_EQ(3, queued[1]->getResponseMetricSum());
}

TEST_F(ArmMonitor, DuplicateStartReplacesTheEarlierOne) {
  append(file, start(h(1), "first", "t", 10, 0, "", id("a")));
  pump();
  // A second start with the same handle replaces the first, so the later stop queues "second".
  std::vector<std::string> lines = traced(start(h(1), "second", "t", 10, 0, "", id("b")));
  EXPECT_TRUE(has(lines, "processARMLine Removed existing started transaction[" +
                             std::to_string(h(1)) + "] from our tree."));
  EXPECT_TRUE(has(lines, "processARMLine Added the \"start\" record for start handle [" +
                             std::to_string(h(1)) + "] after removing the existing entry"));
  append(file, stop(h(1), 0, 11, 0));
  pump();
  auto queued = drain(analyzer);
  ASSERT_EQ(1u, queued.size());
  EXPECT_STREQ("second", queued[0]->getAppName());
}

TEST_F(ArmMonitor, DiscardAndUnknownRecords) {
  // The discard record removes the started transaction, so the later stop finds nothing; the
  // unknown type is traced. Neither record queues anything.
  append(file, start(h(1), "a", "t", 10, 0, "", id("a")) + record({"discard", std::to_string(h(1))}));
  pump();
  std::vector<std::string> lines = traced(stop(h(1), 0, 11, 0) + record({"bogus", "1"}));
  EXPECT_TRUE(has(lines, "processARMLine Couldn't find started transaction for handle:" +
                             std::to_string(h(1))));
  EXPECT_TRUE(has(lines, "Unknown Record type:bogus"));
  EXPECT_TRUE(drain(analyzer).empty());
}

TEST_F(ArmMonitor, JunkLongerThanTheReadWindowIsSkipped) {
  // About 40 KB of junk with NULs every 997 bytes, and a record whose app name alone is 40000
  // characters. Both are skipped with an "Error: no complete ARM record" line, while the records
  // around them are parsed and the offset reaches the end.
  std::string junk(40 * 1024, 'j');
  for (size_t i = 0; i < junk.size(); i += 997) junk[i] = '\0';
  std::string longRecord = start(h(2), std::string(40000, 'L'), "t", 10, 0, "", id("long"));
  std::vector<std::string> lines =
      traced(junk + start(h(1), "valid", "t", 10, 0, "", id("a")) + stop(h(1), 0, 11, 0) +
             longRecord + start(h(3), "after", "t", 10, 0, "", id("c")) + stop(h(3), 0, 11, 0));
  auto queued = drain(analyzer);
  ASSERT_EQ(2u, queued.size());
  EXPECT_STREQ("valid", queued[0]->getAppName());
  EXPECT_STREQ("after", queued[1]->getAppName());
  EXPECT_EQ(static_cast<int64_t>(std::ifstream(file, std::ios::ate).tellg()), monitor->getOffset());
  bool skipped = false;
  for (const std::string& l : lines) skipped |= l.rfind("Error: no complete ARM record", 0) == 0;
  EXPECT_TRUE(skipped);
}

TEST_F(ArmMonitor, OffsetPastTheEndIsReportedAndKept) {
  // Offset 100 lies beyond the 12-byte file: the read fails and traces the sizes, and the offset
  // is not moved back.
  CARMDataFileMonitor late(file.c_str(), 100);
  append(file, "<BOR>x</EOR>");
  QTR1_InstallMemorySink();
  EXPECT_FALSE(late.readAvailable("h", "ip"));
  std::vector<std::string> lines = QTR1_TakeLines();
  QTR1_RemoveMemorySink();
  EXPECT_TRUE(has(lines, "getNewFileContents ERROR: offset [100] invalid, filesize only [12]."));
  EXPECT_EQ(100, late.getOffset());
}

TEST_F(ArmMonitor, StaticMonitorThreadReadsToTheEndAndIsDone) {
  append(file, start(h(1), "a", "t", 10, 0, "", id("a")) + stop(h(1), 0, 11, 0));
  CARMDataFileMonitor thread(file.c_str(), 0);
  // setStatic before Start makes the thread end by itself after reading, so Join returns without
  // requestStop.
  thread.setStatic();
  ASSERT_EQ(0, thread.Start());
  ASSERT_EQ(0, thread.Join());  // a static monitor stops by itself after one pause
  EXPECT_TRUE(thread.isDone());
  EXPECT_EQ(1u, drain(analyzer).size());
}

// Number fields are read as strtoll reads the field's first 2047 characters.
TEST_F(ArmMonitor, NumberFieldsReadAsStrtollReadsThem) {
  // 2046 zeros plus "5" is 2047 characters and reads as 5. Adding "56" makes 2048 characters, and
  // the cut to 2047 also gives 5. Out-of-range values clamp as strtoll clamps them; "0x10", "abc"
  // and "- 5" give 0 in base 10.
  const std::string zeros(2046, '0');
  const std::vector<std::string> texts = {
      "42", " 42", "\t\n+42", "-42", "42abc", "abc", "", "0x10", "- 5",
      "9223372036854775807", "9223372036854775808", "99999999999999999999999",
      "-9223372036854775808", "-9223372036854775809", zeros + "5", zeros + "56"};
  int n = 0;
  for (const std::string& text : texts) {
    SCOPED_TRACE("instance root [" + text.substr(0, 40) + "]");
    // A report record queues its transaction at once; field 14 is the
    // instance root.
    append(file, record({"report", std::to_string(h(++n)), "app", "x", "x", "10.9.9.9",
                         "server1", "tran", "0", "x", "5000", "root", "", id("r"), text,
                         "1000000", "0"}));
    pump();
    auto queued = drain(analyzer);
    ASSERT_EQ(1u, queued.size());
    EXPECT_EQ(static_cast<int64_t>(strtoll(text.substr(0, 2047).c_str(), nullptr, 10)),
              queued[0]->getInstRoot());
  }
}

// Fields of every length, so that the carets fall at every place of the
// scan; names longer than their width are cut, and fields past the last
// one read change nothing.
TEST_F(ArmMonitor, FieldsOfAnyLengthAreSplitAtTheirCarets) {
  int n = 0;
  // Limits taken from the checks below: server address 15 characters, root and current ids 32, and
  // names 127 (tested with 300-character names). The start is at second 1000 + len plus len ms and
  // the stop at second 1001 + len, so the response time is 1000 - len; for len 40 that is 960 ms.
  for (size_t len = 0; len <= 40; ++len) {
    SCOPED_TRACE(len);
    const std::string app(len, 'a');
    const std::string tran = std::string(len % 7, 't') + std::to_string(len);
    const std::string address(len % 20, '1');
    const std::string curr = id("c") + std::string(len, 'u');
    std::vector<std::string> f = {"start", std::to_string(h(++n)), app, "x", "x", address,
                                  std::string(len, 's'), tran, std::to_string(len % 3), "x",
                                  std::to_string(1000 + len), std::to_string(len * 1000000),
                                  std::string(len, 'r'), "", curr, std::to_string(len)};
    for (size_t extra = 0; extra < len % 12; ++extra) f.push_back("^extra");
    append(file, record(f) + stop(h(n), 0, static_cast<int>(1001 + len), 0));
    pump();
    auto queued = drain(analyzer);
    ASSERT_EQ(1u, queued.size());
    const CARMTransaction& t = *queued[0];
    EXPECT_EQ(app, t.getAppName());
    EXPECT_EQ(tran, t.getTranName());
    EXPECT_EQ(address.substr(0, 15), t.getServerAddress());
    EXPECT_EQ(std::string(len, 's'), t.getServerName());
    EXPECT_EQ(static_cast<int>(len % 3), t.getFlags());
    EXPECT_EQ(static_cast<int>(1000 + len), t.getStartSec());
    EXPECT_EQ(static_cast<int>(len * 1000000), t.getStartNsec());
    EXPECT_EQ(std::string(std::min<size_t>(len, 32), 'r'), t.getRootUUID());
    EXPECT_STREQ("", t.getParentUUID());
    EXPECT_EQ(curr.substr(0, 32), t.getCurrUUID());
    EXPECT_EQ(static_cast<int64_t>(len), t.getInstRoot());
    EXPECT_EQ(1000 - static_cast<int>(len), t.getResponseTime());
  }
  const std::string longName(300, 'n');
  append(file, start(h(100), longName, longName, 10, 0, "", id("long")) + stop(h(100), 0, 11, 0));
  pump();
  auto queued = drain(analyzer);
  ASSERT_EQ(1u, queued.size());
  EXPECT_EQ(longName.substr(0, 127), queued[0]->getAppName());
  EXPECT_EQ(longName.substr(0, 127), queued[0]->getTranName());
}

// One read holds far more records than one hold of the trees and one hand
// over to the analyzer take: every transaction still arrives, in order,
// and the trees keep none of them.
TEST_F(ArmMonitor, ManyRecordsOfOneReadArriveInOrder) {
  // 700 pairs in one read. Every fifth stop has status 3 and is not queued, which leaves 560 in
  // file order. Afterwards neither tree may keep any of the handles or metric-parent keys.
  constexpr int kPairs = 700;
  std::string text;
  for (int i = 1; i <= kPairs; ++i)
    text += start(h(i), "app", "t", 10, 0, "", id("m") + std::to_string(i)) +
            stop(h(i), i % 5 == 0 ? 3 : 0, 11, 0);  // every fifth is not queued
  append(file, text);
  pump();
  auto queued = drain(analyzer);
  ASSERT_EQ(static_cast<size_t>(kPairs - kPairs / 5), queued.size());
  int at = 0;
  for (int i = 1; i <= kPairs; ++i) {
    if (i % 5 == 0) continue;
    ASSERT_EQ(h(i), queued[at++]->getStartHandle());
  }
  for (int i = 1; i <= kPairs; ++i) {
    CARMTransaction key;
    key.setStartHandle(h(i));
    ASSERT_EQ(nullptr, CARMDataFileMonitor::activeTransactions()->find(&key));
    CARMMetricParent parentKey((id("m") + std::to_string(i)).c_str(), 7, h(i));
    ASSERT_EQ(nullptr, CARMDataFileMonitor::metricParents()->find(&parentKey));
  }
}

// A stop for a transaction that another thread holds pinned (as a monitor
// adding a metric does) queues a copy; the element itself goes at the
// holder's release.
TEST_F(ArmMonitor, StopOfAPinnedTransactionQueuesACopy) {
  append(file, start(h(1), "shop", "buy", 10, 0, "", id("p")));
  pump();
  // findAndPin keeps the element alive, so the stop queues a copy. 12 - 10 seconds gives 2000 ms.
  // release returns null and removes the pinned element, after which find no longer sees it.
  CvqzLockedAVLTree* active = CARMDataFileMonitor::activeTransactions();
  CARMTransaction key;
  key.setStartHandle(h(1));
  auto* held = static_cast<CARMTransaction*>(active->findAndPin(&key));
  ASSERT_NE(nullptr, held);
  append(file, stop(h(1), 0, 12, 0));
  pump();
  auto queued = drain(analyzer);
  ASSERT_EQ(1u, queued.size());
  EXPECT_NE(held, queued[0].get());
  EXPECT_STREQ("shop", queued[0]->getAppName());
  EXPECT_EQ(2000, queued[0]->getResponseTime());
  EXPECT_EQ(12, held->getStopSec());  // still valid while pinned
  EXPECT_EQ(nullptr, active->release(&key));
  EXPECT_EQ(nullptr, active->find(&key));
}

// Monitors of several files parse at once, sharing the two trees; each
// holds them for runs of records, so all must get their turns.
TEST_F(ArmMonitor, MonitorsOfSeveralFilesShareTheTrees) {
  // Three files of 3000 pairs are read on three threads at once. The base * 100000 handles stay
  // clear of h(n). Every one of the 9000 transactions must be queued, and each monitor must reach
  // its file's end.
  constexpr int kFiles = 3;
  constexpr int kPairs = 3000;
  std::vector<std::unique_ptr<CARMDataFileMonitor>> monitors;
  for (int m = 0; m < kFiles; ++m) {
    const std::string path = dir.path() + "/ARM_" + std::to_string(m + 2) + "_100.dat";
    std::string text;
    for (int i = 0; i < kPairs; ++i) {
      const long long handle = base * 100000 + m * kPairs + i;  // clear of other tests
      // Each transaction's metric names a parent of another file's monitor.
      text += start(handle, "a", "t", 10, 0, id("s") + std::to_string((m + 1) % kFiles),
                    id("s") + std::to_string(m) + "_" + std::to_string(i)) +
              metric(1, id("s") + std::to_string((m + 1) % kFiles) + "_" + std::to_string(i),
                     1000000) +
              stop(handle, 0, 11, 0);
    }
    append(path, text);
    monitors.push_back(std::make_unique<CARMDataFileMonitor>(path.c_str(), 0));
  }
  std::vector<std::thread> threads;
  for (auto& m : monitors)
    threads.emplace_back([&m] { EXPECT_TRUE(m->readAvailable("host", "10.0.0.1")); });
  for (std::thread& t : threads) t.join();
  auto queued = drain(analyzer);
  EXPECT_EQ(static_cast<size_t>(kFiles * kPairs), queued.size());
  for (auto& m : monitors) EXPECT_FALSE(m->hasNewData());
}
