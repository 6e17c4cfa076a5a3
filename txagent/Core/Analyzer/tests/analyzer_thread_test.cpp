// The analyzer's thread: transactions queued through CAnalyzer::add, an ARM
// data file read by the file manager's monitor, and stopping.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "AnalyzerSettings.h"
#include "ArmTestSupport.h"
#include "CARMAnalyzer.h"
#include "CFileManager.h"
#include "qkv1.h"

namespace {

// Transaction times and file-name stamps are offsets from P0, and the test clock is set to P0 +
// 30, so they all lie in the recent past.
constexpr int32_t P0 = 1700000100;  // a period start

// Polls every 10 ms until the deadline, then checks once more so a condition met right at the
// deadline still counts. It returns false instead of failing, so callers wrap it in ASSERT or
// EXPECT.
template <class F>
bool eventually(F condition, int seconds = 20) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < end) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return condition();
}

// Row columns are fixed-width and space-padded, so exactly width bytes are copied and the trailing
// spaces cut. For an all-space column, find_last_not_of gives npos, and npos + 1 wraps to 0, which
// erases everything.
std::string trimmed(const char* column, size_t width) {
  std::string text(column, width);
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

class AnalyzerThreadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The folder, environment and clock are set up before the analyzer is made, so it starts
    // inside the test's own directory.
    prepareFolder();
    analyzer.reset(new CARMAnalyzer);
    analyzer->setQueueWait(20);
    // One pattern named "all" with "*" wildcards, so every transaction of the tests matches.
    analyzer->newTransactionPattern("all", "", "*", "", "*", 1, 1, 0, 100, 1000, 0);
  }
  // The ARM folder in the test's own folder, on the test clock.
  void prepareFolder() {
    // Clearing both variables gives the "cat" folder names and the default handling of data files,
    // whatever the environment held.
    unsetenv("QORM_COLLECTOR");
    unsetenv("ARM_KEEP_DATA_FILES");
    setBaseDir(dir.path().c_str());
    QKV1_SetTestClock(P0 + 30);
  }
  void TearDown() override {
    // Only a thread that is still running is stopped, so tests that already stopped it are not
    // joined twice.
    if (analyzer->getState() == CvqzThread::STARTED) stop();
    analyzer.reset();
    QKV1_ClearTestClock();
  }
  void stop() {
    analyzer->requestStop();
    ASSERT_EQ(0, analyzer->Join());
  }

  // The stop second is used as both start and stop time, and the response time comes from the
  // override in ms. The caller passes ownership to add.
  static CARMTransaction* tx(const char* app, int32_t stop, int32_t ms) {
    auto* t = new CARMTransaction;
    t->setAppName(app);
    t->setTranName("buy");
    t->setStartSec(stop);
    t->setStopSec(stop);
    t->setResponseOverrideMs(ms);
    return t;
  }

  armtest::TempDir dir;
  std::unique_ptr<CARMAnalyzer> analyzer;
};

TEST_F(AnalyzerThreadTest, StopDrainsTheQueue) {
  // 500 transactions alternating "odd" and "even" are queued before Start, so stop must drain a
  // full queue. That gives two rows of 250 each.
  for (int i = 0; i < 500; ++i)
    ASSERT_TRUE(analyzer->add({ARM_TRANSACTION_TYPE, tx(i % 2 ? "odd" : "even", P0 + 10, 100)}));
  // A record of another type cannot be converted: dropped, not counted.
  ASSERT_TRUE(analyzer->add({4, new CConvertedTransaction}));
  ASSERT_EQ(0, analyzer->Start());
  stop();
  EXPECT_EQ(500, analyzer->getProcessedCount());
  EXPECT_EQ(0, analyzer->getIgnoredCount());
  EXPECT_EQ(0, analyzer->getQueue()->count());
  int32_t count = -1;
  // The getter returns a new[] array of count rows that the caller owns; unique_ptr<T[]> frees it
  // with delete[].
  std::unique_ptr<tblappcs_t[]> rows(analyzer->get_tblappcs(3, count));
  ASSERT_EQ(2, count);
  EXPECT_EQ(250, rows[0].totreq);
  EXPECT_EQ(250, rows[1].totreq);
}

