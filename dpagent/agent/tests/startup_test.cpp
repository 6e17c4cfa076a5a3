// Start-up decisions: which providers start, the instance name, the
// heartbeat probe name.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "QF_Main.h"
#include "qtr1.h"
#include "yqz0.h"

namespace {

// One row of the table-driven start-up test; each pointer field left null means that setting or
// product item is not given at all, which is different from giving an empty text (compare
// ProductListEmpty with ProductListMissing).
struct ProviderCase {
  const char* label;
  std::vector<const char*> args;  // after the program name
  const char* startupDP;          // null: unset
  const char* item0;              // null: absent
  const char* item17;             // null: absent
  QFChooseResult result;
  std::string slots;              // "NAME/type" joined by blanks
  std::vector<std::string> traced;     // lines expected in the trace
  std::vector<std::string> notTraced;  // texts no line may hold
};

// Joins "NAME/type" pairs with single blanks, e.g. slots SNMP type 7 and ODBC type 4 give "SNMP/7
// ODBC/4"; a count of zero or below gives "", which is what the cases that start nothing expect.
std::string describe(const DPslot* slots, int count) {
  std::string out;
  for (int i = 0; i < count; ++i) {
    if (!out.empty()) out += ' ';
    out += slots[i].name + std::string("/") + std::to_string(slots[i].type);
  }
  return out;
}

// Product items and the memory trace sink are process-wide, so each case starts from a reset spec
// and an installed sink and undoes both afterwards; otherwise items set by one case would leak
// into the next.
class ChooseProvidersTest : public ::testing::TestWithParam<ProviderCase> {
 protected:
  void SetUp() override {
    YQZ0_ResetProductSpec();
    QTR1_InstallMemorySink();
  }
  void TearDown() override {
    QTR1_RemoveMemorySink();
    YQZ0_ResetProductSpec();
  }
};

TEST_P(ChooseProvidersTest, Chooses) {
  const ProviderCase& c = GetParam();
  if (c.item0 != nullptr) {
    ASSERT_TRUE(YQZ0_UpdateProductSpec(0, c.item0));
  }
  if (c.item17 != nullptr) {
    ASSERT_TRUE(YQZ0_UpdateProductSpec(YQZ2_DP_TO_START, c.item17));
  }
  // storage is filled completely before any pointer is taken, because growing the vector moves its
  // strings and short strings keep their characters inline, which would leave argv pointing at
  // moved-from buffers.
  std::vector<std::string> storage = {"yqza610"};
  for (const char* a : c.args) storage.push_back(a);
  std::vector<char*> argv;
  for (std::string& s : storage) argv.push_back(&s[0]);
  // argv ends with a null entry as main's does, while the argc passed below counts only the
  // strings, program name included.
  argv.push_back(nullptr);

  DPslot slots[QF_MAX_DP_SLOTS];
  // Starts at -1 so that if chooseProviders never writes the count, describe gives "" and the
  // started loop checks nothing, and the slots comparison then exposes it.
  int count = -1;
  // Drops lines traced while the product items were set, so only lines written by chooseProviders
  // are examined.
  QTR1_TakeLines();
  EXPECT_EQ(c.result, chooseProviders(static_cast<int>(storage.size()), argv.data(), c.startupDP,
                                      slots, &count));
  EXPECT_EQ(c.slots, describe(slots, count));
  // chooseProviders only decides which providers to use; every slot it fills is expected to come
  // back not started.
  for (int i = 0; i < count; ++i) EXPECT_EQ(0, slots[i].started);

  const std::vector<std::string> lines = QTR1_TakeLines();
  for (const std::string& want : c.traced) {
    bool found = false;
    // Expected lines must match a trace line exactly, while notTraced texts below only need to
    // appear anywhere inside a line to fail.
    for (const std::string& line : lines) found = found || line == want;
    EXPECT_TRUE(found) << "missing trace: " << want;
  }
  for (const std::string& text : c.notTraced)
    for (const std::string& line : lines) EXPECT_EQ(std::string::npos, line.find(text)) << line;
}

// Worked pair: arguments TEST FILE with setting HTTP give FILE/2, but TEST FILE TEST gives HTTP/3,
// so a trailing TEST lets the setting take over. In AsfsRefusesSockFileScrpButNotPost, SOCK, FILE
// and SCRP are dropped while POST, named before ASFS, is kept in front of it.
const ProviderCase kCases[] = {
    {"NoArgumentsStartAsfs", {}, nullptr, nullptr, nullptr, QF_CHOOSE_OK, "ASFS/1", {}, {}},
    {"OnlyTestStartsAsfs", {"TEST"}, nullptr, nullptr, nullptr, QF_CHOOSE_OK, "ASFS/1", {}, {}},
    {"TestInLowerCase", {"test"}, nullptr, nullptr, nullptr, QF_CHOOSE_OK, "ASFS/1", {}, {}},
    {"SettingReplacesNoArguments", {}, "SNMP, ODBC", nullptr, nullptr, QF_CHOOSE_OK,
     "SNMP/7 ODBC/4", {}, {}},
    {"SettingReplacesTestOnly", {"TEST"}, "snmp, odbc", nullptr, nullptr, QF_CHOOSE_OK,
     "SNMP/7 ODBC/4", {}, {}},
    {"ArgumentsWinOverSetting", {"TEST", "FILE"}, "HTTP", nullptr, nullptr, QF_CHOOSE_OK, "FILE/2",
     {}, {}},
    {"LastArgumentTestLetsSettingReplace", {"TEST", "FILE", "TEST"}, "HTTP", nullptr, nullptr,
     QF_CHOOSE_OK, "HTTP/3", {}, {}},
    {"AsfsRefusesApis", {"TEST", "ASFS", "APIS"}, nullptr, nullptr, nullptr, QF_CHOOSE_OK, "ASFS/1",
     {"Warning: Argument <APIS> is not valid combined with argument ASFS."}, {}},
    {"AsfsRefusesSockFileScrpButNotPost", {"TEST", "SOCK", "POST", "ASFS", "FILE", "SCRP"}, nullptr,
     nullptr, nullptr, QF_CHOOSE_OK, "POST/5 ASFS/1", {}, {}},
    {"RepeatedArgumentWarned", {"TEST", "SNMP", "SNMP"}, nullptr, nullptr, nullptr, QF_CHOOSE_OK,
     "SNMP/7", {"Warning: Argument <SNMP> specified more than once."}, {}},
    {"DuplicateInSettingIgnored", {}, "SNMP,SNMP", nullptr, nullptr, QF_CHOOSE_OK, "SNMP/7",
     {"Warning: Argument <SNMP> has already been specified, duplicate ignored."}, {}},
    {"NodpCancelsEverything", {"TEST", "SNMP", "NODP", "ODBC"}, nullptr, nullptr, nullptr,
     QF_CHOOSE_OK, "", {}, {}},
    {"NodpInSetting", {}, "NODP", nullptr, nullptr, QF_CHOOSE_OK, "", {}, {}},
    {"WbemIsUnsupportedAndInvalid", {"TEST", "WBEM"}, nullptr, nullptr, nullptr, QF_CHOOSE_OK, "",
     {"****Error: WBEM is unsupported DP type",
      "Error: QF Argument 2 <WBEM> of YQZA_STARTUP_DP is invalid."},
     {}},
    {"ServiceNameTokenIgnoredSilently", {"TEST", "DUDIVA_ONE"}, nullptr, nullptr, nullptr,
     QF_CHOOSE_OK, "", {}, {"DUDIVA_ONE"}},
    {"UnknownTokenTraced", {"TEST", "BOGUS"}, nullptr, nullptr, nullptr, QF_CHOOSE_OK, "",
     {"Error: QF Argument 2 <BOGUS> of YQZA_STARTUP_DP is invalid."}, {}},
    {"ProductListNine", {"TEST", "SNMP"}, "ODBC", "1", "9", QF_CHOOSE_OK, "", {}, {}},
    {"ProductListTwo", {"TEST", "SNMP"}, nullptr, "1", "1,7", QF_CHOOSE_OK, "ASFS/1 SNMP/7", {}, {}},
    {"ProductListEmpty", {}, nullptr, "1", "", QF_CHOOSE_OK, "", {}, {}},
    {"ProductListMissing", {}, nullptr, "1", nullptr, QF_CHOOSE_FATAL_EXIT, "",
     {"Error: YQZ0_QueryProductSpec(YQZ2_DP_TO_START) returned NULL.  Exiting..."}, {}},
    {"ProductListWithoutProviders", {}, nullptr, "1", "12,x", QF_CHOOSE_FATAL_EXIT, "",
     {"Error: Found no DPs to start from <12,x>.  Exiting..."}, {}},
};

// Each case is named by its label, so labels must stay unique and consist only of letters, digits
// and underscores for gtest to accept them.
INSTANTIATE_TEST_SUITE_P(Cases, ChooseProvidersTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<ProviderCase>& info) {
                           return std::string(info.param.label);
                         });

