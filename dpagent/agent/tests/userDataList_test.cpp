// Application definitions: the version settled against the work file, and
// the definition files written under a fixed clock, compared with golden
// files (tests/golden/userDataList/). Set UPDATE_GOLDEN=1 to rewrite them.
#include "userDataList.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "agentSettings.h"
#include "qkv1.h"
#include "qtr1.h"
#include "userDataInfo.h"
#include "userDataListEntry.h"
#include "userDataListText.h"
#include "yqz0.h"

namespace {

// The definition texts the fake hub hands out.
struct definitions {
  // The application text the fake hub hands out. Every fetch gets a fresh strdup copy, so the list
  // may modify or free it.
  std::string appl;
  std::string attrs;
  std::string help;
  // When set, fakeAttributes returns 1 and leaves its output parameters untouched, which makes the
  // attribute fetch fail.
  bool failAttributes = false;
};
// Shared by all three fake fetchers and reset to twoGroups() in SetUp, so a test that edits it
// affects only its own run.
definitions g_defs;
// Counts only application fetches. A test that sees 0 here knows the list was refused before it
// reached the hub.
int g_fetches = 0;

// Hands back a heap copy and its length, without the terminator, and reports success with 0. The
// key and the integer arguments of the callers are ignored.
short fakeText(const std::string& text, int* length, char** out) {
  *out = strdup(text.c_str());
  *length = static_cast<int>(text.size());
  return 0;
}
short fakeApplications(int* length, char** text, const char*, int) {
  ++g_fetches;
  return fakeText(g_defs.appl, length, text);
}
short fakeAttributes(int* length, char** text, const char*, int) {
  if (g_defs.failAttributes) return 1;
  return fakeText(g_defs.attrs, length, text);
}
short fakeHelp(int* length, char** text, const char*, int) { return fakeText(g_defs.help, length, text); }
// The order of the members is applications, attributes, help. SetUp installs this table and
// TearDown removes it again with nullptr.
const userDataListSource kFake = {fakeApplications, fakeAttributes, fakeHelp};

// A two-group application: DISK with a key, an integer, a timestamp, an
// enumeration and a keyword-rich help; EVT, an event group with an atomic
// and a Unicode attribute.
definitions twoGroups() {
  definitions d;
  // Groups are separated by ':' and the text ends with ';'.
  d.appl = "PAYROLL,DISK,P,60,APIS:EVT,E,0,APIS:;";
  // In the attribute text, ':' ends each attribute and ';' ends each group. The '$' before Code is
  // the atomic marker that moveAtomicMarker shifts to Text.
  d.attrs = "DISK,@Name,D,32:Used,G,4:When,T,16:State,G,2:;EVT,$Code,A,4:[Text,D,20:;";
  // The application help starts with the WHEN{x} and PC{ab} prefixes. The list reports them as the
  // when value 'x' and the product code "AB", and keeps "Payroll disks" as the description.
  d.help =
      "WHEN{x}PC{ab}Payroll disks,DISK,Disk usage,"
      "Name,Disk name,CAPTION{Disk} WHSC{a b} WHKEY{1}, ,"
      "Used,Bytes used,PRECISION{2} SCALE{1} AGTYP{x y} AGTIM OPTION{O1 O2} BEHAV{B}, ,"
      "When,Sample time, , ,"
      "State,Disk state, ,ENUM{(LOW(1) HI;GH(2))}:"
      "EVT,Events,Code,Event code, , ,Text,Event text, , :;";
  return d;
}

// If the file cannot be opened, nothing is inserted and the result is an empty string. Comparisons
// then fail instead of crashing.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// This is true for any entry that stat can see, directories included.
bool exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

std::string goldenDir() {
  return std::string(DPAGENT_TESTS_DIR) + "/golden/userDataList/";
}

class UserDataListTest : public ::testing::Test {
 protected:
  // The environment is set before readAgentSettings and YQZ0_ResetProductSpec run, so the work
  // folder, ATTRLIB and the default group limit are the ones in force. The clock is fixed so that
  // the written files can match the golden files byte for byte.
  void SetUp() override {
    // mkdtemp fills in the XXXXXX of pattern in place, so dir takes the name that was actually
    // created.
    char pattern[] = "/tmp/udlXXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir = pattern;
    attrlib = dir + "/attrlib";
    mkdir(attrlib.c_str(), 0755);
    setenv("YQZ0_WORK_DIR", dir.c_str(), 1);
    setenv("ATTRLIB", attrlib.c_str(), 1);
    // A limit left over from TooManyGroupsAreRefused would otherwise cap the group count here.
    unsetenv("YQZA_MAX_ATTRGROUPS_PER_APPL");
    // The settings are reset first, so readAgentSettings reflects only the environment set above.
    resetAgentSettings();
    readAgentSettings();
    YQZ0_ResetProductSpec();
    QKV1_SetTestClock(1700000000);
    setUserDataListSource(&kFake);
    g_defs = twoGroups();
    g_fetches = 0;
    // Trace lines are captured in memory, where traced() searches them.
    QTR1_InstallMemorySink();
  }
  void TearDown() override {
    QTR1_RemoveMemorySink();
    setUserDataListSource(nullptr);
    QKV1_ClearTestClock();
    unsetenv("YQZ0_WORK_DIR");
    unsetenv("ATTRLIB");
    YQZ0_ResetProductSpec();
    // The path is single-quoted for the shell, and a failed removal is reported but does not stop
    // the test.
    std::string cmd = "rm -rf '" + dir + "'";
    if (system(cmd.c_str()) != 0) ADD_FAILURE() << "could not remove " << dir;
  }

