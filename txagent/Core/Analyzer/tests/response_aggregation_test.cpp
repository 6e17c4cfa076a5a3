// Aggregation of transactions and stored rows into the response-time
// measures: counts, shares in thousandths of a percent, extremes, the time
// breakdown and the web-response sums.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "CApplicationTable.h"
#include "CSubTransactionTable.h"
#include "ResponseTestSupport.h"
#include "qtr1.h"

namespace {

using rtest::Tx;
using rtest::makeTransaction;

// Each test builds keys from rtest transaction descriptions and reads the measures back through
// toRow or commonData; the helpers below turn a list of descriptions into one aggregated row.
class Aggregation : public rtest::ResponseTest {
 protected:
  // An application key made from the first transaction, with all of them added.
  tblappot_t aggregate(const std::vector<Tx>& transactions) {
    // The first description gives the key its identity and is also added again by the loop.
    // Constructing a key counts nothing (see KeyWithoutTransactionsHasOnlyItsInterval), so each
    // transaction is counted exactly once. The list must not be empty, because front() is called
    // on it.
    auto first = makeTransaction(transactions.front());
    CApplicationTable key(*first);
    // The object makeTransaction returns lives until the end of this statement, so the reference
    // handed to updateFromTransaction stays valid for the call.
    for (const Tx& t : transactions) key.updateFromTransaction(*makeTransaction(t));
    tblappot_t row;
    key.toRow(&row);
    return row;
  }

  // Good transactions take 500 ms and slow ones 1500 ms, on either side of the 1000 ms threshold
  // the other tests expect. Failed ones take 500 ms with the failure flag set. Good ones come
  // first, so the key is built from a good transaction whenever there is one.
  static std::vector<Tx> mix(int good, int failed, int slow) {
    std::vector<Tx> v;
    for (int i = 0; i < good; ++i) v.push_back(Tx{500});
    for (int i = 0; i < failed; ++i) v.push_back(Tx{500, true});
    for (int i = 0; i < slow; ++i) v.push_back(Tx{1500});
    return v;
  }
};

struct ShareCase {
  int good, failed, slow;
  int pcgood, pcfail, pcslow, pcavail;
};

TEST_F(Aggregation, SharesAddUpToOneHundredPercent) {
  // In every case pcavail is pcgood plus pcslow, for example 33333 + 33334 = 66667, so an
  // all-failed mix has no availability.
  const ShareCase cases[] = {
      // Every share 33333; the leftover goes to slow, which wins ties.
      {1, 1, 1, 33333, 33333, 33334, 66667},
      {3, 3, 3, 33333, 33333, 33334, 66667},
      // 66666 + 33333: the leftover goes to the largest share, good.
      {2, 1, 0, 66667, 33333, 0, 66667},
      // 29 / 100 x 100000.0 truncates to 28999 in double precision.
      {29, 0, 71, 28999, 0, 71001, 100000},
      // A tie between failed and good goes to failed.
      {1, 1, 0, 50000, 50000, 0, 50000},
      {2, 0, 1, 66667, 0, 33333, 100000},
      {0, 3, 0, 0, 100000, 0, 0},
  };
  for (const ShareCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.good << " good, " << c.failed << " failed, " << c.slow
                                    << " slow");
    tblappot_t row = aggregate(mix(c.good, c.failed, c.slow));
    EXPECT_EQ(c.good + c.failed + c.slow, row.totreq);
    EXPECT_EQ(c.good, row.succreq);
    EXPECT_EQ(c.failed, row.failreq);
    EXPECT_EQ(c.slow, row.slowreq);
    EXPECT_EQ(c.pcgood, row.pcgood);
    EXPECT_EQ(c.pcfail, row.pcfail);
    EXPECT_EQ(c.pcslow, row.pcslow);
    EXPECT_EQ(c.pcavail, row.pcavail);
    // The three shares start truncated, so three thirds would sum to 99999 without the leftover
    // step; the sum must still be exact after it.
    EXPECT_EQ(100000, row.pcgood + row.pcfail + row.pcslow);
  }
}

