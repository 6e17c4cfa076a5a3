/*
 * Checks the file moves made around converting a source file, each on a fresh temporary directory.
 * renameSource moves the source onto the target name, retrying after failures through an injected
 * sleep. When given a string to fill, it keeps a replaced archive under a hidden
 * .target.keep-pid-n name. Afterwards either dropEarlierTarget removes that name, or restoreSource
 * and then putBackEarlierTarget move both files back. moveFile and restoreSource only move onto a
 * free name. countSleep stands in for the real sleep, so the retries run at once and can be
 * counted.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "SourceFile.h"
#include "HistconvTestSupport.h"

namespace histconv {
namespace {

using testing::CapturedOutput;
using testing::TempDir;

// Calls to countSleep, reset before each renameSource whose retries are checked.
int sleeps;
void countSleep(unsigned seconds) {
  EXPECT_EQ(seconds, 2u);
  ++sleeps;
}

bool exists(const std::string& path) {
  // symlink_status, so a link counts as present even when what it points to is not.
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
    // The first attempt succeeded, so there was no wait.
    EXPECT_EQ(sleeps, 0);
    EXPECT_FALSE(exists(source));
    EXPECT_EQ(dir.read("hist.old"), "new records");
  }
}

TEST(SourceFileTest, ThreeFailedAttemptsAbort) {
  TempDir dir;
  dir.write("hist", "records");
  // A non-empty folder under the target name makes every rename attempt fail.
  ASSERT_EQ(mkdir(dir.file("hist.old").c_str(), 0755), 0);
  dir.write("hist.old/keep", "x");
  CapturedOutput out;
  sleeps = 0;
  EXPECT_FALSE(renameSource(dir.file("hist"), dir.file("hist.old"), out.file(), countSleep));
  EXPECT_EQ(out.text(),
            "Rename operation failed: Will retry in 2 seconds\n"
            "Rename operation failed: Will retry in 2 seconds\n"
            "Rename operation failed. Aborting...\n");
  // Three attempts with a two-second wait between each pair, so two sleeps.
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
    // The length is given so that the zero byte and all that follows stay in the archive that is
    // compared byte for byte.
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

std::vector<std::string> filesIn(const TempDir& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// The archive a rename replaces keeps a hidden second name, which goes back
// under the archive's name after a failure or goes away after a success.
TEST(SourceFileTest, TheReplacedArchiveIsKeptUntilTheRunIsOver) {
  const std::string archive("converted\0records\n", 19);
  for (bool success : {false, true}) {
    SCOPED_TRACE(success);
    TempDir dir;
    const std::string source = dir.file("hist"), target = dir.file("hist.old");
    dir.write("hist", "new records");
    dir.write("hist.old", archive);
    CapturedOutput out;
    // Starts non-empty to show that renameSource sets it.
    std::string kept = "stale";
    ASSERT_TRUE(renameSource(source, target, out.file(), countSleep, &kept));
    ASSERT_FALSE(kept.empty());
    // rfind at position 0 is a prefix test: the kept name is the hidden name beside the target.
    EXPECT_EQ(kept.rfind(dir.file(".hist.old.keep-"), 0), 0u) << kept;
    EXPECT_EQ(dir.read("hist.old"), "new records");
    if (success) {
      dropEarlierTarget(kept);
    } else {
      // The source goes back first; the earlier archive is put back under the target name only
      // after that name has been freed.
      ASSERT_TRUE(restoreSource(target, source, out.file()));
      putBackEarlierTarget(kept, target, out.file());
      EXPECT_EQ(dir.read("hist"), "new records");
      EXPECT_EQ(dir.read("hist.old"), archive);
      EXPECT_NE(out.text().find("Earlier version of " + target + " put back\n"), std::string::npos);
    }
    using Names = std::vector<std::string>;
    // After either path no hidden name is left in the folder.
    EXPECT_EQ(filesIn(dir), success ? Names{"hist.old"} : (Names{"hist", "hist.old"}));
  }
}

TEST(SourceFileTest, KeepingTheArchiveCases) {
  {
    SCOPED_TRACE("no earlier archive");
    TempDir dir;
    dir.write("hist", "records");
    CapturedOutput out;
    std::string kept = "stale";
    ASSERT_TRUE(renameSource(dir.file("hist"), dir.file("hist.old"), out.file(), countSleep, &kept));
    // With no archive to replace, the kept name is set empty and nothing extra is made.
    EXPECT_EQ(kept, "");
    EXPECT_EQ(filesIn(dir), std::vector<std::string>{"hist.old"});
  }
  {
    SCOPED_TRACE("a failed rename leaves no second name");
    TempDir dir;
    dir.write("hist.old", "archive");
    CapturedOutput out;
    std::string kept;
    sleeps = 0;
    EXPECT_FALSE(renameSource(dir.file("hist"), dir.file("hist.old"), out.file(), countSleep, &kept));
    EXPECT_EQ(kept, "");
    EXPECT_EQ(filesIn(dir), std::vector<std::string>{"hist.old"});
  }
  {
    SCOPED_TRACE("a name left by an earlier run is passed over");
    TempDir dir;
    dir.write("hist.old", "archive");
    // The -0 name is taken, so keepEarlierTarget counts up to -1 rather than overwriting it.
    dir.write(".hist.old.keep-" + std::to_string(getpid()) + "-0", "left behind");
    std::string kept = keepEarlierTarget(dir.file("hist.old"));
    EXPECT_EQ(kept, dir.file(".hist.old.keep-" + std::to_string(getpid()) + "-1"));
    EXPECT_EQ(dir.read(".hist.old.keep-" + std::to_string(getpid()) + "-0"), "left behind");
    dropEarlierTarget(kept);
    EXPECT_FALSE(exists(kept));
    EXPECT_EQ(dir.read("hist.old"), "archive");
  }
  {
    SCOPED_TRACE("an archive that took the name meanwhile stays");
    TempDir dir;
    dir.write("hist.old", "earlier");
    std::string kept = keepEarlierTarget(dir.file("hist.old"));
    ASSERT_FALSE(kept.empty());
    dir.write("other", "another run's");
    // Another file now holds the target name, so putBackEarlierTarget leaves it in place, prints
    // nothing and removes the kept copy.
    ASSERT_EQ(rename(dir.file("other").c_str(), dir.file("hist.old").c_str()), 0);
    CapturedOutput out;
    putBackEarlierTarget(kept, dir.file("hist.old"), out.file());
    EXPECT_EQ(out.text(), "");
    EXPECT_EQ(dir.read("hist.old"), "another run's");
    EXPECT_EQ(filesIn(dir), std::vector<std::string>{"hist.old"});
  }
}

TEST(SourceFileTest, MoveFileNeverReplaces) {
  TempDir dir;
  dir.write("a", "A");
  dir.write("b", "B");
  // moveFile refuses an existing destination and leaves both files as they were.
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
  // The source name is taken again, so restoreSource returns false and reports the renamed file as
  // kept.
  EXPECT_FALSE(restoreSource(renamed, source, out.file()));
  EXPECT_EQ(out.text(), renamed + " kept : " + source + " could not be restored\n");
  EXPECT_EQ(dir.read("hist"), "newer");
  EXPECT_EQ(dir.read("hist.old"), "unconverted");
}

}  // namespace
}  // namespace histconv
