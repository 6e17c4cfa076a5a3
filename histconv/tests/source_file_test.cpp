#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "SourceFile.h"
#include "TestSupport.h"

namespace histconv {
namespace {

using testing::CapturedOutput;
using testing::TempDir;

int sleeps;
void countSleep(unsigned seconds) {
  EXPECT_EQ(seconds, 2u);
  ++sleeps;
}

bool exists(const std::string& path) {
  return std::filesystem::exists(std::filesystem::symlink_status(path));
}

TEST(SourceFileTest, RenamesAndReplacesAnEarlierTarget) {
  for (bool earlier : {false, true}) {
    SCOPED_TRACE(earlier);
    TempDir dir;
    const std::string source = dir.file("hist"), target = dir.file("hist.old");
    dir.write("hist", "new records");
    if (earlier) dir.write("hist.old", "converted records");
    CapturedOutput out;
    sleeps = 0;
    ASSERT_TRUE(renameSource(source, target, out.file(), countSleep));
    std::string expected = "Rename succeeded : " + source + " being renamed to " + target + "\n";
    if (earlier) {
      expected = "Found an earlier version of " + target + "\n" + target +
                 " will be replaced with new " + source + "\n" + expected;
    }
    EXPECT_EQ(out.text(), expected);
    EXPECT_EQ(sleeps, 0);
    EXPECT_FALSE(exists(source));
    EXPECT_EQ(dir.read("hist.old"), "new records");
  }
}

TEST(SourceFileTest, ThreeFailedAttemptsAbort) {
  TempDir dir;
  dir.write("hist", "records");
  ASSERT_EQ(mkdir(dir.file("hist.old").c_str(), 0755), 0);
  dir.write("hist.old/keep", "x");
  CapturedOutput out;
  sleeps = 0;
  EXPECT_FALSE(renameSource(dir.file("hist"), dir.file("hist.old"), out.file(), countSleep));
  EXPECT_EQ(out.text(),
            "Rename operation failed: Will retry in 2 seconds\n"
            "Rename operation failed: Will retry in 2 seconds\n"
            "Rename operation failed. Aborting...\n");
  EXPECT_EQ(sleeps, 2);
  EXPECT_EQ(dir.read("hist"), "records");
  EXPECT_EQ(dir.read("hist.old/keep"), "x");
}

// The earlier archive goes only when the new one takes its name: a rename
// that cannot happen (no source, or a source that cannot go over it) keeps
// it byte for byte.
TEST(SourceFileTest, AFailedRenameKeepsTheEarlierTarget) {
  struct Case {
    const char* name;
    bool folderSource;  // else no source at all
  };
  for (const Case& c : {Case{"no source", false}, Case{"a folder as source", true}}) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string archive("converted\0records\n", 19);
    dir.write("hist.old", archive);
    if (c.folderSource) {
      ASSERT_EQ(mkdir(dir.file("hist").c_str(), 0755), 0);
    }
    CapturedOutput out;
    sleeps = 0;
    EXPECT_FALSE(renameSource(dir.file("hist"), dir.file("hist.old"), out.file(), countSleep));
    EXPECT_EQ(sleeps, 2);
    EXPECT_EQ(out.text().find("Found an earlier version"), std::string::npos) << out.text();
    EXPECT_EQ(dir.read("hist.old"), archive);
  }
}

TEST(SourceFileTest, MoveFileNeverReplaces) {
  TempDir dir;
  dir.write("a", "A");
  dir.write("b", "B");
  EXPECT_FALSE(moveFile(dir.file("a"), dir.file("b")));
  EXPECT_EQ(dir.read("a"), "A");
  EXPECT_EQ(dir.read("b"), "B");
  EXPECT_TRUE(moveFile(dir.file("a"), dir.file("c")));
  EXPECT_FALSE(exists(dir.file("a")));
  EXPECT_EQ(dir.read("c"), "A");
}

TEST(SourceFileTest, RestoreOnlyWhileTheSourceNameIsFree) {
  TempDir dir;
  const std::string source = dir.file("hist"), renamed = dir.file("hist.old");
  dir.write("hist.old", "unconverted");
  {
    CapturedOutput out;
    EXPECT_TRUE(restoreSource(renamed, source, out.file()));
    EXPECT_EQ(out.text(), "Rename undone : " + renamed + " renamed back to " + source + "\n");
    EXPECT_EQ(dir.read("hist"), "unconverted");
    EXPECT_FALSE(exists(renamed));
  }
  // The writer has started a new file meanwhile: neither is touched.
  ASSERT_TRUE(moveFile(source, renamed));
  dir.write("hist", "newer");
  CapturedOutput out;
  EXPECT_FALSE(restoreSource(renamed, source, out.file()));
  EXPECT_EQ(out.text(), renamed + " kept : " + source + " could not be restored\n");
  EXPECT_EQ(dir.read("hist"), "newer");
  EXPECT_EQ(dir.read("hist.old"), "unconverted");
}

}  // namespace
}  // namespace histconv
