// Row cache: sample types against control fields, time to live on a fixed
// clock, keyed rows, sets, events, and additions racing samples.
#include "dataList.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "agentSettings.h"
#include "qkv1.h"
#include "qtr1.h"
#include "qyogx.h"

namespace {

constexpr time_t kT0 = 1700000000;

// Row of the test group: ORIGINNODE, then QF1 text 8, QF2 int 4, QF3 text 8,
// QF4 int 4, QF5 text 8.
struct column {
  int offset, length;
};
const column kColumns[] = {{0, 32}, {32, 8}, {40, 4}, {44, 8}, {52, 4}, {56, 8}};
constexpr int kRowSize = 64;

class testLayout : public rowLayout {
 public:
  explicit testLayout(char type) : _type(type) {}
  char sampleType() const override { return _type; }
  int noOfColumns() const override { return 6; }
  int rowSize() const override { return kRowSize; }
  int columnOffset(int col) const override { return kColumns[col].offset; }
  int columnLength(int col) const override { return kColumns[col].length; }

 private:
  char _type;
};

// A framework request outside the framework that records what the cache
// hands it; `answers` scripts AddData's results (0 once they run out).
class captureRequest : public qyogx {
 public:
  captureRequest() : qyogx(nullptr, nullptr, nullptr) {}
  unsigned long TakeSample() override { return 0; }
  unsigned long AddData(char* rows, int n) override {
    EXPECT_EQ(n, kRowSize);
    offered.emplace_back(rows, (size_t)n);
    if (answers.empty()) return 0;
    unsigned long rc = answers.front();
    answers.erase(answers.begin());
    return rc;
  }
  std::vector<std::string> offered;
  std::vector<unsigned long> answers;
};

class eventSink : public eventRowTarget {
 public:
  int EventArrived(char* row, int rowSize) override {
    rows.emplace_back(row, (size_t)rowSize);
    return 0;
  }
  std::vector<std::string> rows;
};

struct rowValues {
  std::string qf1 = "";
  int32_t qf2 = 0;
  std::string qf3 = "";
  int32_t qf4 = 0;
  std::string qf5 = "";
};

char* makeRow(const rowValues& v) {
  char* row = static_cast<char*>(malloc(kRowSize));
  memset(row, ' ', kRowSize);
  memcpy(row + 32, v.qf1.data(), std::min<size_t>(v.qf1.size(), 8));
  memcpy(row + 40, &v.qf2, 4);
  memcpy(row + 44, v.qf3.data(), std::min<size_t>(v.qf3.size(), 8));
  memcpy(row + 52, &v.qf4, 4);
  memcpy(row + 56, v.qf5.data(), std::min<size_t>(v.qf5.size(), 8));
  return row;
}

std::string text(const std::string& row, int col) {
  std::string s = row.substr((size_t)kColumns[col].offset, (size_t)kColumns[col].length);
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

int32_t integer(const std::string& row, int col) {
  int32_t v;
  memcpy(&v, row.data() + kColumns[col].offset, 4);
  return v;
}

class DataListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    QTR1_InstallMemorySink();
    resetAgentSettings();
    readAgentSettings();
    QKV1_SetTestClock(kT0);
    use('S');
  }
  void TearDown() override {
    delete cache;
    QKV1_ClearTestClock();
    QTR1_RemoveMemorySink();
  }

  bool traced(const std::string& text) {
    for (const std::string& line : QTR1_TakeLines())
      if (line.find(text) != std::string::npos) return true;
    return false;
  }

  void use(char type, int32_t ttl = 60) {
    delete cache;
    layout = testLayout(type);
    cache = new dataList("ABC", "ABC123401", "srv1", kRowSize, ttl);
    cache->setColumnTable(&layout);
  }

  // Adds a row the way the data thread does: a refused row is freed here.
  int add(short controlField, char* row, short missing = 0) {
    int rc = cache->addEntry(controlField, row, missing);
    if (rc != 0) free(row);
    return rc;
  }
  int add(short controlField, const rowValues& v, short missing = 0) {
    return add(controlField, makeRow(v), missing);
  }
  int single(const std::string& qf1) { return add(17, rowValues{qf1}); }

