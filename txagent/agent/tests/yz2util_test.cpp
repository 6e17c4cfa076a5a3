/*
 * Checks the byte-level helpers used for filter values and fixed-width fields. getFilterIntValue
 * reads little-endian signed integers of 1, 2, 4 or 8 bytes; for 8 bytes only the low four bytes
 * count, so the value is truncated to 32 bits. Any other length gives 0 and an error trace line
 * even with the trace masks set to "0". YZ2_CopyPad and YZ2_CopyPadN fill a field of fixed width,
 * cutting or blank-padding, and never write a terminator past it. YZ2_NewCopyNoPad returns a heap
 * copy, freed by the caller, with trailing spaces removed.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "qtr1.h"
#include "yz2util.h"

namespace {

// One input for getFilterIntValue: its raw bytes, the declared length and the expected int.
struct IntCase {
  std::vector<unsigned char> bytes;
  short length;
  int value;
};

// Bytes are little-endian and signed: {0xFE, 0xFF} is -2. In the last case the low four bytes 00
// 00 00 80 give INT32_MIN, and the high word 1 is dropped.
TEST(FilterValueTest, IntegerOfEachLength) {
  const IntCase cases[] = {
      {{0xFF}, 1, -1},
      {{0x7F}, 1, 127},
      {{0xFE, 0xFF}, 2, -2},
      {{0x34, 0x12}, 2, 0x1234},
      {{0x78, 0x56, 0x34, 0x12}, 4, 0x12345678},
      {{0xFF, 0xFF, 0xFF, 0xFF}, 4, -1},
      {{0x78, 0x56, 0x34, 0x12, 0xAA, 0xBB, 0xCC, 0xDD}, 8, 0x12345678},
      {{0x00, 0x00, 0x00, 0x80, 0x01, 0x00, 0x00, 0x00}, 8, INT32_MIN},
  };
  for (const IntCase& c : cases)
    EXPECT_EQ(c.value, getFilterIntValue(reinterpret_cast<const char*>(c.bytes.data()), c.length))
        << "length " << c.length;
}

// The masks are set to "0" first, yet each bad length still yields exactly one error line. So the
// line is written whatever the mask, and 0, negative and oversized lengths all take the same path.
TEST(FilterValueTest, UnexpectedLengthGivesZeroAndAnErrorAtAnyLevel) {
  const char bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  QTR1_InstallMemorySink();
  ASSERT_TRUE(QTR1_SetMasks("0"));
  for (short length : {3, 0, -1, 5, 16}) {
    EXPECT_EQ(0, getFilterIntValue(bytes, length));
    EXPECT_EQ((std::vector<std::string>{"Error: unexpected valuelen[" + std::to_string(length) + "]"}),
              QTR1_TakeLines());
  }
  QTR1_RemoveMemorySink();
  // Undoes the mask change so later tests in this process trace as configured.
  QTR1_Reload();
}

// The '#' just past the 32-byte field shows that neither function writes a terminator or any byte
// beyond the width when the text is longer.
TEST(CopyPadTest, CutsAtTheWidthWithoutATerminator) {
  const std::string forty = "0123456789abcdefghijklmnopqrstuvwxyzABCD";
  ASSERT_EQ(40u, forty.size());
  char field[33];
  field[32] = '#';
  YZ2_CopyPad(field, 32, forty.c_str());
  EXPECT_EQ(forty.substr(0, 32), std::string(field, 32));
  EXPECT_EQ('#', field[32]);

  field[32] = '#';
  YZ2_CopyPadN(field, 32, forty.data(), 40);  // the text need not be terminated
  EXPECT_EQ(forty.substr(0, 32), std::string(field, 32));
  EXPECT_EQ('#', field[32]);
}

TEST(CopyPadTest, FillsShortTextsWithBlanks) {
  struct Case {
    const char* text;
    int length;  // for YZ2_CopyPadN; -1: YZ2_CopyPad
    std::string field;
  } cases[] = {
      {"abc", -1, "abc     "},
      {"abcdefgh", -1, "abcdefgh"},
      {"", -1, "        "},
      {nullptr, -1, "        "},
      {"abcdef", 3, "abc     "},
      {"abc", 0, "        "},
  };
  for (const Case& c : cases) {
    char field[9];
    field[8] = '#';
    if (c.length < 0)
      YZ2_CopyPad(field, 8, c.text);
    else
      YZ2_CopyPadN(field, 8, c.text, c.length);
    EXPECT_EQ(c.field, std::string(field, 8)) << (c.text ? c.text : "null");
    EXPECT_EQ('#', field[8]);
  }
}

// Only trailing spaces are cut. A trailing tab stays, and leading and inner blanks stay. The
// length limits the input first: "abc  def" with 5 is "abc  ", which trims to "abc". An all-blank
// or zero-length value gives an empty, still allocated, string.
TEST(NewCopyNoPadTest, TrimsTrailingBlanksOnly) {
  struct Case {
    const char* value;
    int length;
    const char* copy;
  } cases[] = {
      {"abc   ", 6, "abc"},
      {"  a b  ", 7, "  a b"},
      {"abc\t ", 5, "abc\t"},
      {"abc  def", 5, "abc"},
      {"        ", 8, ""},
      {"abc", 0, ""},
      {"exact", 5, "exact"},
  };
  for (const Case& c : cases) {
    char* copy = YZ2_NewCopyNoPad(c.value, c.length);
    ASSERT_NE(nullptr, copy);
    EXPECT_STREQ(c.copy, copy) << c.value;
    free(copy);
  }
}

}  // namespace
