/*
 * Tests CARMFileManager, which scans the ARM data folder for ARM_<n>_<seconds>.dat files, gives
 * each file a CARMDataFileMonitor, disposes of old or finished files and saves each file's read
 * offset in an "ARMLastFile" persist file. The fixture sets collector "yz6" and a temporary base,
 * and fixes the clock at kNow, so file ages follow from the stamps in their names. Monitors queue
 * transactions into the fixture's CAnalyzer, and drain takes them out. Tests either call scan by
 * hand or run the manager's thread with Start; every test ends with Shutdown, which stops and
 * joins the monitors.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "AnalyzerSettings.h"
#include "ArmTestSupport.h"
#include "CARMDataFileMonitor.h"
#include "CFileManager.h"
#include "qkv1.h"
#include "qtr1.h"

using namespace armtest;

namespace {

// File-name stamps are kNow minus the wanted age.
constexpr time_t kNow = 1765800000;

bool exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// Returns -1 for a missing file; used to compare a monitor's offset with the file's end.
int64_t sizeOf(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

// A base directory with the analyzer's tree, the fixed clock at kNow and an
// analyzer to receive what the monitors queue.
class ArmFileManager : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("QORM_COLLECTOR", "yz6", 1);
    unsetenv("ARM_KEEP_DATA_FILES");
    setBaseDir(base.path().c_str());
    data = getARMDataDir();
    QKV1_SetTestClock(kNow);
    // The counter survives across tests, so each test's start handles begin 1000 above the
    // previous test's and do not collide in the process-wide trees.
    static long long nextBase = 500000;
    handleBase = (nextBase += 1000);
  }
  void TearDown() override {
    QKV1_ClearTestClock();
    unsetenv("ARM_KEEP_DATA_FILES");
  }
  // Path of an ARM data file whose name says it was made `age` seconds ago.
  std::string armFile(int number, long age, const std::string& text = "") {
    std::string path = data + "/ARM_" + std::to_string(number) + "_" + std::to_string(kNow - age) + ".dat";
    append(path, text);
    return path;
  }
  // A start and stop pair with handle handleBase + n, app "app<n>" and a unique id. Stop status 0
  // means the transaction is queued.
  std::string transaction(int n) {
    std::string uuid = std::to_string(handleBase) + "u" + std::to_string(n);
    return start(handleBase + n, "app" + std::to_string(n), "t", 10, 0, "", uuid) +
           stop(handleBase + n, 0, 11, 0);
  }
  CARMMonitoredFile* entryFor(CARMFileManager& manager, const std::string& path) {
    // The key entry carries only the path and a null monitor, so the lookup matches on path.
    // Returns null when the manager has no entry for the file.
    CARMMonitoredFile key(path.c_str(), nullptr);
    return static_cast<CARMMonitoredFile*>(manager.getMonitoredFiles()->find(&key));
  }
  // Waits (bounded, long enough for a loaded machine) until the condition
  // holds.
  template <typename F>
  static bool eventually(F condition) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < end) {
      if (condition()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return condition();
  }

  TempDir base;
  std::string data;
  long long handleBase = 0;
  CAnalyzer analyzer;
};

}  // namespace

TEST_F(ArmFileManager, NewFileGetsAMonitor) {
  std::string path = armFile(1, 10, transaction(1));
  CARMFileManager manager(data.c_str());
  manager.scan();
  EXPECT_EQ(1, manager.getMonitorCount());
  CARMMonitoredFile* entry = entryFor(manager, path);
  ASSERT_NE(nullptr, entry);
  ASSERT_NE(nullptr, entry->monitor());
  EXPECT_FALSE(entry->monitor()->isStatic());
  // The monitor reads on its own thread, so the test waits until its offset reaches the file size.
  EXPECT_TRUE(eventually([&] { return entry->monitor()->getOffset() == sizeOf(path); }));
  // A second scan finds the same file and starts nothing more.
  manager.scan();
  EXPECT_EQ(1, manager.getMonitorCount());
  manager.Shutdown();  // stops and joins the monitor
  EXPECT_EQ(1u, drain(analyzer).size());
  // A young file stays where it is after being read.
  EXPECT_TRUE(exists(path));
}

TEST_F(ArmFileManager, FileOlderThanTheSummaryIntervalIsDisposedUnread) {
  // One second past 24 hours, the default summary interval in hours: the scan disposes of the file
  // without a monitor. Without ARM_KEEP_DATA_FILES it is deleted rather than moved to the delete
  // folder.
  std::string path = armFile(1, 24 * 3600 + 1, transaction(1));
  CARMFileManager manager(data.c_str());
  manager.scan();
  EXPECT_FALSE(exists(path));
  EXPECT_FALSE(exists(data + "/delete/" + path.substr(path.rfind('/') + 1)));
  EXPECT_EQ(0, manager.getMonitorCount());
  EXPECT_EQ(nullptr, entryFor(manager, path));
  manager.Shutdown();
  EXPECT_TRUE(drain(analyzer).empty());
}

TEST_F(ArmFileManager, KeptFilesStayInTheDeleteFolder) {
  // With ARM_KEEP_DATA_FILES set to "Y", the old file is moved into the delete folder instead of
  // being deleted.
  setenv("ARM_KEEP_DATA_FILES", "Y", 1);
  std::string path = armFile(1, 24 * 3600 + 1);
  CARMFileManager manager(data.c_str());
  manager.scan();
  EXPECT_FALSE(exists(path));
  EXPECT_TRUE(exists(data + "/delete/" + path.substr(path.rfind('/') + 1)));
  manager.Shutdown();
}

TEST_F(ArmFileManager, StaticFileIsReadToItsEndAndDisposed) {
  // 601 seconds is old enough for the file to count as static, unlike the 10-second files
  // elsewhere.
  std::string path = armFile(1, 601, transaction(1) + transaction(2));
  CARMFileManager manager(data.c_str());
  manager.scan();
  CARMMonitoredFile* entry = entryFor(manager, path);
  ASSERT_NE(nullptr, entry);
  ASSERT_NE(nullptr, entry->monitor());
  EXPECT_TRUE(entry->monitor()->isStatic());
  EXPECT_EQ(1, manager.getMonitorCount());
  // The static monitor reads, pauses once and ends (about a second).
  ASSERT_TRUE(eventually([&] { return entry->monitor()->isDone(); }));
  // This scan finds the monitor done, so it drops the entry and disposes of the file.
  manager.scan();
  EXPECT_FALSE(exists(path));
  EXPECT_EQ(nullptr, entryFor(manager, path));
  EXPECT_EQ(0, manager.getMonitorCount());
  EXPECT_EQ(2u, drain(analyzer).size());
  manager.Shutdown();
}

TEST_F(ArmFileManager, YoungFileTurnsStaticAsTheClockPasses) {
  std::string path = armFile(1, 0, transaction(1));
  CARMFileManager manager(data.c_str());
  manager.scan();
  CARMMonitoredFile* entry = entryFor(manager, path);
  ASSERT_NE(nullptr, entry);
  EXPECT_FALSE(entry->monitor()->isStatic());
  // After the clock moves 601 seconds, the next scan turns the existing monitor static.
  QKV1_SetTestClock(kNow + 601);
  manager.scan();
  EXPECT_TRUE(entry->monitor()->isStatic());
  manager.Shutdown();
}

TEST_F(ArmFileManager, LimitLineForTheFirstAndEvery51stRefusedFile) {
  // With 103 files and no monitor allowed, the limit line is traced for refused files 1, 52 and
  // 103, which makes three lines. No entry is kept for a refused file.
  for (int i = 1; i <= 103; ++i) armFile(i, 5);
  CARMFileManager manager(data.c_str());
  manager.setMaxMonitors(0);
  QTR1_InstallMemorySink();
  manager.scan();
  std::vector<std::string> lines = QTR1_TakeLines();
  QTR1_RemoveMemorySink();
  std::vector<std::string> limited;
  for (const std::string& l : lines)
    if (l.rfind("Thread limit exceeded cannot start new monitor for [", 0) == 0) limited.push_back(l);
  // Files are taken in reverse name order: ARM_99..., ARM_98..., ...
  ASSERT_EQ(3u, limited.size());
  EXPECT_EQ(0, manager.getMonitorCount());
  EXPECT_TRUE(manager.getMonitoredFiles()->isEmpty());
  manager.Shutdown();
}

TEST_F(ArmFileManager, PersistFileRoundTrip) {
  std::string first = armFile(1, 10, transaction(1));
  std::string second = armFile(2, 10, transaction(2) + transaction(3));
  {
    CARMFileManager manager(data.c_str());
    manager.scan();
    // Both monitors must reach their files' ends before persisting, so each saved offset equals
    // the file size.
    ASSERT_TRUE(eventually([&] {
      CARMMonitoredFile* a = entryFor(manager, first);
      CARMMonitoredFile* b = entryFor(manager, second);
      return a && b && a->monitor()->getOffset() == sizeOf(first) &&
             b->monitor()->getOffset() == sizeOf(second);
    }));
    manager.persistLastFilesInfo();
    manager.Shutdown();
  }
  std::string persist = std::string(getARMODIDir()) + "ARMLastFile";
  // Each record takes 512 bytes, so two files give 1024, and no ".tmp" file is left behind.
  ASSERT_EQ(1024, sizeOf(persist));
  EXPECT_FALSE(exists(persist + ".tmp"));
  std::ifstream in(persist, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> paths;
  for (int r = 0; r < 2; ++r) {
    // The record layout is read by hand: an int32 version at byte 0, a NUL-terminated path from
    // byte 4, and the low and high offset halves at bytes 268 and 276.
    const char* rec = bytes.data() + r * 512;
    int32_t version;
    memcpy(&version, rec, 4);
    EXPECT_EQ(1, version);
    paths.push_back(rec + 4);
    uint32_t low, high;
    memcpy(&low, rec + 268, 4);
    memcpy(&high, rec + 276, 4);
    EXPECT_EQ(0u, high);
    EXPECT_EQ(static_cast<uint32_t>(sizeOf(rec + 4)), low);
  }
  // Sorted because the test does not depend on the order of records in the file.
  std::sort(paths.begin(), paths.end());
  EXPECT_EQ((std::vector<std::string>{first, second}), paths);

  // A restart reads each file on from its persisted offset.
  drain(analyzer);
  // Only transaction 4 is new. The restarted manager starts each monitor at its persisted offset,
  // so "app4" alone is queued and neither file is read again from 0.
  append(second, transaction(4));
  CARMFileManager restarted(data.c_str());
  restarted.scan();
  ASSERT_TRUE(eventually([&] {
    CARMMonitoredFile* b = entryFor(restarted, second);
    return b && b->monitor()->getOffset() == sizeOf(second);
  }));
  restarted.Shutdown();
  auto queued = drain(analyzer);
  ASSERT_EQ(1u, queued.size());
  EXPECT_STREQ("app4", queued[0]->getAppName());
}

TEST_F(ArmFileManager, PersistFileOfAThousandBytesYieldsOneRecord) {
  // A 1000-byte file holds one whole 512-byte record plus 488 filler bytes; the partial tail gives
  // no second node. High 1 and low 5 give (1 << 32) + 5, and a path not in the list gives 0.
  ARM_PERSIST_RECORD record;
  memset(&record, 0, sizeof record);
  record.version = 1;
  strcpy(record.path, "/some/ARM_1_2.dat");
  record.offsetLow = 5;
  record.offsetHigh = 1;
  std::string persist = std::string(getARMODIDir()) + "ARMLastFile";
  {
    std::ofstream out(persist, std::ios::binary);
    out.write(reinterpret_cast<const char*>(&record), sizeof record);
    out << std::string(488, 'z');
  }
  CARMFileManager manager(data.c_str());
  PERSIST_LIST_NODE* list = manager.getLastProcessedFile();
  ASSERT_NE(nullptr, list);
  EXPECT_EQ(nullptr, list->next);
  EXPECT_EQ((int64_t{1} << 32) + 5, persistedOffset(list, "/some/ARM_1_2.dat"));
  EXPECT_EQ(0, persistedOffset(list, "/some/ARM_1_3.dat"));
  freePersistList(list);
  manager.Shutdown();
}

TEST_F(ArmFileManager, PersistFileLiesInTheCatFolderWithoutCollector) {
  unsetenv("QORM_COLLECTOR");
  CARMFileManager manager(data.c_str());
  char path[261];
  ASSERT_TRUE(manager.getPersistFileSpec(path, sizeof path));
  // Without a collector, the persist file goes in the CAT ODI dir instead of the ARM ODI dir used
  // under "yz6".
  EXPECT_EQ(std::string(getCATODIDir()) + "ARMLastFile", path);
  manager.Shutdown();
}

TEST_F(ArmFileManager, ThreadScansAndPersistsAtShutdown) {
  std::string path = armFile(1, 10, transaction(1));
  CARMFileManager manager(data.c_str());
  // The thread scans by itself, and Shutdown persists: one file gives one 512-byte record.
  ASSERT_EQ(0, manager.Start());
  ASSERT_TRUE(eventually([&] { return drain(analyzer).size() == 1; }));
  manager.Shutdown();
  EXPECT_TRUE(manager.isFinished());
  EXPECT_EQ(512, sizeOf(std::string(getARMODIDir()) + "ARMLastFile"));
}

TEST_F(ArmFileManager, StartPurgesTheDeleteFolder) {
  // Starting purges the ARM data file from the delete folder but leaves a file with another name.
  append(data + "/delete/ARM_9_9.dat", "old");
  append(data + "/delete/keep.txt", "other");
  CARMFileManager manager(data.c_str());
  ASSERT_EQ(0, manager.Start());
  ASSERT_TRUE(eventually([&] { return !exists(data + "/delete/ARM_9_9.dat"); }));
  EXPECT_TRUE(exists(data + "/delete/keep.txt"));
  manager.Shutdown();
}
