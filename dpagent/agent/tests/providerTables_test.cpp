// Provider-defined tables through the framework stand-in: columns as the
// framework learns them, every request type, the subnode limit, deferral of
// offline subnodes, event rows, and the RULESTART, RULESTOP and demand
// requests the providers receive through the hub port.
#include <gtest/gtest.h>

#include <cstring>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "dataList.h"
#include "providerTableFixture.h"
#include "samplesList.h"
#include "tableManagerList.h"
#include "userDataInfo.h"
#include "userDataListEntry.h"
#include "yqz_gravena_agent.h"
#include "yqz_gravena_manager.h"

using tabletest::Datagram;
using tabletest::FakeHub;
using tabletest::ProviderTableTest;

namespace {

constexpr int kRowSize = 44;  // ORIGINNODE 32, attr1 int 4, attr2 int 4, attr3 text 4

// Builds one where-clause term; as the expectations below show, `logical` joins a term to the one
// after it, so the last term keeps 0, and a char value is padded out to `valueLength` (for example
// "ab" with 4 becomes "ab  ").
YGW_Condition cond(const char* column, const char* op, const char* value, int logical = 0,
                   int dataType = 0, int valueLength = -1) {
  YGW_Condition c;
  c.column = column;
  c.op = op;
  c.value = value;
  c.logical = logical;
  c.dataType = dataType;
  c.valueLength = valueLength;
  return c;
}

class ProviderTablesTest : public ProviderTableTest {
 protected:
  void SetUp() override {
    ProviderTableTest::SetUp();
    registry = new samplesList();
    setSamplesList(registry);
    setTableManagerList(new tableManagerList());
  }
  void TearDown() override {
    entries.clear();  // unbinds the managers while the framework still has them
    YGW_TestReset();  // requests close before the registry goes
    // The global pointer is cleared before the registry is deleted, so the setter is not left
    // holding a freed object.
    setSamplesList(nullptr);
    delete registry;
    // The fixture keeps no pointer of its own to the manager list, so it is fetched back through
    // the getter to be deleted.
    delete getTableManagerList();
    setTableManagerList(nullptr);
    // DemandTest sets this before SetUp; it is unset here for every test, which does nothing when
    // it was never set.
    unsetenv("YQZA_DEMAND_REPORT");
    ProviderTableTest::TearDown();
  }

  // Group GROUP1 of APPA (release 01) with three attributes.
  userDataInfo* group(char sampleType = 'P', const char* name = "GROUP1") {
    // For example "GROUP1,P,60,ASFS": the group name, the sample-type letter, then the fields
    // every group here is given.
    std::string token = std::string(name) + "," + sampleType + ",60,ASFS";
    entries.emplace_back(new userDataListEntry(nullptr, "APPA01", token.c_str(), "06.01.00",
                                               "06.01.00"));
    // Type A attributes come out as INT4 columns and type D as text; the framework names them QF1
    // to QF3 after ORIGINNODE, so QF2 in a filter means attr2.
    EXPECT_EQ(entries.back()->addAttrInfo("attr1,A,4:attr2,A,4:attr3,D,4", nullptr), 0);
    return entries.back()->getUDI();
  }
  // Source `source` online with one cached row per value of attr1.
  dataList* online(userDataInfo* u, const char* source, std::vector<int32_t> values = {1},
                   bool singleRows = false) {
    // The subnode is registered under "APPA" and release "01", while the cache below is keyed by
    // the three-character key "APP".
    const char* subnode = registry->onlineEntry("APPA", u->getTableName(), u->getAttrGroup(),
                                                "01", source, nullptr);
    EXPECT_NE(subnode, nullptr);
    auto* cache = new dataList("APP", u->getTableName(), source, u->getRowSize(), 60);
    cache->setColumnTable(u);
    EXPECT_EQ(registry->updateDataList("APP", u->getAttrGroup(), source, cache), 0);
    for (size_t i = 0; i < values.size(); ++i) {
      // With values {5,6} this adds control field 1 for row 5 and 0 for row 6, then a closing 16
      // with no data; with singleRows every row gets 17 and there is no closing entry.
      short cf = singleRows ? 17 : (i == 0 ? 1 : 0);
      EXPECT_EQ(cache->addEntry(cf, row(values[i], 7, "ab"), 0), 0);
    }
    // An empty list adds nothing, not even the closing 16, so the event test can bring a source
    // online with no cached rows.
    if (!values.empty() && !singleRows) {
      EXPECT_EQ(cache->addEntry(16, nullptr, 0), 0);
    }
    return cache;
  }
  // The row buffer is filled with spaces, so the origin field and a short attr3 are space padded;
  // strnlen caps attr3 at 4 bytes. The caller owns the malloc'd buffer.
  static char* row(int32_t a1, int32_t a2, const char* a3) {
    char* r = static_cast<char*>(malloc(kRowSize));
    memset(r, ' ', kRowSize);
    memcpy(r + 32, &a1, 4);
    memcpy(r + 36, &a2, 4);
    memcpy(r + 40, a3, strnlen(a3, 4));
    return r;
  }
  // For example "srv1" gives "srv1:APPA01", the same text that origin() reads back from a served
  // row.
  static std::string subnode(const char* source) { return std::string(source) + ":APPA01"; }

