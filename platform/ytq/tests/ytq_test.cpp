/*
 * Checks that ytq deadlines keep tv_nsec below one second, and that condition waits time out
 * without a signal but wake when another thread sets a flag under the shared mutex.
 */
#include "ytq.h"

#include <gtest/gtest.h>

namespace {

struct Shared {
  pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
  pthread_cond_t cond = PTHREAD_COND_INITIALIZER;
  bool flag = false;
};

TEST(Ytq, DeadlineIsNormalised) {
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  // 1999 ms adds 1 s and 999,000,000 ns, which carries into tv_sec whenever now's tv_nsec is above
  // 1,000,000.
  struct timespec d = ytq_deadlineAfterMs(1999);
  EXPECT_GE(d.tv_nsec, 0);
  EXPECT_LT(d.tv_nsec, 1000000000L);
  int64_t deltaMs = (d.tv_sec - now.tv_sec) * 1000 + (d.tv_nsec - now.tv_nsec) / 1000000;
  EXPECT_GE(deltaMs, 1999);
  EXPECT_LT(deltaMs, 2999);
  struct timespec past = ytq_deadlineAfterMs(-50);
  // A negative delay is clamped to zero, giving about now.
  EXPECT_LE(past.tv_sec, now.tv_sec + 1);
}

TEST(Ytq, ConditionWaitTimesOutWithoutSignal) {
  Shared s;
  pthread_mutex_lock(&s.mutex);
  EXPECT_EQ(ytq_condWaitMs(&s.cond, &s.mutex, 20), ETIMEDOUT);
  struct timespec past = ytq_deadlineAfterMs(0);
  EXPECT_EQ(ytq_condWaitUntil(&s.cond, &s.mutex, &past), ETIMEDOUT);
  pthread_mutex_unlock(&s.mutex);
}

void* signaller(void* arg) {
  Shared* s = static_cast<Shared*>(arg);
  pthread_yield();
  pthread_mutex_lock(&s->mutex);
  s->flag = true;
  pthread_cond_signal(&s->cond);
  pthread_mutex_unlock(&s->mutex);
  return nullptr;
}

TEST(Ytq, ConditionWaitSeesSignalBeforeDeadline) {
  Shared s;
  pthread_t t;
  // With the mutex held first, the signaller can set the flag only after the wait releases it.
  pthread_mutex_lock(&s.mutex);
  ASSERT_EQ(pthread_create(&t, nullptr, signaller, &s), 0);
  struct timespec deadline = ytq_deadlineAfterMs(30000);
  int rc = 0;
  while (!s.flag && rc == 0) rc = ytq_condWaitUntil(&s.cond, &s.mutex, &deadline);
  EXPECT_EQ(rc, 0);
  EXPECT_TRUE(s.flag);
  pthread_mutex_unlock(&s.mutex);
  pthread_join(t, nullptr);
}

}  // namespace
