// The analyzer engine driven step by step under a fixed clock: processing,
// getters, period change, caches, history files, instance rows, state file
// and the historical send.
#include <gtest/gtest.h>
#include <dirent.h>
#include <malloc.h>
#include <netdb.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <future>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "AnalyzerSettings.h"
#include "ArmTestSupport.h"
#include "CARMAnalyzer.h"
#include "CAnalyzerState.h"
#include "CODIFile.h"
#include "HostRoutines.h"
#include "RowText.h"
#include "doubles/EventForwarderDouble.h"
#include "doubles/SendMessageDouble.h"
#include "qkv1.h"

namespace {

constexpr int32_t L = 300;                  // default interval, seconds
constexpr int32_t P0 = 1700000100;          // a period start
static_assert(P0 % L == 0, "P0 is a period start");

std::string trimmed(const char* column, size_t width) {
  std::string text(column, width);
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

int64_t fileSize(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
}

std::string odiPath(int32_t period, const char* type) {
  return std::string(getARMODIDir()) + std::to_string(period) + "_1_" + type + ".dat";
}

template <class Row>
std::vector<Row> readRows(const std::string& path) {
  std::vector<Row> rows;
  std::ifstream in(path, std::ios::binary);
  Row row;
  while (in.read(reinterpret_cast<char*>(&row), sizeof(row))) rows.push_back(row);
  return rows;
}

tblappot_t appotRow(const char* app, int32_t totreq, int32_t period) {
  tblappot_t row{};
  copyBlankPadded(row.applicatin, sizeof(row.applicatin), app);
  copyBlankPadded(row.originnode, sizeof(row.originnode), "node");
  formatTimestamp(period, row.timestamp);
  copyBlankPadded(row.datcoltype, sizeof(row.datcoltype), "Mimetic");
  row.dintval = L;
  row.totreq = totreq;
  row.succreq = totreq;
  row.oatime = 10;
  row.mrtthres = 1000;
  return row;
}

void writeFile(const std::string& path, const void* data, size_t size) {
  std::ofstream(path, std::ios::binary).write(static_cast<const char*>(data), size);
}

class AnalyzerEngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    unsetenv("QORM_COLLECTOR");
    setOvertimeInterval(5);
    setSummaryInterval(24);
    setBaseDir(dir.path().c_str());
    QKV1_SetTestClock(P0 + 30);
    takeSentMessages();
    takeForwardedEvents();
  }
  void TearDown() override {
    analyzer.reset();
    QKV1_ClearTestClock();
  }

  // A fresh analyzer with a pattern that takes every transaction under its
  // own names, started as its thread would start.
  CARMAnalyzer& start() {
    analyzer.reset();
    analyzer.reset(new CARMAnalyzer);
    analyzer->newTransactionPattern("all", "", "*", "", "*", 1, 1, 0, 100, 1000, 5);
    analyzer->startPeriods();
    return *analyzer;
  }

  static CARMTransaction tx(const char* app, const char* tran, int32_t stop, int32_t ms,
                            int8_t status = 0, int32_t flags = 0, const char* parent = "") {
    CARMTransaction t;
    t.setAppName(app);
    t.setTranName(tran);
    t.setStartSec(stop);
    t.setStopSec(stop);
    t.setResponseOverrideMs(ms);
    t.setStatus(status);
    t.setFlags(flags);
    t.setParentUUID(parent);
    t.setRootUUID("root0001");
    t.setCurrUUID("curr0001");
    return t;
  }

  void feed(CARMTransaction t) { analyzer->processTransaction(t); }

  void advanceTo(int32_t seconds) {
    QKV1_SetTestClock(seconds);
    analyzer->checkPeriod();
  }

  std::vector<std::string> appNames(int32_t& count) {
    std::unique_ptr<tblappot_t[]> rows(analyzer->get_tblappot(3, count));
    std::vector<std::string> names;
    for (int32_t i = 0; i < count; ++i) names.push_back(trimmed(rows[i].applicatin, 128));
    return names;
  }

  armtest::TempDir dir;
  std::unique_ptr<CARMAnalyzer> analyzer;
};

// ---- processing and getters ----

