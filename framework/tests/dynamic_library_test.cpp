/*
 * Tests a dynamic-library wrapper and a time-probe record. The library tests load two test
 * libraries whose answer symbol returns 41 and 42. They check that a second load is refused while
 * one is held, that a bare name is found through its lib-name-dot-so form, and that a missing file
 * gives the not-found code with the system's text. They also check that destruction leaves the
 * library mapped. The time-probe tests fix the clock and the TZ zone, then compare each text
 * segment of the record at fixed offsets.
 */
#include "YPZ_DynamicLibrary.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "YGW_TimeProbe.h"
#include "qkv1.h"
#include "qtr1.h"

namespace {

typedef int (*AnswerFn)();

class DynamicLibraryTest : public ::testing::Test {
 protected:
  // Removing the sink and restoring the masks keeps one test's capture and mask from reaching the
  // next.
  void TearDown() override {
    QTR1_RemoveMemorySink();
    ASSERT_TRUE(QTR1_SetMasks("0x80"));
  }
  // Returns -1 when the symbol is absent, a value distinct from both test libraries' answers.
  static int answer(YPZ_DynamicLibrary* lib) {
    AnswerFn fn = reinterpret_cast<AnswerFn>(lib->GetSymbol("ygw_test_library_answer"));
    return fn != nullptr ? fn() : -1;
  }
};

TEST_F(DynamicLibraryTest, SecondLoadIsRefusedAndKeepsTheFirst) {
  std::unique_ptr<YPZ_DynamicLibrary> lib(CreateDynamicLibrary());
  ASSERT_NE(lib, nullptr);
  ASSERT_EQ(lib->LoadLibrary(TEST_LIBRARY_A), 0);
  EXPECT_EQ(answer(lib.get()), 41);
  // A load while one is held returns 3 and leaves the first library in use, so the answer stays
  // 41.
  EXPECT_EQ(lib->LoadLibrary(TEST_LIBRARY_B), 3);
  EXPECT_EQ(answer(lib.get()), 41);
  EXPECT_EQ(lib->UnloadLibrary(), 0);
  // A second unload with nothing loaded returns 2.
  EXPECT_EQ(lib->UnloadLibrary(), 2);
  EXPECT_EQ(lib->GetSymbol("ygw_test_library_answer"), nullptr);
  ASSERT_EQ(lib->LoadLibrary(TEST_LIBRARY_B), 0);
  EXPECT_EQ(answer(lib.get()), 42);
  EXPECT_EQ(lib->GetSymbol("no_such_symbol"), nullptr);
  EXPECT_EQ(lib->UnloadLibrary(), 0);
}

TEST_F(DynamicLibraryTest, SymbolBeforeAnyLoadIsNull) {
  YPZ_DynamicLibraryNT lib;
  QTR1_InstallMemorySink();
  EXPECT_EQ(lib.GetSymbol("ygw_test_library_answer"), nullptr);
  // This line is traced with no mask set in the test.
  EXPECT_EQ(QTR1_TakeLines(), std::vector<std::string>{"Must load a library first!"});
}

TEST_F(DynamicLibraryTest, BareNameIsTriedAsLibNameDotSo) {
  // ICU's development link libicuuc.so lies on the system's library path
  // (the build needs it); "icuuc" itself names no file there.
  YPZ_DynamicLibraryNT lib;
  ASSERT_EQ(lib.LoadLibrary("icuuc"), 0);
  EXPECT_TRUE(lib.Loaded());
  // Name keeps the name as given, not the form that was found.
  EXPECT_STREQ(lib.Name(), "icuuc");
  EXPECT_EQ(lib.UnloadLibrary(), 0);
}

TEST_F(DynamicLibraryTest, MissingFileGives126WithTheSystemTextAndStoresTheNameCut) {
  YPZ_DynamicLibraryNT lib;
  QTR1_InstallMemorySink();
  ASSERT_TRUE(QTR1_SetMasks("ygwbdynt=0x180"));
  const std::string name = "/nonexistent/" + std::string(27, 'x');  // 40 characters
  EXPECT_EQ(lib.LoadLibrary(name.c_str()), YPZ_MODULE_NOT_FOUND);
  EXPECT_FALSE(lib.Loaded());
  // The stored name holds only the first 31 of the 40 characters, while the trace line below
  // carries all of them.
  EXPECT_EQ(std::string(lib.Name()), name.substr(0, 31));
  std::vector<std::string> lines = QTR1_TakeLines();
  ASSERT_EQ(lines.size(), 1u);
  // rfind at position 0 tests that the line starts with this prefix; the system's text follows it.
  EXPECT_EQ(lines[0].rfind("Unable to load " + name + ": ", 0), 0u) << lines[0];
  EXPECT_NE(lines[0].find("No such file or directory"), std::string::npos) << lines[0];

  // Without the 0x100 bit there is no text.
  ASSERT_TRUE(QTR1_SetMasks("ygwbdynt=0x80"));
  // With only 0x80, the same failure yields no trace line, so the text depends on the 0x100 bit.
  EXPECT_EQ(lib.LoadLibrary("nosuchlibrary"), YPZ_MODULE_NOT_FOUND);
  EXPECT_TRUE(QTR1_TakeLines().empty());
}

TEST_F(DynamicLibraryTest, DestructorLeavesTheLibraryLoaded) {
  QTR1_InstallMemorySink();
  ASSERT_TRUE(QTR1_SetMasks("ygwbdynt=0x81"));
  {
    YPZ_DynamicLibraryNT lib;
    ASSERT_EQ(lib.LoadLibrary(TEST_LIBRARY_A), 0);
  }
  std::vector<std::string> lines = QTR1_TakeLines();
  ASSERT_FALSE(lines.empty());
  // The destructor's message is the last traced line and names the library by its stored, cut
  // name.
  EXPECT_EQ(lines.back().rfind("Library " + std::string(TEST_LIBRARY_A).substr(0, 31) + "[", 0), 0u)
      << lines.back();
  EXPECT_NE(lines.back().find("] will never be unloaded."), std::string::npos);
  // Still loaded: RTLD_NOLOAD finds it without loading it.
  void* handle = dlopen(TEST_LIBRARY_A, RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(handle, nullptr);
  dlclose(handle);
}

// 14 December 2026 10:05:03 UTC, a Monday.
constexpr time_t kMonday = 1797242703;

class TimeProbeTest : public ::testing::Test {
 protected:
  void SetUp() override { QKV1_SetTestClock(kMonday); }
  // tzset must follow setenv so the C library rereads TZ; resetting to UTC0 keeps later tests from
  // inheriting a case's zone.
  void TearDown() override {
    QKV1_ClearTestClock();
    setenv("TZ", "UTC0", 1);
    tzset();
  }
  // Exposes the record's raw bytes so segments can be compared by offset.
  static std::string text(const YGW_TimeProbeData& r) {
    return std::string(reinterpret_cast<const char*>(&r), sizeof r);
  }
};

// The record is prefilled with '#' so any byte the call leaves unwritten fails a comparison.
// Checked layout: 0 to 23 start text, 24 to 47 asctime text, then zero, 52 to 67 timestamp, 68 to
// 99 blanks, 100 to 105 date, 106 to 111 time.
TEST_F(TimeProbeTest, RecordHoldsTheTimeInEveryForm) {
  struct {
    const char* tz;
    int utc;
    time_t clock;
    const char* start;  // offsets 0 to 23
    const char* asctimeText;
    const char* timestamp;
    const char* date;
    const char* time;
  } cases[] = {
      {"UTC0", 0, kMonday, "030510141226023470MonDec", "Mon Dec 14 10:05:03 2026",
       "1261214100503000", "261214", "100503"},
      // Local time is the default; the flag asks for UTC.
      {"EST5", 0, kMonday, "030505141226023470MonDec", "Mon Dec 14 05:05:03 2026",
       "1261214050503000", "261214", "050503"},
      {"EST5", 1, kMonday, "030510141226023470MonDec", "Mon Dec 14 10:05:03 2026",
       "1261214100503000", "261214", "100503"},
      // Summer time sets the character at offset 17; 1 July 2026 12:00 UTC, a Wednesday.
      {"CET-1CEST,M3.5.0,M10.5.0/3", 0, 1782907200, "000014010726041811WedJul",
       "Wed Jul  1 14:00:00 2026", "1260701140000000", "260701", "140000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.tz) + (c.utc ? " utc" : " local"));
    setenv("TZ", c.tz, 1);
    tzset();
    // Each case's clock overrides the one SetUp installed.
    QKV1_SetTestClock(c.clock);
    YGW_TimeProbeData record;
    memset(&record, '#', sizeof record);
    EXPECT_EQ(YGW_SetTimeProbeData(&record, c.utc), 0);
    std::string r = text(record);
    EXPECT_EQ(r.substr(0, 24), c.start);
    EXPECT_EQ(r.substr(24, 24), c.asctimeText);
    EXPECT_EQ(record.zero, 0);
    EXPECT_EQ(r.substr(52, 16), c.timestamp);
    EXPECT_EQ(r.substr(68, 32), std::string(32, ' '));
    EXPECT_EQ(r.substr(100, 6), c.date);
    EXPECT_EQ(r.substr(106, 6), c.time);
  }
}

}  // namespace
