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

TEST_F(HomeLockTest, AnotherOwnersLockFileIsRefusedAtOnce) {
  // Whoever can open the file can hold the lock: one owned by another user
  // is refused, never waited on.
  if (geteuid() != 0) GTEST_SKIP() << "giving a file away needs root";
  fs::create_directories(_home + "patchlogs");
  writeFile(lockFile(), "");
  ASSERT_EQ(chmod(lockFile().c_str(), 0600), 0);
  ASSERT_EQ(chown(lockFile().c_str(), 65534, 65534), 0);
  StatusRecord status;
  HomeLock lock;
  EXPECT_FALSE(lock.acquire(_home, &status));
  EXPECT_EQ(status.code, kHomeLocked);
  EXPECT_EQ(status.message, formatMessage("ERROR_PP_LOCK_REFUSED", lockFile().c_str(),
                                          "is owned by another user"));
}

// The running user's own lock file that an earlier version or a umask left
// open to others: a fresh 0600 file takes its place, so that no descriptor
// another user opened on it holds the new lock, and the run goes on.
TEST_F(HomeLockTest, AnOwnLockFileOpenToOthersIsReplacedByAFresh0600One) {
  fs::create_directories(_home + "patchlogs");
  for (mode_t mode : {0644, 0640, 0604, 0666}) {
    SCOPED_TRACE(mode);
    fs::remove(lockFile());
    writeFile(lockFile(), "");
    ASSERT_EQ(chmod(lockFile().c_str(), mode), 0);
    struct stat before, after;
    ASSERT_EQ(stat(lockFile().c_str(), &before), 0);
    StatusRecord status;
    HomeLock lock;
    ASSERT_TRUE(lock.acquire(_home, &status)) << status.message;
    ASSERT_EQ(stat(lockFile().c_str(), &after), 0);
    EXPECT_EQ(after.st_mode & 07777, 0600u);
    EXPECT_NE(after.st_ino, before.st_ino);
    HomeLock second;
    EXPECT_FALSE(second.acquire(_home, &status));
    EXPECT_EQ(status.message, formatMessage("ERROR_PP_LOCKED", _home.c_str()));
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
