// Sample registry: keys, move to the head, subnode status, removal, and the
// slots of parked sample requests (without the framework; the redrive paths
// through the framework stand-in are in deferredRequests_test.cpp).
#include "samplesList.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "agentSettings.h"
#include "dataList.h"
#include "qtr1.h"
#include "qyogx.h"
#include "vuvi.h"
#include "yqz0.h"

namespace {

// A request object outside the framework: its handle is 0, so UseHandle never
// finds it, as for a request that has been closed.
class closedRequest : public qyogx {
 public:
  closedRequest() : qyogx(nullptr, nullptr, nullptr) {}
  unsigned long TakeSample() override { return 0; }
};

class SamplesListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    QTR1_InstallMemorySink();
    configure({});
    registry = new samplesList();
  }
  void TearDown() override {
    delete registry;
    configure({});
    QTR1_RemoveMemorySink();
  }

  // Fixes the agent settings from the given variables (others unset).
  static void configure(const std::vector<std::pair<const char*, const char*>>& vars) {
    for (const char* name : {"YQZA_MAX_DEFERRED_REQUEST", "YQZA_MAX_DEFERRED_REPORT_REQUEST",
                             "YQZA_DEMAND_REPORT", "YQZA_REPORT_REQUEST_EXPIRATION"})
      unsetenv(name);
    for (const auto& v : vars) setenv(v.first, v.second, 1);
    resetAgentSettings();
    readAgentSettings();
  }

  bool traced(const std::string& text) {
    for (const std::string& line : QTR1_TakeLines())
      if (line.find(text) != std::string::npos) return true;
    return false;
  }

  // A source of application ABCAPP, release 01, online.
  std::string online(const char* table, const char* group, const char* source) {
    char* name = registry->onlineEntry("ABCAPP", table, group, "01", source, nullptr);
    return name != nullptr ? std::string(name) : std::string();
  }

  std::vector<std::string> walkSources() {
    std::vector<std::string> out;
    samplesListEntry* head = registry->getHead();
    if (head == nullptr) return out;
    samplesListEntry* e = head;
    do {
      out.push_back(e->getSourceName());
      e = e->getNext();
    } while (e != head);
    return out;
  }

  samplesList* registry = nullptr;
};

TEST_F(SamplesListTest, EntriesAreKeyedByApplicationTableAndSource) {
  EXPECT_EQ(online("ABC111101", "GROUP1", "srv1"), "srv1:ABCAPP01");
  EXPECT_EQ(online("ABC222201", "GROUP2", "srv1"), "srv1:ABCAPP01");
  EXPECT_EQ(online("ABC111101", "GROUP1", "srv2"), "srv2:ABCAPP01");
  EXPECT_EQ(registry->getNoOfElements(), 3);

  auto* cache = new dataList("ABC", "ABC111101", "srv2", 64, 60);
  EXPECT_EQ(registry->getDataList("ABC", "ABC111101", "srv2"), nullptr);
  EXPECT_EQ(registry->updateDataList("ABC", "GROUP1", "srv2", cache), 0);
  EXPECT_EQ(registry->getDataList("ABC", "ABC111101", "srv2"), cache);
  // Exact, case-sensitive keys.
  EXPECT_EQ(registry->getDataList("abc", "ABC111101", "srv2"), nullptr);
  EXPECT_EQ(registry->getDataList("ABC", "ABC111101", "SRV2"), nullptr);
  EXPECT_EQ(registry->getDataList("ABC", "ABC222201", "srv2"), nullptr);
  // A source without an entry is refused; the data thread retries.
  auto* orphan = new dataList("ABC", "ABC333301", "srv9", 64, 60);
  EXPECT_EQ(registry->updateDataList("ABC", "GROUP3", "srv9", orphan), 1);
  delete orphan;

  EXPECT_EQ(registry->countOfAttrGroups("ABC", "srv1"), 2);
  char* subnode = nullptr;
  EXPECT_EQ(registry->getSubnodeName("ABC", "srv2", "GROUP1", "01", &subnode), 0);
  EXPECT_STREQ(subnode, "srv2:ABCAPP01");
  EXPECT_EQ(registry->getSubnodeName("ABC", "srv3", "GROUP1", "01", &subnode), 1);
  EXPECT_EQ(subnode, nullptr);
  EXPECT_STREQ(registry->getOriginalSubnodeName("srv1:ABCAPP01", "ABC222201"), "srv1:ABCAPP01");
  EXPECT_EQ(registry->getOriginalSubnodeName("srv1:ABCAPP01", "ABC999901"), nullptr);
}