TEST_F(AnalyzerThreadTest, AddedTransactionsReachTheGettersWhileRunning) {
  ASSERT_EQ(0, analyzer->Start());
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(analyzer->add({ARM_TRANSACTION_TYPE, tx("live", P0 + 10, 50)}));
  // add only queues, so the test polls until the thread has processed all three.
  ASSERT_TRUE(eventually([&] { return analyzer->getProcessedCount() == 3; }));
  int32_t count = -1;
  std::unique_ptr<tblappot_t[]> rows(analyzer->get_tblappot(3, count));
  ASSERT_EQ(1, count);
  EXPECT_EQ("live", trimmed(rows[0].applicatin, 128));
  EXPECT_EQ(3, rows[0].totreq);
  // Three transactions of 50 ms each give an oatime of 50.
  EXPECT_EQ(50, rows[0].oatime);
  stop();
}

TEST_F(AnalyzerThreadTest, ArmDataFileBecomesResponseTimeRows) {
  // A name of the form ARM_<n>_<seconds>.dat in the ARM data dir is picked up by the file
  // manager's monitor inside the analyzer. The stamp P0 + 20 makes the file young against the
  // clock.
  const std::string file =
      std::string(getARMDataDir()) + "/ARM_1_" + std::to_string(P0 + 20) + ".dat";
  std::string text;
  text += armtest::start(11, "shop", "checkout", P0 + 10, 0, "", "c1");
  text += armtest::start(12, "shop", "checkout", P0 + 11, 0, "", "c2");
  text += armtest::stop(11, 0, P0 + 10, 250000000);   // 250 ms
  text += armtest::stop(12, 1, P0 + 12, 0);           // 1000 ms, failed
  armtest::append(file, text);
  ASSERT_EQ(0, analyzer->Start());
  // One 250 ms transaction and one failed 1000 ms transaction. They share app, client and
  // transaction name, so each table has one row with totreq 2, minrtt 250 and maxrtt 1000.
  ASSERT_TRUE(eventually([&] { return analyzer->getProcessedCount() == 2; }));

  int32_t count = -1;
  std::unique_ptr<tblappot_t[]> app(analyzer->get_tblappot(3, count));
  ASSERT_EQ(1, count);
  EXPECT_EQ("shop", trimmed(app[0].applicatin, 128));
  EXPECT_EQ(2, app[0].totreq);
  EXPECT_EQ(1, app[0].failreq);
  EXPECT_EQ(250, app[0].minrtt);
  EXPECT_EQ(1000, app[0].maxrtt);
  std::unique_ptr<tblclntot_t[]> client(analyzer->get_tblclntot(3, count));
  ASSERT_EQ(1, count);
  EXPECT_EQ(2, client[0].totreq);
  std::unique_ptr<tbltxot_t[]> tran(analyzer->get_tbltxot(3, count));
  ASSERT_EQ(1, count);
  EXPECT_EQ("checkout", trimmed(tran[0].transactn, sizeof(tran[0].transactn)));
  // Application and transaction rows of the same period carry the same 16-character sample time.
  EXPECT_EQ(std::string(app[0].sampletime, 16), std::string(tran[0].sampletime, 16));
  std::unique_ptr<tblsubtxot_t[]> sub(analyzer->get_tblsubtxot(3, count));
  // Neither transaction has a parent, so there are no sub-transaction rows.
  EXPECT_EQ(0, count);
  stop();
}

