// Agent settings: defaults, limits, empty values, flags, the action ID
// counter and the atomic situations setting.
#include <gtest/gtest.h>

#include <cstdlib>
#include <algorithm>
#include <functional>
#include <thread>
#include <string>
#include <vector>

#include "agentRegistries.h"
#include "agentSettings.h"
#include "atomicSituations.h"
#include "qtr1.h"
#include "yqz0.h"

namespace {

// Tests how readAgentSettings turns environment variables into agent settings: defaults when
// unset, upper and lower limits with their trace warnings, numbers taken from leading digits,
// texts cut to a length, flags taken as their first character, and each variable read only once
// until resetAgentSettings. Every test starts and ends with all variables in kAllVariables unset,
// settings and the product spec reset, and a memory trace sink installed so warnings can be
// searched. kGetters maps a variable name to its getter, so table-driven cases compare values as
// text. The last tests cover the wrapping action ID counter and the parser of the atomic
// situations setting.
const char* const kAllVariables[] = {
    "YQZA_MAX_EVENT_ENTRIES", "YQZA_MAX_APPLICATIONS", "YQZA_MAX_ATTRGROUPS_PER_APPL", "YQZA_CLEANUP_TRIGGER",
    "YQZA_WRITE_OPTLOG", "YQZA_STARTUP_DP", "YQZA_ACTION_TABLE_NAME", "YQZA_WAIT_UDL", "YQZA_VALUES_BUF_SIZE",
    "YMQ_MAXCOLS", "AGENT_LOCALE", "YQZA_EMIT_DUP_REC", "YQZA_CLIENT_PROCESS", "YQZA_MAX_DEFERRED_REQUEST",
    "YQZA_ATOMIC_SITUATIONS", "YQZA_QZC_COMMAND", "YQZA_NODENAME_USAGE_NORMAL", "YQZA_TIMESTAMP_FORMAT",
    "YQZA_DEMAND_REPORT", "YQZA_MAX_DEFERRED_REPORT_REQUEST", "YQZA_REPORT_REQUEST_EXPIRATION",
    "YQZA_GLOBALIZATION_ENABLED", "YQZA_TAKE_ACTION_LOGONID", "YQZA_WAIT_FOR_API_SERVER",
    "YQZA_IGNORE_CLEAR_PRIOR_DATA", "YQZA_HTTP_USE_QPRT_LOGONID", "YQZP_OUTPUT_DEBUG", "YQZA_USE_HOSTINFO",
    "YQZA_ENUMINT_FORMAT"};

class SettingsTest : public ::testing::Test {
 protected:
  // Unsets before resetting so that nothing left by another test is read; TearDown repeats both so
  // the order of tests does not matter.
  void SetUp() override {
    for (const char* v : kAllVariables) unsetenv(v);
    resetAgentSettings();
    YQZ0_ResetProductSpec();
    QTR1_InstallMemorySink();
  }
  void TearDown() override {
    for (const char* v : kAllVariables) unsetenv(v);
    resetAgentSettings();
    YQZ0_ResetProductSpec();
    QTR1_RemoveMemorySink();
  }
  // Takes, and so clears, all trace lines collected so far and reports whether any contains the
  // text; a second call for another text would miss the lines already taken.
  bool traced(const std::string& text) {
    for (const auto& l : QTR1_TakeLines())
      if (l.find(text) != std::string::npos) return true;
    return false;
  }
};

// One setting's value (as text) through its getter.
struct Getter {
  const char* variable;
  // Gives the setting as text: numbers in decimal, flags as one character, which may be NUL, and
  // unset strings as "<unset>".
  std::function<std::string()> get;
};

std::string num(int v) { return std::to_string(v); }
std::string chr(char c) { return std::string(1, c); }

// Covers every variable of kAllVariables except AGENT_LOCALE and YQZA_ATOMIC_SITUATIONS, which
// have tests of their own.
const std::vector<Getter> kGetters = {
    {"YQZA_MAX_EVENT_ENTRIES", [] { return num(getMaxEventEntries()); }},
    {"YQZA_MAX_APPLICATIONS", [] { return num(getMaxApplications()); }},
    {"YQZA_MAX_ATTRGROUPS_PER_APPL", [] { return num(getMaxAttrGroupPerAppl()); }},
    {"YQZA_CLEANUP_TRIGGER", [] { return num(getCleanupTrigger()); }},
    {"YQZA_WRITE_OPTLOG", [] { return chr(getWriteOptLog()); }},
    {"YQZA_ACTION_TABLE_NAME", [] { return std::string(getActionTableName()); }},
    {"YQZA_WAIT_UDL", [] { return num(getMaxWaitUDL()); }},
    {"YQZA_VALUES_BUF_SIZE", [] { return num(getMaxValuesBufSize()); }},
    {"YMQ_MAXCOLS", [] { return num(getMaxAttrsPerTable()); }},
    {"YQZA_EMIT_DUP_REC", [] { return num(getEmitDupRec()); }},
    {"YQZA_MAX_DEFERRED_REQUEST", [] { return num(getMaxDeferredRequest()); }},
    {"YQZA_QZC_COMMAND", [] { return chr(getQZCCommand()); }},
    {"YQZA_NODENAME_USAGE_NORMAL", [] { return chr(getNodenameUsageNormal()); }},
    {"YQZA_TIMESTAMP_FORMAT", [] { return chr(getTimestampFormat()); }},
    {"YQZA_DEMAND_REPORT", [] { return chr(getDemandReport()); }},
    {"YQZA_MAX_DEFERRED_REPORT_REQUEST", [] { return num(getMaxDeferredReportRequest()); }},
    {"YQZA_REPORT_REQUEST_EXPIRATION", [] { return num(getReportRequestExpiration()); }},
    {"YQZA_GLOBALIZATION_ENABLED", [] { return chr(getGlobalizationEnabled()); }},
    {"YQZA_TAKE_ACTION_LOGONID", [] { return chr(getTakeActionLogonID()); }},
    {"YQZA_IGNORE_CLEAR_PRIOR_DATA", [] { return chr(getIgnoreClearPriorData()); }},
    {"YQZA_HTTP_USE_QPRT_LOGONID", [] { return chr(getHttpUseLogonID()); }},
    {"YQZP_OUTPUT_DEBUG", [] { return chr(getOutputDebug()); }},
    {"YQZA_USE_HOSTINFO", [] { return chr(getUseHostInfo()); }},
    {"YQZA_ENUMINT_FORMAT", [] { return chr(getEnumIntFormat()); }},
    {"YQZA_STARTUP_DP", [] { return std::string(getStartupDP() ? getStartupDP() : "<unset>"); }},
    {"YQZA_CLIENT_PROCESS", [] { return std::string(getClientProcess() ? getClientProcess() : "<unset>"); }},
    {"YQZA_WAIT_FOR_API_SERVER", [] { return std::string(getWaitForAPIServer() ? getWaitForAPIServer() : "<unset>"); }},
};

// Linear search by name; an unknown name fails the test and returns empty text.
std::string valueOf(const char* variable) {
  for (const auto& g : kGetters)
    if (std::string(g.variable) == variable) return g.get();
  ADD_FAILURE() << "no getter for " << variable;
  return "";
}

// With nothing set every getter gives its default; the three string settings stay null, shown as
// <unset>, and no atomic situations text is kept.
TEST_F(SettingsTest, DefaultsWhenUnset) {
  readAgentSettings();
  const std::vector<std::pair<const char*, std::string>> defaults = {
      {"YQZA_MAX_EVENT_ENTRIES", "100"}, {"YQZA_MAX_APPLICATIONS", "64"}, {"YQZA_MAX_ATTRGROUPS_PER_APPL", "64"},
      {"YQZA_CLEANUP_TRIGGER", "10"}, {"YQZA_WRITE_OPTLOG", "Y"}, {"YQZA_ACTION_TABLE_NAME", "QFG6034300"},
      {"YQZA_WAIT_UDL", "15"}, {"YQZA_VALUES_BUF_SIZE", "8192"}, {"YMQ_MAXCOLS", "64"}, {"YQZA_EMIT_DUP_REC", "1"},
      {"YQZA_MAX_DEFERRED_REQUEST", "512"}, {"YQZA_QZC_COMMAND", "N"}, {"YQZA_NODENAME_USAGE_NORMAL", "N"},
      {"YQZA_TIMESTAMP_FORMAT", "Y"}, {"YQZA_DEMAND_REPORT", "N"}, {"YQZA_MAX_DEFERRED_REPORT_REQUEST", "256"},
      {"YQZA_REPORT_REQUEST_EXPIRATION", "15"}, {"YQZA_GLOBALIZATION_ENABLED", "Y"},
      {"YQZA_TAKE_ACTION_LOGONID", "N"}, {"YQZA_IGNORE_CLEAR_PRIOR_DATA", "N"}, {"YQZA_HTTP_USE_QPRT_LOGONID", "Y"},
      {"YQZP_OUTPUT_DEBUG", "N"}, {"YQZA_USE_HOSTINFO", "N"}, {"YQZA_ENUMINT_FORMAT", "N"},
      {"YQZA_STARTUP_DP", "<unset>"}, {"YQZA_CLIENT_PROCESS", "<unset>"}, {"YQZA_WAIT_FOR_API_SERVER", "<unset>"},
  };
  for (const auto& [variable, want] : defaults) EXPECT_EQ(valueOf(variable), want) << variable;
  EXPECT_EQ(getAtomicSituationsSetting(), nullptr);
}

// One row: a variable set alone to value before a fresh read, and the text its getter must then
// give.
struct Case {
  const char* variable;
  const char* value;
  std::string want;
  const char* trace;  // a warning that must be written, or null
};

// The rows show the rules: groups per application capped at 256 and values below 2 replaced by the
// default 64, each with a warning; numbers from leading digits, so "abc" and "" give 0 and "42xyz"
// gives 42, with no lower bound on the cleanup trigger; the table name cut to 10 characters; flags
// as the first character typed, NUL when empty; the startup list upper-cased.
TEST_F(SettingsTest, ValuesLimitsAndEmptyTexts) {
  const std::vector<Case> cases = {
      {"YQZA_MAX_ATTRGROUPS_PER_APPL", "300", "256", "exceeds maximum of 256.  256 is in effect."},
      {"YQZA_MAX_ATTRGROUPS_PER_APPL", "1", "64", "is too low.  Default 64 is in effect."},
      {"YQZA_MAX_ATTRGROUPS_PER_APPL", "2", "2", nullptr},
      {"YQZA_MAX_ATTRGROUPS_PER_APPL", "256", "256", nullptr},
      {"YQZA_MAX_EVENT_ENTRIES", "abc", "0", nullptr},   // no digits: 0, not the default
      {"YQZA_MAX_EVENT_ENTRIES", "42xyz", "42", nullptr},
      {"YQZA_VALUES_BUF_SIZE", "", "0", nullptr},
      {"YQZA_CLEANUP_TRIGGER", "-3", "-3", nullptr},
      {"YQZA_ACTION_TABLE_NAME", "ABCDEFGHIJKLMN", "ABCDEFGHIJ", nullptr},
      {"YQZA_ACTION_TABLE_NAME", "SHORT", "SHORT", nullptr},
      {"YQZA_WRITE_OPTLOG", "no", "n", nullptr},         // first character, no case folding
      {"YQZA_TAKE_ACTION_LOGONID", "", std::string(1, '\0'), nullptr},
      {"YQZA_USE_HOSTINFO", "", std::string(1, '\0'), nullptr},
      {"YQZA_GLOBALIZATION_ENABLED", "no", "n", nullptr},
      {"YQZA_GLOBALIZATION_ENABLED", "No", "N", nullptr},
      {"YQZA_DEMAND_REPORT", "Yes", "Y", nullptr},
      {"YQZA_STARTUP_DP", "apis,snmp", "APIS,SNMP", nullptr},
      {"YQZA_STARTUP_DP", "", "", nullptr},
      {"YQZA_CLIENT_PROCESS", "run me", "run me", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.variable) + "=" + c.value);
    // Without the reset readAgentSettings would keep the values it read first and ignore the new
    // variable.
    resetAgentSettings();
    // Drops earlier trace lines so the warning search sees only this row's.
    QTR1_TakeLines();
    setenv(c.variable, c.value, 1);
    readAgentSettings();
    EXPECT_EQ(valueOf(c.variable), c.want);
    if (c.trace) {
      EXPECT_TRUE(traced(c.trace));
    }
    // Unset after the row so the next row's variable is the only one set.
    unsetenv(c.variable);
  }
}

