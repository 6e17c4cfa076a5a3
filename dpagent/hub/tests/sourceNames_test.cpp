// Source names of provider requests: the instance prefix, the cut to 32
// characters from the left, and the warnings that tell why a name changed.
#include "sourceNames.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qtr1.h"
#include "yqz0.h"

// The masks set below, "dchub=0x90" and "dchub=0", address this unit's name, so they decide which
// warnings instanceSourceName traces.
QTR1_UNIT("dchub", "06.10");

namespace {

// Hands the callee this function's trace entry and the unit's current mask, so the traced warnings
// follow whatever mask the test has set.
std::string normalised(const std::string& source, bool tracePrefixing) {
  QTR1_FUNCTION("sourceNamesTest");
  return instanceSourceName(&qtr1_entry, qtr1_mask, source, tracePrefixing);
}

class SourceNamesTest : public ::testing::Test {
 protected:
  // The product spec is reset so that an instance name from an earlier test cannot prefix names
  // here. Taking lines after installing the sink drops any already held.
  void SetUp() override {
    YQZ0_ResetProductSpec();
    QTR1_InstallMemorySink();
    ASSERT_TRUE(QTR1_SetMasks("dchub=0x90"));
    QTR1_TakeLines();
  }
  void TearDown() override {
    QTR1_RemoveMemorySink();
    QTR1_Reload();
    YQZ0_ResetProductSpec();
  }
};

TEST_F(SourceNamesTest, InstancePrefixAndCutFromTheLeft) {
  const std::string s35(35, 'S');
  const std::string a30(30, 'A');
  const std::string prefixed35 = "INST_" + a30;
  const std::string own40 = "INST_" + s35;
  struct Case {
    const char* instance;  // null: none
    std::string source;
    bool tracePrefixing;
    std::string expected;
    std::vector<std::string> lines;
  };
  // Worked case: with instance INST, thirty A's become "INST_" plus thirty, 35 characters. The
  // leftmost 3 are dropped to keep 32, and two warnings are traced. An empty instance adds no
  // prefix, and a name already starting "INST_" is not prefixed again.
  const Case cases[] = {
      {nullptr, "HOST", true, "HOST", {}},
      {nullptr, std::string(32, 'X'), false, std::string(32, 'X'), {}},
      {nullptr, s35, false, s35.substr(3), {"Warning: SourceName length=35 > 32 -> truncating"}},
      {"", "HOST", true, "HOST", {}},
      {"INST", "HOST", false, "INST_HOST", {}},
      {"INST", "HOST", true, "INST_HOST", {"Prepending instance name <INST> to source name <HOST>"}},
      {"INST", "INST_HOST", true, "INST_HOST", {}},
      {"INST",
       a30,
       false,
       prefixed35.substr(3),
       {"Warning: SourceName <" + prefixed35 + "> length=35 > max length=32 -> truncating",
        "Warning: SourceName now equals <" + prefixed35.substr(3) + ">"}},
      // A name that already has the prefix is cut with the single warning.
      {"INST", own40, true, own40.substr(8), {"Warning: SourceName length=40 > 32 -> truncating"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.instance ? c.instance : "(none)") + " / " + c.source);
    ASSERT_NE(YQZ0_UpdateProductSpec(YQZ2_INSTANCE_NAME, c.instance), 0);
    EXPECT_EQ(normalised(c.source, c.tracePrefixing), c.expected);
    // Taking the lines also empties the sink, so the next case starts with none.
    EXPECT_EQ(QTR1_TakeLines(), c.lines);
  }
}

TEST_F(SourceNamesTest, WarningsFollowTheCallersMask) {
  ASSERT_NE(YQZ0_UpdateProductSpec(YQZ2_INSTANCE_NAME, "INST"), 0);
  ASSERT_TRUE(QTR1_SetMasks("dchub=0"));
  // Mask 0 silences the warnings but not the work: 35 characters lose 3 from the left, leaving
  // "T_" and thirty A's.
  EXPECT_EQ(normalised(std::string(30, 'A'), true), "T_" + std::string(30, 'A'));
  EXPECT_TRUE(QTR1_TakeLines().empty());
}

}  // namespace
