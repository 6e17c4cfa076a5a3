/*
 * Exercises the framework utility routines: time stamps, the cached time-zone offset and its
 * expiry hour, blank trimming and token splitting, feature-digit checks, case handling, codepage
 * choice and the time wrappers. Every case runs under a fixture that starts the framework, sets TZ
 * to UTC0, fixes the test clock at 14 December 2026 10:05:03 UTC and sends trace lines to the
 * in-memory sink, so both the results and the QTR1_TakeLines output are fixed. Cases then move the
 * zone and the clock with setZone and QKV1_SetTestClock, and TearDown puts masks, clock and zone
 * back. Table rows stream their inputs into the failure message so a failing row can be told
 * apart.
 */
#include "OGX_Utilities.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "OGX_Framework.h"
#include "qkv1.h"
#include "qlg2.h"
#include "qtr1.h"

namespace {

constexpr time_t kHour = 3600;
// 14 December 2026 10:05:03 UTC.
constexpr time_t kDec14At100503Utc = 1797242703;
// 31 December 2026 23:30 UTC.
constexpr time_t kDec31At2330Utc = 1798759800;
// 15 July 2026 12:00 UTC.
constexpr time_t kJul15At1200Utc = 1784116800;
// 14 December 2026 02:00 UTC.
constexpr time_t kDec14At0200Utc = 1797213600;

// setenv alone does not reach the C library's zone data; tzset rereads TZ so the next local-time
// conversion uses the new zone.
void setZone(const char* tz) {
  setenv("TZ", tz, 1);
  tzset();
}

// A fixed zone and the test clock for every case; the trace goes to the
// in-memory sink.
class UtilitiesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    OGX_InitializeFramework();
    setZone("UTC0");
    QKV1_SetTestClock(kDec14At100503Utc);
    QTR1_InstallMemorySink();
  }
  // setenv and the trace masks outlive a case, so the masks are reset (a case may set
  // ygwbufwk=0x101, for example) and the clock and zone are put back before the next case.
  void TearDown() override {
    QTR1_RemoveMemorySink();
    ASSERT_TRUE(QTR1_SetMasks("0x80"));
    QKV1_ClearTestClock();
    setZone("UTC0");
  }
  // Matches whole lines only, so a line must equal the expected text exactly, prefix included.
  static bool traced(const std::vector<std::string>& lines, const std::string& text) {
    for (const std::string& line : lines)
      if (line == text) return true;
    return false;
  }
};

// The milliseconds are cut to whole seconds before being subtracted: 999 subtracts nothing, 1000
// gives 10:05:02 and 5999 subtracts 5 s to give 10:04:58. The CET and EST rows move the clock so
// that local time is again 10:05:03 and the same digits come out, so the stamp follows local time.
TEST_F(UtilitiesTest, TimeStampDescribesNowMinusWholeSeconds) {
  struct Case {
    const char* tz;
    time_t clock;  // local 14 December 2026 10:05:03 in that zone
    int msAgo;
    const char* stamp;
  } cases[] = {
      {"UTC0", kDec14At100503Utc, 0, "1261214100503000"},
      {"UTC0", kDec14At100503Utc, 999, "1261214100503000"},
      {"UTC0", kDec14At100503Utc, 1000, "1261214100502000"},
      {"UTC0", kDec14At100503Utc, 5999, "1261214100458000"},
      {"CET-1", kDec14At100503Utc - kHour, 0, "1261214100503000"},
      {"EST5", kDec14At100503Utc + 5 * kHour, 5999, "1261214100458000"},
  };
  for (const Case& c : cases) {
    setZone(c.tz);
    QKV1_SetTestClock(c.clock);
    char buffer[20];
    // Prefilling with 'x' shows the writes: 16 is the stamp length, the terminator sits at index
    // 16, and index 17 must stay untouched.
    memset(buffer, 'x', sizeof buffer);
    EXPECT_EQ(OGX_GenerateTimeStamp(buffer, c.msAgo), 16);
    EXPECT_STREQ(buffer, c.stamp) << c.tz << " " << c.msAgo;
    EXPECT_EQ(buffer[17], 'x');
  }
}

