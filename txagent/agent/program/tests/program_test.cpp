// Start-up pieces of yz6agent without a VM: the agent names, the
// configuration, the ARM copy and the loader.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "PropertyFileMap.h"
#include "ogx.h"
#include "qtr1.h"
#include "ygw_test.h"
#include "yw1_test.h"
#include "yz2main.h"
#include "yz2state.h"

namespace {

// mkdtemp fills in the XXXXXX of the array in place. On failure the test is marked failed and an
// empty string comes back, so later paths become relative rather than crashing.
std::string makeTempDir() {
  char pattern[] = "/tmp/yz6program_XXXXXX";
  const char* dir = mkdtemp(pattern);
  EXPECT_NE(nullptr, dir);
  return dir ? dir : "";
}

// Opened in binary and truncated, so the text lands byte for byte, with "\n" left as written, and
// replaces any earlier content.
void writeFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

// A missing or unreadable file yields an empty string, because the iterator range is then empty.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Both the access and the modification time are set to the same whole second. A failed ASSERT here
// returns only from this helper, not from the calling test.
void setMtime(const std::string& path, time_t when) {
  struct timeval times[2] = {{when, 0}, {when, 0}};
  ASSERT_EQ(0, utimes(path.c_str(), times)) << path;
}

// -1 means stat failed; the copy test uses it to check that a file does not exist.
time_t mtimeOf(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? st.st_mtime : -1;
}

// Pairs come in the order getAgentPropertyNames gives them, so the comparisons against ordered
// vectors check order as well as content.
std::vector<std::pair<std::string, std::string>> propertyEntries() {
  std::vector<std::pair<std::string, std::string>> out;
  YCQ::Array<YCQ::String> names = getAgentPropertyNames();
  for (unsigned i = 0; i < names.getSize(); ++i)
    out.emplace_back(names[i].str(), getAgentProperty(names[i]).str());
  return out;
}

bool anyLineHas(const std::vector<std::string>& lines, const std::string& text) {
  for (const std::string& line : lines)
    if (line.find(text) != std::string::npos) return true;
  return false;
}

}  // namespace

// In the 27-character case the cut to 24 keeps the '.' at index 23. The agent name therefore ends
// in '.', and the just-host name stops before it at 23 characters.
TEST(AgentNames, JustHostNameIsTheFirstLabelOfAtMost24Characters) {
  struct Case {
    const char* dns;
    const char* agent;
    const char* just;
  } cases[] = {
      {"alpha.beta.example", "alpha.beta.example", "alpha"},
      // 30 characters: cut to 24 before the '.' is sought.
      {"abcdefghijklmnopqrstuvwxyz.com", "abcdefghijklmnopqrstuvwx", "abcdefghijklmnopqrstuvwx"},
      {"abcdefghijklmnopqrstuvw.xyz", "abcdefghijklmnopqrstuvw.", "abcdefghijklmnopqrstuvw"},
      {"plainhost", "plainhost", "plainhost"},
      {nullptr, "$UNKNOWN$", "$UNKNOWN$"},
  };
  for (const Case& c : cases) {
    // Prefilled with 'x', so a missing terminator after the label would show up as trailing x's in
    // the string comparison.
    memset(justhostname, 'x', sizeof justhostname);
    setAgentNames(c.dns);
    EXPECT_STREQ(c.agent, yz2_agent_name) << (c.dns ? c.dns : "(failed)");
    EXPECT_STREQ(c.just, justhostname) << (c.dns ? c.dns : "(failed)");
    // The rest of the agent name stays zero, so it is always terminated.
    EXPECT_EQ('\0', yz2_agent_name[255]);
  }
}