TEST_F(AnalyzerEngineTest, DemandSampleGivesRowsPerKeyWithOneSampletime) {
  start();
  // An ARM transaction carries its importance in flag bits 8 to 15.
  feed(tx("appA", "buy", P0 + 10, 100, 0, 5 << 8));
  feed(tx("appA", "sell", P0 + 11, 300, 1, 5 << 8));
  feed(tx("appB", "buy", P0 + 12, 200, 0, 5 << 8));
  QKV1_SetTestClock(P0 + 40);
  char stamp[17] = {};
  formatTimestamp(P0 + 40, stamp);

  int32_t count = -1;
  std::unique_ptr<tblappot_t[]> app(analyzer->get_tblappot(3, count));
  ASSERT_EQ(2, count);
  int32_t totalA = 0;
  for (int32_t i = 0; i < count; ++i) {
    EXPECT_EQ(std::string(stamp, 16), std::string(app[i].sampletime, 16));
    if (trimmed(app[i].applicatin, 128) == "appA") {
      totalA = app[i].totreq;
      EXPECT_EQ(1, app[i].failreq);
      EXPECT_EQ(5, app[i].importance);
      EXPECT_EQ(1000, app[i].mrtthres);
    }
  }
  EXPECT_EQ(2, totalA);

  std::unique_ptr<tblclntot_t[]> client(analyzer->get_tblclntot(3, count));
  ASSERT_EQ(1, count);  // one local client
  EXPECT_EQ(3, client[0].totreq);
  EXPECT_EQ(std::string(stamp, 16), std::string(client[0].sampletime, 16));

  std::unique_ptr<tbltxot_t[]> tran(analyzer->get_tbltxot(3, count));
  EXPECT_EQ(3, count);
  std::unique_ptr<tblsubtxot_t[]> sub(analyzer->get_tblsubtxot(3, count));
  EXPECT_EQ(0, count);

  std::unique_ptr<tblappcs_t[]> current(analyzer->get_tblappcs(3, count));
  ASSERT_EQ(2, count);
  for (int32_t i = 0; i < count; ++i) {
    const std::string name = trimmed(current[i].applicatin, 128);
    for (int32_t j = 0; j < 2; ++j)
      if (trimmed(app[j].applicatin, 128) == name) {
        EXPECT_EQ(app[j].totreq, current[i].totreq);
        EXPECT_EQ(app[j].oatime, current[i].oatime);
        EXPECT_EQ(app[j].rank, current[i].rank);
        EXPECT_EQ(app[j].servtime, current[i].servtime);
      }
  }
  std::unique_ptr<tbltxcs_t[]> txcs(analyzer->get_tbltxcs(3, count));
  EXPECT_EQ(3, count);
  std::unique_ptr<tblappsm_t[]> summary(analyzer->get_tblappsm(3, count));
  EXPECT_EQ(2, count);
  std::unique_ptr<tblclntapp_t[]> clientApp(analyzer->get_tblclntapp(3, count));
  EXPECT_EQ(2, count);
  EXPECT_EQ(3, analyzer->getProcessedCount());
}

TEST_F(AnalyzerEngineTest, RowsCarryTheLocalHostTextsOfTheHostRoutines) {
  start();
  // The first transaction fills the analyzer's copy, the second uses it.
  feed(tx("appA", "buy", P0 + 10, 100));
  feed(tx("appA", "buy", P0 + 11, 100));
  char host[128];
  char ip[16];
  char numeric[128];
  ASSERT_EQ(0, getLocalHostName(host, sizeof host));
  if (getLocalIP(ip, sizeof ip) != 0) ip[0] = '\0';
  if (getLocalNumericAddress(numeric, sizeof numeric) != 0) numeric[0] = '\0';
  ASSERT_NE('\0', host[0]);

  int32_t count = -1;
  std::unique_ptr<tbltxot_t[]> tran(analyzer->get_tbltxot(3, count));
  ASSERT_EQ(1, count);
  EXPECT_EQ(2, tran[0].totreq);
  EXPECT_EQ(host, trimmed(tran[0].server, sizeof tran[0].server));
  EXPECT_EQ(host, trimmed(tran[0].client, sizeof tran[0].client));
  std::unique_ptr<tblclntot_t[]> client(analyzer->get_tblclntot(3, count));
  ASSERT_EQ(1, count);
  EXPECT_EQ(2, client[0].totreq);
  EXPECT_EQ(host, trimmed(client[0].client, sizeof client[0].client));
  EXPECT_EQ(host, trimmed(client[0].hostname, sizeof client[0].hostname));
  // The key keeps 15 of the 16 address characters.
  EXPECT_EQ(std::string(ip).substr(0, 15), trimmed(client[0].ip, sizeof client[0].ip));
  EXPECT_EQ(numeric, trimmed(client[0].ipv6, sizeof client[0].ipv6));
}

// A resolver as on a machine whose names do not resolve: every look-up
// waits (as for a name server that does not answer) and then fails; or,
// working, waits as long and answers 127.0.0.1. Look-ups are counted.
struct SlowResolver {
  static bool fails;
  static int lookUps;
  static int hostName(char* name, size_t length) {
    snprintf(name, length, "%s", "analyzerhost");
    return 0;
  }
  static int addressInfo(const char*, const struct addrinfo* hints, struct addrinfo** result) {
    ++lookUps;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (fails) return EAI_AGAIN;
    struct addrinfo numeric = *hints;
    numeric.ai_flags |= AI_NUMERICHOST;
    return getaddrinfo("127.0.0.1", nullptr, &numeric, result);
  }
};
bool SlowResolver::fails;
int SlowResolver::lookUps;

TEST_F(AnalyzerEngineTest, AFailingResolverIsAskedOnceAndKeepsTheAnalyzersRate) {
  struct Restore {
    ~Restore() { setHostResolver(nullptr); }
  } restore;
  constexpr int kTransactions = 500;
  // Seconds for kTransactions through a fresh analyzer and fresh caches.
  auto run = [&](bool failing) {
    SlowResolver::fails = failing;
    SlowResolver::lookUps = 0;
    const HostResolver r{SlowResolver::hostName, SlowResolver::addressInfo, nullptr, nullptr};
    setHostResolver(&r);
    start();
    const auto begin = std::chrono::steady_clock::now();
    for (int i = 0; i < kTransactions; ++i) feed(tx("appA", i % 2 ? "buy" : "sell", P0 + 10, 100));
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  };
  // Best of three each, taken in turns: the machine is shared.
  double working = 1e9, failing = 1e9;
  for (int turn = 0; turn < 3; ++turn) {
    working = std::min(working, run(false));
    EXPECT_EQ(2, SlowResolver::lookUps);  // the address and the numeric text, once each
    failing = std::min(failing, run(true));
    // Each of the two look-ups tried once, although no text was had.
    EXPECT_EQ(2, SlowResolver::lookUps);
  }
  EXPECT_GE(kTransactions / failing, 0.5 * (kTransactions / working))
      << "working " << working << " s, failing " << failing << " s for " << kTransactions;

  // The rows of the failing run carry the host name and the empty texts
  // the routines answer for a failure.
  int32_t count = -1;
  std::unique_ptr<tblclntot_t[]> client(analyzer->get_tblclntot(3, count));
  ASSERT_EQ(1, count);
  EXPECT_EQ(kTransactions, client[0].totreq);
  EXPECT_EQ("analyzerhost", trimmed(client[0].hostname, sizeof client[0].hostname));
  EXPECT_EQ("", trimmed(client[0].ip, sizeof client[0].ip));
  EXPECT_EQ("", trimmed(client[0].ipv6, sizeof client[0].ipv6));
}