// The offset is UTC minus local in seconds, so zones east of UTC are negative. The new-year rows
// cross a date boundary between UTC and local time, and the summer CEST row must report both -7200
// and daylight 1.
TEST_F(UtilitiesTest, TimeZoneOffsetIsUtcMinusLocalInWholeHours) {
  struct Case {
    const char* tz;
    time_t when;
    int offset;
    int daylight;
  } cases[] = {
      {"UTC0", kDec14At100503Utc, 0, 0},
      // 00:30 on 1 January local while UTC is still in the old year.
      {"CET-1", kDec31At2330Utc, -3600, 0},
      // 23:30 on 31 December local while UTC is in the new year.
      {"EST5", kDec31At2330Utc + 5 * kHour, 18000, 0},
      {"CET-1CEST,M3.5.0,M10.5.0/3", kJul15At1200Utc, -7200, 1},
      // Minutes of the zone are ignored.
      {"IST-5:30", kJul15At1200Utc, -18000, 0},
  };
  for (const Case& c : cases) {
    setZone(c.tz);
    QKV1_SetTestClock(c.when);
    // The offset is computed from the time passed in, which is also the test clock here.
    OGX_SetTimeZoneOffset(&c.when);
    EXPECT_EQ(OGX_GetTimeZoneOffset(), c.offset) << c.tz;
    EXPECT_EQ(OGX_GetTimeZoneDaylight(), c.daylight) << c.tz;
  }
}

// The expiry is the next 02:00 local strictly after the given time: at 01:59 it is today's 02:00,
// and at exactly 02:00 it is tomorrow's. Local time equals UTC under the fixture's UTC0.
TEST_F(UtilitiesTest, OffsetExpiresAtTheAdjustHour) {
  ASSERT_EQ(getenv("OGX_DAYLIGHT_ADJUST_HOUR"), nullptr);  // the default hour 2
  struct Case {
    time_t when;
    time_t expiry;
  } cases[] = {
      {kDec14At0200Utc - kHour, kDec14At0200Utc},             // hour 1: today
      {kDec14At0200Utc - 60, kDec14At0200Utc},                // 01:59
      {kDec14At0200Utc, kDec14At0200Utc + 24 * kHour},        // hour 2: tomorrow
      {kDec14At0200Utc + kHour, kDec14At0200Utc + 24 * kHour},  // hour 3
  };
  for (const Case& c : cases) {
    OGX_SetTimeZoneOffset(&c.when);
    EXPECT_EQ(OGX_GetTimeZoneExpiry(), c.expiry) << c.when;
  }
}

// Worked trace: computed at 02:00 UTC, which is 03:00 CET, so it expires at 02:00 CET the next
// day, that is 01:00 UTC or now + 23 h. At +22 h the getter still returns the cached -3600 even
// though TZ is now EST5. At +23 h it recomputes against the test clock and gets EST's 18000.
TEST_F(UtilitiesTest, OffsetIsRecomputedOnlyOnceItHasExpired) {
  setZone("CET-1");
  time_t now = kDec14At0200Utc;  // 03:00 local: expires tomorrow 02:00 local
  QKV1_SetTestClock(now);
  OGX_SetTimeZoneOffset(&now);
  setZone("EST5");
  QKV1_SetTestClock(now + 22 * kHour);  // 01:00 local tomorrow in CET
  EXPECT_EQ(OGX_GetTimeZoneOffset(), -3600);
  QKV1_SetTestClock(now + 23 * kHour);
  EXPECT_EQ(OGX_GetTimeZoneOffset(), 18000);
}

