/*
 * Tests how MsgHistory parses semicolon-separated keyword text into the fixed-width fields of a
 * MsgDataRow, how it keeps a bounded history of stored rows, and how it recognises
 * console-generated situation names. Before parsing, each row is filled with '.', so fieldsOf can
 * show both the fields the parser left alone and copies that stop without blank padding. The
 * storage tests read the history back with a LinkedListIter. The QYOGX_MAX_MESG_HIST variable sets
 * the maximum a MsgHistory reports, and StoreTest clears it and the heap-failure setting after
 * each test.
 */
#include "MsgHistory.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ogx_heap.h"
#include "qyogx_ras.h"

namespace {

// Expects text no longer than width, since the subtraction is unsigned; padded("S1", 32) gives
// "S1" followed by 30 blanks.
std::string padded(const std::string& text, size_t width) {
  return text + std::string(width - text.size(), ' ');
}

// The row's fields as texts; a row starts filled with '.', so that fields
// left alone and copies without padding show.
struct Fields {
  std::string originnode, sitname, table, severity, category, timestamp, message;
};
// Each field is copied at its full width of 32, 32, 20, 16, 16, 16 and 256 bytes, NULs and fill
// included, so a comparison checks every byte the parser could have written.
Fields fieldsOf(const MsgDataRow& row) {
  auto f = [](const char* p, size_t n) { return std::string(p, n); };
  return {f(row.originnode, 32), f(row.sitname, 32),  f(row.table, 20),  f(row.severity, 16),
          f(row.category, 16),   f(row.timestamp, 16), f(row.message, 256)};
}
std::string dots(size_t width) { return std::string(width, '.'); }
// A short-form copy writes only its text, so the expected field keeps the '.' fill behind it;
// dotted("SEV", 16) is "SEV" followed by 13 dots.
std::string dotted(const std::string& text, size_t width) {
  return text + dots(width - text.size());
}

struct ParseCase {
  std::string text;
  Fields expected;
};

// The cases cover keywords in any order and case, message continuation, a 40-character originnode
// cut to 32, a 16-digit timestamp that fills its field with no padding, and the positional form
// "severity;category;message".
TEST(MsgHistoryTest, ParseMessageFillsTheRecord) {
  const std::string forty(40, 'n');
  const ParseCase cases[] = {
      {"severity=WARNING;message=disk full;sitname=S1",
       {dots(32), padded("S1", 32), dots(20), padded("WARNING", 16), dots(16), dots(16),
        padded("disk full", 256)}},
      // Parts without '=' after the message continue it, semicolons kept.
      {"message=a;b;c",
       {dots(32), dots(32), dots(20), dots(16), dots(16), dots(16), padded("a;b;c", 256)}},
      // An unknown keyword is skipped and does not end the message.
      {"message=a;x=1;b",
       {dots(32), dots(32), dots(20), dots(16), dots(16), dots(16), padded("a;b", 256)}},
      // Empty parts keep their semicolons too.
      {"message=a;;b",
       {dots(32), dots(32), dots(20), dots(16), dots(16), dots(16), padded("a;;b", 256)}},
      // Any other keyword ends a message: a later bare part is ignored.
      {"message=a;table=T1;b",
       {dots(32), dots(32), padded("T1", 20), dots(16), dots(16), dots(16), padded("a", 256)}},
      {"MESSAGE=x",
       {dots(32), dots(32), dots(20), dots(16), dots(16), dots(16), padded("x", 256)}},
      {"originnode=" + forty,
       {std::string(32, 'n'), dots(32), dots(20), dots(16), dots(16), dots(16), dots(256)}},
      {"Category=C;Timestamp=1261214100503000",
       {dots(32), dots(32), dots(20), dots(16), padded("C", 16), "1261214100503000",
        dots(256)}},
      // The short forms copy without blank padding.
      {"SEV;CAT;the message; with ;semicolons",
       {dots(32), dots(32), dots(20), dotted("SEV", 16), dotted("CAT", 16), dots(16),
        dotted("the message; with ;semicolons", 256)}},
      {"SEV;just text",
       {dots(32), dots(32), dots(20), dotted("SEV", 16), dots(16), dots(16),
        dotted("just text", 256)}},
      {"only a message",
       {dots(32), dots(32), dots(20), dots(16), dots(16), dots(16),
        dotted("only a message", 256)}},
  };
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(c.text);
    // ParseMessage takes a non-const char*, so the case text is copied into a writable buffer that
    // ends in a NUL.
    std::vector<char> text(c.text.begin(), c.text.end());
    text.push_back('\0');
    MsgDataRow row;
    // Filling with '.' rather than blanks lets a test tell untouched bytes from the blanks the
    // parser pads with.
    memset(&row, '.', sizeof row);
    EXPECT_EQ(MsgHistory::ParseMessage(text.data(), &row), 0);
    Fields got = fieldsOf(row);
    EXPECT_EQ(got.originnode, c.expected.originnode);
    EXPECT_EQ(got.sitname, c.expected.sitname);
    EXPECT_EQ(got.table, c.expected.table);
    EXPECT_EQ(got.severity, c.expected.severity);
    EXPECT_EQ(got.category, c.expected.category);
    EXPECT_EQ(got.timestamp, c.expected.timestamp);
    EXPECT_EQ(got.message, c.expected.message);
  }
}