  std::vector<std::string> sample(time_t lastSampleTime = 0) {
    captureRequest request;
    int stored = cache->emitToOGX(&request, "node:ABC01", lastSampleTime);
    EXPECT_EQ(stored, (int)request.offered.size());
    return request.offered;
  }
  std::vector<std::string> sampledQF1(time_t lastSampleTime = 0) {
    std::vector<std::string> out;
    for (const std::string& row : sample(lastSampleTime)) out.push_back(text(row, 1));
    return out;
  }

  testLayout layout{'S'};
  dataList* cache = nullptr;
};

using names = std::vector<std::string>;

// What a fresh cache answers for each control field, per sample type; "set"
// cases first open a set with control field 1.
TEST_F(DataListTest, ControlFieldTable) {
  struct tcase {
    char type;
    short controlField;
    bool afterBegin;
    int rc;
  } cases[] = {
      {'E', 17, false, 0}, {'P', 17, false, 0}, {'S', 17, false, 0}, {'K', 17, false, 0},
      {'E', 1, false, 0},  {'P', 1, false, 0},  {'S', 1, false, 0},  {'K', 1, false, 0},
      {'E', 0, false, 1},  {'P', 0, false, 1},  {'S', 0, false, 1},  {'K', 0, false, 1},
      {'E', 16, false, 1}, {'S', 16, false, 1}, {'E', 0, true, 0},   {'S', 16, true, 0},
      {'P', 16, true, 0},  {'K', 0, true, 0},   {'E', 221, false, 1}, {'P', 221, false, 1},
      {'S', 222, false, 1}, {'K', 221, false, 1}, {'K', 222, false, 1}, {'E', 255, false, 1},
      {'S', 255, false, 1}, {'K', 2, false, 1},
  };
  for (const tcase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.type << " cf=" << c.controlField
                                    << (c.afterBegin ? " after begin" : ""));
    use(c.type);
    if (c.afterBegin) {
      ASSERT_EQ(add(1, rowValues{"begin"}), 0);
    }
    EXPECT_EQ(add(c.controlField, rowValues{"r"}), c.rc);
  }
}

TEST_F(DataListTest, PurgeKeepsOnlyNewestSingleRow) {
  use('P');
  single("a");
  single("b");
  single("c");
  EXPECT_EQ(sampledQF1(), names{"c"});
  EXPECT_EQ(cache->getNoOfElements(), 1);
}

TEST_F(DataListTest, PurgeInSetModeRemovesEarlierSets) {
  use('P');
  add(1, rowValues{"s1a"});
  add(16, rowValues{"s1b"});
  add(1, rowValues{"s2a"});
  add(0, rowValues{"s2b"});
  add(16, rowValues{"s2c"});
  EXPECT_EQ(sampledQF1(), (names{"s2a", "s2b", "s2c"}));
  EXPECT_EQ(cache->getNoOfElements(), 1);
}

TEST_F(DataListTest, PurgeAtSingleRowWorksOnTheModeTheCacheWasIn) {
  use('P');
  single("old");
  add(1, rowValues{"s1"});
  add(16, rowValues{"s2"});
  EXPECT_EQ(sampledQF1(), (names{"s1", "s2"}));
  single("new");
  // The sets went; the single row cached before them stayed.
  EXPECT_EQ(cache->getBEList(), nullptr);
  EXPECT_EQ(sampledQF1(), (names{"old", "new"}));
}

// Time to live 60 on a fixed clock: a sample without a last-sample time
// cleans up first; one with it only skips rows older than the TTL.
TEST_F(DataListTest, SampledRowTimeToLive) {
  struct tcase {
    long age;
    bool withLastSample;
    size_t emitted;
    int keptAfter;
  } cases[] = {
      {59, false, 1, 1}, {60, false, 0, 0}, {61, false, 0, 0},
      {59, true, 1, 1},  {60, true, 1, 1},  {61, true, 0, 1},
  };
  for (const tcase& c : cases) {
    SCOPED_TRACE(testing::Message() << "age " << c.age << (c.withLastSample ? " last" : ""));
    QKV1_SetTestClock(kT0);
    use('S');
    single("row");
    QKV1_SetTestClock(kT0 + c.age);
    EXPECT_EQ(sample(c.withLastSample ? kT0 : 0).size(), c.emitted);
    EXPECT_EQ(cache->getNoOfElements(), c.keptAfter);
  }
}