// Mask 0x02 on CLog makes the leftover step trace. The lines are taken before the sink is removed,
// and QTR1_Reload is called before any check runs.
TEST_F(Aggregation, LeftOverIsTracedAtLevelTwo) {
  ASSERT_TRUE(QTR1_SetMasks("CLog=0x02"));
  QTR1_InstallMemorySink();
  aggregate(mix(1, 1, 1));
  std::vector<std::string> lines = QTR1_TakeLines();
  QTR1_RemoveMemorySink();
  QTR1_Reload();
  // With 1 good, 1 failed and 1 slow, each share starts at 33333. The leftover is 100000 - 3 ×
  // 33333 = 1, and it lands on slow, giving 33334.
  EXPECT_NE(lines.end(), std::find(lines.begin(), lines.end(),
                                   "CBaseTable::getCommonData leftOver for good[33333] fail[33333] "
                                   "slow[33333] is [1]"));
  EXPECT_NE(lines.end(), std::find(lines.begin(), lines.end(),
                                   "CBaseTable::getCommonData After updates good[33333] "
                                   "fail[33333] slow[33334]"));
}

// Constructing a key alone sets only the 300-second interval; with totreq 0, every share, average
// and the rank checked here come out 0.
TEST_F(Aggregation, KeyWithoutTransactionsHasOnlyItsInterval) {
  auto tx = makeTransaction(Tx{});
  CApplicationTable key(*tx);
  tblappot_t row;
  key.toRow(&row);
  EXPECT_EQ(300, row.dintval);
  EXPECT_EQ(0, row.totreq);
  EXPECT_EQ(0, row.pcgood);
  EXPECT_EQ(0, row.pcfail);
  EXPECT_EQ(0, row.pcslow);
  EXPECT_EQ(0, row.pcavail);
  EXPECT_EQ(0, row.oatime);
  EXPECT_EQ(0, row.avgsvrt);
  EXPECT_EQ(0, row.rank);
}

TEST_F(Aggregation, ThresholdDecidesBetweenGoodAndSlowButNotFailed) {
  // Equal to the threshold is good; above is slow; failed is never slow.
  tblappot_t row = aggregate({Tx{1000}, Tx{1001}, Tx{5000, true}});
  EXPECT_EQ(1, row.succreq);
  EXPECT_EQ(1, row.slowreq);
  EXPECT_EQ(1, row.failreq);
  // The failed transaction's time still counts in the averages and extremes.
  EXPECT_EQ((1000 + 1001 + 5000) / 3, row.oatime);
  // mrtthres carries the threshold that made 1000 good and 1001 slow.
  EXPECT_EQ(1000, row.minrtt);
  EXPECT_EQ(5000, row.maxrtt);
  EXPECT_EQ(1000, row.mrtthres);
}

TEST_F(Aggregation, ZeroMillisecondsMeansNoMinimumYet) {
  EXPECT_EQ(0, aggregate({Tx{0}}).minrtt);
  // The next transaction replaces the 0, because 0 means none yet.
  EXPECT_EQ(70, aggregate({Tx{0}, Tx{70}}).minrtt);
  // Once a nonzero minimum is held, later values replace it only when smaller: 70, then 30, then
  // 50 leaves 30.
  EXPECT_EQ(30, aggregate({Tx{70}, Tx{30}, Tx{50}}).minrtt);
}

TEST_F(Aggregation, SubTransactionIsNeverSlow) {
  Tx t{1500};
  t.threshold = 1000;  // the pattern's threshold does not apply
  auto tx = makeTransaction(t);
  CSubTransactionTable key(*tx);
  key.updateFromTransaction(*tx);
  // Even 2000000000 ms counts as good, because the sub-transaction key holds NEVER_SLOW_THRESHOLD
  // rather than the 1000 ms set on the first transaction. With the previous update, that makes two
  // good transactions.
  key.updateFromTransaction(*makeTransaction(Tx{2000000000}));
  EXPECT_EQ(NEVER_SLOW_THRESHOLD, key.commonData().mtrthres);
  tblsubtxot_t row;
  key.toRow(&row);
  EXPECT_EQ(2, row.succreq);
  EXPECT_EQ(0, row.slowreq);
  EXPECT_EQ(100000, row.pcgood);
}

