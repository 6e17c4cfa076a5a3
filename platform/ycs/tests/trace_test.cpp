/*
 * Exercises the trace library through an in-memory sink: mask text is parsed per unit, and each
 * unit's entry picks up its mask through QTR1_Sync. A traced function shows which lines each mask
 * bit lets through, and the full line layout is checked. The tests also cover long lines, hex
 * dumps, and masks read while another thread changes them. Settings taken from the environment are
 * read once per process, so those cases run in a re-executed child and check the trace file or
 * standard error it leaves behind.
 */
#include "qtr1.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

// One unit is named both by its unit name and by the base name of its file, so a setting can
// select it either way.
const QTR1_Unit kHubUnit = {"/src/dpagent/hub/DCHserver.cpp", "Jan  1 2026", "00:00:00", "dchub",
                            "06.10"};
// With no unit name, this unit can only be selected by its file's base name or by "*".
const QTR1_Unit kFileUnit = {"/src/tools/sampler.cpp", "Jan  1 2026", "00:00:00", nullptr,
                             nullptr};
const QTR1_Unit kOtherUnit = {"/src/other.cpp", "Jan  1 2026", "00:00:00", "other", nullptr};

// Builds an entry for a chosen unit by hand, so tests can ask QTR1_Sync for that unit's mask
// without the QTR1_FUNCTION macro.
QTR1_Entry makeEntry(const char* name, const QTR1_Unit* unit) {
  return QTR1_Entry{name, static_cast<int>(strlen(name)), 1, unit, 0u, 0u};
}

// Restores the masks and removes the sink after each case.
class TraceTest : public ::testing::Test {
 protected:
  void SetUp() override { QTR1_InstallMemorySink(); }
  void TearDown() override {
    QTR1_RemoveMemorySink();
    // Puts the masks back to 0x80 so the next test starts from the same state. An assertion here
    // fails the test that changed them.
    ASSERT_TRUE(QTR1_SetMasks("0x80"));
  }
};

struct MaskCase {
  const char* text;
  bool valid;
  unsigned hub, file, other;  // expected masks after the call
};

TEST_F(TraceTest, MaskTextSelectsMasksPerUnit) {
  const MaskCase cases[] = {
      {"0xFF", true, 0xFF, 0xFF, 0xFF},
      {"64", true, 64, 64, 64},
      {" 0x10 ", true, 0x10, 0x10, 0x10},
      {"dchub=0xC0", true, 0xC0, 0x80, 0x80},
      {"dchub=0xC0,*=0", true, 0xC0, 0, 0},
      {"*=0x01, sampler=0x40", true, 0x01, 0x40, 0x01},
      {"DCHUB=1", true, 1, 0x80, 0x80},          // unit names ignore case
      {"DCHserver=0x40", true, 0x40, 0x80, 0x80},  // file base name also names it
  };
  for (const MaskCase& c : cases) {
    SCOPED_TRACE(c.text);
    // Each case starts from 0x80 everywhere. For example, "dchub=0xC0" changes only the hub and
    // leaves the other two units at 0x80.
    ASSERT_TRUE(QTR1_SetMasks("0x80"));
    EXPECT_EQ(QTR1_SetMasks(c.text), c.valid);
    QTR1_Entry hub = makeEntry("f", &kHubUnit);
    QTR1_Entry file = makeEntry("g", &kFileUnit);
    QTR1_Entry other = makeEntry("h", &kOtherUnit);
    // For "*=0x01, sampler=0x40", hub and other fall under "*" and get 0x01. The file unit has no
    // unit name and is matched through its base name, so it gets 0x40.
    EXPECT_EQ(QTR1_Sync(&hub), c.hub);
    EXPECT_EQ(QTR1_Sync(&file), c.file);
    EXPECT_EQ(QTR1_Sync(&other), c.other);
  }
}

TEST_F(TraceTest, BadMaskTextKeepsCurrentMasks) {
  // Each string is rejected: empty or blank text, a bare or malformed number, an empty name or
  // value, an empty or unparsable item after a comma, a value wider than 32 bits, and a negative
  // number.
  const char* bad[] = {"", "   ", "zz", "0x", "0x1G", "12abc", "dchub=", "=5",
                       "dchub=1,,", "dchub=1,oops", "99999999999", "0x100000000", "-1"};
  for (const char* text : bad) {
    SCOPED_TRACE(text);
    // A per-unit setting is put in place first, so a rejected text that half-applied would show on
    // the hub, on the other unit, or on both.
    ASSERT_TRUE(QTR1_SetMasks("dchub=0x41"));
    EXPECT_FALSE(QTR1_SetMasks(text));
    QTR1_Entry hub = makeEntry("f", &kHubUnit);
    QTR1_Entry other = makeEntry("h", &kOtherUnit);
    EXPECT_EQ(QTR1_Sync(&hub), 0x41u);
    EXPECT_EQ(QTR1_Sync(&other), 0x80u);
  }
}

