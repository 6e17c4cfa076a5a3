#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "RowText.h"

namespace {

// Sets TZ for the test's lifetime.
class FixedZone {
 public:
  explicit FixedZone(const char* zone) {
    const char* old = getenv("TZ");
    _had = old != nullptr;
    if (_had) _old = old;
    setenv("TZ", zone, 1);
    tzset();
  }
  ~FixedZone() {
    if (_had)
      setenv("TZ", _old.c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }

 private:
  bool _had;
  std::string _old;
};

time_t utc(int year, int month, int day, int hour, int minute, int second) {
  struct tm t = {};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  return timegm(&t);
}

std::string stamp(time_t t) {
  char out[ROW_TIMESTAMP_LENGTH + 4];
  memset(out, '#', sizeof out);
  formatTimestamp(t, out);
  EXPECT_EQ(std::string(4, '#'), std::string(out + ROW_TIMESTAMP_LENGTH, 4))
      << "wrote past the 16 characters";
  return std::string(out, ROW_TIMESTAMP_LENGTH);
}

}  // namespace

TEST(FormatTimestamp, LocalTimeInTheRowForm) {
  struct Case {
    const char* zone;
    time_t t;
    const char* expected;
  };
  const Case cases[] = {
      {"UTC", utc(2008, 12, 15, 12, 50, 7), "1081215125007000"},
      {"UTC", utc(1999, 12, 31, 23, 59, 59), "0991231235959000"},
      {"UTC", utc(2000, 1, 1, 0, 0, 0), "1000101000000000"},
      {"UTC", 0, "0700101000000000"},
      // Local time, not UTC: five hours west of it.
      {"EST5", utc(2008, 12, 15, 17, 50, 7), "1081215125007000"},
      {"EST5", utc(2000, 1, 1, 4, 59, 59), "0991231235959000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.zone) + " " + c.expected);
    FixedZone zone(c.zone);
    EXPECT_EQ(c.expected, stamp(c.t));
  }
}

TEST(FormatTimestamp, UnrepresentableTimeGivesZeros) {
  FixedZone zone("UTC");
  EXPECT_EQ(std::string(16, '0'), stamp(utc(1899, 12, 31, 23, 59, 59)));
  EXPECT_EQ(std::string(16, '0'), stamp(utc(2900, 1, 1, 0, 0, 0)));
}

TEST(CopyBlankPadded, PadsShortTextsAndCutsLongOnes) {
  struct Case {
    std::string text;
    size_t width;
    std::string expected;
  };
  const Case cases[] = {
      {"short", 32, "short" + std::string(27, ' ')},
      {std::string(40, 'x'), 32, std::string(32, 'x')},
      {std::string(32, 'y'), 32, std::string(32, 'y')},
      {"", 4, "    "},
      {"abc", 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    char out[64];
    memset(out, '#', sizeof out);
    copyBlankPadded(out, c.width, c.text.c_str());
    EXPECT_EQ(c.expected, std::string(out, c.width));
    EXPECT_EQ('#', out[c.width]) << "no terminator, nothing past the width";
  }
  char out[3];
  copyBlankPadded(out, sizeof out, nullptr);
  EXPECT_EQ("   ", std::string(out, 3));
}
