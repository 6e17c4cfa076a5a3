// The ARM data file's record framing and the fields of a payload, read
// directly (the monitor's tests read them through whole files).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "CARMRecordFields.h"

namespace {

TEST(ArmRecordFields, SplitsAtEveryCaretAcrossTheWideScan) {
  // Longer than 16 bytes, so that both the wide and the byte-wise scan run.
  std::string payload = "START^1234567890123^corr^^last field after sixteen";
  CARMRecordFields f(&payload[0], payload.size());
  EXPECT_STREQ(f.text(0), "START");
  EXPECT_EQ(f.int64(1), 1234567890123);
  EXPECT_STREQ(f.text(2), "corr");
  EXPECT_EQ(f.length(3), 0u);
  EXPECT_EQ(std::string(f.text(4), f.length(4)), "last field after sixteen");
  EXPECT_STREQ(f.text(5), "");  // past the last field
  EXPECT_TRUE(f.is(0, "START"));
  EXPECT_FALSE(f.is(0, "STAR"));
}

TEST(ArmRecordFields, NumbersReadAsStrtollReadsThem) {
  struct Case {
    const char* text;
  };
  const Case cases[] = {{"0"}, {"42"}, {"-42"}, {"+7"}, {"  \t12"}, {"12345678"}, {"123456789012345678"},
                        {"9223372036854775807"}, {"9223372036854775808"}, {"-9223372036854775808"},
                        {"-9223372036854775809"}, {"99999999999999999999999"}, {"12ab"}, {"abc"}, {""},
                        {"1234567a90"}, {"-"}};
  for (const Case& c : cases) {
    std::string payload = std::string(c.text) + "^x";
    CARMRecordFields f(&payload[0], payload.size());
    EXPECT_EQ(f.int64(0), strtoll(c.text, nullptr, 10)) << '"' << c.text << '"';
    EXPECT_EQ(f.int32(0), static_cast<int32_t>(strtoll(c.text, nullptr, 10))) << c.text;
  }
}

TEST(ArmRecordFields, NoFieldPastTheTwentyFourthIsSplit) {
  std::string payload;
  for (int i = 0; i < 30; ++i) payload += std::to_string(i) + "^";
  CARMRecordFields f(&payload[0], payload.size());
  EXPECT_EQ(f.int64(23), 23);
  // The 24th field runs to the end, its carets left as they were.
  EXPECT_EQ(std::string(f.text(23), 3), std::string("23") + '\0');
  EXPECT_NE(payload.find("24^25"), std::string::npos);
}

TEST(ArmRecordFraming, RecordsAreCutBetweenHeaderAndTrailer) {
  std::string text = "noise<BOR>a^b</EOR>\r\n<BOR>c</EO</EOR>\n<BOR>open";
  char* cursor = &text[0];
  char* end = cursor + text.size();
  size_t length = 0;
  char* payload = findARMRecord(&cursor, end, &length);
  ASSERT_NE(payload, nullptr);
  EXPECT_EQ(std::string(payload, length), "a^b");
  EXPECT_EQ(std::string(cursor, 5), "<BOR>");  // past the line end
  payload = findARMRecord(&cursor, end, &length);
  ASSERT_NE(payload, nullptr);
  EXPECT_EQ(std::string(payload, length), "c</EO");
  char* const before = cursor;
  EXPECT_EQ(findARMRecord(&cursor, end, &length), nullptr);  // no trailer yet
  EXPECT_EQ(cursor, before);
}

TEST(ArmRecordFraming, GetArmLineCopiesThePayload) {
  std::string text = "<BOR>x^y</EOR>\n";
  char* cursor = &text[0];
  char* line = getARMLine(&cursor);
  ASSERT_NE(line, nullptr);
  EXPECT_STREQ(line, "x^y");
  EXPECT_EQ(*cursor, '\0');
  free(line);
  EXPECT_EQ(getARMLine(&cursor), nullptr);
}

}  // namespace
