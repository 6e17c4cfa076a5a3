// Row-key classes: what a key is made of, how keys order in their trees,
// and how keys are read back from stored rows.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "CApplicationTable.h"
#include "CClientApplicationTable.h"
#include "CClientTable.h"
#include "CClientTransactionTable.h"
#include "CSubTransactionTable.h"
#include "ResponseTestSupport.h"
#include "qtr1.h"

namespace {

using rtest::Tx;
using rtest::makeTransaction;

// Empty fixture: each test here takes its setup from rtest::ResponseTest.
class RowKeys : public rtest::ResponseTest {};

// -- Equality and order ------------------------------------------------------

// Checks that a sorts above b, and that neither equals the other.
template <class Key>
void expectAbove(const Key& a, const Key& b) {
  // Both directions are checked, so a greater that is true for either order, or an equals that is
  // true one way only, fails here.
  EXPECT_TRUE(a.greater(b, 0));
  EXPECT_FALSE(b.greater(a, 0));
  EXPECT_FALSE(a.equals(b, 0));
  EXPECT_FALSE(b.equals(a, 0));
}

// Checks equality and that greater is false both ways, so equal keys are never also ordered.
template <class Key>
void expectSame(const Key& a, const Key& b) {
  EXPECT_TRUE(a.equals(b, 0));
  EXPECT_FALSE(a.greater(b, 0));
  EXPECT_FALSE(b.greater(a, 0));
}

// A key meets only keys of its own class: one of another table, or the
// summary key of the same table, is neither equal nor ordered against it.
TEST_F(RowKeys, KeysOfAnotherClassNeverMatch) {
  // All keys come from one default transaction, and the summary key from the application key's own
  // row, so their shared texts agree and any match below could only come from ignoring the class.
  const auto t = makeTransaction(Tx{});
  tblappot_t appRow;
  CApplicationTable(*t).toRow(&appRow);
  const CApplicationTable app(*t);
  const CApplicationSummaryTable appSummary(appRow);
  const CClientTable client(*t);
  const CClientTransactionTable clientTx(*t);
  const CClientApplicationTable clientApp(*t);
  const CSubTransactionTable sub(*t);
  const std::vector<std::pair<const char*, const CBaseTable*>> keys = {
      {"application", &app},      {"application summary", &appSummary},
      {"client", &client},        {"client transaction", &clientTx},
      {"client application", &clientApp}, {"sub-transaction", &sub}};
  for (const auto& a : keys) {
    SCOPED_TRACE(a.first);
    EXPECT_TRUE(a.second->equals(*a.second, 0));  // its own class: compared
    for (const auto& b : keys) {
      // Only the self pair is skipped, so every ordered pair of distinct classes is checked in
      // both directions across the two loops.
      if (a.second == b.second) continue;
      SCOPED_TRACE(b.first);
      EXPECT_FALSE(a.second->equals(*b.second, 0));
      EXPECT_FALSE(a.second->greater(*b.second, 0));
    }
  }
}

// Table updates count a transaction of a class derived from the ARM
// transaction like an ARM transaction.
TEST_F(RowKeys, UpdatesCountDerivedArmTransactions) {
  // Derived adds no members, so the counts below must come out as for a plain ARM transaction with
  // the same values.
  class Derived : public CARMTransaction {};
  Derived d;
  d.setResponseOverrideMs(250);
  d.setStartSec(rtest::kEndTime);
  d.setStopSec(rtest::kEndTime);
  d.setMrtThreshold(1000);
  d.setAppName("App");
  CApplicationTable node(d);
  node.updateFromTransaction(d);
  // One update gives one request, and oatime takes the 250 set as the response override.
  EXPECT_EQ(1, node.commonData().totreq);
  EXPECT_EQ(250, node.commonData().oatime);
}

TEST_F(RowKeys, ApplicationKeysOrderByName) {
  Tx a, b;
  a.app = "Beta";
  b.app = "Alpha";
  // Beta sorts above Alpha by name; every other field comes from the same Tx defaults.
  expectAbove(CApplicationTable(*makeTransaction(a)), CApplicationTable(*makeTransaction(b)));
  Tx c = b;
  c.importance = 50;  // not part of the key
  expectSame(CApplicationTable(*makeTransaction(b)), CApplicationTable(*makeTransaction(c)));

  tblappot_t ra, rb;
  CApplicationTable(*makeTransaction(a)).toRow(&ra);
  CApplicationTable(*makeTransaction(b)).toRow(&rb);
  // The summary keys read back from the two stored rows keep the same name order.
  expectAbove(CApplicationSummaryTable(ra), CApplicationSummaryTable(rb));
  expectSame(CApplicationSummaryTable(rb), CApplicationSummaryTable(rb));
}

TEST_F(RowKeys, ClientApplicationKeysCompareClientFirstInTheIntervalOnly) {
  // x has the greater client, y the greater application.
  Tx x, y;
  x.client = "Zed";
  x.app = "Alpha";
  y.client = "Amy";
  y.app = "Zulu";
  CClientApplicationTable ix(*makeTransaction(x)), iy(*makeTransaction(y));
  // The interval key compares the client first, so Zed wins although its application Alpha is
  // below Zulu.
  expectAbove(ix, iy);

  tblclntappot_t rx, ry;
  ix.toRow(&rx);
  iy.toRow(&ry);
  // The summary key lets the application decide, so y with Zulu now sorts above x.
  expectAbove(CClientApplicationSummaryTable(ry), CClientApplicationSummaryTable(rx));
  expectSame(CClientApplicationSummaryTable(rx), CClientApplicationSummaryTable(rx));
}

TEST_F(RowKeys, ClientTransactionKeysCompareServerFirstInTheIntervalOnly) {
  // x has the greater server, y the greater application.
  Tx x, y;
  x.server = "Zserver";
  x.app = "Alpha";
  y.server = "Aserver";
  y.app = "Zulu";
  CClientTransactionTable ix(*makeTransaction(x)), iy(*makeTransaction(y));
  // The interval key compares the server first, so Zserver wins over a greater application.
  expectAbove(ix, iy);

  tbltxot_t rx, ry;
  ix.toRow(&rx);
  iy.toRow(&ry);
  // Read back from rows, the summary order flips: y's application Zulu decides.
  expectAbove(CClientTransactionSummaryTable(ry), CClientTransactionSummaryTable(rx));
}

struct FieldOrderCase {
  const char* what;
  Tx low, high;
};

TEST_F(RowKeys, ClientTransactionFieldOrder) {
  // Each case differs in one field; earlier fields in `greater` order are equal.
  Tx base;
  // Copies base and applies one setter, so each case differs from the defaults in a single field.
  auto with = [&](auto set) {
    Tx t = base;
    set(t);
    return t;
  };
  const FieldOrderCase interval[] = {
      {"server", with([](Tx& t) { t.server = "A"; }), with([](Tx& t) { t.server = "B"; })},
      {"application", with([](Tx& t) { t.app = "A"; }), with([](Tx& t) { t.app = "B"; })},
      {"client", with([](Tx& t) { t.client = "A"; }), with([](Tx& t) { t.client = "B"; })},
      {"transaction", with([](Tx& t) { t.tran = "A"; }), with([](Tx& t) { t.tran = "B"; })},
  };
  // Each case is checked on the interval key and on the summary key read from its row; with one
  // field differing, the relative order of fields does not matter here.
  for (const FieldOrderCase& c : interval) {
    SCOPED_TRACE(c.what);
    CClientTransactionTable low(*makeTransaction(c.low)), high(*makeTransaction(c.high));
    expectAbove(high, low);
    tbltxot_t rl, rh;
    low.toRow(&rl);
    high.toRow(&rh);
    expectAbove(CClientTransactionSummaryTable(rh), CClientTransactionSummaryTable(rl));
  }
  // A later field does not outweigh an earlier one: application before
  // transaction in the summary, server before application in the interval.
  Tx p = with([](Tx& t) { t.app = "B"; t.server = "A"; });
  Tx q = with([](Tx& t) { t.app = "A"; t.server = "B"; });
  CClientTransactionTable ip(*makeTransaction(p)), iq(*makeTransaction(q));
  // Interval: q wins on server B although its application A is the lower one.
  expectAbove(iq, ip);
  tbltxot_t rp, rq;
  ip.toRow(&rp);
  iq.toRow(&rq);
  // Summary: p wins on application B although its server A is the lower one.
  expectAbove(CClientTransactionSummaryTable(rp), CClientTransactionSummaryTable(rq));
}

TEST_F(RowKeys, SubTransactionKeysOrderByRootParentTransaction) {
  // Builds a default transaction and sets only the four sub-transaction texts.
  auto sub = [](const char* root, const char* parent, const char* tran, const char* curr) {
    auto tx = makeTransaction(Tx{});
    tx->setRootUUID(root);
    tx->setParentUUID(parent);
    tx->setTranName(tran);
    tx->setCurrUUID(curr);
    return tx;
  };
  // Two 32-character UUIDs that differ in every byte, '2' sorting above '1'.
  const std::string r1(32, '1'), r2(32, '2');
  // a wins on root alone, since its parent r1 and transaction A are both lower than b's.
  CSubTransactionTable a(*sub(r2.c_str(), r1.c_str(), "A", "c1"));
  CSubTransactionTable b(*sub(r1.c_str(), r2.c_str(), "Z", "c2"));
  CSubTransactionTable c(*sub(r1.c_str(), r1.c_str(), "Z", "c3"));
  CSubTransactionTable d(*sub(r1.c_str(), r1.c_str(), "A", "c4"));
  expectAbove(a, b);  // root first
  expectAbove(b, c);  // then parent
  expectAbove(c, d);  // then transaction
  // The current UUID is not part of the key; the first one stays.
  CSubTransactionTable e(*sub(r1.c_str(), r1.c_str(), "A", "other"));
  expectSame(d, e);
  EXPECT_STREQ("c4", d.getCurrUUID());

  tblsubtxot_t ra, rb;
  a.toRow(&ra);
  b.toRow(&rb);
  expectAbove(CSubTransactionSummaryTable(ra), CSubTransactionSummaryTable(rb));
}

TEST_F(RowKeys, ClientKeysOrderByAddressHostClient) {
  auto client = [](const char* ip, const char* host, const char* name, const char* ipv6) {
    auto tx = makeTransaction(Tx{});
    tx->setClientAddress(ip);
    tx->setClientHostName(host);
    tx->setClientName(name);
    tx->setHostAddressText(ipv6);
    return tx;
  };
  // Each key differs from the next in one field, and the later fields are set against the order,
  // so the earlier field must decide: address, then host name, then client name.
  CClientTable a(*client("10.0.0.2", "alpha", "alpha", "::2"));
  CClientTable b(*client("10.0.0.1", "zulu", "alpha", "::1"));
  CClientTable c(*client("10.0.0.1", "alpha", "zulu", "::1"));
  CClientTable d(*client("10.0.0.1", "alpha", "alpha", "::1"));
  expectAbove(a, b);
  expectAbove(b, c);
  expectAbove(c, d);
  // e differs from d only in the IPv6 text, which the key ignores.
  CClientTable e(*client("10.0.0.1", "alpha", "alpha", "fe80::9"));
  expectSame(d, e);
  EXPECT_STREQ("::1", d.getIPv6Address());

  tblclntot_t ra, rb;
  a.toRow(&ra);
  b.toRow(&rb);
  expectAbove(CClientSummaryTable(ra), CClientSummaryTable(rb));
}

TEST_F(RowKeys, RootUUIDIsNotPartOfTheClientTransactionKey) {
  auto first = makeTransaction(Tx{});
  auto second = makeTransaction(Tx{});
  first->setRootUUID(std::string(32, 'A').c_str());
  second->setRootUUID(std::string(32, 'B').c_str());
  // The roots differ, yet the keys compare equal; the row still carries the root UUID of the key
  // that wrote it.
  CClientTransactionTable a(*first), b(*second);
  expectSame(a, b);
  tbltxot_t row;
  a.toRow(&row);
  EXPECT_EQ(std::string(32, 'A'), rtest::field(row.rootuuid));
}

TEST_F(RowKeys, BareBaseTableTracesAndAnswersFalseThenTrue) {
  CBaseTable a, b;
  // The sink is installed just before the two calls and removed right after its lines are taken,
  // so only their trace lines are captured.
  QTR1_InstallMemorySink();
  bool equal = a.equals(b, 0);
  bool greater = a.greater(b, 0);
  std::vector<std::string> lines = QTR1_TakeLines();
  QTR1_RemoveMemorySink();
  EXPECT_FALSE(equal);
  // A bare CBaseTable answers false to equals and true to greater, logging one line for each.
  EXPECT_TRUE(greater);
  const std::vector<std::string> expected = {"CBaseTable::equals() Should never enter here!!!",
                                             "CBaseTable::greater() Should never enter here!!!"};
  EXPECT_EQ(expected, lines);
  // print gives null, and a new table starts owned until setOwned clears the flag.
  EXPECT_EQ(nullptr, a.print(0));
  EXPECT_TRUE(a.getOwned());
  a.setOwned(false);
  EXPECT_FALSE(a.getOwned());
}

// -- Construction -------------------------------------------------------------

TEST_F(RowKeys, FromTransactionTakesItsIntervalAndPatternValues) {
  Tx t;
  t.threshold = 2500;
  t.importance = 0x10005;  // the low 16 bits count
  t.aggregationFlags = 0x31;
  // An overtime interval of 10 shows up below as a dintval of 600.
  setOvertimeInterval(10);
  CApplicationTable key(*makeTransaction(t));
  EXPECT_STREQ("App", key.getApplicationName());
  EXPECT_EQ(5, key.getImportance());
  EXPECT_EQ(2500, key.commonData().mtrthres);
  EXPECT_EQ(600, key.commonData().dintval);
  EXPECT_EQ(0x31, key.commonData().aggby);
  // Building a key counts nothing: totreq stays 0 until updateFromTransaction runs.
  EXPECT_EQ(0, key.commonData().totreq);
  // 10:07:30 lies in the interval that starts at 10:00:00.
  EXPECT_EQ(rtest::rowTimestamp(rtest::kEndTime - 450), std::string(key.timestamp(), 16));
  EXPECT_TRUE(key.getOwned());
  // A key built from a transaction has no latest row time.
  EXPECT_EQ(0, key.latestRowTime());
}

TEST_F(RowKeys, FromStoredRowReproducesTheRow) {
  Tx t;
  t.aggregationFlags = 7;
  auto tx = makeTransaction(t);
  // A connect metric and a second update make the aggregate non-default, so the round trip covers
  // more than the key texts.
  rtest::addMetric(*tx, METRIC_CONNECT, 40);
  CClientTransactionTable original(*tx);
  original.updateFromTransaction(*tx);
  original.updateFromTransaction(*makeTransaction(Tx{2000}));
  tbltxot_t stored;
  original.toRow(&stored);

  CClientTransactionTable reread(stored);
  expectSame(original, reread);
  EXPECT_STREQ("Server", reread.getServerName());
  tbltxot_t again;
  reread.toRow(&again);
  // Every byte of the second row, struct padding included, must match the first, so toRow of a
  // reread key rewrites the row exactly as stored.
  EXPECT_EQ(0, memcmp(&stored, &again, sizeof stored));
}

// One stored column and the key each kind of class reads from it.
struct TrimCase {
  std::string column;    // the stored text, blank-padded to 128
  std::string interval;  // key read by an interval class
  std::string summary;   // key read by a summary class
};

TEST_F(RowKeys, KeysReadFromStoredRows) {
  const std::string full(128, 'x');
  // Interval classes drop trailing blanks; summary classes keep blanks and the first 127 bytes.
  // Example: Payroll padded to 128 reads as Payroll, and as Payroll plus 120 blanks. A full column
  // keeps 127 either way, and an inner blank stays.
  const TrimCase cases[] = {
      {rtest::padded("Payroll", 128), "Payroll", rtest::padded("Payroll", 127)},
      {full, std::string(127, 'x'), std::string(127, 'x')},
      {std::string(128, ' '), "", std::string(127, ' ')},
      {rtest::padded("two words  ", 128), "two words", rtest::padded("two words", 127)},
  };
  for (const TrimCase& c : cases) {
    SCOPED_TRACE("[" + c.column + "]");
    // storedRow fills the row's time and counts; only the application column is then overwritten,
    // across the whole width of that field, so each case controls every byte of it.
    tblappot_t row = rtest::storedRow<tblappot_t>(rtest::kEndTime, 1, 0, 0, 10);
    memcpy(row.applicatin, c.column.data(), sizeof row.applicatin);
    EXPECT_EQ(c.interval, CApplicationTable(row).getApplicationName());
    EXPECT_EQ(c.summary, CApplicationSummaryTable(row).getApplicationName());
  }
}

TEST_F(RowKeys, AddressOfSixteenCharactersKeepsFifteen) {
  tblclntot_t row = rtest::storedRow<tblclntot_t>(rtest::kEndTime, 1, 0, 0, 10);
  // Sixteen characters fill the ip column with no terminator; the key keeps the first 15, so the
  // last digit is cut.
  memcpy(row.ip, "123.123.123.1234", 16);
  memcpy(row.client, rtest::padded("c", 128).data(), 128);
  memcpy(row.hostname, rtest::padded("h", 128).data(), 128);
  memcpy(row.ipv6, rtest::padded("::1", 128).data(), 128);
  CClientTable key(row);
  EXPECT_STREQ("123.123.123.123", key.getIPAddress());
  EXPECT_STREQ("h", key.getHostName());
  EXPECT_STREQ("::1", key.getIPv6Address());
  EXPECT_STREQ("123.123.123.123", CClientSummaryTable(row).getIPAddress());
}

TEST_F(RowKeys, IntervalAndSummaryKeysOfOneStoredRowDifferOnlyInBlanks) {
  tblclntappot_t row = rtest::storedRow<tblclntappot_t>(rtest::kEndTime, 1, 0, 0, 10);
  memcpy(row.client, rtest::padded("Amy", 128).data(), 128);
  memcpy(row.applicatin, rtest::padded("Ledger", 128).data(), 128);
  // Both classes read one row: the interval key trims to Amy, the summary keeps 127 bytes, Amy
  // followed by 124 blanks.
  CClientApplicationTable interval(row);
  CClientApplicationSummaryTable summary(row);
  EXPECT_STREQ("Amy", interval.getClientName());
  EXPECT_STREQ("Ledger", interval.getApplicationName());
  EXPECT_EQ(rtest::padded("Amy", 127), summary.getClientName());
  EXPECT_EQ(rtest::padded("Ledger", 127), summary.getApplicationName());
}

TEST_F(RowKeys, SummaryFromFirstRowTakesItsTimeAndThreshold) {
  const time_t start = rtest::kEndTime - 450;
  // The oatime of 270 checked below is the 3 times the 90 passed here.
  tbltxot_t row = rtest::storedRow<tbltxot_t>(start, 3, 1, 0, 90);
  row.mrtthres = 1200;
  row.aggby = 5;
  row.importance = 20;
  row.totsvrrt = -6;  // sign-extended into the 64-bit sums
  memcpy(row.rootuuid, std::string(32, 'R').data(), 32);
  CClientTransactionSummaryTable summary(row);
  // The latest row time is the row's start, cut to 32 bits.
  EXPECT_EQ(static_cast<int32_t>(start), summary.latestRowTime());
  EXPECT_EQ(1200, summary.commonData().mtrthres);
  EXPECT_EQ(5, summary.commonData().aggby);
  EXPECT_EQ(20, summary.getImportance());
  EXPECT_EQ(270, summary.commonData().oatime);
  EXPECT_EQ(-6, summary.qrwData().loadtime);
  EXPECT_EQ(std::string(32, 'R'), summary.getRootUUID());
  EXPECT_EQ(std::string(row.timestamp, 16), std::string(summary.timestamp(), 16));

  // The sub-transaction summary keeps no latest row time and is never slow.
  tblsubtxot_t sub = rtest::storedRow<tblsubtxot_t>(start, 3, 1, 0, 90);
  CSubTransactionSummaryTable subSummary(sub);
  EXPECT_EQ(0, subSummary.latestRowTime());
  EXPECT_EQ(0, subSummary.getImportance());
  EXPECT_EQ(NEVER_SLOW_THRESHOLD, subSummary.commonData().mtrthres);
}

TEST_F(RowKeys, PrintShowsKeyAndAggregate) {
  Tx t;
  t.client = "Amy";
  t.app = "Ledger";
  CClientApplicationTable interval(*makeTransaction(t));
  // One update, so the print shows totreq=1.
  interval.updateFromTransaction(*makeTransaction(t));
  std::string text = interval.print(0);
  // A find result of 0 means the print starts with the key lines, application before client, then
  // the common data block with dintval 300.
  EXPECT_EQ(0u, text.find("ApplicationName=Ledger\nClientName=Amy\ncommon_data_t {, dintval=300, "));
  EXPECT_NE(std::string::npos, text.find("totreq=1, slowreq=0, mtrthres=1000, minrtt=100"));
  EXPECT_NE(std::string::npos, text.find("qrw_data_t {loadtime=0, "));

  tblclntappot_t row;
  interval.toRow(&row);
  CClientApplicationSummaryTable summary(row);
  // The summary key read back from the row still prints the client name on its own line.
  EXPECT_NE(std::string::npos, std::string(summary.print(0)).find("\nClientNAme=Amy"));

  // Sub-transaction keys print no web-response text.
  CSubTransactionTable sub(*makeTransaction(t));
  text = sub.print(0);
  // A find result of 0 means the sub-transaction print starts at TransactionName.
  EXPECT_EQ(0u, text.find("TransactionName=Tran\ncommon_data_t {"));
  EXPECT_EQ(std::string::npos, text.find("qrw_data_t"));
}

}  // namespace