TEST_F(DataListTest, LastSampleTimeSkipsRowsAlreadyHandedOn) {
  single("early");
  QKV1_AdvanceTestClock(10);
  single("late");
  EXPECT_EQ(sampledQF1(kT0 + 5), names{"late"});
  EXPECT_EQ(sampledQF1(kT0), (names{"early", "late"}));
}

// The clean-up trigger and the event limit come from the agent settings.
struct limits {
  const char* cleanupTrigger;  // null: unset, the default
  const char* maxEventEntries;
};
void applyLimits(const limits& l) {
  if (l.cleanupTrigger) setenv("YQZA_CLEANUP_TRIGGER", l.cleanupTrigger, 1);
  else unsetenv("YQZA_CLEANUP_TRIGGER");
  if (l.maxEventEntries) setenv("YQZA_MAX_EVENT_ENTRIES", l.maxEventEntries, 1);
  else unsetenv("YQZA_MAX_EVENT_ENTRIES");
  resetAgentSettings();
  readAgentSettings();
}
const limits kLimits[] = {{nullptr, nullptr}, {"4", "3"}};

TEST_F(DataListTest, CleanupRunsEveryTriggerAdditions) {
  for (const limits& l : kLimits) {
    applyLimits(l);
    const int trigger = getCleanupTrigger();
    ASSERT_EQ(trigger, l.cleanupTrigger ? atoi(l.cleanupTrigger) : 10);
    for (char type : {'S', 'K'}) {
      SCOPED_TRACE(testing::Message() << type << " trigger " << trigger);
      QKV1_SetTestClock(kT0);
      use(type);
      // Without key records every keyed row is a new one.
      for (int i = 1; i < trigger; ++i) single("r" + std::to_string(i));
      QKV1_SetTestClock(kT0 + 120);
      EXPECT_EQ(cache->getNoOfElements(), trigger - 1);
      single("last");  // the trigger-th addition cleans up the aged rows
      EXPECT_EQ(cache->getNoOfElements(), 1);
      for (int i = 1; i < trigger; ++i) single("n" + std::to_string(i));
      QKV1_SetTestClock(kT0 + 240);
      // Counter was reset: trigger - 1 more additions clean nothing.
      EXPECT_EQ(cache->getNoOfElements(), trigger);
    }
  }
  applyLimits({nullptr, nullptr});
}

TEST_F(DataListTest, SetCleanupRunsOnlyAtTheTriggerBegin) {
  const int trigger = getCleanupTrigger();
  for (int i = 1; i < trigger; ++i) {
    add(1, rowValues{"b"});
    add(16, rowValues{"e"});
  }
  QKV1_SetTestClock(kT0 + 120);
  add(0, rowValues{"more"});  // set rows do not count
  EXPECT_EQ(cache->getNoOfElements(), trigger - 1);
  add(1, rowValues{"b"});
  EXPECT_EQ(cache->getNoOfElements(), 1);
}

TEST_F(DataListTest, KeyedRowsReplaceByKeyColumns) {
  use('K');
  cache->addKey(2, 1, kColumns[2].offset, kColumns[2].length);
  cache->addKey(5, 2, kColumns[5].offset, kColumns[5].length);
  add(17, rowValues{"first", 1, "x", 0, "A"});
  add(17, rowValues{"second", 1, "y", 0, "A"});  // same keys: replaces
  add(17, rowValues{"third", 1, "z", 0, "B"});   // QF5 differs
  add(17, rowValues{"fourth", 2, "z", 0, "A"});  // QF2 differs
  EXPECT_EQ(cache->getNoOfElements(), 3);
  EXPECT_EQ(sampledQF1(), (names{"second", "third", "fourth"}));
}

