#include "patch/HomeLock.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "patch/MessageCatalog.h"
#include "patch_test_env.h"

namespace {

namespace fs = std::filesystem;

class HomeLockTest : public ::testing::Test {
 protected:
  void SetUp() override { _home = _dir.path() + "/"; }
  void TearDown() override { unsetenv("PATCH_DEBUG"); }
  std::string lockFile() const { return _home + "patchlogs/qormpatch.lock"; }

  TempDir _dir;
  std::string _home;
};

TEST_F(HomeLockTest, OneHolderAtATimeUntilItIsReleased) {
  fs::create_directories(_home + "patchlogs");
  StatusRecord status;
  {
    HomeLock first;
    ASSERT_TRUE(first.acquire(_home, &status)) << status.message;
    EXPECT_TRUE(first.acquire(_home, &status));  // held already
    struct stat st;
    ASSERT_EQ(lstat(lockFile().c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    HomeLock second;
    EXPECT_FALSE(second.acquire(_home, &status));
    EXPECT_EQ(status.code, kHomeLocked);
    EXPECT_EQ(status.message, formatMessage("ERROR_PP_LOCKED", _home.c_str()));
  }
  HomeLock after;
  status = StatusRecord();
  EXPECT_TRUE(after.acquire(_home, &status));
  EXPECT_EQ(status.code, 0);
}

TEST_F(HomeLockTest, ALockFileThatCannotBeUsedRefusesTheRun) {
  // A link at the lock file is not followed, and a home without a log
  // folder cannot be locked.
  fs::create_directories(_home + "patchlogs");
  std::string outside = _dir.file("outside");
  writeFile(outside, "kept");
  fs::create_symlink(outside, lockFile());
  StatusRecord status;
  HomeLock throughLink;
  EXPECT_FALSE(throughLink.acquire(_home, &status));
  EXPECT_EQ(status.code, kHomeLocked);
  EXPECT_EQ(status.message,
            formatMessage("ERROR_PP_LOCK_REFUSED", lockFile().c_str(), "is a symbolic link"));
  EXPECT_EQ(readText(outside), "kept");

  fs::remove_all(_home + "patchlogs");
  HomeLock noFolder;
  EXPECT_FALSE(noFolder.acquire(_home, &status));
  EXPECT_EQ(status.message,
            formatMessage("ERROR_PP_LOCK_FILE", lockFile().c_str(), strerror(ENOENT)));
}

TEST_F(HomeLockTest, ALockFileOthersCouldOpenIsRefusedAtOnce) {
  // Whoever can open the file can hold the lock, so a file open to group or
  // others, or owned by another user, is refused, never waited on.
  fs::create_directories(_home + "patchlogs");
  struct Case {
    mode_t mode;
    bool otherOwner;
    const char* why;
  };
  const Case cases[] = {{0644, false, "is open to other users"},
                        {0640, false, "is open to other users"},
                        {0604, false, "is open to other users"},
                        {0600, true, "is owned by another user"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    fs::remove(lockFile());
    writeFile(lockFile(), "");
    ASSERT_EQ(chmod(lockFile().c_str(), c.mode), 0);
    if (c.otherOwner) {
      if (geteuid() != 0) GTEST_SKIP() << "giving a file away needs root";
      ASSERT_EQ(chown(lockFile().c_str(), 65534, 65534), 0);
    }
    StatusRecord status;
    HomeLock lock;
    EXPECT_FALSE(lock.acquire(_home, &status));
    EXPECT_EQ(status.code, kHomeLocked);
    EXPECT_EQ(status.message, formatMessage("ERROR_PP_LOCK_REFUSED", lockFile().c_str(), c.why));
  }
}

TEST_F(HomeLockTest, ANewLockFileIs0600WhateverTheUmask) {
  fs::create_directories(_home + "patchlogs");
  mode_t saved = umask(0);
  StatusRecord status;
  {
    HomeLock lock;
    EXPECT_TRUE(lock.acquire(_home, &status)) << status.message;
  }
  umask(saved);
  struct stat st;
  ASSERT_EQ(stat(lockFile().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

TEST_F(HomeLockTest, TheDebugSettingWithoutALogFolderRunsUnlocked) {
  setenv("PATCH_DEBUG", "1", 1);
  StatusRecord status;
  HomeLock unlocked;
  EXPECT_TRUE(unlocked.acquire(_home, &status));
  EXPECT_FALSE(fs::exists(_home + "patchlogs"));
  // With the folder there, the debug setting locks as any run does.
  fs::create_directories(_home + "patchlogs");
  HomeLock first, second;
  EXPECT_TRUE(first.acquire(_home, &status));
  EXPECT_FALSE(second.acquire(_home, &status));
  EXPECT_EQ(status.code, kHomeLocked);
}

}  // namespace
