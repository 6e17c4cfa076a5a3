// The 13 analyzer-fed tables through the framework: samples hand the
// getters' rows, opening and closing change nothing, and each event
// forwarder reaches only its own table.
#include <functional>
#include <memory>

#include "AgentHooks.h"
#include "AgentTestSupport.h"

namespace {

using agenttest::kP0;
using agenttest::sample;
using agenttest::text;

using Getter = std::function<std::vector<std::string>(int sampleType)>;

// The getter's rows as byte strings; the array is freed here.
template <class Row>
std::vector<std::string> rowsOf(Row* rows, int32_t count) {
  // The unique_ptr takes ownership at once, so the getter's array is freed with delete[] on every
  // path, including a count of 0.
  std::unique_ptr<Row[]> owned(rows);
  std::vector<std::string> out;
  // The null test keeps a null array with a nonzero count from being read.
  for (int32_t i = 0; rows != nullptr && i < count; i++)
    out.emplace_back(reinterpret_cast<const char*>(&rows[i]), sizeof(Row));
  return out;
}

// Wraps a named analyzer getter as a Getter. The getter fills `count` by reference and returns a
// new array that rowsOf frees. Going through agenttest::analyzer() marks the analyzer to be
// stopped when the process ends.
#define Z6_GETTER(name)                                        \
  [](int type) {                                               \
    int32_t count = 0;                                         \
    auto* rows = agenttest::analyzer()->name(type, count);     \
    return rowsOf(rows, count);                                \
  }

struct FedTable {
  const char* table;
  Getter getter;
};
// The 13 analyzer-fed tables, each paired with the getter whose rows its samples must equal.
const FedTable kFedTables[] = {
    {"Z6APPSM", Z6_GETTER(get_tblappsm)},     {"Z6APPOT", Z6_GETTER(get_tblappot)},
    {"Z6APPCS", Z6_GETTER(get_tblappcs)},     {"Z6CLNTAPP", Z6_GETTER(get_tblclntapp)},
    {"Z6CLNTSM", Z6_GETTER(get_tblclntsm)},   {"Z6CLNTOT", Z6_GETTER(get_tblclntot)},
    {"Z6TXSM", Z6_GETTER(get_tbltxsm)},       {"Z6TXOT", Z6_GETTER(get_tbltxot)},
    {"Z6TXCS", Z6_GETTER(get_tbltxcs)},       {"Z6TXINS", Z6_GETTER(get_tbltxins)},
    {"Z6SUBTXSM", Z6_GETTER(get_tblsubtxsm)}, {"Z6SUBTXOT", Z6_GETTER(get_tblsubtxot)},
    {"Z6SUBTXINS", Z6_GETTER(get_tblsubtxins)},
};

class AnalyzerTablesTest : public ::testing::Test {
 protected:
  // Resetting before registering means each test starts with no open requests and every native
  // table freshly registered.
  void SetUp() override {
    YGW_TestReset();
    agenttest::registerNativeTables();
  }
  void TearDown() override { YGW_TestReset(); }

  static std::vector<std::string> sampleOf(const char* table, int sampleType) {
    // Sample type 3 is the demand sample and opens without a situation. Every other type is opened
    // under the situation SIT_FED.
    unsigned long h = agenttest::open(table, sampleType, sampleType == 3 ? "" : "SIT_FED");
    std::vector<std::string> rows = sample(h);
    agenttest::close(h);
    return rows;
  }

  // Start and stop fall in the same second, so the response time comes only from the override in
  // milliseconds. The transaction is allocated here, and the analyzer's add takes it.
  static CARMTransaction* tx(const char* app, int32_t stop, int32_t ms) {
    auto* t = new CARMTransaction;
    t->setAppName(app);
    t->setTranName("buy");
    t->setStartSec(stop);
    t->setStopSec(stop);
    t->setResponseOverrideMs(ms);
    return t;
  }