// Once YQZ0_UpdateProductSpec(0, "on") succeeds, the unset group limit defaults to 256 instead of
// 64.
TEST_F(SettingsTest, PersonalityModeRaisesTheGroupDefault) {
  ASSERT_NE(YQZ0_UpdateProductSpec(0, "on"), 0);
  readAgentSettings();
  EXPECT_EQ(getMaxAttrGroupPerAppl(), 256);
}

// A 300-character list comes back as its first 255 characters, upper-cased.
TEST_F(SettingsTest, LongStartupListIsCutTo255) {
  setenv("YQZA_STARTUP_DP", std::string(300, 'a').c_str(), 1);
  readAgentSettings();
  EXPECT_EQ(std::string(getStartupDP()), std::string(255, 'A'));
}

// readGlobalizationSetting fixes the globalization flag while its variable is still unset, so it
// stays 'Y' after the variable is set and settings are read again. A second read also keeps the
// first event-entry limit, while a setter still changes a value that was already read.
TEST_F(SettingsTest, EachVariableIsReadOnce) {
  setenv("YQZA_MAX_EVENT_ENTRIES", "5", 1);
  readGlobalizationSetting();
  setenv("YQZA_GLOBALIZATION_ENABLED", "N", 1);
  readAgentSettings();
  EXPECT_EQ(getMaxEventEntries(), 5);
  EXPECT_EQ(getGlobalizationEnabled(), 'Y');  // fixed before it was set
  setenv("YQZA_MAX_EVENT_ENTRIES", "6", 1);
  readAgentSettings();
  EXPECT_EQ(getMaxEventEntries(), 5);
  setDemandReport('Y');
  readAgentSettings();
  EXPECT_EQ(getDemandReport(), 'Y');
}

