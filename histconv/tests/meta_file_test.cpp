/*
 * Tests of parseMetaLine, recordLength and readMetaFile. Descriptors have the form
 * NAME(TYPE,OFFSET,LENGTH) and may be separated by tabs, blanks or semicolons. Parsing stops
 * quietly at the first descriptor that lacks a name or type. A bad offset or length instead sets
 * errorLine to kBadOffsetLine or kBadLengthLine and leaves no columns at all. recordLength is the
 * furthest column end, and a record may end at 1 MiB at most. readMetaFile reads only the first
 * line of a stream.
 */
#include <gtest/gtest.h>

#include "AttributeTable.h"
#include "MetaFile.h"
#include "HistconvTestSupport.h"

namespace histconv {
namespace {

using testing::CapturedOutput;

const char kSnapshotLine[] =
    "SNAPSHOT.USERID(char,0,16)\tWRITETIME(char,16,16)\tSNAPSHOT.XMLDATA(char,32,32000)";

TEST(MetaFileTest, ParsesTheSnapshotDescription) {
  MetaParse parsed = parseMetaLine(kSnapshotLine, nullptr);
  EXPECT_EQ(parsed.errorLine, 0);
  ASSERT_EQ(parsed.columns.size(), 3u);
  const struct {
    const char* name;
    int offset, length;
  } expected[] = {
      {"SNAPSHOT.USERID", 0, 16}, {"WRITETIME", 16, 16}, {"SNAPSHOT.XMLDATA", 32, 32000}};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(parsed.columns[i].name, expected[i].name);
    EXPECT_EQ(parsed.columns[i].type, "char");
    EXPECT_EQ(parsed.columns[i].offset, expected[i].offset);
    EXPECT_EQ(parsed.columns[i].length, expected[i].length);
  }
  EXPECT_EQ(recordLength(parsed.columns), 32032);
}

// A descriptor without its closing parenthesis still counts, as the last case with two columns
// shows.
TEST(MetaFileTest, ListEndsWhereANameOrTypeIsMissing) {
  struct Case {
    const char* line;
    size_t columns;
  };
  const Case cases[] = {
      {"", 0},
      {"no descriptor here", 0},
      {"A(char,0,4)", 1},
      {"A(char,0,4)\t", 1},
      {"A(char,0,4)\tB", 1},
      {"A(char,0,4)\tB(", 1},
      {"A(char,0,4) B(long,4,4);C(int,8,4)", 3},
      {"A(char,0,4)\tB(long,4,4", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    MetaParse parsed = parseMetaLine(c.line, nullptr);
    EXPECT_EQ(parsed.errorLine, 0);
    EXPECT_EQ(parsed.columns.size(), c.columns);
  }
  MetaParse separated = parseMetaLine("A(char,0,4) B(long,4,4);C(int,8,4)", nullptr);
  ASSERT_EQ(separated.columns.size(), 3u);
  EXPECT_EQ(separated.columns[1].name, "B");
  EXPECT_EQ(separated.columns[2].name, "C");
  EXPECT_EQ(separated.columns[2].type, "int");
}

TEST(MetaFileTest, FormatErrorsDropTheWholeList) {
  struct Case {
    const char* line;
    int errorLine;
  };
  // An offset must be followed by a comma: "B(char,4" followed by a tab is an offset error, while
  // the same text at the end of the line fails on the missing length. A blank before a number, and
  // an offset that overflows, are offset errors too.
  const Case cases[] = {
      {"A(char,0,4)\tB(char)\tC(char,8,4)", kBadOffsetLine},
      {"A(char,0,4)\tB(char\tC(char,8,4)", kBadOffsetLine},
      {"A(char,0,4)\tB(char", kBadOffsetLine},
      {"A(char,0,4)\tB(char,-1,4)\tC(char,8,4)", kBadOffsetLine},
      {"A(char,0,4)\tB(char,x,4)\tC(char,8,4)", kBadOffsetLine},
      {"A(char,0,4)\tB(char,,4)\tC(char,8,4)", kBadOffsetLine},
      {"A(char,0,4)\tB(char, 4,4)\tC(char,8,4)", kBadOffsetLine},
      {"A(char,0,4)\tB(char,99999999999,4)\tC(char,8,4)", kBadOffsetLine},
      {"A(char,0,4)\tB(char,4\tC(char,8,4)", kBadOffsetLine},
      {"A(char,0,4)\tB(char,4)\tC(char,8,4)", kBadLengthLine},
      {"A(char,0,4)\tB(char,4", kBadLengthLine},
      {"A(char,0,4)\tB(char,4,)\tC(char,8,4)", kBadLengthLine},
      {"A(char,0,4)\tB(char,4,-2)\tC(char,8,4)", kBadLengthLine},
      {"A(char,0,4)\tB(char,4,abc)\tC(char,8,4)", kBadLengthLine},
      {"A(char,0,4)\tB(char,4,1048577)\tC(char,8,4)", kBadLengthLine},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    MetaParse parsed = parseMetaLine(c.line, nullptr);
    EXPECT_EQ(parsed.errorLine, c.errorLine);
    EXPECT_TRUE(parsed.columns.empty());
  }
}

// The limit is offset plus length: 1048572+4 = 1048576 passes, and 1048573+4 = 1048577 fails. An
// offset beyond the limit fails even with length 0. Offsets near INT_MAX are also reported as bad
// lengths.
TEST(MetaFileTest, ARecordEndingBeyondOneMebibyteIsABadLength) {
  struct Case {
    const char* line;
    int errorLine;
    int64_t recordLength;
  };
  const Case cases[] = {
      {"A(char,0,1048576)", 0, 1048576},
      {"A(char,0,4)\tB(char,1048572,4)", 0, 1048576},
      {"A(char,0,4)\tB(char,1048573,4)", kBadLengthLine, 0},
      {"A(char,1048577,0)", kBadLengthLine, 0},
      {"A(char,0,4)\tB(char,2147483640,8)\tC(char,8,4)", kBadLengthLine, 0},
      {"A(char,2147483647,1048576)", kBadLengthLine, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    MetaParse parsed = parseMetaLine(c.line, nullptr);
    EXPECT_EQ(parsed.errorLine, c.errorLine);
    EXPECT_EQ(parsed.columns.empty(), c.errorLine != 0);
    // An empty column list has a record length of 0.
    EXPECT_EQ(recordLength(parsed.columns), c.recordLength);
  }
}

// The result is the largest offset+length, here 10+6 = 16 from the first column, not the end of
// the last column.
TEST(MetaFileTest, RecordLengthIsTheFurthestColumnEnd) {
  MetaParse parsed = parseMetaLine("A(char,10,6)\tB(char,0,4)\tC(long,2,4)", nullptr);
  ASSERT_EQ(parsed.columns.size(), 3u);
  EXPECT_EQ(recordLength(parsed.columns), 16);
}

// The name is cut to kMaxColumnNameLength characters and the type to ten, so "doubledouble"
// becomes "doubledoub".
TEST(MetaFileTest, LongNamesAndTypesAreCut) {
  const std::string name(70, 'N');
  const std::string type = "doubledouble";
  MetaParse parsed = parseMetaLine(name + "(" + type + ",0,8)", nullptr);
  ASSERT_EQ(parsed.columns.size(), 1u);
  EXPECT_EQ(parsed.columns[0].name, std::string(kMaxColumnNameLength, 'N'));
  EXPECT_EQ(parsed.columns[0].type, "doubledoub");
}

// Names are looked up ignoring case, so "a.name" becomes "Name". A name missing from the table is
// kept as written.
TEST(MetaFileTest, NamesFoundInTheAttributeTableAreReplaced) {
  AttributeTable table({{"Name", "A", "NAME"}, {"Grp.Count", "A", "COUNT"}});
  MetaParse parsed =
      parseMetaLine("a.name(char,0,4)\tA.COUNT(long,4,4)\tA.OTHER(long,8,4)", &table);
  ASSERT_EQ(parsed.columns.size(), 3u);
  EXPECT_EQ(parsed.columns[0].name, "Name");
  EXPECT_EQ(parsed.columns[1].name, "Grp.Count");
  EXPECT_EQ(parsed.columns[2].name, "A.OTHER");
}

// Only the first line is read, and its CR-LF is dropped. A leading empty line gives no columns. A
// format error gives no columns and prints one message.
TEST(MetaFileTest, ReadsOnlyTheFirstLine) {
  struct Case {
    std::string text;
    size_t columns;
    std::string messages;
  };
  const Case cases[] = {
      {"A(char,0,4)\r\nB(char,4,4)\n", 1, ""},
      {"A(char,0,4)\tB(long,4,4)", 2, ""},
      {"\nA(char,0,4)\n", 0, ""},
      {"", 0, ""},
      {"A(char,0,4)\tB(char,4)\n", 0, "Line # 173 :Error reading meta-file: Incorrect format\n"},
      {"A(char,x,4)\n", 0, "Line # 165 :Error reading meta-file: Incorrect format\n"},
      // The line ends at a zero byte; the next line is not joined to it.
      {std::string("A(char,0,4)\0\tB(char,4,4)\nC(char,8,4)\n", 36), 1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // An empty text is opened from /dev/null, because fmemopen is not given a buffer of size zero.
    FILE* meta = c.text.empty() ? fopen("/dev/null", "r")
                                : fmemopen(const_cast<char*>(c.text.data()), c.text.size(), "r");
    ASSERT_NE(meta, nullptr);
    CapturedOutput out;
    std::vector<ColumnDescriptor> columns = readMetaFile(meta, nullptr, out.file());
    fclose(meta);
    EXPECT_EQ(columns.size(), c.columns);
    EXPECT_EQ(out.text(), c.messages);
    if (c.columns > 0) {
      EXPECT_EQ(columns[0].length, 4);
    }
  }
}

// A layout wider than any read buffer: 400 columns on a line of over
// 7,000 characters, then a second line that must not be read.
TEST(MetaFileTest, AWideFirstLineIsReadWhole) {
  // Both line ends are tried. recordLength is 4·399+4 = 1600, and the Z line must be ignored.
  for (const char* end : {"\n", "\r\n"}) {
    SCOPED_TRACE(end[0] == '\r' ? "CRLF" : "LF");
    std::string text;
    for (int i = 0; i < 400; ++i) {
      if (i > 0) text += '\t';
      text += "TABLENAME.COLUMN" + std::to_string(i) + "(long," + std::to_string(4 * i) + ",4)";
    }
    ASSERT_GT(text.size(), 7000u);
    text += end;
    text += "Z(char,0,1)\n";
    FILE* meta = fmemopen(const_cast<char*>(text.data()), text.size(), "r");
    ASSERT_NE(meta, nullptr);
    CapturedOutput out;
    std::vector<ColumnDescriptor> columns = readMetaFile(meta, nullptr, out.file());
    fclose(meta);
    EXPECT_EQ(out.text(), "");
    ASSERT_EQ(columns.size(), 400u);
    for (int i = 0; i < 400; ++i) {
      EXPECT_EQ(columns[i].name, "TABLENAME.COLUMN" + std::to_string(i));
      EXPECT_EQ(columns[i].offset, 4 * i);
      EXPECT_EQ(columns[i].length, 4);
    }
    EXPECT_EQ(recordLength(columns), 1600);
  }
}

}  // namespace
}  // namespace histconv
