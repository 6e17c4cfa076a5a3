// The provider status monitor's event handlers and the application probe
// list, with the framework stand-in in process and a fake source of
// definition texts (no hub).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "agentRegistries.h"
#include "agentSettings.h"
#include "applicationProbeList.h"
#include "monitorDPStatus.h"
#include "ogx.h"
#include "qkv1.h"
#include "qtr1.h"
#include "samplesList.h"
#include "userDataList.h"
#include "ygw_test.h"
#include "yqz0.h"

namespace {

// Holds the three definition texts that the callbacks below hand out. Setting fail makes every
// request return 1 without giving any text. Tests edit the single global instance before calling
// online, and SetUp resets it.
struct texts {
  std::string appl, attrs, help;
  bool fail = false;
};
// All three callbacks read this one instance. SetUp assigns payroll() to it, so edits made in one
// test do not carry into the next.
texts g_texts;

// On success it gives the caller a strdup copy of the text, sets *length to its byte count and
// returns 0. When fail is set it returns 1 and leaves *out and *length untouched.
short give(const std::string& text, int* length, char** out) {
  if (g_texts.fail) return 1;
  *out = strdup(text.c_str());
  *length = static_cast<int>(text.size());
  return 0;
}
short applications(int* l, char** t, const char* name, int) {
  // Any application asked for gets the same groups under its own name.
  std::string text = g_texts.appl;
  // Overwrites the text up to its first comma. For example, "PAYROLL,DISK,P,60,APIS:EVT,..." asked
  // for as "GOODAPP" becomes "GOODAPP,DISK,P,60,APIS:EVT,...". If the text has no comma, find
  // returns npos and the whole text is replaced by the name.
  text.replace(0, text.find(','), name);
  return give(text, l, t);
}
// Ignores the application name, so every application gets the same attribute and help texts.
short attributes(int* l, char** t, const char*, int) { return give(g_texts.attrs, l, t); }
short help(int* l, char** t, const char*, int) { return give(g_texts.help, l, t); }
// Fills the callbacks in the order applications, attributes, help. SetUp installs it with
// setUserDataListSource and TearDown removes it.
const userDataListSource kSource = {applications, attributes, help};

// Defines one application with two groups, DISK and EVT. The groups are separated by ':' and each
// text ends with ':;'. DISK has two attributes and EVT has one, in both the attribute text and the
// help text.
texts payroll() {
  texts t;
  t.appl = "PAYROLL,DISK,P,60,APIS:EVT,E,0,APIS:;";
  t.attrs = "DISK,@Name,D,32:Used,G,4:;EVT,Code,A,4:;";
  t.help = "PC{ab}Payroll,DISK,Disks,Name,Disk name, , ,Used,Used, , :EVT,Events,Code,Code, , :;";
  return t;
}

// A linear search for an exact name match. The returned pointer points into the vector, so it is
// valid only while that vector lives. This is why tests call findSubnode again after reassigning
// subnodes.
const YGW_SubnodeDesc* findSubnode(const std::vector<YGW_SubnodeDesc>& all, const std::string& name) {
  for (const YGW_SubnodeDesc& s : all)
    if (s.name == name) return &s;
  return nullptr;
}

class ProbeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the XXXXXX in place. dir keeps the resulting name, which becomes
    // YQZ0_WORK_DIR so the work files the code writes land there and TearDown can delete them.
    char pattern[] = "/tmp/probeXXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir = pattern;
    setenv("YQZ0_WORK_DIR", dir.c_str(), 1);
    // Each test starts with ATTRLIB unset, whatever the surrounding environment holds.
    unsetenv("ATTRLIB");
    // Reads the settings with no application limit. A test can call configure again to set one.
    configure(nullptr);
    YQZ0_ResetProductSpec();
    YGW_TestReset();
    // Fixes the clock so every time the code reads is the same from run to run.
    QKV1_SetTestClock(1700000000);
    g_texts = payroll();
    setUserDataListSource(&kSource);
    applicationProbeList::setWaitTimes(5000, 10);  // room for a loaded machine; a refusal ends it at once
    // Starts from zero active applications and fresh registries. TearDown deletes these registries
    // after clearing the global pointers.
    setActiveApplicationCount(0);
    setSamplesList(new samplesList());
    setApplicationProbeList(new applicationProbeList());
    // Fills the fixture's 44-character affinity. online passes it on, and registered subnodes must
    // carry it.
    buildSubnodeAffinity(affinity);
    // Captures trace lines in memory so traced() can search them. The masks set here are put back
    // to "0x80" in TearDown.
    QTR1_InstallMemorySink();
    QTR1_SetMasks("0x90");
  }
  void TearDown() override {
    // Every probe must have ended before its registries go.
    for (int i = 0; i < 6000 && getRunningProbeCount() > 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(0, getRunningProbeCount());
    QTR1_SetMasks("0x80");
    QTR1_RemoveMemorySink();
    samplesList* samples = getSamplesList();
    // The getters return nullptr before the objects are deleted, so nothing can reach a deleted
    // registry through them.
    setSamplesList(nullptr);
    delete samples;
    applicationProbeList* probes = getApplicationProbeList();
    setApplicationProbeList(nullptr);
    delete probes;
    setUserDataListSource(nullptr);
    // Puts back waits of 10000 and 3000 so tests that follow do not keep this fixture's short
    // waits.
    applicationProbeList::setWaitTimes(10000, 3000);
    QKV1_ClearTestClock();
    YGW_TestReset();
    unsetenv("YQZA_MAX_APPLICATIONS");
    unsetenv("YQZ0_WORK_DIR");
    // dir is quoted because it comes from the mkdtemp pattern under /tmp. A failed removal is
    // reported but does not stop the run.
    std::string cmd = "rm -rf '" + dir + "'";
    if (system(cmd.c_str()) != 0) ADD_FAILURE() << "could not remove " << dir;
  }

  // Sets or clears the application limit and clears YQZA_USE_HOSTINFO. YQZA_WAIT_UDL is set only
  // while the settings are re-read, so the settings just read keep it but it does not stay in the
  // environment.
  static void configure(const char* maxApplications) {
    if (maxApplications)
      setenv("YQZA_MAX_APPLICATIONS", maxApplications, 1);
    else
      unsetenv("YQZA_MAX_APPLICATIONS");
    unsetenv("YQZA_USE_HOSTINFO");
    setenv("YQZA_WAIT_UDL", "1", 1);
    resetAgentSettings();
    readAgentSettings();
    unsetenv("YQZA_WAIT_UDL");
  }

  short online(const char* appl, const char* group, const char* source = "SRC") {
    return processOnline(appl, group, source, "127.0.0.1", nullptr, affinity);
  }
  short offline(const char* appl, const char* group, const char* source = "SRC") {
    return processOffline(appl, group, source, affinity);
  }

  // Takes the captured lines and reports whether any of them contains the text as a substring.
  // Tests call QTR1_TakeLines before a step to drop older lines.
  bool traced(const std::string& text) {
    bool seen = false;
    for (const std::string& line : QTR1_TakeLines())
      if (line.find(text) != std::string::npos) seen = true;
    return seen;
  }

  std::string dir;
  // Zero-initialised, then filled by buildSubnodeAffinity in SetUp.
  char affinity[44] = {};
};