  std::string path(const std::string& name) const { return dir + "/" + name; }

  // Builds the list, checks it is good and returns its version.
  std::string build(bool expectGood = true) {
    userDataList list("PAYROLL");
    EXPECT_EQ(expectGood, list.errorState() == 0);
    lastFilesWritten = list.filesWritten();
    lastRR = list.getRR();
    lastPrior = list.getPriorVersion();
    return list.getCVRM();
  }

  // Rewrites the work file's version fields (tests of recorded versions).
  void setRecordedVersion(const std::string& version) {
    std::string text = readFile(path("yqzawPAY"));
    std::istringstream lines(text);
    std::string out, line;
    while (std::getline(lines, line)) {
      // Every line except the @HELP line has the text before its first blank replaced. For
      // example, "06.00.00 DISK ..." with version "06.01.99" becomes "06.01.99 DISK ...".
      if (line.compare(0, 5, "@HELP") != 0) line = version + line.substr(line.find(' '));
      out += line + "\n";
    }
    // The temporary stream truncates the work file and rewrites it whole.
    std::ofstream(path("yqzawPAY"), std::ios::binary) << out;
  }

  // Returns true as soon as any captured trace line contains text as a substring.
  bool traced(const std::string& text) {
    for (const std::string& line : QTR1_TakeLines())
      if (line.find(text) != std::string::npos) return true;
    return false;
  }

