// Row caches and the sample registry against the framework stand-in: rows
// reach samples and event requests, sample requests parked for an offline
// subnode are redriven when it comes online, and demand report requests end
// with exactly one redrive (report, duplicate, expiry on a fixed clock,
// demand reporting turned off).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "agentRegistries.h"
#include "agentSettings.h"
#include "dataList.h"
#include "qkv1.h"
#include "qtr1.h"
#include "samplesList.h"
#include "vuvi.h"
#include "waitUntil.h"
#include "ygw_test.h"
#include "yqza.h"

namespace {

// Table name used for every open, registry lookup and cache here; redriveRequest marks a subnode
// online again only when it is redriven for this table.
constexpr char kTable[] = "ABC111101";
// Subnode each opened request names; onlineWithCache expects onlineEntry to return exactly this
// for source srv1, and emitted rows carry it, space-padded to 32 bytes, as ORIGINNODE.
constexpr char kSubnode[] = "srv1:ABCAPP01";
constexpr int kRowSize = 64;
constexpr time_t kT0 = 1700000000;

// Row: ORIGINNODE 32, QF1 text 8, QF2 int 4, then 20 unused bytes.
char* makeRow(const char* qf1, int32_t qf2) {
  // Allocated with malloc because an accepted row passes to the cache; every caller here asserts
  // addEntry returned 0, so none frees it.
  char* row = static_cast<char*>(malloc(kRowSize));
  // Spaces pad the text columns and leave ORIGINNODE blank for emitToOGX to fill.
  memset(row, ' ', kRowSize);
  // strnlen caps QF1 at 8 bytes with no terminator, so "three" fills 5 bytes and 3 spaces follow.
  memcpy(row + 32, qf1, strnlen(qf1, 8));
  memcpy(row + 40, &qf2, 4);
  return row;
}

// Column table for the caches, matching the ORIGINNODE, QF1 and QF2 columns of cacheRequest's
// GetColumnInfo; only the sample type varies per test.
class groupLayout : public rowLayout {
 public:
  explicit groupLayout(char type) : _type(type) {}
  char sampleType() const override { return _type; }
  int noOfColumns() const override { return 3; }
  int rowSize() const override { return kRowSize; }
  // Column 0 is ORIGINNODE at 0, column 1 is QF1 at 32, and any other column maps to QF2 at 40.
  int columnOffset(int col) const override { return col == 0 ? 0 : col == 1 ? 32 : 40; }
  int columnLength(int col) const override { return col == 0 ? 32 : col == 1 ? 8 : 4; }

 private:
  char _type;
};

// What the test table's requests do and saw.
struct tableState {
  // Guards every field below: samples run on sampleLater's threads while the test thread reads and
  // resets the state.
  std::mutex mu;
  samplesList* registry = nullptr;
  bool reportMode = false;  // the first sample of a request parks a report request
  int32_t nextActionID = 0; // the report's action ID; 0 takes the request's handle
  std::vector<std::string> redrives;  // "subnode/table/eventRequest"
  int samples = 0;
};
// A function-local static lets requests the framework creates reach the registry and switches
// without a pointer; SetUp resets it for each test.
tableState& state() {
  static tableState s;
  return s;
}

// The provider table's request in miniature: answers from the row caches of
// its online subnodes and parks itself for the others.
class cacheRequest : public qyogx, public deferrableRequest {
 public:
  // ResetGetSubnode must run first so the loop starts at the first subnode; GetSubnode ends the
  // list with an empty string.
  cacheRequest(RequestDetail* d, ContextInfo* c, TableManager* m) : qyogx(d, c, m) {
    SetRowSize(kRowSize);
    ResetGetSubnode();
    for (const char* s = GetSubnode(); *s != '\0'; s = GetSubnode()) _subnodes.push_back({s, false});
  }