TEST_F(AnalyzerThreadTest, ArmSubTransactionBecomesSubTransactionRow) {
  const std::string file =
      std::string(getARMDataDir()) + "/ARM_2_" + std::to_string(P0 + 20) + ".dat";
  std::string text;
  // A non-empty parent id makes this a sub-transaction: it appears in the sub-transaction table
  // only. 40000000 ns becomes an oatime of 40 ms.
  text += armtest::start(21, "shop", "db-call", P0 + 10, 0, "parent000000000000000000000001", "c9");
  text += armtest::stop(21, 0, P0 + 10, 40000000);
  armtest::append(file, text);
  ASSERT_EQ(0, analyzer->Start());
  ASSERT_TRUE(eventually([&] { return analyzer->getProcessedCount() == 1; }));
  int32_t count = -1;
  std::unique_ptr<tblsubtxot_t[]> sub(analyzer->get_tblsubtxot(3, count));
  ASSERT_EQ(1, count);
  EXPECT_EQ("db-call", trimmed(sub[0].transactn, sizeof(sub[0].transactn)));
  EXPECT_EQ(40, sub[0].oatime);
  std::unique_ptr<tblappot_t[]> app(analyzer->get_tblappot(3, count));
  EXPECT_EQ(0, count);
  stop();
}

// Complete report records in the first `bytes` of `file`.
int recordsBefore(const std::string& file, int64_t bytes) {
  // Counts the "</EOR>" markers in the first bytes of the file, so a record cut by the offset is
  // not counted. Searching again from at + 1 counts each marker once.
  std::ifstream in(file, std::ios::binary);
  std::string text(static_cast<size_t>(bytes), '\0');
  in.read(&text[0], bytes);
  int count = 0;
  for (size_t at = text.find("</EOR>"); at != std::string::npos; at = text.find("</EOR>", at + 1))
    ++count;
  return count;
}

// The offset the persist file holds for `file` (-1: none).
int64_t persisted(const std::string& file) {
  // Reads whole fixed-size records from the persist file in the CAT ODI dir. The offset joins the
  // high and low 32-bit halves; for example, high 1 and low 5 give 4294967301. A missing file or
  // an unmatched path gives -1.
  std::ifstream in(std::string(getCATODIDir()) + "ARMLastFile", std::ios::binary);
  ARM_PERSIST_RECORD record;
  while (in.read(reinterpret_cast<char*>(&record), sizeof record))
    if (file == record.path)
      return static_cast<int64_t>((static_cast<uint64_t>(record.offsetHigh) << 32) |
                                  record.offsetLow);
  return -1;
}