TEST_F(DataListTest, KeyedRowWithMissingValuesUpdatesOnlyGivenColumns) {
  use('K');
  cache->addKey(2, 1, kColumns[2].offset, kColumns[2].length);
  add(17, rowValues{"keep", 7, "old3", 44, "old5"});
  // QF1 and QF5 missing ("^"), QF4 missing integer sent as zero.
  add(17, rowValues{"^", 7, "new3", 0, "^"}, 1);
  std::vector<std::string> rows = sample();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(text(rows[0], 1), "keep");
  EXPECT_EQ(integer(rows[0], 2), 7);
  EXPECT_EQ(text(rows[0], 3), "new3");
  EXPECT_EQ(integer(rows[0], 4), 0);
  EXPECT_EQ(text(rows[0], 5), "old5");
  EXPECT_EQ(cache->getNoOfElements(), 1);
}

TEST_F(DataListTest, ColumnTableOfAnotherRowSizeIsRefused) {
  use('K');
  class widerLayout : public testLayout {
   public:
    widerLayout() : testLayout('K') {}
    int rowSize() const override { return kRowSize + 8; }
  } wider;
  cache->setColumnTable(&wider);
  EXPECT_TRUE(traced("differs from dataList"));
  cache->addKey(2, 1, kColumns[2].offset, kColumns[2].length);
  add(17, rowValues{"a", 1});
  add(17, rowValues{"^", 1, "b"}, 1);
  EXPECT_EQ(cache->getNoOfElements(), 1);  // still the keyed layout of 64 bytes
}

TEST_F(DataListTest, KeyDeletions) {
  use('K');
  cache->addKey(2, 1, kColumns[2].offset, kColumns[2].length);
  cache->addKey(5, 2, kColumns[5].offset, kColumns[5].length);
  add(17, rowValues{"a", 1, "", 0, "X"});
  add(17, rowValues{"b", 1, "", 0, "Y"});
  add(17, rowValues{"c", 2, "", 0, "X"});
  // 221 needs every key; no match leaves the row to the caller.
  EXPECT_EQ(add(221, rowValues{"", 1, "", 0, "Z"}), 1);
  EXPECT_EQ(add(221, rowValues{"", 2, "", 0, "X"}), 0);
  EXPECT_EQ(sampledQF1(), (names{"a", "b"}));
  // 222 needs only the first key and removes the oldest match.
  EXPECT_EQ(add(222, rowValues{"", 1, "", 0, "whatever"}), 0);
  EXPECT_EQ(sampledQF1(), names{"b"});
  EXPECT_EQ(cache->getNoOfElements(), 1);
}

TEST_F(DataListTest, KeyRecordsAreLimitedAndStayInsideTheRow) {
  use('K');
  for (int i = 0; i < 6; ++i) cache->addKey(1, 2, 32, 8);
  EXPECT_EQ(cache->getKeyDataCount(), dataList::kMaxKeys);
  EXPECT_TRUE(traced("Warning: Maximum number of attribute keys allowed is 5."));
  use('K');
  cache->addKey(9, 2, 60, 8);  // past the 64-byte row
  EXPECT_EQ(cache->getKeyDataCount(), 0);
}

TEST_F(DataListTest, EventCacheDropsOldestAtTheLimit) {
  for (const limits& l : kLimits) {
    applyLimits(l);
    const int max = getMaxEventEntries();
    ASSERT_EQ(max, l.maxEventEntries ? atoi(l.maxEventEntries) : 100);
    SCOPED_TRACE(max);
    use('E');
    for (int i = 0; i <= max; ++i) single("e" + std::to_string(i));
    EXPECT_EQ(cache->getNoOfElements(), max);
    names rows = sampledQF1();
    ASSERT_EQ((int)rows.size(), max);
    EXPECT_EQ(rows.front(), "e1");
    EXPECT_EQ(rows.back(), "e" + std::to_string(max));
    // Events never age out.
    QKV1_AdvanceTestClock(3600);
    cache->cleanupEntries('E', 1);
    EXPECT_EQ(cache->getNoOfElements(), max);
  }
  applyLimits({nullptr, nullptr});
}

TEST_F(DataListTest, SetIsEmittedOnlyOnceComplete) {
  add(1, rowValues{"r1"});
  add(0, rowValues{"r2"});
  EXPECT_TRUE(sample().empty());
  // Control field 255 arrives as 16 without a row.
  EXPECT_EQ(add(16, nullptr), 0);
  EXPECT_EQ(sampledQF1(), (names{"r1", "r2"}));
}