// A lookup key (key texts only) must find exactly the entry the full key of
// the same transaction would.
template <class Key>
void expectLookupKeyActsAsFullKey(const CARMTransaction& low, const CARMTransaction& high) {
  const Key full(low);
  const Key lookup(low, CBaseTable::LookupKey{});
  // Equality is checked in both argument orders, and each kind is ordered against the other kind
  // of the high key, so a tree can mix full and lookup keys and still find one entry.
  expectSame(full, lookup);
  expectSame(lookup, full);
  expectAbove(Key(high), lookup);
  expectAbove(Key(high, CBaseTable::LookupKey{}), full);
}

TEST_F(RowKeys, LookupKeysCompareAsFullKeys) {
  // high differs from low in every key text the classes use; the parent UUID stays equal, and the
  // application does until the last check.
  Tx a, b;
  a.app = b.app = "App";
  b.tran = "Zeta";
  b.client = "Zulu";
  b.server = "Zserver";
  auto low = makeTransaction(a);
  auto high = makeTransaction(b);
  low->setClientAddress("10.0.0.1");
  high->setClientAddress("10.0.0.9");
  low->setRootUUID("root1");
  high->setRootUUID("root9");
  low->setParentUUID("p");
  high->setParentUUID("p");
  expectLookupKeyActsAsFullKey<CClientTable>(*low, *high);
  expectLookupKeyActsAsFullKey<CClientTransactionTable>(*low, *high);
  expectLookupKeyActsAsFullKey<CClientApplicationTable>(*low, *high);
  expectLookupKeyActsAsFullKey<CSubTransactionTable>(*low, *high);
  // The application key orders by application only, so high needs a greater application of its
  // own.
  b.app = "Zapp";
  expectLookupKeyActsAsFullKey<CApplicationTable>(*low, *makeTransaction(b));
}