// Each test gets a fresh home holding an agtqorm6 folder, with BRENWICK_HOME pointing at it and no
// YZ6_CLASSPATH. Agent names come from "cfghost.example.org", so the configuration file is
// cfghost_z6.cfg.
class AgentConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = makeTempDir();
    config_ = home_ + "/agtqorm6/";
    mkdir(config_.c_str(), 0755);
    setenv("BRENWICK_HOME", home_.c_str(), 1);
    unsetenv("YZ6_CLASSPATH");
    setAgentNames("cfghost.example.org");
    strcpy(YZ2_AgentVersion, "06.10.00");
    YZ2_LibDir.clear();
    WJ_BundlePath.clear();
    resetAgentPropertiesForTest();
    // The file's AgentType=x is there to be overridden: fileAndBuiltIns expects the built-in value
    // in its place.
    writeFile(config_ + "z6details.properties",
              "YZ6OVERTIMEINTERVAL=1\nAgentType=x\nFromFile=f\nShared=file\n");
    // All trace masks on and lines captured in memory, so tests can search what was traced with
    // QTR1_TakeLines.
    QTR1_SetMasks("0xff");
    QTR1_InstallMemorySink();
  }
  void TearDown() override {
    QTR1_RemoveMemorySink();
    // Cleared again so the next test starts with no properties left over.
    resetAgentPropertiesForTest();
    unsetenv("BRENWICK_HOME");
  }
  std::string cfgPath() const { return config_ + "cfghost_z6.cfg"; }
  // The property file's keys, then the four built-in keys.
  std::vector<std::pair<std::string, std::string>> fileAndBuiltIns() const {
    // AgentType keeps the file's second position but holds the built-in value, so a built-in
    // replaces a file key in place; the other built-ins are appended.
    return {{"YZ6OVERTIMEINTERVAL", "1"},
            {"AgentType", "Tarnix for Mimetic Response Time"},
            {"FromFile", "f"},
            {"Shared", "file"},
            {"AgentBaseDir", home_ + "/agtqorm6"},
            {"AgentConfigDir", config_},
            {"AgentVersion", "06.10.00"}};
  }
  std::string home_, config_;
};

// Sections apply in file order. [two]'s Shared=second replaces [one]'s value in place, and keys
// new to the map (Password, NewKey) are appended in the order first seen.
TEST_F(AgentConfigTest, FileThenBuiltInsThenInstanceEntriesALaterSectionWinning) {
  writeFile(cfgPath(),
            "[one]\nAgentType=y\nShared=first\nPassword=secret\n"
            "[two]\nShared=second\nNewKey=n\n");
  readAgentConfig();
  std::vector<std::pair<std::string, std::string>> want = fileAndBuiltIns();
  // Index 1 is AgentType and index 3 is Shared in fileAndBuiltIns.
  want[1].second = "y";
  want[3].second = "second";
  want.emplace_back("Password", "secret");
  want.emplace_back("NewKey", "n");
  EXPECT_EQ(want, propertyEntries());
  EXPECT_EQ(cfgPath(), YZ2_ConfigPath);
  EXPECT_EQ(config_ + "z6details.properties", YZ2_DetailsPath);
  EXPECT_EQ(home_ + "/agtqorm6", YZ2_BaseDir);
  // No YZ6_CLASSPATH: no library folder, no bundle path.
  EXPECT_EQ("", YZ2_LibDir);
  EXPECT_EQ("", WJ_BundlePath);
  // The password value is traced masked, and its text appears in no line.
  const std::vector<std::string> lines = QTR1_TakeLines();
  EXPECT_TRUE(anyLineHas(lines, "Got config value Password = ********"));
  EXPECT_TRUE(anyLineHas(lines, "Got config value Shared = second"));
  EXPECT_FALSE(anyLineHas(lines, "secret"));
  EXPECT_FALSE(anyLineHas(lines, "WJ_BundlePath"));
}

// The library folder becomes the AgentLibDir property, and the bundle path is that folder plus
// "/WJAgentMsgs".
TEST_F(AgentConfigTest, LibraryFolderGivesAgentLibDirAndTheBundlePath) {
  setenv("YZ6_CLASSPATH", "/opt/lib/yz6", 1);
  readAgentConfig();
  // Unset at once so the variable cannot reach another test.
  unsetenv("YZ6_CLASSPATH");
  EXPECT_EQ("/opt/lib/yz6", getAgentProperty("AgentLibDir").str());
  EXPECT_EQ("/opt/lib/yz6/WJAgentMsgs", WJ_BundlePath);
  EXPECT_TRUE(anyLineHas(QTR1_TakeLines(), "WJ_BundlePath = /opt/lib/yz6/WJAgentMsgs"));
}

