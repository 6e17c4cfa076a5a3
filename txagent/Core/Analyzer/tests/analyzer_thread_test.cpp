// The analyzer's thread: transactions queued through CAnalyzer::add, an ARM
// data file read by the file manager's monitor, and stopping.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "AnalyzerSettings.h"
#include "ArmTestSupport.h"
#include "CARMAnalyzer.h"
#include "qkv1.h"

namespace {

constexpr int32_t P0 = 1700000100;  // a period start

template <class F>
bool eventually(F condition, int seconds = 20) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < end) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return condition();
}

std::string trimmed(const char* column, size_t width) {
  std::string text(column, width);
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

class AnalyzerThreadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    unsetenv("QORM_COLLECTOR");
    unsetenv("ARM_KEEP_DATA_FILES");
    setBaseDir(dir.path().c_str());
    QKV1_SetTestClock(P0 + 30);
    analyzer.reset(new CARMAnalyzer);
    analyzer->setQueueWait(20);
    analyzer->newTransactionPattern("all", "", "*", "", "*", 1, 1, 0, 100, 1000, 0);
  }
  void TearDown() override {
    if (analyzer->getState() == CvqzThread::STARTED) stop();
    analyzer.reset();
    QKV1_ClearTestClock();
  }
  void stop() {
    analyzer->requestStop();
    ASSERT_EQ(0, analyzer->Join());
  }

  static CARMTransaction* tx(const char* app, int32_t stop, int32_t ms) {
    auto* t = new CARMTransaction;
    t->setAppName(app);
    t->setTranName("buy");
    t->setStartSec(stop);
    t->setStopSec(stop);
    t->setResponseOverrideMs(ms);
    return t;
  }

  armtest::TempDir dir;
  std::unique_ptr<CARMAnalyzer> analyzer;
};

TEST_F(AnalyzerThreadTest, StopDrainsTheQueue) {
  for (int i = 0; i < 500; ++i)
    ASSERT_TRUE(analyzer->add({ARM_TRANSACTION_TYPE, tx(i % 2 ? "odd" : "even", P0 + 10, 100)}));
  // A record of another type cannot be converted: dropped, not counted.
  ASSERT_TRUE(analyzer->add({4, new CConvertedTransaction}));
  ASSERT_EQ(0, analyzer->Start());
  stop();
  EXPECT_EQ(500, analyzer->getProcessedCount());
  EXPECT_EQ(0, analyzer->getIgnoredCount());
  EXPECT_EQ(0, analyzer->getQueue()->count());
  int32_t count = -1;
  std::unique_ptr<tblappcs_t[]> rows(analyzer->get_tblappcs(3, count));
  ASSERT_EQ(2, count);
  EXPECT_EQ(250, rows[0].totreq);
  EXPECT_EQ(250, rows[1].totreq);
}

TEST_F(AnalyzerThreadTest, AddedTransactionsReachTheGettersWhileRunning) {
  ASSERT_EQ(0, analyzer->Start());
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(analyzer->add({ARM_TRANSACTION_TYPE, tx("live", P0 + 10, 50)}));
  ASSERT_TRUE(eventually([&] { return analyzer->getProcessedCount() == 3; }));
  int32_t count = -1;
  std::unique_ptr<tblappot_t[]> rows(analyzer->get_tblappot(3, count));
  ASSERT_EQ(1, count);
  EXPECT_EQ("live", trimmed(rows[0].applicatin, 128));
  EXPECT_EQ(3, rows[0].totreq);
  EXPECT_EQ(50, rows[0].oatime);
  stop();
}

TEST_F(AnalyzerThreadTest, ArmDataFileBecomesResponseTimeRows) {
  const std::string file =
      std::string(getARMDataDir()) + "/ARM_1_" + std::to_string(P0 + 20) + ".dat";
  std::string text;
  text += armtest::start(11, "shop", "checkout", P0 + 10, 0, "", "c1");
  text += armtest::start(12, "shop", "checkout", P0 + 11, 0, "", "c2");
  text += armtest::stop(11, 0, P0 + 10, 250000000);   // 250 ms
  text += armtest::stop(12, 1, P0 + 12, 0);           // 1000 ms, failed
  armtest::append(file, text);
  ASSERT_EQ(0, analyzer->Start());
  ASSERT_TRUE(eventually([&] { return analyzer->getProcessedCount() == 2; }));

  int32_t count = -1;
  std::unique_ptr<tblappot_t[]> app(analyzer->get_tblappot(3, count));
  ASSERT_EQ(1, count);
  EXPECT_EQ("shop", trimmed(app[0].applicatin, 128));
  EXPECT_EQ(2, app[0].totreq);
  EXPECT_EQ(1, app[0].failreq);
  EXPECT_EQ(250, app[0].minrtt);
  EXPECT_EQ(1000, app[0].maxrtt);
  std::unique_ptr<tblclntot_t[]> client(analyzer->get_tblclntot(3, count));
  ASSERT_EQ(1, count);
  EXPECT_EQ(2, client[0].totreq);
  std::unique_ptr<tbltxot_t[]> tran(analyzer->get_tbltxot(3, count));
  ASSERT_EQ(1, count);
  EXPECT_EQ("checkout", trimmed(tran[0].transactn, sizeof(tran[0].transactn)));
  EXPECT_EQ(std::string(app[0].sampletime, 16), std::string(tran[0].sampletime, 16));
  std::unique_ptr<tblsubtxot_t[]> sub(analyzer->get_tblsubtxot(3, count));
  EXPECT_EQ(0, count);
  stop();
}

TEST_F(AnalyzerThreadTest, ArmSubTransactionBecomesSubTransactionRow) {
  const std::string file =
      std::string(getARMDataDir()) + "/ARM_2_" + std::to_string(P0 + 20) + ".dat";
  std::string text;
  text += armtest::start(21, "shop", "db-call", P0 + 10, 0, "parent000000000000000000000001", "c9");
  text += armtest::stop(21, 0, P0 + 10, 40000000);
  armtest::append(file, text);
  ASSERT_EQ(0, analyzer->Start());
  ASSERT_TRUE(eventually([&] { return analyzer->getProcessedCount() == 1; }));
  int32_t count = -1;
  std::unique_ptr<tblsubtxot_t[]> sub(analyzer->get_tblsubtxot(3, count));
  ASSERT_EQ(1, count);
  EXPECT_EQ("db-call", trimmed(sub[0].transactn, sizeof(sub[0].transactn)));
  EXPECT_EQ(40, sub[0].oatime);
  std::unique_ptr<tblappot_t[]> app(analyzer->get_tblappot(3, count));
  EXPECT_EQ(0, count);
  stop();
}

}  // namespace