  std::string dir;
  std::string attrlib;
  bool lastFilesWritten = false;
  std::string lastRR;
  std::string lastPrior;
};

// If UPDATE_GOLDEN is set to any value, even an empty one, the golden file is overwritten with the
// actual output and nothing is compared. Binary mode keeps line endings exact.
void expectGolden(const std::string& actualPath, const std::string& goldenName) {
  const std::string actual = readFile(actualPath);
  const std::string golden = goldenDir() + goldenName;
  if (getenv("UPDATE_GOLDEN")) {
    std::ofstream(golden, std::ios::binary) << actual;
    return;
  }
  ASSERT_TRUE(exists(golden)) << golden;
  EXPECT_EQ(readFile(golden), actual) << "differs from " << golden;
}

// A first build, with no work file yet, starts at 06.00.00 with RR "00". RR is the suffix of the
// file names, and the copy placed in ATTRLIB must equal the ATR file.
TEST_F(UserDataListTest, TwoGroupApplicationMatchesGoldenFiles) {
  EXPECT_EQ("06.00.00", build());
  EXPECT_TRUE(lastFilesWritten);
  EXPECT_EQ("00", lastRR);
  expectGolden(path("PAYATR00"), "PAYATR00");
  expectGolden(path("PAYCAT00"), "PAYCAT00");
  expectGolden(path("PAYODI00"), "PAYODI00");
  expectGolden(path("yqzawPAY"), "yqzawPAY");
  EXPECT_EQ(readFile(path("PAYATR00")), readFile(attrlib + "/PAYATR00"));
}

// Without ATTRLIB the build still succeeds and matches the golden files. Only the copy is skipped,
// and a trace line reports it.
TEST_F(UserDataListTest, WithoutAttrlibTheFilesAreWrittenAndOnlyTheCopyIsMissing) {
  unsetenv("ATTRLIB");
  EXPECT_EQ("06.00.00", build());
  EXPECT_TRUE(traced("Error: Unable to determine ATTRLIB directory for copying ATR file <PAYATR00>"));
  EXPECT_FALSE(exists(attrlib + "/PAYATR00"));
  expectGolden(path("PAYATR00"), "PAYATR00");
  expectGolden(path("PAYCAT00"), "PAYCAT00");
  expectGolden(path("PAYODI00"), "PAYODI00");
}

TEST_F(UserDataListTest, ListServesEntriesNamesAndPrefixes) {
  userDataList list("PAYROLL");
  ASSERT_EQ(0, list.errorState());
  EXPECT_EQ(2, list.getNoOfElements());
  // The application name is followed by the RR of the current version.
  EXPECT_STREQ("PAYROLL00", list.getApplNameRR());
  // The "ab" from the PC prefix is reported in upper case.
  EXPECT_STREQ("AB", list.getProductCode());
  EXPECT_EQ('x', list.getWhenValue());
  EXPECT_STREQ("Payroll disks", list.getApplDescription());
  ASSERT_NE(nullptr, list.getUserDataListEntry("EVT"));
  // Group lookup is case-sensitive, and an empty name finds nothing.
  EXPECT_EQ(nullptr, list.getUserDataListEntry("evt"));
  EXPECT_EQ(nullptr, list.getUserDataListEntry(""));
  EXPECT_STREQ("DISK;EVT", list.attrGroupList(1));
  // DISK has plain integers; EVT's only integer is one too.
  EXPECT_STREQ("DISK;EVT", list.attrGroupList(2));
  std::string tables = list.tableNameList(1);
  // With two groups, the table name list holds two ';', one after each name.
  EXPECT_EQ(2, std::count(tables.begin(), tables.end(), ';'));
  EXPECT_EQ(';', tables.back());
  EXPECT_EQ(1, list.anyNumericalAttrs("DISK"));
  // Selector 3 yields null and also leaves the list in an error state, which the next line checks.
  EXPECT_EQ(nullptr, list.tableNameList(3));
  EXPECT_NE(0, list.errorState());
}

// ---------------------------------------------------------------------------
// The version table
// ---------------------------------------------------------------------------

TEST_F(UserDataListTest, IdenticalDefinitionsKeepTheVersionAndRewriteNothing) {
  ASSERT_EQ("06.00.00", build());
  // Mark the files so that a rewrite would show.
  for (const char* name : {"PAYATR00", "PAYCAT00", "PAYODI00", "yqzawPAY"}) {
    // The marker is appended in place. A rewrite of the file, which truncates it, would lose the
    // marker.
    std::ofstream(path(name), std::ios::app) << "#marker\n";
  }
  // Identical definitions leave the version alone and write no file.
  EXPECT_EQ("06.00.00", build());
  EXPECT_FALSE(lastFilesWritten);
  for (const char* name : {"PAYATR00", "PAYCAT00", "PAYODI00", "yqzawPAY"})
    EXPECT_NE(std::string::npos, readFile(path(name)).find("#marker")) << name;
}

// One row of the version table. The definitions are first built at 06.00.00, then the recorded
// version is optionally forced, then change edits g_defs before the second build.
struct versionCase {
  const char* name;
  const char* recorded;   // version written into the work file before the rebuild
  void (*change)(definitions*);
  const char* expected;   // version after the rebuild; null: the list fails
  bool filesWritten;
};

// Adding More at the end of EVT is a modification: 06.00.00 becomes 06.00.01.
void appendAttribute(definitions* d) {
  d->attrs = "DISK,@Name,D,32:Used,G,4:When,T,16:State,G,2:;EVT,$Code,A,4:[Text,D,20:More,A,4:;";
}
// Changing Used from G,4 to G,2 in the middle of DISK raises the release. From 06.00.01 the result
// is 06.01.01, so the modification digits are kept, not reset.
void changeMiddleAttribute(definitions* d) {
  d->attrs = "DISK,@Name,D,32:Used,G,2:When,T,16:State,G,2:;EVT,$Code,A,4:[Text,D,20:;";
}
void moveAtomicMarker(definitions* d) {
  d->attrs = "DISK,@Name,D,32:Used,G,4:When,T,16:State,G,2:;EVT,Code,A,4:[$Text,D,20:;";
}
// This replaces the 10 characters of "Disk usage". A change to the help alone counts as a
// modification.
void changeHelpOnly(definitions* d) {
  size_t at = d->help.find("Disk usage");
  d->help.replace(at, 10, "Disk space");
}
void removeLastGroup(definitions* d) {
  d->appl = "PAYROLL,DISK,P,60,APIS:;";
  d->attrs = "DISK,@Name,D,32:Used,G,4:When,T,16:State,G,2:;";
  // The help is cut just before the EVT entry and given its closing ';' again.
  d->help = d->help.substr(0, d->help.find("EVT,Events")) + ";";
}
void addGroupAtEnd(definitions* d) {
  d->appl = "PAYROLL,DISK,P,60,APIS:EVT,E,0,APIS:NEW,P,60,APIS:;";
  d->attrs += "NEW,Count,A,4:;";
  // Dropping the final ';' lets the NEW entry follow EVT's closing ':', and the entry restores the
  // ';'.
  d->help.pop_back();
  d->help += "NEW,New group,Count,Count, , :;";
}
void releaseAndModification(definitions* d) {
  // This carries both an appended attribute and a middle change. Only the release rises, so the
  // result is 06.01.00 and not 06.01.01.
  d->attrs = "DISK,@Name,D,32:Used,G,2:When,T,16:State,G,2:;EVT,$Code,A,4:[Text,D,20:More,A,4:;";
}
void noChange(definitions*) {}

class VersionTableTest : public UserDataListTest, public ::testing::WithParamInterface<versionCase> {};

// Runs one row of the version table through two builds: the first at 06.00.00, the second after
// the recorded version and the definitions have been changed.
TEST_P(VersionTableTest, SettlesTheVersion) {
  const versionCase& c = GetParam();
  ASSERT_EQ("06.00.00", build());
  if (c.recorded) setRecordedVersion(c.recorded);
  c.change(&g_defs);
  // A refused version only needs the second build to report an error.
  if (!c.expected) {
    build(false);
    return;
  }
  EXPECT_EQ(c.expected, build());
  EXPECT_EQ(c.filesWritten, lastFilesWritten);
  // Characters 3 and 4 of the version are the release, for example "01" of "06.01.01", and they
  // name the RR files.
  const std::string rr = std::string(c.expected).substr(3, 2);
  EXPECT_EQ(rr, lastRR);
  if (c.filesWritten) {
    EXPECT_TRUE(exists(path("PAYATR" + rr)));
    // Each line of the work file starts with the settled version followed by the group name.
    EXPECT_NE(std::string::npos, readFile(path("yqzawPAY")).find(std::string(c.expected) + " DISK "));
  }
}

// In the upgrade rows the leading "04" or "03" becomes "06" while the release and modification
// carry over: 04.02.03 becomes 06.02.03 with no files written, and 03.05.07 with a help change
// becomes 06.05.08. A release or modification already at 99 that would have to rise, or an
// unreadable recorded version, makes the list fail.
INSTANTIATE_TEST_SUITE_P(
    Changes, VersionTableTest,
    ::testing::Values(
        versionCase{"AppendedAttribute", nullptr, appendAttribute, "06.00.01", true},
        versionCase{"ChangedMiddleAttribute", "06.00.01", changeMiddleAttribute, "06.01.01", true},
        versionCase{"MovedAtomicMarker", nullptr, moveAtomicMarker, "06.00.01", true},
        versionCase{"HelpOnly", nullptr, changeHelpOnly, "06.00.01", true},
        versionCase{"LastGroupRemoved", nullptr, removeLastGroup, "06.01.00", true},
        versionCase{"GroupAddedAtEnd", nullptr, addGroupAtEnd, "06.00.01", true},
        versionCase{"ReleaseWinsOverModification", nullptr, releaseAndModification, "06.01.00", true},
        versionCase{"Upgrade04KeepsFiles", "04.02.03", noChange, "06.02.03", false},
        versionCase{"Upgrade03ThenModification", "03.05.07", changeHelpOnly, "06.05.08", true},
        versionCase{"Release99Refused", "06.99.00", changeMiddleAttribute, nullptr, false},
        versionCase{"Modification99Refused", "06.01.99", appendAttribute, nullptr, false},
        versionCase{"UnreadableRecordedVersionRefused", "06.x/.00", noChange, nullptr, false}),
    [](const ::testing::TestParamInfo<versionCase>& info) { return std::string(info.param.name); });

// A release change writes a new set of files under RR 01 and copies the ATR file to ATTRLIB again.
// The files name the new release inside: "appl PAY01" in the ATR file and "PAYROLLDISK01" in the
// ODI file. The prior version is kept as 06.00.00.
TEST_F(UserDataListTest, ReleaseChangeWritesFilesUnderTheNewRelease) {
  ASSERT_EQ("06.00.00", build());
  changeMiddleAttribute(&g_defs);
  ASSERT_EQ("06.01.00", build());
  EXPECT_EQ("06.00.00", lastPrior);
  for (const char* name : {"PAYATR01", "PAYCAT01", "PAYODI01"}) EXPECT_TRUE(exists(path(name))) << name;
  EXPECT_TRUE(exists(attrlib + "/PAYATR01"));
  EXPECT_NE(std::string::npos, readFile(path("PAYATR01")).find("appl PAY01\n"));
  EXPECT_NE(std::string::npos, readFile(path("PAYODI01")).find("*OBJECT: PAYROLLDISK01\n"));
}

TEST_F(UserDataListTest, PersonalityModeKeepsTheVersion) {
  ASSERT_EQ("06.00.00", build());
  // YQZ0_UpdateProductSpec returns 1 on success here. In personality mode, a change that would
  // raise the release leaves both the version and the files untouched.
  ASSERT_EQ(1, YQZ0_UpdateProductSpec(0, "personality"));
  changeMiddleAttribute(&g_defs);
  EXPECT_EQ("06.00.00", build());
  EXPECT_FALSE(lastFilesWritten);
}

TEST_F(UserDataListTest, WorkFileWithoutHelpLineCountsAsGroupAdded) {
  ASSERT_EQ("06.00.00", build());
  ASSERT_EQ(1, YQZ0_UpdateProductSpec(0, "personality"));
  std::string text = readFile(path("yqzawPAY"));
  // The work file is truncated at @HELP, so only the group lines stay. Even in personality mode,
  // this is settled as a modification, 06.00.01.
  std::ofstream(path("yqzawPAY"), std::ios::binary) << text.substr(0, text.find("@HELP"));
  EXPECT_EQ("06.00.01", build());
}

TEST_F(UserDataListTest, VersionBumps) {
  userDataList list("PAYROLL");
  char out[9];
  // 'R' raises the middle field and 'M' raises the last one. Both return 0 on success.
  ASSERT_EQ(0, list.incrementVersion("06.03.05", out, 'R'));
  EXPECT_STREQ("06.04.05", out);
  ASSERT_EQ(0, list.incrementVersion("06.03.05", out, 'M'));
  EXPECT_STREQ("06.03.06", out);
  // The release counts in decimal, so 09 becomes 10, and the modification 99 is carried over
  // unchanged.
  ASSERT_EQ(0, list.incrementVersion("06.09.99", out, 'R'));
  EXPECT_STREQ("06.10.99", out);
  EXPECT_EQ(0, list.errorState());
  // A release of 99 cannot be raised. The call returns 1, writes a trace line and leaves the list
  // in an error state.
  EXPECT_EQ(1, list.incrementVersion("06.99.00", out, 'R'));
  EXPECT_TRUE(traced("Error: Application release level reached 100."));
  EXPECT_NE(0, list.errorState());
}

// ---------------------------------------------------------------------------
// Failures
// ---------------------------------------------------------------------------

struct helpCase {
  // The application help under test, with or without the WHEN and PC prefixes.
  const char* name;
  const char* applHelp;
  // Whether the list should construct without error.
  bool good;
  // The product code expected back, in upper case; it is empty when there is no PC prefix.
  const char* productCode;
  // The when value expected back, with 0 when there is no WHEN prefix.
  char when;
  const char* description;
};

class HelpPrefixTest : public UserDataListTest, public ::testing::WithParamInterface<helpCase> {};

TEST_P(HelpPrefixTest, ReadsWhenAndProductCode) {
  const helpCase& c = GetParam();
  // Only the application help, the text before the first comma of the help, is replaced. The group
  // help that follows stays the same.
  g_defs.help = std::string(c.applHelp) + g_defs.help.substr(g_defs.help.find(','));
  userDataList list("PAYROLL");
  EXPECT_EQ(c.good, list.errorState() == 0);
  if (!c.good) {
    // A bad prefix fails the list before the work file is written.
    EXPECT_FALSE(exists(path("yqzawPAY")));
    return;
  }
  EXPECT_STREQ(c.productCode, list.getProductCode());
  EXPECT_EQ(c.when, list.getWhenValue());
  EXPECT_STREQ(c.description, list.getApplDescription());
}

// When the help holds only prefixes, the description falls back to "No Application Help Defined".
// The prefixes are accepted only at the start, WHEN takes exactly one character, and PC takes two
// characters; three are refused.
INSTANTIATE_TEST_SUITE_P(
    Prefixes, HelpPrefixTest,
    ::testing::Values(helpCase{"None", "Plain help", true, "", 0, "Plain help"},
                      helpCase{"OnlyPrefixes", "WHEN{y}PC{qz}", true, "QZ", 'y', "No Application Help Defined"},
                      helpCase{"OnlyWhen", "WHEN{z}Help", true, "", 'z', "Help"},
                      helpCase{"OnlyProductCode", "PC{k1}Help", true, "K1", 0, "Help"},
                      helpCase{"WhenNotAtStart", "Help WHEN{y}", false, "", 0, ""},
                      helpCase{"WhenOfTwoCharacters", "WHEN{yy}Help", false, "", 0, ""},
                      helpCase{"BadProductCode", "PC{abc}Help", false, "", 0, ""}),
    [](const ::testing::TestParamInfo<helpCase>& info) { return std::string(info.param.name); });

// A failed attribute fetch is reported by the name of the hub call, and neither the work file nor
// any ATR file is written.
TEST_F(UserDataListTest, FailedFetchFailsTheListAndWritesNothing) {
  g_defs.failAttributes = true;
  userDataList list("PAYROLL");
  EXPECT_NE(0, list.errorState());
  EXPECT_TRUE(traced("Error: dc_getApplAttributes<PAYROLL> failed"));
  EXPECT_FALSE(exists(path("yqzawPAY")));
  EXPECT_FALSE(exists(path("PAYATR00")));
}

// A key that would leave the work folder is refused before any application fetch, as the zero
// fetch count shows.
TEST_F(UserDataListTest, KeysThatCannotNameFilesAreRefused) {
  userDataList list("../EVIL");
  EXPECT_NE(0, list.errorState());
  EXPECT_EQ(0, g_fetches);
  EXPECT_FALSE(exists(dir + "/../ATR"));
}

TEST_F(UserDataListTest, TooManyGroupsAreRefused) {
  // The limit is read through the agent settings, so they are reset and read again after the
  // variable is set. addGroupAtEnd then gives three groups against a limit of 2.
  setenv("YQZA_MAX_ATTRGROUPS_PER_APPL", "2", 1);
  resetAgentSettings();
  readAgentSettings();
  addGroupAtEnd(&g_defs);
  userDataList list("PAYROLL");
  // The limit only matters while the list is constructed, so the variable can be removed at once.
  unsetenv("YQZA_MAX_ATTRGROUPS_PER_APPL");
  EXPECT_NE(0, list.errorState());
  EXPECT_FALSE(exists(path("yqzawPAY")));
}

TEST_F(UserDataListTest, UnknownAttributeTypeFailsTheListAndWritesNoWorkFile) {
  // 'O' is not an attribute type the list knows, so construction fails and no work file is
  // written.
  g_defs.attrs = "DISK,@Name,O,32:;EVT,$Code,A,4:[Text,D,20:;";
  userDataList list("PAYROLL");
  EXPECT_NE(0, list.errorState());
  EXPECT_FALSE(exists(path("yqzawPAY")));
}

TEST_F(UserDataListTest, UnwritableFolderFailsTheList) {
  // The work folder points to a directory that does not exist, so writing the files fails.
  setenv("YQZ0_WORK_DIR", (dir + "/missing").c_str(), 1);
  userDataList list("PAYROLL");
  EXPECT_NE(0, list.errorState());
  EXPECT_TRUE(traced("Error: generateFiles failed."));
}

// The two ways of splitting: next() skips empty fields as strtok does,
// field() keeps them in place.
TEST(UdlTextTest, NextSkipsEmptyFieldsAndFieldKeepsThem) {
  udlText a("G1,,P,60:;");
  EXPECT_STREQ("G1", a.next(","));
  EXPECT_STREQ("P", a.next(","));
  // An empty delimiter set returns the whole rest of the text.
  EXPECT_STREQ("60:;", a.next(""));
  // At the end of the text, both ways of splitting return null.
  EXPECT_EQ(nullptr, a.next(","));
  udlText b("G1,;G2,x:;");
  EXPECT_STREQ("G1", b.field(','));
  // The empty field between ',' and ';' comes back as "", not skipped.
  EXPECT_STREQ("", b.field(';'));
  EXPECT_STREQ("G2", b.field(','));
  EXPECT_STREQ("x:", b.field(';'));
  EXPECT_EQ(nullptr, b.field(','));
  // A null text yields null from both ways of splitting, without a crash.
  udlText c(nullptr);
  EXPECT_EQ(nullptr, c.next(","));
  EXPECT_EQ(nullptr, c.field(','));
}

}  // namespace