TEST_F(AnalyzerThreadTest, StopUnderLoadSavesTheOffsetOfWhatWasProcessedAndARestartReadsOn) {
  const std::string file =
      std::string(getARMDataDir()) + "/ARM_3_" + std::to_string(P0 + 20) + ".dat";
  std::atomic<bool> stopWriting{false};
  std::atomic<int> written{0};
  // Appends batches of 50 report records about once a millisecond, numbered on from written, and
  // keeps going while the analyzer stops, so the stop happens with data still arriving.
  std::thread writer([&] {
    // Chunks of whole records, as an application's ARM library appends them.
    while (!stopWriting) {
      std::string chunk;
      for (int i = 0; i < 50; ++i)
        chunk += armtest::report(written + i + 1, (P0 + 10) * 1000LL, 20000000, 0, "");
      armtest::append(file, chunk);
      written += 50;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  ASSERT_EQ(0, analyzer->Start());
  ASSERT_TRUE(eventually([&] { return analyzer->getProcessedCount() >= 2000; }, 60));
  stop();  // the writer goes on meanwhile
  stopWriting = true;
  writer.join();
  // Read after stop has returned, so the count no longer changes.
  const int first = analyzer->getProcessedCount();
  EXPECT_EQ(0, analyzer->getIgnoredCount());
  const int64_t offset = persisted(file);
  // A positive offset shows that stopping under load still persisted this file's position.
  ASSERT_GT(offset, 0);
  // Exactly the records processed lie before the saved offset.
  EXPECT_EQ(first, recordsBefore(file, offset));
  // The writer got ahead of the analyzer, so the restart has records left to read.
  ASSERT_LT(first, written.load());

  // A fresh analyzer with the same setup reads the same file on from the persisted offset; exactly
  // the remaining written - first records must arrive.
  analyzer.reset(new CARMAnalyzer);
  analyzer->setQueueWait(20);
  analyzer->newTransactionPattern("all", "", "*", "", "*", 1, 1, 0, 100, 1000, 0);
  ASSERT_EQ(0, analyzer->Start());
  const int rest = written - first;
  EXPECT_TRUE(eventually([&] { return analyzer->getProcessedCount() >= rest; }, 60));
  stop();
  // None twice, none lost.
  EXPECT_EQ(rest, analyzer->getProcessedCount());
  EXPECT_EQ(0, analyzer->getIgnoredCount());
}

class AnalyzerReadGateTest : public AnalyzerThreadTest {
 protected:
  // No analyzer or pattern is made here: the 20 report records are in the file before any analyzer
  // exists.
  void SetUp() override {
    prepareFolder();
    file = std::string(getARMDataDir()) + "/ARM_4_" + std::to_string(P0 + 20) + ".dat";
    std::string text;
    for (int i = 1; i <= 20; ++i) text += armtest::report(i, (P0 + 10) * 1000LL, 20000000, 0, "");
    armtest::append(file, text);
  }
  void TearDown() override {
    AnalyzerThreadTest::TearDown();
    // The pattern wait is a process-wide setting, so it is put back to 120 for later tests.
    setPatternWait(120);
  }
  void startWithoutPattern(int32_t waitSeconds) {
    setPatternWait(waitSeconds);
    analyzer.reset(new CARMAnalyzer);
    analyzer->setQueueWait(20);
    ASSERT_EQ(0, analyzer->Start());
  }
  std::string file;
};

TEST_F(AnalyzerReadGateTest, WrittenBeforeTheFirstPatternIsReadWhenItComes) {
  startWithoutPattern(60);
  // More than a monitor's read and a scan would take: nothing is read past.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  // The sum of processed and ignored counts shows that nothing was read at all, not just that
  // nothing matched.
  EXPECT_EQ(0, analyzer->getProcessedCount() + analyzer->getIgnoredCount());
  analyzer->newTransactionPattern("all", "", "*", "", "*", 1, 1, 0, 100, 1000, 0);
  EXPECT_TRUE(eventually([&] { return analyzer->getProcessedCount() == 20; }));
  stop();
  EXPECT_EQ(20, analyzer->getProcessedCount());
  EXPECT_EQ(0, analyzer->getIgnoredCount());
}

TEST_F(AnalyzerReadGateTest, AfterTheWaitUnmatchedTransactionsAreIgnored) {
  // With a 1-second wait and still no pattern, the records are read and all 20 are counted as
  // ignored.
  startWithoutPattern(1);
  EXPECT_TRUE(eventually([&] { return analyzer->getIgnoredCount() == 20; }));
  stop();
  EXPECT_EQ(0, analyzer->getProcessedCount());
}

TEST_F(AnalyzerReadGateTest, StopWhileWaitingKeepsThePersistedOffsets) {
  const std::string persist = std::string(getCATODIDir()) + "ARMLastFile";
  // A persist record with offset 123 for the data file. Stopping while the analyzer still waits
  // for a pattern must write back this same offset, neither 0 nor the end of the file.
  ARM_PERSIST_RECORD record{};
  record.version = 1;
  snprintf(record.path, sizeof record.path, "%s", file.c_str());
  record.offsetLow = 123;
  std::ofstream(persist, std::ios::binary).write(reinterpret_cast<const char*>(&record), sizeof record);
  startWithoutPattern(60);
  stop();
  EXPECT_EQ(123, persisted(file));
  // Without a persist file before, there is one after, without records.
  ASSERT_EQ(0, unlink(persist.c_str()));
  startWithoutPattern(60);
  stop();
  EXPECT_EQ(-1, persisted(file));
  // ate opens the file at its end, so tellg gives its size, expected to be 0.
  std::ifstream written(persist, std::ios::binary | std::ios::ate);
  EXPECT_TRUE(written.is_open());
  EXPECT_EQ(0, static_cast<int>(written.tellg()));
}

}  // namespace
