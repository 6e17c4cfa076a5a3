// Ending the client process.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <cerrno>

#include "agentProcess.h"
#include "vuvi_names.h"

namespace {

TEST(EndClientProcessTest, EndsAndReapsARunningChild) {
  const long pid = YQZA_StartDPprocess("sleep 30");
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(endClientProcess(pid));
  // Reaped: no zombie is left, the id is gone.
  errno = 0;
  EXPECT_EQ(-1, kill(static_cast<pid_t>(pid), 0));
  EXPECT_EQ(ESRCH, errno);
  EXPECT_EQ(-1, waitpid(static_cast<pid_t>(pid), nullptr, WNOHANG));
}

TEST(EndClientProcessTest, AChildThatEndedByItselfIsReaped) {
  const long pid = YQZA_StartDPprocess("true");
  ASSERT_GT(pid, 0);
  // Wait until it has ended, without reaping it (nobody else does).
  siginfo_t info = {};
  ASSERT_EQ(0, waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT));
  EXPECT_TRUE(endClientProcess(pid));
  EXPECT_EQ(-1, waitpid(static_cast<pid_t>(pid), nullptr, WNOHANG));
  EXPECT_EQ(ECHILD, errno);
}

TEST(EndClientProcessTest, RefusesIdsThatNameNoProcess) {
  EXPECT_FALSE(endClientProcess(0));
  EXPECT_FALSE(endClientProcess(-1));
}

}  // namespace
