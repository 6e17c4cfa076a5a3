/*
 * Checks the error-report helpers against the in-memory trace sink. Each report is a header line
 * with the time, then a line naming the file, line and code. The raising helpers throw a
 * QXE1_Exception whose status the nearest enclosing catch receives. SetUp fixes the clock and time
 * zone so the header text never varies, and installs the sink. TearDown removes the sink, resets
 * the masks and releases the clock so that later tests start from the default trace state.
 */
#include "qyogx_ras.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qkv1.h"
#include "qtr1.h"
#include "qxe1.h"

namespace {

// 14 December 2026 10:05:03 UTC.
constexpr time_t kNow = 1797242703;

class ErrorReportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // UTC0 together with tzset makes the time in the header independent of the machine's own zone.
    setenv("TZ", "UTC0", 1);
    tzset();
    QKV1_SetTestClock(kNow);
    QTR1_InstallMemorySink();
  }
  void TearDown() override {
    QTR1_RemoveMemorySink();
    ASSERT_TRUE(QTR1_SetMasks("0x80"));
    QKV1_ClearTestClock();
  }
  // The report lines, without the frame library's own lines.
  static std::vector<std::string> reportLines() {
    std::vector<std::string> mine;
    // Lines are taken out of the sink, so a later call sees only newer lines; this is why the
    // second report below is found as lines[1] of two.
    for (const std::string& line : QTR1_TakeLines())
      if (line.find("QYOGX") != std::string::npos || line.find("Invariant") != std::string::npos)
        mine.push_back(line);
    return mine;
  }
};

TEST_F(ErrorReportTest, NoThrowReportNamesFileLineAndCodeAndReturns) {
  // The code is printed in decimal: 0x21020002 appears as 553779202.
  qyogx_ras_no_throw_sa(0x21020002, "ygwbutst", 321);
  EXPECT_EQ(reportLines(),
            (std::vector<std::string>{
                "QYOGX FFDC Report: Mon Dec 14 10:05:03 2026",
                "The QYOGX method in file ygwbutst at line 321 detected the error condition: "
                "553779202"}));
  pvc_base_ras_throw_sa(0x21010130, "ygwbutmr", 7);
  std::vector<std::string> lines = reportLines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1],
            "The QYOGX method in file ygwbutmr at line 7 detected the error condition: 553713968");
}

TEST_F(ErrorReportTest, ReportsAreWrittenAtTheErrorLevelOnly) {
  // With ygwburas set to 0x7f, no report line reaches the sink.
  ASSERT_TRUE(QTR1_SetMasks("ygwburas=0x7f"));
  qyogx_ras_no_throw_sa(0x21020002, "ygwbutst", 1);
  EXPECT_TRUE(reportLines().empty());
  // The raise happens whatever the level.
  try {
    QXE1_Frame frame;
    qyogx_ras_throw_sa(0x21020002, "ygwbutst", 2);
    ADD_FAILURE() << "returned from a raise";
  } catch (const QXE1_Exception& e) {
    EXPECT_EQ(e.status(), 0x21020002u);
  }
  EXPECT_TRUE(reportLines().empty());
}

TEST_F(ErrorReportTest, ThrowEndsInTheOuterFramesHandler) {
  // Depth is compared after the catch to show that both frames were popped during unwinding.
  const int depthBefore = QXE1_Thread()->depth;
  std::vector<std::string> reached;
  try {
    QXE1_Frame outer;
    reached.push_back("outer");
    {
      QXE1_Frame inner;
      reached.push_back("inner");
      // The raise leaves both blocks at once, so neither later push runs, and the outer frame's
      // catch receives the status.
      qyogx_ras_throw_sa(0x21020002, "ygwbutst", 55);
      reached.push_back("after the raise");
    }
    reached.push_back("after the inner frame");
  } catch (const QXE1_Exception& e) {
    reached.push_back("outer handler " + std::to_string(e.status()));
  }
  EXPECT_EQ(reached, (std::vector<std::string>{"outer", "inner", "outer handler 553779202"}));
  EXPECT_EQ(QXE1_Thread()->depth, depthBefore);
  std::vector<std::string> lines = reportLines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1],
            "The QYOGX method in file ygwbutst at line 55 detected the error condition: 553779202");
}

TEST_F(ErrorReportTest, InvariantReportsTheConditionAndRaisesItsCode) {
  uint32_t status = 0;
  try {
    QXE1_Frame frame;
    // An invariant raise carries 0x21020000 rather than a caller-given code, and its report has
    // its own header with the condition text in parentheses.
    qyogx_throw_invariant("count >= 0", "ygwbutst", 99);
  } catch (const QXE1_Exception& e) {
    status = e.status();
  }
  EXPECT_EQ(status, 0x21020000u);
  EXPECT_EQ(reportLines(), (std::vector<std::string>{
                               "QYOGX Invariant Violated: Mon Dec 14 10:05:03 2026",
                               "Invariant (count >= 0) in file ygwbutst at line 99."}));
}

}  // namespace