namespace {

// A resolver that does not answer until released, as a name server that
// never answers.
struct HeldResolver {
  static std::mutex lock;
  static std::condition_variable changed;
  static bool released;
  static int hostName(char* name, size_t length) {
    snprintf(name, length, "%s", "analyzerhost");
    return 0;
  }
  static int addressInfo(const char*, const struct addrinfo*, struct addrinfo**) {
    std::unique_lock<std::mutex> hold(lock);
    changed.wait(hold, [] { return released; });
    return EAI_AGAIN;
  }
  static void release() {
    std::lock_guard<std::mutex> hold(lock);
    released = true;
    changed.notify_all();
  }
};
std::mutex HeldResolver::lock;
std::condition_variable HeldResolver::changed;
bool HeldResolver::released;

}  // namespace

TEST_F(AnalyzerEngineTest, AResolverThatDoesNotAnswerHoldsUpNoTransaction) {
  HeldResolver::released = false;
  const HostResolver r{HeldResolver::hostName, HeldResolver::addressInfo, nullptr, nullptr};
  setHostResolver(&r);
  struct Restore {
    ~Restore() {
      HeldResolver::release();
      setHostResolver(nullptr);
    }
  } restore;
  start();
  constexpr int kTransactions = 200;
  // Fed on a thread of their own: one stuck in the resolver shows as a
  // failure instead of a hung test.
  std::promise<void> fed;
  std::future<void> done = fed.get_future();
  std::thread feeder([&] {
    for (int i = 0; i < kTransactions; ++i) feed(tx("appA", "buy", P0 + 10, 100));
    fed.set_value();
  });
  const bool finished = done.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
  HeldResolver::release();
  feeder.join();
  ASSERT_TRUE(finished) << "the analyzer waited for the resolver";

  int32_t count = -1;
  std::unique_ptr<tblclntot_t[]> client(analyzer->get_tblclntot(3, count));
  ASSERT_EQ(1, count);
  EXPECT_EQ(kTransactions, client[0].totreq);
  EXPECT_EQ("analyzerhost", trimmed(client[0].hostname, sizeof client[0].hostname));
  EXPECT_EQ("", trimmed(client[0].ip, sizeof client[0].ip));
  EXPECT_EQ("", trimmed(client[0].ipv6, sizeof client[0].ipv6));
}

TEST_F(AnalyzerEngineTest, OtherSampleTypesGiveNoRows) {
  start();
  feed(tx("appA", "buy", P0 + 10, 100));
  feed(tx("appA", "sub", P0 + 10, 100, 0, 1, "parent01"));
  for (int32_t type : {0, 1, 2, 4, 5}) {
    SCOPED_TRACE(type);
    int32_t count;
    auto none = [&](auto* rows) {
      EXPECT_EQ(nullptr, rows);
      EXPECT_EQ(0, count);
      delete[] rows;
    };
    count = 9; none(analyzer->get_tblappot(type, count));
    count = 9; none(analyzer->get_tblappsm(type, count));
    count = 9; none(analyzer->get_tblclntot(type, count));
    count = 9; none(analyzer->get_tblclntsm(type, count));
    count = 9; none(analyzer->get_tblclntapp(type, count));
    count = 9; none(analyzer->get_tbltxot(type, count));
    count = 9; none(analyzer->get_tbltxsm(type, count));
    count = 9; none(analyzer->get_tblsubtxot(type, count));
    count = 9; none(analyzer->get_tblsubtxsm(type, count));
    count = 9; none(analyzer->get_tbltxins(type, count));
    count = 9; none(analyzer->get_tblsubtxins(type, count));
    count = 9; none(analyzer->get_tblappcs(type, count));
    count = 9; none(analyzer->get_tbltxcs(type, count));
  }
}

TEST_F(AnalyzerEngineTest, IgnoredTransactions) {
  start();
  feed(tx("appA", "buy", P0 + 10, 100, 0, 4));  // flag bit 4
  EXPECT_EQ(1, analyzer->getIgnoredCount());
  analyzer->removeTransactionPattern("all");
  feed(tx("appA", "buy", P0 + 10, 100));         // no pattern
  EXPECT_EQ(2, analyzer->getIgnoredCount());
  EXPECT_EQ(0, analyzer->getProcessedCount());
  int32_t count = -1;
  delete[] analyzer->get_tblappot(3, count);
  EXPECT_EQ(0, count);
}

TEST_F(AnalyzerEngineTest, SubTransactionGoesOnlyToTheSubTransactionTree) {
  start();
  analyzer->removeTransactionPattern("all");  // sub-transactions need no pattern
  feed(tx("appS", "step", P0 + 10, 50, 0, 0, "parent01"));
  feed(tx("appS", "step", P0 + 11, 70, 0, 0, "parent01"));
  int32_t count = -1;
  std::unique_ptr<tblsubtxot_t[]> sub(analyzer->get_tblsubtxot(3, count));
  ASSERT_EQ(1, count);
  EXPECT_EQ("step", trimmed(sub[0].transactn, sizeof(sub[0].transactn)));
  EXPECT_EQ(2, sub[0].totreq);
  delete[] analyzer->get_tblappot(3, count);
  EXPECT_EQ(0, count);
  delete[] analyzer->get_tbltxot(3, count);
  EXPECT_EQ(0, count);
}

