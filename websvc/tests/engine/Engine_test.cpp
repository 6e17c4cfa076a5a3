// The request engine: access rules, persisted requests and their resume,
// expiry of a request whose open never completes, stale completions and
// terminate with a request still active.
#include <atomic>
#include <chrono>
#include <thread>

#include "EngineFixture.h"
#include "qpk1.h"
#include "qtr1.h"

namespace {

websvc::LinkedList* users(std::initializer_list<const char*> names) {
  auto* list = new websvc::LinkedList();
  for (const char* n : names) list->AppendEntry(strdup(n));
  return list;
}

struct AccessCase {
  const char* label;
  const char* action;
  const char* sql;
  uint32_t methods;
};

TEST_F(EngineTest, AccessTable) {
  const AccessCase requests[] = {
      {"select", "", nullptr, 0},
      {"insert", "insert", nullptr, 0},
      {"delete", "delete", nullptr, 0},
      {"update", "update", nullptr, 0},
      {"client SELECT", "", "  /* c */ -- x\n select A from K.T", 0},
      {"client DELETE", "", "DELETE FROM K.T", 0},
      {"QY_WTO", "", nullptr, METHOD_QY_WTO},
      {"status method", "", nullptr, 0x80000000u},
  };
  // Expected outcome per request for: no lists, query user, update user, unknown.
  const bool allowed[][4] = {
      {true, true, true, false},  {true, false, true, false}, {true, false, true, false},
      {true, false, true, false}, {true, true, true, false},  {true, false, true, false},
      {true, false, true, false}, {true, false, true, false},
  };
  for (int lists = 0; lists < 2; ++lists) {
    if (lists == 1) {
      hub->setQueryUsers(users({"quser"}));
      hub->setUpdateUsers(users({"uuser"}));
    }
    const char* who[] = {"anyone", "quser", "uuser", "nobody"};
    for (int u = lists == 0 ? 0 : 1; u < (lists == 0 ? 1 : 4); ++u) {
      for (size_t i = 0; i < sizeof(requests) / sizeof(requests[0]); ++i) {
        const AccessCase& c = requests[i];
        SCOPED_TRACE(std::string(c.label) + " as " + who[u]);
        Parms parms;
        parms.user(who[u]);
        parms.p.name = "K.T";
        parms.p.sql = c.sql;
        parms.p.methods = c.methods;
        parms.p.columnCount = 1;
        parms.p.columns[0] = "A";
        parms.p.valueCount = 1;
        parms.p.values[0] = "v";
        parms.p.filterCount = 1;
        parms.p.filters[0] = {"A", "EQ", "v", 0};
        MemoryHttpRequest http("");
        WSQL_Request r(hub.get(), &http);
        ASSERT_EQ(0, r.InitReq(&parms.p, c.action));
        bool expect = allowed[i][u];
        EXPECT_EQ(expect ? 0 : 6, r.verifyUser());
        if (!expect) {
          EXPECT_EQ(6, r.Start());
          EXPECT_STREQ("Hub User Access List Validation Failed.", http.getFaultString());
        }
        r.Done(0);
      }
    }
  }
  // A refused request sends nothing.
  for (const auto& text : backend->prepared()) EXPECT_EQ(std::string::npos, text.find("DELETE")) << text;
}

class PersistTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    backend->script("FROM K.T", {{YHB_CHAR, 8, "T.A"}}, {{"row1"}}, {{YHB_CHAR, 8, "T.A"}});
  }
  // A persisted select with one input value; started and fetched once.
  WSQL_Request* startPersisted(Parms& parms, MemoryHttpRequest& http) {
    parms.user("alice");
    parms.p.name = "K.T";
    parms.p.elements = ELEMENT_PERSIST;
    parms.p.filterCount = 1;
    parms.p.filters[0] = {"A", "EQ", "first", 0};
    auto* r = new WSQL_Request(hub.get(), &http);
    EXPECT_EQ(0, r->InitReq(&parms.p, ""));
    EXPECT_NE(0u, r->getFlags() & OPT_INPUT_MARKERS);
    EXPECT_EQ(0, r->Start());
    return r;
  }
};

