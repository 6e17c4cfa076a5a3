// The table list file and the table manager list: newest release per table,
// the rewrite at start, malformed lines, the application name list, the
// move to the front, and the lock that keeps a second agent off the file.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "providerTableFixture.h"
#include "tableManagerList.h"
#include "table_manager.h"
#include "yqz_gravena_manager.h"

using tabletest::ProviderTableTest;

namespace {

// Adds helpers around the list file YQZATBLS in the fixture's work directory; the file is written
// raw in binary mode so that line endings reach the parser unchanged.
class TableListTest : public ProviderTableTest {
 protected:
  std::string path() const { return workDir + "/YQZATBLS"; }
  void writeFile(const std::string& text) {
    std::ofstream out(path(), std::ios::binary);
    out << text;
  }
  std::string readFile() {
    std::ifstream in(path(), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  static bool registered(const char* appl, const char* table) {
    RemoteManager* rm = RemoteManager::GetManager();
    bool found = rm->FindTableManager(appl, table) != nullptr;
    // Each GetManager is paired with a Drop once the lookup is done.
    rm->Drop();
    return found;
  }
  // The list is a ring: the walk starts at the head and stops when it comes back to it, listing
  // the table names in order, each followed by a blank, e.g. "T25 T21 T1 …".
  static std::string order(tableManagerList& list) {
    std::string out;
    tableManagerListEntry* e = list.getHead();
    while (e != nullptr) {
      out += std::string(e->getTableName()) + " ";
      e = e->getNext();
      if (e == list.getHead()) break;
    }
    return out;
  }
};

TEST_F(TableListTest, NewestReleaseOfEachTableIsKeptAndWrittenBack) {
  // The last two characters of the application name act as a release: APPA02 replaces APPA01 for
  // the same table. A repeated APPB01 line takes the later flag 1, a line without a flag is
  // written back with 0, and both a blank line and a CRLF ending are tolerated. The name list
  // holds the application names without the release digits, each enclosed by semicolons.
  writeFile(
      "APPA01 ABCxxxx01 0\n"
      "APPB01 BBBxxxx01 0\r\n"
      "APPA02 ABCxxxx02 0\n"
      "\n"
      "APPB01 BBBxxxx01 1\n"
      "APPC03 CCCxxxx03\n");
  tableManagerList list;
  EXPECT_EQ(list.getErrorFlag(), 0);
  EXPECT_EQ(readFile(),
            "APPA02 ABCxxxx02 0\n"
            "APPB01 BBBxxxx01 1\n"
            "APPC03 CCCxxxx03 0\n");
  EXPECT_EQ(list.getNoOfElements(), 3);
  EXPECT_TRUE(registered("APPA02", "ABCxxxx02"));
  EXPECT_FALSE(registered("APPA01", "ABCxxxx01"));
  auto* b = dynamic_cast<yqz_gravena_manager*>(list.getTblMgr("APPB01", "BBBxxxx01"));
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->getSNMPflag(), 1);
  EXPECT_EQ(list.getTblMgr("APPA01", "ABCxxxx01"), nullptr);
  ASSERT_NE(list.getApplNameList(), nullptr);
  EXPECT_STREQ(list.getApplNameList(), ";APPA;APPB;APPC;");
}

// With no entries, the name list stays null, even after addEntry; the entry still reaches the
// file.
TEST_F(TableListTest, EmptyFileRegistersNothingAndKeepsTheNameListAbsent) {
  writeFile("");
  tableManagerList list;
  EXPECT_EQ(list.getNoOfElements(), 0);
  EXPECT_EQ(list.getApplNameList(), nullptr);
  auto* mgr = new yqz_gravena_manager("APPA01", "APPxxxx01");
  EXPECT_EQ(list.addEntry("APPA01", "APPxxxx01", mgr, 1, 0), 0);
  delete mgr;
  EXPECT_EQ(list.getApplNameList(), nullptr);
  EXPECT_EQ(readFile(), "APPA01 APPxxxx01 0\n");
}

TEST_F(TableListTest, MalformedLineEndsTheReading) {
  // Reading stops at the line without a table name: APPC01 after it is not loaded and is dropped
  // from the rewritten file, yet the error flag stays 0.
  writeFile("APPA01 T1A01 0\nLONELY\nAPPC01 T3C01 0\n");
  tableManagerList list;
  EXPECT_TRUE(traced("Error: applName [LONELY] missing corresponding tableName"));
  EXPECT_EQ(list.getErrorFlag(), 0);
  EXPECT_EQ(list.getNoOfElements(), 1);
  EXPECT_EQ(readFile(), "APPA01 T1A01 0\n");
}

// Names are matched between semicolons, so APPABC is added despite being a prefix of APPABCD, and
// APPABC02 adds nothing because APPABC is already listed.
TEST_F(TableListTest, NameListMatchesWholeNamesOnly) {
  writeFile("APPABCD01 APPxxxx01 0\n");
  tableManagerList list;
  EXPECT_STREQ(list.getApplNameList(), ";APPABCD;");
  auto* m = new yqz_gravena_manager("APPABC01", "APPyyyy01");
  EXPECT_EQ(list.addEntry("APPABC01", "APPyyyy01", m, 1, 0), 0);
  EXPECT_STREQ(list.getApplNameList(), ";APPABCD;APPABC;");
  auto* again = new yqz_gravena_manager("APPABC02", "APPyyyy02");
  EXPECT_EQ(list.addEntry("APPABC02", "APPyyyy02", again, 1, 0), 0);
  EXPECT_STREQ(list.getApplNameList(), ";APPABCD;APPABC;");
  delete m;
  delete again;
}

// The hub reads the name list on its dispatcher while the agent adds
// tables: every text a reader got stays whole while new names come in.
TEST_F(TableListTest, NameListReadWhileEntriesAreAdded) {
  writeFile("APPA01 APPxxxx01 0\n");
  tableManagerList list;
  ASSERT_STREQ(list.getApplNameList(), ";APPA;");
  constexpr int kNames = 400;
  std::atomic<bool> done{false};
  std::atomic<long> reads{0}, bad{0};
  // The reader checks that every text it gets starts with ";APPA;" and begins and ends with a
  // semicolon, counting each text that does not.
  std::thread reader([&] {
    while (!done.load()) {
      const char* text = list.getApplNameList();
      if (text == nullptr) continue;
      std::string copy(text);  // a freed text shows up here under ASan
      if (copy.size() < 6 || copy.front() != ';' || copy.back() != ';' ||
          copy.compare(0, 6, ";APPA;") != 0)
        ++bad;
      ++reads;
    }
  });
  // The writer starts once the reader reads, and lets it read after each name.
  for (int i = 0; i < 10000 && reads.load() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const long readsBefore = reads.load();
  char appl[16], table[16];
  for (int i = 0; i < kNames; ++i) {
    snprintf(appl, sizeof appl, "N%04d01", i);
    snprintf(table, sizeof table, "N%04dT01", i);
    ASSERT_EQ(list.addEntry(appl, table, nullptr, 0, 0), 0);
    // Until the reader has read again (at most a second).
    const long seen = reads.load();
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (reads.load() == seen && std::chrono::steady_clock::now() < until) std::this_thread::yield();
  }
  const long readsDuring = reads.load() - readsBefore;
  done = true;
  reader.join();
  EXPECT_EQ(bad.load(), 0);
  EXPECT_GT(readsBefore, 0);
  EXPECT_GT(readsDuring, 0);
  const std::string names = list.getApplNameList();
  EXPECT_EQ(names.compare(0, 6, ";APPA;"), 0);
  EXPECT_NE(names.find(";N0000;"), std::string::npos);
  EXPECT_NE(names.find(";N0399;"), std::string::npos);
  // Each added name adds six characters, e.g. "N0000;", so the final length is 6 + 400 × 6 = 2406.
  EXPECT_EQ(names.size(), 6u + kNames * 6u);
}

TEST_F(TableListTest, NonNumericReleaseStopsFurtherEntries) {
  writeFile("");
  tableManagerList list;
  EXPECT_EQ(list.addEntry("APPA01", "T01", nullptr, 1, 0), 0);
  // The release "xx" is not numeric: addEntry returns 1, and from then on every addEntry fails,
  // even one with a valid release, so only T01 reaches the file.
  EXPECT_EQ(list.addEntry("APPAxx", "T02", nullptr, 1, 0), 1);
  EXPECT_TRUE(traced("Error: applName<APPAxx> tableName<T02> RR<xx> not numeric."));
  EXPECT_EQ(list.addEntry("APPA03", "T03", nullptr, 1, 0), 1);
  EXPECT_EQ(list.getNoOfElements(), 1);
  EXPECT_EQ(readFile(), "APPA01 T01 0\n");
}

TEST_F(TableListTest, FoundBeyondTheThresholdMovesToTheFront) {
  writeFile("");
  tableManagerList list;
  std::vector<TableManager*> managers;
  for (int i = 1; i <= 25; ++i) {
    std::string t = "T" + std::to_string(i);
    managers.push_back(new yqz_gravena_manager("APPA01", t.c_str()));
    ASSERT_EQ(list.addEntry("APPA01", t.c_str(), managers.back(), 1, 0), 0);
  }
  // T20 sits at position 20, the threshold, and stays in place; T21 at position 21 is moved to the
  // front.
  EXPECT_EQ(list.getTblMgr("APPA01", "T20"), managers[19]);
  EXPECT_EQ(order(list).substr(0, 3), "T1 ");
  EXPECT_EQ(list.getTblMgr("APPA01", "T21"), managers[20]);
  EXPECT_EQ(order(list).substr(0, 7), "T21 T1 ");
  // The last entry only rotates the ring.
  EXPECT_EQ(list.getTblMgr("APPA01", "T25"), managers[24]);
  EXPECT_EQ(order(list).substr(0, 11), "T25 T21 T1 ");
  for (int i = 0; i < 98; ++i) {
    // Always the last entry: position 25, so every lookup moves it.
    std::string last = list.getHead()->getPrev()->getTableName();
    ASSERT_NE(list.getTblMgr("APPA01", last.c_str()), nullptr);
  }
  // Moves so far: T21, T25, and the 98 in the loop make 100, and the threshold is still 20; the
  // next move doubles it to 40.
  EXPECT_EQ(list.getHeadOfListThreshold(), 20);  // 100 moves so far
  std::string last = list.getHead()->getPrev()->getTableName();
  list.getTblMgr("APPA01", last.c_str());
  EXPECT_EQ(list.getHeadOfListThreshold(), 40);
  for (TableManager* m : managers) delete m;
}

int g_sleepPipe = -1;
// Each sleep of the second copy is written as one digit to the pipe, so the parent can read the
// sequence after the child has ended; a failed write ends the child with 3.
void recordSleep(unsigned seconds) {
  char c = static_cast<char>('0' + seconds);
  if (write(g_sleepPipe, &c, 1) != 1) _exit(3);
}

TEST_F(TableListTest, SecondCopyOnTheSameFileExitsAfterFourRetries) {
  writeFile("APPA01 T1A01 0\n");
  tableManagerList first;
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  // The second list ends its process, so it is built in a forked child, where the test framework's
  // process survives that exit.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(fds[0]);
    g_sleepPipe = fds[1];
    tableManagerList::setSleepHook(recordSleep);
    tableManagerList second;  // must end the process
    _exit(0);
  }
  close(fds[1]);
  int status = 0;
  pid_t done = 0;
  // Polls for up to 1000 × 10 ms before giving up and killing the child.
  for (int i = 0; i < 1000 && done == 0; ++i) {
    done = waitpid(child, &status, WNOHANG);
    if (done == 0) usleep(10000);
  }
  if (done == 0) {
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
    FAIL() << "second copy did not end";
  }
  std::string sleeps;
  char buf[16];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof(buf))) > 0) sleeps.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_EQ(sleeps, "33331");  // four waits of 3 seconds, then the fatal end's second
  // The first copy still owns its file.
  EXPECT_EQ(readFile(), "APPA01 T1A01 0\n");
  EXPECT_NE(first.getTblMgr("APPA01", "T1A01"), nullptr);
}

