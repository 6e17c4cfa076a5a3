/*
 * Builds the reader/writer lock from one mutex, two condition variables and a signed state count;
 * each method holds the mutex only around its count change or wait. Cleanup handlers pushed around
 * the waits unlock the mutex if the thread is cancelled inside pthread_cond_wait, and pop(1) runs
 * them on the normal path too.
 */
#include "QYOGX_RWLock.h"

namespace {
void unlockMutex(void* mutex) { pthread_mutex_unlock(static_cast<pthread_mutex_t*>(mutex)); }
}  // namespace

QYOGX_RWLock::QYOGX_RWLock(int initial) {
  pthread_mutex_init(&mutex, nullptr);
  pthread_cond_init(&readersCond, nullptr);
  pthread_cond_init(&writersCond, nullptr);
  if (initial == 1)
    GetReaderLock();
  else if (initial == 2)
    GetWriterLock();
}

QYOGX_RWLock::~QYOGX_RWLock() {
  pthread_cond_destroy(&readersCond);
  pthread_cond_destroy(&writersCond);
  pthread_mutex_destroy(&mutex);
}

void QYOGX_RWLock::GetReaderLock() {
  Lock();
  pthread_cleanup_push(unlockMutex, &mutex);
  while (state < 0) pthread_cond_wait(&readersCond, &mutex);
  ++state;
  pthread_cleanup_pop(1);
}

void QYOGX_RWLock::ReleaseReaderLock() {
  Lock();
  // The last reader to leave wakes one writer.
  if (--state == 0) pthread_cond_signal(&writersCond);
  Unlock();
}

// Runs when a writer leaves GetWriterLock, also when it is cancelled while
// waiting.
void QYOGX_RWLock::leaveWriterWait(void* self) {
  QYOGX_RWLock* rw = static_cast<QYOGX_RWLock*>(self);
  if (--rw->waitingWriters == 0 && rw->state >= 0) pthread_cond_broadcast(&rw->writersCond);
  rw->Unlock();
}

void QYOGX_RWLock::GetWriterLock() {
  Lock();
  ++waitingWriters;
  pthread_cleanup_push(leaveWriterWait, this);
  while (state != 0) pthread_cond_wait(&writersCond, &mutex);
  state = -1;
  pthread_cleanup_pop(1);
}

void QYOGX_RWLock::ReleaseWriterLock() {
  Lock();
  state = 0;
  // A releasing writer hands over to a waiting writer first; readers are woken only when no writer
  // waits.
  if (waitingWriters > 0)
    pthread_cond_signal(&writersCond);
  else
    pthread_cond_broadcast(&readersCond);
  Unlock();
}