// Keys that compare equal must give equal hashes, or a tree that finds keys
// through their hashes misses an entry that is there.
template <class Key>
void expectEqualKeysHashAlike(const Key& a, const Key& b) {
  // ASSERT stops here on unequal keys, for which a hash match would prove nothing.
  ASSERT_EQ(0, a.compare(b, 0));
  // Different start values make the check fail if keyHash returns true without writing its output.
  uint64_t ha = 0;
  uint64_t hb = 1;
  ASSERT_TRUE(a.keyHash(ha));
  ASSERT_TRUE(b.keyHash(hb));
  EXPECT_EQ(ha, hb);
}

// The key of a transaction, its lookup key, and the keys read back from its
// stored interval row (blanks after the text) all compare equal.
template <class Key, class Summary, class Row>
void expectOneTransactionsKeysHashAlike(const CARMTransaction& t) {
  const Key full(t);
  Row row;
  full.toRow(&row);
  // The lookup key and the key read back from the blank-padded row must both hash like the full
  // key.
  expectEqualKeysHashAlike(full, Key(t, CBaseTable::LookupKey{}));
  expectEqualKeysHashAlike(full, Key(row));
  // Summary keys of two rows of the key, in different intervals.
  Row later = row;
  formatTimestamp(rtest::kEndTime + 300, later.timestamp);
  later.totreq += 1;
  expectEqualKeysHashAlike(Summary(row), Summary(later));
}

