/*
 * Tests setHomeDir, which publishes the QORM home in BRENWICK_HOME as an absolute path ending in
 * "/", puts quotes around it when it holds a blank, and ends the program with code 2 for a missing
 * folder. TearDown calls restoreTestLog so that later tests see the shared test home and log
 * again.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "patch/QormPatch.h"
#include "patch/Util.h"
#include "patch_test_env.h"

namespace {

class SetHomeDirTest : public ::testing::Test {
 protected:
  void TearDown() override { restoreTestLog(); }
  static std::string published() {
    const char* value = getenv("BRENWICK_HOME");
    return value == nullptr ? "(unset)" : value;
  }
};

TEST_F(SetHomeDirTest, PublishesTheHomeWithATrailingSlash) {
  TempDir home;
  setHomeDir(home.path());
  EXPECT_EQ(published(), home.path() + "/");
  setHomeDir(home.path() + "/");
  EXPECT_EQ(published(), home.path() + "/");
}

TEST_F(SetHomeDirTest, AHomeWithABlankIsPublishedQuoted) {
  TempDir parent;
  std::string home = parent.file("my qorm");
  ASSERT_EQ(mkdir(home.c_str(), 0755), 0);
  setHomeDir(home);
  EXPECT_EQ(published(), "\"" + home + "/\"");
  EXPECT_EQ(Util::getHomeDir(), home + "/");
}

TEST_F(SetHomeDirTest, ARelativeHomeIsPublishedAbsolute) {
  TempDir parent;
  // The expected value uses the link-free path of the parent, so that, for example, "home/sub/.."
  // from the parent must come out as real + "/home/".
  const std::string real = std::filesystem::canonical(parent.path()).string();
  ASSERT_EQ(mkdir((real + "/home").c_str(), 0755), 0);
  ASSERT_EQ(mkdir((real + "/home/sub").c_str(), 0755), 0);
  const std::string former = std::filesystem::current_path().string();
  struct Case {
    const char* cwd;  // below the parent
    const char* home;
  } cases[] = {{"", "home"}, {"", "home/"}, {"", "./home"}, {"", "home/sub/.."},
               {"/home", "."}, {"/home", "./"}, {"/home/sub", ".."}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.cwd) + " " + c.home);
    ASSERT_EQ(chdir((real + c.cwd).c_str()), 0);
    setHomeDir(c.home);
    EXPECT_EQ(published(), real + "/home/");
  }
  // The working directory is process-wide, so it is put back for later tests.
  ASSERT_EQ(chdir(former.c_str()), 0);
}

TEST_F(SetHomeDirTest, AMissingHomeEndsTheProgramWithTwo) {
  TempDir parent;
  std::string home = parent.file("absent");
  // EXPECT_EXIT runs setHomeDir in a child process and matches its whole stderr against the
  // anchored pattern.
  EXPECT_EXIT(setHomeDir(home), ::testing::ExitedWithCode(2),
              "^Invalid path to QORM home: " + home + "/\n$");
}

}  // namespace