TEST_F(AnalyzerEngineTest, TransactionOlderThanTheSummaryIntervalChangesNothing) {
  start();
  // Running for a day: the reference period is still that of the start, so
  // the old-transaction rule does not move a day-old transaction.
  const int32_t now = P0 + 25 * 3600 + 30;
  advanceTo(now);
  feed(tx("appA", "buy", now - 24 * 3600 - 10, 100, 0, 1));
  EXPECT_EQ(1, analyzer->getProcessedCount());
  int32_t count = -1;
  delete[] analyzer->get_tblappcs(3, count);
  EXPECT_EQ(0, count);
  for (const ForwardedEvent& e : takeForwardedEvents()) EXPECT_NE("tbltxins", e.table);
  delete[] analyzer->get_tbltxins(3, count);
  EXPECT_EQ(0, count);
}

// ---- old transactions ----

TEST_F(AnalyzerEngineTest, OldTransactionRuleUsesTheIntervalMinutesAsSeconds) {
  start();
  feed(tx("appA", "buy", P0 + 5, 10));    // not moved
  feed(tx("appA", "buy", P0 + 4, 10));    // moved
  feed(tx("appA", "buy", P0 - 100, 10));  // moved
  advanceTo(P0 + L + 1);
  std::vector<SentMessage> sent = takeSentMessages();
  ASSERT_EQ(1u, sent.size());
  EXPECT_EQ("OLD_TRANSACTIONS_WARNING", sent[0].key);
  EXPECT_EQ(5, sent[0].severity);
  EXPECT_EQ((std::vector<std::string>{"2", "3"}), sent[0].args);
  EXPECT_EQ("CARMAnalyzer::Run", sent[0].function);
  // All three count in the saved interval: the moved ones at its start.
  auto rows = readRows<tblappot_t>(odiPath(P0, "z6appot"));
  ASSERT_EQ(1u, rows.size());
  EXPECT_EQ(3, rows[0].totreq);
  // Counts start again: the next change sends nothing.
  advanceTo(P0 + 2 * L + 1);
  EXPECT_TRUE(takeSentMessages().empty());
}

TEST_F(AnalyzerEngineTest, MovedOldTransactionKeepsItsMeasuredResponseTime) {
  start();
  // 500 ms measured from its start and stop records, stopped 4 s before the
  // reference period: moved to its start, with min and max still 500 ms.
  CARMTransaction t = tx("appA", "buy", P0 - 4, -1);
  t.setStartNsec(200000000);
  t.setStopNsec(700000000);
  ASSERT_EQ(500, t.getResponseTime());
  feed(t);
  int32_t count = -1;
  std::unique_ptr<tblappot_t[]> rows(analyzer->get_tblappot(3, count));
  ASSERT_EQ(1, count);
  EXPECT_EQ(1, rows[0].totreq);
  EXPECT_EQ(500, rows[0].maxrtt);
  EXPECT_EQ(500, rows[0].minrtt);
  EXPECT_EQ(500, rows[0].oatime);
}

// ---- period change, restart, late transactions ----

TEST_F(AnalyzerEngineTest, PeriodChangeWritesWholeRowsAndEmptiesTheTrees) {
  start();
  feed(tx("appA", "buy", P0 + 10, 100));
  feed(tx("appB", "buy", P0 + 11, 100));
  feed(tx("appB", "sub", P0 + 12, 100, 0, 0, "parent01"));
  advanceTo(P0 + L + 1);
  EXPECT_EQ(2 * 332, fileSize(odiPath(P0, "z6appot")));
  EXPECT_EQ(600, fileSize(odiPath(P0, "z6clntot")));
  EXPECT_EQ(2 * 748, fileSize(odiPath(P0, "z6txot")));
  EXPECT_EQ(2 * 452, fileSize(odiPath(P0, "z6clntappot")));
  EXPECT_EQ(416, fileSize(odiPath(P0, "z6subtxot")));
  EXPECT_EQ(P0 + L, analyzer->getCurrentPeriod());

  int32_t count = -1;
  delete[] analyzer->get_tblappcs(3, count);
  EXPECT_EQ(0, count);  // the present interval is empty
  // Z6APPOT adds the stored rows of the earlier intervals.
  std::vector<std::string> names = appNames(count);
  EXPECT_EQ(2, count);
  feed(tx("appC", "buy", P0 + L + 10, 100));
  names = appNames(count);
  ASSERT_EQ(3, count);
  EXPECT_EQ("appC", names[0]);  // current rows first
}

TEST_F(AnalyzerEngineTest, RestartWithinAnIntervalRestoresItsRows) {
  start();
  feed(tx("appA", "buy", P0 + 10, 100));
  feed(tx("appA", "buy", P0 + 11, 100));
  analyzer->finishPeriods();
  QKV1_SetTestClock(P0 + 100);
  start();
  feed(tx("appA", "buy", P0 + 110, 100));
  int32_t count = -1;
  std::unique_ptr<tblappcs_t[]> rows(analyzer->get_tblappcs(3, count));
  ASSERT_EQ(1, count);
  EXPECT_EQ(3, rows[0].totreq);
  advanceTo(P0 + L + 1);
  auto stored = readRows<tblappot_t>(odiPath(P0, "z6appot"));
  ASSERT_EQ(1u, stored.size());
  EXPECT_EQ(3, stored[0].totreq);
}

