// Asynchronous completion: the routine runs on a thread of the library once
// the statement ran; a held completion lets a test act first.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <sqlite3.h>

#include "FixtureHub.h"
#include "RecordingBackend.h"
#include "SqliteText.h"
#include "yhb_backend.h"
#include "yhb.h"

namespace {

const char kPath[] = "NCS:{SOCKET=ip:127.0.0.1[1918]} QY/DS:{}";

// Where the routine posts; a test waits on it.
struct Signal {
  // Guards events, thread and status, which the routine writes from a library thread while the
  // test reads them.
  std::mutex mutex;
  std::condition_variable posted;
  std::vector<std::string> events;
  std::thread::id thread;
  // Stays at -100 until the routine stores the status it was given.
  int status = -100;

  // Appends under the lock and wakes every waiter, so a waitFor blocked on a smaller count
  // re-checks at once.
  void post(const std::string& what) {
    std::lock_guard<std::mutex> lock(mutex);
    events.push_back(what);
    posted.notify_all();
  }
  // True once at least `count` events are posted, false after ten seconds; the predicate also
  // covers events posted before the wait began and spurious wake-ups.
  bool waitFor(size_t count) {
    std::unique_lock<std::mutex> lock(mutex);
    return posted.wait_for(lock, std::chrono::seconds(10), [&] { return events.size() >= count; });
  }
};

// Stores the thread id and the status inside a closed block before calling post, because post
// takes the same non-recursive mutex and would deadlock if the lock were still held; a waiter
// woken by "completed" therefore already sees both values.
void routine(int status, void* argument) {
  auto* s = static_cast<Signal*>(argument);
  {
    std::lock_guard<std::mutex> lock(s->mutex);
    s->thread = std::this_thread::get_id();
    s->status = status;
  }
  s->post("completed");
}

class AsyncTest : public ::testing::Test {
 protected:
  // The back end is installed before sql1cpth because the path is made through it. The request is
  // created with a routine completion pointing at this fixture's signal, so each Open reports
  // through routine instead of returning the outcome directly.
  void SetUp() override {
    YHB_ClearFaults();
    backend = std::make_shared<RecordingBackend>();
    YHB_HubInfo hub;
    hub.name = "HUB_A";
    hub.address = "ip:127.0.0.1[1918]";
    backend->addHub(hub);
    // Statements whose text matches the pattern get one column and the two rows "1" and "2", which
    // the first test fetches.
    backend->script("K\\.T", {Column("T.A", 449, 4)}, {{"1"}, {"2"}});
    YHB_SetBackend(backend);
    ASSERT_EQ(YHB_OK, sql1cpth(kPath, sql1cpli(), &path));
    ASSERT_EQ(YHB_OK, SQL1_Prepare(path, "SELECT A FROM K.T", &statement));
    notify.kind = YHB_NOTIFY_ROUTINE;
    notify.routine = routine;
    notify.argument = &signal;
    ASSERT_EQ(YHB_OK, SQL1_CreateRequest(path, statement, 0, &notify, &request, &result));
    ASSERT_EQ(YHB_OK, SQL1_DescribeOutput(request, &row));
  }
  // Completions are released first so a test that held them leaves none pending. The request is
  // dropped only while request.object is set, because DroppedRequestGetsNoCallBack drops it
  // itself. The back end is uninstalled only after every handle is dropped.
  void TearDown() override {
    YHB_ReleaseCompletions();
    if (request.object) {
      EXPECT_EQ(YHB_OK, SQL1_DropRequest(&request));
    }
    EXPECT_EQ(YHB_OK, SQL1_DropStatement(&statement));
    EXPECT_EQ(YHB_OK, SQL1_DropPath(&path));
    YHB_SetBackend(nullptr);
    YHB_ClearFaults();
  }