  // `params` is taken by value, so a caller can reuse one set of params across several opens, as
  // the event test does.
  unsigned long open(userDataInfo* u, YGW_OpenParams params) {
    params.table = u->getTableName();
    params.appl = "APPA01";
    unsigned long handle = 0;
    std::string err;
    EXPECT_EQ(YGW_Open(params, &handle, &err), 0) << err;
    return handle;
  }
  // Errors are dropped here: a refused request or a timeout both come back as no rows.
  std::vector<std::string> sample(unsigned long handle, int waitMs = 5000) {
    std::vector<std::string> rows;
    std::string err;
    YGW_Sample(handle, &rows, &err, waitMs);
    return rows;
  }
  // Reads bytes 32 to 35 in host order, the same layout that row() writes.
  static int32_t attr1(const std::string& r) {
    int32_t v;
    memcpy(&v, r.data() + 32, 4);
    return v;
  }
  // Trims trailing spaces; an all-space field gives npos from find_last_not_of, and npos + 1 wraps
  // to 0, so the result is empty.
  static std::string origin(const std::string& r) {
    std::string o = r.substr(0, 32);
    return o.substr(0, o.find_last_not_of(' ') + 1);
  }
  // The next take-action request the providers would receive.
  bool nextAction(Datagram* d, int waitMs = 5000) {
    // Requests of any other type are skipped until an action request arrives or the wait runs out.
    return hub.receiveRequest(DCH_dc_provideAction, d, waitMs);
  }