// Changes are traced only when the offset changes and bit 0x100 is in the mask. The time used is
// 00:30 on 1 January in CET, so the expiry falls at 02:00 of that local day and is printed in
// local time.
TEST_F(UtilitiesTest, OffsetChangesAreTracedWithTheirBit) {
  ASSERT_TRUE(QTR1_SetMasks("ygwbufwk=0x101"));
  time_t when = kDec31At2330Utc;
  setZone("UTC0");
  OGX_SetTimeZoneOffset(&when);
  // Drops the lines of the UTC0 setup so only the CET change is checked.
  QTR1_TakeLines();
  setZone("CET-1");
  OGX_SetTimeZoneOffset(&when);
  std::vector<std::string> lines = QTR1_TakeLines();
  EXPECT_TRUE(traced(lines, "*INFO: TimeZone offset set to -1 hours, daylight saving not in effect"));
  EXPECT_TRUE(traced(lines, "*INFO: TimeZone offset expires Fri Jan  1 02:00:00 2027"));
  OGX_SetTimeZoneOffset(&when);  // unchanged: nothing traced
  EXPECT_TRUE(QTR1_TakeLines().empty());
  // Bit 0x100 removed; the EST5 change below is a real change but must stay silent.
  ASSERT_TRUE(QTR1_SetMasks("ygwbufwk=0x01"));
  setZone("EST5");
  OGX_SetTimeZoneOffset(&when);
  EXPECT_TRUE(QTR1_TakeLines().empty());  // without 0x100
}

// Length 0 means the whole string. A nonzero length cuts first and then trims: "ab  cd" with 4
// becomes "ab  " and then "ab". Leading and inner blanks stay. A null target trims in place and
// returns the source.
TEST_F(UtilitiesTest, CopyUnpadDropsTrailingBlanks) {
  struct Case {
    const char* text;
    int length;
    const char* result;
  } cases[] = {
      {"abc   ", 0, "abc"}, {"      ", 0, ""},     {"ab  cd", 4, "ab"},
      {"abcdef", 4, "abcd"}, {" a b ", 0, " a b"}, {"", 0, ""},
  };
  for (const Case& c : cases) {
    char inPlace[16];
    strcpy(inPlace, c.text);
    EXPECT_EQ(OGX_CopyUnpad(nullptr, inPlace, c.length), inPlace);
    EXPECT_STREQ(inPlace, c.result) << '"' << c.text << '"';

    char source[16];
    strcpy(source, c.text);
    char target[16];
    // Filling the target with 'x' makes the string check prove that a terminator was written.
    memset(target, 'x', sizeof target);
    EXPECT_EQ(OGX_CopyUnpad(target, source, c.length), target);
    EXPECT_STREQ(target, c.result) << '"' << c.text << '"';
    EXPECT_STREQ(source, c.text);  // the source is left alone
  }
}

// Splits `text` with one of the token routines into tokens until it gives
// null, with a target of `size` bytes; the tokens are joined by '|'.
template <class Routine>
std::string split(Routine routine, const char* text, const char* delimiters, size_t size) {
  // The byte past `size` is a '#' sentinel that catches writes beyond the stated target size. The
  // guard caps the loop at 20 calls in case a routine never returns null.
  std::string joined;
  const char* p = text;
  for (int guard = 0; p != nullptr && guard < 20; ++guard) {
    std::vector<char> target(size + 1, '#');
    p = routine(target.data(), size, p, delimiters);
    EXPECT_EQ(target[size], '#') << "written past the target";
    // '|' goes before every token after the first call, so an empty last token still shows: "a,"
    // gives "a|".
    if (!joined.empty() || guard > 0) joined += '|';
    // A zero-byte target has no room for a terminator, so it is shown as "-" and not read.
    joined += size > 0 ? std::string(target.data()) : std::string("-");
  }
  return joined;
}

struct TokenCase {
  const char* text;
  const char* delimiters;
  size_t size;
  const char* tokens;
};

// A token longer than the target is cut, and the rest of that token is skipped: "abcdefgh rest"
// with 4 bytes gives "abc" and then "res", not "def".
TEST_F(UtilitiesTest, NextDelimitedTokenSkipsRunsOfDelimiters) {
  const TokenCase cases[] = {
      {"a, b", " ,", 16, "a|b"},
      {"a,", ",", 16, "a|"},  // the rest is empty, not null
      {"abc", ",", 16, "abc"},
      {"one  two,three", " ,", 16, "one|two|three"},
      {"abcdefgh rest", " ", 4, "abc|res"},  // cut to the target
      {"abc", ",", 0, "-"},
  };
  for (const TokenCase& c : cases) {
    const char* (*routine)(char*, size_t, const char*, const char*) = NextDelimitedToken;
    EXPECT_EQ(split(routine, c.text, c.delimiters, c.size), c.tokens) << c.text;
  }
  // After "a" the whole run ", " is skipped, so the returned pointer is at 'b', index 3.
  const char text[] = "a, b";
  char token[8];
  EXPECT_EQ(NextDelimitedToken(token, sizeof token, text, " ,"), text + 3);
}