TEST_F(PersistTest, PersistedRequestAnswersWithHandleAndResumesWithNewValues) {
  Parms parms;
  MemoryHttpRequest http("");
  WSQL_Request* r = startPersisted(parms, http);
  ASSERT_EQ(0, r->Fetch(""));
  std::string body = http.getResponse()->getData();
  std::string head = "<TABLE name=\"K.T\" handle=\"" + std::to_string(r->getHandle()) + "\">";
  EXPECT_NE(std::string::npos, body.find(head)) << body;
  EXPECT_NE(std::string::npos, body.find("<ROW>")) << body;
  uint32_t handle = r->getHandle();
  r->release();
  {
    // The caller's record dies; the request keeps its own copy.
    Parms scratch;
    std::memset(&parms.p, 0x5a, sizeof(parms.p));
  }
  Parms again;
  again.user("alice");
  again.p.filterCount = 1;
  again.p.filters[0] = {"A", "EQ", "second", 0};
  MemoryHttpRequest http2("");
  WSQL_Request* found = WSQL_Request::locateRequest(handle, hub.get(), &again.p, &http2);
  ASSERT_EQ(r, found);
  EXPECT_TRUE(found->isActive());
  // Not found while active.
  EXPECT_EQ(nullptr, WSQL_Request::locateRequest(handle, hub.get(), &again.p, &http2));
  ASSERT_EQ(0, found->buildInput(&again.p));
  ASSERT_EQ(0, found->Fetch(""));
  EXPECT_NE(std::string::npos, std::string(http2.getResponse()->getData()).find(head));
  auto runs = backend->runs();
  ASSERT_GE(runs.size(), 2u);
  ASSERT_EQ(1u, runs.back().inputs.size());
  EXPECT_EQ("second", runs.back().inputs[0].substr(0, 6));
  EXPECT_EQ("first", runs[runs.size() - 2].inputs[0].substr(0, 5));
  found->Done(0);
  delete found;
  EXPECT_EQ(nullptr, QPK1_ConvertAlias(handle));
}

TEST_F(PersistTest, ResumeWithOtherCredentialsOrThroughAnotherHubFindsNothing) {
  Parms parms;
  MemoryHttpRequest http("");
  WSQL_Request* r = startPersisted(parms, http);
  ASSERT_EQ(0, r->Fetch(""));
  r->release();
  WSQL_Hub other("HUB_B", "soap", "HUB_B", nullptr);
  struct Try {
    const char* label;
    const char* user;
    const char* password;
    WSQL_Hub* hub;
  } tries[] = {{"other password", "alice", "guess", hub.get()},
               {"other user", "mallory", "secret", hub.get()},
               {"other hub", "alice", "secret", &other},
               {"unknown handle", "alice", "secret", hub.get()}};
  for (const auto& t : tries) {
    SCOPED_TRACE(t.label);
    Parms p;
    p.user(t.user, t.password);
    MemoryHttpRequest h("");
    uint32_t number = std::string(t.label) == "unknown handle" ? r->getHandle() + 1000 : r->getHandle();
    EXPECT_EQ(nullptr, WSQL_Request::locateRequest(number, t.hub, &p.p, &h));
    EXPECT_FALSE(r->isActive());
  }
  Parms same;
  same.user("alice", "secret");
  MemoryHttpRequest h("");
  EXPECT_EQ(r, WSQL_Request::locateRequest(r->getHandle(), hub.get(), &same.p, &h));
  r->Done(0);
  delete r;
}

