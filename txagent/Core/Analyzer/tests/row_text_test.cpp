/*
 * Tests the row-text helpers: the 16-character local-time row timestamp, blank-padded column
 * copies, and the rowkey compare and copy used for key fields. The time tests pin TZ with
 * FixedZone and build instants with timegm, so the expected text does not depend on the machine's
 * zone. Buffers are prefilled with marker bytes, so any write past the stated width shows up.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <algorithm>
#include <string>
#include <vector>

#include "CBaseTable.h"
#include "RowText.h"

namespace {

// Sets TZ for the test's lifetime.
class FixedZone {
 public:
  // Records whether TZ was set and its value, then sets the zone and calls tzset so local-time
  // conversion uses it at once.
  explicit FixedZone(const char* zone) {
    const char* old = getenv("TZ");
    _had = old != nullptr;
    if (_had) _old = old;
    setenv("TZ", zone, 1);
    tzset();
  }
  // Restores the earlier TZ, or unsets it if there was none, and calls tzset again so later tests
  // see the old zone.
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
  // timegm reads the fields as UTC whatever TZ holds.
  return timegm(&t);
}

std::string stamp(time_t t) {
  char out[ROW_TIMESTAMP_LENGTH + 4];
  // The four guard bytes stay '#' only if formatTimestamp writes exactly 16 characters and no
  // terminator.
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
  // The form is years since 1900 in three digits, then month, day, hour, minute and second, then
  // 000: 2008-12-15 12:50:07 gives 108 12 15 12 50 07 000. In EST5, 17:50:07 UTC becomes 12:50:07
  // local.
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
    // The zone is set per case and restored at the end of each pass.
    FixedZone zone(c.zone);
    EXPECT_EQ(c.expected, stamp(c.t));
  }
}

TEST(FormatTimestamp, UnrepresentableTimeGivesZeros) {
  FixedZone zone("UTC");
  // 1899 gives years since 1900 below zero, and 2900 needs four digits, so neither fits the form.
  EXPECT_EQ(std::string(16, '0'), stamp(utc(1899, 12, 31, 23, 59, 59)));
  EXPECT_EQ(std::string(16, '0'), stamp(utc(2900, 1, 1, 0, 0, 0)));
}

TEST(CopyBlankPadded, PadsShortTextsAndCutsLongOnes) {
  struct Case {
    std::string text;
    size_t width;
    std::string expected;
  };
  // Short texts are filled with blanks and long ones cut at the width; width 0 writes nothing.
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
  // A null text fills the whole width with blanks.
  copyBlankPadded(out, sizeof out, nullptr);
  EXPECT_EQ("   ", std::string(out, 3));
}

// The word-at-a-time key comparison gives strncmp's sign, also when the
// bytes after a terminator differ and at every position around a word edge.
TEST(RowKeyCompare, SignOfStrncmp) {
  constexpr size_t kWidth = 128;
  auto sign = [](int v) { return (v > 0) - (v < 0); };
  struct Case {
    std::string a, b;
  };
  std::vector<Case> cases = {
      {"", ""},
      {"", "a"},
      {"application1", "application1"},
      {"application1", "application10"},
      {"application19", "application2"},
      {"abc\xe9", "abc\x41"},  // bytes compare as unsigned
      {"\x80", "\x7f"},
      {std::string(kWidth, 'z'), std::string(kWidth, 'z')},
      {std::string(kWidth - 1, 'z') + "a", std::string(kWidth - 1, 'z') + "b"},
  };
  // Prefixes of 0 to 19 bytes move the first difference, or the end of one text, through each
  // position up to and past the first word edges.
  for (size_t at = 0; at < 20; ++at) {
    std::string base(at, 'k');
    cases.push_back({base + "a", base + "b"});
    cases.push_back({base, base + "b"});
    cases.push_back({base + "b", base});
    cases.push_back({base, base});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.a + " / " + c.b);
    // Each text is terminated and followed by different leftovers, as in a
    // field filled from a row and then cut.
    char a[kWidth + 1], b[kWidth + 1];
    memset(a, 'X', sizeof a);
    memset(b, 'Y', sizeof b);
    memcpy(a, c.a.data(), std::min(c.a.size(), kWidth));
    memcpy(b, c.b.data(), std::min(c.b.size(), kWidth));
    if (c.a.size() < kWidth) a[c.a.size()] = '\0';
    if (c.b.size() < kWidth) b[c.b.size()] = '\0';
    // The last byte ends both buffers, so strncmp never reads past them.
    a[kWidth] = b[kWidth] = '\0';
    // Only the sign is compared, since compare need not give strncmp's magnitude.
    EXPECT_EQ(sign(strncmp(a, b, kWidth)), sign(rowkey::compare(a, b, kWidth)));
    EXPECT_EQ(sign(strncmp(b, a, kWidth)), sign(rowkey::compare(b, a, kWidth)));
    // A width that is no multiple of the word.
    EXPECT_EQ(sign(strncmp(a, b, 13)), sign(rowkey::compare(a, b, 13)));
  }
}

// A key field from a transaction: the text cut at `width`, then zeros through
// key[width], whatever the field held before; nothing past key[width] touched.
TEST(RowKeyCopy, FromTransactionZeroesTheWholeField) {
  constexpr size_t kWidth = 13;
  const char* const texts[] = {nullptr, "", "a", "twelve chars", "thirteen char", "far longer than thirteen"};
  for (const char* text : texts) {
    char key[kWidth + 2];
    // Two bytes past the text room: key[kWidth] must become zero, while key[kWidth+1] must stay
    // 'x'.
    memset(key, 'x', sizeof key);
    rowkey::copyFromTransaction(key, kWidth, text);
    const std::string want = text == nullptr ? "" : std::string(text).substr(0, kWidth);
    SCOPED_TRACE(text == nullptr ? "(null)" : text);
    EXPECT_EQ(std::string(key, want.size()), want);
    for (size_t i = want.size(); i <= kWidth; ++i) EXPECT_EQ(key[i], '\0') << "byte " << i;
    EXPECT_EQ(key[kWidth + 1], 'x');
  }
}