TEST_F(ProbeTest, TwoGroupsOfOneSourceShareTheSubnodeUntilTheLastGoesOffline) {
  ASSERT_EQ(0, online("PAYROLL", "DISK"));
  EXPECT_EQ(1, getActiveApplicationCount());
  // Going online starts the probe, counts one active application and registers subnode
  // "SRC:PAYROLL00". That subnode must carry the affinity, product, version and host address
  // checked below.
  EXPECT_EQ(PROBE_STARTED, getApplicationProbeList()->searchProbes("PAYROLL"));
  auto subnodes = YGW_Subnodes();
  const YGW_SubnodeDesc* s = findSubnode(subnodes, "SRC:PAYROLL00");
  ASSERT_NE(nullptr, s);
  EXPECT_TRUE(s->registered);
  EXPECT_EQ(affinity, s->affinity);
  EXPECT_EQ("AB", s->product);
  EXPECT_EQ("06.00.00", s->version);
  EXPECT_EQ("127.0.0.1", s->hostAddr);

  QTR1_TakeLines();
  // A second group of an application that is already running takes the PROBE_STARTED case. It does
  // not count as another active application.
  ASSERT_EQ(0, online("PAYROLL", "EVT"));
  EXPECT_TRUE(traced("CASE - PROBE_STARTED for application <PAYROLL> attrGroup <EVT>"));
  EXPECT_EQ(1, getActiveApplicationCount());
  // The samples entry is found under "PAY", not under the full application name.
  ASSERT_NE(nullptr, getSamplesList()->getSamplesListEntry("PAY", "EVT", "SRC"));

  ASSERT_EQ(0, offline("PAYROLL", "DISK"));
  // While EVT is still online, taking DISK offline leaves the subnode registered and the probe
  // entry in place.
  EXPECT_TRUE(traced("not deregistered because it had 2 sources still online"));
  subnodes = YGW_Subnodes();
  ASSERT_NE(nullptr, findSubnode(subnodes, "SRC:PAYROLL00"));
  EXPECT_TRUE(findSubnode(subnodes, "SRC:PAYROLL00")->registered);
  EXPECT_EQ(1, getApplicationProbeList()->getNoOfElements());

  // The last group going offline deregisters the subnode but keeps it listed. It also removes the
  // probe entry and brings the active count back to zero.
  ASSERT_EQ(0, offline("PAYROLL", "EVT"));
  subnodes = YGW_Subnodes();
  ASSERT_NE(nullptr, findSubnode(subnodes, "SRC:PAYROLL00"));
  EXPECT_FALSE(findSubnode(subnodes, "SRC:PAYROLL00")->registered);
  EXPECT_EQ(0, getActiveApplicationCount());
  EXPECT_EQ(0, getApplicationProbeList()->getNoOfElements());
  EXPECT_EQ(PROBE_NOT_FOUND, getApplicationProbeList()->searchProbes("PAYROLL"));
}

