// The 22 generated table classes through the framework stand-in and as
// plain request objects: registration, columns, filter tests, AddData,
// EventArrived and PrintSelf.
#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Z6RowHelpers.h"
#include "Z6TestHooks.h"
#include "qtr1.h"
#include "ygw_test.h"
#include "ygwz6tables.h"

namespace {

using z6test::blankRow;
using z6test::column;
using z6test::hooks;
using z6test::padded;
using z6test::setInt;
using z6test::setText;

// What a scripted request saw: rows are named by their index in the call.
struct Script {
  // Holding a scripted agent of any table through this base lets one test body drive all 22
  // tables.
  virtual ~Script() = default;
  virtual qyogx* request() = 0;
  // base and rowSize must be set before AddData: index() turns a row pointer into its position,
  // e.g. with rowSize 574 a row at base+1148 is row 2.
  const char* base = nullptr;
  int rowSize = 0;
  int refuse = -1;  // CheckForException answers 0 for this row
  int failAt = -1;  // InsertRow fails for this row
  // Row indices in the order that CheckForException and InsertRow were called.
  std::vector<int> checked, inserted;
  int index(const char* row) const { return static_cast<int>((row - base) / rowSize); }
};

// A table's agent class whose filter test and insertion follow a script.
template <class Agent>
class Scripted : public Agent, public Script {
 public:
  Scripted() : Agent(nullptr, nullptr, nullptr) {}
  // The same object seen as a request, so tests holding a Script* can call AddData and Data on it.
  qyogx* request() override { return this; }
  // Each row offered is recorded; answering 0 for the refuse row makes AddData skip its insertion.
  int CheckForException(char* row) override {
    int i = index(row);
    checked.push_back(i);
    return i == refuse ? 0 : 1;
  }
  // The fail row is recorded and rejected with OGX_ERR_NO_MEMORY before the base class stores it;
  // every other row is stored by the base InsertRow.
  unsigned long InsertRow(char* row) override {
    int i = index(row);
    inserted.push_back(i);
    if (i == failAt) return OGX_ERR_NO_MEMORY;
    return Agent::InsertRow(row);
  }
};

// One table's layout and its register function, with factories for a plain agent and a scripted
// one; the caller owns what the factories return.
struct TableCase {
  const Z6TableLayout* layout;
  unsigned long (*registerTable)();
  std::function<qyogx*()> makeAgent;
  std::function<Script*()> makeScripted;
};

// Expands to one TableCase for table token t; the trailing comma lets Z6_ALL_TABLES list all
// tables in one initializer.
#define Z6_TABLE_CASE(t, LAYOUT)                                                   \
  TableCase{&LAYOUT, yz6_##t##_register,                                           \
            [] { return static_cast<qyogx*>(new yz6_##t##_agent(nullptr, nullptr, nullptr)); }, \
            [] { return static_cast<Script*>(new Scripted<yz6_##t##_agent>()); }},

// Built once, in the order of Z6_ALL_TABLES; the first test checks that this order equals
// kZ6TableUnits.
const std::vector<TableCase>& allTables() {
  static const std::vector<TableCase> cases = {Z6_ALL_TABLES(Z6_TABLE_CASE)};
  return cases;
}

struct Expected {
  const char* table;
  int rowSize, columns;
  bool event;
};
// Row size, column count and event flag of each table, in the order of kZ6TableUnits; the tests
// index both lists by the same position.
const Expected kExpected[] = {
    {"Z6AGNTDTS", 574, 5, false},   {"Z6AGNTMSGS", 1668, 8, true}, {"Z6APPOT", 332, 32, true},
    {"Z6APPSM", 332, 32, false},    {"Z6CLNTAPP", 456, 32, false}, {"Z6CLNTOT", 600, 34, true},
    {"Z6CLNTPTNS", 704, 7, false},  {"Z6CLNTSM", 600, 34, false},  {"Z6TXINS", 1996, 29, true},
    {"Z6TXOT", 748, 36, true},      {"Z6TXCS", 744, 35, false},    {"Z6APPCS", 328, 31, false},
    {"Z6TXPTNS", 848, 13, false},   {"Z6TXSM", 748, 36, false},    {"Z6SUBTXSM", 416, 32, false},
    {"Z6SUBTXOT", 416, 32, true},   {"Z6SUBTXINS", 2048, 28, true}, {"Z6PBSTAT", 660, 11, false},
    {"Z6PBCONF", 480, 11, false},   {"Z6PBEVENT", 1984, 11, true}, {"Z6REALMS", 432, 8, false},
    {"Z6DEPOTSTS", 64, 2, false},
};

// QTR1_TakeLines hands over the captured lines, and the tests call it to throw away earlier ones,
// so each call sees only the lines written since the last take.
std::vector<std::string> traceLinesStartingWith(const std::string& prefix) {
  std::vector<std::string> out;
  for (const std::string& l : QTR1_TakeLines())
    if (l.compare(0, prefix.size(), prefix) == 0) out.push_back(l);
  return out;
}

class TableClassesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    YGW_TestReset();
    hooks().reset();
  }
  void TearDown() override {
    QTR1_RemoveMemorySink();
    QTR1_Reload();
    YGW_TestReset();
    hooks().reset();
  }
  void registerAll() {
    for (const Z6TableUnit& u : kZ6TableUnits) ASSERT_EQ(0u, u.registerTable()) << u.layout->table;
  }
  // A failed open is reported but still returns 0 as the handle.
  unsigned long open(YGW_OpenParams spec) {
    unsigned long h = 0;
    std::string err;
    EXPECT_EQ(0, YGW_Open(spec, &h, &err)) << err;
    return h;
  }
  unsigned long open(const std::string& table) {
    YGW_OpenParams spec;
    spec.table = table;
    return open(spec);
  }
  // Fetches the event rows queued for the handle; the tests below show a second call returning
  // only rows pushed after the first.
  std::vector<std::string> events(unsigned long h) {
    std::vector<std::string> rows;
    std::string err;
    EXPECT_EQ(0, YGW_Events(h, &rows, &err)) << err;
    return rows;
  }
  std::vector<std::string> sample(unsigned long h) {
    std::vector<std::string> rows;
    std::string err;
    EXPECT_EQ(0, YGW_Sample(h, &rows, &err, 10000)) << err;
    return rows;
  }
};

// The unit list, kExpected and allTables() must agree index by index, and exactly the event tables
// carry an eventArrived function.
TEST_F(TableClassesTest, UnitListFollowsTheLoadersOrder) {
  ASSERT_EQ(sizeof kExpected / sizeof kExpected[0], static_cast<size_t>(kZ6TableCount));
  ASSERT_EQ(allTables().size(), static_cast<size_t>(kZ6TableCount));
  for (int i = 0; i < kZ6TableCount; i++) {
    const Z6TableUnit& u = kZ6TableUnits[i];
    EXPECT_STREQ(kExpected[i].table, u.layout->table);
    EXPECT_EQ(kExpected[i].event, u.layout->eventTable) << u.layout->table;
    EXPECT_EQ(kExpected[i].event, u.eventArrived != nullptr) << u.layout->table;
    EXPECT_EQ(allTables()[i].layout, u.layout);
    EXPECT_EQ(allTables()[i].registerTable, u.registerTable);
  }
}

// After all units are registered, the framework lists the tables in registration order. The
// console prints each one as "TABLE appl table rowSize columns".
TEST_F(TableClassesTest, TablesListsAll22InOrderWithSizesAndCounts) {
  registerAll();
  std::vector<YGW_TableDesc> tables;
  std::string err;
  ASSERT_EQ(0, YGW_Tables(&tables, &err)) << err;
  ASSERT_EQ(22u, tables.size());
  for (size_t i = 0; i < tables.size(); i++) {
    EXPECT_EQ("YZ6", tables[i].appl);
    EXPECT_EQ(kExpected[i].table, tables[i].table);
    EXPECT_EQ(kExpected[i].rowSize, tables[i].rowSize) << kExpected[i].table;
    EXPECT_EQ(static_cast<size_t>(kExpected[i].columns), tables[i].columns.size()) << kExpected[i].table;
  }
  std::string answer = YGW_ConsoleCommand("TABLES");
  EXPECT_NE(std::string::npos, answer.find("TABLE YZ6 Z6AGNTDTS 574 5\n")) << answer;
  EXPECT_NE(std::string::npos, answer.find("TABLE YZ6 Z6DEPOTSTS 64 2\n")) << answer;
  // The order check: Z6PBEVENT is registered before Z6REALMS.
  EXPECT_LT(answer.find("Z6PBEVENT"), answer.find("Z6REALMS")) << answer;
}

// The console prints one line per column as "COLUMN name offset length type".
TEST_F(TableClassesTest, ColumnsOfTheMessagesTableOnTheConsole) {
  ASSERT_EQ(0u, yz6_z6agntmsgs_register());
  std::string answer = YGW_ConsoleCommand("COLUMNS Z6AGNTMSGS");
  EXPECT_NE(std::string::npos, answer.find("COLUMN msgtext 132 1024 12\n")) << answer;
  EXPECT_NE(std::string::npos, answer.find("COLUMN severity 64 4 3\n")) << answer;
  EXPECT_NE(std::string::npos, answer.find("COLUMN msgsource 1156 512 12\n")) << answer;
  EXPECT_EQ(std::string::npos, answer.find("ERR")) << answer;
}

// The second registration's status is the framework's duplicate-table code, passed back unchanged.
TEST_F(TableClassesTest, RegisteringATableTwiceReturnsTheFrameworksStatus) {
  ASSERT_EQ(0u, yz6_z6appot_register());
  EXPECT_EQ(static_cast<unsigned long>(OGX_ERR_DUPLICATE_TABLE), yz6_z6appot_register());
}

// Every valid index gives the layout's column, and any index outside 0..columnCount-1, the
// extremes included, gives OGX_ERR_INVALID_COLUMN.
TEST_F(TableClassesTest, GetColumnInfoAtEveryIndexAndOutside) {
  for (const TableCase& c : allTables()) {
    const Z6TableLayout& t = *c.layout;
    SCOPED_TRACE(t.table);
    std::unique_ptr<qyogx> r(c.makeAgent());
    ASSERT_EQ(static_cast<unsigned long>(t.columnCount), r->NumColumns());
    EXPECT_EQ(t.rowSize, r->RowSize());
    EXPECT_EQ(t.allocDefault, r->AllocationDefault());
    for (int i = 0; i < t.columnCount; i++) {
      ColumnInfo info{};
      ASSERT_EQ(0u, r->GetColumnInfo(&info, i)) << i;
      EXPECT_EQ(t.columns[i].name, info.name);
      EXPECT_EQ(t.columns[i].offset, info.offset);
      EXPECT_EQ(t.columns[i].length, info.length);
      EXPECT_EQ(t.columns[i].type, info.type);
    }
    for (int index : {-1, t.columnCount, t.columnCount + 1, INT_MIN, INT_MAX}) {
      // Marker values show that a refused lookup writes nothing into info.
      ColumnInfo info = {"untouched", 11, 22, 33};
      EXPECT_EQ(static_cast<unsigned long>(OGX_ERR_INVALID_COLUMN), r->GetColumnInfo(&info, index)) << index;
      EXPECT_STREQ("untouched", info.name);
      EXPECT_EQ(11, info.offset);
      EXPECT_EQ(22, info.length);
      EXPECT_EQ(33, info.type);
    }
  }
}

// Only the exact upper-case column name selects the column; a lower-case name, a trailing blank or
// an unknown name all give 0, even for NE.
TEST_F(TableClassesTest, ColumnIsExceptionMatchesOnlyTheExactUpperCaseName) {
  char nodeA[] = "NODEA", nodeB[] = "NODEB";
  for (const TableCase& c : allTables()) {
    const Z6TableLayout& t = *c.layout;
    SCOPED_TRACE(t.table);
    std::unique_ptr<qyogx> r(c.makeAgent());
    std::string row = blankRow(t);
    setText(row, t, "originnode", "NODEA");
    char name[] = "ORIGINNODE", lower[] = "originnode", blank[] = "ORIGINNODE ", none[] = "NOSUCHCOL";
    EXPECT_NE(0, r->ColumnIsException(&row[0], name, IntfOper_EQ, nodeA));
    EXPECT_EQ(0, r->ColumnIsException(&row[0], name, IntfOper_EQ, nodeB));
    EXPECT_NE(0, r->ColumnIsException(&row[0], name, IntfOper_NE, nodeB));
    EXPECT_EQ(0, r->ColumnIsException(&row[0], lower, IntfOper_EQ, nodeA));
    EXPECT_EQ(0, r->ColumnIsException(&row[0], blank, IntfOper_EQ, nodeA));
    EXPECT_EQ(0, r->ColumnIsException(&row[0], none, IntfOper_NE, nodeB));
  }
}

TEST_F(TableClassesTest, ColumnIsExceptionReadsIntegersAtTheirWidth) {
  // Z6CLNTPTNS: agguniqly is the int16 at 686, followed by the blanks of
  // sampletime; a wider read would see them.
  std::unique_ptr<qyogx> patterns(new yz6_z6clntptns_agent(nullptr, nullptr, nullptr));
  std::string row = blankRow(kZ6CLNTPTNSLayout);
  // Guards the premise of the comment above: if the column moves, the blanks after it no longer
  // test the width.
  ASSERT_EQ(686, column(kZ6CLNTPTNSLayout, "agguniqly").offset);
  setInt(row, kZ6CLNTPTNSLayout, "agguniqly", -7);
  // Integer filter values are passed as pointers to int32_t.
  int32_t minusSeven = -7, seven = 7;
  char agg[] = "AGGUNIQLY";
  EXPECT_NE(0, patterns->ColumnIsException(&row[0], agg, IntfOper_EQ, reinterpret_cast<char*>(&minusSeven)));
  EXPECT_EQ(0, patterns->ColumnIsException(&row[0], agg, IntfOper_EQ, reinterpret_cast<char*>(&seven)));
  EXPECT_NE(0, patterns->ColumnIsException(&row[0], agg, IntfOper_LT, reinterpret_cast<char*>(&seven)));

  std::unique_ptr<qyogx> messages(new yz6_z6agntmsgs_agent(nullptr, nullptr, nullptr));
  std::string msg = blankRow(kZ6AGNTMSGSLayout);
  // 70000 needs more than 16 bits: a read of only two bytes would see 70000-65536=4464 and get GT
  // and LE the other way round.
  setInt(msg, kZ6AGNTMSGSLayout, "severity", 70000);
  setText(msg, kZ6AGNTMSGSLayout, "sdate_time", "1261215143314000");
  int32_t limit = 65536;
  char severity[] = "SEVERITY", sdate[] = "SDATE_TIME", when[] = "1261215143314000";
  EXPECT_NE(0, messages->ColumnIsException(&msg[0], severity, IntfOper_GT, reinterpret_cast<char*>(&limit)));
  EXPECT_EQ(0, messages->ColumnIsException(&msg[0], severity, IntfOper_LE, reinterpret_cast<char*>(&limit)));
  // A text column is compared with the full 16-character value.
  EXPECT_NE(0, messages->ColumnIsException(&msg[0], sdate, IntfOper_EQ, when));
}

// One AddData scenario: the row count, the row to refuse and the row to fail, the status expected,
// and the indices expected to be checked and inserted.
struct AddDataCase {
  const char* name;
  int rows, refuse, failAt;
  unsigned long result;
  std::vector<int> checked, inserted;
};

TEST_F(TableClassesTest, AddDataOffersRowsUntilAnInsertionFails) {
  // A zero or negative count offers nothing. A refused row is skipped while later rows are still
  // offered. A failed insertion stops AddData at once, and AddData then returns that failure's
  // status.
  const AddDataCase cases[] = {
      {"no rows", 0, -1, -1, 0, {}, {}},
      {"negative count", -1, -1, -1, 0, {}, {}},
      {"row 0 of 3 refused", 3, 0, -1, 0, {0, 1, 2}, {1, 2}},
      {"insert of row 1 of 4 fails", 4, -1, 1, OGX_ERR_NO_MEMORY, {0, 1}, {0, 1}},
  };
  QTR1_InstallMemorySink();
  ASSERT_TRUE(QTR1_SetMasks("YGW130=0x01"));
  for (const TableCase& c : allTables()) {
    const Z6TableLayout& t = *c.layout;
    for (const AddDataCase& k : cases) {
      SCOPED_TRACE(std::string(t.table) + ": " + k.name);
      std::unique_ptr<Script> s(c.makeScripted());
      std::string rows;
      // At least one row is built, so &rows[0] stays valid when the count is zero or negative.
      for (int i = 0; i < (k.rows > 0 ? k.rows : 1); i++) {
        std::string row = blankRow(t);
        setText(row, t, "originnode", "NODE" + std::to_string(i));
        rows += row;
      }
      s->base = rows.data();
      s->rowSize = t.rowSize;
      s->refuse = k.refuse;
      s->failAt = k.failAt;
      // Throws away the lines written while the rows were built.
      QTR1_TakeLines();
      EXPECT_EQ(k.result, s->request()->AddData(&rows[0], k.rows));
      EXPECT_EQ(k.checked, s->checked);
      EXPECT_EQ(k.inserted, s->inserted);

      // With mask YGW130=0x01, each InsertRow call traces one "Passing row" line, the failing call
      // included.
      std::vector<std::string> expectedTrace;
      for (int i : k.inserted) expectedTrace.push_back("Passing row " + std::to_string(i) + " to InsertRow().");
      EXPECT_EQ(expectedTrace, traceLinesStartingWith("Passing row"));

      // The rows that were stored, byte for byte.
      std::vector<int> stored;
      // The failing row is rejected before the base class stores it, so it is not among the stored
      // rows.
      for (int i : k.inserted)
        if (i != k.failAt) stored.push_back(i);
      ASSERT_EQ(static_cast<int>(stored.size()), s->request()->NumDataItems());
      for (size_t j = 0; j < stored.size(); j++)
        EXPECT_EQ(rows.substr(static_cast<size_t>(stored[j]) * t.rowSize, t.rowSize),
                  std::string(s->request()->Data(static_cast<int>(j)), t.rowSize));
    }
  }
}

// With mask YGW130=0x10 instead of 0x01, the rows are stored but no "Passing row" line is written.
TEST_F(TableClassesTest, PassingRowLinesNeedFineDetail) {
  QTR1_InstallMemorySink();
  ASSERT_TRUE(QTR1_SetMasks("YGW130=0x10"));
  std::unique_ptr<qyogx> r(new yz6_z6depotsts_agent(nullptr, nullptr, nullptr));
  std::string rows = blankRow(kZ6DEPOTSTSLayout) + blankRow(kZ6DEPOTSTSLayout);
  QTR1_TakeLines();
  EXPECT_EQ(0u, r->AddData(&rows[0], 2));
  EXPECT_EQ(2, r->NumDataItems());
  EXPECT_TRUE(traceLinesStartingWith("Passing row").empty());
}

// For each event table: pushing rows before registration or with no open request returns 0. Each
// open request then gets only the rows that pass its own filter.
TEST_F(TableClassesTest, EventArrivedReachesEveryOpenRequestOfEachEventTable) {
  for (const Z6TableUnit& u : kZ6TableUnits) {
    if (!u.eventArrived) continue;
    const Z6TableLayout& t = *u.layout;
    SCOPED_TRACE(t.table);
    YGW_TestReset();
    // setText on the two-row string writes into the first row only; the second row is copied out,
    // changed and written back into place.
    std::string rows = blankRow(t) + blankRow(t);
    setText(rows, t, "originnode", "NODEA");
    std::string second = rows.substr(static_cast<size_t>(t.rowSize));
    setText(second, t, "originnode", "NODEB");
    rows.replace(static_cast<size_t>(t.rowSize), static_cast<size_t>(t.rowSize), second);

    EXPECT_EQ(0u, u.eventArrived(&rows[0], 2)) << "before registration";
    ASSERT_EQ(0u, u.registerTable());
    EXPECT_EQ(0u, u.eventArrived(&rows[0], 2)) << "no open request";

    YGW_OpenParams filtered;
    filtered.table = t.table;
    filtered.where.push_back({"ORIGINNODE", "EQ", "NODEA"});
    unsigned long onlyA = open(filtered);
    unsigned long all = open(std::string(t.table));

    EXPECT_EQ(0u, u.eventArrived(&rows[0], 2));
    std::vector<std::string> gotA = events(onlyA), gotAll = events(all);
    ASSERT_EQ(1u, gotA.size());
    EXPECT_EQ(rows.substr(0, t.rowSize), gotA[0]);
    ASSERT_EQ(2u, gotAll.size());
    EXPECT_EQ(rows.substr(0, t.rowSize), gotAll[0]);
    EXPECT_EQ(second, gotAll[1]);

    // Nothing stays held: the next push brings only its own row, and a
    // sample answers only the sample's rows.
    EXPECT_EQ(0u, u.eventArrived(&rows[0], 1));
    EXPECT_EQ(1u, events(onlyA).size());
    EXPECT_EQ(1u, events(all).size());
    EXPECT_TRUE(events(all).empty());
    // A sample returns none of the pushed event rows.
    EXPECT_TRUE(sample(all).empty());
  }
}

// A request on the manager's list whose handle the framework does not know gets no rows, while the
// real open request on the same table still gets the row.
TEST_F(TableClassesTest, AClosingRequestIsSkipped) {
  ASSERT_EQ(0u, yz6_z6appot_register());
  unsigned long h = open("Z6APPOT");
  RemoteManager* registry = RemoteManager::GetManager();
  TableManager* manager = registry->FindTableManager("YZ6", "Z6APPOT");
  registry->Drop();
  ASSERT_NE(nullptr, manager);

  // A request object whose handle the framework does not know: UseHandle
  // gives null, as for a request that is closing.
  std::unique_ptr<Script> closing(new Scripted<yz6_z6appot_agent>());
  // The request list is changed only under the manager's lock; the scripted object is removed
  // again before it is destroyed at the end of the test.
  manager->lock();
  manager->RequestList()->Add(closing->request());
  manager->unlock();

  std::string rows = blankRow(kZ6APPOTLayout);
  closing->base = rows.data();
  closing->rowSize = kZ6APPOTLayout.rowSize;
  EXPECT_EQ(0u, yz6_z6appot_manager::EventArrived(&rows[0], 1));
  EXPECT_TRUE(closing->checked.empty());
  EXPECT_TRUE(closing->inserted.empty());
  EXPECT_EQ(1u, events(h).size()) << "the open request still gets the row";

  manager->lock();
  manager->RequestList()->Remove(closing->request());
  manager->unlock();
}

// Once the framework reset has deleted the manager, EventArrived returns 0 without touching any
// request.
TEST_F(TableClassesTest, EventArrivedAfterTheManagerEndedDoesNothing) {
  ASSERT_EQ(0u, yz6_z6txot_register());
  open("Z6TXOT");
  YGW_TestReset();  // closes the request and deletes the manager
  std::string row = blankRow(kZ6TXOTLayout);
  EXPECT_EQ(0u, yz6_z6txot_manager::EventArrived(&row[0], 1));
}

// The hook's row list becomes the sample's rows. Every request object the hooks saw constructed
// has been destroyed once the handle is closed.
TEST_F(TableClassesTest, RequestsRunTheHooksAndSampleTheirRows) {
  ASSERT_EQ(0u, yz6_z6subtxins_register());
  std::string row = blankRow(kZ6SUBTXINSLayout);
  setText(row, kZ6SUBTXINSLayout, "originnode", "N1");
  {
    std::lock_guard<std::mutex> g(hooks().mu);
    hooks().rows["Z6SUBTXINS"] = {row, row};
  }
  unsigned long h = open("Z6SUBTXINS");
  std::vector<std::string> rows = sample(h);
  ASSERT_EQ(2u, rows.size());
  EXPECT_EQ(row, rows[1]);
  std::string err;
  ASSERT_EQ(0, YGW_Close(h, &err)) << err;
  std::lock_guard<std::mutex> g(hooks().mu);
  EXPECT_GE(hooks().constructed["Z6SUBTXINS"], 1);
  EXPECT_EQ(hooks().constructed["Z6SUBTXINS"], hooks().destroyed["Z6SUBTXINS"]);
}

// A constructor hook that throws reaches the caller both from new and from CreateRequest, and
// neither path counts a construction or a destruction.
TEST_F(TableClassesTest, AFailingConstructorHookReachesTheCaller) {
  {
    std::lock_guard<std::mutex> g(hooks().mu);
    hooks().throwOnConstruct["Z6PBCONF"] = true;
  }
  // The storage and the base part are released (the leak checker of the
  // sanitizer pass would report them otherwise).
  EXPECT_THROW(new yz6_z6pbconf_agent(nullptr, nullptr, nullptr), z6test::HookFailure);
  yz6_z6pbconf_manager manager;
  EXPECT_THROW(manager.CreateRequest(nullptr, nullptr), z6test::HookFailure);
  std::lock_guard<std::mutex> g(hooks().mu);
  EXPECT_EQ(0, hooks().constructed["Z6PBCONF"]);
  EXPECT_EQ(0, hooks().destroyed["Z6PBCONF"]);
}

// A producer holds its own mutex M around EventArrived while a sample of the
// same table takes M inside TakeSample: neither may wait for the other
// through the manager's lock.
TEST_F(TableClassesTest, ProducerLockAndSampleLockDoNotDeadlock) {
  ASSERT_EQ(0u, yz6_z6appot_register());
  std::mutex m;
  {
    std::lock_guard<std::mutex> g(hooks().mu);
    // The sample hook takes m, the lock the producer below holds around EventArrived.
    hooks().onSample["Z6APPOT"] = [&m](qyogx*) { std::lock_guard<std::mutex> hold(m); };
  }
  unsigned long h = open("Z6APPOT");
  const int rounds = 200;
  std::string row = blankRow(kZ6APPOTLayout);
  auto producer = std::async(std::launch::async, [&] {
    for (int i = 0; i < rounds; i++) {
      std::lock_guard<std::mutex> hold(m);
      yz6_z6appot_manager::EventArrived(&row[0], 1);
    }
  });
  auto sampler = std::async(std::launch::async, [&] {
    int done = 0;
    for (int i = 0; i < rounds; i++) {
      std::vector<std::string> rows;
      std::string err;
      if (YGW_Sample(h, &rows, &err, 10000) == 0) done++;
    }
    return done;
  });
  // std::_Exit is used because the destructor of a future from std::async would wait forever on a
  // deadlocked task.
  const auto bound = std::chrono::seconds(60);
  if (producer.wait_for(bound) != std::future_status::ready ||
      sampler.wait_for(bound) != std::future_status::ready) {
    fprintf(stderr, "producer and sampler still waiting after 60 s: deadlock\n");
    std::_Exit(1);
  }
  EXPECT_EQ(rounds, sampler.get());
  size_t delivered = 0;
  // Up to ten events calls gather the 200 pushed rows, as one call may return only part of them.
  for (int i = 0; i < 10 && delivered < static_cast<size_t>(rounds); i++) delivered += events(h).size();
  EXPECT_EQ(static_cast<size_t>(rounds), delivered);
}

// PrintSelf writes a head line, the request's settings and each row. The password column is
// printed as asterisks and its value appears nowhere.
TEST_F(TableClassesTest, PrintSelfWritesTheRequestAndItsRowsWithThePasswordMasked) {
  ASSERT_EQ(0u, yz6_z6realms_register());
  const Z6TableLayout& t = kZ6REALMSLayout;
  const std::string origin = "ORIGIN-NODE-OF-EXACTLY-32-CHARS!";
  // 32 characters fill the originnode column, so it is printed with no padding.
  ASSERT_EQ(32u, origin.size());
  std::string row = blankRow(t);
  setText(row, t, "originnode", origin);
  setText(row, t, "timestamp", "1261215143314000");
  setText(row, t, "realmname", "realm1");
  setText(row, t, "hostname", "host.example");
  setText(row, t, "username", "alice");
  setText(row, t, "password", "secret99");
  setText(row, t, "realmtype", "basic");
  setText(row, t, "authtype", "form");

  std::string head;
  unsigned long seenHandle = 0;
  {
    std::lock_guard<std::mutex> g(hooks().mu);
    // Runs inside the sample: it stores the row, builds the head line expected from the request's
    // address, sample count and handle, and throws away earlier lines before PrintSelf.
    hooks().onSample["Z6REALMS"] = [&](qyogx* request) {
      request->AddData(&row[0], 1);
      char line[128];
      snprintf(line, sizeof line, "yz6_z6realms_base @%p <%u,%u>", static_cast<void*>(request),
               static_cast<unsigned>(request->SampleCount()), static_cast<unsigned>(request->Handle()));
      head = line;
      seenHandle = request->Handle();
      QTR1_TakeLines();
      request->PrintSelf();
    };
  }
  YGW_OpenParams spec;
  spec.table = "Z6REALMS";
  spec.interval = 60;
  spec.sampleType = IntfSampleType_demand;
  unsigned long h = open(spec);
  QTR1_InstallMemorySink();
  ASSERT_TRUE(QTR1_SetMasks("YGW130=0x10"));
  ASSERT_EQ(1u, sample(h).size());
  std::vector<std::string> lines = QTR1_TakeLines();

  EXPECT_EQ(h, seenHandle);
  // The interval of 60 is printed as 60000, the demand sample type as 3, and allocated=100 is the
  // table's allocation default; text columns are printed at their full padded width.
  std::vector<std::string> expected = {
      head,
      "\t::appl=YZ6,table=Z6REALMS,interval=60000,samptype=3",
      "\t_data {",
      "\t\tcount=1, allocated=100, allocSize=100",
      "\t\t{",
      "\t\toriginnode=\"" + origin + "\"",
      "\t\ttimestamp=\"1261215143314000\"",
      "\t\trealmname=\"" + padded("realm1", 128) + "\"",
      "\t\thostname=\"" + padded("host.example", 128) + "\"",
      "\t\tusername=\"" + padded("alice", 32) + "\"",
      "\t\tpassword=\"********\"",
      "\t\trealmtype=\"" + padded("basic", 32) + "\"",
      "\t\tauthtype=\"" + padded("form", 32) + "\"",
      "\t\t}",
      "}",
  };
  EXPECT_EQ(expected, lines);
  for (const std::string& l : lines) EXPECT_EQ(std::string::npos, l.find("secret99")) << l;
}

// With mask YGW130=0x40, PrintSelf writes only its entry and exit lines. With 0x10 it prints
// signed integers, 0 for an integer column never set, and empty appl and table for a request made
// without the framework.
TEST_F(TableClassesTest, PrintSelfPrintsIntegersAndNothingWithoutFlowDetail) {
  std::unique_ptr<qyogx> r(new yz6_z6txptns_agent(nullptr, nullptr, nullptr));
  const Z6TableLayout& t = kZ6TXPTNSLayout;
  std::string row = blankRow(t);
  setInt(row, t, "importance", -3);
  setInt(row, t, "mrtthres", 123456);
  ASSERT_EQ(0u, r->InsertRow(&row[0]));

  QTR1_InstallMemorySink();
  ASSERT_TRUE(QTR1_SetMasks("YGW130=0x40"));
  r->PrintSelf();
  EXPECT_EQ((std::vector<std::string>{"Entry", "Exit, result=0"}), QTR1_TakeLines());

  ASSERT_TRUE(QTR1_SetMasks("YGW130=0x10"));
  r->PrintSelf();
  std::vector<std::string> lines = QTR1_TakeLines();
  auto has = [&lines](const std::string& l) {
    for (const std::string& x : lines)
      if (x == l) return true;
    return false;
  };
  EXPECT_TRUE(has("\t\timportance=-3"));
  EXPECT_TRUE(has("\t\tmrtthres=123456"));
  EXPECT_TRUE(has("\t\tsampercent=0"));
  EXPECT_TRUE(has("\t::appl=,table=,interval=0,samptype=0"));
}

}  // namespace