// In every case the whole configuration file is ignored, not just its bad part; only the property
// file and the built-ins remain.
TEST_F(AgentConfigTest, ParseFailureOrNoInstanceKeepsFileAndBuiltIns) {
  struct Case {
    const char* text;  // null: no configuration file at all
    const char* traced;
  } cases[] = {
      {"[unclosed\nAgentType=y\n", "Error: unable to parse config file \""},
      {nullptr, "No config file \""},
      {"FULL_CONFIG\nINSTANCE=named\n[s]\nAgentType=y\n",
       "Error: config file syntax error - no instance found\""},
  };
  for (const Case& c : cases) {
    // Reset and unlink on every pass, so one case's properties or file cannot leak into the next.
    resetAgentPropertiesForTest();
    unlink(cfgPath().c_str());
    if (c.text) writeFile(cfgPath(), c.text);
    readAgentConfig();
    EXPECT_EQ(fileAndBuiltIns(), propertyEntries()) << c.traced;
    // Each error text ends with an opening quote followed directly by the configuration path.
    EXPECT_TRUE(anyLineHas(QTR1_TakeLines(), std::string(c.traced) + cfgPath()))
        << c.traced;
  }
}

// Without a home, the base folder and AgentBaseDir are empty and the configuration path is the
// bare file name; the built-in AgentType still applies.
TEST_F(AgentConfigTest, NoHomeLeavesEmptyPrefixes) {
  unsetenv("BRENWICK_HOME");
  readAgentConfig();
  EXPECT_EQ("", YZ2_BaseDir);
  EXPECT_EQ("cfghost_z6.cfg", YZ2_ConfigPath);
  const std::vector<std::string> lines = QTR1_TakeLines();
  EXPECT_TRUE(anyLineHas(lines, "Could not retrieve QORM base directory."));
  EXPECT_TRUE(anyLineHas(lines, "Could not retrieve QORM config directory."));
  EXPECT_EQ("", getAgentProperty("AgentBaseDir").str());
  EXPECT_EQ("Tarnix for Mimetic Response Time", getAgentProperty("AgentType").str());
}

// Paths are not cut: a home and a library folder of well over 260
// characters give whole paths, and the files under them are read and copied.
TEST_F(AgentConfigTest, PathsOfThreeHundredCharactersSurvive) {
  std::string home = home_;
  // Each pass adds 101 characters. From a temporary folder of 22 characters that is 123, 224, then
  // 325, so three levels; each mkdir needs its parent, hence the check on every step.
  while (home.size() < 300) {
    home += "/" + std::string(100, 'h');
    ASSERT_EQ(0, mkdir(home.c_str(), 0755)) << home;
  }
  const std::string config = home + "/agtqorm6/";
  ASSERT_EQ(0, mkdir(config.c_str(), 0755));
  writeFile(config + "z6details.properties", "FromFile=long\n");
  writeFile(config + "cfghost_z6.cfg", "[s]\nAgentType=y\n");
  std::string lib = home + "/lib";
  ASSERT_EQ(0, mkdir(lib.c_str(), 0755));
  // The only run-time file given a source, so the copy below has exactly one file to copy.
  writeFile(lib + "/sysbits.dll", "bits");
  setenv("BRENWICK_HOME", home.c_str(), 1);
  setenv("YZ6_CLASSPATH", lib.c_str(), 1);
  readAgentConfig();
  unsetenv("YZ6_CLASSPATH");

  EXPECT_GT(config.size(), 300u);
  EXPECT_EQ(home + "/agtqorm6", YZ2_BaseDir);
  EXPECT_EQ(config + "cfghost_z6.cfg", YZ2_ConfigPath);
  EXPECT_EQ(config + "z6details.properties", YZ2_DetailsPath);
  EXPECT_EQ(lib, YZ2_LibDir);
  EXPECT_EQ(lib + "/WJAgentMsgs", WJ_BundlePath);
  EXPECT_EQ(home + "/agtqorm6", getAgentProperty("AgentBaseDir").str());
  EXPECT_EQ(lib, getAgentProperty("AgentLibDir").str());
  EXPECT_EQ("long", getAgentProperty("FromFile").str());
  EXPECT_EQ("y", getAgentProperty("AgentType").str());
  EXPECT_TRUE(anyLineHas(QTR1_TakeLines(), "YZ2_ConfigPath = " + config + "cfghost_z6.cfg"));

  // copyArmThings works from YZ2_LibDir and YZ2_BaseDir as readAgentConfig just set them.
  copyArmThings();
  EXPECT_EQ("bits", readFile(home + "/agtqorm6/sysbits.dll"));
  EXPECT_TRUE(anyLineHas(QTR1_TakeLines(), "Copied " + lib + "/sysbits.dll to " + home +
                                               "/agtqorm6/sysbits.dll"));
}

