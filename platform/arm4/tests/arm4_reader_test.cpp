// What the ARM 4.0 library writes, read by the analyzer's own ARM intake:
// the library writes into a temporary ARM folder, the real file manager
// starts its monitors on the files, and the transactions the monitors
// queue are taken from the analyzer's queue.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "AnalyzerSettings.h"
#include "ArmTestSupport.h"
#include "CAnalyzer.h"
#include "CARMDataFileMonitor.h"
#include "CFileManager.h"
#include "arm4.h"
#include "arm4_testing.h"
#include "qkv1.h"

namespace {

// The library's clock runs 10 s behind the analyzer's, so a file named after kT is 10 s old to the
// reader, well inside the 600 s the settings header allows for a file still being written.
constexpr int64_t kNow = 1765800000;  // the analyzer's clock
constexpr int64_t kT = kNow - 10;     // the library's clock

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string hostName() {
  char host[256] = {};
  gethostname(host, sizeof host - 1);
  return host;
}

class Arm4Reader : public ::testing::Test {
 protected:
  void SetUp() override {
    // The library writes straight into the temporary base's ARM folder through ARM4_DATA_DIR.
    // ARM4_FAIL and ARM4_FILE_SECONDS are cleared so the library runs with its defaults.
    setenv("QORM_COLLECTOR", "yz6", 1);
    unsetenv("ARM_KEEP_DATA_FILES");
    unsetenv("ARM4_FAIL");
    unsetenv("ARM4_FILE_SECONDS");
    setBaseDir(base.path().c_str());
    data = getARMDataDir();
    setenv("ARM4_DATA_DIR", data.c_str(), 1);
    // Both clocks are fixed, so the file names and record times the tests check are known in
    // advance.
    arm4_test_reset();
    arm4_test_set_clock(kT, 0);
    QKV1_SetTestClock(kNow);
  }
  void TearDown() override {
    // The monitors are shut down before the queue is drained. The library is reset again once
    // ARM4_DATA_DIR is unset.
    if (manager) manager->Shutdown();
    manager.reset();
    (void)armtest::drain(analyzer);
    QKV1_ClearTestClock();
    arm4_test_clear_clock();
    unsetenv("ARM4_DATA_DIR");
    arm4_test_reset();
  }

  // Starts the file manager's monitors on the files there are now.
  void scan() {
    // The manager is made once per test; a later call scans again and can pick up files written
    // since the first scan.
    if (!manager) manager = std::make_unique<CARMFileManager>(data.c_str());
    manager->scan();
  }
  // The next `n` transactions the monitors queue (fewer after 20 s).
  std::vector<std::unique_ptr<CARMTransaction>> collect(size_t n) {
    std::vector<std::unique_ptr<CARMTransaction>> got;
    // Polls the queue in 50 ms waits until n items arrive or 20 s pass. The returned vector owns
    // each item's transaction from then on.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    TYPED_TRANSACTION item{};
    while (got.size() < n && std::chrono::steady_clock::now() < end) {
      if (analyzer.getQueue()->Get(item, 50) == 0)
        got.emplace_back(static_cast<CARMTransaction*>(item.transaction));
    }
    return got;
  }
  template <class F>
  static bool eventually(F condition) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!condition() && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The condition is checked once more after the deadline, so one met at the last moment still
    // counts.
    return condition();
  }
  static bool isActive(int64_t handle) {
    // A key that carries only the start handle is enough to look up the monitors' active set.
    CARMTransaction key;
    key.setStartHandle(handle);
    return CARMDataFileMonitor::activeTransactions()->find(&key) != nullptr;
  }
  std::string fileOf(pid_t pid, int64_t seconds) const {
    return data + "/ARM_" + std::to_string(pid) + "_" + std::to_string(seconds) + ".dat";
  }

