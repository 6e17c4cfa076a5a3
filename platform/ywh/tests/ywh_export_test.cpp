// The warehouse export in a temporary folder.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "ywh.h"

namespace fs = std::filesystem;

namespace {

// Reads the whole file as bytes; binary mode keeps NUL bytes and CRLF as they are.
std::string readAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}
void writeAll(const fs::path& p, const std::string& text) {
  // The temporary stream is closed at the end of the statement, so the bytes are on disk before
  // the next step runs.
  std::ofstream(p, std::ios::binary) << text;
}

class YwhExport : public ::testing::Test {
 protected:
  // Each test gets a fresh mkdtemp folder. "work" becomes the current directory, so bare table
  // names are looked up there, and "warehouse" is named by YWH_WAREHOUSE_DIR.
  void SetUp() override {
    char pattern[] = "/tmp/ywh_export_XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(pattern));
    root_ = pattern;
    fs::create_directory(root_ / "work");
    fs::create_directory(root_ / "warehouse");
    old_ = fs::current_path();
    fs::current_path(root_ / "work");
    setenv("YWH_WAREHOUSE_DIR", (root_ / "warehouse").c_str(), 1);
  }
  void TearDown() override {
    // The old directory is restored first because the current directory lies inside root_, which
    // is then removed.
    fs::current_path(old_);
    unsetenv("YWH_WAREHOUSE_DIR");
    fs::remove_all(root_);
  }
  int exportTable(const char* table, const char* hub) {
    // Only the table and the hub vary; every other argument is the same in every call.
    return YWH_ExportHistory(0x80000000u, table, 0, 0, 0, 0, 0, 0, hub, 0, 0, 0, "W1\0\0", 0, 0);
  }
  fs::path root_, old_;
};

TEST_F(YwhExport, AppendsRecordsAndReplacesTheMetaFile) {
  // The explicit length keeps the trailing NUL byte, which the literal alone would cut off.
  writeAll("yszsnap", std::string("record-1\0", 9));
  writeAll("yszsnap.hdr", "A(char,0,9)");
  ASSERT_EQ(YWH_OK, exportTable("yszsnap", "HUB1"));
  writeAll("yszsnap", std::string("record-2\0", 9));
  writeAll("yszsnap.hdr", "B(char,0,9)");
  ASSERT_EQ(YWH_OK, exportTable("yszsnap", "HUB1"));
  const fs::path hub = root_ / "warehouse" / "HUB1";
  // The second export adds its records after the first (9 + 9 = 18 bytes), while the meta-file
  // holds only the second export's text.
  EXPECT_EQ(std::string("record-1\0record-2\0", 18), readAll(hub / "yszsnap"));
  EXPECT_EQ("B(char,0,9)", readAll(hub / "yszsnap.hdr"));
}

TEST_F(YwhExport, FailuresWriteNothing) {
  writeAll("yszsnap", "r");
  writeAll("yszsnap.hdr", "h");
  struct Case {
    const char* table;
    const char* hub;
    int expected;
  } cases[] = {
      {"yszsnap", "../HUB1", YWH_BAD_ARGUMENT},
      {"yszsnap", "..", YWH_BAD_ARGUMENT},
      {"yszsnap", "", YWH_BAD_ARGUMENT},
      {"yszsnap", nullptr, YWH_BAD_ARGUMENT},
      {"../work/yszsnap", "HUB1", YWH_BAD_ARGUMENT},
      {"missing", "HUB1", YWH_FILE_ERROR},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.table);
    EXPECT_EQ(c.expected, exportTable(c.table, c.hub));
  }
  // No failing case may create even the hub's folder.
  EXPECT_TRUE(fs::is_empty(root_ / "warehouse"));
  // With the meta-file gone the records are still there, yet the export must fail without writing
  // them.
  fs::remove("yszsnap.hdr");
  EXPECT_EQ(YWH_FILE_ERROR, exportTable("yszsnap", "HUB1"));
  EXPECT_FALSE(fs::exists(root_ / "warehouse" / "HUB1" / "yszsnap"));
}

// Modes are explicit whatever the umask: the hub's folder 0755, the records
// (an export's output) 0600, the meta-file 0644. A link planted at the
// records' name is not written through.
TEST_F(YwhExport, ModesWhateverTheUmaskAndNoLinkFollowed) {
  writeAll("yszsnap", "r1");
  writeAll("yszsnap.hdr", "h");
  // With umask(0), any mode left to the defaults would show up wider than expected; the old umask
  // is restored at once.
  const mode_t saved = umask(0);
  EXPECT_EQ(YWH_OK, exportTable("yszsnap", "HUB1"));
  umask(saved);
  const fs::path hub = root_ / "warehouse" / "HUB1";
  EXPECT_EQ(fs::perms(0755), fs::status(hub).permissions());
  EXPECT_EQ(fs::perms(0600), fs::status(hub / "yszsnap").permissions());
  EXPECT_EQ(fs::perms(0644), fs::status(hub / "yszsnap.hdr").permissions());
  writeAll(root_ / "victim", "precious");
  fs::create_directory(root_ / "warehouse" / "HUB3");
  // HUB3 already exists and holds a symbolic link, at the records' name, to a file outside the
  // warehouse.
  fs::create_symlink(root_ / "victim", root_ / "warehouse" / "HUB3" / "yszsnap");
  EXPECT_EQ(YWH_FILE_ERROR, exportTable("yszsnap", "HUB3"));
  EXPECT_EQ("precious", readAll(root_ / "victim"));
}

TEST_F(YwhExport, UnsetOrUnusableWarehouse) {
  writeAll("yszsnap", "r");
  writeAll("yszsnap.hdr", "h");
  // With the variable unset the call is a bad argument; with it naming a regular file, a file
  // error.
  unsetenv("YWH_WAREHOUSE_DIR");
  EXPECT_EQ(YWH_BAD_ARGUMENT, exportTable("yszsnap", "HUB1"));
  writeAll(root_ / "plainfile", "x");
  setenv("YWH_WAREHOUSE_DIR", (root_ / "plainfile").c_str(), 1);
  EXPECT_EQ(YWH_FILE_ERROR, exportTable("yszsnap", "HUB1"));
}

}  // namespace