// The agent's own copy is cut to its first 16 characters, "de_DE_extremely_", while the product
// spec entry and the trace get the full text.
TEST_F(SettingsTest, AgentLocaleIsCutAndPublished) {
  setenv("AGENT_LOCALE", "de_DE_extremely_long_locale", 1);
  readAgentSettings();
  EXPECT_STREQ(getAgentLocale(), "de_DE_extremely_");
  EXPECT_STREQ(YQZ0_QueryProductSpec(47), "de_DE_extremely_long_locale");
  EXPECT_TRUE(traced("Assigned <de_DE_extremely_long_locale> as default agent locale"));
}

// Each call returns the counter plus one; after the largest int32, 2147483647, the next ID is 1,
// so 0 and negatives are never handed out.
TEST_F(SettingsTest, ActionIdsWrapToOne) {
  setActionIDCounter(0);
  EXPECT_EQ(getNextActionID(), 1);
  EXPECT_EQ(getNextActionID(), 2);
  setActionIDCounter(2147483646);
  EXPECT_EQ(getNextActionID(), 2147483647);
  EXPECT_EQ(getNextActionID(), 1);
  EXPECT_EQ(getNextActionID(), 2);
}

// Four threads take 5000 IDs each starting from 0; sorted, the 20000 values hold no duplicate and
// run from 1 to 20000, so no increment is lost or repeated under contention.
TEST_F(SettingsTest, ActionIdsAreUniqueAcrossThreads) {
  setActionIDCounter(0);
  std::vector<std::vector<int32_t>> got(4);
  std::vector<std::thread> threads;
  for (auto& g : got)
    threads.emplace_back([&g] {
      for (int i = 0; i < 5000; ++i) g.push_back(getNextActionID());
    });
  for (auto& t : threads) t.join();
  std::vector<int32_t> all;
  for (auto& g : got) all.insert(all.end(), g.begin(), g.end());
  std::sort(all.begin(), all.end());
  EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end());
  EXPECT_EQ(all.front(), 1);
  EXPECT_EQ(all.back(), 20000);
}

