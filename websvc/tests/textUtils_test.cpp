/*
 * Checks the text and time helpers, with time-dependent output pinned to known digits. TimeTest
 * sets TZ to UTC and fixes the service clock through QKV1_SetTestClock for each case, then clears
 * it in TearDown. Table-driven cases compare parse codes and expanded text. Each case gets its own
 * SCOPED_TRACE label, so a failure names its input.
 */
#include "textUtils.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "qkv1.h"

namespace {

// Local time is UTC here, and the clock is fixed per case.
class TimeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TZ", "UTC", 1);
    tzset();
  }
  void TearDown() override { QKV1_ClearTestClock(); }
  // timegm reads the fields as UTC. Because TZ is UTC, localtime gives back the same fields.
  static void at(int year, int month, int day, int hour, int minute, int second) {
    struct tm t = {};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    QKV1_SetTestClock(timegm(&t));
  }
  // The text with its variable replaced, or the parse status as "rc=N".
  static std::string expand(const char* text, int* rc) {
    DateTimeVariable v;
    *rc = parseDateTimeVariable(text, &v);
    char out[256];
    // Filling with '#' makes an unterminated result show up as stray characters.
    memset(out, '#', sizeof out);
    // Code 5 still expands, and its start of -1 copies the text unchanged. Code 6 yields "".
    if (*rc == 0 || *rc == 5) insertDateTimeValue(text, out, &v);
    else return "";
    return out;
  }
};

TEST_F(TimeTest, DateTimeVariables) {
  // Pins the clock to 2026-12-14 09:05:07, so yy=26, mo=12, dd=14, hh=09, mi=05, ss=07.
  at(2026, 12, 14, 9, 5, 7);
  struct Case {
    const char* text;
    int rc;
    const char* result;  // for rc 0 and 5
  };
  // "$yyyymmdd$" reads yy, yy, then mm as a month after a year, then dd. "$yyd$" reads yy, then
  // "d$" as a no-code pair, then hits the terminator. "a$$b" closes on the first pair, giving zero
  // parts.
  const Case cases[] = {
      {"log_$yymmdd$.txt", 0, "log_261214.txt"},
      {"$hhmm$", 0, "0905"},
      {"$YYMoDd$", 0, "261214"},
      {"$yymodd$", 0, "261214"},
      {"$hhmiss$", 0, "090507"},
      {"$yyyymmdd$", 0, "26261214"},  // the two-digit year twice
      {"$mmdd$", 6, nullptr},          // a leading mm is ambiguous
      {"$ddmm$", 6, nullptr},
      {"$yyqq$x", 0, "26qqx"},          // no code: the letters stay
      {"no variable here", 5, "no variable here"},
      {"one $ only", 5, "one $ only"},
      {"$yyd$", 6, nullptr},            // a part cut by the closing "$"
      {"a$$b", 0, "ab"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    int rc = -1;
    std::string out = expand(c.text, &rc);
    EXPECT_EQ(rc, c.rc);
    if (c.result != nullptr) {
      EXPECT_EQ(out, c.result);
    }
  }
}

TEST_F(TimeTest, VariableRecordsItsPlaceAndParts) {
  DateTimeVariable v;
  // The opening "$" is at offset 2 and the closing "$" at 7, so end is 8.
  ASSERT_EQ(parseDateTimeVariable("ab$hhmm$cd", &v), 0);
  EXPECT_EQ(v.start, 2);
  EXPECT_EQ(v.end, 8);
  EXPECT_EQ(v.count, 2);
  EXPECT_EQ(v.parts[0], kPartHour);
  EXPECT_EQ(v.parts[1], kPartMinute);
  ASSERT_EQ(parseDateTimeVariable("none", &v), 5);
  EXPECT_EQ(v.start, -1);
}

// tm_year counts from 1900. So 1999 gives century digit 0 and year 99, while 2026 gives 1 and 26.
TEST_F(TimeTest, RowTimeStamp) {
  struct Case {
    int y, mo, d, h, mi, s;
    const char* stamp;
  };
  const Case cases[] = {
      {1999, 12, 31, 23, 59, 58, "0991231235958000"},
      {2026, 1, 2, 8, 0, 0, "1260102080000000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stamp);
    at(c.y, c.mo, c.d, c.h, c.mi, c.s);
    char buffer[32];
    memset(buffer, '#', sizeof buffer);
    genTimeStamp(buffer);
    EXPECT_EQ(std::string(buffer), c.stamp);
  }
}

TEST(TextTest, CaseCompareN) {
  struct Case {
    const char* a;
    const char* b;
    size_t n;
    int sign;
  };
  // Only the sign is compared, since the function returns a character difference. For "ab" against
  // "ABC" with n 5, the terminator (0) meets 'C' and the result is negative.
  const Case cases[] = {
      {"abc", "ABD", 2, 0}, {"abc", "ABD", 3, -1}, {"abd", "ABC", 3, 1}, {"x", "y", 0, 0},
      {"ab", "ABC", 5, -1},  // the shorter text compares its terminator
      {"AbC", "aBc", 10, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a) + "/" + c.b + "/" + std::to_string(c.n));
    int rc = caseCompareN(c.a, c.b, c.n);
    EXPECT_EQ((rc > 0) - (rc < 0), c.sign);
  }
}

TEST(TextTest, SanitizeName) {
  struct Case {
    const char* in;
    const char* out;
  };
  // For "9a-b_c%", '-' and '%' are dropped to give "9ab_c", then everything before the first
  // letter is stripped, leaving "ab_c".
  const Case cases[] = {
      {"9a-b_c%", "ab_c"}, {"First_Name", "First_Name"}, {"_9x", "x"}, {"123", ""}, {"", ""},
  };
  for (const Case& c : cases) {
    char text[64];
    strcpy(text, c.in);
    EXPECT_EQ(WSQL_SanitizeName(text), 0);
    EXPECT_STREQ(text, c.out) << c.in;
  }
}

TEST(TextTest, DupText) {
  char* whole = dupText("hello");
  // A length of 3 copies "hel". A length of 0 would copy the whole text.
  char* part = dupText("hello", 3);
  EXPECT_STREQ(whole, "hello");
  EXPECT_STREQ(part, "hel");
  EXPECT_EQ(dupText(nullptr), nullptr);
  free(whole);
  free(part);
}

}  // namespace
