// Locks, settings lock, IPC type and instance name of the hub client library.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <thread>

#include "yqz0.h"
#include "yqza.h"

namespace {

TEST(YqzaLock, TakesAndReleasesAndServesConditionWaits) {
  pthread_mutex_t mutex;
  pthread_cond_t cond;
  ASSERT_EQ(YQZ0_InitializeMutex(&mutex), 0);
  ASSERT_EQ(YQZ0_InitializeCondVar(&cond), 0);
  // Written only under the mutex, so the main thread's check and its wait cannot miss the signal.
  bool ready = false;
  std::thread signaller([&] {
    ASSERT_EQ(YQZA_GetLock(&mutex, &ready), 0);
    ready = true;
    pthread_cond_signal(&cond);
    ASSERT_EQ(YQZA_ReleaseLock(&mutex, &ready), 0);
  });
  // The main thread holds the lock before waiting; pthread_cond_wait releases it during the wait
  // and takes it back before returning.
  ASSERT_EQ(YQZA_GetLock(&mutex, nullptr), 0);
  while (!ready) ASSERT_EQ(pthread_cond_wait(&cond, &mutex), 0);
  EXPECT_EQ(YQZA_ReleaseLock(&mutex, nullptr), 0);
  signaller.join();
  // Held by someone else: a try from here fails.
  ASSERT_EQ(YQZA_GetLock(&mutex, nullptr), 0);
  // A try from another thread must return EBUSY at once while the lock is held here, not block.
  std::thread other([&] { EXPECT_EQ(pthread_mutex_trylock(&mutex), EBUSY); });
  other.join();
  EXPECT_EQ(YQZA_ReleaseLock(&mutex, nullptr), 0);
  pthread_cond_destroy(&cond);
  pthread_mutex_destroy(&mutex);
}

TEST(YqzaLock, NullMutexIsRefused) {
  EXPECT_EQ(YQZA_GetLock(nullptr, nullptr), EINVAL);
  EXPECT_EQ(YQZA_ReleaseLock(nullptr, nullptr), EINVAL);
}

TEST(YqzaLock, SettingsLockIsUsableFromTheStart) {
  pthread_mutex_t* lock = YQZA_GetEnvVarsInitLock();
  ASSERT_NE(lock, nullptr);
  // Each call returns the same lock.
  EXPECT_EQ(lock, YQZA_GetEnvVarsInitLock());
  ASSERT_EQ(YQZA_GetLock(lock, nullptr), 0);
  EXPECT_EQ(YQZA_ReleaseLock(lock, nullptr), 0);
}

TEST(YqzaIpcType, ComesFromTheSetting) {
  const struct {
    const char* value;
    int want;
  } cases[] = {{nullptr, 1}, {"", 1}, {"1", 1}, {"2", 2}, {"9", 9}};
  for (const auto& c : cases) {
    if (c.value) setenv("YQZA_DCH_IPCTYPE", c.value, 1);
    else unsetenv("YQZA_DCH_IPCTYPE");
    EXPECT_EQ(YQZA_GetIPCtype(), c.want) << (c.value ? c.value : "unset");
  }
  unsetenv("YQZA_DCH_IPCTYPE");
}

TEST(YqzaInstanceName, StoredUnchangedAndEmptyWhenNone) {
  YQZA_SetInstanceName("Inst_01");
  EXPECT_STREQ(YQZA_GetInstanceName(), "Inst_01");
  YQZA_SetInstanceName("");
  EXPECT_STREQ(YQZA_GetInstanceName(), "");
  // 300 characters are stored as the first 255; null is stored as empty.
  YQZA_SetInstanceName(std::string(300, 'n').c_str());
  EXPECT_EQ(std::string(YQZA_GetInstanceName()), std::string(255, 'n'));
  YQZA_SetInstanceName(nullptr);
  EXPECT_STREQ(YQZA_GetInstanceName(), "");
}

}  // namespace