TEST_F(SamplesListTest, LookupMovesEntriesBeyondThresholdToHead) {
  for (int i = 1; i <= 25; ++i) {
    std::string source = "s" + std::to_string(i);
    online("ABC111101", "GROUP1", source.c_str());
  }
  registry->getDataList("ABC", "ABC111101", "s20");
  EXPECT_EQ(walkSources().front(), "s1");
  registry->getDataList("ABC", "ABC111101", "s21");
  std::vector<std::string> order = walkSources();
  ASSERT_EQ(order.size(), 25u);
  EXPECT_EQ(order[0], "s21");
  EXPECT_EQ(order[1], "s1");
  EXPECT_EQ(order[20], "s20");
  EXPECT_EQ(order[21], "s22");
}

TEST_F(SamplesListTest, ThresholdGrowsByTwentyEvery101Moves) {
  for (int i = 1; i <= 50; ++i) {
    std::string source = "s" + std::to_string(i);
    online("ABC111101", "GROUP1", source.c_str());
  }
  // The last entry always lies at position 50: each lookup moves it.
  auto lookupLast = [&] {
    samplesListEntry* last = registry->getHead()->getPrev();
    registry->getDataList("ABC", "ABC111101", last->getSourceName());
    return registry->getHead() == last;
  };
  for (int i = 0; i < 100; ++i) ASSERT_TRUE(lookupLast());
  EXPECT_EQ(registry->getHeadOfListThreshold(), 20);
  ASSERT_TRUE(lookupLast());
  EXPECT_EQ(registry->getHeadOfListThreshold(), 40);
  for (int i = 0; i < 101; ++i) ASSERT_TRUE(lookupLast());
  EXPECT_EQ(registry->getHeadOfListThreshold(), 60);
  EXPECT_FALSE(lookupLast());  // position 50 is no longer above the threshold
}

TEST_F(SamplesListTest, SubnodeStatus) {
  closedRequest request;
  ASSERT_EQ(registry->requestDefer("ABC", "srv5:ABCAPP01", &request, 77, 0), 0);
  std::string name = online("ABC111101", "GROUP1", "srv1");
  struct tcase {
    const char* subnode;
    short answer;
  } cases[] = {
      {"srv1:ABCAPP01", 1},  // online, not yet registered
      {"srv1:ABCAPP01", 3},  // registered
      {"srv5:ABCAPP01", 0},  // made for a parked request
      {"srv5:ABCAPP01", 3},
      {"none:ABCAPP01", 0},
  };
  for (const tcase& c : cases) EXPECT_EQ(registry->subnodeOnline(c.subnode), c.answer) << c.subnode;
}

TEST_F(SamplesListTest, RemoveEntryTellsWhetherTheApplicationRemains) {
  online("ABC111101", "GROUP1", "srv1");
  online("ABC111101", "GROUP1", "srv2");
  registry->onlineEntry("XYZAPP", "XYZ111101", "GROUP1", "01", "srv1", nullptr);
  EXPECT_EQ(registry->removeEntry("ABC", "ABC111101", "srv2"), 1);  // srv1 remains
  EXPECT_EQ(registry->removeEntry("ABC", "ABC111101", "srv1"), 0);  // the last one
  EXPECT_EQ(registry->removeEntry("ABC", "ABC111101", "srv1"), 0);  // none left
  EXPECT_EQ(registry->getNoOfElements(), 1);
  EXPECT_EQ(registry->removeEntry("XYZ", "XYZ111101", "srv1"), 0);
  EXPECT_EQ(registry->getHead(), nullptr);
  EXPECT_EQ(registry->getNoOfElements(), 0);
}

TEST_F(SamplesListTest, RemovingTheHeadMakesTheNewestEntryTheHead) {
  online("ABC111101", "GROUP1", "a");
  online("ABC111101", "GROUP1", "b");
  online("ABC111101", "GROUP1", "c");
  registry->removeEntry("ABC", "ABC111101", "a");
  EXPECT_EQ(walkSources(), (std::vector<std::string>{"c", "b"}));
}

