// The snapshot history file and its meta-file, and the style-sheet stub.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "WSQL_HistoryFile.h"
#include "WSQL_XSLT.h"
#include "qkv1.h"

namespace fs = std::filesystem;

namespace {

// Reads the whole file as bytes. A missing file gives an empty string.
std::string readAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Each test runs in a fresh temporary folder made current, because the history files are written
// in the current folder. UTC and the fixed test clock make the time field of the record constant.
// TearDown restores the old folder before removing the temporary one.
class HistoryFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/wsql_history_XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(pattern));
    dir_ = pattern;
    old_ = fs::current_path();
    fs::current_path(dir_);
    setenv("TZ", "UTC", 1);
    tzset();
    QKV1_SetTestClock(1797410106);  // 2026-12-16 08:35:06 UTC
  }
  void TearDown() override {
    QKV1_ClearTestClock();
    fs::current_path(old_);
    fs::remove_all(dir_);
  }
  fs::path dir_, old_;
};

TEST_F(HistoryFileTest, MetaFileHoldsTheThreeDescriptorsWithoutALineEnd) {
  ASSERT_EQ(0, WSQL_WriteHistoryMetafile());
  EXPECT_EQ("SNAPSHOT.USERID(char,0,16)\tWRITETIME(char,16,16)\tSNAPSHOT.XMLDATA(char,32,32000)",
            readAll(dir_ / "yszsnap.hdr"));
  // Written again, it is replaced, not appended to.
  ASSERT_EQ(0, WSQL_WriteHistoryMetafile());
  // After the second write, the size equals the description alone, which proves the file was
  // replaced and not appended to.
  EXPECT_EQ(strlen(WSQL_SNAP_DESCRIPTION), fs::file_size(dir_ / "yszsnap.hdr"));
}

// Written in the current folder, which others may write: a planted link is
// never written through.
TEST_F(HistoryFileTest, LinksAtTheFileNamesAreNotWrittenThrough) {
  {
    std::ofstream(dir_ / "victim") << "precious";
  }
  fs::create_symlink(dir_ / "victim", dir_ / "yszsnap.hdr");
  fs::create_symlink(dir_ / "victim", dir_ / "yszsnap");
  // A link at either name is refused with 8, and the target keeps its contents.
  EXPECT_EQ(8, WSQL_WriteHistoryMetafile());
  EXPECT_EQ(8, WSQL_WriteHistoryData(WSQL_BuildSnapshotRecord("u", "x", 1)));
  EXPECT_EQ("precious", readAll(dir_ / "victim"));
  EXPECT_TRUE(fs::is_symlink(dir_ / "yszsnap.hdr"));
}

// Modes are the service's, not the umask's: the description for anyone to
// read, the snapshot of an export's output for its owner alone; a file
// written again takes the mode too.
TEST_F(HistoryFileTest, ModesWhateverTheUmask) {
  // With umask 0, any narrower mode must come from the service itself. The older 0666 data file
  // must also end up at 0600.
  const mode_t saved = umask(0);
  std::ofstream("yszsnap") << "older";
  chmod("yszsnap", 0666);
  EXPECT_EQ(0, WSQL_WriteHistoryMetafile());
  EXPECT_EQ(0, WSQL_WriteHistoryData(WSQL_BuildSnapshotRecord("u", "x", 1)));
  umask(saved);
  EXPECT_EQ(fs::perms(0644), fs::status(dir_ / "yszsnap.hdr").permissions());
  EXPECT_EQ(fs::perms(0600), fs::status(dir_ / "yszsnap").permissions());
  EXPECT_EQ(WSQL_SNAP_RECORD, fs::file_size(dir_ / "yszsnap"));
}

// A folder standing at either name cannot be written, and the result is 8.
TEST_F(HistoryFileTest, UnwritableFilesGive8) {
  fs::create_directory(dir_ / "yszsnap.hdr");
  fs::create_directory(dir_ / "yszsnap");
  EXPECT_EQ(8, WSQL_WriteHistoryMetafile());
  EXPECT_EQ(8, WSQL_WriteHistoryData(WSQL_BuildSnapshotRecord("u", "x", 1)));
}

// The user field is 16 bytes padded with NULs, and a longer name is cut to 16 with no terminator.
// The data field is 32000 bytes padded with spaces and cut beyond that length. That gives 16 + 16
// + 32000 = 32032 bytes in all.
TEST_F(HistoryFileTest, RecordLayout) {
  struct Case {
    const char* name;
    const char* userid;
    std::string output;
    std::string expectedUser;  // the 16 bytes
    std::string expectedData;  // the 32000 bytes
  } cases[] = {
      {"five-character user", "alice", "<ROW/>", std::string("alice") + std::string(11, '\0'),
       "<ROW/>" + std::string(32000 - 6, ' ')},
      {"sixteen characters, no terminator", "abcdefghijklmnopq", "x", "abcdefghijklmnop",
       "x" + std::string(31999, ' ')},
      {"no user", nullptr, "", std::string(16, '\0'), std::string(1, '\0') + std::string(31999, ' ')},
      {"output cut to 32000", "w", std::string(39999, 'a') + "z",
       "w" + std::string(15, '\0'), std::string(32000, 'a')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<char> record = WSQL_BuildSnapshotRecord(c.userid, c.output.data(), c.output.size());
    ASSERT_EQ(32032u, record.size());
    const std::string r(record.begin(), record.end());
    EXPECT_EQ(c.expectedUser, r.substr(0, 16));
    // The time field is the same in every case, because the test clock is fixed.
    EXPECT_EQ("1261216083506000", r.substr(16, 16));
    EXPECT_EQ(c.expectedData, r.substr(32));
  }
}

// The second write leaves exactly one record, and it is the second one.
TEST_F(HistoryFileTest, DataFileIsOneRecordReplacedEachTime) {
  ASSERT_EQ(0, WSQL_WriteHistoryData(WSQL_BuildSnapshotRecord("first", "1", 1)));
  ASSERT_EQ(0, WSQL_WriteHistoryData(WSQL_BuildSnapshotRecord("second", "2", 1)));
  const std::string data = readAll(dir_ / "yszsnap");
  ASSERT_EQ(32032u, data.size());
  EXPECT_EQ(std::string("second") + std::string(10, '\0'), data.substr(0, 16));
  EXPECT_EQ('2', data[32]);
}

// The stub returns 10 for any input, null arguments included, and leaves both the output pointer
// and the length untouched. Its one-time initialisation reports 0.
TEST(XsltStub, TransformAlwaysFailsAndLeavesTheOutputAlone) {
  WSQL_XSLT xslt;
  char sentinel[] = "untouched";
  char* output = sentinel;
  int length = 1234;
  EXPECT_EQ(10, xslt.transformObject("<a/>", 4, "style.xsl", &output, &length));
  EXPECT_EQ(sentinel, output);
  EXPECT_EQ(1234, length);
  EXPECT_EQ(10, xslt.transformObject(nullptr, 0, nullptr, &output, &length));
  EXPECT_EQ(0, WSQL_XSLT_initOnce());
}

}  // namespace