  // Copies the shared switches under the lock and releases it before calling the registry, since
  // redriveRequest takes the same lock.
  unsigned long TakeSample() override {
    samplesList* registry;
    bool report;
    int32_t actionID;
    {
      std::lock_guard<std::mutex> g(state().mu);
      ++state().samples;
      registry = state().registry;
      report = state().reportMode;
      // Example: with nextActionID 7 the report is parked under 7; with 0 it is parked under the
      // request's own handle.
      actionID = state().nextActionID != 0 ? state().nextActionID : (int32_t)Handle();
    }
    for (node& n : _subnodes) {
      // A subnode stays online once found; only redriveRequest can set the flag back, for a
      // redrive of another table.
      if (!n.online) n.online = registry->getOriginalSubnodeName(n.name.c_str(), kTable) != nullptr;
      if (!n.online) {
        // The request is parked under its handle; tests expect one parked entry even after two
        // samples.
        registry->requestDefer("ABC", n.name.c_str(), this, (uint32_t)Handle(), 0);
        continue;
      }
      std::string source = YQZA_GetSrcNameFromSubNodeName(n.name.c_str());
      // In report mode only the first sample parks: DeferSample holds the sample open and the
      // report request is stamped with the current clock time for expiry; a later redrive samples
      // again and, with _reportAsked set, answers from the cache.
      if (report && !_reportAsked) {
        _reportAsked = true;
        DeferSample();
        registry->addDeferredReportRequest("ABC", kTable, source.c_str(), actionID, this,
                                           (int32_t)QKV1_GetTime());
        return 0;
      }
      // emitToOGX calls AddData for each cached row after writing the subnode name into
      // ORIGINNODE.
      if (dataList* cache = registry->getDataList("ABC", kTable, source.c_str()))
        cache->emitToOGX(this, n.name.c_str(), 0);
    }
    return 0;
  }

  unsigned long AddData(char* row, int rowSize) override {
    SetRowSize(rowSize);
    // Rows failing the request's conditions are answered with 2, which emitToOGX counts as
    // filtered out rather than stored.
    return CheckForException(row) ? InsertRow(row) : 2;
  }

  unsigned long NumColumns() override { return 2; }
  unsigned long GetColumnInfo(ColumnInfo* info, int column) override {
    static const ColumnInfo columns[] = {{"ORIGINNODE", 0, 32, OGX_COLUMN_TEXT},
                                         {"QF1", 32, 8, OGX_COLUMN_TEXT},
                                         {"QF2", 40, 4, OGX_COLUMN_INT4}};
    // Any column outside 0 to 2 gets a non-zero code.
    if (column < 0 || column > 2) return 0x21060007;
    *info = columns[column];
    return 0;
  }
  // An unknown column name never counts as an exception; text columns compare with their length,
  // QF2 without one.
  int ColumnIsException(char* row, char* column, _IntfOper oper, char* value) override {
    ColumnInfo info;
    if (GetColumnInfoByName(&info, column) != 0) return 0;
    if (info.type == OGX_COLUMN_TEXT) return IsException(oper, row + info.offset, value, info.length);
    return IsException(oper, row + info.offset, value);
  }

  // Records each redrive as subnode/table/eventRequest for the tests, then returns 0 if the
  // subnode is one of this request's and 1 otherwise.
  int redriveRequest(const char* subnodeName, const char* tableName, short eventRequest) override {
    std::lock_guard<std::mutex> g(state().mu);
    state().redrives.push_back(std::string(subnodeName) + "/" + tableName + "/" +
                               std::to_string(eventRequest));
    for (node& n : _subnodes) {
      if (n.name == subnodeName) {
        n.online = strcmp(tableName, kTable) == 0;
        return 0;
      }
    }
    return 1;
  }