// Only the full two-character separator ends a token, so a lone '=' as in "a=b" stays in the
// token. A 5-byte target keeps 4 characters.
TEST_F(UtilitiesTest, NextSeparatedTokenEndsAtTheWholeSeparator) {
  const TokenCase cases[] = {
      {"key=>value", "=>", 16, "key|value"},
      {"a=b=>c", "=>", 16, "a=b|c"},
      {"novalue", "=>", 16, "novalue"},
      {"a=>", "=>", 16, "a|"},
      {"longtoken=>x", "=>", 5, "long|x"},
  };
  for (const TokenCase& c : cases) {
    const char* (*routine)(char*, size_t, const char*, const char*) = NextSeparatedToken;
    EXPECT_EQ(split(routine, c.text, c.delimiters, c.size), c.tokens) << c.text;
  }
}

// The list ends at ')'. Blanks before and between tokens are skipped, and ")" alone yields one
// empty token.
TEST_F(UtilitiesTest, NextTokenFromOptionWalksAParenthesisedList) {
  const TokenCase cases[] = {
      {"AB CD)", " ", 16, "AB|CD"},
      {"  AB   CD )", " ", 16, "AB|CD"},
      {"A, B,C)", ", ", 16, "A|B|C"},
      {"ONLY)", " ", 16, "ONLY"},
      {")", " ", 16, ""},
      {"LONGTOKEN SHORT)", " ", 5, "LONG|SHOR"},
  };
  for (const TokenCase& c : cases) {
    const char* (*routine)(char*, size_t, const char*, const char*) = OGX_NextTokenFromOption;
    EXPECT_EQ(split(routine, c.text, c.delimiters, c.size), c.tokens) << c.text;
  }
  // Well-formed lists write no trace line.
  EXPECT_TRUE(QTR1_TakeLines().empty());

  const char text[] = "AB CD)";
  char token[8];
  EXPECT_EQ(OGX_NextTokenFromOption(token, sizeof token, text, " "), text + 3);
  EXPECT_STREQ(token, "AB");
  // The last token before ')' comes back together with a null result, so callers must use the
  // token before stopping.
  EXPECT_EQ(OGX_NextTokenFromOption(token, sizeof token, text + 3, " "), nullptr);
  EXPECT_STREQ(token, "CD");
}

// A text with no ')', the empty one included, gives null and exactly one trace line; taking the
// lines on each pass keeps the count per text.
TEST_F(UtilitiesTest, NextTokenFromOptionReportsAMissingParenthesis) {
  for (const char* text : {"AB", "AB ", ""}) {
    char token[8];
    EXPECT_EQ(OGX_NextTokenFromOption(token, sizeof token, text, " "), nullptr) << text;
    std::vector<std::string> lines = QTR1_TakeLines();
    ASSERT_EQ(lines.size(), 1u) << text;
    EXPECT_EQ(lines[0], "Invalid option string, no closing parenthesis found.");
  }
}

