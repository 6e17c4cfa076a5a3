/*
 * Tests of Conversion, which reads a history file of fixed-length records and writes one converted
 * line for each record. convertHistory builds a RecordConverter from a meta line with a comma
 * delimiter, writes the history into a TempDir, and then calls allocateBuffers, convertAll and
 * closeOutput in that order.
 */
#include "Conversion.h"

#include <gtest/gtest.h>

#include <cstring>

#include "HistconvTestSupport.h"

namespace histconv {
namespace {

using testing::TempDir;

// A malformed meta line in a test is reported here, but its (empty) columns are still returned.
std::vector<ColumnDescriptor> columns(const std::string& line) {
  MetaParse parsed = parseMetaLine(line, nullptr);
  EXPECT_EQ(parsed.errorLine, 0) << line;
  return parsed.columns;
}

// Converts `history` to the file "out" of `dir` (or to `output` when given).
Conversion::Outcome convertHistory(const TempDir& dir, const std::string& meta,
                                   const std::string& history, const char* output = nullptr) {
  RecordConverter converter(columns(meta), ",");
  dir.write("hist", history);
  File source(fopen(dir.file("hist").c_str(), "rb"));
  File out(fopen(output != nullptr ? output : dir.file("out").c_str(), "a+"));
  EXPECT_NE(source, nullptr);
  EXPECT_NE(out, nullptr);
  Conversion conversion(converter, std::move(out));
  EXPECT_TRUE(conversion.allocateBuffers());
  Conversion::Outcome outcome = conversion.convertAll(source.get());
  // A failed close turns only a Done outcome into WriteFailed; any earlier failure outcome is
  // kept.
  if (!conversion.closeOutput() && outcome == Conversion::Outcome::Done) {
    outcome = Conversion::Outcome::WriteFailed;
  }
  return outcome;
}

TEST(ConversionTest, RecordsAcrossBlocksAndAShortLastRecord) {
  // 48-byte records: a block holds 21845 of them and ends 16 bytes short.
  const size_t count = 3 * 21845 + 7;
  std::string history;
  for (uint32_t i = 0; i < count; ++i) {
    char record[48];
    // Blank filling makes column T read "row" followed by 41 blanks, which trimming reduces to
    // "row".
    memset(record, ' ', sizeof record);
    memcpy(record, &i, 4);
    memcpy(record + 4, "row", 3);
    history.append(record, sizeof record);
  }
  history.append("\x05\x01", 2);  // 2 bytes of one more record: 0x0105, then zeros
  TempDir dir;
  ASSERT_EQ(convertHistory(dir, "N(ulong,0,4)\tT(char,4,44)", history), Conversion::Outcome::Done);
  const std::string text = dir.read("out");
  size_t at = 0;
  for (uint32_t i = 0; i < count; ++i) {
    const std::string line = std::to_string(i) + ",\"row\"\n";
    ASSERT_EQ(text.compare(at, line.size(), line), 0) << "record " << i;
    at += line.size();
  }
  // The short record is padded with zeros: its ulong reads 0x05 + 0x01·256 = 261, and its all-zero
  // text gives "".
  EXPECT_EQ(text.substr(at), "261,\"\"\n");
}

// The longest record the meta-file may give fills a whole block.
TEST(ConversionTest, RecordsAsLongAsABlock) {
  // Two columns of 2^19 bytes each make a record of 1 MiB. The input holds two whole records and
  // then a single byte, which gives a last line of "x" and an empty byte column.
  const std::string a(1 << 19, 'a'), b(1 << 19, 'b');
  TempDir dir;
  ASSERT_EQ(convertHistory(dir, "A(char,0,524288)\tB(byte,524288,524288)", a + b + a + b + "x"),
            Conversion::Outcome::Done);
  const std::string line = "\"" + a + "\",\"" + b + "\"\n";
  EXPECT_EQ(dir.read("out"), line + line + "\"x\",\"\"\n");
}

TEST(ConversionTest, AnEmptyFileWritesNothing) {
  TempDir dir;
  ASSERT_EQ(convertHistory(dir, "A(char,0,4)", ""), Conversion::Outcome::Done);
  EXPECT_EQ(dir.read("out"), "");
}

// /dev/full opens, but every write to it fails, so the outcome must be WriteFailed.
TEST(ConversionTest, AFullDeviceIsAWriteFailure) {
  TempDir dir;
  EXPECT_EQ(convertHistory(dir, "A(char,0,4)", "ABCD", "/dev/full"),
            Conversion::Outcome::WriteFailed);
}

}  // namespace
}  // namespace histconv