 private:
  struct node {
    std::string name;
    bool online;
  };
  std::vector<node> _subnodes;
  bool _reportAsked = false;
};

// The table's manager; event rows go to every open request.
class cacheManager : public TableManager, public eventRowTarget {
 public:
  cacheManager() : TableManager("ABCAPP01", kTable) {}
  qyogx* CreateRequest(RequestDetail* d, ContextInfo* c) override {
    return new cacheRequest(d, c, this);
  }
  // Under the manager lock, each request is taken by handle so a closed one yields null and is
  // skipped; AddData filters the row, Dispatch hands it on, and Drop releases the use.
  int EventArrived(char* row, int rowSize) override {
    lock();
    {
      QyogxListIter it(this);
      while (qyogx* request = it.Next()) {
        qyogx* use = qyogx::UseHandle(request->Handle());
        if (use == nullptr) continue;
        use->AddData(row, rowSize);
        use->Dispatch();
        use->ClearCount();
        use->Drop();
      }
    }
    unlock();
    return 0;
  }
};

YGW_Condition condition(const char* column, const char* op, const char* value) {
  YGW_Condition c;
  c.column = column;
  c.op = op;
  c.value = value;
  return c;
}

using agenttest::waitUntil;

class DeferredRequestsTest : public ::testing::Test {
 protected:
  // The environment is set before the settings are reset and read, so demand reporting is on and
  // the deferred-request limit takes its default.
  void SetUp() override {
    QTR1_InstallMemorySink();
    unsetenv("YQZA_MAX_DEFERRED_REQUEST");
    setenv("YQZA_DEMAND_REPORT", "Y", 1);
    resetAgentSettings();
    readAgentSettings();
    YGW_TestReset();
    manager = new cacheManager();
    // The manager must be registered before any YGW_Open can create requests for kTable.
    ASSERT_EQ(TableManager::RegisterWithManager(manager), 0u);
    registry = new samplesList();
    std::lock_guard<std::mutex> g(state().mu);
    state().registry = registry;
    state().reportMode = false;
    state().nextActionID = 0;
    state().redrives.clear();
    state().samples = 0;
  }
  void TearDown() override {
    YGW_TestReset();  // closes every request before the registry goes
    delete registry;
    unsetenv("YQZA_DEMAND_REPORT");
    resetAgentSettings();
    QKV1_ClearTestClock();
    QTR1_RemoveMemorySink();
  }

  // Opens one request on kSubnode; demand sampling unless the test asks for events.
  unsigned long open(int sampleType = IntfSampleType_demand,
                     std::vector<YGW_Condition> where = {}) {
    YGW_OpenParams params;
    params.table = kTable;
    params.sampleType = sampleType;
    params.subnodes = {kSubnode};
    params.where = std::move(where);
    unsigned long handle = 0;
    std::string err;
    EXPECT_EQ(YGW_Open(params, &handle, &err), 0) << err;
    return handle;
  }

  std::vector<std::string> sample(unsigned long handle) {
    std::vector<std::string> rows;
    std::string err;
    EXPECT_EQ(YGW_Sample(handle, &rows, &err), 0) << err;
    return rows;
  }

  // Runs the sample on its own thread with a longer wait, for samples that stay parked until a
  // redrive answers them.
  std::future<std::vector<std::string>> sampleLater(unsigned long handle) {
    return std::async(std::launch::async, [handle] {
      std::vector<std::string> rows;
      std::string err;
      EXPECT_EQ(YGW_Sample(handle, &rows, &err, 10000), 0) << err;
      return rows;
    });
  }

  // Online source srv1 of group GROUP1 with a cache of the given type.
  dataList* onlineWithCache(char type) {
    // Bringing srv1 online completes the registry entry, which redrives requests parked for
    // kSubnode.
    EXPECT_STREQ(registry->onlineEntry("ABCAPP", kTable, "GROUP1", "01", "srv1", nullptr),
                 kSubnode);
    // The fixture's layout member outlives the test's use of the cache, so the column table
    // pointer stays valid.
    auto* cache = new dataList("ABC", kTable, "srv1", kRowSize, 60);
    layout = groupLayout(type);
    cache->setColumnTable(&layout);
    EXPECT_EQ(registry->updateDataList("ABC", "GROUP1", "srv1", cache), 0);
    return cache;
  }