TEST_F(Aggregation, BreakdownOfMetrics) {
  // R 100: response 30, delivery 10, DNS 5, connect 20.
  auto tx = makeTransaction(Tx{100});
  rtest::addMetric(*tx, METRIC_RESPONSE, 30);
  rtest::addMetric(*tx, METRIC_DELIVERY, 10);
  rtest::addMetric(*tx, METRIC_DNS, 5);
  rtest::addMetric(*tx, METRIC_CONNECT, 20);
  CApplicationTable key(*tx);
  // The same transaction is added twice, so every total is twice one transaction's figure while
  // the averages equal it: totsvrrt 2 × 50, totcntt 2 × 20, totdnst 2 × 5 and totrslvt 2 × 30.
  key.updateFromTransaction(*tx);
  key.updateFromTransaction(*tx);
  tblappot_t row;
  key.toRow(&row);
  EXPECT_EQ(50, row.servtime);    // min(30 + 20, 100)
  EXPECT_EQ(15, row.netwtime);    // min(5 + 10, 100)
  EXPECT_EQ(35, row.clienttime);  // 100 - 15 - 50
  EXPECT_EQ(100, row.totsvrrt);   // sums over both transactions
  EXPECT_EQ(40, row.totcntt);
  EXPECT_EQ(10, row.totdnst);
  EXPECT_EQ(60, row.totrslvt);
  EXPECT_EQ(50, row.avgsvrt);
  EXPECT_EQ(20, row.avgcont);
  EXPECT_EQ(5, row.avgdnst);
  EXPECT_EQ(30, row.avgrslvt);
}

TEST_F(Aggregation, MetricsAreCutToTheResponseTime) {
  auto tx = makeTransaction(Tx{100});
  rtest::addMetric(*tx, METRIC_RESPONSE, 80);
  rtest::addMetric(*tx, METRIC_CONNECT, 70);
  rtest::addMetric(*tx, METRIC_DNS, 500);
  CApplicationTable key(*tx);
  key.updateFromTransaction(*tx);
  tblappot_t row;
  key.toRow(&row);
  EXPECT_EQ(100, row.servtime);  // min(80 + 70, 100)
  EXPECT_EQ(100, row.netwtime);  // min(min(500, 100) + 0, 100)
  EXPECT_EQ(0, row.clienttime);
  EXPECT_EQ(70, row.totcntt);    // connect time is not cut
  // DNS 500 is cut to the response time, 100, while response 80 stays as it is because it is below
  // 100.
  EXPECT_EQ(100, row.totdnst);
  EXPECT_EQ(80, row.totrslvt);
}

TEST_F(Aggregation, TransactionWithoutMetricsIsAllClientTime) {
  // With no metrics, the whole 250 ms falls to client time and every server and network figure
  // stays 0.
  tblappot_t row = aggregate({Tx{250}});
  EXPECT_EQ(250, row.clienttime);
  EXPECT_EQ(0, row.netwtime);
  EXPECT_EQ(0, row.servtime);
  EXPECT_EQ(0, row.totsvrrt);
  EXPECT_EQ(0, row.totcntt);
  EXPECT_EQ(0, row.totdnst);
  EXPECT_EQ(0, row.totrslvt);
}

TEST_F(Aggregation, NegativeTimeSumsAreResetAndTraced) {
  // Stop 1.5 ms before the start within one second: R is -1 ms, and so are
  // the server and network parts (each at most R).
  auto tx = makeTransaction(Tx{});
  tx->setResponseOverrideMs(-1);
  tx->setStartNsec(2500000);
  tx->setStopNsec(1000000);
  // The assertion stops the test if the override and nanosecond values do not give -1 ms, since
  // every check below depends on that value.
  ASSERT_EQ(-1, tx->getResponseTime());
  CApplicationTable key(*tx);
  QTR1_InstallMemorySink();
  key.updateFromTransaction(*tx);
  std::vector<std::string> lines = QTR1_TakeLines();
  QTR1_RemoveMemorySink();
  EXPECT_EQ(0, key.commonData().servtime);
  EXPECT_EQ(0, key.commonData().netwtime);
  EXPECT_EQ(-1, key.commonData().oatime);
  const std::vector<std::string> expected = {
      "CBaseTable::updateCommonData() new row.servtime is negative[-1], after incrementing by "
      "input servtime[-1]",
      "CBaseTable::updateCommonData() new row.netwtime is negative[-1], after incrementing by "
      "input netwtime[-1]",
      "CBaseTable::updateCommonData() setting new row.netwtime to 0",
  };
  // The trace reports both negative sums but a reset line only for netwtime, while both sums end
  // at 0. oatime keeps -1, since the overall time is not reset.
  EXPECT_EQ(expected, lines);
}