TEST_F(RowKeys, KeysThatCompareEqualHashAlike) {
  // Texts ending at, before and after the 8-byte steps of the hash, the
  // longest a transaction holds, and bytes above 0x7f.
  const std::string names[] = {"",
                               "a",
                               "Payroll",
                               "Payroll1",
                               "Payroll12",
                               "sixteen chars ok",
                               std::string(127, 'n'),
                               "caf\xc3\xa9 cr\xc3\xa8me"};
  for (const std::string& name : names) {
    SCOPED_TRACE("[" + name + "]");
    Tx spec;
    spec.app = name.c_str();
    spec.tran = name.c_str();
    spec.client = name.c_str();
    spec.server = name.c_str();
    auto t = makeTransaction(spec);
    // The address is cut to 15 characters and the root UUID to 32, the lengths those fields hold
    // in the tests above.
    t->setClientAddress(name.substr(0, 15).c_str());
    t->setClientHostName(name.c_str());
    t->setHostAddressText(name.c_str());
    t->setRootUUID(name.substr(0, 32).c_str());
    t->setParentUUID("p");
    expectOneTransactionsKeysHashAlike<CApplicationTable, CApplicationSummaryTable, tblappot_t>(*t);
    expectOneTransactionsKeysHashAlike<CClientTable, CClientSummaryTable, tblclntot_t>(*t);
    expectOneTransactionsKeysHashAlike<CClientTransactionTable, CClientTransactionSummaryTable,
                                       tbltxot_t>(*t);
    expectOneTransactionsKeysHashAlike<CClientApplicationTable, CClientApplicationSummaryTable,
                                       tblclntappot_t>(*t);
    expectOneTransactionsKeysHashAlike<CSubTransactionTable, CSubTransactionSummaryTable,
                                       tblsubtxot_t>(*t);
  }
}

TEST_F(RowKeys, FieldsOutsideTheKeyDoNotChangeItsHash) {
  Tx spec;
  auto a = makeTransaction(spec);
  // Only b gets the importance; importance, root UUID and IPv6 text all lie outside the first four
  // keys.
  spec.importance = 70;
  auto b = makeTransaction(spec);
  a->setRootUUID("root1");
  b->setRootUUID("root2");
  a->setHostAddressText("::1");
  b->setHostAddressText("fe80::1");
  expectEqualKeysHashAlike(CApplicationTable(*a), CApplicationTable(*b));
  expectEqualKeysHashAlike(CClientTable(*a), CClientTable(*b));
  expectEqualKeysHashAlike(CClientTransactionTable(*a), CClientTransactionTable(*b));
  expectEqualKeysHashAlike(CClientApplicationTable(*a), CClientApplicationTable(*b));
  a->setCurrUUID("curr1");
  b->setCurrUUID("curr2");
  // The root is part of the sub-transaction key, so b takes a's root back and only the current
  // UUID differs.
  b->setRootUUID("root1");
  expectEqualKeysHashAlike(CSubTransactionTable(*a), CSubTransactionTable(*b));
}

