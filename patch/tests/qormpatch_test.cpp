#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <string>

#include "QormPatch.h"
#include "Util.h"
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

TEST_F(SetHomeDirTest, AMissingHomeEndsTheProgramWithTwo) {
  TempDir parent;
  std::string home = parent.file("absent");
  EXPECT_EXIT(setHomeDir(home), ::testing::ExitedWithCode(2),
              "^Invalid path to QORM home: " + home + "/\n$");
}

}  // namespace