TEST_F(ProbeTest, TheSameSourceOnlineTwiceIsSkippedAsDuplicate) {
  ASSERT_EQ(0, online("PAYROLL", "DISK"));
  QTR1_TakeLines();
  // The same application, group and source going online again returns 0 and is only traced as a
  // duplicate.
  ASSERT_EQ(0, online("PAYROLL", "DISK"));
  EXPECT_TRUE(traced("Note: Skipping duplicate online processing for applName <PAYROLL> attrGroup <DISK> source <SRC>"));
  ASSERT_EQ(0, offline("PAYROLL", "DISK"));
}

TEST_F(ProbeTest, TheMostApplicationsRefuseAnotherOne) {
  // Sets a limit of one application. The second, distinct application is refused with -1 and gets
  // no probe entry.
  configure("1");
  ASSERT_EQ(0, online("PAYROLL", "DISK"));
  EXPECT_EQ(-1, online("OTHERAPP", "DISK"));
  EXPECT_TRUE(traced("Error: Maximum<1> number of applications allowed have been started."));
  EXPECT_EQ(PROBE_NOT_FOUND, getApplicationProbeList()->searchProbes("OTHERAPP"));
  ASSERT_EQ(0, offline("PAYROLL", "DISK"));
}

TEST_F(ProbeTest, InvalidDefinitionsEndTheApplicationInErrors) {
  // Every definition request fails, so going online returns 1 and the probe is marked ended in
  // errors.
  g_texts.fail = true;
  EXPECT_EQ(1, online("PAYROLL", "DISK"));
  EXPECT_TRUE(traced("Error: WaitForUDL failed"));
  EXPECT_EQ(PROBE_ENDED_IN_ERRORS, getApplicationProbeList()->searchProbes("PAYROLL"));
  g_texts.fail = false;
  // Once in errors, the application stays there. Another group returns 1 even though the
  // definitions would now arrive, and no samples entry is made.
  EXPECT_EQ(1, online("PAYROLL", "EVT"));
  EXPECT_TRUE(traced("CASE - PROBE_ENDED_IN_ERRORS for application <PAYROLL>"));
  EXPECT_EQ(nullptr, getSamplesList()->getSamplesListEntry("PAY", "DISK", "SRC"));
  // An offline for an application without definitions changes nothing.
  EXPECT_EQ(0, offline("PAYROLL", "DISK"));
}

TEST_F(ProbeTest, ARefusedAttributeEndsTheWaitAtOnceAndOthersComeOnline) {
  // Long waits: a monitor that waited for the refused definitions would
  // take 2 waits of 2 s and a pause of 1 s.
  applicationProbeList::setWaitTimes(2000, 1000);
  // Type letter Z on Used gets the definitions refused. Taking under 1000 ms shows that the
  // refusal, not a timeout, ended the wait.
  g_texts.attrs = "DISK,@Name,D,32:Used,Z,4:;EVT,Code,A,4:;";
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(1, online("PAYROLL", "DISK"));
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_LT(waited, std::chrono::milliseconds(1000));
  EXPECT_TRUE(traced("Error: definitions of application <PAYROLL> refused (attribute <Used> of type [Z])"));
  EXPECT_EQ(PROBE_ENDED_IN_ERRORS, getApplicationProbeList()->searchProbes("PAYROLL"));
  // Another application is not held back.
  g_texts = payroll();
  ASSERT_EQ(0, online("GOODAPP", "DISK"));
  EXPECT_EQ(PROBE_STARTED, getApplicationProbeList()->searchProbes("GOODAPP"));
  ASSERT_EQ(0, offline("GOODAPP", "DISK"));
}