TEST_F(AnalyzerEngineTest, LateTransactionRewritesItsOwnInterval) {
  start();
  feed(tx("appA", "buy", P0 + 30, 100));
  advanceTo(P0 + L + 30);
  ASSERT_EQ(1u, readRows<tblappot_t>(odiPath(P0, "z6appot")).size());

  feed(tx("appA", "buy", P0 + 40, 100));  // late, for P0
  int32_t count = -1;
  delete[] analyzer->get_tblappcs(3, count);
  EXPECT_EQ(0, count);  // the getter wrote P0 back; the present is empty
  auto stored = readRows<tblappot_t>(odiPath(P0, "z6appot"));
  ASSERT_EQ(1u, stored.size());
  EXPECT_EQ(2, stored[0].totreq);

  // A second late one for P0 now falls under the old-transaction rule.
  feed(tx("appA", "buy", P0 + 50, 100));
  std::unique_ptr<tblappcs_t[]> present(analyzer->get_tblappcs(3, count));
  ASSERT_EQ(1, count);
  EXPECT_EQ(1, present[0].totreq);
  EXPECT_EQ(2, readRows<tblappot_t>(odiPath(P0, "z6appot"))[0].totreq);

  advanceTo(P0 + 2 * L + 30);
  std::vector<SentMessage> sent = takeSentMessages();
  ASSERT_EQ(1u, sent.size());
  EXPECT_EQ((std::vector<std::string>{"1", "2"}), sent[0].args);
  EXPECT_EQ(1, readRows<tblappot_t>(odiPath(P0 + L, "z6appot"))[0].totreq);
}

TEST_F(AnalyzerEngineTest, LateTransactionIsWrittenBackAtThePeriodChange) {
  start();
  feed(tx("appA", "buy", P0 + 30, 100));
  advanceTo(P0 + L + 30);
  feed(tx("appA", "buy", P0 + 40, 100));  // late, cache active
  advanceTo(P0 + 2 * L + 30);
  EXPECT_EQ(2, readRows<tblappot_t>(odiPath(P0, "z6appot"))[0].totreq);
  // The empty present interval wrote no file.
  EXPECT_EQ(-1, fileSize(odiPath(P0 + L, "z6appot")));
}

TEST_F(AnalyzerEngineTest, EveryTwelfthPeriodChangePurgesOldFiles) {
  // Old enough after the 11th change, but not at the start.
  const int32_t period = P0 - 86400 + L;
  const std::string old = odiPath(period, "z6appot");
  const tblappot_t row = appotRow("old", 1, period);
  writeFile(old, &row, sizeof(row));
  const std::string foreign = std::string(getARMODIDir()) + "notes.dat";
  writeFile(foreign, "x", 1);
  start();
  for (int change = 1; change <= 11; ++change) advanceTo(P0 + change * L + 1);
  EXPECT_EQ(332, fileSize(old));
  advanceTo(P0 + 12 * L + 1);
  EXPECT_EQ(-1, fileSize(old));
  EXPECT_EQ(1, fileSize(foreign));  // no period in its name: never purged
}

// ---- history files ----

TEST_F(AnalyzerEngineTest, PartialRowIsCutOffBeforeReading) {
  char data[700] = {};
  tblappot_t first = appotRow("one", 1, P0 - L);
  tblappot_t second = appotRow("two", 1, P0 - L);
  std::memcpy(data, &first, sizeof(first));
  std::memcpy(data + 332, &second, sizeof(second));
  const std::string path = odiPath(P0 - L, "z6appot");
  writeFile(path, data, sizeof(data));
  start();
  int32_t count = -1;
  std::vector<std::string> names = appNames(count);
  EXPECT_EQ((std::vector<std::string>{"one", "two"}), names);
  EXPECT_EQ(664, fileSize(path));
}

TEST_F(AnalyzerEngineTest, SummaryMergesEqualKeysOfDifferentIntervals) {
  for (int32_t back : {1, 2}) {
    const tblappot_t row = appotRow("appA", 2, P0 - back * L);
    writeFile(odiPath(P0 - back * L, "z6appot"), &row, sizeof(row));
  }
  start();
  feed(tx("appA", "buy", P0 + 10, 100));
  int32_t count = -1;
  std::unique_ptr<tblappsm_t[]> rows(analyzer->get_tblappsm(3, count));
  ASSERT_EQ(1, count);
  EXPECT_EQ(5, rows[0].totreq);
  EXPECT_EQ(86400, rows[0].dintval);
}

