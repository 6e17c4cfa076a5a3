/*
 * Exercises the history reader. YGW_parseMetaBuffer turns a layout line of
 * NAME(type,offset,length) descriptors into each requested column's record offset, length, type
 * and flag, plus a record length. YGW_SetupSampleMetafile reads and parses the meta file's first
 * line, and the open, read and close calls then walk the source file record by record. Each column
 * is copied into the caller's row at its own offset, cut to its capacity. The fixture builds the
 * requested columns with want(), points the history data at files in a fresh temporary folder, and
 * removes them afterwards.
 */
#include "YGW_History.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "HistColumn.h"
#include "LinkedList.h"
#include "qtr1.h"

namespace {

struct Wanted {
  const char* name;
  int32_t outOffset;
  int32_t capacity;
};

// A column list, history data in a temporary folder, and the caller's row.
class HistoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp rewrites the XXXXXX in place, so pattern then holds the name of the folder it
    // created.
    char pattern[] = "/tmp/histreaderXXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    _dir = pattern;
    // Zeroing leaves the file pointers null and the record length 0 before any call;
    // FileAndArgumentErrors relies on this for its nothing-open cases.
    memset(&_hist, 0, sizeof _hist);
    _hist.columnList = &_columns;
    snprintf(_hist.MetaFileName, sizeof _hist.MetaFileName, "%s/hist.hdr", _dir.c_str());
    snprintf(_hist.SourceFileName, sizeof _hist.SourceFileName, "%s/hist", _dir.c_str());
  }
  void TearDown() override {
    // The source file is closed before the files and the folder are removed.
    YGW_CloseHistoryFiles(&_hist, YGW_HIST_SOURCEFILE);
    remove(_hist.MetaFileName);
    remove(_hist.SourceFileName);
    rmdir(_dir.c_str());
    QTR1_RemoveMemorySink();
    ASSERT_TRUE(QTR1_SetMasks("0x80"));
  }

  void want(const char* name, int32_t outOffset, int32_t capacity) {
    // The name, the offset into the caller's row and the bytes the row holds there are given; the
    // list owns the column and frees it through YGW_DeleteHistColumn.
    ASSERT_EQ(_columns.AppendEntry(new HistColumn(name, 0, outOffset, 0, 0, capacity)), 0);
  }
  HistColumn* column(const char* name) { return findColumn(&_columns, name); }
  void writeFile(const char* path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
  }

  std::string _dir;
  LinkedList _columns{YGW_DeleteHistColumn};
  YGW_HistoryData _hist;
};

// One expected result per matched column: the length and offset inside the record, and the parsed
// type.
struct ColumnExpect {
  const char* name;
  int32_t len;
  int32_t mfoffset;
  int32_t type;
};

