// Row caches in use by a sample or by the data thread while their source
// goes offline (its registry entry, and with it the cache, is removed) and
// online again. Under AddressSanitizer a cache freed while a user still
// reads it fails the run; the results show that the users kept working.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "dataList.h"
#include "dataThreadFixture.h"
#include "samplesList.h"
#include "tableManagerList.h"
#include "userDataInfo.h"
#include "userDataListEntry.h"
#include "waitOnDP.h"

using tabletest::Record;
using tabletest::waitUntil;

namespace {

constexpr int kRowSize = tabletest::kDataRowSize;
constexpr int kCachedRows = 200;

class RowCacheLifetimeTest : public tabletest::DataThreadFixture {
 protected:
  RowCacheLifetimeTest() : DataThreadFixture(5) {}

  // Online with a full cache of kCachedRows rows (one set), as the status
  // monitor and the data thread leave it.
  void onlineWithRows(userDataInfo* u, const char* source) {
    auto* cache = new dataList("APP", u->getTableName(), source, kRowSize, 60);
    cache->setColumnTable(u);
    for (int i = 0; i < kCachedRows; ++i)
      ASSERT_EQ(cache->addEntry(i == 0 ? 1 : 0, row(i), 0), 0);
    ASSERT_EQ(cache->addEntry(16, nullptr, 0), 0);
    online(u, source);
    ASSERT_EQ(registry->updateDataList("APP", u->getAttrGroup(), source, cache), 0);
  }
  void offline(userDataInfo* u, const char* source) {
    registry->removeEntry("APP", u->getTableName(), source);
  }
  static char* row(int32_t count) {
    char* r = static_cast<char*>(malloc(kRowSize));
    memset(r, ' ', kRowSize);
    memcpy(r + 32, "name", 4);
    memcpy(r + 40, &count, 4);
    return r;
  }
  unsigned long openReport(userDataInfo* u) {
    YGW_OpenParams params;
    params.table = u->getTableName();
    params.appl = "APPA01";
    params.sampleType = IntfSampleType_demand;
    params.subnodes = {"srv1:APPA01"};
    unsigned long h = 0;
    std::string err;
    EXPECT_EQ(YGW_Open(params, &h, &err), 0) << err;
    return h;
  }
};

TEST_F(RowCacheLifetimeTest, SamplesWhileTheSourceGoesOfflineAndOnline) {
  userDataInfo* u = group();
  onlineWithRows(u, "srv1");
  constexpr int kSamplers = 3;
  constexpr int kCycles = 1000;
  std::vector<unsigned long> handles;
  for (int i = 0; i < kSamplers; ++i) handles.push_back(openReport(u));

  std::atomic<bool> done{false};
  std::atomic<int> full{0}, empty{0}, other{0}, failed{0};
  std::vector<std::thread> samplers;
  for (int i = 0; i < kSamplers; ++i) {
    samplers.emplace_back([&, i] {
      while (!done) {
        std::vector<std::string> rows;
        std::string err;
        if (YGW_Sample(handles[static_cast<size_t>(i)], &rows, &err) != 0) {
          ++failed;
          continue;
        }
        // A cache is recorded only when it is full, so a sample sees all
        // of its rows or, with the source offline, none.
        if (rows.size() == static_cast<size_t>(kCachedRows))
          ++full;
        else if (rows.empty())
          ++empty;
        else
          ++other;
      }
    });
  }
  for (int i = 0; i < kCycles; ++i) {
    offline(u, "srv1");
    onlineWithRows(u, "srv1");
  }
  // Let the samplers see the last cache before they stop.
  EXPECT_TRUE(waitUntil([&] { return full.load() > kSamplers; }));
  done = true;
  for (std::thread& t : samplers) t.join();

  EXPECT_EQ(failed.load(), 0);
  EXPECT_EQ(other.load(), 0);
  EXPECT_GT(full.load(), 0);
}

TEST_F(RowCacheLifetimeTest, RecordsWhileTheSourceGoesOfflineAndOnline) {
  userDataInfo* u = group();
  online(u, "srv1");
  constexpr int kCycles = 1000;
  std::atomic<bool> done{false};
  std::thread sender([&] {
    for (int32_t n = 1; !done; ++n) {
      send(Record("srv1", 17).text("rec").int32(n).text("k"));
      if (n % 8 == 0) std::this_thread::yield();
    }
  });
  for (int i = 0; i < kCycles; ++i) {
    offline(u, "srv1");
    online(u, "srv1");
    if (i % 16 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  done = true;
  sender.join();
  // The data thread lives on: a last record reaches the current cache.
  unsigned long h = openReport(u);
  ASSERT_TRUE(waitUntil([&] {
    send(Record("srv1", 17).text("last").int32(-7).text("k"));
    std::vector<std::string> rows;
    std::string err;
    EXPECT_EQ(YGW_Sample(h, &rows, &err), 0) << err;
    for (const std::string& r : rows)
      if (r.size() == static_cast<size_t>(kRowSize) && count(r.data()) == -7) return true;
    return false;
  }));
}

}  // namespace