// The same entry is synced several times. A value cached in it from an earlier call must not
// survive a later QTR1_SetMasks.
TEST_F(TraceTest, CachedMaskFollowsChangedSettings) {
  QTR1_Entry hub = makeEntry("f", &kHubUnit);
  ASSERT_TRUE(QTR1_SetMasks("0x10"));
  EXPECT_EQ(QTR1_Sync(&hub), 0x10u);
  EXPECT_EQ(QTR1_Sync(&hub), 0x10u);
  ASSERT_TRUE(QTR1_SetMasks("dchub=0x02"));
  EXPECT_EQ(QTR1_Sync(&hub), 0x02u);
}

// A traced function in the form the suite's code uses.
QTR1_UNIT("tracecase", "01.00");
int tracedFunction(int x) {
  QTR1_FUNCTION("tracedFunction");
  QTR1_TRACE_IF(QTR1_FLOW, "flow x=%d", x);
  // The format's trailing newline does not show in the sink's line "detail x=3", so a caller's
  // newline is not doubled.
  QTR1_TRACE_IF(QTR1_DETAIL, "detail x=%d\n", x);
  QTR1_TRACE_IF(QTR1_ERROR, "Error: x=%d", x);
  // The dump is guarded by hand, unlike the macro lines, so it appears only when the hexdump bit
  // is set.
  if (qtr1_mask & QTR1_HEXDUMP) QTR1_Dump(&qtr1_entry, "bytes", "AB\x01", 3);
  QTR1_RETURN(x * 2);
}

TEST_F(TraceTest, SinkSeesExactlyTheEnabledLevels) {
  struct Case {
    const char* mask;
    std::vector<std::string> lines;
  };
  // Read together, the cases tie bits to lines: 0x80 gives errors, 0x10 flow, 0x01 detail, 0x40
  // entry and exit, 0x04 the dump. "other=0xFF,*=0" leaves tracecase at 0, so it prints nothing.
  const Case cases[] = {
      {"0", {}},
      {"0x80", {"Error: x=3"}},
      {"tracecase=0x11", {"flow x=3", "detail x=3"}},
      {"0x40", {"Entry", "Exit, result=6"}},
      {"0x04",
       {"bytes (3 bytes)",
        "00000000  41 42 01                                         |AB.|"}},
      {"other=0xFF,*=0", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mask);
    ASSERT_TRUE(QTR1_SetMasks(c.mask));
    // Drops lines left by earlier calls, so only this call's lines are compared.
    QTR1_TakeLines();
    EXPECT_EQ(tracedFunction(3), 6);
    EXPECT_EQ(QTR1_TakeLines(), c.lines);
  }
}

TEST_F(TraceTest, FullLinesCarryTimeThreadUnitAndFunction) {
  ASSERT_TRUE(QTR1_SetMasks("0x80"));
  tracedFunction(1);
  std::vector<std::string> full = QTR1_TakeFullLines();
  ASSERT_EQ(full.size(), 1u);
  // 2026-12-15T20:58:04.123Z <tid> tracecase tracedFunction: Error: x=1
  const std::string tail = " tracecase tracedFunction: Error: x=1";
  ASSERT_GT(full[0].size(), tail.size());
  EXPECT_EQ(full[0].substr(full[0].size() - tail.size()), tail);
  // The line starts with a 24-character UTC timestamp ending in 'Z' at index 23, followed by a
  // space. The thread id is parsed from index 25.
  EXPECT_EQ(full[0][10], 'T');
  EXPECT_EQ(full[0][23], 'Z');
  EXPECT_EQ(std::stol(full[0].substr(25)), static_cast<long>(gettid()));
}

TEST_F(TraceTest, LongLinesAndDumpsAreComplete) {
  QTR1_Entry e = makeEntry("f", &kFileUnit);
  std::string big(5000, 'x');
  // The 5000-character argument checks that a line is not cut at some internal buffer size.
  QTR1_Printf(&e, "<%s>", big.c_str());
  unsigned char data[20];
  for (int i = 0; i < 20; ++i) data[i] = static_cast<unsigned char>(0x30 + i);
  QTR1_Dump(&e, "twenty", data, sizeof data);
  std::vector<std::string> lines = QTR1_TakeLines();
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], "<" + big + ">");
  EXPECT_EQ(lines[1], "twenty (20 bytes)");
  // Twenty bytes make one full row of 16 and a row of 4. The offset is in hex, and the short row
  // is padded so its ASCII column lines up.
  EXPECT_EQ(lines[2], "00000000  30 31 32 33 34 35 36 37 38 39 3a 3b 3c 3d 3e 3f  |0123456789:;<=>?|");
  EXPECT_EQ(lines[3], "00000010  40 41 42 43                                      |@ABC|");
}

