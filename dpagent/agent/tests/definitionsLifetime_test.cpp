// An application's definitions (userDataList) in use by a remote file
// sample while the application goes offline and its probe thread ends. The
// remote file table's opened-file seam holds the sample inside the
// definitions' lock until the test lets the read go on.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "agentRegistries.h"
#include "agentSettings.h"
#include "applicationProbeList.h"
#include "monitorDPStatus.h"
#include "q9srv_rmtfile.h"
#include "qkv1.h"
#include "qtr1.h"
#include "samplesList.h"
#include "userDataList.h"
#include "waitUntil.h"
#include "ygw_test.h"
#include "yqz0.h"

namespace {

short give(const char* text, int* length, char** out) {
  *out = strdup(text);
  *length = static_cast<int>(strlen(text));
  return 0;
}
short applications(int* l, char** t, const char*, int) {
  return give("PAYROLL,DISK,P,60,APIS:;", l, t);
}
short attributes(int* l, char** t, const char*, int) {
  return give("DISK,@Name,D,32:Used,G,4:;", l, t);
}
short help(int* l, char** t, const char*, int) {
  return give("PC{ab}Payroll,DISK,Disks,Name,Disk name, , ,Used,Used, , :;", l, t);
}
const userDataListSource kSource = {applications, attributes, help};

using agenttest::waitUntil;

class DefinitionsLifetimeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/udllifeXXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir = pattern;
    setenv("YQZ0_WORK_DIR", dir.c_str(), 1);
    unsetenv("ATTRLIB");
    unsetenv("YQZA_MAX_APPLICATIONS");
    setenv("YQZA_WAIT_UDL", "1", 1);
    resetAgentSettings();
    readAgentSettings();
    unsetenv("YQZA_WAIT_UDL");
    YQZ0_ResetProductSpec();
    YGW_TestReset();
    QKV1_SetTestClock(1700000000);
    setUserDataListSource(&kSource);
    // The wait for the definitions ends as soon as they are ready; its bound
    // only has to hold on a loaded machine.
    applicationProbeList::setWaitTimes(30000, 10);
    setActiveApplicationCount(0);
    setSamplesList(new samplesList());
    setApplicationProbeList(new applicationProbeList());
    buildSubnodeAffinity(affinity);
    QTR1_InstallMemorySink();
    QTR1_SetMasks("0x80");
    ASSERT_EQ(q9srv_rmtfile_register(), 0UL);
  }
  void TearDown() override {
    finishTheRead();
    // Every probe (and with it the definitions) must be gone before the
    // framework reset deletes the table managers.
    EXPECT_TRUE(waitUntil([] { return getRunningProbeCount() == 0; }));
    YGW_TestReset();
    QTR1_RemoveMemorySink();
    samplesList* samples = getSamplesList();
    setSamplesList(nullptr);
    delete samples;
    applicationProbeList* probes = getApplicationProbeList();
    setApplicationProbeList(nullptr);
    delete probes;
    setUserDataListSource(nullptr);
    applicationProbeList::setWaitTimes(10000, 3000);
    applicationProbeList::setReleaseWaitMs(10000);
    QKV1_ClearTestClock();
    unsetenv("YQZ0_WORK_DIR");
    std::string cmd = "rm -rf '" + dir + "'";
    if (system(cmd.c_str()) != 0) ADD_FAILURE() << "could not remove " << dir;
  }

  short online() { return processOnline("PAYROLL", "DISK", "SRC", "127.0.0.1", nullptr, affinity); }
  short offline() { return processOffline("PAYROLL", "DISK", "SRC", affinity); }

  unsigned long openRemoteFile() {
    YGW_OpenParams params;
    params.table = "RMTFILE";
    params.where = {{"ORIGINNODE", "EQ", "SRC:PAY00"}, {"RMTFILE", "EQ", "*ATT"}};
    unsigned long h = 0;
    std::string err;
    EXPECT_EQ(YGW_Open(params, &h, &err), 0) << err;
    return h;
  }
  static std::vector<std::string> sample(unsigned long h) {
    std::vector<std::string> rows;
    std::string err;
    EXPECT_EQ(YGW_Sample(h, &rows, &err, 30000), 0) << err;
    return rows;
  }
  static std::string text(const std::string& row) {
    const auto* r = reinterpret_cast<const q9srv_rmtfile_row*>(row.data());
    std::string s(r->filerow, sizeof r->filerow);
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
  }
  // Gives the attribute file `content` and starts a sample that reads it;
  // returns once the sample has opened it, that is, while it holds the
  // definitions' lock. The read goes on at finishTheRead.
  std::future<std::vector<std::string>> sampleBlockedInTheRead(const char* content) {
    const std::string path = dir + "/PAYATR00";
    EXPECT_EQ(unlink(path.c_str()), 0) << "the probe wrote no attribute file";
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(write(fd, content, strlen(content)), static_cast<ssize_t>(strlen(content)));
    close(fd);
    g_opened = false;
    g_release = false;
    q9srv_rmtfile_agent::setOpenedHook([] {
      g_opened = true;
      while (!g_release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    const unsigned long h = openRemoteFile();
    auto sampled = std::async(std::launch::async, [h] { return sample(h); });
    EXPECT_TRUE(waitUntil([] { return g_opened.load(); }));
    return sampled;
  }
  void finishTheRead() {
    g_release = true;
    q9srv_rmtfile_agent::setOpenedHook(nullptr);
  }
  bool traced(const std::string& what) {
    for (const std::string& line : QTR1_TakeLines()) lines.push_back(line);
    for (const std::string& line : lines)
      if (line.find(what) != std::string::npos) return true;
    return false;
  }

  std::string dir;
  char affinity[44] = {};
  static std::atomic<bool> g_opened;
  static std::atomic<bool> g_release;
  std::vector<std::string> lines;
};

std::atomic<bool> DefinitionsLifetimeTest::g_opened{false};
std::atomic<bool> DefinitionsLifetimeTest::g_release{false};

TEST_F(DefinitionsLifetimeTest, ProbeKeepsTheDefinitionsUntilARemoteFileSampleEnds) {
  ASSERT_EQ(online(), 0);
  auto sampled = sampleBlockedInTheRead("one\ntwo\n");
  ASSERT_EQ(offline(), 0);
  EXPECT_EQ(getActiveApplicationCount(), 0);
  // The probe has its exit signal but waits for the reader.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(getRunningProbeCount(), 1);
  finishTheRead();
  ASSERT_EQ(sampled.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  std::vector<std::string> rows = sampled.get();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(text(rows[0]), "one\ntwo");
  EXPECT_TRUE(waitUntil([] { return getRunningProbeCount() == 0; }));
  EXPECT_TRUE(traced("Deleting userDataList"));
  // Gone for later samples: the attribute file needs the definitions.
  EXPECT_TRUE(sample(openRemoteFile()).empty());
  EXPECT_TRUE(traced("Error: could not resolve userDataList object"));
}

TEST_F(DefinitionsLifetimeTest, AReaderPastTheReleaseWaitDeletesTheDefinitions) {
  applicationProbeList::setReleaseWaitMs(50);
  ASSERT_EQ(online(), 0);
  auto sampled = sampleBlockedInTheRead("three\n");
  ASSERT_EQ(offline(), 0);
  // The probe gives up waiting and ends; the definitions stay with the reader.
  EXPECT_TRUE(waitUntil([] { return getRunningProbeCount() == 0; }));
  EXPECT_TRUE(traced("still held by 1 reader(s) after 50 ms"));
  EXPECT_FALSE(traced("after its last reader"));
  finishTheRead();
  ASSERT_EQ(sampled.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  std::vector<std::string> rows = sampled.get();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(text(rows[0]), "three");
  EXPECT_TRUE(traced("after its last reader"));
}

// Samples keep running while the application goes offline and online many
// times: each round's definitions are freed (LeakSanitizer) and never while
// read (AddressSanitizer).
TEST_F(DefinitionsLifetimeTest, SamplesWhileTheApplicationComesAndGoes) {
  constexpr int kRounds = 25;
  ASSERT_EQ(online(), 0);
  std::atomic<bool> done{false};
  std::atomic<int> read{0};
  std::thread sampler([&] {
    while (!done) {
      // A request that once found no definitions stays failed: a new one
      // each time.
      const unsigned long h = openRemoteFile();
      std::vector<std::string> rows;
      std::string err;
      if (YGW_Sample(h, &rows, &err) == 0 && !rows.empty() && text(rows[0]).find("DISK") != std::string::npos)
        ++read;
      YGW_Close(h, &err);
    }
  });
  for (int i = 0; i < kRounds; ++i) {
    ASSERT_EQ(offline(), 0);
    ASSERT_EQ(online(), 0);
  }
  EXPECT_TRUE(waitUntil([&] { return read.load() > 0; }));
  done = true;
  sampler.join();
  ASSERT_EQ(offline(), 0);
  EXPECT_TRUE(waitUntil([] { return getRunningProbeCount() == 0; }));
  EXPECT_EQ(getApplicationProbeList()->getNoOfElements(), 0);
}

}  // namespace