  samplesListEntry* entry() { return registry->getSamplesListEntry("ABC", "GROUP1", "srv1"); }

  // One pass of the deferred-request monitor.
  void monitorPass() {
    // Walks the registry's circular entry list under its lock; only entries with demand reporting
    // initialized cancel expired report requests.
    ASSERT_EQ(YQZA_GetLock(registry->getLock(), registry), 0);
    if (samplesListEntry* head = registry->getHead()) {
      samplesListEntry* e = head;
      do {
        if (e->getDemandReportingInitialized()) e->cancelExpiredReportRequests();
        e = e->getNext();
      } while (e != head);
    }
    YQZA_ReleaseLock(registry->getLock(), registry);
  }

  std::vector<std::string> redrives() {
    std::lock_guard<std::mutex> g(state().mu);
    return state().redrives;
  }

  bool traced(const std::string& text) {
    for (const std::string& line : QTR1_TakeLines())
      if (line.find(text) != std::string::npos) return true;
    return false;
  }

  cacheManager* manager = nullptr;
  samplesList* registry = nullptr;
  groupLayout layout{'S'};
};

TEST_F(DeferredRequestsTest, CachedRowsReachTheSampleThroughTheFilter) {
  dataList* cache = onlineWithCache('S');
  ASSERT_EQ(cache->addEntry(17, makeRow("one", 1), 0), 0);
  ASSERT_EQ(cache->addEntry(17, makeRow("two", 2), 0), 0);
  ASSERT_EQ(cache->addEntry(17, makeRow("three", 3), 0), 0);
  // QF2 GT 1 drops "one", leaving "two" and "three" in order.
  unsigned long handle = open(IntfSampleType_demand, {condition("QF2", "GT", "1")});
  std::vector<std::string> rows = sample(handle);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].substr(0, 32), kSubnode + std::string(32 - strlen(kSubnode), ' '));
  EXPECT_EQ(rows[0].substr(32, 3), "two");
  EXPECT_EQ(rows[1].substr(32, 5), "three");
}

TEST_F(DeferredRequestsTest, EventRowsReachEveryOpenEventRequest) {
  dataList* cache = onlineWithCache('E');
  // Both event requests get every emitted row before filtering; the QF2 GT 5 filter lets only
  // "large" through.
  unsigned long all = open(IntfSampleType_event);
  unsigned long big = open(IntfSampleType_event, {condition("QF2", "GT", "5")});
  ASSERT_EQ(cache->addEntry(17, makeRow("small", 1), 0), 0);
  EXPECT_EQ(cache->emitEvent(manager, kSubnode), 0);
  ASSERT_EQ(cache->addEntry(17, makeRow("large", 9), 0), 0);
  EXPECT_EQ(cache->emitEvent(manager, kSubnode), 0);
  std::vector<std::string> a, b;
  std::string err;
  ASSERT_EQ(YGW_Events(all, &a, &err, 5000), 0) << err;
  ASSERT_EQ(YGW_Events(big, &b, &err, 5000), 0) << err;
  ASSERT_EQ(a.size(), 2u);
  EXPECT_EQ(a[0].substr(32, 5), "small");
  EXPECT_EQ(a[1].substr(0, strlen(kSubnode)), kSubnode);
  ASSERT_EQ(b.size(), 1u);
  EXPECT_EQ(b[0].substr(32, 5), "large");
}

