// Conversion of interval and summary keys into table rows: the columns every
// row shares, the key columns, RANK, and summaries merged from stored rows.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "CApplicationTable.h"
#include "CClientApplicationTable.h"
#include "CClientTable.h"
#include "CClientTransactionTable.h"
#include "CSubTransactionTable.h"
#include "ResponseTestSupport.h"
#include "doubles/OriginNodeDouble.h"

namespace {

using rtest::Tx;
using rtest::field;
using rtest::makeTransaction;
using rtest::padded;

// The fixture has no members of its own; its setup comes from rtest::ResponseTest.
class RowConversion : public rtest::ResponseTest {};

template <class Row>
bool allZero(const Row& row, size_t from, size_t to) {
  // The bytes of row are checked in the half-open range [from, to), so a caller names padding or
  // unwritten fields by offset. to must not exceed sizeof row.
  const unsigned char* p = reinterpret_cast<const unsigned char*>(&row);
  for (size_t i = from; i < to; ++i) {
    if (p[i] != 0) return false;
  }
  return true;
}

// -- Interval rows -------------------------------------------------------------

TEST_F(RowConversion, ApplicationRowColumns) {
  // The key takes its name, importance and flags from t, while its counts come only from the 100
  // ms and 300 ms transactions: mean 200, total 2, extremes 100 and 300.
  Tx t;
  t.app = "Payroll";
  t.importance = 10;
  t.aggregationFlags = 3;
  auto tx = makeTransaction(t);
  CApplicationTable key(*tx);
  key.updateFromTransaction(*makeTransaction(Tx{100}));
  key.updateFromTransaction(*makeTransaction(Tx{300}));
  tblappot_t row;
  memset(&row, 0x5a, sizeof row);  // every byte is written
  key.toRow(&row);

  EXPECT_EQ(padded("Payroll", 128), field(row.applicatin));
  EXPECT_EQ(10, row.importance);
  EXPECT_EQ(padded(kTestOriginNode, 32), field(row.originnode));
  EXPECT_EQ(rtest::rowTimestamp(rtest::kEndTime - 150), field(row.timestamp));
  EXPECT_EQ(padded("Mimetic", 32), field(row.datcoltype));
  EXPECT_EQ(300, row.dintval);
  EXPECT_EQ(200, row.oatime);
  EXPECT_EQ(2, row.totreq);
  EXPECT_EQ(100, row.minrtt);
  EXPECT_EQ(300, row.maxrtt);
  EXPECT_EQ(1000, row.mrtthres);
  EXPECT_EQ(3, row.aggby);
  // Both transactions are good, so availability is 100000 and the rank is (0 × 100 + 0) times any
  // multiplier, which is 0.
  EXPECT_EQ(100000, row.pcavail);
  EXPECT_EQ(0, row.rank);
  // The sample time is the getters' business; the bytes ahead of dintval
  // belong to no column.
  EXPECT_TRUE(allZero(row, offsetof(tblappot_t, sampletime), offsetof(tblappot_t, rank)));
  // Bytes 178 and 179 lie between timestamp, which ends at 178, and dintval at 180. They must be
  // zero, not the 0x5a fill.
  EXPECT_TRUE(allZero(row, 178, 180));
}

TEST_F(RowConversion, RankOfAnApplicationRow) {
  // 2 failed, 1 slow, 197 good of 200: PCFAIL 1000, PCSLOW 500.
  tblappot_t stored = rtest::storedRow<tblappot_t>(rtest::kEndTime, 200, 2, 1, 50);
  stored.importance = 10;
  tblappot_t row;
  CApplicationTable(stored).toRow(&row);
  EXPECT_EQ(1000, row.pcfail);
  EXPECT_EQ(500, row.pcslow);
  EXPECT_EQ(98500, row.pcgood);
  EXPECT_EQ(99000, row.pcavail);
  EXPECT_EQ(9045000, row.rank);  // (1000 x 100 + 500) x (100 - 10)
}

TEST_F(RowConversion, RankOfAClientRowUsesNinetyNine) {
  auto tx = makeTransaction(Tx{100, true});
  // The address, host name and IPv6 text set on the transaction reach the ip, hostname and ipv6
  // columns, each padded with spaces to its width.
  tx->setClientAddress("10.1.2.3");
  tx->setClientHostName("pc42");
  tx->setHostAddressText("fe80::1");
  CClientTable key(*tx);
  key.updateFromTransaction(*tx);
  tblclntot_t row;
  key.toRow(&row);
  EXPECT_EQ(100000, row.pcfail);
  EXPECT_EQ(0, row.pcavail);
  // One failed transaction gives pcfail 100000 and a rank of 100000 × 100 × 99; client rows use 99
  // as the multiplier, whatever the importance.
  EXPECT_EQ(990000000, row.rank);
  EXPECT_EQ(padded("Client", 128), field(row.client));
  EXPECT_EQ(padded("10.1.2.3", 16), field(row.ip));
  EXPECT_EQ(padded("pc42", 128), field(row.hostname));
  EXPECT_EQ(padded("fe80::1", 128), field(row.ipv6));
  EXPECT_EQ(1000, row.mrtthres);
}

TEST_F(RowConversion, TransactionRowColumns) {
  Tx t;
  t.importance = 40;
  auto tx = makeTransaction(t);
  const std::string root(32, 'f');
  tx->setRootUUID(root.c_str());
  CClientTransactionTable key(*tx);
  key.updateFromTransaction(*makeTransaction(Tx{1500}));  // slow
  tbltxot_t row;
  key.toRow(&row);
  EXPECT_EQ(padded("App", 128), field(row.applicatin));
  EXPECT_EQ(padded("Tran", 128), field(row.transactn));
  EXPECT_EQ(padded("Client", 128), field(row.client));
  EXPECT_EQ(padded("Server", 128), field(row.server));
  // The 32-character root UUID fills its 32-byte column with no padding.
  EXPECT_EQ(root, field(row.rootuuid));
  EXPECT_EQ(40, row.importance);
  EXPECT_EQ(100000, row.pcslow);
  EXPECT_EQ(100000 * 60, row.rank);  // (0 x 100 + 100000) x (100 - 40)
  // Bytes 594 and 595 are the gap between timestamp, which ends at 594, and dintval at 596.
  EXPECT_TRUE(allZero(row, 594, 596));
}

TEST_F(RowConversion, NameOfMaximumLengthFillsItsColumn) {
  const std::string name(127, 'n');  // the longest a transaction holds
  Tx t;
  t.app = name.c_str();
  tblappot_t row;
  CApplicationTable(*makeTransaction(t)).toRow(&row);
  // The 127-character name leaves one byte of the 128-byte column, and that byte is padded with a
  // space.
  EXPECT_EQ(name + " ", field(row.applicatin));
}

TEST_F(RowConversion, SubTransactionRowCopiesUUIDsRaw) {
  auto tx = makeTransaction(Tx{});
  tx->setRootUUID(std::string(32, 'r').c_str());
  tx->setParentUUID("short");  // the rest of the column stays zero
  tx->setCurrUUID(std::string(32, 'c').c_str());
  CSubTransactionTable key(*tx);
  key.updateFromTransaction(*makeTransaction(Tx{20000}));
  tblsubtxot_t row;
  key.toRow(&row);
  // UUID columns are copied byte for byte. The 5-character parent UUID is followed by 27 zero
  // bytes, not the spaces that pad name columns.
  EXPECT_EQ(std::string(32, 'r'), field(row.rootuuid));
  EXPECT_EQ(std::string("short") + std::string(27, '\0'), field(row.parentuuid));
  EXPECT_EQ(std::string(32, 'c'), field(row.curruuid));
  EXPECT_EQ(padded("Tran", 128), field(row.transactn));
  // The 20000 ms transaction counts as good, because a sub-transaction key is never slow; with no
  // failed or slow transactions, the rank stays 0.
  EXPECT_EQ(100000, row.pcgood);
  EXPECT_EQ(0, row.rank);
}

TEST_F(RowConversion, ClientApplicationIntervalRecordHasNoRank) {
  auto tx = makeTransaction(Tx{100, true});
  CClientApplicationTable key(*tx);
  key.updateFromTransaction(*tx);
  tblclntappot_t row;
  memset(&row, 0x5a, sizeof row);
  key.toRow(&row);
  EXPECT_EQ(padded("Client", 128), field(row.client));
  EXPECT_EQ(padded("App", 128), field(row.applicatin));
  EXPECT_EQ(100000, row.pcfail);
  // With no metrics, the whole 100 ms is client time even though the transaction failed.
  EXPECT_EQ(100, row.clienttime);
  EXPECT_EQ(1000, row.mrtthres);
  EXPECT_EQ(padded("Mimetic", 32), field(row.datcoltype));
  // Bytes 400 to 415 hold the reserved field, which is zeroed over the 0x5a fill.
  EXPECT_TRUE(allZero(row, 400, 416));
}

// -- Summary rows ----------------------------------------------------------------

TEST_F(RowConversion, SummaryIntervalIsTheSummaryPeriod) {
  tblappot_t stored = rtest::storedRow<tblappot_t>(rtest::kEndTime, 2, 0, 0, 40);
  tblappsm_t row;
  CApplicationSummaryTable(stored).toRow(&row);
  // Summary rows report the summary period, 86400 seconds by default. After setSummaryInterval(2)
  // it is 7200, that is 2 × 3600.
  EXPECT_EQ(86400, row.dintval);
  setSummaryInterval(2);
  CApplicationSummaryTable(stored).toRow(&row);
  EXPECT_EQ(7200, row.dintval);
}

TEST_F(RowConversion, SummarySharesComeFromTheSummedCounts) {
  // 10 good and 30 failed: 30 of 40, not the mean of 0 % and 100 %.
  tblclntot_t good = rtest::storedRow<tblclntot_t>(rtest::kEndTime - 300, 10, 0, 0, 10);
  tblclntot_t failed = rtest::storedRow<tblclntot_t>(rtest::kEndTime, 30, 30, 0, 10);
  good.pcgood = 100000;
  failed.pcfail = 100000;
  CClientSummaryTable summary(good);
  summary.mergeRow(failed);
  tblclntsm_t row;
  summary.toRow(&row);
  EXPECT_EQ(75000, row.pcfail);
  EXPECT_EQ(25000, row.pcgood);
  // pcavail equals pcgood because nothing is slow, and the rank is pcfail × 100 times 99.
  EXPECT_EQ(25000, row.pcavail);
  EXPECT_EQ(40, row.totreq);
  EXPECT_EQ(75000 * 100 * 99, row.rank);
}

TEST_F(RowConversion, SummaryTakesEarliestTimestampAndNewestThreshold) {
  const time_t earlier = rtest::kEndTime - 450 - 3600;
  const time_t later = rtest::kEndTime - 450;
  tblappot_t a = rtest::storedRow<tblappot_t>(earlier, 1, 0, 0, 10);
  tblappot_t b = rtest::storedRow<tblappot_t>(later, 1, 0, 0, 10);
  a.mrtthres = 2000;
  b.mrtthres = 3000;
  // Both merge orders must give the same result: the earlier row's timestamp, the later row's
  // threshold 3000, and the later row's time from latestRowTime.
  for (bool earlierFirst : {true, false}) {
    SCOPED_TRACE(earlierFirst ? "earlier first" : "later first");
    CApplicationSummaryTable summary(earlierFirst ? a : b);
    summary.mergeRow(earlierFirst ? b : a);
    tblappsm_t row;
    summary.toRow(&row);
    EXPECT_EQ(rtest::rowTimestamp(earlier), field(row.timestamp));
    EXPECT_EQ(3000, row.mrtthres);
    EXPECT_EQ(static_cast<int32_t>(later), summary.latestRowTime());
  }
}

TEST_F(RowConversion, SummaryMinimumDependsOnOrderAfterAZeroRow) {
  tblappot_t zero = rtest::storedRow<tblappot_t>(rtest::kEndTime - 600, 1, 0, 0, 0);
  tblappot_t forty = rtest::storedRow<tblappot_t>(rtest::kEndTime - 300, 1, 0, 0, 40);
  tblappot_t twenty = rtest::storedRow<tblappot_t>(rtest::kEndTime, 1, 0, 0, 20);
  tblappsm_t row;

  // A zero minimum is taken in when it is smaller than the held one, but once held it means none
  // yet and the next row replaces it. Merging 40, 20, 0 therefore ends at 0, while 20, 0, 40 ends
  // at 40.
  CApplicationSummaryTable zeroLast(forty);
  zeroLast.mergeRow(twenty);
  zeroLast.mergeRow(zero);
  zeroLast.toRow(&row);
  EXPECT_EQ(0, row.minrtt);

  CApplicationSummaryTable zeroFirst(twenty);
  zeroFirst.mergeRow(zero);
  zeroFirst.mergeRow(forty);  // replaces the 0
  zeroFirst.toRow(&row);
  EXPECT_EQ(40, row.minrtt);
  EXPECT_EQ(40, row.maxrtt);
}

TEST_F(RowConversion, SummaryWebResponseTotalsAndAverages) {
  tbltxot_t a = rtest::storedRow<tbltxot_t>(rtest::kEndTime - 300, 2, 0, 0, 10);
  tbltxot_t b = rtest::storedRow<tbltxot_t>(rtest::kEndTime, 6, 0, 0, 10);
  a.totsvrrt = 10;
  a.totcntt = 4;
  b.totsvrrt = 30;
  b.totdnst = 16;
  b.totrslvt = 8;
  a.importance = 30;
  memcpy(a.applicatin, padded("App", 128).data(), 128);
  CClientTransactionSummaryTable summary(a);
  summary.mergeRow(b);
  tbltxsm_t row;
  summary.toRow(&row);
  // Totals are summed over both rows, and the averages divide them by the 8 transactions with
  // integer division: 40 / 8 = 5, 4 / 8 = 0, 16 / 8 = 2, 8 / 8 = 1.
  EXPECT_EQ(40, row.totsvrrt);
  EXPECT_EQ(5, row.avgsvrt);
  EXPECT_EQ(4, row.totcntt);
  EXPECT_EQ(0, row.avgcont);
  EXPECT_EQ(16, row.totdnst);
  EXPECT_EQ(2, row.avgdnst);
  EXPECT_EQ(8, row.totrslvt);
  EXPECT_EQ(1, row.avgrslvt);
  // The importance and application name set only on the first row reach the summary.
  EXPECT_EQ(30, row.importance);
  EXPECT_EQ(padded("App", 128), field(row.applicatin));
  EXPECT_EQ(padded("Mimetic", 32), field(row.datcoltype));
  EXPECT_EQ(padded(kTestOriginNode, 32), field(row.originnode));
}

TEST_F(RowConversion, SummaryRowsOfEveryKind) {
  // Client-application and sub-transaction summaries: RANK x 99, and the
  // sub-transaction summary has no threshold or flags to report.
  tblclntappot_t ca = rtest::storedRow<tblclntappot_t>(rtest::kEndTime, 4, 1, 1, 10);
  ca.mrtthres = 900;
  ca.aggby = 2;
  memcpy(ca.client, padded("Amy", 128).data(), 128);
  memcpy(ca.applicatin, padded("Ledger", 128).data(), 128);
  tblclntapp_t caRow;
  CClientApplicationSummaryTable(ca).toRow(&caRow);
  EXPECT_EQ(padded("Amy", 128), field(caRow.client));
  EXPECT_EQ(padded("Ledger", 128), field(caRow.applicatin));
  // 1 failed and 1 slow of 4 give 25000 each. The stored threshold 900 and flags 2 pass through
  // unchanged.
  EXPECT_EQ(25000, caRow.pcfail);
  EXPECT_EQ(25000, caRow.pcslow);
  EXPECT_EQ((25000 * 100 + 25000) * 99, caRow.rank);
  EXPECT_EQ(900, caRow.mrtthres);
  EXPECT_EQ(2, caRow.aggby);
  EXPECT_EQ(86400, caRow.dintval);

  tblsubtxot_t sub = rtest::storedRow<tblsubtxot_t>(rtest::kEndTime, 4, 0, 2, 10);
  memcpy(sub.rootuuid, std::string(32, '7').data(), 32);
  tblsubtxsm_t subRow;
  CSubTransactionSummaryTable(sub).toRow(&subRow);
  EXPECT_EQ(std::string(32, '7'), field(subRow.rootuuid));
  // 2 slow of 4 give 50000, and with no failures the rank is 50000 × 99.
  EXPECT_EQ(50000, subRow.pcslow);
  EXPECT_EQ(50000 * 99, subRow.rank);
  EXPECT_EQ(86400, subRow.dintval);
}

}  // namespace
