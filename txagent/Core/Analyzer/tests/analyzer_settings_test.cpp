/*
 * Tests the analyzer's global settings: the interval and thread-count setters with their defaults
 * and trace lines, and setBaseDir, which builds a directory tree under a base path and publishes
 * the derived paths through getters. Trace output is checked by sending the qtr1 trace to a memory
 * sink under chosen masks for the life of a TraceCapture. TempBase gives each directory test a
 * fresh temporary folder and puts QORM_COLLECTOR back afterwards, since that variable picks the
 * name of the ARM data folder. The settings live for the whole process, so tests that change them
 * restore the defaults.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "AnalyzerSettings.h"
#include "qtr1.h"

namespace {

// True only when stat succeeds and the path is a directory; a missing path and a regular file both
// give false.
bool isDir(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Captures the trace lines written while it lives.
class TraceCapture {
 public:
  // Masks are set before the sink is installed, so only lines allowed by these masks are captured;
  // the default equals the value the destructor restores.
  explicit TraceCapture(const char* masks = "0x80") {
    QTR1_SetMasks(masks);
    QTR1_InstallMemorySink();
  }
  // Masks return to "0x80" whatever this capture used, so later tests start from the same trace
  // settings.
  ~TraceCapture() {
    QTR1_RemoveMemorySink();
    QTR1_SetMasks("0x80");
  }
  std::vector<std::string> take() { return QTR1_TakeLines(); }
};

class TempBase : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp rewrites the six X's in place and creates the directory, so the pattern must be a
    // writable array rather than a string literal.
    char pattern[] = "/tmp/z6settingsXXXXXX";
    ASSERT_NE(nullptr, mkdtemp(pattern));
    base = pattern;
    // The current collector value is saved because the tests set or unset QORM_COLLECTOR to choose
    // the ARM data folder name.
    const char* old = getenv("QORM_COLLECTOR");
    hadCollector = old != nullptr;
    if (hadCollector) oldCollector = old;
  }
  void TearDown() override {
    if (hadCollector)
      setenv("QORM_COLLECTOR", oldCollector.c_str(), 1);
    else
      unsetenv("QORM_COLLECTOR");
    // Removes the whole tree that setBaseDir built under the temporary base.
    std::string command = "rm -rf '" + base + "'";
    ASSERT_EQ(0, system(command.c_str()));
  }
  std::string base;
  bool hadCollector = false;
  std::string oldCollector;
};

}  // namespace

// The "threadsafe" style re-runs the test binary for this one test, so the child reads the
// defaults before any setter runs. It exits 0 only if all five values match: overtime 5, summary
// 24, max threads 40, and empty base and ARM data dirs.
TEST(AnalyzerSettingsDeathTest, DefaultsBeforeAnySetter) {
  // In a fresh process: no setter has run there.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        bool ok = getOvertimeInterval() == 5 && getSummaryInterval() == 24 &&
                  getMaxThreads() == 40 && getBaseDir()[0] == '\0' && getARMDataDir()[0] == '\0';
        std::exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(AnalyzerSettings, SettersStoreAndTraceZeroIsRefused) {
  // Each case pairs a setter with its getter, the value passed, the value expected back and the
  // exact trace lines expected.
  struct Case {
    void (*set)(int32_t);
    int32_t (*get)();
    int32_t value;
    int32_t stored;
    std::vector<std::string> lines;
  };
  // Zero is refused: the setter traces "Invalid ... 0" and then reports the default as set (5, 24
  // or 40). Any other value, negatives included, is stored as given, so setMaxThreads(-1) stores
  // -1.
  const Case cases[] = {
      {setOvertimeInterval, getOvertimeInterval, 0, 5,
       {"Invalid Overtime Interval 0", "Overtime Interval set to 5"}},
      {setOvertimeInterval, getOvertimeInterval, 15, 15, {"Overtime Interval set to 15"}},
      {setOvertimeInterval, getOvertimeInterval, -3, -3, {"Overtime Interval set to -3"}},
      {setSummaryInterval, getSummaryInterval, 0, 24,
       {"Invalid Summary Interval 0", "Summary Interval set to 24"}},
      {setSummaryInterval, getSummaryInterval, 12, 12, {"Summary Interval set to 12"}},
      {setMaxThreads, getMaxThreads, 0, 40, {"Invalid Max Threads 0", "Max Threads set to 40"}},
      {setMaxThreads, getMaxThreads, -1, -1, {"Max Threads set to -1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lines.back());
    // A new capture for each case, so every case's lines are compared on their own.
    TraceCapture trace;
    c.set(c.value);
    EXPECT_EQ(c.stored, c.get());
    EXPECT_EQ(c.lines, trace.take());
  }
  // The loop left 12 and negative values in the process-wide settings, so the defaults are set
  // again for later tests.
  setOvertimeInterval(5);
  setSummaryInterval(24);
  setMaxThreads(40);
}

TEST_F(TempBase, DirectoryTreeWithoutCollectorUsesCat) {
  // With no collector set, the ARM data folder is named "cat".
  unsetenv("QORM_COLLECTOR");
  // "CLog=0x2" enables the directory trace lines. The expected order is base, ARM data, its delete
  // folder, the three ODI folders, then CAT data.
  TraceCapture trace("CLog=0x2");
  setBaseDir(base.c_str());
  // One setBaseDir creates nested folders such as arm/log/cat/delete, parents included.
  for (const char* sub : {"/logs", "/odi", "/arm/log/cat", "/arm/log/cat/delete", "/odi/qrw",
                          "/odi/cat", "/odi/arm", "/cat/Mgmt/Log"})
    EXPECT_TRUE(isDir(base + sub)) << sub;
  EXPECT_EQ(base, getBaseDir());
  EXPECT_EQ(base + "/odi", getODIDir());
  EXPECT_EQ(base + "/arm/log/cat", getARMDataDir());
  // The ODI getters end in '/' but the data-dir getters do not, so callers join names like
  // "ARMLastFile" directly onto ODI dirs.
  EXPECT_EQ(base + "/odi/arm/", getARMODIDir());
  EXPECT_EQ(base + "/odi/cat/", getCATODIDir());
  const std::vector<std::string> expected = {
      "Base dir=" + base,
      "ARM data dir=" + base + "/arm/log/cat",
      "ARM data delete dir=" + base + "/arm/log/cat/delete",
      "QRW ODI dir=" + base + "/odi/qrw/",
      "CAT ODI dir=" + base + "/odi/cat/",
      "ARM ODI dir=" + base + "/odi/arm/",
      "CAT data dir=[" + base + "/cat/Mgmt/Log]",
  };
  EXPECT_EQ(expected, trace.take());
}

TEST_F(TempBase, DirectoryTreeWithCollector) {
  // The collector name "yz6" takes the place of "cat" in the ARM data path and its delete folder.
  setenv("QORM_COLLECTOR", "yz6", 1);
  setBaseDir(base.c_str());
  EXPECT_EQ(base + "/arm/log/yz6", getARMDataDir());
  EXPECT_TRUE(isDir(base + "/arm/log/yz6/delete"));
  EXPECT_FALSE(isDir(base + "/arm/log/cat"));
  // Without trace bits the directory lines stay quiet.
  TraceCapture trace;
  setBaseDir(base.c_str());
  EXPECT_TRUE(trace.take().empty());
}

TEST_F(TempBase, EmptyBaseMakesNothingAtTheRoot) {
  setBaseDir(base.c_str());
  // The root state is recorded first, so the test holds whether or not this machine already has
  // these folders; it only checks that none was created.
  const bool rootOdiBefore = isDir("/odi"), rootArmBefore = isDir("/arm/log");
  TraceCapture trace;
  // An empty base is refused with exactly one "Error: " line, traced even under the default mask,
  // and the derived ARM dirs are left empty rather than keeping the previous base's paths.
  setBaseDir("");
  std::vector<std::string> lines = trace.take();
  ASSERT_EQ(1u, lines.size());
  EXPECT_EQ(0u, lines[0].rfind("Error: ", 0));
  EXPECT_EQ(rootOdiBefore, isDir("/odi"));
  EXPECT_EQ(rootArmBefore, isDir("/arm/log"));
  EXPECT_STREQ("", getARMDataDir());
  EXPECT_STREQ("", getARMODIDir());
  // A null path changes nothing.
  setBaseDir(base.c_str());
  setBaseDir(nullptr);
  EXPECT_EQ(base, getBaseDir());
}

TEST_F(TempBase, OverlongDerivedPathIsRefusedNotCut) {
  unsetenv("QORM_COLLECTOR");
  // The base plus '/' plus (241 - base.size()) 'd' characters makes exactly 242 characters. This
  // length is chosen so the ARM data path just fits while its delete folder does not.
  std::string deep = base + "/" + std::string(242 - base.size() - 1, 'd');
  ASSERT_EQ(242u, deep.size());
  ASSERT_EQ(0, mkdir(deep.c_str(), 0777));
  TraceCapture trace;
  setBaseDir(deep.c_str());
  EXPECT_EQ(deep + "/arm/log/cat", getARMDataDir());  // 254 characters: fits
  EXPECT_TRUE(isDir(deep + "/arm/log/cat"));
  // ".../arm/log/cat/delete" would be 261 characters: not made under a cut name.
  EXPECT_FALSE(isDir(deep + "/arm/log/cat/dele"));
  EXPECT_FALSE(isDir(deep + "/arm/log/cat/delet"));
  std::vector<std::string> lines = trace.take();
  ASSERT_EQ(1u, lines.size());
  // rfind(prefix, 0) == 0 is a prefix test. The refused folder must produce exactly one line,
  // starting "Error: directory ".
  EXPECT_EQ(0u, lines[0].rfind("Error: directory ", 0)) << lines[0];
}