  // A pattern situation for every transaction, three queued transactions and
  // an ARM file with a transaction and a sub-transaction of it.
  static unsigned long feed() {
    // This event request stays open while the records below are processed. feed returns its
    // handle, and the caller closes it at the end of the test.
    unsigned long situation = agenttest::open(
        "Z6TXPTNS", IntfSampleType_event, "ALL_TX",
        {agenttest::where("APPLICATIN", ""), agenttest::where("APPPATTERN", "*"),
         agenttest::where("TRANSACTN", ""), agenttest::where("TRANSPATTN", "*"),
         agenttest::where("AGGAPSUNIQ", "1")});
    for (int i = 0; i < 3; i++)
      EXPECT_TRUE(agenttest::analyzer()->add({ARM_TRANSACTION_TYPE, tx("live", kP0 + 10, 50)}));
    // The file's name carries kP0 + 20, a second inside the period that starts at kP0.
    std::string file = std::string(getARMDataDir()) + "/ARM_1_" + std::to_string(kP0 + 20) + ".dat";
    std::string records;
    // Transaction 12 names c1, the correlator of 11, as its parent, so it is the sub-transaction.
    // It is stopped before its parent.
    records += armtest::start(11, "shop", "checkout", kP0 + 10, 0, "", "c1");
    records += armtest::start(12, "shop", "db-call", kP0 + 10, 0, "c1", "c2");
    records += armtest::stop(12, 0, kP0 + 10, 40000000);
    records += armtest::stop(11, 0, kP0 + 10, 250000000);
    armtest::append(file, records);
    // 5 is the three queued "live" transactions plus the two transactions in the file. The checks
    // must wait until all five are processed.
    EXPECT_TRUE(agenttest::eventually([] { return agenttest::analyzer()->getProcessedCount() == 5; }))
        << agenttest::analyzer()->getProcessedCount();
    return situation;
  }
};

TEST_F(AnalyzerTablesTest, TransactionsGiveDemandRowsOnlyForSampleTypeThree) {
  unsigned long situation = feed();
  const Z6TableLayout& app = kZ6APPOTLayout;
  std::vector<std::string> appot = sampleOf("Z6APPOT", IntfSampleType_demand);
  // One row each for the applications "live" and "shop".
  ASSERT_EQ(2u, appot.size());
  std::map<std::string, int> requests;
  for (const std::string& r : appot) requests[text(r, app, "applicatin")] = agenttest::int32At(r, app, "totreq");
  // "live" counts its three queued requests. "shop" counts only checkout, because db-call, its
  // child, appears in Z6SUBTXOT as the single row checked below.
  EXPECT_EQ(3, requests["live"]);
  EXPECT_EQ(1, requests["shop"]);
  for (const char* table : {"Z6CLNTOT", "Z6TXOT", "Z6SUBTXOT"})
    EXPECT_FALSE(sampleOf(table, IntfSampleType_demand).empty()) << table;
  std::vector<std::string> sub = sampleOf("Z6SUBTXOT", IntfSampleType_demand);
  ASSERT_EQ(1u, sub.size());

  // Each table hands exactly the getter's rows (the fixed clock makes the
  // sample times equal), and nothing for a situation's sample.
  for (const FedTable& t : kFedTables) {
    SCOPED_TRACE(t.table);
    EXPECT_EQ(t.getter(IntfSampleType_demand), sampleOf(t.table, IntfSampleType_demand));
    EXPECT_TRUE(sampleOf(t.table, IntfSampleType_exception).empty());
  }
  agenttest::close(situation);
}

TEST_F(AnalyzerTablesTest, GettersWithoutRowsHandNothing) {
  for (const FedTable& t : kFedTables) {
    SCOPED_TRACE(t.table);
    // Before anything is fed, every getter is empty. Samples of every type must then be empty too.
    ASSERT_TRUE(t.getter(IntfSampleType_demand).empty());
    for (int type : {IntfSampleType_undefined, IntfSampleType_exception, IntfSampleType_demand,
                     IntfSampleType_event})
      EXPECT_TRUE(sampleOf(t.table, type).empty()) << "sample type " << type;
  }
}

TEST_F(AnalyzerTablesTest, OpeningAndClosingChangeNothing) {
  unsigned long situation = feed();
  auto snapshot = [] {
    std::vector<std::vector<std::string>> all;
    for (const FedTable& t : kFedTables) all.push_back(t.getter(IntfSampleType_demand));
    int32_t count = 0;
    all.push_back(rowsOf(agenttest::analyzer()->getTransactionPatterns(count), count));
    all.push_back(rowsOf(agenttest::analyzer()->getClientPatterns(count), count));
    return all;
  };
  auto before = snapshot();
  // Three rounds over all 13 tables and sample types 0 to 4. Type 3 opens without a situation, as
  // in sampleOf.
  for (int round = 0; round < 3; round++)
    for (const FedTable& t : kFedTables)
      for (int type = 0; type <= 4; type++)
        agenttest::close(agenttest::open(t.table, type, type == 3 ? "" : "ALL_TX"));
  // A table listing is also requested; only its success is checked.
  std::vector<YGW_TableDesc> tables;
  std::string err;
  ASSERT_EQ(0, YGW_Tables(&tables, &err)) << err;
  // The snapshot also covers the transaction and client pattern lists, so opening, closing and
  // listing must leave those untouched as well.
  EXPECT_EQ(before, snapshot());
  agenttest::close(situation);
}

struct Forwarder {
  const char* table;
  unsigned int (*forward)(char*, int);
  const Z6TableLayout* layout;
};
const Forwarder kForwarders[] = {
    {"Z6APPOT", EventArrived_tblappot, &kZ6APPOTLayout},
    {"Z6CLNTOT", EventArrived_tblclntot, &kZ6CLNTOTLayout},
    {"Z6TXOT", EventArrived_tbltxot, &kZ6TXOTLayout},
    {"Z6SUBTXOT", EventArrived_tblsubtxot, &kZ6SUBTXOTLayout},
    {"Z6TXINS", EventArrived_tbltxins, &kZ6TXINSLayout},
    {"Z6SUBTXINS", EventArrived_tblsubtxins, &kZ6SUBTXINSLayout},
};

TEST_F(AnalyzerTablesTest, EachForwarderReachesOnlyItsOwnTable) {
  std::map<std::string, unsigned long> handles;
  for (const agenttest::NativeTable& t : agenttest::nativeTables())
    if (t.event) handles[t.layout->table] = agenttest::open(t.layout->table, IntfSampleType_event, "SIT_EV");
  // All 7 event tables of nativeTables must have opened under distinct names.
  ASSERT_EQ(7u, handles.size());
  for (const Forwarder& f : kForwarders) {
    SCOPED_TRACE(f.table);
    // Two blank rows, with the first one's originnode set to the table name, so a row reaching the
    // wrong table or arriving out of order shows in the comparison.
    std::string rows = z6test::blankRow(*f.layout) + z6test::blankRow(*f.layout);
    z6test::setText(rows, *f.layout, "originnode", f.table);
    EXPECT_EQ(0u, f.forward(&rows[0], 2));
    for (const auto& h : handles) {
      // Only the forwarder's own table waits up to 2000 ms for its rows. The others are read at
      // once and must be empty.
      std::vector<std::string> got = agenttest::events(h.second, h.first == f.table ? 2000 : 0);
      if (h.first == f.table) {
        ASSERT_EQ(2u, got.size());
        // The two delivered rows must equal the two halves of the forwarded bytes, in order.
        EXPECT_EQ(rows.substr(0, got[0].size()), got[0]);
        EXPECT_EQ(rows.substr(got[0].size()), got[1]);
      } else {
        EXPECT_TRUE(got.empty()) << h.first;
      }
    }
  }
  for (const auto& h : handles) agenttest::close(h.second);
}

TEST_F(AnalyzerTablesTest, ForwardingToAnUnregisteredTableReturnsZero) {
  // After the reset no table is registered, and each forwarder must still return 0.
  YGW_TestReset();
  for (const Forwarder& f : kForwarders) {
    std::string row = z6test::blankRow(*f.layout);
    EXPECT_EQ(0u, f.forward(&row[0], 1)) << f.table;
  }
  // Registered again, the tables have kept nothing of those rows.
  agenttest::registerNativeTables();
  for (const Forwarder& f : kForwarders) {
    unsigned long h = agenttest::open(f.table, IntfSampleType_event, "SIT_EV");
    // Each table is opened fresh and gets 100 ms to deliver a row; none may come.
    EXPECT_TRUE(agenttest::events(h, 100).empty()) << f.table;
    agenttest::close(h);
  }
}

}  // namespace