TEST_F(ProbeTest, LateDefinitionsAreStillWaitedFor) {
  // Merely late, not refused: the wait goes on until they come.
  applicationProbeList list;
  // Uses a list of its own, separate from the fixture's registry, so only the thread below signals
  // it.
  ASSERT_EQ(0, list.addEntry(makeApplDataStore("LATEAPP", PROBE_STARTED, nullptr)));
  // One wait far longer than a loaded machine delays the refusal: ending
  // well before it shows the refusal ended the wait.
  applicationProbeList::setWaitTimes(120000, 10);
  // Timed from before the refusal's thread starts: it comes 300 ms later at
  // the earliest, however late this thread gets to its wait.
  const auto start = std::chrono::steady_clock::now();
  std::thread late([&list] {
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    list.signalWaiters("LATEAPP");  // no list yet: the waiter keeps waiting
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    list.signalRefused("LATEAPP", "attribute <X> of type [Q]");
  });
  // WaitForUDL returns 1 when the definitions are refused.
  EXPECT_EQ(1, list.WaitForUDL("LATEAPP"));
  const auto waited = std::chrono::steady_clock::now() - start;
  late.join();
  // The lower bound stays below the 300 ms that the two sleeps take at least. The upper bound is
  // far below the 120 s wait.
  EXPECT_GE(waited, std::chrono::milliseconds(250));
  EXPECT_LT(waited, std::chrono::seconds(60));
  EXPECT_TRUE(traced("Error: definitions of application <LATEAPP> refused (attribute <X> of type [Q])"));
  // signalRefused for a name that is not in the list returns 1.
  EXPECT_EQ(1, list.signalRefused("NONE", "x"));
}

TEST_F(ProbeTest, AReleaseChangeDeletesThePriorReleasesSubnode) {
  {
    userDataList first("PAYROLL");  // writes the work file at 06.00.00
    ASSERT_EQ(0, first.errorState());
  }
  // Registers the prior release's subnode, as an earlier run would have left it.
  ASSERT_EQ(0, OGX_Subnode_Register("SRC:PAYROLL00", affinity, "AB", "06.00.00"));
  // Changing Name's length from 32 to 16 changes the definitions. The new release is expected as
  // version 06.01.00 under subnode suffix 01.
  g_texts.attrs = "DISK,@Name,D,16:Used,G,4:;EVT,Code,A,4:;";
  ASSERT_EQ(0, online("PAYROLL", "DISK"));
  auto subnodes = YGW_Subnodes();
  const YGW_SubnodeDesc* now = findSubnode(subnodes, "SRC:PAYROLL01");
  ASSERT_NE(nullptr, now);
  EXPECT_EQ("06.01.00", now->version);
  // The prior release's subnode is deleted, not merely deregistered.
  EXPECT_EQ(nullptr, findSubnode(subnodes, "SRC:PAYROLL00"));
  ASSERT_EQ(0, offline("PAYROLL", "DISK"));
}

TEST_F(ProbeTest, TheHubsOwnActionApplicationIsSkipped) {
  // Returns 0 without making a probe entry.
  EXPECT_EQ(0, online("QAGENT", "ACTION"));
  EXPECT_TRUE(traced("Note: Skipping online processing for application <QAGENT> attribute group <ACTION>"));
  EXPECT_EQ(PROBE_NOT_FOUND, getApplicationProbeList()->searchProbes("QAGENT"));
}

TEST_F(ProbeTest, TwoSourcesOfOneApplicationKeepTheProbeUntilBothAreGone) {
  ASSERT_EQ(0, online("PAYROLL", "DISK"));
  // A second source makes its own subnode, and the probe entry stays until both sources are
  // offline.
  ASSERT_EQ(0, online("PAYROLL", "EVT", "SRC2"));
  auto subnodes = YGW_Subnodes();
  EXPECT_NE(nullptr, findSubnode(subnodes, "SRC:PAYROLL00"));
  EXPECT_NE(nullptr, findSubnode(subnodes, "SRC2:PAYROLL00"));
  ASSERT_EQ(0, offline("PAYROLL", "DISK"));
  EXPECT_EQ(1, getApplicationProbeList()->getNoOfElements());
  ASSERT_EQ(0, offline("PAYROLL", "EVT", "SRC2"));
  EXPECT_EQ(0, getApplicationProbeList()->getNoOfElements());
  EXPECT_EQ(0, getActiveApplicationCount());
}

// ---------------------------------------------------------------------------
// The probe list alone
// ---------------------------------------------------------------------------