TEST_F(Aggregation, NegativeClientTimeSumIsResetAndTraced) {
  common_data_t data{};
  data.mtrthres = 1000;
  data.clienttime = 5;
  auto tx = makeTransaction(Tx{});
  QTR1_InstallMemorySink();
  // Starting from clienttime 5, the -20 argument gives 5 - 20 = -15, which is traced and reset to
  // 0. The 3 and 4 land in servtime and netwtime, and the call counts one success.
  CBaseTable::updateCommonData(data, false, 0, 10, -20, 3, 4, *tx);
  std::vector<std::string> lines = QTR1_TakeLines();
  QTR1_RemoveMemorySink();
  EXPECT_EQ(0, data.clienttime);
  EXPECT_EQ(3, data.servtime);
  EXPECT_EQ(4, data.netwtime);
  EXPECT_EQ(1, data.succreq);
  const std::vector<std::string> expected = {
      "CBaseTable::updateCommonData() new row.clienttime is negative[-15], after incrementing by "
      "input clienttime[-20]",
      "CBaseTable::updateCommonData() setting new row.clienttime to 0",
  };
  EXPECT_EQ(expected, lines);
}

TEST_F(Aggregation, NonArmTransactionIsNotCounted) {
  CConvertedTransaction converted;
  auto tx = makeTransaction(Tx{});
  CApplicationTable key(*tx);
  QTR1_InstallMemorySink();
  // A default-constructed CConvertedTransaction is refused: totreq stays 0 and exactly one trace
  // line says it was not counted.
  key.updateFromTransaction(converted);
  std::vector<std::string> lines = QTR1_TakeLines();
  QTR1_RemoveMemorySink();
  EXPECT_EQ(0, key.commonData().totreq);
  ASSERT_EQ(1u, lines.size());
  EXPECT_NE(std::string::npos, lines[0].find("not counted"));
}

TEST_F(Aggregation, StoredRowIsReadBackAsSums) {
  // storedRow takes the row time, the total, the failed and slow counts, and the mean response.
  // Reading the stored row turns each mean back into a sum by multiplying by totreq 4: 100 becomes
  // 400, 60 becomes 240, 30 becomes 120 and 10 becomes 40.
  tblappot_t stored = rtest::storedRow<tblappot_t>(rtest::kEndTime, 4, 1, 1, 100);
  stored.clienttime = 60;
  stored.servtime = 30;
  stored.netwtime = 10;
  stored.pcfail = 25000;
  CApplicationTable key(stored);
  EXPECT_EQ(400, key.commonData().oatime);
  EXPECT_EQ(240, key.commonData().clienttime);
  EXPECT_EQ(120, key.commonData().servtime);
  EXPECT_EQ(40, key.commonData().netwtime);
  EXPECT_EQ(25000, key.commonData().pcfail);
}

TEST_F(Aggregation, MergedRowsAverageOverAllTransactions) {
  // 4 transactions averaging 100 and 1 of 600: (400 + 600) / 5.
  tblappot_t first = rtest::storedRow<tblappot_t>(rtest::kEndTime - 300, 4, 0, 0, 100);
  tblappot_t second = rtest::storedRow<tblappot_t>(rtest::kEndTime, 1, 0, 0, 600);
  CApplicationSummaryTable summary(first);
  summary.mergeRow(second);
  tblappsm_t row;
  summary.toRow(&row);
  EXPECT_EQ(200, row.oatime);
  EXPECT_EQ(5, row.totreq);
  // minrtt and maxrtt span both merged rows.
  EXPECT_EQ(100, row.minrtt);
  EXPECT_EQ(600, row.maxrtt);
}

TEST(RankArithmetic, WrapsInThirtyTwoBits) {
  // rank multiplies pcfail × 100 + pcslow by the third argument: (1000 × 100 + 500) × 90 = 9045000
  // and 100000 × 100 × 99 = 990000000.
  EXPECT_EQ(9045000, CBaseTable::rank(1000, 500, 90));
  EXPECT_EQ(990000000, CBaseTable::rank(100000, 0, 99));
  // 10000000 x 300 does not fit: the low 32 bits, as 32-bit arithmetic gives.
  EXPECT_EQ(static_cast<int32_t>(3000000000u), CBaseTable::rank(100000, 0, 300));
  // A negative multiplier gives a negative rank: 10000000 × -1.
  EXPECT_EQ(-10000000, CBaseTable::rank(100000, 0, -1));
}

}  // namespace
