// The provider data thread against a fake hub: records become rows of the
// source's row cache and reach the framework's samples and event requests;
// source names, empty values, the end of a set, a source the registry does
// not know yet, a stop during that wait, an event group without a manager,
// and the action log lines.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "dataList.h"
#include "dataThreadFixture.h"
#include "samplesList.h"
#include "tableManagerList.h"
#include "userDataInfo.h"
#include "userDataListEntry.h"
#include "waitOnDP.h"
#include "yqz_gravena_manager.h"

using tabletest::Datagram;
using tabletest::DataThreadFixture;
using tabletest::FakeHub;
using tabletest::Record;
using tabletest::waitUntil;

namespace {

// kRowSize is the fixture's row size for this group.
constexpr int kRowSize = tabletest::kDataRowSize;

class DataThreadTest : public DataThreadFixture {
 protected:
  // The 20 passed to the fixture is the retry wait that NewSourceWaitsUntilTheRegistryKnowsIt
  // counts in 20 ms steps.
  DataThreadTest() : DataThreadFixture(20) {}

  // Polls the registry until the cache for this table and source holds at least rows rows. On
  // timeout, it returns what the last poll found, which may be null or a cache that is still
  // short.
  dataList* cacheOf(userDataInfo* u, const char* source, int rows) {
    dataList* cache = nullptr;
    waitUntil([&] {
      cache = registry->getDataList("APP", u->getTableName(), source);
      return cache != nullptr && cache->getNoOfElements() >= rows;
    });
    return cache;
  }
  // Opens a demand request for one subnode, takes a single sample and closes the request. Failures
  // are reported through EXPECT, and the rows are returned regardless.
  std::vector<std::string> report(userDataInfo* u, const char* subnode) {
    YGW_OpenParams params;
    params.table = u->getTableName();
    params.appl = "APPA01";
    params.sampleType = IntfSampleType_demand;
    params.subnodes = {subnode};
    unsigned long h = 0;
    std::string err;
    EXPECT_EQ(YGW_Open(params, &h, &err), 0) << err;
    std::vector<std::string> rows;
    EXPECT_EQ(YGW_Sample(h, &rows, &err), 0) << err;
    EXPECT_EQ(YGW_Close(h, &err), 0) << err;
    return rows;
  }
};

TEST_F(DataThreadTest, RecordBecomesARowOfTheSourcesTable) {
  userDataInfo* u = group('P');
  online(u, "srv1");
  send(Record("srv1", 17).text("abc").int32(42).text("k1"));
  ASSERT_NE(cacheOf(u, "srv1", 1), nullptr);
  std::vector<std::string> rows = report(u, "srv1:APPA01");
  ASSERT_EQ(rows.size(), 1u);
  const std::string& r = rows[0];
  ASSERT_EQ(r.size(), static_cast<size_t>(kRowSize));
  // A row begins with the subnode blank-padded to 32 bytes. The 8-byte text follows at offset 32,
  // the integer read by count() comes next, and the 4-byte key sits at offset 44.
  EXPECT_EQ(r.substr(0, 32), std::string("srv1:APPA01") + std::string(21, ' '));
  EXPECT_EQ(r.substr(32, 8), "abc     ");
  EXPECT_EQ(count(r.data()), 42);
  EXPECT_EQ(r.substr(44, 4), "k1  ");
}

TEST_F(DataThreadTest, KeyedGroupKeepsOneRowPerKey) {
  userDataInfo* u = group('K');
  online(u, "srv1");
  // Key k1 arrives twice, and the later value 3 replaces 1. Arrival is asynchronous, so the report
  // is polled and either row order is accepted.
  send(Record("srv1", 17).text("a").int32(1).text("k1"));
  send(Record("srv1", 17).text("b").int32(2).text("k2"));
  send(Record("srv1", 17).text("c").int32(3).text("k1"));
  ASSERT_TRUE(waitUntil([&] {
    std::vector<std::string> rows = report(u, "srv1:APPA01");
    if (rows.size() != 2) return false;
    return (count(rows[0].data()) == 3 && count(rows[1].data()) == 2) ||
           (count(rows[0].data()) == 2 && count(rows[1].data()) == 3);
  }));
}

TEST_F(DataThreadTest, SourceNamesOfRecords) {
  // Sets the instance name to "P" so that a "P_" prefix is recognised.
  YQZ0_UpdateProductSpec(YQZ2_INSTANCE_NAME, "P");
  userDataInfo* u = group('P');
  std::string longName(40, 'x');
  longName.replace(0, 3, "abc");
  longName.replace(39, 1, "z");
  struct {
    std::string sent, kept;
  } cases[] = {
      {"SRVA.PART2", "SRVA"},
      {"10.1.2.3", "10.1.2.3"},
      {"P_10.1.2.3", "P_10.1.2.3"},
      {"Q_10.1.2.3", "Q_10"},
      {longName, longName.substr(8)},
  };
  for (auto& c : cases) {
    online(u, c.kept.c_str());
    send(Record(c.sent, 17).text("v").int32(1).text("k"));
    EXPECT_NE(cacheOf(u, c.kept.c_str(), 1), nullptr) << c.sent;
  }
}

TEST_F(DataThreadTest, EmptyValuesMarkTextsAndZeroIntegers) {
  userDataInfo* u = group('P');
  online(u, "srv1");
  // An empty text is kept as '^' followed by blanks, and an empty integer becomes 0.
  send(Record("srv1", 17).empty('D').empty('A').text("k"));
  dataList* cache = cacheOf(u, "srv1", 1);
  ASSERT_NE(cache, nullptr);
  ASSERT_NE(cache->getList(), nullptr);
  const char* row = cache->getList()->getRow();
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(std::string(row + 32, 8), "^       ");
  EXPECT_EQ(count(row), 0);
}

TEST_F(DataThreadTest, ControlField255EndsTheSetWithoutARow) {
  userDataInfo* u = group('P');
  online(u, "srv1");
  send(Record("srv1", 1).text("a").int32(1).text("k1"));
  // Control field 255 marks the set as complete without adding a row, so exactly one row, the
  // value 1, is reported.
  send(Record("srv1", 255));
  dataList* cache = nullptr;
  ASSERT_TRUE(waitUntil([&] {
    cache = registry->getDataList("APP", u->getTableName(), "srv1");
    if (cache == nullptr) return false;
    // The data thread links the set under the cache's lock.
    pthread_mutex_lock(cache->getMutex());
    const bool complete = cache->getBEList() != nullptr && cache->getBEList()->isComplete();
    pthread_mutex_unlock(cache->getMutex());
    return complete;
  }));
  std::vector<std::string> rows = report(u, "srv1:APPA01");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(count(rows[0].data()), 1);
}

TEST_F(DataThreadTest, NewSourceWaitsUntilTheRegistryKnowsIt) {
  userDataInfo* u = group('P');
  // The record is sent before the source is online. It is held and retried, not dropped, and
  // arrives with its value 9 once online() registers the source.
  send(Record("srv3", 17).text("late").int32(9).text("k"));
  usleep(200000);  // several retries of 20 ms
  EXPECT_EQ(registry->getDataList("APP", u->getTableName(), "srv3"), nullptr);
  online(u, "srv3");
  dataList* cache = cacheOf(u, "srv3", 1);
  ASSERT_NE(cache, nullptr);
  EXPECT_EQ(count(cache->getList()->getRow()), 9);
}

TEST_F(DataThreadTest, StopDuringTheRetryWaitEndsTheThread) {
  // With a 60 s retry wait, the only way the thread can leave the wait promptly is the stop.
  waitOnDP_setRetryWaitMs(60000);  // only the stop can end this wait
  group('P');
  // The trace mask is switched only around the wait for the registry message, so the message is
  // captured.
  QTR1_SetMasks("0x90");
  send(Record("nowhere", 17).text("x").int32(1).text("k"));
  // The thread is at its registry entry, which never comes.
  const bool waiting = waitUntil([&] { return traced("No dataList found for applKey<APP>"); }, 60000);
  QTR1_SetMasks("0x80");
  ASSERT_TRUE(waiting);
  // Clearing the entries stops the data thread. Once it has ended, the hub receives a waitOnData
  // request naming GROUP1.
  entries.clear();  // returns once the thread has ended
  Datagram d;
  ASSERT_TRUE(hub.receiveRequest(DCH_dc_waitOnData, &d));  // the withdrawal
  EXPECT_EQ(FakeHub::texts(d, DCH_attrGroup), std::vector<std::string>{"GROUP1"});
}

TEST_F(DataThreadTest, EventGroupWithoutManagerEndsItsThreadAtTheFirstRecord) {
  tableManagerList* list = getTableManagerList();
  // Without a manager list while the group is created, the event table is never recorded.
  setTableManagerList(nullptr);  // the table is never recorded
  userDataInfo* u = group('E');
  // The list is restored, but the group still has no manager entry.
  setTableManagerList(list);
  online(u, "srv1");
  send(Record("srv1", 17).text("e").int32(1).text("k"));
  // The first record finds no table manager, and the thread exits.
  ASSERT_TRUE(waitUntil([&] { return traced("Error: getting TableManager for <APPA01/"); }));
  EXPECT_TRUE(waitUntil([&] {
    return traced("Exiting data collection thread for applKey <APP> attrGroup <GROUP1>");
  }));
  // The thread reported its end: the column table is deleted without a wait.
  EXPECT_TRUE(waitUntil([&] { return u->getClientObject() == nullptr; }));
  entries.clear();
}

// Opens an event request for situation EVT on one subnode before the record is sent.
TEST_F(DataThreadTest, EventRowsReachOpenEventRequests) {
  userDataInfo* u = group('E');
  online(u, "srv1");
  YGW_OpenParams params;
  params.table = u->getTableName();
  params.appl = "APPA01";
  params.sampleType = IntfSampleType_event;
  params.situation = "EVT";
  params.subnodes = {"srv1:APPA01"};
  unsigned long h = 0;
  std::string err;
  ASSERT_EQ(YGW_Open(params, &h, &err), 0) << err;
  send(Record("srv1", 17).text("ev").int32(77).text("k"));
  std::vector<std::string> rows;
  // YGW_Events waits up to 5000 ms for the event row.
  ASSERT_EQ(YGW_Events(h, &rows, &err, 5000), 0) << err;
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(count(rows[0].data()), 77);
  EXPECT_EQ(rows[0].substr(0, 11), "srv1:APPA01");
}

std::string actionRow(int32_t id, const char* result) {
  // Builds a 1748-byte action row with fields at fixed offsets. The id is copied in native byte
  // order into the last 4 bytes.
  std::string row(1748, ' ');
  row.replace(48, 5, "owner");
  row.replace(112, 4, "node");
  row.replace(144, 4, "name");
  row.replace(400, 5, "parms");
  row.replace(1424, 2, "ok");
  row.replace(1488, strlen(result), result);
  memcpy(&row[1744], &id, 4);
  return row;
}

TEST_F(DataThreadTest, ActionRowsWriteTheActionLog) {
  // The messages already queued are taken first, so only the lines written by this test are
  // counted.
  YGW_Messages();
  std::string withResult = actionRow(7, "          done");
  processOptLog(withResult.data(), static_cast<int>(withResult.size()));
  std::string blank = actionRow(8, "                                late");
  // This row's result has only blanks in its first 32 characters, so it gets the status line but
  // no result line.
  processOptLog(blank.data(), static_cast<int>(blank.size()));
  std::vector<std::string> lines;
  for (auto& m : YGW_Messages())
    if (m.find("QFACTION") != std::string::npos) lines.push_back(m);
  // Three lines in all: the status line and a "7 done" result line for row 7, then the status line
  // for row 8. Leading blanks of the result are dropped.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_NE(lines[0].find("7 owner node STATUS=ok name parms"), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find("7 done"), std::string::npos) << lines[1];
  EXPECT_NE(lines[2].find("8 owner node STATUS=ok name parms"), std::string::npos) << lines[2];
}

}  // namespace