TEST_F(SamplesListTest, DeferSlotsAreReusedLowestFirst) {
  closedRequest r0, r1, r2, r3;
  ASSERT_EQ(registry->requestDefer("ABC", "srv1:ABCAPP01", &r0, 10, 0), 0);
  ASSERT_EQ(registry->requestDefer("ABC", "srv1:ABCAPP01", &r1, 11, 1), 0);
  ASSERT_EQ(registry->requestDefer("ABC", "srv1:ABCAPP01", &r2, 12, 0), 0);
  ASSERT_EQ(registry->requestDefer("ABC", "srv1:ABCAPP01", &r2, 12, 0), 0);  // parked already
  samplesListEntry* entry = registry->getHead();
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->getSubnodeStatus(), 0);
  EXPECT_STREQ(entry->getSourceName(), "srv1");
  EXPECT_STREQ(entry->getTableName(), "");
  EXPECT_EQ(entry->getDeferredCount(), 3);
  // The framework dropped r1: its slot is freed and taken by the next one.
  registry->removeDeferRequest("ABC", "", "srv1", &r1);
  EXPECT_EQ(entry->getDeferredCount(), 2);
  ASSERT_EQ(registry->requestDefer("ABC", "srv1:ABCAPP01", &r3, 13, 0), 0);
  EXPECT_EQ(entry->getDeferredRequestQueue()[1].requestObject, &r3);
  EXPECT_EQ(entry->getDeferredRequestQueue()[1].requestHandle, 13u);
  EXPECT_EQ(entry->RemoveDeferRequest1(5), 1);
  EXPECT_TRUE(traced("Error: _deferredRequestQueue<5>.requestObject was NULL."));
}

TEST_F(SamplesListTest, ZeroDeferSlotsRefuseEveryRequest) {
  delete registry;
  configure({{"YQZA_MAX_DEFERRED_REQUEST", "0"}});
  registry = new samplesList();
  closedRequest request;
  EXPECT_EQ(registry->requestDefer("ABC", "srv1:ABCAPP01", &request, 10, 0), 1);
  EXPECT_TRUE(traced("equals or exceeds max deferred requests 0"));
}

TEST_F(SamplesListTest, FullDeferQueueRefuses) {
  delete registry;
  configure({{"YQZA_MAX_DEFERRED_REQUEST", "2"}});
  registry = new samplesList();
  closedRequest a, b, c;
  EXPECT_EQ(registry->requestDefer("ABC", "srv1:ABCAPP01", &a, 1, 0), 0);
  EXPECT_EQ(registry->requestDefer("ABC", "srv1:ABCAPP01", &b, 2, 0), 0);
  EXPECT_EQ(registry->requestDefer("ABC", "srv1:ABCAPP01", &c, 3, 0), 1);
}

// Requests that closed while parked must not keep their slots: once the
// source is online the queue is free again.
TEST_F(SamplesListTest, OnlineFreesSlotsOfRequestsThatAreGone) {
  delete registry;
  configure({{"YQZA_MAX_DEFERRED_REQUEST", "2"}});
  registry = new samplesList();
  closedRequest a, b, c;
  ASSERT_EQ(registry->requestDefer("ABC", "srv1:ABCAPP01", &a, 1, 0), 0);
  ASSERT_EQ(registry->requestDefer("ABC", "srv1:ABCAPP01", &b, 2, 0), 0);
  EXPECT_EQ(online("ABC111101", "GROUP1", "srv1"), "srv1:ABCAPP01");
  EXPECT_TRUE(traced("no longer valid"));
  samplesListEntry* entry = registry->getHead();
  EXPECT_EQ(entry->getSubnodeStatus(), 1);
  EXPECT_STREQ(entry->getAttrGroup(), "GROUP1");
  EXPECT_STREQ(entry->getTableName(), "ABC111101");
  EXPECT_EQ(entry->getDeferredCount(), 0);
  EXPECT_EQ(registry->requestDefer("ABC", "srv1:ABCAPP01", &c, 3, 0), 0);
  EXPECT_EQ(registry->getNoOfElements(), 1);
}

