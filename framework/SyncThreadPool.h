// A pool of worker threads with one task queue per target.
//
// A SYNC task runs alone within its queue: while it runs the queue is busy
// and no worker takes a task from it. A PRIO task jumps to the head of its
// queue and does not make the queue busy. Queues are served in the order
// they got work (the waiter list).
//
// Lifetime: a pool with workers deletes itself. Its owner calls Done and
// forgets it; the last worker to end runs the destructor. A pool without
// workers (a count of 0, no thread storage, or no thread could be started)
// runs every task inline and is deleted by its owner.
#pragma once

#include <pthread.h>

#include <cstdint>

#include "LinkedList.h"
#include "ThreadTask.h"

// One target's tasks, locked by the pool's mutex.
class SyncTaskQueue : public LinkedList {
 public:
  SyncTaskQueue();
  ~SyncTaskQueue() override;
  // The first task; taking a SYNC task makes the queue busy.
  ThreadTask* RemoveFirst();

  int16_t busy = 0;  // 1 while a SYNC task of this queue runs
};

// Queues that have work, in arrival order (a queue may appear more than once).
class SyncWaiterList : public LinkedList {
 public:
  SyncWaiterList();
  ~SyncWaiterList() override;
  // 0, or 1 for a null queue or when it cannot be appended.
  int EnqueueWaiter(SyncTaskQueue* queue);
  SyncTaskQueue* RemoveFirst() { return static_cast<SyncTaskQueue*>(LinkedList::RemoveFirst()); }
};

class SyncThreadPool {
 public:
  explicit SyncThreadPool(int threadCount);
  // Run by the last worker to end, or by the owner of a pool without
  // workers (StartedThreads() == 0).
  virtual ~SyncThreadPool();
  SyncThreadPool(const SyncThreadPool&) = delete;
  SyncThreadPool& operator=(const SyncThreadPool&) = delete;

  // The status of the last threads-library call.
  int Init(int threadCount);
  // 0 with the new queue's index, or 1 with -1 when no storage.
  int CreateSyncTaskQueue(int* index);
  // `queue` is one CreateSyncTaskQueue returned; the caller checks it.
  // `flag` THREADTASK_PRIO puts the task at the head, THREADTASK_SYNC at the
  // tail. 0 when queued or run inline (no workers); QYOGX_NO_MEMORY when no
  // task can be allocated; 1 when the queue refuses the task (it is freed)
  // or the queue cannot be put on the waiter list (the task stays queued).
  int Enqueue(ThreadTaskFn function, void* request, int queue, int16_t flag);
  // Frees every queued task unrun and ends the workers. With workers the
  // pool then deletes itself; the caller must not use it again.
  void Done();
  int Lock();
  int Unlock();
  // 0, or 1 when no larger list can be allocated. REQUIRES: mutex held.
  int GrowQueueList();
  // 1 when every slot below the queue count holds a queue, else 0 (traced).
  int CheckQueueList();

  int StartedThreads() const { return _started; }
  // For tests and traces; REQUIRES: mutex held (Lock).
  uint32_t QueueSlots() const { return _queueSlots; }
  uint32_t QueueCount() const { return _queueCount; }
  uint32_t PrioRequests() const { return _prioRequests; }
  uint32_t SyncRequests() const { return _syncRequests; }

 private:
  static void* startSyncThread(void* pool);
  // Frees every queued task; the counters return to 0. REQUIRES: mutex held.
  void dropQueuedTasks();

  SyncWaiterList _waiters;
  SyncTaskQueue** _queue_list = nullptr;
  pthread_t* _threads = nullptr;
  pthread_cond_t _condition;
  pthread_mutex_t _mutex;
  int16_t _threadCount = 0;
  int16_t _done = 0;
  uint32_t _queueCount = 0;
  uint32_t _queueSlots = 0;
  uint32_t _prioRequests = 0;
  uint32_t _syncRequests = 0;
  int _started = 0;
};