TEST_F(DeferredRequestsTest, ParkedSampleRequestIsRedrivenWhenItsSourceComesOnline) {
  unsigned long handle = open();
  EXPECT_TRUE(sample(handle).empty());
  EXPECT_TRUE(sample(handle).empty());  // parked once, whatever the samples
  samplesListEntry* parked = registry->getHead();
  ASSERT_NE(parked, nullptr);
  // Status 0 marks the entry as created by a deferral before its source came online.
  EXPECT_EQ(parked->getSubnodeStatus(), 0);
  EXPECT_EQ(parked->getDeferredCount(), 1);

  dataList* cache = onlineWithCache('S');
  // Going online completed the parked entry instead of adding a second one, and redrove the
  // request once with event flag 0.
  EXPECT_EQ(registry->getNoOfElements(), 1);  // the parked entry was completed
  EXPECT_EQ(parked->getSubnodeStatus(), 1);
  EXPECT_EQ(parked->getDeferredCount(), 0);
  EXPECT_EQ(redrives(), std::vector<std::string>{std::string(kSubnode) + "/" + kTable + "/0"});
  ASSERT_EQ(cache->addEntry(17, makeRow("row", 4), 0), 0);
  EXPECT_EQ(sample(handle).size(), 1u);
}

TEST_F(DeferredRequestsTest, RequestsInSlotsZeroAndTwoAreBothRedriven) {
  unsigned long a = open(), b = open(), c = open();
  for (unsigned long h : {a, b, c}) sample(h);
  ASSERT_EQ(registry->getHead()->getDeferredCount(), 3);
  qyogx* requestB = qyogx::UseHandle(b);
  ASSERT_NE(requestB, nullptr);
  // Removing b leaves slot 1 empty while c stays in slot 2, so redrive must scan past the hole.
  registry->removeDeferRequest("ABC", "", "srv1", requestB);
  requestB->Drop();
  const deferQueue_t* queue = registry->getHead()->getDeferredRequestQueue();
  EXPECT_EQ(queue[1].requestObject, nullptr);
  EXPECT_EQ(queue[2].requestHandle, c);

  onlineWithCache('S');
  EXPECT_EQ(redrives().size(), 2u);
  EXPECT_EQ(entry()->getDeferredCount(), 0);
}

TEST_F(DeferredRequestsTest, ClosedParkedRequestIsNotCalledAndFreesItsSlot) {
  unsigned long handle = open();
  sample(handle);
  std::string err;
  // Closing must make the registry skip the parked request, tracing that it is no longer valid,
  // while still freeing its slot.
  ASSERT_EQ(YGW_Close(handle, &err), 0) << err;
  onlineWithCache('S');
  EXPECT_TRUE(redrives().empty());
  EXPECT_TRUE(traced("no longer valid"));
  EXPECT_EQ(entry()->getDeferredCount(), 0);
}

class ReportRequestsTest : public DeferredRequestsTest {
 protected:
  // The fixed clock starts before the report request is stamped; demand reporting is set and
  // initialized for srv1 before reportMode makes the first sample park.
  void SetUp() override {
    DeferredRequestsTest::SetUp();
    QKV1_SetTestClock(kT0);
    cache = onlineWithCache('S');
    ASSERT_EQ(cache->addEntry(17, makeRow("fresh", 1), 0), 0);
    registry->setDemandReportingOption("ABC", "GROUP1", "srv1", 1);
    registry->initializeDemandReporting("ABC", "GROUP1", "srv1");
    std::lock_guard<std::mutex> g(state().mu);
    state().reportMode = true;
  }

  void useActionID(int32_t id) {
    std::lock_guard<std::mutex> g(state().mu);
    state().nextActionID = id;
  }
  bool parked(int count) {
    // Parking happens on the sample thread, so this polls until the count is reached.
    return waitUntil([&] { return entry()->getDeferredReportRequestCount() == count; });
  }
  static bool ready(std::future<std::vector<std::string>>& f) {
    return f.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready;
  }

  dataList* cache = nullptr;
};

TEST_F(ReportRequestsTest, ParkedUntilItsReportArrives) {
  useActionID(7);
  auto answer = sampleLater(open());
  ASSERT_TRUE(parked(1));
  EXPECT_FALSE(ready(answer));
  registry->redriveDeferredReportRequest("ABC", "GROUP1", "srv1", 7);
  EXPECT_EQ(answer.get().size(), 1u);  // the redriven sample answers from the cache
  EXPECT_EQ(entry()->getDeferredReportRequestCount(), 0);
  // Redriving an action ID nothing waits on leaves the count at 0 and must not fail.
  registry->redriveDeferredReportRequest("ABC", "GROUP1", "srv1", 7);  // not parked: a note
  EXPECT_EQ(entry()->getDeferredReportRequestCount(), 0);
}