  std::shared_ptr<RecordingBackend> backend;
  // Its address is the routine's argument, so it must stay alive for as long as any completion can
  // still run.
  Signal signal;
  YHB_Completion notify;
  YHB_Handle path, statement, request, result;
  YHB_Descriptor* row = nullptr;
};

TEST_F(AsyncTest, CompletionComesOnAnotherThreadAfterTheStatementRan) {
  // Open returns before the routine runs, so the test waits for the "completed" post before
  // reading anything.
  ASSERT_EQ(YHB_OK, SQL1_Open(request, nullptr));
  ASSERT_TRUE(signal.waitFor(1));
  {
    std::lock_guard<std::mutex> lock(signal.mutex);
    EXPECT_NE(std::this_thread::get_id(), signal.thread);
    EXPECT_EQ(YHB_OK, signal.status);
  }
  // One recorded run shows the statement ran before the completion came; the two scripted rows
  // then fetch, followed by NO_MORE_ROWS.
  EXPECT_EQ(1u, backend->runs().size());
  EXPECT_EQ(YHB_OK, SQL1_Fetch(result, row));
  EXPECT_EQ(YHB_OK, SQL1_Fetch(result, row));
  EXPECT_EQ(YHB_NO_MORE_ROWS, SQL1_Fetch(result, row));
  EXPECT_EQ(YHB_OK, SQL1_Close(request));
}

TEST_F(AsyncTest, FailureStatusGoesToTheRoutine) {
  // An open fault with count 1. Open itself still returns YHB_OK, and the fault's status 160
  // reaches only the routine.
  YHB_InjectFault({"open", "K\\.T", 160, 1});
  ASSERT_EQ(YHB_OK, SQL1_Open(request, nullptr));
  ASSERT_TRUE(signal.waitFor(1));
  std::lock_guard<std::mutex> lock(signal.mutex);
  EXPECT_EQ(160, signal.status);
}

TEST_F(AsyncTest, HeldCompletionLetsTheTestCancelFirst) {
  // With completions held, the test's own "cancelled" post is first. The 50 ms sleep gives a
  // library thread time to run the completion if the hold were ignored, in which case two events
  // would be counted.
  YHB_HoldCompletions();
  ASSERT_EQ(YHB_OK, SQL1_Open(request, nullptr));
  signal.post("cancelled");
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  {
    std::lock_guard<std::mutex> lock(signal.mutex);
    EXPECT_EQ(1u, signal.events.size());  // still held
  }
  // After the release, the completion runs and lands second, which the exact order of the events
  // proves.
  YHB_ReleaseCompletions();
  ASSERT_TRUE(signal.waitFor(2));
  std::lock_guard<std::mutex> lock(signal.mutex);
  EXPECT_EQ((std::vector<std::string>{"cancelled", "completed"}), signal.events);
}

TEST_F(AsyncTest, DroppedRequestGetsNoCallBack) {
  YHB_HoldCompletions();
  ASSERT_EQ(YHB_OK, SQL1_Open(request, nullptr));
  // Dropping must not block on the held completion, and after the release the dropped request's
  // routine posts nothing.
  EXPECT_EQ(YHB_OK, SQL1_DropRequest(&request));  // returns although held
  YHB_ReleaseCompletions();
  std::lock_guard<std::mutex> lock(signal.mutex);
  EXPECT_TRUE(signal.events.empty());
}

// Threads of one SQLite back end log on, look the hub up and query while
// another connection keeps changing the user's password: the kept rows are
// shared without a race, a logon never sees a half-changed user, and once
// the last change is committed every thread sees it.
TEST(SharedSqliteBackend, ThreadsFollowAnotherConnectionsChanges) {
  FixtureHub hub;
  std::string error;
  const char description[] = R"json({
    "hubs": [{"name": "HUB_A", "node": "node_a", "address": "ip:127.0.0.1[1918]"}],
    "users": [{"name": "u", "password": "one"}],
    "tables": [{"name": "K.T", "columns": ["A CHAR(4)"], "rows": [["x"]]}]})json";
  ASSERT_TRUE(hub.Write(description, "yhbshared", &error)) << error;
  std::shared_ptr<YHB_Backend> backend = hub.Open(&error);
  ASSERT_TRUE(backend) << error;
  sqlite3* other = nullptr;
  ASSERT_EQ(SQLITE_OK, sqlite3_open(hub.database().c_str(), &other));
  // A ten-second busy timeout makes the UPDATEs on this connection wait out locks held by the
  // worker threads instead of failing with SQLITE_BUSY.
  sqlite3_busy_timeout(other, 10000);
  std::string salt;
  // The user's stored salt is read once so that setPassword changes only the hash and keeps the
  // salt.
  ASSERT_EQ(SQLITE_OK, sqliteFirstText(other, "SELECT SALT FROM YHB__USERS WHERE NAME = 'u'", &salt));
  auto setPassword = [&](const char* password) {
    std::string sql = "UPDATE YHB__USERS SET HASH = '" + YHB_PasswordHash(salt, password) + "' WHERE NAME = 'u'";
    return sqlite3_exec(other, sql.c_str(), nullptr, nullptr, nullptr);
  };

  std::atomic<bool> stop{false};
  std::atomic<int> unexpected{0};
  // Each worker translates once, then loops until stop. A logon may see either password while they
  // alternate, so only a status other than OK or WRONG_PASSWORD counts; the hub look-up must find
  // HUB_A and the query must give exactly one row.
  auto work = [&] {
    YHB_Translation t;
    std::string reason;
    if (YHB_Translate("SELECT A FROM K.T", &t, &reason) != YHB_OK) ++unexpected;
    while (!stop) {
      int rc = backend->logon("u", "one", false);
      if (rc != YHB_OK && rc != YHB_WRONG_PASSWORD) ++unexpected;
      YHB_HubInfo found;
      if (backend->lookupHubByAddress("ip:127.0.0.1[1918]", &found) != YHB_OK || found.name != "HUB_A") ++unexpected;
      std::unique_ptr<YHB_Statement> s;
      std::vector<YHB_Row> rows;
      if (backend->prepare("SELECT A FROM K.T", t, &s) != YHB_OK || s->run({}, &rows) != YHB_OK || rows.size() != 1)
        ++unexpected;
    }
  };
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) threads.emplace_back(work);
  // Twenty commits alternate "two" and "one", 2 ms apart, so workers keep running between the
  // changes.
  for (int i = 0; i < 20; ++i) {
    EXPECT_EQ(SQLITE_OK, setPassword(i % 2 == 0 ? "two" : "one"));
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_EQ(SQLITE_OK, setPassword("three"));
  // Each thread's next logon comes after the last commit.
  std::atomic<int> seen{0};
  stop = true;
  for (auto& t : threads) t.join();
  threads.clear();
  // Fresh threads start only after the final commit and the join. Each one must accept "three" and
  // reject "one", so seen reaches 4 only if every thread saw the last change.
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&] {
      if (backend->logon("u", "three", false) == YHB_OK && backend->logon("u", "one", false) == YHB_WRONG_PASSWORD)
        ++seen;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(0, unexpected.load());
  EXPECT_EQ(4, seen.load());
  sqlite3_close(other);
  // The back end is released before the fixture's files are removed.
  backend.reset();
  EXPECT_TRUE(hub.Remove());
}

}  // namespace