TEST_F(TableListTest, FileIsFreeAgainOnceTheListIsGone) {
  // Destroying the first list releases its file, so the second list opens it without error.
  writeFile("");
  { tableManagerList first; }
  tableManagerList second;
  EXPECT_EQ(second.getErrorFlag(), 0);
}

TEST_F(TableListTest, MissingProductItemsEndTheProcess) {
  // Without a file name item, and with product code "XY", building the list exits with 1; the
  // sleep hook does nothing so the exit is not delayed. With code "QZ" the list falls back to
  // YQZATBLS in the work directory.
  YQZ0_UpdateProductSpec(YQZ2_YQZATBLS_FILENAME, nullptr);
  YQZ0_UpdateProductSpec(YQZ2_PRODUCT_CODE, "XY");
  tableManagerList::setSleepHook([](unsigned) {});
  EXPECT_EXIT({ tableManagerList list; }, ::testing::ExitedWithCode(1), "");
  tableManagerList::setSleepHook(nullptr);
  YQZ0_UpdateProductSpec(YQZ2_PRODUCT_CODE, "QZ");
  tableManagerList list;  // the default file name
  EXPECT_EQ(std::string(list.getFileName()), path());
}

}  // namespace

// An own lock file open to others (an earlier version's 0644): any user
// could hold it, so a fresh 0600 file takes its place, at once. Another
// user's, or a link, ends the process without waiting.
TEST_F(TableListTest, AnOwnLockFileOpenToOthersIsTakenOverAndAnotherUsersEndsTheProcess) {
  writeFile("APPA01 T1A01 0\n");
  const std::string lock = path() + ".lock";
  // Any 3-second sleep is a retry, and the hook turns it into exit 4, so each case here must be
  // settled at once.
  tableManagerList::setSleepHook([](unsigned seconds) {
    if (seconds == 3) _exit(4);  // a retry: the answer must come at once
  });
  // Each mode gives group or other users some access; the list is expected to replace such a lock
  // with a new file of mode 0600, which has a different inode.
  for (mode_t mode : {0644, 0640, 0604}) {
    SCOPED_TRACE(mode);
    unlink(lock.c_str());
    { std::ofstream out(lock); }
    ASSERT_EQ(chmod(lock.c_str(), mode), 0);
    struct stat before {};
    ASSERT_EQ(stat(lock.c_str(), &before), 0);
    EXPECT_EXIT(
        {
          tableManagerList list;
          struct stat after {};
          if (stat(lock.c_str(), &after) != 0 || (after.st_mode & 07777) != 0600 ||
              after.st_ino == before.st_ino)
            _exit(5);
          _exit(0);
        },
        ::testing::ExitedWithCode(0), "");
  }
  for (const char* what : {"another user's", "a link"}) {
    SCOPED_TRACE(what);
    unlink(lock.c_str());
    if (strcmp(what, "a link") == 0) {
      ASSERT_EQ(symlink((workDir + "/elsewhere").c_str(), lock.c_str()), 0);
    } else {
      if (geteuid() != 0) continue;  // only root can give a file away
      { std::ofstream out(lock); }
      ASSERT_EQ(chmod(lock.c_str(), 0600), 0);
      ASSERT_EQ(chown(lock.c_str(), 65534, 65534), 0);
    }
    // Both a lock file owned by another user and a symbolic link end the process with 1, and the
    // link's target is never created.
    EXPECT_EXIT({ tableManagerList list; }, ::testing::ExitedWithCode(1), "");
    EXPECT_NE(access((workDir + "/elsewhere").c_str(), F_OK), 0);
  }
  tableManagerList::setSleepHook(nullptr);
  EXPECT_EQ(readFile(), "APPA01 T1A01 0\n");
}

