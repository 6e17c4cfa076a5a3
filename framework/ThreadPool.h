// A pool of worker threads serving one task list in arrival order.
//
// With no worker (a count of 0, no thread storage, or no thread could be
// started) the pool is in single-thread mode: Enqueue runs the task in the
// caller before it returns. The owner deletes the pool; the destructor ends
// the workers and frees tasks that never ran.
#pragma once

#include <pthread.h>

#include <cstdint>

#include "LinkedList.h"
#include "ThreadTask.h"

// The task list: ThreadTask* in arrival order, locked by the pool's mutex.
class ThreadTaskList : public LinkedList {
 public:
  ThreadTaskList();
  ~ThreadTaskList() override;
  ThreadTask* RemoveFirst() { return static_cast<ThreadTask*>(LinkedList::RemoveFirst()); }
};

class ThreadPool {
 public:
  explicit ThreadPool(int threadCount);
  // Done, then waits for every started worker but the calling one and
  // frees the tasks still queued.
  virtual ~ThreadPool();
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  // 0 when queued (one waiting worker is woken) or run inline; 1 when the
  // pool is done or the list refuses the task (the task is freed unrun);
  // QYOGX_NO_MEMORY (after an error report) when no task can be allocated.
  int Enqueue(ThreadTaskFn function, void* argument);
  // Workers end; tasks still queued never run.
  void Done();
  // Frees every queued task without running it. REQUIRES: mutex held.
  void Clear();

  // Workers started at construction; 0 in single-thread mode.
  int StartedThreads() const { return _started; }
  // Workers started and not yet ended.
  int ThreadCount();
  // Tasks queued and not yet taken.
  int QueuedTasks();

 protected:
  pthread_mutex_t _mutex;

 private:
  static void* startThread(void* pool);

  ThreadTaskList _tasks;
  pthread_t* _threads = nullptr;  // the started workers, _started of them
  pthread_cond_t _condition;
  uint16_t _threadCount = 0;  // guarded by _mutex
  uint16_t _done = 0;         // guarded by _mutex
  int _started = 0;
};