TEST_F(TraceTest, ConcurrentSyncAndReloadStayConsistent) {
  ASSERT_TRUE(QTR1_SetMasks("0x11"));
  std::atomic<bool> stop{false};
  std::vector<std::thread> readers;
  std::atomic<int> badMasks{0};
  for (int t = 0; t < 4; ++t) {
    readers.emplace_back([&] {
      QTR1_Entry e = makeEntry("f", &kHubUnit);
      while (!stop.load()) {
        unsigned m = QTR1_Sync(&e);
        // Only the two values ever set are acceptable; anything else is a mask mixed from two
        // settings.
        if (m != 0x11 && m != 0x22) badMasks++;
      }
    });
  }
  // The loop ends at i = 1999, which is odd, so the last setting is "0x11".
  for (int i = 0; i < 2000; ++i) ASSERT_TRUE(QTR1_SetMasks(i % 2 ? "0x11" : "0x22"));
  stop = true;
  for (auto& t : readers) t.join();
  EXPECT_EQ(badMasks.load(), 0);
  // After the last change every reader would see the last mask.
  QTR1_Entry e = makeEntry("f", &kHubUnit);
  EXPECT_EQ(QTR1_Sync(&e), 0x11u);
}

std::string readFile(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The settings are read once per process, so these cases run in a fresh
// child (threadsafe death-test style re-runs the binary).
class TraceSettingsTest : public ::testing::Test {
 protected:
  // The child runs SetUp again; it finds the parent's folder in the
  // environment instead of making its own.
  void SetUp() override {
    // The threadsafe style re-runs the test binary for each EXPECT_EXIT, so the child reads the
    // settings afresh.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    if (const char* dir = getenv(kDirVar)) {
      _dir = dir;
    } else {
      char tmpl[] = "/tmp/ycs-trace-XXXXXX";
      ASSERT_NE(mkdtemp(tmpl), nullptr);
      _dir = tmpl;
      setenv(kDirVar, tmpl, 1);
    }
    _file = _dir + "/trace.log";
  }
  void TearDown() override {
    unsetenv(kDirVar);
    unlink(_file.c_str());
    rmdir(_dir.c_str());
  }
  static constexpr const char* kDirVar = "YCS_TEST_TRACE_DIR";
  std::string _dir, _file;
};

TEST_F(TraceSettingsTest, SettingsChooseMaskAndFile) {
  // 0x90 combines the flow and error bits, so the file must have those two lines and no detail
  // line.
  setenv("QTR1_TRACE", "tracecase=0x90", 1);
  setenv("QTR1_TRACE_FILE", _file.c_str(), 1);
  EXPECT_EXIT(
      {
        tracedFunction(7);
        _exit(0);
      },
      ::testing::ExitedWithCode(0), "");
  std::string text = readFile(_file);
  EXPECT_NE(text.find(" tracecase tracedFunction: flow x=7\n"), std::string::npos) << text;
  EXPECT_NE(text.find(" tracecase tracedFunction: Error: x=7\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("detail"), std::string::npos) << text;
  unsetenv("QTR1_TRACE");
  unsetenv("QTR1_TRACE_FILE");
}

TEST_F(TraceSettingsTest, BadMaskSettingKeepsErrorsOnly) {
  // An unparsable setting is reported on standard error, and the mask falls back to errors only.
  setenv("QTR1_TRACE", "loud", 1);
  setenv("QTR1_TRACE_FILE", _file.c_str(), 1);
  EXPECT_EXIT(
      {
        tracedFunction(5);
        _exit(0);
      },
      ::testing::ExitedWithCode(0), "QTR1_TRACE \"loud\" is not valid");
  std::string text = readFile(_file);
  EXPECT_NE(text.find("Error: x=5\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("flow"), std::string::npos) << text;
  unsetenv("QTR1_TRACE");
  unsetenv("QTR1_TRACE_FILE");
}

// A link planted at the trace file's name is not appended through: the
// trace goes to standard error and says why.
TEST_F(TraceSettingsTest, ALinkAtTheTraceFileIsNotFollowed) {
  const std::string victim = _dir + "/victim";
  {
    std::ofstream(victim) << "precious\n";
  }
  // The death test's child runs this body again: the link is made anew.
  unlink(_file.c_str());
  ASSERT_EQ(symlink(victim.c_str(), _file.c_str()), 0);
  setenv("QTR1_TRACE", "0x80", 1);
  setenv("QTR1_TRACE_FILE", _file.c_str(), 1);
  EXPECT_EXIT(
      {
        tracedFunction(3);
        _exit(0);
      },
      ::testing::ExitedWithCode(0),
      "cannot open trace file .*trace.log: is a symbolic link; tracing to standard error(.|\n)*"
      "tracecase tracedFunction: Error: x=3");
  // The victim's content is unchanged, so nothing was written through the link.
  EXPECT_EQ(readFile(victim), "precious\n");
  unlink(victim.c_str());
  unsetenv("QTR1_TRACE");
  unsetenv("QTR1_TRACE_FILE");
}

TEST_F(TraceSettingsTest, WithoutFileTheTraceGoesToStandardError) {
  unsetenv("QTR1_TRACE_FILE");
  setenv("QTR1_TRACE", "0x80", 1);
  EXPECT_EXIT(
      {
        tracedFunction(9);
        _exit(0);
      },
      ::testing::ExitedWithCode(0), "tracecase tracedFunction: Error: x=9");
  unsetenv("QTR1_TRACE");
}

}  // namespace
