/*
 * Builds the recursive lock from a mutex that guards owner, depth and waiters, and a condition
 * variable that contenders sleep on. The mutex is held only briefly, never for as long as the lock
 * is owned.
 */
#include "QYOGX_RecursiveLock.h"

QYOGX_RecursiveLock::QYOGX_RecursiveLock() {
  pthread_mutex_init(&mutex, nullptr);
  pthread_cond_init(&cond, nullptr);
}

QYOGX_RecursiveLock::~QYOGX_RecursiveLock() {
  pthread_cond_destroy(&cond);
  pthread_mutex_destroy(&mutex);
}

void QYOGX_RecursiveLock::Lock() {
  pthread_t self = pthread_self();
  pthread_mutex_lock(&mutex);
  if (depth != 0 && pthread_equal(owner, self)) {
    ++depth;
    pthread_mutex_unlock(&mutex);
    return;
  }
  if (depth != 0) {
    ++waiters;
    while (depth != 0) pthread_cond_wait(&cond, &mutex);
    --waiters;
  }
  owner = self;
  depth = 1;
  pthread_mutex_unlock(&mutex);
}

void QYOGX_RecursiveLock::Unlock() {
  pthread_mutex_lock(&mutex);
  // Example: the owner locks twice, so depth is 2. Its first Unlock leaves depth 1 and the lock
  // still held.
  --depth;
  if (depth == 0 && waiters != 0) pthread_cond_signal(&cond);
  pthread_mutex_unlock(&mutex);
}