TEST(ODIFileName, PickApartName) {
  struct Case {
    const char* path;
    int32_t period, version, type;
  } cases[] = {
      {"/x/odi/arm/1200_1_z6appot.dat", 1200, 1, ODI_TYPE_Z6APPOT},
      {"1200_z6appot.dat", 1200, 0, ODI_TYPE_Z6APPOT},
      {"/x/1200_1_z7appot.dat", 1200, 1, 0},
      {"C:\\odi\\55_1_z6subtxins.dat", 55, 1, ODI_TYPE_Z6SUBTXINS},
      {"/x/1200_1_z5txot.dat", 1200, 1, 18},
      {"/x/noUnderscore.dat", 0, -1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    CODIFile file(c.path);
    EXPECT_EQ(c.period, file.getPeriod());
    EXPECT_EQ(c.version, file.getVersion());
    EXPECT_EQ(c.type, file.getType());
  }
  EXPECT_EQ(1200, getPeriodFromFileName("/a/b/1200_1_z6txot.dat"));
  EXPECT_EQ(0, getPeriodFromFileName("1200_1_z6txot.dat"));
  EXPECT_EQ(0, getPeriodFromFileName("/a/notes.dat"));
}

TEST_F(AnalyzerEngineTest, MigrationRemovesOnlyVersionZeroFiles) {
  const std::string v0 = std::string(getARMODIDir()) + "1200_z6appot.dat";
  const std::string v1 = odiPath(1200 + 86400 * 0 + P0 - L, "z6appot");
  writeFile(v0, "x", 1);
  const tblappot_t row = appotRow("keep", 1, P0 - L);
  writeFile(v1, &row, sizeof(row));
  start();
  EXPECT_EQ(-1, fileSize(v0));
  EXPECT_EQ(332, fileSize(v1));
}

// ---- instance rows ----

TEST_F(AnalyzerEngineTest, InstanceModes) {
  struct Case {
    int32_t flags;
    int8_t status;
    bool row;
  } cases[] = {
      {1, 0, true}, {1, 1, true}, {2, 0, false}, {2, 1, true}, {3, 1, false}, {0, 1, false},
  };
  start();
  int written = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "flags " << c.flags << " status " << int(c.status));
    CARMTransaction t = tx("appI", "buy", P0 + 10, 120, c.status, c.flags | (7 << 8));
    t.setInstRoot(0x0102);
    feed(t);
    std::vector<ForwardedEvent> events = takeForwardedEvents();
    ASSERT_EQ(c.row ? 1u : 0u, events.size());
    if (!c.row) continue;
    ++written;
    EXPECT_EQ("tbltxins", events[0].table);
    ASSERT_EQ(1, events[0].count);
    tbltxins_t row;
    std::memcpy(&row, events[0].rows.data(), sizeof(row));
    EXPECT_EQ("appI", trimmed(row.applicatin, 255));
    EXPECT_EQ("appI", trimmed(row.apppattern, 255));
    EXPECT_EQ("0201000000000000", std::string(row.instroot, 16));
    EXPECT_EQ(120, row.resptime);
    EXPECT_EQ(c.status, row.statuscode);
    EXPECT_EQ(7, row.importance);
    EXPECT_EQ("Mimetic", trimmed(row.datcoltype, 32));
    EXPECT_EQ(1000, row.mrtthres);
  }
  // A new instance file is read only after the file lists were refreshed.
  int32_t count = -1;
  delete[] analyzer->get_tbltxins(3, count);  // flushes the file
  EXPECT_EQ(0, count);
  EXPECT_EQ(written * 1996, fileSize(odiPath(P0, "z6txins")));
  advanceTo(P0 + L + 1);
  std::unique_ptr<tbltxins_t[]> rows(analyzer->get_tbltxins(3, count));
  EXPECT_EQ(written, count);
}

TEST_F(AnalyzerEngineTest, SubTransactionInstanceRow) {
  start();
  CARMTransaction t = tx("appS", "step", P0 + 10, 40, 0, 1, "parent0123456789parent0123456789xx");
  feed(t);
  std::vector<ForwardedEvent> events = takeForwardedEvents();
  ASSERT_EQ(1u, events.size());
  EXPECT_EQ("tblsubtxins", events[0].table);
  int32_t count = -1;
  delete[] analyzer->get_tblsubtxins(3, count);  // flushes the file
  tblsubtxins_t row;
  std::memcpy(&row, events[0].rows.data(), sizeof(row));
  EXPECT_EQ("parent0123456789parent0123456789", std::string(row.parentuuid, 32));
  EXPECT_EQ("curr0001", trimmed(row.curruuid, 32));
  EXPECT_EQ(2048, fileSize(odiPath(P0, "z6subtxins")));
}

// ---- state file and historical send ----

TEST_F(AnalyzerEngineTest, StateFileDropsLinesWithoutEquals) {
  CAnalyzerState probe("ARM");
  {
    std::ofstream out(probe.getPath());
    out << "tblappotLastHistoricalSend=1200\r\nno equals here\nx=a=b\n";
  }
  CAnalyzerState state("ARM");
  char value[64];
  ASSERT_TRUE(state.getValue("tblappotLastHistoricalSend", value, sizeof(value)));
  EXPECT_STREQ("1200", value);
  ASSERT_TRUE(state.getValue("x", value, sizeof(value)));
  EXPECT_STREQ("a=b", value);
  char small[3];
  ASSERT_TRUE(state.getValue("tblappotLastHistoricalSend", small, sizeof(small)));
  EXPECT_STREQ("12", small);
  EXPECT_FALSE(state.getValue("no equals here", value, sizeof(value)));
  ASSERT_TRUE(state.setValue("tbltxotLastHistoricalSend", "900"));
  std::ifstream in(probe.getPath());
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ("tblappotLastHistoricalSend=1200\nx=a=b\ntbltxotLastHistoricalSend=900\n", text);
  EXPECT_EQ(-1, fileSize(probe.getPath() + ".tmp"));
}

// The base folder may be one another user can write: links planted at the
// fixed names the analyzer once used for its temporaries (".tmp"), and at
// an instance file, are never written through; the files still land.
TEST_F(AnalyzerEngineTest, LinksPlantedInTheFoldersAreNeverWrittenThrough) {
  CAnalyzerState probe("ARM");
  const std::string victim = probe.getPath() + ".victim";
  std::ofstream(victim) << "precious";
  const std::vector<std::string> planted = {
      probe.getPath() + ".tmp", odiPath(P0, "z6appot") + ".tmp", odiPath(P0, "z6txot") + ".tmp",
      odiPath(P0, "z6subtxins")};
  for (const std::string& name : planted) ASSERT_EQ(0, symlink(victim.c_str(), name.c_str())) << name;

  CAnalyzerState state("ARM");
  ASSERT_TRUE(state.setValue("tbltxotLastHistoricalSend", "900"));
  start();
  feed(tx("appS", "step", P0 + 10, 40, 0, 1, "parent01"));  // an instance row
  feed(tx("appA", "buy", P0 + 11, 100));
  advanceTo(P0 + L + 1);

  std::ifstream in(victim);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ("precious", text);
  EXPECT_EQ(332, fileSize(odiPath(P0, "z6appot")));
  EXPECT_EQ(748, fileSize(odiPath(P0, "z6txot")));
  struct stat st;
  ASSERT_EQ(0, lstat(probe.getPath().c_str(), &st));
  EXPECT_TRUE(S_ISREG(st.st_mode));
  ASSERT_EQ(0, lstat(odiPath(P0, "z6subtxins").c_str(), &st));
  EXPECT_TRUE(S_ISLNK(st.st_mode));  // refused, left as it was
  for (const std::string& name : planted) unlink(name.c_str());
  unlink(victim.c_str());
}