// The two folders are set directly, so copyArmThings runs without any configuration being read.
class ArmCopyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    lib_ = makeTempDir();
    base_ = makeTempDir();
    YZ2_LibDir = lib_;
    YZ2_BaseDir = base_;
    QTR1_SetMasks("0xff");
    QTR1_InstallMemorySink();
  }
  void TearDown() override { QTR1_RemoveMemorySink(); }
  std::string lib_, base_;
};

TEST_F(ArmCopyTest, EqualTimesMissingTargetsFolderInTheWayAndMissingSources) {
  const char* names[] = {"armcheck.exe",   "arm4check.exe",  "libarm4.dll",     "armjbridge4.dll",
                         "armjbridge.dll", "armnetshim.dll", "armlegacy32.dll"};
  // sysbits.dll has no source.
  for (const char* n : names) {
    writeFile(lib_ + "/" + n, std::string("new ") + n);
    // Every source gets the same time, so each target's own time decides whether it is copied.
    setMtime(lib_ + "/" + n, 1700000000);
  }
  // Same time: left alone.
  writeFile(base_ + "/armcheck.exe", "old");
  // An equal time counts as not newer, so the old content must survive.
  setMtime(base_ + "/armcheck.exe", 1700000000);
  // Older target: replaced.
  writeFile(base_ + "/arm4check.exe", "old");
  setMtime(base_ + "/arm4check.exe", 1600000000);
  // A folder where the target should be.
  mkdir((base_ + "/libarm4.dll").c_str(), 0755);
  // A directory with an older time stands where libarm4.dll would be copied, so that copy is
  // expected to fail and be traced.
  setMtime(base_ + "/libarm4.dll", 1600000000);

  copyArmThings();
  const std::vector<std::string> lines = QTR1_TakeLines();

  EXPECT_EQ("old", readFile(base_ + "/armcheck.exe"));
  EXPECT_TRUE(anyLineHas(lines, "Will NOT copy from " + lib_ + "/armcheck.exe to " + base_ +
                                    "/armcheck.exe, since source time[1700000000] it NOT newer "
                                    "than dest time[1700000000]."));
  EXPECT_EQ("new arm4check.exe", readFile(base_ + "/arm4check.exe"));
  EXPECT_TRUE(anyLineHas(lines, "Failed[5] to copy " + lib_ + "/libarm4.dll to " + base_ +
                                    "/libarm4.dll"));
  // armcheck.exe (equal time) and libarm4.dll (failed) are left out; every other copy takes the
  // source's time.
  for (const char* n : {"arm4check.exe", "armjbridge4.dll", "armjbridge.dll", "armnetshim.dll",
                        "armlegacy32.dll"}) {
    EXPECT_EQ(std::string("new ") + n, readFile(base_ + "/" + n)) << n;
    EXPECT_EQ(1700000000, mtimeOf(base_ + "/" + n)) << n;
    EXPECT_TRUE(anyLineHas(lines, "Copied " + lib_ + "/" + n + " to " + base_ + "/" + n)) << n;
  }
  // A run-time file the library folder lacks is one plain line, no error.
  EXPECT_TRUE(anyLineHas(lines, "ARM run-time files not in " + lib_ + ", not copied: sysbits.dll"));
  EXPECT_FALSE(anyLineHas(lines, "stat failed"));
  // No temporary copy is left behind.
  EXPECT_EQ(-1, mtimeOf(base_ + "/libarm4.dll.copying"));
  EXPECT_EQ(-1, mtimeOf(base_ + "/arm4check.exe.copying"));
}