  samplesList* registry = nullptr;
  std::vector<std::unique_ptr<userDataListEntry>> entries;
};

TEST_F(ProviderTablesTest, FrameworkLearnsTheGroupsColumns) {
  userDataInfo* u = group();
  YGW_TableDesc desc;
  std::string err;
  ASSERT_EQ(YGW_Columns(u->getTableName(), &desc, &err), 0) << err;
  // Four columns: ORIGINNODE plus the three attributes; column 2 starts at 36, after the 32-byte
  // origin and the 4-byte attr1.
  ASSERT_EQ(desc.columns.size(), 4u);
  EXPECT_EQ(desc.columns[0].name, "ORIGINNODE");
  EXPECT_EQ(desc.columns[0].type, OGX_COLUMN_TEXT);
  EXPECT_EQ(desc.columns[1].name, "QF1");
  EXPECT_EQ(desc.columns[1].type, OGX_COLUMN_INT4);
  EXPECT_EQ(desc.columns[2].offset, 36);
  EXPECT_EQ(desc.columns[3].type, OGX_COLUMN_TEXT);
  EXPECT_EQ(desc.columns[3].length, 4);
}

TEST_F(ProviderTablesTest, ReportAnswersFromTheCacheWithTheOriginNode) {
  userDataInfo* u = group();
  // The two cached rows come back in cache order, each stamped with the subnode name as its origin
  // node.
  online(u, "srv1", {5, 6});
  YGW_OpenParams params;
  params.sampleType = IntfSampleType_demand;
  params.subnodes = {subnode("srv1")};
  unsigned long h = open(u, params);
  std::vector<std::string> rows = sample(h);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(origin(rows[0]), "srv1:APPA01");
  EXPECT_EQ(attr1(rows[0]), 5);
  EXPECT_EQ(attr1(rows[1]), 6);
}

// `trace` is a substring expected in the trace lines, and `rows` says whether the sample must
// return any rows.
struct RequestCase {
  const char* name;
  int sampleType;
  bool situation;
  bool history;
  const char* trace;
  bool rows;
};

class RequestTypeTest : public ProviderTablesTest,
                        public ::testing::WithParamInterface<RequestCase> {};

TEST_P(RequestTypeTest, EachRequestTypeIsServedOrRefused) {
  const RequestCase& c = GetParam();
  // The trace masks are raised so that the request-type lines reach the memory sink, and they are
  // set back at the end.
  QTR1_SetMasks("0x90");
  userDataInfo* u = group();
  online(u, "srv1", {3});
  YGW_OpenParams params;
  params.sampleType = c.sampleType;
  if (c.situation) params.situation = "SIT1";
  params.history = c.history;
  params.interval = 60;
  params.subnodes = {subnode("srv1")};
  unsigned long h = open(u, params);
  std::vector<std::string> rows = sample(h, 2000);
  EXPECT_EQ(!rows.empty(), c.rows) << c.name;
  EXPECT_TRUE(traced(c.trace)) << c.name << ": " << c.trace;
  QTR1_SetMasks("0x80");
}

// Exception requests are served with or without a situation. Demand requests are served as current
// attributes with a situation and as reports without one. Interval requests are served only with
// history. Event requests are refused, with one message when there is a situation and another when
// there is none.
INSTANTIATE_TEST_SUITE_P(
    Types, RequestTypeTest,
    ::testing::Values(
        RequestCase{"1", IntfSampleType_exception, true, false, "for Polled Situation <SIT1", true},
        RequestCase{"2", IntfSampleType_event, true, false, "Error: Unsupported request type: 2", false},
        RequestCase{"3", IntfSampleType_demand, true, false, "for Current Attributes", true},
        RequestCase{"4", IntfSampleType_demand, false, false, "for Reports", true},
        RequestCase{"5", IntfSampleType_interval, false, true, "for History. Interval=60", true},
        RequestCase{"6", IntfSampleType_exception, false, false, "from BrenwickLight", true},
        RequestCase{"9a", IntfSampleType_interval, false, false, "Error: Unrecognized Request type 2", false},
        RequestCase{"9b", IntfSampleType_event, false, false, "currently don't handle event requests", false},
        RequestCase{"9c", IntfSampleType_interval, true, false, "Error: Unrecognized Request type 2", false}),
    [](const ::testing::TestParamInfo<RequestCase>& i) { return std::string("t") + i.param.name; });

// All 130 sources are online, but only the first 128 subnodes in request order are served, so
// attr1 runs from 1 to 128, and the limit is warned about exactly once.
TEST_F(ProviderTablesTest, AtMost128SubnodesPerRequest) {
  userDataInfo* u = group();
  YGW_OpenParams params;
  params.sampleType = IntfSampleType_demand;
  for (int i = 1; i <= 130; ++i) {
    std::string source = "s" + std::to_string(i);
    online(u, source.c_str(), {i});
    params.subnodes.push_back(subnode(source.c_str()));
  }
  unsigned long h = open(u, params);
  std::vector<std::string> rows = sample(h);
  ASSERT_EQ(rows.size(), 128u);
  EXPECT_EQ(attr1(rows.front()), 1);
  EXPECT_EQ(attr1(rows.back()), 128);
  int warnings = 0;
  for (auto& l : QTR1_TakeLines())
    if (l.find("Warning: Max subnodes 128 per request has been reached.") != std::string::npos)
      ++warnings;
  EXPECT_EQ(warnings, 1);
}

// srv2 is offline when the request opens, so only srv1 answers and the request is parked; the next
// sample then holds both rows, with srv2 last.
TEST_F(ProviderTablesTest, OfflineSubnodeIsDeferredAndServedOnceOnline) {
  QTR1_SetMasks("0x90");
  userDataInfo* u = group();
  online(u, "srv1", {1});
  YGW_OpenParams params;
  params.sampleType = IntfSampleType_demand;
  params.subnodes = {subnode("srv1"), subnode("srv2")};
  unsigned long h = open(u, params);
  EXPECT_EQ(sample(h).size(), 1u);
  EXPECT_TRUE(traced("added to defer queue"));
  online(u, "srv2", {2});  // redrives the parked request
  EXPECT_TRUE(traced("node<srv2:APPA01>"));
  std::vector<std::string> rows = sample(h);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(origin(rows[1]), "srv2:APPA01");
  QTR1_SetMasks("0x80");
}

// The subnode's application does not belong to key APP, so the request is neither served nor
// parked.
TEST_F(ProviderTablesTest, SubnodeOfAnotherApplicationIsNotDeferred) {
  QTR1_SetMasks("0x81");
  userDataInfo* u = group();
  YGW_OpenParams params;
  params.sampleType = IntfSampleType_demand;
  params.subnodes = {"srv9:XYZB01"};
  unsigned long h = open(u, params);
  EXPECT_TRUE(sample(h).empty());
  EXPECT_TRUE(traced("HIST subnode<srv9:XYZB01> not part of applKey<APP>"));
  QTR1_SetMasks("0x80");
}

TEST_F(ProviderTablesTest, SituationSendsRuleStartWithTheFilterTermsAndRuleStopAtTheEnd) {
  userDataInfo* u = group();
  online(u, "srv1");
  YGW_OpenParams params;
  params.sampleType = IntfSampleType_exception;
  params.situation = "SIT1";
  params.interval = 60;
  params.subnodes = {subnode("srv1")};
  // Only the terms reach the rule parameters, each in parentheses; the AND joining them does not
  // appear there.
  params.where = {cond("QF2", "EQ", "5", OGX_LOGICAL_AND),
                cond("QF3", "NE", "ab", 0, OGX_DATATYPE_CHAR, 4)};
  unsigned long h = open(u, params);
  Datagram d;
  ASSERT_TRUE(nextAction(&d));
  EXPECT_EQ(FakeHub::texts(d, DCH_actionName), std::vector<std::string>{"RULESTART"});
  EXPECT_EQ(FakeHub::texts(d, DCH_actionOwner), std::vector<std::string>{"SIT1"});
  EXPECT_EQ(FakeHub::texts(d, DCH_actionParms),
            std::vector<std::string>{
                "INTERVAL=60 APPLNAME=APPA ATTRGROUP=GROUP1 ATTRIBUTES=(attr2 EQ 5) (attr3 NE ab  )"});
  // node then subnode, both the provider's subnode name here
  EXPECT_EQ(FakeHub::texts(d, DCH_sourceName),
            (std::vector<std::string>{"srv1:APPA01", "srv1:APPA01"}));
  sample(h);  // RULESTART goes out once per subnode
  std::string err;
  ASSERT_EQ(YGW_Close(h, &err), 0) << err;
  // Closing the handle sends RULESTOP, which carries no parameters.
  ASSERT_TRUE(nextAction(&d));
  EXPECT_EQ(FakeHub::texts(d, DCH_actionName), std::vector<std::string>{"RULESTOP"});
  EXPECT_TRUE(FakeHub::texts(d, DCH_actionParms).empty());
}

TEST_F(ProviderTablesTest, EnumeratedTextColumnIsDescribedAsText) {
  entries.emplace_back(
      new userDataListEntry(nullptr, "APPA01", "GROUP2,P,60,ASFS", "06.01.00", "06.01.00"));
  // The ENUM display hints change no column types: Count stays INT4 and State stays text.
  ASSERT_EQ(entries.back()->addAttrInfo("Count,A,4:State,D,8",
                                        ",Count,h,,ENUM{[One=1]},State,h,,ENUM{[Up=U]}"),
            0);
  userDataInfo* u = entries.back()->getUDI();
  YGW_TableDesc desc;
  std::string err;
  ASSERT_EQ(YGW_Columns(u->getTableName(), &desc, &err), 0) << err;
  ASSERT_EQ(desc.columns.size(), 3u);
  EXPECT_EQ(desc.columns[1].type, OGX_COLUMN_INT4);
  EXPECT_EQ(desc.columns[2].type, OGX_COLUMN_TEXT);
}

TEST_F(ProviderTablesTest, EverySubnodeOfASituationGetsTheRowsSinceTheLastSample) {
  // The settings were already read in SetUp, so they are read again for the new value to apply.
  setenv("YQZA_EMIT_DUP_REC", "0", 1);
  rereadSettings();
  // A fixed test clock lets the test move time forward by exact steps, here 10 seconds before the
  // first sample and 10 more before the second.
  QKV1_SetTestClock(1700000000);
  userDataInfo* u = group('S');
  // Sample type 'S' with single rows: each source holds one row, stamped with the test clock.
  online(u, "srv1", {1}, true);
  online(u, "srv2", {2}, true);
  QKV1_AdvanceTestClock(10);
  YGW_OpenParams params;
  params.sampleType = IntfSampleType_exception;
  params.situation = "SIT1";
  params.subnodes = {subnode("srv1"), subnode("srv2")};
  unsigned long h = open(u, params);
  std::vector<std::string> rows = sample(h);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(attr1(rows[0]), 1);
  EXPECT_EQ(attr1(rows[1]), 2);
  QKV1_AdvanceTestClock(10);
  // Each subnode's row is handed out once, so a later sample with no new rows returns nothing.
  EXPECT_TRUE(sample(h).empty());  // nothing new since
  unsetenv("YQZA_EMIT_DUP_REC");
}

// The variable must be set before the base SetUp, because readAgentSettings runs inside it.
class DemandTest : public ProviderTablesTest {
 protected:
  void SetUp() override {
    setenv("YQZA_DEMAND_REPORT", "Y", 1);
    ProviderTablesTest::SetUp();
  }
};

TEST_F(DemandTest, ReportRequestAsksTheProviderWithAWhereClause) {
  userDataInfo* u = group();
  online(u, "srv1");
  // With the report option on for srv1, a demand request goes to the provider and is not answered
  // from the cache.
  registry->setDemandReportingOption("APP", "GROUP1", "srv1", 1);
  YGW_OpenParams params;
  params.sampleType = IntfSampleType_demand;
  params.subnodes = {subnode("srv1")};
  params.where = {cond("QF1", "GT", "10", OGX_LOGICAL_AND, OGX_DATATYPE_INT4),
                cond("QF2", "EQ", "x", 0, OGX_DATATYPE_CHAR, 1)};
  unsigned long h = open(u, params);
  // The sample blocks for up to 1000 ms, so it runs on another thread while this thread reads what
  // the hub receives.
  auto later = std::async(std::launch::async, [&] { return sample(h, 1000); });
  Datagram d;
  ASSERT_TRUE(nextAction(&d));
  EXPECT_EQ(FakeHub::texts(d, DCH_actionName), std::vector<std::string>{"REPORT_REQUEST"});
  EXPECT_EQ(FakeHub::texts(d, DCH_actionOwner), std::vector<std::string>{"NULL"});
  EXPECT_EQ(FakeHub::texts(d, DCH_actionParms),
            std::vector<std::string>{"ATTRGROUP=GROUP1 WHERE(attr1 GT 10 AND attr2 EQ x)"});
  // The defer request names the source "srv1", not the subnode "srv1:APPA01".
  ASSERT_TRUE(hub.receiveRequest(DCH_dc_deferReportRequest, &d));
  EXPECT_EQ(FakeHub::texts(d, DCH_sourceName), std::vector<std::string>{"srv1"});
  EXPECT_TRUE(later.get().empty());  // deferred: the rows come with the report
}

TEST_F(DemandTest, OriginNodeOnlyFilterGivesNoWhereClause) {
  userDataInfo* u = group();
  online(u, "srv1");
  registry->setDemandReportingOption("APP", "GROUP1", "srv1", 1);
  YGW_OpenParams params;
  params.sampleType = IntfSampleType_demand;
  params.subnodes = {subnode("srv1")};
  // The only term is on ORIGINNODE and is dropped, which leaves no WHERE part at all.
  params.where = {cond("ORIGINNODE", "EQ", "srv1:APPA01")};
  unsigned long h = open(u, params);
  auto later = std::async(std::launch::async, [&] { return sample(h, 1000); });
  Datagram d;
  ASSERT_TRUE(nextAction(&d));
  EXPECT_EQ(FakeHub::texts(d, DCH_actionParms), std::vector<std::string>{"ATTRGROUP=GROUP1"});
  later.get();
}

TEST_F(DemandTest, WhereClauseIsClosedWhenItsLastConditionsAreSkipped) {
  userDataInfo* u = group();
  online(u, "srv1");
  registry->setDemandReportingOption("APP", "GROUP1", "srv1", 1);
  YGW_OpenParams params;
  params.sampleType = IntfSampleType_demand;
  params.subnodes = {subnode("srv1")};
  // The trailing ORIGINNODE term is dropped, and with it the AND of the term before it, so the
  // clause closes after "attr1 GT 10".
  params.where = {cond("QF1", "GT", "10", OGX_LOGICAL_AND, OGX_DATATYPE_INT4),
                cond("ORIGINNODE", "EQ", "srv1:APPA01")};
  unsigned long h = open(u, params);
  auto later = std::async(std::launch::async, [&] { return sample(h, 1000); });
  Datagram d;
  ASSERT_TRUE(nextAction(&d));
  EXPECT_EQ(FakeHub::texts(d, DCH_actionParms),
            std::vector<std::string>{"ATTRGROUP=GROUP1 WHERE(attr1 GT 10)"});
  later.get();
}

TEST_F(DemandTest, ProviderWithoutReportOptionIsAnsweredFromTheCache) {
  userDataInfo* u = group();
  online(u, "srv1", {4});
  YGW_OpenParams params;
  params.sampleType = IntfSampleType_demand;
  params.subnodes = {subnode("srv1")};
  unsigned long h = open(u, params);
  std::vector<std::string> rows = sample(h);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(attr1(rows[0]), 4);
  Datagram d;
  // No action reaches the hub within 300 ms, because this provider is answered only from the
  // cache.
  EXPECT_FALSE(nextAction(&d, 300));
}

TEST_F(ProviderTablesTest, EventRowReachesEveryOpenEventRequestThroughItsFilter) {
  // An event group brought online with no cached rows, so only rows that arrive as events can be
  // served.
  userDataInfo* u = group('E');
  online(u, "srv1", {});
  YGW_OpenParams params;
  params.sampleType = IntfSampleType_event;
  params.subnodes = {subnode("srv1")};
  params.situation = "ALL";
  unsigned long all = open(u, params);
  params.situation = "BIG";
  params.where = {cond("QF1", "GT", "10")};
  unsigned long big = open(u, params);

  auto* mgr = dynamic_cast<yqz_gravena_manager*>(u->getTableManager());
  ASSERT_NE(mgr, nullptr);
  // row() allocates with malloc, so the buffers are released with free.
  std::unique_ptr<char, decltype(&free)> small(row(5, 0, "s"), free), large(row(50, 0, "l"), free);
  mgr->EventArrived(small.get(), kRowSize);
  mgr->EventArrived(large.get(), kRowSize);

  std::vector<std::string> rows;
  std::string err;
  ASSERT_EQ(YGW_Events(all, &rows, &err, 2000), 0) << err;
  // The two arrivals may come back in separate batches, so a second read gathers any row the first
  // one missed.
  if (rows.size() < 2) {
    std::vector<std::string> more;
    YGW_Events(all, &more, &err, 2000);
    rows.insert(rows.end(), more.begin(), more.end());
  }
  ASSERT_EQ(rows.size(), 2u);
  std::vector<std::string> filtered;
  ASSERT_EQ(YGW_Events(big, &filtered, &err, 2000), 0) << err;
  // Only the row with attr1 = 50 passes QF1 GT 10; the row with 5 is filtered out for this request
  // alone.
  ASSERT_EQ(filtered.size(), 1u);
  EXPECT_EQ(attr1(filtered[0]), 50);
}

}  // namespace