struct HistoryCase {
  bool stateFile;
  int firstSend;   // rows in the tblappot event of the first change (0: no event)
  int secondSend;  // rows of the second change
};

class HistoricalSendTest : public AnalyzerEngineTest,
                           public ::testing::WithParamInterface<HistoryCase> {};

TEST_P(HistoricalSendTest, MissedIntervalsGoOutAtTheFirstChange) {
  const HistoryCase c = GetParam();
  for (int32_t back = 1; back <= 5; ++back) {
    const tblappot_t row = appotRow(("i" + std::to_string(back)).c_str(), 1, P0 - back * L);
    writeFile(odiPath(P0 - back * L, "z6appot"), &row, sizeof(row));
  }
  CAnalyzerState probe("ARM");
  if (c.stateFile)
    std::ofstream(probe.getPath()) << "tblappotLastHistoricalSend=" << P0 - 4 * L << "\n";
  start();
  feed(tx("appA", "buy", P0 + 10, 100));
  advanceTo(P0 + L + 1);

  auto appotEvents = [] {
    std::vector<ForwardedEvent> out;
    for (ForwardedEvent& e : takeForwardedEvents())
      if (e.table == "tblappot") out.push_back(e);
    return out;
  };
  std::vector<ForwardedEvent> first = appotEvents();
  ASSERT_EQ(c.firstSend > 0 ? 1u : 0u, first.size());
  if (c.firstSend > 0) {
    ASSERT_EQ(c.firstSend, first[0].count);
    std::vector<std::string> names;
    for (int i = 0; i < first[0].count; ++i)
      names.push_back(trimmed(first[0].rows.data() + i * 332, 128));
    std::sort(names.begin(), names.end());
    EXPECT_EQ((std::vector<std::string>{"i1", "i2", "i3"}), names);
  }
  CAnalyzerState after("ARM");
  char value[32];
  ASSERT_TRUE(after.getValue("tblappotLastHistoricalSend", value, sizeof(value)));
  EXPECT_EQ(std::to_string(P0 - L), value);
  ASSERT_TRUE(after.getValue("tbltxotLastHistoricalSend", value, sizeof(value)));

  advanceTo(P0 + 2 * L + 1);
  std::vector<ForwardedEvent> second = appotEvents();
  ASSERT_EQ(1u, second.size());
  EXPECT_EQ(c.secondSend, second[0].count);
  EXPECT_EQ("appA", trimmed(second[0].rows.data(), 128));
}

INSTANTIATE_TEST_SUITE_P(States, HistoricalSendTest,
                         ::testing::Values(HistoryCase{true, 3, 1}, HistoryCase{false, 0, 1}),
                         [](const ::testing::TestParamInfo<HistoryCase>& info) {
                           return std::string(info.param.stateFile ? "WithStateFile"
                                                                   : "WithoutStateFile");
                         });

}  // namespace

namespace {

TEST_F(AnalyzerEngineTest, PatternGettersGiveOneRowPerPattern) {
  start();
  analyzer->newTransactionPattern("shop", "Shop", "shop*", "Buy", "*buy*", 0, 1, 2, 50, 750, 3);
  analyzer->newClientPattern("lan", "LAN", "host*", "10.1.*", 2);
  QKV1_SetTestClock(P0 + 99);
  char stamp[17] = {};
  formatTimestamp(P0 + 99, stamp);

  int32_t count = -1;
  std::unique_ptr<tbltxptns_t[]> tx(analyzer->getTransactionPatterns(count));
  ASSERT_EQ(2, count);  // "shop" is more specific than "all": first
  EXPECT_EQ("Shop", trimmed(tx[0].applicatin, 128));
  EXPECT_EQ("shop*", trimmed(tx[0].apppattern, 255));
  EXPECT_EQ("*buy*", trimmed(tx[0].transpattn, 255));
  EXPECT_EQ(0, tx[0].aggapsuniq);
  EXPECT_EQ(1, tx[0].aggtxsuniq);
  EXPECT_EQ(2, tx[0].collinstcs);
  EXPECT_EQ(50, tx[0].sampercent);
  EXPECT_EQ(3, tx[0].importance);
  EXPECT_EQ(750, tx[0].mrtthres);
  EXPECT_EQ(std::string(stamp, 16), std::string(tx[1].sampletime, 16));
  EXPECT_EQ(std::string(stamp, 16), std::string(tx[1].timestamp, 16));

  std::unique_ptr<tblclntptns_t[]> clients(analyzer->getClientPatterns(count));
  ASSERT_EQ(1, count);
  EXPECT_EQ("LAN", trimmed(clients[0].clientna, 128));
  EXPECT_EQ("10.1.*", trimmed(clients[0].clientppt, 255));
  EXPECT_EQ(2, clients[0].agguniqly);
  analyzer->removeClientPattern("lan");
  EXPECT_EQ(nullptr, analyzer->getClientPatterns(count));
  EXPECT_EQ(0, count);
}

}  // namespace

