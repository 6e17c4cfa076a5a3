// A table in the generated form, built on the table-class helpers, driven
// through the framework's in-process API.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "qtr1.h"
#include "tableClasses.h"
#include "ygw_test.h"

namespace {

// Row of TST.GENTAB: originnode 32, name 16, count int4 at 48, level int2 at 52.
struct GenRow {
  // The row is packed so that it has no padding: unpacked, the int32_t member would round the size
  // up to 56, and the framework would then step through rows at the wrong stride.
  char originnode[32];
  char name[16];
  int32_t count;
  int16_t level;
} __attribute__((packed));
static_assert(sizeof(GenRow) == 54, "row layout");
static_assert(offsetof(GenRow, count) == 48 && offsetof(GenRow, level) == 52, "offsets");

// Every byte starts as a blank because text columns are fixed-width and blank-padded; the name is
// copied without a terminator, so "alpha" becomes five letters followed by eleven blanks, as the
// PrintSelf test expects.
GenRow makeRow(const char* name, int count, short level) {
  GenRow r;
  memset(&r, ' ', sizeof r);
  memcpy(r.originnode, "node1", 5);
  memcpy(r.name, name, strnlen(name, sizeof r.name));
  r.count = count;
  r.level = level;
  return r;
}

// Offsets and lengths must match GenRow byte for byte; conditions name columns by the second,
// upper-case name, and PrintSelf prints the first.
const ogxColumnDef kColumns[] = {
    {"originnode", "ORIGINNODE", 0, 32, OGX_COLUMN_TEXT},
    {"name", "NAME", 32, 16, OGX_COLUMN_TEXT},
    {"count", "COUNT", 48, 4, OGX_COLUMN_INT4},
    {"level", "LEVEL", 52, 2, OGX_COLUMN_INT2},
};
const int kColumnCount = 4;

// What the agents of the table are given and what they saw.
struct Probe {
  std::mutex mu;
  std::vector<GenRow> rows;  // offered by TakeSample
  std::atomic<int> insertCalls{0};
  // Zero-based index of the InsertRow call that should fail; -1 never equals a call index, so no
  // insert fails.
  std::atomic<int> failInsertAt{-1};
  std::atomic<int> addDataCalls{0};
} g_probe;

class tst_gentab_base : public qyogx {
 public:
  tst_gentab_base(RequestDetail* d, ContextInfo* c, TableManager* m) : qyogx(d, c, m) {
    SetRowSize(sizeof(GenRow));
    SetAllocationDefault(2);
  }
  void PrintSelf() override { ogxPrintSelf(this, "tst_gentab_base", kColumns, kColumnCount); }
  // Returns the highest valid column index, 3 for four columns, rather than the count;
  // GetColumnInfo accepts indexes 0 through this value.
  unsigned long NumColumns() override { return kColumnCount - 1; }
  unsigned long GetColumnInfo(ColumnInfo* info, int column) override {
    return ogxGetColumnInfo(kColumns, NumColumns(), info, column);
  }
  int ColumnIsException(char* row, char* column, _IntfOper oper, char* value) override {
    return ogxColumnIsException(this, kColumns, kColumnCount, row, column, oper, value);
  }
  unsigned long InsertRow(char* row) override {
    // The post-increment hands out indexes 0, 1, 2 … in call order, so failInsertAt = 0 fails the
    // very first insert.
    const int call = g_probe.insertCalls++;
    // The injected failure returns 77 without storing the row, so the test can tell this failure
    // apart from any code the framework returns.
    if (call == g_probe.failInsertAt) return 77;
    return qyogx::InsertRow(row);
  }
  unsigned long AddData(char* rows, int n) override {
    g_probe.addDataCalls++;
    return ogxAddData(this, rows, n);
  }
};

class tst_gentab_agent : public tst_gentab_base {
 public:
  using tst_gentab_base::tst_gentab_base;
  // The rows are copied under the lock and the lock is released before AddData runs, so the
  // framework is never called while mu is held; an empty offer returns 0 without calling AddData.
  unsigned long TakeSample() override {
    std::vector<GenRow> rows;
    {
      std::lock_guard<std::mutex> hold(g_probe.mu);
      rows = g_probe.rows;
    }
    if (rows.empty()) return 0;
    return AddData(reinterpret_cast<char*>(rows.data()), static_cast<int>(rows.size()));
  }
};

// Declared ahead so the global pointer can exist before the class; registration through
// ogxRegisterTable fills g_manager, and SetUp asserts that it did.
class tst_gentab_manager;
tst_gentab_manager* g_manager = nullptr;

class tst_gentab_manager : public TableManager {
 public:
  tst_gentab_manager() : TableManager("TST", "GENTAB") {}
  qyogx* CreateRequest(RequestDetail* d, ContextInfo* c) override {
    // The nothrow form yields null instead of throwing if the agent cannot be allocated.
    return new (std::nothrow) tst_gentab_agent(d, c, this);
  }
  static unsigned long EventArrived(char* rows, int n) {
    // With no registered manager, an event is dropped and reported as 0, and no agent is called.
    return g_manager == nullptr ? 0 : ogxAddDataToEvent(g_manager, rows, n);
  }
};

unsigned long tst_gentab_register() { return ogxRegisterTable(&g_manager); }

// The raw 54 bytes of a row, in the same form the framework returns sample and event rows, so the
// two compare directly.
std::string bytes(const GenRow& r) { return std::string(reinterpret_cast<const char*>(&r), sizeof r); }

class TableClassesTest : public ::testing::Test {
 protected:
  // The framework is reset and the table registered anew for each test, and a failed registration
  // stops the test before any table call is made.
  void SetUp() override {
    YGW_TestReset();
    g_manager = nullptr;
    g_probe.rows.clear();
    g_probe.insertCalls = 0;
    g_probe.failInsertAt = -1;
    g_probe.addDataCalls = 0;
    ASSERT_EQ(0u, tst_gentab_register());
    ASSERT_NE(nullptr, g_manager);
  }
  void TearDown() override {
    YGW_TestReset();
    g_manager = nullptr;
  }