// The feature's first non-'0' digit is chosen, and the affinity character at the same position
// must hold every bit of it. "0300"/"0120" passes on '3' against '1' even though the next digits
// differ. An all-'0' feature uses its last position with digit 0, which any affinity reaching that
// position meets: "ABC" does, "" does not.
TEST_F(UtilitiesTest, FeatureBitNeedsEveryBitOfTheFeatureDigit) {
  struct Case {
    const char* affinity;
    const char* feature;
    int has;
  } cases[] = {
      {"003", "002", 1},   {"001", "002", 0},    {"00300", "00200", 1},
      {"0120", "0100", 1}, {"0300", "0120", 1},  // only the first non-'0' digit counts
      {"#", "#", 1},       {"z", "#", 0},        {"00#", "00z", 1},
      {"ABC", "000", 1},   {"", "000", 0},       {"0", "000", 1},  // all '0': the last digit, 0
      {"00", "002", 0},    // the affinity ends before the feature digit
      {"00?", "002", 0},   // not a digit in the affinity: no bits
      {"00?", "000", 1},   // ...which still has the empty feature
      {"003", "00?", 0},   // not a digit as the feature digit
      {"", "1", 0},        {"1", "", 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(OGX_CheckForFeatureBit(c.affinity, c.feature), c.has)
        << c.affinity << " / " << c.feature;
  // A null affinity or a null feature gives 0.
  EXPECT_EQ(OGX_CheckForFeatureBit(nullptr, "1"), 0);
  EXPECT_EQ(OGX_CheckForFeatureBit("1", nullptr), 0);
}

// The result is the difference of the first differing characters after upper-casing: "abc" against
// "AB" gives 'C' - 0, and "a" against "B" gives 'A' - 'B'.
TEST_F(UtilitiesTest, CaseCompareIgnoresLetterCase) {
  struct Case {
    const char* a;
    const char* b;
    int result;
  } cases[] = {
      {"Hello", "hELLO", 0}, {"", "", 0},    {"ab", "abc", -'C'}, {"abc", "AB", 'C'},
      {"a", "B", 'A' - 'B'}, {"x1", "X2", '1' - '2'},
  };
  for (const Case& c : cases)
    EXPECT_EQ(OGX_CaseCompare(c.a, c.b), c.result) << c.a << " / " << c.b;
}

// Both routines return the pointer they were given; digits, blanks and '-' are left as they are.
TEST_F(UtilitiesTest, CaseConversionWorksInPlace) {
  char text[] = "MiXed 1-z";
  EXPECT_EQ(OGX_ConvertToLower(text), text);
  EXPECT_STREQ(text, "mixed 1-z");
  EXPECT_EQ(OGX_ConvertToUpper(text), text);
  EXPECT_STREQ(text, "MIXED 1-Z");
}

// The language matters only for some codepages: 1252 gives 850 with language 1 but 737 with the
// other two languages, while 1253 gives 851 with either. 437 and 932 come back unchanged.
TEST_F(UtilitiesTest, SystemCommandCodepages) {
  struct Case {
    int codepage, language, result;
  } cases[] = {
      {1253, 1, 851},          {1253, 0x012C0019, 851}, {1252, 1, 850},
      {1252, 0x012C0019, 737}, {1252, 0x03180027, 737}, {850, 0x012C0019, 737},
      {437, 0x012C0019, 437},  {1250, 1, 852},          {1254, 1, 853},
      {1255, 1, 856},          {1256, 1, 864},          {1251, 1, 866},
      {1257, 1, 865},          {932, 1, 932},
  };
  for (const Case& c : cases)
    EXPECT_EQ(OGX_CheckSystemCommandCodepage(c.codepage, c.language), c.result)
        << c.codepage << " " << c.language;
}

// localtime under UTC0 gives hour 10. gmtime ignores the CET zone and also gives 10, while ctime
// converts to CET and shows 11:05:03. The 26-byte buffer holds the 24 characters, the newline and
// the terminator.
TEST_F(UtilitiesTest, TimeWrappersCopyIntoTheCallersRecord) {
  struct tm local;
  ASSERT_EQ(YGW_localtime(&kDec14At100503Utc, &local), &local);
  EXPECT_EQ(local.tm_hour, 10);
  struct tm utc;
  setZone("CET-1");
  ASSERT_EQ(YGW_gmtime(&kDec14At100503Utc, &utc), &utc);
  EXPECT_EQ(utc.tm_hour, 10);
  char text[26];
  EXPECT_EQ(YGW_ctime(&kDec14At100503Utc, text), text);
  EXPECT_STREQ(text, "Mon Dec 14 11:05:03 2026\n");
  EXPECT_EQ(YGW_asctime(&utc, text), text);
  EXPECT_STREQ(text, "Mon Dec 14 10:05:03 2026\n");
  // Successful conversions trace nothing.
  EXPECT_TRUE(QTR1_TakeLines().empty());
}

// LLONG_MAX seconds lies beyond any representable year, so the C library conversions fail. The
// elements of a braced initializer are evaluated in order, so the trace lines come out in table
// order.
TEST_F(UtilitiesTest, TimeWrappersReportBadArguments) {
  struct tm record;
  char text[26];
  const time_t huge = LLONG_MAX;
  struct Case {
    bool failed;
    const char* line;
  } cases[] = {
      {YGW_localtime(&huge, nullptr) == nullptr, "Error, input struct tm pointer is NULL"},
      {YGW_gmtime(&huge, nullptr) == nullptr, "Error, input struct tm pointer is NULL"},
      {YGW_localtime(&huge, &record) == nullptr, "Error returned from C-lib localtime() routine"},
      {YGW_gmtime(&huge, &record) == nullptr, "Error returned from C-lib gmtime() routine"},
      {YGW_ctime(&huge, nullptr) == nullptr, "Error, input buffer pointer is NULL"},
      {YGW_asctime(&record, nullptr) == nullptr, "Error, input buffer pointer is NULL"},
      {YGW_ctime(&huge, text) == nullptr, "Error returned from C-lib ctime routine"},
  };
  std::vector<std::string> lines = QTR1_TakeLines();
  // Each failing call writes exactly one line.
  ASSERT_EQ(lines.size(), sizeof cases / sizeof cases[0]);
  for (size_t i = 0; i < lines.size(); ++i) {
    EXPECT_TRUE(cases[i].failed) << i;
    EXPECT_EQ(lines[i], cases[i].line) << i;
  }
  EXPECT_EQ(record.tm_year, 0);  // a failed conversion zeroes the record
  EXPECT_EQ(record.tm_mday, 0);
}

// Mask 0x10 lets the three info lines through. The variables are unset right after the call so
// later cases read no locale from them.
TEST_F(UtilitiesTest, CodePage943IsReplacedBy932) {
  setenv("QLG2_CODEPAGE", "943", 1);
  setenv("QLG2_LANGUAGE", "0x012C0019", 1);
  ASSERT_TRUE(QTR1_SetMasks("ygwbufwk=0x10"));
  QYOGX_Set_DefaultCodepage();
  unsetenv("QLG2_CODEPAGE");
  unsetenv("QLG2_LANGUAGE");
  EXPECT_EQ(OGX_GetDefaultCodePage(), 932);
  EXPECT_EQ(OGX_GetDefaultLanguage(), 0x012C0019);
  char name[80];
  // The name is looked up for 932, not 943, so the third line shows the switched codepage;
  // 0x012C0019 is printed in decimal, 19660825.
  ASSERT_EQ(QLG2_GetCodepageName(932, name, sizeof name), 0);
  std::vector<std::string> lines = QTR1_TakeLines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].rfind("*INFO: Default OGX Locale ", 0), 0u) << lines[0];
  EXPECT_EQ(lines[1], "*INFO: Codepage QLG2_CP943 detected, switching to QLG2_CP932");
  EXPECT_EQ(lines[2], "*INFO: Default OGX codepage set to 932 - " + std::string(name) +
                          ", Language 19660825 - Greek");
}

// A codepage other than 943 is kept as given, and the language is taken from the environment
// unchanged.
TEST_F(UtilitiesTest, DefaultCodepageFollowsTheLocale) {
  setenv("QLG2_CODEPAGE", "1252", 1);
  setenv("QLG2_LANGUAGE", "2", 1);
  QYOGX_Set_DefaultCodepage();
  unsetenv("QLG2_CODEPAGE");
  unsetenv("QLG2_LANGUAGE");
  EXPECT_EQ(OGX_GetDefaultCodePage(), 1252);
  EXPECT_EQ(OGX_GetDefaultLanguage(), 2);
  EXPECT_TRUE(QTR1_TakeLines().empty());  // the flow level is off
}

}  // namespace