  void begin(const char* app = "shop", const char* tran = "checkout") {
    // An ASSERT in a void helper only returns from the helper, so the test body keeps running
    // after a failure here.
    ASSERT_EQ(0, arm_register_application(app, nullptr, 0, nullptr, &appId));
    ASSERT_EQ(0, arm_start_application(&appId, nullptr, nullptr, 0, nullptr, &appHandle));
    ASSERT_EQ(0, arm_register_transaction(&appId, tran, nullptr, 0, nullptr, &tranId));
  }
  int64_t start(const arm_correlator_t* parent = nullptr, arm_correlator_t* current = nullptr) {
    arm_tran_start_handle_t handle = 0;
    // EXPECT is used because the helper returns a value; on failure the returned handle stays 0.
    EXPECT_EQ(0, arm_start_transaction(appHandle, &tranId, parent, 0, nullptr, &handle, current));
    return handle;
  }
  int64_t oneTransaction(int status = ARM_STATUS_GOOD) {
    const int64_t handle = start();
    EXPECT_EQ(0, arm_stop_transaction(handle, status, 0, nullptr));
    return handle;
  }

  CAnalyzer analyzer;  // receives what the monitors queue
  armtest::TempDir base;
  std::string data;
  std::unique_ptr<CARMFileManager> manager;
  arm_id_t appId{};
  arm_id_t tranId{};
  arm_app_start_handle_t appHandle = 0;
};

}  // namespace

TEST_F(Arm4Reader, TransactionsCarryTheirNamesHandlesTimesAndStatus) {
  begin();
  std::vector<int64_t> handles;
  for (int status : {ARM_STATUS_GOOD, ARM_STATUS_ABORTED, ARM_STATUS_FAILED}) {
    // A start at kT + 0.1 s and a stop at kT + 1.35 s give the expected response time of 1250.
    // GOOD, ABORTED and FAILED are expected back as statuses 0, 1 and 2, and every status but GOOD
    // as failed.
    arm4_test_set_clock(kT, 100000000);
    const int64_t handle = start();
    arm4_test_set_clock(kT + 1, 350000000);
    ASSERT_EQ(0, arm_stop_transaction(handle, status, 0, nullptr));
    handles.push_back(handle);
  }
  scan();
  auto got = collect(3);
  ASSERT_EQ(3u, got.size());
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const CARMTransaction& t = *got[i];
    EXPECT_EQ(handles[i], t.getStartHandle());
    EXPECT_STREQ("shop", t.getAppName());
    EXPECT_STREQ("checkout", t.getTranName());
    EXPECT_EQ(hostName(), t.getServerName());
    EXPECT_NE('\0', t.getServerAddress()[0]);
    EXPECT_EQ(kT, t.getStartSec());
    EXPECT_EQ(100000000, t.getStartNsec());
    EXPECT_EQ(kT + 1, t.getStopSec());
    EXPECT_EQ(350000000, t.getStopNsec());
    EXPECT_EQ(1250, t.getResponseTime());
    EXPECT_EQ(i, t.getStatus());
    EXPECT_EQ(i != ARM_STATUS_GOOD, t.isFailed());
    EXPECT_EQ(32u, strlen(t.getCurrUUID()));
    // A root transaction has its own correlator as root, no parent, and its own start handle as
    // instance root.
    EXPECT_STREQ(t.getCurrUUID(), t.getRootUUID());
    EXPECT_STREQ("", t.getParentUUID());
    EXPECT_EQ(handles[i], t.getInstRoot());
  }
}

