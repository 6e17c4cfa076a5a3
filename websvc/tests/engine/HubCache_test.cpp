// The hub cache over the recording back end with a test clock.
#include <algorithm>
#include <atomic>
#include <thread>

#include "EngineFixture.h"

namespace {

class CacheTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    QKV1_SetTestClock(5000000);
    nodeCols = {{YHB_CHAR, 32, "TNODELST.NODE"}, {YHB_CHAR, 1, "TNODELST.NODETYPE"}};
  }
  size_t count(const std::string& needle) {
    auto texts = backend->prepared();
    return static_cast<size_t>(
        std::count_if(texts.begin(), texts.end(), [&](const std::string& t) { return t.find(needle) != std::string::npos; }));
  }
  std::vector<YHB_Column> nodeCols;
};

TEST_F(CacheTest, NodeStatusOfAllZhxIsRefreshedAtMostEvery120Seconds) {
  backend->script("NODELIST = \"\\*ALL_ZHX\"", nodeCols, {{"node_a", "M"}, {"rem1", "M"}});
  backend->script("INODESTS",
                  {{YHB_CHAR, 1, "INODESTS.Q9ONLINE"}, {YHB_CHAR, 32, "INODESTS.ORIGINNODE"},
                   {YHB_CHAR, 2, "INODESTS.PRODUCT"}},
                  {{"N", "rem1", "EM"}}, {{YHB_CHAR, 2, "INODESTS.PRODUCT"}, {YHB_CHAR, 2, "INODESTS.PRODUCT"}});
  EXPECT_EQ(0, hub->refreshCachedNodeStatus("*ALL_ZHX"));
  QKV1_AdvanceTestClock(119);
  EXPECT_EQ(0, hub->refreshCachedNodeStatus("*ALL_ZHX"));
  EXPECT_EQ(1u, count("INODESTS"));  // prepared once, kept for later refreshes
  Node* rem1 = hub->lookupCachedNode("rem1");
  ASSERT_NE(nullptr, rem1);
  EXPECT_EQ('N', rem1->online);
  EXPECT_STREQ("rem1", rem1->thruNode);
  QKV1_AdvanceTestClock(2);
  EXPECT_EQ(0, hub->refreshCachedNodeStatus("*ALL_ZHX"));
  size_t statusRuns = 0;
  for (auto& r : backend->runs())
    if (r.hubSql.find("INODESTS") != std::string::npos) {
      ++statusRuns;
      ASSERT_EQ(2u, r.inputs.size());
      EXPECT_EQ("EM", r.inputs[0]);
      EXPECT_EQ("SM", r.inputs[1]);
    }
  EXPECT_EQ(2u, statusRuns);
}

TEST_F(CacheTest, SituationWithoutTemplatesIsAskedOnce) {
  backend->script("TTMPLSIT", {{YHB_CHAR, 32, "TTMPLSIT.TEMPLATE"}, {YHB_CHAR, 8, "TTMPLSIT.STATE"}}, {});
  EXPECT_EQ(nullptr, hub->getCachedTempsForSit("S\"1"));
  EXPECT_EQ(nullptr, hub->getCachedTempsForSit("S\"1"));
  EXPECT_EQ(1u, count("TTMPLSIT"));
  EXPECT_EQ(1u, count("WHERE NAME = \"S\"\"1\""));
}

