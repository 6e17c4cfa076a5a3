// QKV1_Dump: the dump lines of a buffer, as a reader of the dump sees them.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "qkv1.h"
#include "qtr1.h"

namespace {

// Runs QKV1_Dump into a temporary file and reads back everything it wrote. *rc receives Dump's
// return value.
std::string dumpToText(const void* data, size_t length, int* rc) {
  FILE* f = tmpfile();
  EXPECT_NE(f, nullptr);
  *rc = QKV1_Dump(f, data, length);
  std::string text;
  rewind(f);
  char buf[256];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
  fclose(f);
  return text;
}

TEST(Dump, SixteenBytesALineWithOffsetHexAndText) {
  // sizeof counts the terminator, so there are 22 bytes: 16 on the first line and 6 on the second.
  // The short line's hex column is padded so its text column lines up, and unprintable bytes show
  // as '.'.
  const char data[] = "This is a YEQ1 echo\x01\xff";  // 21 bytes and the terminator
  int rc = -2;
  std::string text = dumpToText(data, sizeof data, &rc);
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(text,
            "00000000  54 68 69 73 20 69 73 20 61 20 59 45 51 31 20 65  |This is a YEQ1 e|\n"
            "00000010  63 68 6f 01 ff 00                                |cho...|\n");
}

TEST(Dump, EmptyAndMissingData) {
  int rc = -2;
  EXPECT_EQ(dumpToText("", 0, &rc), "");
  EXPECT_EQ(rc, 0);
  // Null data with a nonzero length writes nothing and returns -1.
  EXPECT_EQ(dumpToText(nullptr, 4, &rc), "");
  EXPECT_EQ(rc, -1);
}

TEST(Dump, TraceDumpWritesTheSameLines) {
  QTR1_UNIT("dumptest", "1");
  QTR1_FUNCTION("TraceDumpWritesTheSameLines");
  (void)qtr1_mask;
  const unsigned char data[17] = {'A', 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 'z'};
  QTR1_InstallMemorySink();
  // The trace dump starts with a heading naming the label and byte count, then the same lines
  // QKV1_Dump writes. 17 bytes make two dump lines, three lines in all. The sink keeps lines
  // without their line ends, hence the added "\n".
  QTR1_Dump(&qtr1_entry, "listen results", data, sizeof data);
  std::vector<std::string> lines = QTR1_TakeLines();
  QTR1_RemoveMemorySink();
  int rc = -2;
  std::string text = dumpToText(data, sizeof data, &rc);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "listen results (17 bytes)");
  EXPECT_EQ(lines[1] + "\n" + lines[2] + "\n", text);
}

}  // namespace