TEST_F(DataListTest, IncompleteSetIsCleanedUpAtItsTimeToLive) {
  add(1, rowValues{"open"});
  QKV1_SetTestClock(kT0 + 59);
  cache->cleanupEntries('S', 1);
  EXPECT_EQ(cache->getNoOfElements(), 1);
  QKV1_SetTestClock(kT0 + 60);
  cache->cleanupEntries('S', 1);
  EXPECT_EQ(cache->getNoOfElements(), 0);
  EXPECT_EQ(cache->getBEList(), nullptr);
  // The open set went with it: a set row now has no set to join.
  EXPECT_EQ(add(0, rowValues{"late"}), 1);
}

TEST_F(DataListTest, EmptyListLeavesSets) {
  single("single");
  add(1, rowValues{"s"});
  add(16, rowValues{"e"});
  EXPECT_EQ(cache->emptyList(), 0);
  EXPECT_EQ(cache->getList(), nullptr);
  EXPECT_EQ(cache->getNoOfElements(), 1);
  EXPECT_EQ(sampledQF1(), (names{"s", "e"}));
}

TEST_F(DataListTest, EmitWritesOriginNodeAndHonoursAddDataAnswers) {
  single("a");
  single("b");
  single("c");
  captureRequest request;
  request.answers = {2, 0, 1};  // filtered out, stored, failed
  EXPECT_EQ(cache->emitToOGX(&request, "a-node-name-longer-than-32-characters", 0), 1);
  ASSERT_EQ(request.offered.size(), 3u);
  EXPECT_EQ(request.offered[0].substr(0, 32), "a-node-name-longer-than-32-chara");
  EXPECT_EQ(text(request.offered[1], 1), "b");
  captureRequest shortName;
  cache->emitToOGX(&shortName, "n1", 0);
  EXPECT_EQ(shortName.offered[0].substr(0, 32), "n1" + std::string(30, ' '));
}

TEST_F(DataListTest, EmitEventHandsNewestRowToManager) {
  use('E');
  eventSink sink;
  EXPECT_EQ(cache->emitEvent(&sink, "node"), 0);  // nothing cached yet
  EXPECT_TRUE(sink.rows.empty());
  single("e1");
  single("e2");
  EXPECT_EQ(cache->emitEvent(&sink, "node:ABC01"), 0);
  ASSERT_EQ(sink.rows.size(), 1u);
  EXPECT_EQ(text(sink.rows[0], 1), "e2");
  EXPECT_EQ(text(sink.rows[0], 0), "node:ABC01");
  EXPECT_EQ(cache->emitEvent(nullptr, "node"), 0);
  EXPECT_EQ(sink.rows.size(), 1u);
}

// A data thread adding keyed and set rows while framework threads sample with
// clean-up: the cache must stay consistent (run under the sanitizers).
TEST_F(DataListTest, AdditionsRaceSamplesWithCleanup) {
  use('S', 0);  // TTL 0: every clean-up removes everything it sees
  std::atomic<bool> stop{false};
  std::vector<std::thread> samplers;
  for (int t = 0; t < 3; ++t) {
    samplers.emplace_back([&] {
      while (!stop) {
        captureRequest request;
        cache->emitToOGX(&request, "n", 0);
      }
    });
  }
  for (int i = 0; i < 3000; ++i) {
    switch (i % 4) {
      case 0: add(1, rowValues{"b"}); break;
      case 1: add(0, rowValues{"m"}); break;
      case 2: add(16, rowValues{"e"}); break;
      default: single("s"); break;
    }
  }
  stop = true;
  for (std::thread& t : samplers) t.join();
  // The count matches both rings.
  int inRings = 0;
  if (beginEndList* set = cache->getBEList()) {
    beginEndList* s = set;
    do {
      ++inRings;
      s = s->getNext();
    } while (s != set);
  }
  if (dataListEntry* entry = cache->getList()) {
    dataListEntry* e = entry;
    do {
      ++inRings;
      e = e->getNext();
    } while (e != entry);
  }
  EXPECT_EQ(cache->getNoOfElements(), inRings);
  cache->cleanupEntries('S', 1);
  single("after");
  EXPECT_EQ(sampledQF1(kT0), names{"after"});
}

}  // namespace