TEST(ApplicationProbeListTest, AddUpdateAndLookUpByKey) {
  applicationProbeList list;
  EXPECT_EQ(PROBE_NOT_FOUND, list.searchProbes("PAYROLL"));
  ASSERT_EQ(0, list.addEntry(makeApplDataStore("PAYROLL", PROBE_NOT_STARTED, nullptr)));
  ASSERT_EQ(0, list.addEntry(makeApplDataStore("OTHER", PROBE_NOT_STARTED, nullptr)));
  // Adding an existing key replaces its state rather than adding an element, so the count stays 2.
  ASSERT_EQ(0, list.addEntry(makeApplDataStore("PAYROLL", PROBE_STARTED, nullptr)));
  EXPECT_EQ(2, list.getNoOfElements());
  EXPECT_EQ(PROBE_STARTED, list.searchProbes("PAYROLL"));
  EXPECT_EQ(PROBE_NOT_STARTED, list.searchProbes("OTHER"));
  // The lookup needs an exact match, so a longer name is not found.
  EXPECT_EQ(PROBE_NOT_FOUND, list.searchProbes("PAYROLLX"));
  // Each call on an unknown name reports failure: 1 from the int calls and nullptr from
  // WaitForExit.
  EXPECT_EQ(1, list.setUserDataList("NONE", nullptr));
  EXPECT_EQ(1, list.signalWaiters("NONE"));
  EXPECT_EQ(1, list.WaitForUDL("NONE"));
  EXPECT_EQ(nullptr, list.WaitForExit("NONE"));
  // No probe thread holds the stores: the list frees them.
}

TEST(ApplicationProbeListTest, AnExitSignalSentBeforeTheWaitIsKept) {
  applicationProbeList list;
  ASSERT_EQ(0, list.addEntry(makeApplDataStore("PAYROLL", PROBE_STARTED, nullptr)));
  applDataStore* store = list.getApplDataStore("PAYROLL");
  ASSERT_NE(nullptr, store);
  // A signal sent before the wait is remembered, so WaitForExit returns the store at once.
  EXPECT_EQ(0, list.signalExit("PAYROLL"));
  EXPECT_EQ(store, list.WaitForExit(store));
}

// The values given to items 0, 8 and 45 (nullptr leaves an item unset), plus the characters
// expected after item 7 in the affinity.
struct affinityCase {
  const char* name;
  const char* item0;
  const char* item8;
  const char* item45;
  const char* features;
};

class AffinityTest : public ::testing::TestWithParam<affinityCase> {};

TEST_P(AffinityTest, FeaturesFollowItem7) {
  const affinityCase& c = GetParam();
  YQZ0_ResetProductSpec();
  // 32 characters of item 7 plus the 11 feature characters make 43, which fills the 44-byte buffer
  // together with its terminator.
  const std::string item7 = "0000000000000000000000000000000Q";
  ASSERT_EQ(1, YQZ0_UpdateProductSpec(YQZ2_SUBNODE_AFF_STRING, item7.c_str()));
  YQZ0_UpdateProductSpec(0, c.item0);
  YQZ0_UpdateProductSpec(8, c.item8);
  YQZ0_UpdateProductSpec(45, c.item45);
  char affinity[44];
  ASSERT_TRUE(buildSubnodeAffinity(affinity));
  EXPECT_EQ(item7 + c.features, std::string(affinity));
  YQZ0_ResetProductSpec();
}

// In the cases, item 45 set to "1" changes one feature character from m to u. With item 0 "p",
// item 8 replaces all the features, and without item 8 they are all zeros even when item 45 is
// set.
INSTANTIATE_TEST_SUITE_P(
    Items, AffinityTest,
    ::testing::Values(affinityCase{"Default", nullptr, nullptr, nullptr, "0000000m071"},
                      affinityCase{"Unicode", nullptr, nullptr, "1", "0000000u071"},
                      affinityCase{"PersonalityWithItem8", "p", "12345678901", nullptr, "12345678901"},
                      affinityCase{"PersonalityWithoutItem8", "p", nullptr, "1", "00000000000"}),
    [](const ::testing::TestParamInfo<affinityCase>& info) { return std::string(info.param.name); });

TEST(AffinityBuildTest, MissingItem7IsRefused) {
  YQZ0_ResetProductSpec();
  // With no item 7, the affinity is refused.
  YQZ0_UpdateProductSpec(YQZ2_SUBNODE_AFF_STRING, nullptr);
  char affinity[44];
  EXPECT_FALSE(buildSubnodeAffinity(affinity));
  YQZ0_ResetProductSpec();
}

}  // namespace