// A subnode name of 32 characters has its source cut on the left; when what
// is left is a piece of this host's name, the entry's source is the host.
TEST_F(SamplesListTest, CutSourceOfLongSubnodeNameBecomesTheHostName) {
  char host[257] = {};
  ASSERT_NE(YQZ0_LocalHostNameString(host, sizeof host), 0);
  std::string shortHost(host, strcspn(host, "."));
  if (shortHost.size() < 2) GTEST_SKIP() << "host name too short";
  const std::string tail = ":ABCDEFGHIJKLMNOPQRSTUVWXYZ0101";  // 31 characters
  ASSERT_EQ(tail.size(), 31u);
  closedRequest request;
  std::string subnode = shortHost.substr(shortHost.size() - 1) + tail;
  ASSERT_EQ(registry->requestDefer("ABC", subnode.c_str(), &request, 5, 0), 0);
  EXPECT_EQ(std::string(registry->getHead()->getSourceName()), shortHost);
  // A subnode name of 31 characters is taken as it is.
  delete registry;
  registry = new samplesList();
  std::string shorter = shortHost.substr(shortHost.size() - 1) + tail.substr(0, 30);
  ASSERT_EQ(shorter.size(), 31u);
  ASSERT_EQ(registry->requestDefer("ABC", shorter.c_str(), &request, 5, 0), 0);
  EXPECT_EQ(std::string(registry->getHead()->getSourceName()),
            shortHost.substr(shortHost.size() - 1));
}

TEST_F(SamplesListTest, CountOfAttrGroupsSkipsEntriesWithoutTable) {
  closedRequest request;
  online("ABC111101", "GROUP1", "srv1");
  registry->requestDefer("ABC", "srv1:ABCAPP02", &request, 5, 0);
  EXPECT_EQ(registry->countOfAttrGroups("ABC", "srv1"), 1);
  EXPECT_TRUE(traced("Warning: TableName is null for applKey<ABC> sourceName<srv1>"));
}

// The entry made for a parked request knows only the source left in a cut
// subnode name; once online, the data thread finds it by the real source.
TEST_F(SamplesListTest, OnlineEntryTakesTheRealSourceName) {
  const char* longSource = "averyveryverylongsourcename";  // cut to fit 32 characters
  char subnode[33], untouched[71];
  ASSERT_EQ(YQZA_SetSubnodeName("ABCAPP", "GROUP1", longSource, "01", subnode, untouched, nullptr), 0);
  closedRequest request;
  ASSERT_EQ(registry->requestDefer("ABC", subnode, &request, 5, 0), 0);
  ASSERT_STRNE(registry->getHead()->getSourceName(), longSource);
  EXPECT_STREQ(registry->onlineEntry("ABCAPP", "ABC111101", "GROUP1", "01", longSource, nullptr),
               subnode);
  EXPECT_EQ(registry->getNoOfElements(), 1);
  EXPECT_STREQ(registry->getHead()->getSubnodeNameUntouched(), untouched);
  auto* cache = new dataList("ABC", "ABC111101", "x", 64, 60);
  EXPECT_EQ(registry->updateDataList("ABC", "GROUP1", longSource, cache), 0);
  EXPECT_EQ(registry->getDataList("ABC", "ABC111101", longSource), cache);
}

// Sources coming and going while data threads and samples look up caches
// and park requests (run under the sanitizers).
TEST_F(SamplesListTest, ConcurrentUse) {
  std::atomic<bool> stop{false};
  std::vector<std::thread> users;
  for (int t = 0; t < 3; ++t) {
    users.emplace_back([&, t] {
      closedRequest request;
      int i = 0;
      while (!stop) {
        std::string source = "s" + std::to_string(i++ % 8);
        registry->getDataList("ABC", "ABC111101", source.c_str());
        registry->countOfAttrGroups("ABC", source.c_str());
        std::string subnode = source + ":ABCAPP01";
        if (t == 0) registry->requestDefer("ABC", subnode.c_str(), &request, 100 + i % 8, 0);
        registry->getOriginalSubnodeName(subnode.c_str(), "ABC111101");
      }
    });
  }
  std::set<std::string> present;  // sources whose entry the last round left
  for (int round = 0; round < 300; ++round) {
    std::string source = "s" + std::to_string(round % 8);
    online("ABC111101", "GROUP1", source.c_str());
    registry->updateDataList("ABC", "GROUP1", source.c_str(),
                             new dataList("ABC", "ABC111101", source.c_str(), 64, 60));
    present.insert(source);
    if (round % 3 == 0) {
      registry->removeEntry("ABC", "ABC111101", source.c_str());
      present.erase(source);
    }
  }
  stop = true;
  for (std::thread& t : users) t.join();
  // Exactly the sources the last rounds left online have their group's
  // entry; besides those, the parking reader may have left at most one
  // subnode entry per source (it makes one when it finds none).
  const int online = static_cast<int>(present.size());
  EXPECT_GE(registry->getNoOfElements(), online);
  EXPECT_LE(registry->getNoOfElements(), online + 8);
  for (int i = 0; i < 8; ++i) {
    const std::string source = "s" + std::to_string(i);
    EXPECT_EQ(registry->getSamplesListEntry("ABC", "GROUP1", source.c_str()) != nullptr, present.count(source) == 1)
        << source;
  }
}

