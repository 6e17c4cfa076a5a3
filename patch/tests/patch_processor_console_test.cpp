// A command-line component patch waits for the configuration console. These
// tests start a process named like it, so they hold the ycz_console lock.
#include <gtest/gtest.h>

#include <filesystem>

#include "patch/MessageCatalog.h"
#include "patch_processor_fixture.h"
#include "win_process.h"

namespace {

TEST_F(PatchProcessorTest, ARunningConsoleRefusesACommandLineComponentPatch) {
  resetInstallation({{"ycz_cli.ver", "cz", "06200000", "CLI_COMPONENT"}}, {});
  std::string path = install.path("patches/ycz_winnt_qbnx_fp0001.cab");
  auto processor = processorFor(path);
  StatusRecord status;

  ::testing::internal::CaptureStderr();
  EXPECT_TRUE(processor->checkForActivePrograms(&status));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(status.code, 0);

  std::string console = install.path("yuzconfg.exe");
  std::filesystem::copy_file(WIN_TEST_CHILD, console);
  win::ChildProcess child;
  ASSERT_TRUE(child.start(win::quoteArgument(console) + " sleep 20000", {}));
  ::testing::internal::CaptureStderr();
  bool passed = processor->checkForActivePrograms(&status);
  std::string err = ::testing::internal::GetCapturedStderr();
  // An agent patch does not look at the console.
  auto agentPatch = processorFor(install.path("patches/yqz_winnt_qvma_fp0001.cab"));
  StatusRecord agentStatus;
  EXPECT_TRUE(agentPatch->checkForActivePrograms(&agentStatus));
  EXPECT_TRUE(child.kill());
  EXPECT_TRUE(child.wait(5000));

  EXPECT_FALSE(passed);
  EXPECT_EQ(status.code, 37);
  EXPECT_EQ(status.message, "");
  EXPECT_EQ(err, "\n\n" + formatMessage("ERROR_MQHUB_RUNNING", path.c_str()) + "\n");
  EXPECT_EQ(agentStatus.code, 0);
}

}  // namespace