// added is both what the parse returns and the list size afterwards; each text in errors must
// appear in some trace line.
struct AtomicCase {
  const char* setting;
  std::vector<std::pair<std::string, int>> want;  // found by name, first entry's column
  int added;
  std::vector<const char*> errors;
};

// The rows show: an entry needs a name and a column, and only columns from 1 to 63 are kept here;
// a repeated name with the same column is refused, while a new column is added with a warning;
// empty entries, stray colons and leading blanks are skipped, but a name of only blanks is an
// error; a 40-character name is reported as having no column.
TEST_F(SettingsTest, AtomicSituationsSetting) {
  const std::string longName(40, 'L');
  const std::string tooLong = longName + ":3";
  const std::vector<AtomicCase> cases = {
      {"SIT_A:3,:5,SIT_B,SIT_C:0",
       {{"SIT_A", 3}},
       1,
       {"Error: column number not specified for atomic situation <5>",
        "Error: column number not specified for atomic situation <SIT_B>",
        "Error: invalid column value <0> specified for atomic situation <SIT_C>"}},
      {"SIT1:3,SIT1:3", {{"SIT1", 3}}, 1, {"Error: unable to add duplicate atomicSituationEntry for situation <SIT1> columnNumber 3"}},
      {"SIT1:3,SIT1:4", {{"SIT1", 3}}, 2, {"Warning: an atomicSituationEntry object already exists for situation <SIT1>"}},
      {tooLong.c_str(), {}, 0, {"Error: column number not specified for atomic situation"}},
      {",,::  SIT_D:7,,", {{"SIT_D", 7}}, 1, {}},
      {"::,  :4", {}, 0, {"Error: invalid situation name:column number specification in <::>",
                          "Error: invalid situation name:column number specification in <  :4>"}},
      {"SIT_E:64", {}, 0, {"Error: invalid column value <64>"}},
      {"SIT_F:63", {{"SIT_F", 63}}, 1, {}},
      {"SIT_G:", {}, 0, {"Error: column number not specified for atomic situation <SIT_G>"}},
  };
  for (const AtomicCase& c : cases) {
    SCOPED_TRACE(c.setting);
    QTR1_TakeLines();
    // A fresh list per row, so counts and duplicates do not carry over.
    atomicSituationList list;
    EXPECT_EQ(parseAtomicSituations(&list, c.setting), c.added);
    EXPECT_EQ(list.getNoOfElements(), c.added);
    for (const auto& [name, column] : c.want) {
      atomicSituationEntry* e = list.findEntry(name.c_str());
      ASSERT_NE(e, nullptr) << name;
      EXPECT_EQ(e->getColumnNumber(), column);
    }
    const auto lines = QTR1_TakeLines();
    for (const char* err : c.errors) {
      bool found = false;
      for (const auto& l : lines) found |= l.find(err) != std::string::npos;
      EXPECT_TRUE(found) << err;
    }
  }
}