TEST_F(Arm4Reader, AChildIsLinkedToItsParent) {
  begin();
  arm_correlator_t parentCorrelator;
  const int64_t parent = start(nullptr, &parentCorrelator);
  const int64_t child = start(&parentCorrelator);
  // The child stops first, so its record is queued before the parent's and got[0] is the child.
  ASSERT_EQ(0, arm_stop_transaction(child, 0, 0, nullptr));
  ASSERT_EQ(0, arm_stop_transaction(parent, 0, 0, nullptr));
  scan();
  auto got = collect(2);
  ASSERT_EQ(2u, got.size());
  const CARMTransaction& c = *got[0];
  const CARMTransaction& p = *got[1];
  EXPECT_EQ(child, c.getStartHandle());
  EXPECT_EQ(parent, p.getStartHandle());
  EXPECT_STREQ(p.getCurrUUID(), c.getParentUUID());
  EXPECT_STREQ(p.getRootUUID(), c.getRootUUID());
  // The child takes the parent's root correlator and the parent's start handle as instance root,
  // but gets a correlator of its own.
  EXPECT_EQ(parent, c.getInstRoot());
  EXPECT_STRNE(p.getCurrUUID(), c.getCurrUUID());
}

TEST_F(Arm4Reader, AStopWithStatusUnknownQueuesNothing) {
  begin();
  const int64_t unknown = oneTransaction(ARM_STATUS_UNKNOWN);
  // The marker comes after the unknown stop in the file, so once it is collected the reader has
  // passed that stop, and the checks that follow can rely on it.
  const int64_t marker = oneTransaction();
  scan();
  auto got = collect(1);
  ASSERT_EQ(1u, got.size());
  EXPECT_EQ(marker, got[0]->getStartHandle());
  EXPECT_FALSE(isActive(unknown));
  EXPECT_TRUE(armtest::drain(analyzer).empty());
}

TEST_F(Arm4Reader, StoppingTheApplicationLeavesNoActiveTransaction) {
  begin();
  const int64_t open = start();
  scan();
  // Waits until the monitors hold the open transaction before stopping the application, then waits
  // until it is gone; nothing may be queued for it.
  ASSERT_TRUE(eventually([&] { return isActive(open); }));
  ASSERT_EQ(0, arm_stop_application(appHandle, 0, nullptr));
  EXPECT_TRUE(eventually([&] { return !isActive(open); }));
  EXPECT_TRUE(armtest::drain(analyzer).empty());
}

TEST_F(Arm4Reader, TwoThreadsOfTenThousandTransactionsAreAllRead) {
  // Both threads share one application and one transaction id, so their records must each land
  // whole in the same file.
  constexpr int kPerThread = 10000;
  begin();
  auto writer = [&] {
    for (int i = 0; i < kPerThread; ++i) {
      arm_tran_start_handle_t handle = 0;
      if (arm_start_transaction(appHandle, &tranId, nullptr, 0, nullptr, &handle, nullptr) != 0 ||
          arm_stop_transaction(handle, 0, 0, nullptr) != 0) {
        ADD_FAILURE() << "call failed at " << i;
        return;
      }
    }
  };
  std::thread one(writer), two(writer);
  one.join();
  two.join();

  // Every record frames: the file is records back to back.
  const std::string text = readFile(fileOf(getpid(), kT));
  size_t records = 0;
  for (size_t at = 0; at < text.size(); ++records) {
    ASSERT_EQ(0u, text.compare(at, 5, "<BOR>")) << "record " << records;
    const size_t end = text.find("</EOR>\r\n", at);
    ASSERT_NE(std::string::npos, end);
    // No '<' between "<BOR>" and "</EOR>" means no other record's frame was written inside this
    // one.
    ASSERT_EQ(std::string::npos, text.substr(at + 5, end - at - 5).find('<')) << "record " << records;
    at = end + 8;
  }
  // Each transaction writes a start record and a stop record: 2 threads × 10000 × 2 = 40000.
  EXPECT_EQ(4u * kPerThread, records);

  scan();
  // Every one of the 20000 stops must be queued once, and all their start handles must differ.
  auto got = collect(2 * kPerThread);
  ASSERT_EQ(2u * kPerThread, got.size());
  std::set<int64_t> handles;
  for (const auto& t : got) handles.insert(t->getStartHandle());
  EXPECT_EQ(2u * kPerThread, handles.size());
}