  // The handle stays 0 when the open fails; the failure is then recorded together with the
  // framework's error text.
  unsigned long open(std::vector<YGW_Condition> where, int sampleType = IntfSampleType_demand) {
    YGW_OpenParams params;
    params.table = "GENTAB";
    params.sampleType = sampleType;
    params.where = std::move(where);
    unsigned long handle = 0;
    std::string err;
    EXPECT_EQ(0, YGW_Open(params, &handle, &err)) << err;
    return handle;
  }
  std::vector<std::string> sample(unsigned long handle) {
    std::vector<std::string> rows;
    std::string err;
    EXPECT_EQ(0, YGW_Sample(handle, &rows, &err, 5000)) << err;
    return rows;
  }
};

// The agent reports a highest index of 3, while the framework's description lists all four columns
// with a row size of 54.
TEST_F(TableClassesTest, ColumnInfoCoversZeroToNumColumnsAndRefusesOutside) {
  tst_gentab_agent agent(nullptr, nullptr, g_manager);
  ASSERT_EQ(3u, agent.NumColumns());

  ColumnInfo info = {};
  ASSERT_EQ(0u, agent.GetColumnInfo(&info, static_cast<int>(agent.NumColumns())));
  EXPECT_STREQ("level", info.name);
  EXPECT_EQ(52, info.offset);
  EXPECT_EQ(2, info.length);
  EXPECT_EQ(OGX_COLUMN_INT2, info.type);

  // Each out-of-range index, whether one past the end, negative or far too large, returns the same
  // code and leaves the caller's ColumnInfo untouched.
  for (int bad : {static_cast<int>(agent.NumColumns()) + 1, -1, 1000}) {
    ColumnInfo untouched = {"marker", 9, 9, 9};
    EXPECT_EQ(0x21060007u, agent.GetColumnInfo(&untouched, bad)) << bad;
    EXPECT_STREQ("marker", untouched.name) << bad;
    EXPECT_EQ(9, untouched.offset) << bad;
  }

  // The framework learns the same four columns.
  YGW_TableDesc desc;
  std::string err;
  ASSERT_EQ(0, YGW_Columns("GENTAB", &desc, &err)) << err;
  ASSERT_EQ(4u, desc.columns.size());
  EXPECT_EQ("count", desc.columns[2].name);
  EXPECT_EQ(54, desc.rowSize);
}

TEST_F(TableClassesTest, AddDataStoresTheRowsThatPassTheFilter) {
  // Only "b" has a count of 2 and so fails COUNT GT 5; the insert count of 2 shows that filtering
  // happens before InsertRow is called.
  g_probe.rows = {makeRow("a", 10, 1), makeRow("b", 2, 1), makeRow("c", 30, 1)};
  const unsigned long h = open({{"COUNT", "GT", "5"}});
  const std::vector<std::string> rows = sample(h);
  ASSERT_EQ(2u, rows.size());
  EXPECT_EQ(bytes(g_probe.rows[0]), rows[0]);
  EXPECT_EQ(bytes(g_probe.rows[2]), rows[1]);
  EXPECT_EQ(2, g_probe.insertCalls.load());  // the failing row was never inserted
}

TEST_F(TableClassesTest, AddDataStopsAtTheFirstFailedInsert) {
  tst_gentab_agent agent(nullptr, nullptr, g_manager);  // no filter: every row passes
  std::vector<GenRow> rows = {makeRow("a", 1, 1), makeRow("b", 2, 2), makeRow("c", 3, 3)};
  // The first insert fails: AddData stops there, returns the insert's 77 unchanged and stores
  // nothing; the second run, with no failure injected, stores all three rows.
  g_probe.failInsertAt = 0;
  EXPECT_EQ(77u, agent.AddData(reinterpret_cast<char*>(rows.data()), 3));
  EXPECT_EQ(1, g_probe.insertCalls.load());
  EXPECT_EQ(0, agent.NumDataItems());

  g_probe.insertCalls = 0;
  g_probe.failInsertAt = -1;
  EXPECT_EQ(0u, agent.AddData(reinterpret_cast<char*>(rows.data()), 3));
  EXPECT_EQ(3, agent.NumDataItems());
  EXPECT_EQ(0, memcmp(agent.Data(1), &rows[1], sizeof(GenRow)));
}

// Each condition names one column in upper case; text columns compare their
// bytes, integer columns of both widths their value.
TEST_F(TableClassesTest, ColumnTestsOfEveryColumnType) {
  struct Case {
    const char* column;
    const char* op;
    const char* value;
    std::vector<std::string> expectedNames;
  };
  // Counts -5 and 100000 and levels -2 and 32767 check that both integer widths are compared as
  // signed values, including the largest int16. All three names end in "a", so LIKE "*a" keeps
  // each of them.
  const Case cases[] = {
      {"NAME", "EQ", "beta", {"beta"}},
      {"NAME", "NE", "beta", {"alpha", "gamma"}},
      {"NAME", "LIKE", "*a", {"alpha", "beta", "gamma"}},
      {"ORIGINNODE", "EQ", "node1", {"alpha", "beta", "gamma"}},
      {"COUNT", "LE", "-5", {"alpha"}},
      {"COUNT", "GE", "100000", {"gamma"}},
      {"LEVEL", "LT", "0", {"beta"}},
      {"LEVEL", "EQ", "32767", {"gamma"}},
  };
  g_probe.rows = {makeRow("alpha", -5, 3), makeRow("beta", 0, -2), makeRow("gamma", 100000, 32767)};
  for (const Case& c : cases) {
    const unsigned long h = open({{c.column, c.op, c.value}});
    std::vector<std::string> names;
    for (const std::string& row : sample(h)) {
      GenRow r;
      memcpy(&r, row.data(), sizeof r);
      std::string name(r.name, sizeof r.name);
      // Trims the blank padding from the name; for an all-blank name find_last_not_of returns
      // npos, and npos+1 wraps to 0, which erases the whole string.
      name.erase(name.find_last_not_of(' ') + 1);
      names.push_back(name);
    }
    EXPECT_EQ(c.expectedNames, names) << c.column << " " << c.op << " " << c.value;
    std::string err;
    EXPECT_EQ(0, YGW_Close(h, &err)) << err;
  }
}

TEST_F(TableClassesTest, ColumnTestOfAnUnknownColumnIsFalse) {
  tst_gentab_agent agent(nullptr, nullptr, g_manager);
  GenRow row = makeRow("a", 1, 1);
  char column[] = "NOSUCH";
  char value[] = "a";
  // With NE, any real mismatch would report an exception, so a 0 here shows that an unknown or
  // lower-case column name never matches.
  EXPECT_EQ(0, agent.ColumnIsException(reinterpret_cast<char*>(&row), column, IntfOper_NE, value));
  char lower[] = "name";  // filters name columns in upper case only
  EXPECT_EQ(0, agent.ColumnIsException(reinterpret_cast<char*>(&row), lower, IntfOper_NE, value));
}

TEST_F(TableClassesTest, EventArrivedWithoutOpenRequestsCallsNothing) {
  GenRow row = makeRow("a", 1, 1);
  EXPECT_EQ(0u, tst_gentab_manager::EventArrived(reinterpret_cast<char*>(&row), 1));
  EXPECT_EQ(0, g_probe.addDataCalls.load());
}

TEST_F(TableClassesTest, EventArrivedDeliversFilteredRowsToEveryOpenRequest) {
  // Two event requests are open at once: "all" has no condition and "big" keeps only counts above
  // 5, so one event calls AddData once for each request.
  const unsigned long all = open({}, IntfSampleType_event);
  const unsigned long big = open({{"COUNT", "GT", "5"}}, IntfSampleType_event);
  std::vector<GenRow> rows = {makeRow("a", 1, 1), makeRow("b", 9, 1)};
  EXPECT_EQ(0u, tst_gentab_manager::EventArrived(reinterpret_cast<char*>(rows.data()), 2));
  EXPECT_EQ(2, g_probe.addDataCalls.load());

  std::vector<std::string> got;
  std::string err;
  ASSERT_EQ(0, YGW_Events(all, &got, &err, 2000)) << err;
  ASSERT_EQ(2u, got.size());
  // "all" receives both rows in the order they were sent; "big" receives only "b", whose count is
  // 9.
  EXPECT_EQ(bytes(rows[1]), got[1]);
  got.clear();
  ASSERT_EQ(0, YGW_Events(big, &got, &err, 2000)) << err;
  ASSERT_EQ(1u, got.size());
  EXPECT_EQ(bytes(rows[1]), got[0]);

  // The row buffer was cleared after each dispatch: a later event brings
  // only its own rows.
  GenRow next = makeRow("c", 50, 1);
  EXPECT_EQ(0u, tst_gentab_manager::EventArrived(reinterpret_cast<char*>(&next), 1));
  got.clear();
  ASSERT_EQ(0, YGW_Events(big, &got, &err, 2000)) << err;
  ASSERT_EQ(1u, got.size());
  EXPECT_EQ(bytes(next), got[0]);

  // A closed request receives nothing more.
  ASSERT_EQ(0, YGW_Close(all, &err)) << err;
  // After "all" is closed, only "big" is still dispatched to, so the next event makes exactly one
  // AddData call.
  g_probe.addDataCalls = 0;
  EXPECT_EQ(0u, tst_gentab_manager::EventArrived(reinterpret_cast<char*>(&next), 1));
  EXPECT_EQ(1, g_probe.addDataCalls.load());
}

TEST_F(TableClassesTest, PrintSelfTracesRowsOnlyWithFlowDetail) {
  tst_gentab_agent agent(nullptr, nullptr, g_manager);
  GenRow row = makeRow("alpha", 42, 7);
  ASSERT_EQ(0u, agent.InsertRow(reinterpret_cast<char*>(&row)));

  QTR1_InstallMemorySink();
  // Under mask 0x80, PrintSelf traces nothing; the rows only appear under 0x90.
  ASSERT_TRUE(QTR1_SetMasks("0x80"));
  agent.PrintSelf();
  EXPECT_TRUE(QTR1_TakeLines().empty());

  ASSERT_TRUE(QTR1_SetMasks("0x90"));
  agent.PrintSelf();
  const std::vector<std::string> lines = QTR1_TakeLines();
  // The mask is set back to 0x80 before the sink is removed, so later tests start with the same
  // trace state.
  QTR1_SetMasks("0x80");
  QTR1_RemoveMemorySink();

  auto has = [&](const std::string& text) {
    for (const std::string& l : lines)
      if (l.find(text) != std::string::npos) return true;
    return false;
  };
  EXPECT_TRUE(has("tst_gentab_base @"));
  EXPECT_TRUE(has("\t\tcount=1, allocated="));
  // The name is printed with all 16 of its bytes, trailing blanks included.
  EXPECT_TRUE(has("\t\tname=\"alpha           \""));
  EXPECT_TRUE(has("\t\tcount=42"));
  EXPECT_TRUE(has("\t\tlevel=7"));
  EXPECT_TRUE(has("}"));
}

TEST_F(TableClassesTest, RegistrationReportsTheFrameworksRefusal) {
  tst_gentab_manager* second = nullptr;
  // Registering the table a second time returns the duplicate error, yet the manager pointer is
  // still filled.
  EXPECT_EQ(static_cast<unsigned long>(OGX_ERR_DUPLICATE_TABLE), ogxRegisterTable(&second));
  EXPECT_NE(nullptr, second);
}

}  // namespace
