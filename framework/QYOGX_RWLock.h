// Reader/writer lock that favours readers: readers wait only while a writer
// holds the lock, never for writers that wait, so a steady stream of readers
// can keep a writer waiting. Waits release the internal mutex when the
// thread is cancelled.
#pragma once

#include <pthread.h>

class QYOGX_RWLock {
 public:
  // 1 takes a reader lock at once, 2 a writer lock; anything else leaves the
  // lock free.
  explicit QYOGX_RWLock(int initial = 0);
  ~QYOGX_RWLock();
  QYOGX_RWLock(const QYOGX_RWLock&) = delete;
  QYOGX_RWLock& operator=(const QYOGX_RWLock&) = delete;

  void GetReaderLock();
  void ReleaseReaderLock();
  void GetWriterLock();
  void ReleaseWriterLock();

 private:
  void Lock() { pthread_mutex_lock(&mutex); }
  void Unlock() { pthread_mutex_unlock(&mutex); }
  static void leaveWriterWait(void* self);

  pthread_cond_t readersCond;
  pthread_cond_t writersCond;
  pthread_mutex_t mutex;
  int state = 0;           // readers holding (> 0), -1 while a writer holds, 0 free
  int waitingWriters = 0;  // writers inside GetWriterLock
};