TEST_F(CacheTest, NodeListMembersAreAddedOnceAndAPlainNodeTwice) {
  backend->script("NODELIST = \"\\*ALL_ZHX\"", nodeCols, {{"node_a", "M"}});
  backend->script("NODELIST = \"LIST1\"", nodeCols, {{"m1", "M"}, {"m2", "M"}, {"m1", "M"}});
  backend->script("NODELIST = ", nodeCols, {});
  backend->script("TTMPLSIT", {{YHB_CHAR, 32, "TTMPLSIT.TEMPLATE"}, {YHB_CHAR, 8, "TTMPLSIT.STATE"}},
                  {{"TPL1", "ON"}});
  backend->script("TMANOBJS", {{YHB_CHAR, 51, "TMANOBJS.NAME"}, {YHB_CHAR, 64, "TMANOBJS.NODE"}},
                  {{"MO1", "LIST1,LIST1,plain,plain"}, {"MO2", " skipped"}});
  websvc::LinkedList* temps = hub->getCachedTempsForSit("SIT1");
  ASSERT_NE(nullptr, temps);
  auto* t = static_cast<SitTemplate*>(temps->First());
  EXPECT_STREQ("TPL1", t->name);
  EXPECT_STREQ("ON", t->state);
  ASSERT_NE(nullptr, t->managedObjects);
  ASSERT_EQ(1, t->managedObjects->NumEntries());  // the blank-led NODE row is skipped
  auto* mo = static_cast<ManagedObj*>(t->managedObjects->First());
  std::vector<std::string> systems;
  websvc::LinkedListIter it(&mo->systems);
  while (auto* n = static_cast<Node*>(it.Next())) systems.push_back(n->name);
  EXPECT_EQ((std::vector<std::string>{"m1", "m2", "plain", "plain"}), systems);
  EXPECT_EQ(0u, std::string(mo->nodeText).rfind("LIST1,LIST1,plain,plain", 0));  // left as it was
  // Cached: asking again queries nothing.
  size_t before = backend->prepared().size();
  EXPECT_EQ(temps, hub->getCachedTempsForSit("SIT1"));
  EXPECT_EQ(before, backend->prepared().size());
}

TEST_F(CacheTest, GetResultsKinds) {
  backend->script("FROM Q9SRV.K0", {{YHB_CHAR, 32, "K0.TEMPLATE"}, {YHB_CHAR, 8, "K0.STATE"}}, {{"T1  ", "ON "}});
  backend->script("FROM Q9SRV.K1", {{YHB_CHAR, 51, "K1.NAME"}, {YHB_CHAR, 32, "K1.NODE"}},
                  {{"MO1", "n1"}, {"MO2", "\tn2"}, {"MO3", "n3"}});
  backend->script("FROM Q9SRV.K2", nodeCols,
                  {{"a  ", "M"}, {"b", " "}, {"a", "M"}, {"via_hub", "V"}, {"never", "M"}});
  backend->script("FROM Q9SRV.K3", {{YHB_CHAR, 32, "K3.OTHER"}}, {{"x"}});
  struct KindCase {
    const char* sql;
    int kind;
    std::vector<std::string> names;
    const char* via;
  } cases[] = {
      {"SELECT TEMPLATE, STATE FROM Q9SRV.K0", 0, {"T1"}, ""},
      {"SELECT NAME, NODE FROM Q9SRV.K1", 1, {"MO1", "MO3"}, ""},
      {"SELECT NODE, NODETYPE FROM Q9SRV.K2", 2, {"a", "b"}, "via_hub"},
      {"SELECT OTHER FROM Q9SRV.K3", 2, {}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql);
    WSQL_Request r(hub.get(), nullptr);
    ASSERT_EQ(0, r.InitializeAuxReq(c.sql));
    ASSERT_EQ(0, r.Start());
    char via[33] = {};
    websvc::LinkedList* list = r.GetResults(c.kind, via, 32);
    std::vector<std::string> names;
    if (list != nullptr) {
      while (void* o = list->RemoveFirst()) {
        if (c.kind == 0) names.push_back(static_cast<SitTemplate*>(o)->name);
        if (c.kind == 1) names.push_back(static_cast<ManagedObj*>(o)->name);
        if (c.kind == 2) names.push_back(static_cast<Node*>(o)->name);
        delete static_cast<WSQL_CacheObject*>(o);
      }
      delete list;
    }
    EXPECT_EQ(c.names, names);
    EXPECT_STREQ(c.via, via);
    r.Done(0);
  }
}

TEST_F(CacheTest, ConcurrentRequestsOfOneHubShareTheCacheSafely) {
  backend->script("NODELIST = \"\\*ALL_ZHX\"", nodeCols, {{"node_a", "M"}, {"rem1", "M"}});
  backend->script("NODELIST = ", nodeCols, {});
  std::vector<std::thread> threads;
  std::atomic<int> found{0};
  for (int i = 0; i < 4; ++i)
    threads.emplace_back([&, i] {
      for (int k = 0; k < 20; ++k)
        if (hub->lookupCachedNode(k % 2 ? "rem1" : ("n" + std::to_string(i)).c_str()) != nullptr) ++found;
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(80, found.load());
  EXPECT_EQ(1u, count("\"*ALL_ZHX\""));
}

}  // namespace