TEST_F(PersistTest, OpenThatNeverCompletesIsCancelledByTheExpiryScan) {
  setenv("YSZ_REQUEST_EXPIRY", "1", 1);
  ASSERT_EQ(0, WSQL_Request::initialize());
  EXPECT_EQ(1, WSQL_Request::expiryInterval());
  QKV1_SetTestClock(1000000);
  Parms parms;
  MemoryHttpRequest http("");
  WSQL_Request* r = startPersisted(parms, http);
  YHB_HoldCompletions();
  std::atomic<int> fetched{-1};
  std::thread fetcher([&] { fetched = r->Fetch(""); });
  for (int i = 0; i < 6000 && fetched.load() < 0; ++i) {
    QKV1_AdvanceTestClock(5);  // Fetch refreshes the expiry when it starts
    WSQL_Request::scanExpiredRequests();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  fetcher.join();
  EXPECT_EQ(WSQL_STATUS_CANCELLED, fetched.load());
  EXPECT_STREQ("Request has been cancelled", http.getFaultString());
  EXPECT_FALSE(r->isPersisted());
  r->Done(WSQL_STATUS_CANCELLED);
  delete r;
  YHB_ReleaseCompletions();
  unsetenv("YSZ_REQUEST_EXPIRY");
  EXPECT_EQ(0, WSQL_Request::terminate());
}

TEST_F(PersistTest, ScanNeverTakesARequestItsHandlerDeletesForAnIdleOne) {
  // A persisted request that failed is deleted by its handler while still
  // active and expired; an expiry scan running meanwhile must leave it to
  // the handler (a second delete shows under the sanitizers).
  setenv("YSZ_REQUEST_EXPIRY", "1", 1);
  ASSERT_EQ(0, WSQL_Request::initialize());
  QKV1_SetTestClock(3000000);
  std::atomic<bool> stop{false};
  std::thread scanner([&] {
    while (!stop) WSQL_Request::scanExpiredRequests();
  });
  for (int i = 0; i < 200; ++i) {
    Parms parms;
    MemoryHttpRequest http("");
    WSQL_Request* r = startPersisted(parms, http);
    QKV1_AdvanceTestClock(2);  // expired, still active
    uint32_t handle = r->getHandle();
    r->Done(0);
    delete r;
    EXPECT_EQ(nullptr, QPK1_ConvertAlias(handle));
  }
  stop = true;
  scanner.join();
  unsetenv("YSZ_REQUEST_EXPIRY");
  EXPECT_EQ(0, WSQL_Request::terminate());
}

TEST_F(PersistTest, ExpiredIdleRequestIsDeletedAndFetchedOneIsKept) {
  setenv("YSZ_REQUEST_EXPIRY", "100", 1);
  ASSERT_EQ(0, WSQL_Request::initialize());
  QKV1_SetTestClock(2000000);
  Parms p1, p2;
  MemoryHttpRequest h1(""), h2("");
  WSQL_Request* idle = startPersisted(p1, h1);
  WSQL_Request* kept = startPersisted(p2, h2);
  ASSERT_EQ(0, idle->Fetch(""));
  ASSERT_EQ(0, kept->Fetch(""));
  idle->release();
  kept->release();
  uint32_t idleHandle = idle->getHandle();
  QKV1_AdvanceTestClock(60);
  Parms again;
  again.user("alice");
  MemoryHttpRequest h3("");
  ASSERT_EQ(kept, WSQL_Request::locateRequest(kept->getHandle(), hub.get(), &again.p, &h3));
  ASSERT_EQ(0, kept->Fetch(""));  // lives another full interval
  kept->release();
  QKV1_AdvanceTestClock(60);
  WSQL_Request::scanExpiredRequests();
  EXPECT_EQ(nullptr, QPK1_ConvertAlias(idleHandle));
  EXPECT_EQ(kept, QPK1_ConvertAlias(kept->getHandle()));
  kept->Done(0);
  delete kept;
  unsetenv("YSZ_REQUEST_EXPIRY");
  EXPECT_EQ(0, WSQL_Request::terminate());
}

TEST_F(EngineTest, ExitWithAReleasedAliasIsTracedAndIgnored) {
  QTR1_InstallMemorySink();
  ASSERT_TRUE(QTR1_SetMasks("0xff"));
  auto* r = new WSQL_Request(hub.get(), nullptr);
  uint32_t stale = r->getHandle();
  delete r;
  QTR1_TakeLines();
  WSQL_Request::Exit(0, reinterpret_cast<void*>(static_cast<uintptr_t>(stale)));
  bool traced = false;
  for (const auto& line : QTR1_TakeLines())
    if (line.find("Request Exit alias " + std::to_string(stale) + " object((nil))") != std::string::npos) traced = true;
  EXPECT_TRUE(traced);
  QTR1_RemoveMemorySink();
  ASSERT_TRUE(QTR1_SetMasks("0x80"));
}

TEST_F(PersistTest, TerminateWithARequestStillActiveKeepsTheEngineRecords) {
  ASSERT_EQ(0, WSQL_Request::initialize());
  Parms parms;
  MemoryHttpRequest http("");
  WSQL_Request* r = startPersisted(parms, http);
  ASSERT_EQ(0, r->Fetch(""));  // active: not released
  Parms p2;
  MemoryHttpRequest h2("");
  WSQL_Request* inactive = startPersisted(p2, h2);
  ASSERT_EQ(0, inactive->Fetch(""));
  inactive->release();
  uint32_t inactiveHandle = inactive->getHandle();
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(0, WSQL_Request::terminate());
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(15));
  EXPECT_EQ(nullptr, QPK1_ConvertAlias(inactiveHandle));  // deleted by terminate
  // The late destructor unlinks and posts safely (run under the sanitizers).
  r->Done(0);
  delete r;
  // The engine starts again.
  ASSERT_EQ(0, WSQL_Request::initialize());
  EXPECT_EQ(0, WSQL_Request::terminate());
}

}  // namespace