TEST_F(SettingsTest, AtomicSituationsBeyondTheLengthLimitAreNotProcessed) {
  // Of the first 4,095 characters the last entry is cut short; counting a
  // separator after each entry, the running length reaches 4,096 there.
  std::string setting = "S";
  // One "S" then 820 five-character entries gives 4101 characters, past the 4,095 counted in the
  // comment above.
  for (int i = 0; i < 820; ++i) setting += "S1:1,";
  atomicSituationList list;
  parseAtomicSituations(&list, setting.c_str());
  bool traced = false;
  for (const auto& l : QTR1_TakeLines())
    traced |= l.find("length exceeds maximum allowed length of 4096") != std::string::npos;
  EXPECT_TRUE(traced);
}

// processAtomicSituations parses the text readAgentSettings kept into the list set with
// setAtomicSituationList: with no list it returns 0, with one it adds SIT_Z and returns 1.
TEST_F(SettingsTest, ProcessAtomicSituationsUsesTheGlobalList) {
  setenv("YQZA_ATOMIC_SITUATIONS", "SIT_Z:2", 1);
  readAgentSettings();
  EXPECT_EQ(processAtomicSituations(), 0);  // no list yet
  atomicSituationList list;
  setAtomicSituationList(&list);
  EXPECT_EQ(processAtomicSituations(), 1);
  // Cleared before the local list is destroyed, so the global no longer points at it.
  setAtomicSituationList(nullptr);
  ASSERT_NE(list.findEntry("SIT_Z"), nullptr);
}

}  // namespace