TEST(Loader, TwentyTwoTablesInOrderCompanionAfterTwentyOneFiveAffinities) {
  YGW_TestReset();
  YW1_TestReset();
  int tablesAtInit = -1;
  // The hook runs during init, so it counts the tables registered by then.
  YW1_SetInitHook([&] {
    std::vector<YGW_TableDesc> tables;
    std::string err;
    if (YGW_Tables(&tables, &err) == 0) tablesAtInit = static_cast<int>(tables.size());
  });
  EXPECT_EQ(0, LoadAgents());
  YW1_SetInitHook(nullptr);
  // 21 tables at init and 22 at the end: the remaining table is registered after init.
  EXPECT_EQ(21, tablesAtInit);
  EXPECT_EQ(std::vector<std::string>{"init"}, YW1_Calls());

  std::vector<YGW_TableDesc> tables;
  std::string err;
  ASSERT_EQ(0, YGW_Tables(&tables, &err)) << err;
  const std::vector<std::string> want = {
      "Z6AGNTDTS", "Z6AGNTMSGS", "Z6APPOT",   "Z6APPSM",    "Z6CLNTAPP",  "Z6CLNTOT",
      "Z6CLNTPTNS", "Z6CLNTSM",  "Z6TXINS",   "Z6TXOT",     "Z6TXCS",     "Z6APPCS",
      "Z6TXPTNS",  "Z6TXSM",     "Z6SUBTXSM", "Z6SUBTXOT",  "Z6SUBTXINS", "Z6PBSTAT",
      "Z6PBCONF",  "Z6PBEVENT",  "Z6REALMS",  "Z6DEPOTSTS"};
  std::vector<std::string> got;
  for (const YGW_TableDesc& t : tables) got.push_back(t.table);
  EXPECT_EQ(want, got);
  // Compared as the exact, ordered list of affinity strings.
  EXPECT_EQ((std::vector<std::string>{"AFF_FEAT_DM_PARITY", "AFF_FEAT_AGENT_MGMT",
                                      "AFF_FEAT_INTERNATIONALIZATION", "AFF_V1",
                                      "0000000000000000000020000000000000000000000"}),
            YGW_Identity().affinities);
  YGW_TestReset();
}

TEST(TakeAction, ABridgeFailureGivesOneAndLeavesStatusAndMessage) {
  YGW_TestReset();
  // Registered under "YZ6" so the command below, which starts with that word, reaches
  // HandleTakeAction.
  ASSERT_EQ(0, OGX_RegisterCommandCallback("YZ6", HandleTakeAction));
  YGW_ActionParams params;
  params.command = "YZ6 run script";
  params.user = "admin";
  params.hasUser = true;
  YGW_ActionResult result;
  std::string err;
  // Without a VM the bridge call fails with 1, a code outside the vocabulary.
  ASSERT_EQ(0, YGW_Action(params, &result, &err, 10000)) << err;
  EXPECT_EQ(1, result.rc);
  EXPECT_EQ(0, result.status);
  EXPECT_EQ("", result.message);
  YGW_TestReset();
}

TEST(Settings, IntervalTextsOutsideTheirRangeAreRefusedWithTheDefault) {
  struct Case {
    const char* text;
    int32_t read;  // the default 5 when refused
    bool refused;
  } cases[] = {
      {"1", 1, false},       {"1440", 1440, false},  {"15", 15, false},
      {"0", 5, true},        {"-1", 5, true},        {"-5", 5, true},
      {"1441", 5, true},     {"1073741824", 5, true}, {"99999999999", 5, true},
      {"5x", 5, true},       {"", 5, false},         {" 5", 5, true},
      {"+5", 5, true},       {"99999999999999999999", 5, true},
  };
  QTR1_SetMasks("0x80");
  QTR1_InstallMemorySink();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Range 1 to kMaxOvertimeMinutes, which the refusal text gives as 1440. A leading space, a
    // sign, trailing letters and out-of-range or overflowing numbers are all refused, while empty
    // falls back to the default without an error line.
    EXPECT_EQ(c.read, readSetting("YZ6OVERTIMEINTERVAL", c.text, 1, kMaxOvertimeMinutes, 5));
    const std::vector<std::string> lines = QTR1_TakeLines();
    EXPECT_EQ(c.refused, anyLineHas(lines, std::string("Invalid YZ6OVERTIMEINTERVAL \"") + c.text +
                                               "\": not a whole number from 1 to 1440; the "
                                               "default 5 is used"));
  }
  // Unset is the default without an error line: one flow line says so.
  QTR1_SetMasks("0x90");
  EXPECT_EQ(24, readSetting("YZ6SUMMARYINTERVAL", "", 1, 8760, 24));
  const std::vector<std::string> unset = QTR1_TakeLines();
  EXPECT_TRUE(anyLineHas(unset, "YZ6SUMMARYINTERVAL not set; the default 24 is used"));
  EXPECT_FALSE(anyLineHas(unset, "Invalid"));
  QTR1_SetMasks("0x80");
  // The monitor limit takes negative values (no limit).
  EXPECT_EQ(-1, readSetting("YZ6MAXTHREADS", "-1", INT32_MIN, INT32_MAX, 40));
  // "4O" ends in the letter O, so it is refused and the default 40 is returned.
  EXPECT_EQ(40, readSetting("YZ6MAXTHREADS", "4O", INT32_MIN, INT32_MAX, 40));
  QTR1_RemoveMemorySink();
}