TEST_F(TableListTest, UnchangedListIsNotRewrittenAndNewLinesReplaceTheWholeFile) {
  writeFile("APPA01 T1A01 0\nAPPB01 T1B01 1\n");
  struct stat before;
  ASSERT_EQ(stat(path().c_str(), &before), 0);
  tableManagerList list;
  struct stat after;
  ASSERT_EQ(stat(path().c_str(), &after), 0);
  // Nothing changed, so the file keeps its inode; adding an entry writes a new file of mode 0644
  // and renames it into place, while the lock file stays at 0600.
  EXPECT_EQ(before.st_ino, after.st_ino);  // not replaced: nothing changed
  EXPECT_EQ(list.addEntry("APPC01", "T1C01", nullptr, 1, 0), 0);
  EXPECT_EQ(readFile(), "APPA01 T1A01 0\nAPPB01 T1B01 1\nAPPC01 T1C01 0\n");
  ASSERT_EQ(stat(path().c_str(), &after), 0);
  EXPECT_NE(before.st_ino, after.st_ino);  // a new file renamed into place
  EXPECT_EQ(after.st_mode & 07777, 0644u);
  struct stat lockStat;
  ASSERT_EQ(stat((path() + ".lock").c_str(), &lockStat), 0);
  EXPECT_EQ(lockStat.st_mode & 07777, 0600u);
}