TEST_F(Arm4Reader, ARollGivesASecondFileAndBothAreRead) {
  begin();
  // The first file is 400 s old to the analyzer, still under 600 s. The writer closes a file once
  // a record's time is at least file_seconds past its name time, so exactly 300 s later is enough.
  arm4_test_set_clock(kNow - 400, 0);
  const int64_t first = oneTransaction();
  arm4_test_set_clock(kNow - 100, 0);  // 300 s later: the default roll
  const int64_t second = oneTransaction();
  struct stat st;
  ASSERT_EQ(0, stat(fileOf(getpid(), kNow - 400).c_str(), &st));
  ASSERT_EQ(0, stat(fileOf(getpid(), kNow - 100).c_str(), &st));
  scan();
  EXPECT_EQ(2, manager->getMonitorCount());
  auto got = collect(2);
  ASSERT_EQ(2u, got.size());
  std::set<int64_t> handles = {got[0]->getStartHandle(), got[1]->getStartHandle()};
  EXPECT_EQ((std::set<int64_t>{first, second}), handles);
}

TEST_F(Arm4Reader, ARefusedNameWritesNothing) {
  arm_id_t id;
  // A refused registration writes nothing, and because a file is begun only with a record, no file
  // exists yet.
  EXPECT_EQ(ARM4_ERR_BAD_NAME, arm_register_application("bad^name", nullptr, 0, nullptr, &id));
  struct stat st;
  EXPECT_NE(0, stat(fileOf(getpid(), kT).c_str(), &st));  // no file is made
  begin();
  const int64_t before = oneTransaction();
  const std::string path = fileOf(getpid(), kT);
  const std::string written = readFile(path);
  arm_id_t tran;
  arm_app_start_handle_t app;
  EXPECT_EQ(ARM4_ERR_BAD_NAME, arm_register_transaction(&appId, "a<b>", nullptr, 0, nullptr, &tran));
  EXPECT_EQ(ARM4_ERR_BAD_NAME, arm_start_application(&appId, "group\n", nullptr, 0, nullptr, &app));
  // Neither refused call appended anything, and the transaction after them is still read with its
  // right name.
  EXPECT_EQ(written, readFile(path));
  const int64_t after = oneTransaction();
  scan();
  auto got = collect(2);
  ASSERT_EQ(2u, got.size());
  EXPECT_EQ(before, got[0]->getStartHandle());
  EXPECT_EQ(after, got[1]->getStartHandle());
  EXPECT_STREQ("checkout", got[1]->getTranName());
}

TEST_F(Arm4Reader, TwoProcessesHandlesDiffer) {
  begin();
  // The child inherits the registered application and its started instance, writes into a file
  // named after its own pid, and its handle carries that pid.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    arm_tran_start_handle_t handle = 0;
    const bool ok = arm_start_transaction(appHandle, &tranId, nullptr, 0, nullptr, &handle, nullptr) == 0 &&
                    arm_stop_transaction(handle, 0, 0, nullptr) == 0;
    // _exit skips the test framework's cleanup and atexit handlers in the child, so only the
    // parent reports results.
    _exit(ok ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(child, waitpid(child, &status, 0));
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  const int64_t mine = oneTransaction();
  scan();
  EXPECT_EQ(2, manager->getMonitorCount());  // one file each
  auto got = collect(2);
  ASSERT_EQ(2u, got.size());
  std::set<int64_t> handles = {got[0]->getStartHandle(), got[1]->getStartHandle()};
  EXPECT_EQ(2u, handles.size());
  EXPECT_EQ(1u, handles.count(mine));
  // A handle holds the process id above bit 32, so shifting it right by 32 gives back the pid of
  // the process that started it.
  for (int64_t h : handles) EXPECT_TRUE(h >> 32 == getpid() || h >> 32 == child) << h;
}
