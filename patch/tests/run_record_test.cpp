/*
 * Tests RunRecord, which keeps patchlogs/qormpatch.run under a home folder, with one tab-separated
 * line per fact: a patch begun, its files, and agents stopped with their instance. A record is
 * loaded from the home, each later change writes the file at once, and endPatch deletes the file
 * when nothing is left. Refusals return false and set kRunRecordFailed and a catalog message in
 * the StatusRecord.
 */
#include "patch/RunRecord.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "patch/MessageCatalog.h"
#include "patch_test_env.h"

namespace {

namespace fs = std::filesystem;

class RunRecordTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // patchlogs must exist before the record file can be created in it.
    _home = _dir.path() + "/";
    fs::create_directories(_home + "patchlogs");
  }
  std::string recordFile() const { return _home + "patchlogs/qormpatch.run"; }

  TempDir _dir;
  std::string _home;
};

TEST_F(RunRecordTest, WhatOneRunRecordsTheNextReads) {
  // A zero umask would leave a new file open to everyone, so the 0600 mode checked below has to
  // come from RunRecord itself.
  mode_t saved = umask(0);
  {
    RunRecord record;
    StatusRecord status;
    ASSERT_TRUE(record.load(_home, &status));
    EXPECT_TRUE(record.unfinished().empty());
    ASSERT_TRUE(record.beginPatch("/p/a.cab", {"/h/bin/a b.txt", "/h/ver/x.ver"}, &status));
    ASSERT_TRUE(record.addStopped("yez", "inst1", &status));
    ASSERT_TRUE(record.addStopped("yoz", "", &status));
    // Adding the same agent and instance twice still writes one line.
    ASSERT_TRUE(record.addStopped("yez", "inst1", &status));  // once only
  }
  umask(saved);
  struct stat st;
  ASSERT_EQ(stat(recordFile().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  // Fields are joined by tabs, so a blank inside a path is kept, and an empty instance leaves a
  // trailing tab.
  EXPECT_EQ(readText(recordFile()),
            "patch\t/p/a.cab\nfile\t/h/bin/a b.txt\nfile\t/h/ver/x.ver\n"
            "stopped\tyez\tinst1\nstopped\tyoz\t\n");

  RunRecord next;
  StatusRecord status;
  ASSERT_TRUE(next.load(_home, &status));
  ASSERT_EQ(next.unfinished().size(), 1u);
  EXPECT_EQ(next.unfinished()[0].path, "/p/a.cab");
  EXPECT_EQ(next.unfinished()[0].files.size(), 2u);
  EXPECT_TRUE(next.isStopped("yez", "inst1"));
  EXPECT_TRUE(next.isStopped("yoz", ""));
  // Begun again, the patch is recorded once; done, with its agents
  // started, nothing is left and the file goes.
  ASSERT_TRUE(next.beginPatch("/p/a.cab", {"/h/bin/a b.txt"}, &status));
  EXPECT_EQ(next.unfinished().size(), 1u);
  ASSERT_TRUE(next.forgetStopped("yoz", &status));
  EXPECT_FALSE(next.isStopped("yoz", ""));
  ASSERT_TRUE(next.forgetStopped("", &status));
  // The file is still there because the patch has not been ended yet.
  EXPECT_TRUE(fs::exists(recordFile()));
  ASSERT_TRUE(next.endPatch("/p/a.cab", &status));
  EXPECT_FALSE(fs::exists(recordFile()));
  EXPECT_EQ(status.code, 0);
}

TEST_F(RunRecordTest, AValueThatWouldBreakALineIsNeverWritten) {
  RunRecord record;
  StatusRecord status;
  ASSERT_TRUE(record.load(_home, &status));
  ASSERT_TRUE(record.addStopped("yez", "inst1", &status));
  const std::string before = readText(recordFile());
  // Each bad value holds a line feed, carriage return, zero byte or tab; the first would otherwise
  // forge a second stopped line. The explicit length 3 keeps the zero byte in "a\0b".
  const std::string bad[] = {"a\nstopped\tyoz\t", "a\rb", std::string("a\0b", 3), "a\tb"};
  for (const std::string& value : bad) {
    SCOPED_TRACE(value);
    status = StatusRecord();
    EXPECT_FALSE(record.addStopped("yez", value, &status));
    EXPECT_EQ(status.code, kRunRecordFailed);
    // The message names the agent and the refused value joined by a blank.
    EXPECT_EQ(status.message, formatMessage("ERROR_PP_RUN_RECORD_VALUE", ("yez " + value).c_str()));
    EXPECT_FALSE(record.isStopped("yez", value));
    status = StatusRecord();
    EXPECT_FALSE(record.beginPatch("/p/" + value, {}, &status));
    EXPECT_FALSE(record.beginPatch("/p/a.cab", {"/h/" + value}, &status));
    EXPECT_TRUE(record.unfinished().empty());
    // A refused value leaves the file exactly as it was, byte for byte.
    EXPECT_EQ(readText(recordFile()), before);
  }
}

TEST_F(RunRecordTest, ARecordThroughALinkIsRefused) {
  fs::remove(recordFile());
  std::string source = _dir.file("elsewhere");
  writeFile(source, "stopped\tyez\tinst1\n");
  ASSERT_EQ(chmod(source.c_str(), 0600), 0);
  // The link points to a well-formed file with mode 0600, so the refusal comes from the link
  // alone.
  fs::create_symlink(source, recordFile());
  RunRecord record;
  StatusRecord status;
  EXPECT_FALSE(record.load(_home, &status));
  EXPECT_EQ(status.code, kRunRecordFailed);
  EXPECT_EQ(status.message, formatMessage("ERROR_PP_RUN_RECORD_REFUSED", recordFile().c_str(),
                                          "is a symbolic link"));
  EXPECT_TRUE(record.stopped().empty());
}

// One of the running user's own that an earlier version or a umask left
// open to others is read, and a fresh 0600 file takes its place.
TEST_F(RunRecordTest, AnOwnRecordOpenToOthersIsReadAndTightened) {
  writeFile(recordFile(), "stopped\tyez\tinst1\n");
  // 0644 makes the file readable by group and others.
  ASSERT_EQ(chmod(recordFile().c_str(), 0644), 0);
  RunRecord record;
  StatusRecord status;
  ASSERT_TRUE(record.load(_home, &status)) << status.message;
  EXPECT_TRUE(record.isStopped("yez", "inst1"));
  struct stat st;
  ASSERT_EQ(stat(recordFile().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

TEST_F(RunRecordTest, ALineCutShortOrUnknownIsPassedOver) {
  // The last line has no newline and is taken as cut short, the unknown "other" line is skipped,
  // and a file line with no patch line before it does not create an unfinished patch.
  writeFile(recordFile(), "stopped\tyez\tinst1\nother\tline\nfile\t/h/orphan\nstopped\tyez\tin");
  ASSERT_EQ(chmod(recordFile().c_str(), 0600), 0);
  RunRecord record;
  StatusRecord status;
  ASSERT_TRUE(record.load(_home, &status));
  EXPECT_TRUE(record.isStopped("yez", "inst1"));
  EXPECT_FALSE(record.isStopped("yez", "in"));
  EXPECT_TRUE(record.unfinished().empty());
}

}  // namespace