TEST_F(HistoryTest, MetaLineGivesOffsetsLengthsTypesAndRecordLength) {
  // All six names are requested, so every case's columns can match; each has room for 64 bytes in
  // the row.
  for (const char* name : {"ORIGINNODE", "VALUE", "DEF.GHI", "ABCDEFGHIJKL", "RAWCOL", "WRITETIME"})
    want(name, 0, 64);
  struct {
    const char* line;
    int status;
    int32_t recordLength;
    std::vector<ColumnExpect> columns;
  } cases[] = {
      {"T.ORIGINNODE(string,0,32)\tT.VALUE(int,32,4)\n", 0, 36,
       {{"ORIGINNODE", 32, 0, HIST_TYPE_STRING}, {"VALUE", 4, 32, HIST_TYPE_INT}}},
      // Without '.' the name is taken whole, upper-cased; the line may end
      // without a newline.
      {"value(uint,0,4)", 0, 4, {{"VALUE", 4, 0, HIST_TYPE_UINT}}},
      {"abc.def.ghi(char,2,6)\n", 0, 8, {{"DEF.GHI", 6, 2, HIST_TYPE_CHAR}}},
      {"ABCDEFGHIJKLMNOPQRST(utf8,0,8)\n", 0, 8, {{"ABCDEFGHIJKL", 8, 0, HIST_TYPE_UTF8}}},
      {"T.RAWCOL(raw,0,5)\n", 0, 5, {{"RAWCOL", 5, 0, HIST_TYPE_STRUCT}}},
      {"T.WRITETIME(char,0,16)\tT.VALUE(bitstring,16,4)\n", 0, 20,
       {{"WRITETIME", 16, 0, HIST_TYPE_CHAR}, {"VALUE", 4, 16, HIST_TYPE_BYTE}}},
      // A second TAB is part of the next name's text: harmless with a prefix.
      {"T.ORIGINNODE(string,0,32)\t\tT.VALUE(int,32,4)\n", 0, 36,
       {{"ORIGINNODE", 32, 0, HIST_TYPE_STRING}, {"VALUE", 4, 32, HIST_TYPE_INT}}},
      // Columns the caller did not ask for are skipped.
      {"T.OTHER(int,0,4)\tT.VALUE(int,4,4)\n", 0, 8, {{"VALUE", 4, 4, HIST_TYPE_INT}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    LinkedListIter it(&_columns);
    while (void* p = it.Next()) static_cast<HistColumn*>(p)->len = 0;
    // The record length is the last descriptor's offset plus length: 32+4=36 in the first case,
    // and 2+6=8 for abc.def.ghi. Text up to the first '.' is dropped, the rest is upper-cased, and
    // raw maps to HIST_TYPE_STRUCT and bitstring to HIST_TYPE_BYTE.
    EXPECT_EQ(YGW_parseMetaBuffer(c.line, &_hist), c.status);
    EXPECT_EQ(_hist.recordLength, c.recordLength);
    for (const ColumnExpect& e : c.columns) {
      SCOPED_TRACE(e.name);
      HistColumn* col = column(e.name);
      ASSERT_NE(col, nullptr);
      EXPECT_EQ(col->len, e.len);
      EXPECT_EQ(col->mfoffset, e.mfoffset);
      EXPECT_EQ(col->type, e.type);
      // Only the WRITETIME column gets colflag 1.
      EXPECT_EQ(col->colflag, strcmp(e.name, "WRITETIME") == 0 ? 1 : 0);
    }
  }
}

TEST_F(HistoryTest, MalformedAndHostileLinesAreFormatErrors) {
  want("A", 0, 8);
  want("B", 8, 8);
  // Sixty characters of name text, counting the "T." prefix, against a limit of 49.
  const std::string sixtyName = "T." + std::string(58, 'N');
  struct {
    std::string line;
    const char* trace;  // a line the refusal traces
    int32_t lenOfA = 0;  // columns parsed before the fault keep their values
  } cases[] = {
      {"T.A(int,0,4) T.B(int,4,4)\n", "Error, found unexpected char <20>", 4},
      {"T.A(int,0,4\n", "Premature end of data. Closing paren not found."},
      {"T.A(int,0)\n", "Premature end of data. Comma not found."},
      {"T.A int,0,4)\n", "Parse error, opening paren not found."},
      {sixtyName + "(int,0,4)\n", "column name longer than 49"},
      {"T.A(abcdefghijklm,0,4)\n", "type longer than 12"},
      {"T.A(int,1234567890,4)\n", "not a number"},
      {"T.A(int,0,1234567890)\n", "not a number"},
      {"T.A(int,-1,4)\n", "not a number"},
      {"T.A(int,0,-4)\n", "not a number"},
      {"T.A(int,x,4)\n", "not a number"},
      {"T.A(int,,4)\n", "not a number"},
      // A matched column past the record read from the last descriptor.
      {"T.A(char,40,4)\tT.B(char,0,4)\n", "lies outside the record"},
      {"T.A(char,0,999999999)\tT.B(char,0,4)\n", "lies outside the record"},
      {"T.B(char,0,8)\tT.A(char,1,4)\n", "lies outside the record", 4},
  };
  // The sink and the 0x90 masks let each refusal's trace line be found below.
  QTR1_InstallMemorySink();
  ASSERT_TRUE(QTR1_SetMasks("0x90"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    column("A")->len = 0;
    EXPECT_EQ(YGW_parseMetaBuffer(c.line.c_str(), &_hist), 1);
    // Every refusal leaves the record length at 0, even when descriptors before the fault were
    // parsed.
    EXPECT_EQ(_hist.recordLength, 0);
    // In the last case B ends at 8, past the record length 1+4=5 taken from A, the last
    // descriptor; A's length 4 was already stored by then.
    EXPECT_EQ(column("A")->len, c.lenOfA);  // 0: never copied
    bool seen = false;
    for (const std::string& line : QTR1_TakeLines())
      if (line.find(c.trace) != std::string::npos) seen = true;
    EXPECT_TRUE(seen);
  }
  // A 49-character name text is still accepted.
  column("A")->len = 0;
  column("B")->len = 0;
  // "T." plus 47 characters is exactly 49, the longest name text accepted.
  EXPECT_EQ(YGW_parseMetaBuffer(("T." + std::string(47, 'A') + "(int,0,4)\n").c_str(), &_hist), 0);
}

TEST_F(HistoryTest, RowsAreReadUntilThePartialLastRecord) {
  want("ORIGINNODE", 0, 32);
  want("VALUE", 32, 4);
  want("WRITETIME", 36, 16);
  writeFile(_hist.MetaFileName,
            "T.ORIGINNODE(string,0,32)\tT.VALUE(int,32,4)\tWRITETIME(char,36,16)\n");
  std::string one = std::string("node1") + std::string(27, ' ') + std::string("\x01\x00\x00\x00", 4) +
                    "1261214100503123";
  std::string two = std::string("node2") + std::string(27, ' ') + std::string("\x02\x00\x00\x00", 4) +
                    "1261214235959999";
  writeFile(_hist.SourceFileName, one + two + "partial");
  // The meta file is parsed and then closed again, as the null fpMetaFile shows.
  ASSERT_EQ(YGW_SetupSampleMetafile(&_hist), 0);
  EXPECT_EQ(_hist.fpMetaFile, nullptr);
  EXPECT_EQ(_hist.recordLength, 52);
  ASSERT_EQ(YGW_OpenHistoryFiles(&_hist, YGW_HIST_SOURCEFILE), 0);
  // row receives the copied columns, and record holds each raw record read from the source file;
  // both are 52 bytes here.
  std::unique_ptr<char[]> row(new char[52]);
  std::unique_ptr<char[]> record(new char[52]);
  LinkedListIter it(&_columns);
  ASSERT_EQ(YGW_ReadHistoryRow(&_hist, row.get(), record.get(), &it), 0);
  // The WRITETIME copy keeps its first 11 characters and sets the last 5 to '0':
  // "1261214100503123" becomes "1261214100500000".
  EXPECT_EQ(std::string(row.get(), 52), one.substr(0, 36) + "1261214100500000");
  ASSERT_EQ(YGW_ReadHistoryRow(&_hist, row.get(), record.get(), &it), 0);
  EXPECT_EQ(std::string(row.get(), 52), two.substr(0, 36) + "1261214235900000");
  // The 7-byte tail is not read as a row; the call gives 11, and gives 11 again when repeated.
  EXPECT_EQ(YGW_ReadHistoryRow(&_hist, row.get(), record.get(), &it), 11);
  EXPECT_EQ(YGW_ReadHistoryRow(&_hist, row.get(), record.get(), &it), 11);
  EXPECT_EQ(YGW_CloseHistoryFiles(&_hist, YGW_HIST_SOURCEFILE), 0);
  EXPECT_EQ(_hist.fpSourceFile, nullptr);
}

// A layout longer than the 4,000 characters read is refused wherever the
// cut falls, even right after a descriptor, where the part read would pass
// for a whole layout.
TEST_F(HistoryTest, AFirstLineLongerThanTheLimitIsAFormatError) {
  want("C0", 0, 4);
  // Descriptors of exactly 4,000 characters: the first one's table part
  // (dropped by the parse) pads the line to the limit.
  std::string rest;
  int count = 1;
  for (;; ++count) {
    // Each descriptor claims 4 bytes at 4 times its number, e.g. "\tT.C3(int,12,4)".
    std::string d = "\tT.C" + std::to_string(count) + "(int," + std::to_string(4 * count) + ",4)";
    // The 13 reserved characters are "T", "." and the 11 of first; descriptors are added while
    // everything still fits in 4,000.
    if (rest.size() + d.size() + 13 > 4000) break;
    rest += d;
  }
  const std::string first = "C0(int,0,4)";
  const std::string exact =
      "T" + std::string(4000 - 1 - 1 - first.size() - rest.size(), 'P') + "." + first + rest;
  ASSERT_EQ(exact.size(), 4000u);
  // The last descriptor added is number count-1, so the record ends at 4*(count-1)+4.
  const int32_t exactLength = 4 * (count - 1) + 4;
  struct Case {
    const char* what;
    std::string text;
    int status;
    int32_t recordLength;
  } cases[] = {
      {"cut right after a descriptor", exact + "\tT.LAST(int,9000,4)\n", 1, 0},
      {"exactly the limit and a line end", exact + "\nnext line", 0, exactLength},
      {"exactly the limit and no line end", exact, 0, exactLength},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    writeFile(_hist.MetaFileName, c.text);
    EXPECT_EQ(YGW_SetupSampleMetafile(&_hist), c.status);
    // The meta file is closed again whether the line was accepted or refused.
    EXPECT_EQ(_hist.fpMetaFile, nullptr);
    EXPECT_EQ(_hist.recordLength, c.recordLength);
  }
}

TEST_F(HistoryTest, CopiesAreCutToTheCallersCapacity) {
  // The row holds 8 bytes for a 32-byte column and 4 for a WRITETIME of 4.
  want("ORIGINNODE", 0, 8);
  want("WRITETIME", 8, 4);
  want("UNLISTED", 12, 4);
  // ORIGINNODE is 32 bytes in the record but has only 8 in the row, so its copy is cut to 8.
  // UNLISTED is absent from the line and is not filled.
  ASSERT_EQ(YGW_parseMetaBuffer("T.ORIGINNODE(string,0,32)\tWRITETIME(char,32,4)\n", &_hist), 0);
  std::string bytes = std::string(32, 'n') + "1234";
  std::vector<char> record(bytes.begin(), bytes.end());
  // Exactly the row's size on the heap, so that a write past it is caught.
  std::unique_ptr<char[]> row(new char[16]);
  memset(row.get(), '.', 16);
  LinkedListIter it(&_columns);
  while (void* c = it.Next())
    YGW_CopyHistoryColumn(static_cast<HistColumn*>(c), row.get(), record.data());
  // The short WRITETIME is copied unchanged; the unlisted column keeps the row's content.
  EXPECT_EQ(std::string(row.get(), 16), std::string(8, 'n') + "1234" + "....");
  // Copying only reads the record; its bytes are unchanged.
  EXPECT_EQ(std::string(record.data(), record.size()), bytes);
}

TEST_F(HistoryTest, FileAndArgumentErrors) {
  struct {
    int16_t which;
    int expected;
  } cases[] = {{YGW_HIST_METAFILE, 3001}, {YGW_HIST_SOURCEFILE, 3001}, {0, 1}, {3, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.which);
    EXPECT_EQ(YGW_OpenHistoryFiles(&_hist, c.which), c.expected);
  }
  EXPECT_EQ(YGW_CloseHistoryFiles(&_hist, 3), 1);
  EXPECT_EQ(YGW_CloseHistoryFiles(&_hist, YGW_HIST_METAFILE), 0);  // nothing open
  EXPECT_EQ(YGW_SetupSampleMetafile(&_hist), 3001);                 // no meta-file
  writeFile(_hist.MetaFileName, "");
  EXPECT_EQ(YGW_SetupSampleMetafile(&_hist), 3001);  // no first line
  EXPECT_EQ(_hist.fpMetaFile, nullptr);
  char record[8];
  // Without a parsed layout there is no record length, so the read is refused with 1.
  EXPECT_EQ(YGW_ReadHistoryRecord(&_hist, record), 1);  // no record length yet
  EXPECT_EQ(Print_YGW_HistoryData(nullptr), 1);
  EXPECT_EQ(Print_YGW_HistoryData(&_hist), 0);
}

}  // namespace
