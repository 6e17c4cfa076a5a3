/*
 * Exercises the ygw framework through the toy TOYTAB table and a few tables defined here: column
 * discovery, filtering of rows by where-conditions, the row buffer, sampling and redrive on
 * framework threads, event dispatch, and the life of a handle through open, use, drop and close.
 * Each test starts from a reset framework and probe with TOYTAB as the only registered table.
 * Requests are reached through qyogx::UseHandle, and the tests pair those uses with Drop, because
 * a close waits until outstanding uses are given back.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include "toy_table.h"
#include "ygw_test.h"

namespace {

// Gives a row's raw bytes, so it can be compared with the strings that YGW_Sample and YGW_Events
// hand back.
std::string rowBytes(const ToyRow& r) { return std::string(reinterpret_cast<const char*>(&r), sizeof r); }

// A table in the provider form: upper-case names, integer columns tested
// through the untyped field form of IsException.
class provider_agent : public qyogx {
 public:
  // 38 bytes is the 32-byte text column, then the 2-byte QF1, then the 4-byte QF2.
  provider_agent(RequestDetail* d, ContextInfo* c, TableManager* m) : qyogx(d, c, m) {
    SetRowSize(38);
  }
  unsigned long TakeSample() override { return 0; }
  unsigned long NumColumns() override { return 2; }
  unsigned long GetColumnInfo(ColumnInfo* info, int column) override {
    static const ColumnInfo columns[] = {{"ORIGINNODE", 0, 32, OGX_COLUMN_TEXT},
                                         {"QF1", 32, 2, OGX_COLUMN_INT2},
                                         {"QF2", 34, 4, OGX_COLUMN_INT4}};
    // The check uses > rather than >=, so column 2 is still accepted and reads the third entry.
    if (column < 0 || static_cast<unsigned long>(column) > NumColumns()) return 0x21060007;
    *info = columns[column];
    return 0;
  }
  // A name that GetColumnInfoByName cannot find gives 0, so a condition on an unknown column fails
  // the row.
  int ColumnIsException(char* row, char* column, _IntfOper oper, char* value) override {
    ColumnInfo info;
    if (GetColumnInfoByName(&info, column) != 0) return 0;
    // Text columns pass their width explicitly.
    if (info.type == OGX_COLUMN_TEXT) return IsException(oper, row + info.offset, value, info.length);
    // Integer columns use the untyped form, which must take the width from the named column; a
    // 2-byte and a 4-byte read here differ only by the column.
    return IsException(oper, row + info.offset, value);
  }
};
class provider_manager : public TableManager {
 public:
  provider_manager() : TableManager("PRV", "GROUP06") {}
  qyogx* CreateRequest(RequestDetail* d, ContextInfo* c) override { return new provider_agent(d, c, this); }
};
// It has no CreateRequest override, so opening its table yields no request.
class refusing_manager : public TableManager {
 public:
  refusing_manager() : TableManager("PRV", "NOREQ") {}
};

class FrameworkTest : public ::testing::Test {
 protected:
  // A fresh registration of TOYTAB each time keeps the table list at one entry plus whatever a
  // test adds.
  void SetUp() override {
    YGW_TestReset();
    toyProbe().reset();
    ASSERT_EQ(0u, toy_toytab_register());
  }
  void TearDown() override {
    YGW_TestReset();
    toyProbe().reset();
  }

  // An empty table name falls back to TOYTAB. On failure the error text is reported and the handle
  // stays 0.
  unsigned long open(YGW_OpenParams params) {
    if (params.table.empty()) params.table = "TOYTAB";
    unsigned long h = 0;
    std::string err;
    EXPECT_EQ(0, YGW_Open(params, &h, &err)) << err;
    return h;
  }
  // Waits up to 5000 ms for the sample's rows.
  std::vector<std::string> sample(unsigned long h) {
    std::vector<std::string> rows;
    std::string err;
    EXPECT_EQ(0, YGW_Sample(h, &rows, &err, 5000)) << err;
    return rows;
  }
  // Takes the probe mutex because TakeSample copies sampleRows under that same mutex on a
  // framework thread.
  void setRows(std::vector<ToyRow> rows) {
    std::lock_guard<std::mutex> g(toyProbe().mu);
    toyProbe().sampleRows = std::move(rows);
  }
};

TEST_F(FrameworkTest, GetColumnInfoAcceptsNumColumnsAndRefusesOnePast) {
  toy_toytab_manager m;
  toy_toytab_agent agent(nullptr, nullptr, &m);
  // NumColumns here is the last valid index (3), not the count, so column 3 must succeed and
  // column 4 must fail.
  const unsigned long last = agent.NumColumns();
  struct Case {
    int column;
    unsigned long rc;
    const char* name;
  } cases[] = {{-1, 0x21060007, nullptr},
               {0, 0, "originnode"},
               {static_cast<int>(last), 0, "level"},
               {static_cast<int>(last) + 1, 0x21060007, nullptr}};
  for (const Case& c : cases) {
    // A failed lookup must leave the record as it was, which the "untouched" name detects.
    ColumnInfo info{"untouched", 1, 2, 3};
    EXPECT_EQ(c.rc, agent.GetColumnInfo(&info, c.column)) << c.column;
    EXPECT_STREQ(c.name ? c.name : "untouched", info.name) << c.column;
  }
}

TEST_F(FrameworkTest, FrameworkLearnsColumnsOfBothCountingForms) {
  ASSERT_EQ(0u, TableManager::RegisterWithManager(new toy_counted_manager()));
  YGW_TableDesc toy, counted;
  std::string err;
  ASSERT_EQ(0, YGW_Columns("TOYTAB", &toy, &err)) << err;
  ASSERT_EQ(0, YGW_Columns("COUNTED", &counted, &err)) << err;
  // TOYTAB reports 4 columns from NumColumns of 3, and COUNTED reports 2 columns from NumColumns
  // of 2. The framework must tell these apart from what GetColumnInfo does with the index
  // NumColumns.
  ASSERT_EQ(4u, toy.columns.size());
  // 54 is the end of the last column: level at 52 plus 2.
  EXPECT_EQ(54, toy.rowSize);
  EXPECT_EQ("level", toy.columns[3].name);
  // The count is answered with success and an untouched record: not a column.
  ASSERT_EQ(2u, counted.columns.size());
  EXPECT_EQ("severity", counted.columns[1].name);
  // 36 is severity at 32 plus 4.
  EXPECT_EQ(36, counted.rowSize);
}

TEST_F(FrameworkTest, AddDataStoresOnlyRowsThatPassTheFilter) {
  YGW_OpenParams params;
  // With counts 10, 9 and 11, only the first and third rows meet count >= 10, so two rows are
  // stored in their original order.
  params.where = {{"count", "GE", "10"}};
  unsigned long h = open(params);
  qyogx* req = qyogx::UseHandle(h);
  ASSERT_NE(nullptr, req);
  ToyRow rows[3] = {makeToyRow("n", "first", 10, 1), makeToyRow("n", "second", 9, 2),
                    makeToyRow("n", "third", 11, 3)};
  EXPECT_EQ(0u, req->AddData(reinterpret_cast<char*>(rows), 3));
  ASSERT_EQ(2, req->NumDataItems());
  EXPECT_EQ(0, memcmp(req->Data(0), &rows[0], sizeof(ToyRow)));
  EXPECT_EQ(0, memcmp(req->Data(1), &rows[2], sizeof(ToyRow)));
  // Data past the stored count gives null.
  EXPECT_EQ(nullptr, req->Data(2));
  req->Drop();
}

TEST_F(FrameworkTest, AddDataStopsAtTheFirstFailedInsert) {
  unsigned long h = open({});
  qyogx* req = qyogx::UseHandle(h);
  ASSERT_NE(nullptr, req);
  // insertFailAt 0 makes the very first InsertRow return 77.
  toyProbe().insertFailAt = 0;
  ToyRow rows[3] = {makeToyRow("n", "a", 1, 1), makeToyRow("n", "b", 2, 2),
                    makeToyRow("n", "c", 3, 3)};
  // AddData returns that 77 and stops before the second row, so InsertRow runs once and nothing is
  // stored.
  EXPECT_EQ(77u, req->AddData(reinterpret_cast<char*>(rows), 3));
  EXPECT_EQ(1, toyProbe().insertCalls.load());
  EXPECT_EQ(0, req->NumDataItems());
  req->Drop();
}

// Each case: conditions, and which of the rows below pass.
TEST_F(FrameworkTest, FilterJoinsConditionsWithAndBeforeOr) {
  // The three rows differ in origin suffix, name, count (5, 50, 500) and the sign of level.
  std::vector<ToyRow> rows = {makeToyRow("alpha:node", "disk", 5, 1),
                              makeToyRow("beta:node", "cpu", 50, -2),
                              makeToyRow("gamma", "disk usage", 500, 3)};
  // A condition flagged OGX_LOGICAL_OR is joined to the next condition by OR; unflagged ones join
  // by AND, and AND groups bind first. For example, in the last case row two fails the AND pair
  // (count 50) but passes name=cpu.
  struct Case {
    std::vector<YGW_Condition> where;
    std::vector<bool> pass;
  } cases[] = {
      {{}, {true, true, true}},
      {{{"name", "EQ", "disk"}}, {true, false, false}},
      {{{"NAME", "NE", "disk"}}, {false, true, true}},
      {{{"count", "GT", "5"}}, {false, true, true}},
      {{{"count", "LE", "50"}}, {true, true, false}},
      {{{"count", "LT", "5"}}, {false, false, false}},
      {{{"level", "LT", "0"}}, {false, true, false}},
      {{{"originnode", "LIKE", "*:node"}}, {true, true, false}},
      {{{"name", "LIKE", "d?sk*"}}, {true, false, true}},
      {{{"name", "GE", "disk"}}, {true, false, true}},
      {{{"name", "EQ", "disk"}, {"count", "EQ", "5"}}, {true, false, false}},
      {{{"name", "EQ", "cpu", OGX_LOGICAL_OR}, {"count", "EQ", "500"}}, {false, true, true}},
      // a AND b OR c: (count>100 AND level>5) OR name=cpu
      {{{"count", "GT", "100"}, {"level", "GT", "5", OGX_LOGICAL_OR}, {"name", "EQ", "cpu"}},
       {false, true, false}},
  };
  // Each case opens and closes its own handle, so no filter carries over into the next case.
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; i++) {
    YGW_OpenParams params;
    params.where = cases[i].where;
    unsigned long h = open(params);
    qyogx* req = qyogx::UseHandle(h);
    ASSERT_NE(nullptr, req) << "case " << i;
    for (size_t r = 0; r < rows.size(); r++)
      EXPECT_EQ(cases[i].pass[r], req->CheckForException(reinterpret_cast<char*>(&rows[r])) != 0)
          << "case " << i << " row " << r;
    req->Drop();
    std::string err;
    EXPECT_EQ(0, YGW_Close(h, &err)) << err;
  }
}

// Upper- and lower-case column names ("QF1", "qf2") must both resolve to the provider's upper-case
// columns.
TEST_F(FrameworkTest, UntypedFieldFormTakesTheWidthOfTheNamedColumn) {
  ASSERT_EQ(0u, TableManager::RegisterWithManager(new provider_manager()));
  YGW_OpenParams params;
  params.table = "GROUP06";
  params.where = {{"QF1", "EQ", "-3"}, {"qf2", "GT", "100000"}};
  unsigned long h = open(params);
  qyogx* req = qyogx::UseHandle(h);
  ASSERT_NE(nullptr, req);
  struct Case {
    int16_t qf1;
    int32_t qf2;
    bool pass;
  } cases[] = {{-3, 100001, true}, {-3, 100000, false}, {3, 200000, false}, {-3, -1, false}};
  for (const Case& c : cases) {
    char row[38];
    // The text column is space-filled, and the integers are copied to their packed offsets 32 and
    // 34.
    memset(row, ' ', 32);
    memcpy(row + 32, &c.qf1, 2);
    memcpy(row + 34, &c.qf2, 4);
    EXPECT_EQ(c.pass, req->CheckForException(row) != 0) << c.qf1 << " " << c.qf2;
  }
  req->Drop();
}

TEST_F(FrameworkTest, DeferredSampleNeverRedrivenGivesAnError) {
  {
    std::lock_guard<std::mutex> g(toyProbe().mu);
    // Only the probe's first sample defers; later ones return rows.
    toyProbe().deferFirst = true;
  }
  unsigned long h = open({});
  std::vector<std::string> rows;
  std::string err;
  // The 200 ms wait runs out because nothing redrives the deferred sample, and the error names the
  // deferral.
  EXPECT_NE(0, YGW_Sample(h, &rows, &err, 200));
  EXPECT_NE(std::string::npos, err.find("deferred")) << err;
  // The handle stays usable: a second sample is not deferred and succeeds.
  EXPECT_EQ(0, YGW_Sample(h, &rows, &err, 5000)) << err;  // a new sample answers
}

TEST_F(FrameworkTest, TableWithoutFactoryIsListedButCannotBeOpened) {
  ASSERT_EQ(0u, TableManager::RegisterWithManager(new refusing_manager()));
  YGW_OpenParams params;
  params.table = "NOREQ";
  unsigned long h = 0;
  std::string err;
  EXPECT_NE(0, YGW_Open(params, &h, &err));
  // Opening must fail with this exact message when the manager makes no request.
  EXPECT_EQ("table NOREQ created no request", err);
  std::vector<YGW_TableDesc> tables;
  ASSERT_EQ(0, YGW_Tables(&tables, &err));
  // Two entries are TOYTAB from SetUp and NOREQ. NOREQ's column list is empty because no request
  // exists to ask for columns.
  ASSERT_EQ(2u, tables.size());
  EXPECT_EQ("NOREQ", tables[1].table);
  EXPECT_TRUE(tables[1].columns.empty());
}

// Condition values of each data type against the integer column count = 3.
TEST_F(FrameworkTest, IntegerConditionsOfEveryDataType) {
  struct Case {
    int dataType;
    const char* op;
    const char* value;
    bool pass;
  } cases[] = {
      {OGX_DATATYPE_INT4, "EQ", "3", true}, {484, "NE", "3", false},
      {OGX_DATATYPE_INT2, "GE", "4", false}, {2, "LT", "40000", true},
      {480, "GT", "2.5", true},             {1000, "LE", "2.9", false},
      {OGX_DATATYPE_CHAR, "EQ", "3", true},  {OGX_DATATYPE_CHAR, "EQ", "three", false},
  };
  ToyRow row = makeToyRow("n", "x", 3, 0);
  for (const Case& c : cases) {
    YGW_OpenParams params;
    YGW_Condition cond{"count", c.op, c.value};
    cond.dataType = c.dataType;
    params.where = {cond};
    unsigned long h = open(params);
    qyogx* req = qyogx::UseHandle(h);
    ASSERT_NE(nullptr, req);
    EXPECT_EQ(c.pass, req->CheckForException(reinterpret_cast<char*>(&row)) != 0)
        << c.dataType << " " << c.op << " " << c.value;
    // With one condition, the first GetFilterInfo call returns that condition.
    ROZ1_OZUZOROVEV e;
    ASSERT_EQ(0, req->GetFilterInfo(&e));
    EXPECT_EQ(c.dataType, e.dataType);
    req->Drop();
    std::string err;
    EXPECT_EQ(0, YGW_Close(h, &err)) << err;
  }
}

// With an explicit CHAR type, the value keeps its length of 1 instead of being padded. Yet "x"
// still matches the space-padded name "x" and not "xy".
TEST_F(FrameworkTest, TextConditionMayKeepItsOwnLength) {
  YGW_OpenParams params;
  YGW_Condition cond{"name", "EQ", "x"};
  cond.dataType = OGX_DATATYPE_CHAR;
  params.where = {cond};
  unsigned long h = open(params);
  qyogx* req = qyogx::UseHandle(h);
  ASSERT_NE(nullptr, req);
  ROZ1_OZUZOROVEV e;
  ASSERT_EQ(0, req->GetFilterInfo(&e));
  EXPECT_EQ(1, e.valueLength);
  ToyRow yes = makeToyRow("n", "x", 0, 0), no = makeToyRow("n", "xy", 0, 0);
  EXPECT_TRUE(req->CheckForException(reinterpret_cast<char*>(&yes)));
  EXPECT_FALSE(req->CheckForException(reinterpret_cast<char*>(&no)));
  req->Drop();
}

TEST_F(FrameworkTest, OpenRefusesBadConditions) {
  // The refusals cover an unknown column, a non-numeric value for an integer, 40000 beyond the
  // 2-byte level, 17 characters for the 16-byte name, LIKE on an integer, and an unknown operator.
  const std::vector<YGW_Condition> bad[] = {
      {{"nosuch", "EQ", "1"}},  {{"count", "EQ", "x1"}},     {{"level", "EQ", "40000"}},
      {{"name", "EQ", std::string(17, 'x')}}, {{"count", "LIKE", "1"}}, {{"name", "ZZ", "a"}}};
  for (const auto& where : bad) {
    YGW_OpenParams params;
    params.table = "TOYTAB";
    params.where = where;
    unsigned long h = 0;
    std::string err;
    EXPECT_NE(0, YGW_Open(params, &h, &err)) << where[0].column << " " << where[0].value;
    EXPECT_FALSE(err.empty());
  }
  std::lock_guard<std::mutex> g(toyProbe().mu);
  // Any agent built during a refused open must have been destroyed again.
  EXPECT_EQ(toyProbe().constructed, toyProbe().destroyed);  // probes only
}

TEST_F(FrameworkTest, RequestFieldsReachTheAgent) {
  YGW_OpenParams params;
  params.sampleType = IntfSampleType_exception;
  params.situation = "Disk_Full";
  params.interval = 60;
  params.history = true;
  // Subnodes come back in the order given, and the end of the list is marked by an empty string.
  params.subnodes = {"src1:TOY06", "src2:TOY06"};
  params.where = {{"name", "EQ", "ab"}};
  unsigned long h = open(params);
  qyogx* req = qyogx::UseHandle(h);
  ASSERT_NE(nullptr, req);
  EXPECT_STREQ("TOY", req->ApplicationName());
  EXPECT_STREQ("TOYTAB", req->TableName());
  EXPECT_STREQ("Disk_Full", req->SituationName());
  EXPECT_EQ(60, req->Interval());
  EXPECT_EQ(IntfSampleType_exception, req->_get_sampletype());
  EXPECT_TRUE(req->IsHistoryRequest());
  EXPECT_EQ(h, req->Handle());
  req->ResetGetSubnode();
  EXPECT_STREQ("src1:TOY06", req->GetSubnode());
  EXPECT_STREQ("src2:TOY06", req->GetSubnode());
  EXPECT_STREQ("", req->GetSubnode());
  ROZ1_OZUZOROVEV e;
  ASSERT_EQ(0, req->GetFilterInfo(&e));
  // The column name comes back upper-cased even though the condition said "name".
  EXPECT_STREQ("NAME", e.columnName);
  EXPECT_EQ(IntfOper_EQ, e.compareOperator);
  EXPECT_EQ(OGX_DATATYPE_CHAR, e.dataType);
  ASSERT_EQ(16, e.valueLength);  // padded to the column
  EXPECT_EQ(std::string("ab") + std::string(14, ' '), std::string(e.value, 16));
  // The last condition carries no OR flag.
  EXPECT_LT(e.logicalOperator, 1);
  // After the last condition, OGX_FILTER_END is returned once, and the next call starts from the
  // first condition again.
  EXPECT_EQ(OGX_FILTER_END, req->GetFilterInfo(&e));
  EXPECT_EQ(0, req->GetFilterInfo(&e));  // starts again
  req->Drop();
}

TEST_F(FrameworkTest, SamplesRunOnFrameworkThreadsWithoutTheManagerLock) {
  setRows({makeToyRow("n", "a", 1, 1), makeToyRow("n", "b", 2, 2)});
  unsigned long h = open({});
  auto rows = sample(h);
  ASSERT_EQ(2u, rows.size());
  EXPECT_EQ(rowBytes(makeToyRow("n", "b", 2, 2)), rows[1]);
  std::string err;
  EXPECT_EQ(0, YGW_Close(h, &err)) << err;
  std::lock_guard<std::mutex> g(toyProbe().mu);
  // One sample ran, on a thread other than the test's.
  ASSERT_EQ(1u, toyProbe().sampleThreads.size());
  EXPECT_NE(std::this_thread::get_id(), toyProbe().sampleThreads[0]);
  // The constructor, TakeSample and the destructor each check whether the manager lock is free;
  // none may find it held.
  EXPECT_FALSE(toyProbe().lockHeldDuringCall);  // factory, sample, destructor
  EXPECT_EQ(toyProbe().constructed, toyProbe().destroyed);
}

TEST_F(FrameworkTest, RedriveAskedUnderACallersLockRunsOnAnotherThread) {
  // Stands for a lock the caller holds. Shared with the call-back, which may
  // still be letting it go on the sample's thread when the test ends. Taken
  // by polling try_lock: ThreadSanitizer does not see a timed lock taken.
  auto registryLock = std::make_shared<std::mutex>();
  auto sawLockFree = std::make_shared<std::atomic<bool>>(false);
  {
    std::lock_guard<std::mutex> g(toyProbe().mu);
    toyProbe().deferFirst = true;
    toyProbe().sampleRows = {makeToyRow("n", "late", 7, 0)};
    toyProbe().onSample = [registryLock, sawLockFree] {
      {
        std::lock_guard<std::mutex> g(toyProbe().mu);
        if (toyProbe().samples < 2) return;  // the first one defers
      }
      // The redriven sample needs the caller's lock: it can only get it once
      // the caller, which asked for the redrive, has let go.
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
      while (!registryLock->try_lock()) {
        if (std::chrono::steady_clock::now() >= until) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      *sawLockFree = true;
      registryLock->unlock();
    };
  }
  unsigned long h = open({});
  std::vector<std::string> rows;
  std::string err;
  // The sample runs on its own thread because it blocks until the deferred sample is redriven.
  std::thread sampler([&] { EXPECT_EQ(0, YGW_Sample(h, &rows, &err, 10000)) << err; });
  // Wait until the first (deferred) sample has run.
  for (int i = 0; i < 2500; i++) {
    {
      std::lock_guard<std::mutex> g(toyProbe().mu);
      if (toyProbe().samples >= 1) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // This use is taken only after the first sample has deferred, so RedriveSample acts on a waiting
  // sample.
  qyogx* req = qyogx::UseHandle(h);
  ASSERT_NE(nullptr, req);
  {
    // Holding registryLock here while asking for a redrive would deadlock if RedriveSample ran the
    // sample inline.
    std::lock_guard<std::mutex> hold(*registryLock);
    req->RedriveSample();  // returns at once although the sample needs the lock
    EXPECT_FALSE(*sawLockFree);
  }
  // The use is given back before join so the framework is not kept waiting on it.
  req->Drop();
  sampler.join();
  ASSERT_EQ(1u, rows.size()) << "the deferred sample answers with the redriven rows";
  EXPECT_EQ(rowBytes(makeToyRow("n", "late", 7, 0)), rows[0]);
  EXPECT_TRUE(*sawLockFree);
  std::lock_guard<std::mutex> g(toyProbe().mu);
  // Both the deferred and the redriven sample ran off the test thread.
  ASSERT_EQ(2u, toyProbe().sampleThreads.size());
  for (auto id : toyProbe().sampleThreads) EXPECT_NE(std::this_thread::get_id(), id);
}

TEST_F(FrameworkTest, RedriveWithoutAWaitingSampleDeliversEvents) {
  setRows({makeToyRow("n", "x", 1, 1)});
  unsigned long h = open({});
  qyogx* req = qyogx::UseHandle(h);
  ASSERT_NE(nullptr, req);
  // No YGW_Sample is waiting, so the redriven rows are queued as events for YGW_Events to collect.
  req->RedriveSample();
  req->Drop();
  std::vector<std::string> rows;
  std::string err;
  ASSERT_EQ(0, YGW_Events(h, &rows, &err, 5000)) << err;
  ASSERT_EQ(1u, rows.size());
  EXPECT_EQ(rowBytes(makeToyRow("n", "x", 1, 1)), rows[0]);
}

TEST_F(FrameworkTest, DispatchDeliversEventRowsToEveryOpenRequest) {
  // The manager is registered but no request is open, so the dispatch loop has nothing to visit
  // and gives 0.
  EXPECT_EQ(0u, toy_toytab_manager::EventArrived(nullptr, 0));  // no request open
  YGW_OpenParams filtered;
  filtered.sampleType = IntfSampleType_event;
  filtered.where = {{"count", "GT", "1"}};
  unsigned long all = open({});
  unsigned long some = open(filtered);
  ToyRow rows[2] = {makeToyRow("n", "one", 1, 0), makeToyRow("n", "two", 2, 0)};
  // Every open request receives both rows, and each keeps only the rows its own filter passes: the
  // filtered one keeps just count 2.
  EXPECT_EQ(0u, toy_toytab_manager::EventArrived(reinterpret_cast<char*>(rows), 2));
  std::vector<std::string> a, b;
  std::string err;
  ASSERT_EQ(0, YGW_Events(all, &a, &err)) << err;
  ASSERT_EQ(0, YGW_Events(some, &b, &err)) << err;
  ASSERT_EQ(2u, a.size());
  EXPECT_EQ(rowBytes(rows[0]), a[0]);
  ASSERT_EQ(1u, b.size());
  EXPECT_EQ(rowBytes(rows[1]), b[0]);
  qyogx* req = qyogx::UseHandle(all);
  ASSERT_NE(nullptr, req);
  EXPECT_EQ(0, req->NumDataItems());  // cleared after dispatch
  req->Drop();
  ASSERT_EQ(0, YGW_Events(all, &a, &err)) << err;
  EXPECT_TRUE(a.empty());  // taken once
}

TEST_F(FrameworkTest, UseHandleOnAClosedRequestGivesNull) {
  unsigned long h = open({});
  qyogx* req = qyogx::UseHandle(h);
  ASSERT_NE(nullptr, req);
  req->Drop();
  std::string err;
  ASSERT_EQ(0, YGW_Close(h, &err)) << err;
  // A closed handle and handle 0 both refuse new uses. A second close and a sample on the closed
  // handle both fail.
  EXPECT_EQ(nullptr, qyogx::UseHandle(h));
  EXPECT_EQ(nullptr, qyogx::UseHandle(0));
  EXPECT_NE(0, YGW_Close(h, &err));
  std::vector<std::string> rows;
  EXPECT_NE(0, YGW_Sample(h, &rows, &err));
}

TEST_F(FrameworkTest, CloseWaitsForAUseAndAStrayDropReleasesNothing) {
  unsigned long h = open({});
  qyogx* req = qyogx::UseHandle(h);
  ASSERT_NE(nullptr, req);
  std::atomic<bool> closed{false};
  std::thread closer([&] {
    std::string err;
    // This close cannot finish while the main thread still holds the use taken above.
    EXPECT_EQ(0, YGW_Close(h, &err, 10000)) << err;
    closed = true;
  });
  // Closing has begun once the handle gives no new uses; a use taken before
  // that is given back at once.
  bool closing = false;
  // Polls up to 30000 times, about 30 s at 1 ms each. Every early use is dropped at once so that
  // only the first use keeps the close waiting.
  for (int i = 0; i < 30000 && !closing; ++i) {
    qyogx* early = qyogx::UseHandle(h);
    closing = early == nullptr;
    if (early != nullptr) {
      early->Drop();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  EXPECT_TRUE(closing);
  // Uses are tied to the thread that took them, so a Drop from a thread holding none must change
  // nothing.
  std::thread stray([req] { req->Drop(); });  // no use on that thread
  stray.join();
  // A stray drop that released this thread's use would let the close end.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(closed);
  EXPECT_EQ(0, req->NumDataItems());  // still alive
  // Giving back the main thread's own use is what lets the close complete.
  req->Drop();
  closer.join();
  EXPECT_TRUE(closed);
  std::lock_guard<std::mutex> g(toyProbe().mu);
  EXPECT_EQ(toyProbe().constructed, toyProbe().destroyed);
}

TEST_F(FrameworkTest, RequestsOutsideTheFrameworkWork) {
  toy_toytab_manager m;
  // An agent built with null detail and context still works with defaults.
  toy_toytab_agent agent(nullptr, nullptr, &m);
  EXPECT_EQ(IntfSampleType_undefined, agent._get_sampletype());
  EXPECT_STREQ("", agent.SituationName());
  EXPECT_STREQ("TOYTAB", agent.TableName());
  ToyRow row = makeToyRow("n", "a", 1, 1);
  // With no filter every row passes, so CheckForException returns 1 and InsertRow stores it.
  EXPECT_EQ(1, agent.CheckForException(reinterpret_cast<char*>(&row)));
  EXPECT_EQ(0u, agent.InsertRow(reinterpret_cast<char*>(&row)));
  // Dispatch needs a request opened through the framework.
  EXPECT_EQ(OGX_ERR_NOT_OPEN, agent.Dispatch());
  agent.Drop();  // no use: ignored
  ColumnInfo info;
  // The name lookup ignores case: "COUNT" finds the lower-case "count" at offset 48.
  EXPECT_EQ(0, agent.GetColumnInfoByName(&info, "COUNT"));
  EXPECT_EQ(48, info.offset);
  EXPECT_NE(0, agent.GetColumnInfoByName(&info, "nosuch"));
}

TEST_F(FrameworkTest, RowBufferGrowsAndKeepsRowsAcrossRowSizeChange) {
  toy_toytab_manager m;
  toy_toytab_agent agent(nullptr, nullptr, &m);
  std::vector<ToyRow> rows;
  for (int i = 0; i < 12; i++) rows.push_back(makeToyRow("n", "r", i, 0));
  EXPECT_EQ(0u, agent.AddData(reinterpret_cast<char*>(rows.data()), 12));
  EXPECT_EQ(12, agent.NumDataItems());
  // With an allocation step of 5, storing 12 rows grows the buffer through 5 and 10 to 15.
  EXPECT_EQ(15, agent.NumRowsAllocated());  // grows by 5
  // 52 bytes keeps originnode, name and count (48..51) and drops level.
  agent.SetRowSize(52);  // cuts count's neighbour off, keeps the rest
  ASSERT_EQ(12, agent.NumDataItems());
  int32_t v;
  memcpy(&v, agent.Data(11) + 48, 4);
  EXPECT_EQ(11, v);
  // ClearCount empties the row count, so Data(0) is then null.
  agent.ClearCount();
  EXPECT_EQ(0, agent.NumDataItems());
  EXPECT_EQ(nullptr, agent.Data(0));
}

TEST_F(FrameworkTest, RegistrationRefusesNullAndDuplicates) {
  EXPECT_EQ(OGX_ERR_BAD_ARGUMENT, TableManager::RegisterWithManager(nullptr));
  // TOYTAB is already registered by SetUp, so a second manager for it is refused.
  EXPECT_EQ(OGX_ERR_DUPLICATE_TABLE, TableManager::RegisterWithManager(new toy_toytab_manager()));
  RemoteManager* rm = RemoteManager::GetManager();
  ASSERT_NE(nullptr, rm);
  EXPECT_EQ(toyManager(), rm->FindTableManager("TOY", "TOYTAB"));
  // The lookup is case-sensitive: "toytab" finds nothing.
  EXPECT_EQ(nullptr, rm->FindTableManager("TOY", "toytab"));
  rm->Drop();
}

}  // namespace
