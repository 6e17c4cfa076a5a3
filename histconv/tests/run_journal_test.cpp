#include "RunJournal.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "HistconvTestSupport.h"

namespace histconv {
namespace {

using testing::TempDir;

JournalRecord sampleRecord() {
  JournalRecord record;
  record.options.source = "/data/hist with blanks\nand a line end";
  record.options.metaFile = "hist.hdr";
  record.options.renameTo = "hist.old";
  record.options.output = "out 12 3";  // digits and blanks as in the field syntax
  record.options.delimiter = ",\t";
  record.options.header = true;
  record.options.cutNames = false;
  record.outputLength = 123456789012LL;
  record.outputCreated = true;
  record.outputDevice = 2049;
  record.outputInode = 987654321;
  record.sourceDevice = 66;
  record.sourceInode = 42;
  record.pid = 31337;
  return record;
}

void expectSame(const JournalRecord& a, const JournalRecord& b) {
  EXPECT_EQ(a.options.source, b.options.source);
  EXPECT_EQ(a.options.metaFile, b.options.metaFile);
  EXPECT_EQ(a.options.renameTo, b.options.renameTo);
  EXPECT_EQ(a.options.output, b.options.output);
  EXPECT_EQ(a.options.delimiter, b.options.delimiter);
  EXPECT_EQ(a.options.header, b.options.header);
  EXPECT_EQ(a.options.cutNames, b.options.cutNames);
  EXPECT_EQ(a.outputLength, b.outputLength);
  EXPECT_EQ(a.outputCreated, b.outputCreated);
  EXPECT_EQ(a.outputDevice, b.outputDevice);
  EXPECT_EQ(a.outputInode, b.outputInode);
  EXPECT_EQ(a.sourceDevice, b.sourceDevice);
  EXPECT_EQ(a.sourceInode, b.sourceInode);
  EXPECT_EQ(a.pid, b.pid);
  EXPECT_EQ(a.skipRecords, b.skipRecords);
}

TEST(RunJournalTest, ARecordReadsBackAndEveryCutShortTextIsNone) {
  const JournalRecord record = sampleRecord();
  const std::string text = formatJournal(record);
  std::optional<JournalRecord> parsed = parseJournal(text);
  ASSERT_TRUE(parsed.has_value());
  expectSame(*parsed, record);
  // A write that a kill cut short, at any byte, is no record.
  for (size_t length = 0; length < text.size(); ++length)
    EXPECT_FALSE(parseJournal(text.substr(0, length)).has_value()) << length;
  EXPECT_FALSE(parseJournal(text + "x").has_value());
  std::string changed = text;
  changed[changed.find("outputlength")] = 'O';
  EXPECT_FALSE(parseJournal(changed).has_value());
}

// The finish of an earlier version's run records the records to skip and
// every second name (pid -1); a record without them reads as skipping none.
TEST(RunJournalTest, RecordsToSkipReadBackAndMayBeAbsent) {
  JournalRecord record = sampleRecord();
  record.skipRecords = 45590;
  record.pid = -1;
  const std::string text = formatJournal(record);
  std::optional<JournalRecord> parsed = parseJournal(text);
  ASSERT_TRUE(parsed.has_value());
  expectSame(*parsed, record);
  for (size_t length = 0; length < text.size(); ++length)
    EXPECT_FALSE(parseJournal(text.substr(0, length)).has_value()) << length;
  record.skipRecords = 0;
  EXPECT_EQ(formatJournal(record).find("skiprecords"), std::string::npos);
  parsed = parseJournal(formatJournal(record));
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ(parsed->skipRecords, 0);
}

TEST(RunJournalTest, PathBesideTheSource) {
  EXPECT_EQ(journalPathFor("hist"), ".hist.ygwrloff");
  EXPECT_EQ(journalPathFor("/a/b/hist"), "/a/b/.hist.ygwrloff");
}

TEST(RunJournalTest, OneHolderAtATimeAndTheLockGoesWithIt) {
  TempDir dir;
  const std::string path = dir.file(".hist.ygwrloff");
  const mode_t previous = umask(0);
  {
    RunJournal first;
    ASSERT_EQ(first.open(path), RunJournal::OpenResult::Opened);
    struct stat status {};
    ASSERT_EQ(stat(path.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0600u);
    EXPECT_FALSE(first.read().has_value());
    ASSERT_TRUE(first.write(sampleRecord()));

    RunJournal second;
    EXPECT_EQ(second.open(path), RunJournal::OpenResult::Busy);
  }
  umask(previous);
  // The first holder ended without removing it: the next one reads it.
  RunJournal next;
  ASSERT_EQ(next.open(path), RunJournal::OpenResult::Opened);
  std::optional<JournalRecord> left = next.read();
  ASSERT_TRUE(left.has_value());
  expectSame(*left, sampleRecord());
  ASSERT_TRUE(next.clear());
  EXPECT_FALSE(next.read().has_value());
  ASSERT_TRUE(next.remove());
  EXPECT_NE(access(path.c_str(), F_OK), 0);
}

// One an earlier version or a umask left open to others: a fresh 0600 file
// with its record is put in its place; a link is still refused.
TEST(RunJournalTest, AJournalOpenToOthersIsTakenOverAndALinkRefused) {
  for (mode_t mode : {0644, 0666}) {
    TempDir dir;
    const std::string path = dir.file(".hist.ygwrloff");
    dir.write(".hist.ygwrloff", formatJournal(sampleRecord()));
    ASSERT_EQ(chmod(path.c_str(), mode), 0);
    RunJournal journal;
    ASSERT_EQ(journal.open(path), RunJournal::OpenResult::Opened);
    struct stat status {};
    ASSERT_EQ(stat(path.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0600u);
    std::optional<JournalRecord> left = journal.read();
    ASSERT_TRUE(left.has_value());
    expectSame(*left, sampleRecord());
    ASSERT_EQ(symlink("elsewhere", dir.file(".link.ygwrloff").c_str()), 0);
    RunJournal linked;
    errno = 0;
    EXPECT_EQ(linked.open(dir.file(".link.ygwrloff")), RunJournal::OpenResult::Failed);
    EXPECT_EQ(errno, ELOOP);
  }
}

}  // namespace
}  // namespace histconv
