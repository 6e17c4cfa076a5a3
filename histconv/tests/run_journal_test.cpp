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

// A rewrite is whole or not at all: one cut short at any byte (a kill in
// the middle of the write) leaves the record before it to be read, and an
// earlier version's journal (one bare record) is read and rewritten alike.
TEST(RunJournalTest, ARewriteCutShortAtAnyByteLeavesTheFormerRecord) {
  JournalRecord older = sampleRecord();
  JournalRecord newer = sampleRecord();
  newer.options.renameTo = "hist.newer";
  newer.outputLength = 7;
  JournalRecord stale = sampleRecord();
  stale.options.renameTo = "hist.stale";
  for (bool bare : {false, true}) {
    SCOPED_TRACE(bare ? "an earlier version's journal" : "this version's journal");
    TempDir dir;
    const std::string path = dir.file(".hist.ygwrloff");
    std::string before;  // the file with the older record as the newest
    {
      RunJournal journal;
      ASSERT_EQ(journal.open(path), RunJournal::OpenResult::Opened);
      if (bare) {
        dir.write(".hist.ygwrloff", formatJournal(older));
      } else {
        ASSERT_TRUE(journal.write(stale));  // left in the slot the rewrite takes
        ASSERT_TRUE(journal.write(older));
      }
      before = dir.read(".hist.ygwrloff");
      ASSERT_TRUE(journal.write(newer));
      std::optional<JournalRecord> now = journal.read();
      ASSERT_TRUE(now.has_value());
      EXPECT_EQ(now->options.renameTo, "hist.newer");
    }
    const std::string after = dir.read(".hist.ygwrloff");
    // Every cut: the first `cut` bytes of the rewrite landed, the rest did not.
    size_t first = 0, last = 0;
    for (size_t i = 0; i < after.size(); ++i) {
      if (i >= before.size() || before[i] != after[i]) {
        if (last == 0) first = i;
        last = i + 1;
      }
    }
    ASSERT_LT(first, last);
    for (size_t cut = first; cut < last; ++cut) {
      if (cut >= before.size() && after[cut] == '\0') continue;  // the hole up to a slot
      std::string torn = after.substr(0, cut) + (cut < before.size() ? before.substr(cut) : "");
      dir.write(".hist.ygwrloff", torn);
      RunJournal journal;
      ASSERT_EQ(journal.open(path), RunJournal::OpenResult::Opened);
      std::optional<JournalRecord> left = journal.read();
      ASSERT_TRUE(left.has_value()) << "cut at " << cut;
      EXPECT_EQ(left->options.renameTo, "hist.old") << "cut at " << cut;
      EXPECT_EQ(left->outputLength, older.outputLength) << "cut at " << cut;
    }
  }
}

}  // namespace
}  // namespace histconv
