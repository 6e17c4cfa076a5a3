// The process environment of every test of this suite, and a check that it
// holds.
#include "AgentTestSupport.h"

namespace agenttest {
bool ProcessEnvironment::analyzerUsed = false;
}  // namespace agenttest

namespace {

const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new agenttest::ProcessEnvironment);

TEST(AgentTestEnvironment, BaseFolderIsTemporaryAndTheClockFixed) {
  ASSERT_NE(nullptr, kEnvironment);
  EXPECT_EQ(0, std::string(getBaseDir()).rfind("/tmp/z6arm", 0)) << getBaseDir();
  EXPECT_EQ(agenttest::kP0 + 30, QKV1_GetTime());
  EXPECT_STREQ("UTC", getenv("TZ"));
}

}  // namespace