namespace {

TEST_F(AnalyzerEngineTest, WithoutBaseDirectoryNothingIsWrittenAnywhere) {
  setBaseDir("");
  analyzer.reset(new CARMAnalyzer);
  analyzer->startPeriods();
  feed(tx("appS", "step", P0 + 10, 50, 0, 1, "parent01"));  // sub-transaction, instance row
  advanceTo(P0 + L + 1);
  int32_t count = -1;
  std::unique_ptr<tblsubtxot_t[]> rows(analyzer->get_tblsubtxot(3, count));
  EXPECT_EQ(0, count);  // the saved interval went nowhere; the trees are empty
  analyzer->finishPeriods();
  for (const char* type : {"z6subtxot", "z6subtxins"}) {
    const std::string name = std::to_string(P0) + "_1_" + type + ".dat";
    EXPECT_EQ(-1, fileSize("/" + name)) << name;
    EXPECT_EQ(-1, fileSize(name)) << name;
  }
  EXPECT_EQ(-1, fileSize("ARMStateFile"));
  EXPECT_EQ(-1, fileSize("/ARMStateFile"));
}

}  // namespace

namespace {

// The periods in the names of the history files of the ARM ODI folder.
std::vector<int32_t> historyFilePeriods() {
  std::vector<int32_t> periods;
  DIR* dir = opendir(getARMODIDir());
  if (dir == nullptr) return periods;
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".dat") == 0)
      periods.push_back(static_cast<int32_t>(atol(name.c_str())));
  }
  closedir(dir);
  return periods;
}

}  // namespace

// History files go once they are older than the summary interval, at every
// 12th period change: over a day and two hours of periods, each with
// traffic, no file older than the summary interval and the hour between two
// purges stays, and the folder holds at most that many periods' files.
TEST_F(AnalyzerEngineTest, HistoryFilesAreRemovedOnceOlderThanTheSummaryInterval) {
  start();
  constexpr int32_t kSummary = 24 * 3600;
  constexpr int32_t kPurgeEvery = 12;  // period changes
  // Planted after the start's own purge: an interval just past the limit.
  const int32_t stale = P0 - kSummary - L;
  writeFile(odiPath(stale, "z6appot"), "x", 1);
  size_t most = 0;
  for (int change = 1; change <= 26 * kPurgeEvery; ++change) {
    const int32_t period = P0 + (change - 1) * L;
    feed(tx("appA", "buy", period + 10, 100));
    feed(tx("appB", "sell", period + 20, 200));
    advanceTo(period + L + 1);
    const int32_t now = period + L;
    if (change == kPurgeEvery - 1) {
      EXPECT_EQ(1, fileSize(odiPath(stale, "z6appot")));
    } else if (change == kPurgeEvery) {
      EXPECT_EQ(-1, fileSize(odiPath(stale, "z6appot")));
    }
    std::vector<int32_t> periods = historyFilePeriods();
    for (int32_t p : periods) ASSERT_LE(now - p, kSummary + kPurgeEvery * L) << "change " << change;
    most = std::max(most, periods.size());
    if (change == 26 * kPurgeEvery - 1) {
      // Just before a purge: the most the folder holds. Per period two
      // application rows (332 bytes), one client row (600), two transaction
      // rows (748) and two client-application rows (452).
      int64_t bytes = 0;
      for (const char* type : {"z6appot", "z6clntot", "z6txot", "z6clntappot"})
        for (int32_t p = now - kSummary - (kPurgeEvery - 1) * L; p < now; p += L)
          bytes += std::max<int64_t>(0, fileSize(odiPath(p, type)));
      EXPECT_EQ(int64_t{299} * (2 * 332 + 600 + 2 * 748 + 2 * 452), bytes);
    }
  }
  // Four kinds of interval file per period with traffic (applications,
  // clients, transactions, client-applications): a summary interval of
  // periods after a purge, and 11 more before the next one.
  EXPECT_EQ(4u * (kSummary / L + kPurgeEvery - 1), most);
  EXPECT_EQ(-1, fileSize(odiPath(P0, "z6appot")));
}

// The working trees hold one row set per distinct key of the present
// period only: the period change writes them out and starts empty, so the
// memory they took is given back. (No bound holds within one period.)
TEST_F(AnalyzerEngineTest, ThePeriodChangeGivesBackTheMemoryOfItsKeys) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__) || defined(SUITE_ASAN) || defined(SUITE_TSAN)
  GTEST_SKIP() << "the sanitizers' allocators keep freed memory aside";
#else
  start();
  constexpr int kKeys = 20000;
  std::vector<std::string> names;
  for (int k = 0; k < kKeys; ++k) names.push_back("application" + std::to_string(k));
  const size_t before = mallinfo2().uordblks;
  for (int k = 0; k < kKeys; ++k) feed(tx(names[k].c_str(), "buy", P0 + 10, 100));
  const size_t held = mallinfo2().uordblks - before;
  RecordProperty("bytesPerKey", std::to_string(held / kKeys));
  // Well over a kilobyte per key while the period lasts.
  EXPECT_GT(held, size_t{kKeys} * 1024);
  advanceTo(P0 + L + 1);
  const size_t after = mallinfo2().uordblks;
  EXPECT_LT(after, before + held / 10) << "held " << held << " bytes for " << kKeys << " keys";
  EXPECT_EQ(size_t{kKeys}, readRows<tblappot_t>(odiPath(P0, "z6appot")).size());
#endif
}