// The 250 'a's and the ';' take 251 of the 256 message bytes, leaving room for only 5 of the 20
// 'b's.
TEST(MsgHistoryTest, LongContinuationIsCutAtTheMessageWidth) {
  std::string text = "message=" + std::string(250, 'a') + ";" + std::string(20, 'b');
  MsgDataRow row;
  memset(&row, '.', sizeof row);
  MsgHistory::ParseMessage(&text[0], &row);
  EXPECT_EQ(std::string(row.message, 256), std::string(250, 'a') + ";" + std::string(5, 'b'));
  EXPECT_EQ(std::string(row.timestamp, 16), dots(16));  // nothing beyond the field
}

// The message is copied without its NUL into a row of blanks, so storedMessages can find its end
// at the first blank.
MsgDataRow rowWithMessage(const char* message) {
  MsgDataRow row;
  memset(&row, ' ', sizeof row);
  memcpy(row.message, message, strlen(message));
  return row;
}
// Walks the rows in list order; a message containing a blank would be cut at that blank.
std::vector<std::string> storedMessages(MsgHistory& history) {
  std::vector<std::string> messages;
  LinkedListIter it(history.Rows());
  while (void* p = it.Next()) {
    std::string m(static_cast<MsgDataRow*>(p)->message, 256);
    messages.push_back(m.substr(0, m.find(' ')));
  }
  return messages;
}

class StoreTest : public ::testing::Test {
 protected:
  // Restores the default maximum of 25 and working heap allocation for the tests that follow.
  void TearDown() override {
    unsetenv("QYOGX_MAX_MESG_HIST");
    ogx::failHeapAllocations(0);
  }
};

// With a maximum of 2, the third store drops the oldest row, "first", and keeps the order of the
// others.
TEST_F(StoreTest, HistoryKeepsTheLatestRowsUpToItsMaximum) {
  setenv("QYOGX_MAX_MESG_HIST", "2", 1);
  MsgHistory history;
  EXPECT_EQ(history.MaxRows(), 2);
  for (const char* m : {"first", "second", "third"}) {
    MsgDataRow row = rowWithMessage(m);
    ASSERT_EQ(history.StoreMessage(&row), 0);
  }
  EXPECT_EQ(storedMessages(history), (std::vector<std::string>{"second", "third"}));
}

TEST_F(StoreTest, DefaultMaximumIs25) {
  unsetenv("QYOGX_MAX_MESG_HIST");
  MsgHistory history;
  EXPECT_EQ(history.MaxRows(), 25);
}

// A maximum of 0 or below still lets StoreMessage succeed with status 0, but the row list stays
// empty.
TEST_F(StoreTest, MaximumBelowOneKeepsNoRow) {
  for (const char* setting : {"0", "-3"}) {
    SCOPED_TRACE(setting);
    setenv("QYOGX_MAX_MESG_HIST", setting, 1);
    MsgHistory history;
    MsgDataRow row = rowWithMessage("x");
    EXPECT_EQ(history.StoreMessage(&row), 0);
    EXPECT_EQ(history.Rows()->NumEntries(), 0);
  }
}

// failHeapAllocations(1) makes the next heap allocation fail, so the second store returns
// QYOGX_NO_MEMORY and leaves the row already stored in place.
TEST_F(StoreTest, NoStorageForANewRowLeavesTheHistoryUnchanged) {
  MsgHistory history;
  MsgDataRow row = rowWithMessage("kept");
  ASSERT_EQ(history.StoreMessage(&row), 0);
  ogx::failHeapAllocations(1);
  MsgDataRow other = rowWithMessage("lost");
  EXPECT_EQ(static_cast<uint32_t>(history.StoreMessage(&other)), QYOGX_NO_MEMORY);
  EXPECT_EQ(storedMessages(history), (std::vector<std::string>{"kept"}));
}

// The cases give 1 only when the last 16 characters are digits, whatever comes before them, even
// 300 other characters; 15 digits, an embedded letter, digits followed by other text, the empty
// text and a null pointer all give 0.
TEST(MsgHistoryTest, ConsoleGeneratedSituationNames) {
  const std::string sixteen = "1234567890123456";
  struct {
    std::string name;
    int expected;
  } cases[] = {
      {sixteen, 1},
      {"Z" + sixteen, 1},
      {"123456789012345", 0},
      {"", 0},
      {"12345678901234a6", 0},
      {std::string(24, 'X') + sixteen, 1},  // 40 characters
      {sixteen + std::string(24, 'X'), 0},
      {std::string(300, 'Y') + sixteen, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(MsgHistory::CheckForQZCSitname(c.name.c_str()), c.expected);
  }
  EXPECT_EQ(MsgHistory::CheckForQZCSitname(nullptr), 0);
}

}  // namespace