TEST_F(ReportRequestsTest, DuplicateActionIDIsRedrivenAtOnce) {
  useActionID(9);
  auto first = sampleLater(open());
  ASSERT_TRUE(parked(1));
  auto second = sampleLater(open());
  // A second request with the same action ID is not parked beside the first; it is answered at
  // once, and the first keeps waiting.
  EXPECT_EQ(second.get().size(), 1u);
  EXPECT_EQ(entry()->getDeferredReportRequestCount(), 1);
  EXPECT_FALSE(ready(first));
  registry->redriveDeferredReportRequest("ABC", "GROUP1", "srv1", 9);
  EXPECT_EQ(first.get().size(), 1u);
}

TEST_F(ReportRequestsTest, ExpiresAtTheFirstPassAfterFifteenSeconds) {
  auto answer = sampleLater(open());
  ASSERT_TRUE(parked(1));
  // Passes at +3 to +15 keep the request, so expiry needs more than 15 seconds; the pass at +18
  // expires it and redrives it, which answers from the cache.
  for (int t = 3; t <= 15; t += 3) {
    QKV1_SetTestClock(kT0 + t);
    monitorPass();
    EXPECT_EQ(entry()->getDeferredReportRequestCount(), 1) << "at +" << t;
  }
  QKV1_SetTestClock(kT0 + 18);
  monitorPass();
  EXPECT_EQ(entry()->getDeferredReportRequestCount(), 0);
  EXPECT_EQ(entry()->getExpiredCount(), 1);
  EXPECT_EQ(answer.get().size(), 1u);
}

TEST_F(ReportRequestsTest, TurningDemandReportingOffRedrivesEveryParkedRequest) {
  auto a = sampleLater(open());
  ASSERT_TRUE(parked(1));
  auto b = sampleLater(open());
  ASSERT_TRUE(parked(2));
  registry->removeDeferredReportRequests("ABC", "GROUP1", "srv1");
  EXPECT_EQ(a.get().size(), 1u);
  EXPECT_EQ(b.get().size(), 1u);
  EXPECT_EQ(entry()->getDeferredReportRequestCount(), 0);
}

TEST_F(ReportRequestsTest, RequestThatCannotBeParkedIsRedrivenAtOnce) {
  // Demand reporting off for the source: nobody would deliver the report.
  registry->setDemandReportingOption("ABC", "GROUP1", "srv1", 0);
  EXPECT_EQ(sampleLater(open()).get().size(), 1u);
  EXPECT_EQ(entry()->getDeferredReportRequestCount(), 0);
  // An action ID that could never be released is not parked either.
  registry->setDemandReportingOption("ABC", "GROUP1", "srv1", 1);
  // A negative action ID is answered at once rather than parked.
  useActionID(-4);
  EXPECT_EQ(sampleLater(open()).get().size(), 1u);
  EXPECT_EQ(entry()->getDeferredReportRequestCount(), 0);
}

TEST_F(ReportRequestsTest, ClosedReportRequestIsNotCalledOnExpiry) {
  unsigned long handle = open();
  auto answer = std::async(std::launch::async, [handle] {
    std::vector<std::string> rows;
    std::string err;
    return YGW_Sample(handle, &rows, &err, 10000);  // ends with the close
  });
  ASSERT_TRUE(parked(1));
  std::string err;
  ASSERT_EQ(YGW_Close(handle, &err), 0) << err;
  // The sample ends with the close, so the parked entry refers to a closed request when the
  // monitor passes at +18.
  answer.wait();
  QKV1_SetTestClock(kT0 + 18);
  monitorPass();  // must not call through the closed request
  EXPECT_EQ(entry()->getDeferredReportRequestCount(), 0);
}

}  // namespace