// Only the first underscore splits: "yqza610_a_b" gives "a_b", and a trailing underscore gives an
// empty instance that still counts as present.
TEST(InstanceNameTest, TextAfterTheFirstUnderscore) {
  struct Case {
    const char* task;
    bool has;
    const char* instance;
  };
  const Case cases[] = {
      {"yqza610", false, ""},
      {"yqza610_INST1", true, "INST1"},
      {"yqza610_", true, ""},
      {"yqza610_a_b", true, "a_b"},
      {"", false, ""},
  };
  for (const Case& c : cases) {
    // The output starts as "stale" to prove the function overwrites it on every path, including
    // the false ones that must leave it empty.
    std::string instance = "stale";
    EXPECT_EQ(c.has, instanceNameFromTask(c.task, &instance)) << c.task;
    EXPECT_EQ(c.instance, instance) << c.task;
  }
}

// The cases imply a 32-character limit with two characters besides the three parts: 8+20+2+2 is
// exactly 32 and fits, while 10+20+3+2 is 35, so three characters are cut from the left,
// ABCDEFGHIJ becoming DEFGHIJ. A 17-character qyogx hostname makes 32 and keeps the instance
// whole; a long or empty one gives the same cut as the plain host. With a 40-character host the
// excess of 14 exceeds the instance length of 2, so "AB" is kept unchanged.
TEST(HeartbeatTest, InstanceIsCutOnlyWhenTheProbeNameIsTooLong) {
  const std::string host20 = "host5678901234567890";
  struct Case {
    const char* label;
    std::string instance, host, nodeType;
    const char* qyogxHostname;
    std::string expected;
  };
  const Case cases[] = {
      {"fits", "INST", "host", "QZ", nullptr, "INST"},
      {"exactly32", "ABCDEFGH", host20, "QZ", nullptr, "ABCDEFGH"},
      {"cutFromTheLeft", "ABCDEFGHIJ", host20, "QZX", nullptr, "DEFGHIJ"},
      {"shortQyogxHostnameKeepsIt", "ABCDEFGHIJ", host20, "QZX", "h2345678901234567", "ABCDEFGHIJ"},
      {"longQyogxHostnameCuts", "ABCDEFGHIJ", host20, "QZX", "h23456789012345678901", "DEFGHIJ"},
      {"emptyQyogxHostnameCuts", "ABCDEFGHIJ", host20, "QZX", "", "DEFGHIJ"},
      {"instanceNotLongerThanExcessStays", "AB", host20 + host20, "QZ", nullptr, "AB"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.expected, fitHeartbeatInstance(c.instance, c.host, c.nodeType, c.qyogxHostname))
        << c.label;
}

}  // namespace