// A pinned row cache outlives its entry: the source going offline leaves it
// to its users, and the last release deletes it (AddressSanitizer sees a use
// of a freed cache, LeakSanitizer one never deleted).
TEST_F(SamplesListTest, PinnedCachesOutliveTheirEntryUntilTheLastRelease) {
  QTR1_SetMasks("0x82");
  ASSERT_EQ(online("ABC111101", "GROUP1", "srv1"), "srv1:ABCAPP01");
  auto* first = new dataList("ABC", "ABC111101", "srv1", 64, 60);
  auto* second = new dataList("ABC", "ABC111101", "srv1", 64, 60);
  ASSERT_EQ(registry->updateDataList("ABC", "GROUP1", "srv1", first), 0);
  dataList* pinnedFirst = registry->acquireDataList("ABC", "ABC111101", "srv1");
  EXPECT_EQ(pinnedFirst, first);
  // Replaced: the data thread's own pin of the new cache.
  ASSERT_EQ(registry->updateDataList("ABC", "GROUP1", "srv1", second, true), 0);
  dataList* pinnedSecond = registry->acquireDataList("ABC", "ABC111101", "srv1");
  EXPECT_EQ(pinnedSecond, second);
  EXPECT_EQ(registry->acquireDataList("ABC", "ABC111101", "srv9"), nullptr);
  // Nothing is recorded, nor pinned, for a source without an entry.
  auto* stray = new dataList("ABC", "ABC111101", "srv9", 64, 60);
  EXPECT_EQ(registry->updateDataList("ABC", "GROUP1", "srv9", stray, true), 1);
  delete stray;

  QTR1_TakeLines();
  registry->removeEntry("ABC", "ABC111101", "srv1");
  EXPECT_EQ(registry->getDataList("ABC", "ABC111101", "srv1"), nullptr);
  EXPECT_FALSE(traced("Destroying mutex for dataList"));
  // Still usable by their users.
  char* row = static_cast<char*>(calloc(1, 64));
  EXPECT_EQ(first->addEntry(17, row, 0), 0);
  EXPECT_EQ(first->getNoOfElements(), 1);
  EXPECT_EQ(second->clearAll(), 0);

  registry->releaseDataList(pinnedFirst);
  EXPECT_TRUE(traced("Destroying mutex for dataList"));
  registry->releaseDataList(pinnedSecond);  // one of two pins
  EXPECT_FALSE(traced("Destroying mutex for dataList"));
  EXPECT_EQ(second->getNoOfElements(), 0);
  registry->releaseDataList(second);
  EXPECT_TRUE(traced("Destroying mutex for dataList"));
  // A release without a pin is refused, not counted.
  ASSERT_EQ(online("ABC111101", "GROUP1", "srv2"), "srv2:ABCAPP01");
  auto* third = new dataList("ABC", "ABC111101", "srv2", 64, 60);
  ASSERT_EQ(registry->updateDataList("ABC", "GROUP1", "srv2", third), 0);
  registry->releaseDataList(third);
  EXPECT_TRUE(traced("released but not pinned"));
  EXPECT_EQ(registry->getDataList("ABC", "ABC111101", "srv2"), third);
  QTR1_SetMasks("0x80");
}

TEST_F(SamplesListTest, SubnodeStatusByGroup) {
  EXPECT_EQ(registry->getSubnodeStatus("ABC", "GROUP1", "srv1"), -1);
  const std::string subnode = online("ABC111101", "GROUP1", "srv1");
  EXPECT_EQ(registry->getSubnodeStatus("ABC", "GROUP1", "srv1"), 1);
  EXPECT_EQ(registry->subnodeOnline(subnode.c_str()), 1);
  EXPECT_EQ(registry->getSubnodeStatus("ABC", "GROUP1", "srv1"), 3);
  EXPECT_EQ(registry->getSubnodeStatus("ABC", "GROUP2", "srv1"), -1);
}

}  // namespace
