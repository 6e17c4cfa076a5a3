/*
 * Runs tasks on a fixed set of worker threads while letting only one SYNC task per queue run at a
 * time. Callers create queues, which are indexes into a growing array, and enqueue PRIO or SYNC
 * tasks on them. Each enqueue also appends the queue to a shared waiter list and signals a worker.
 * A worker takes the first waiter entry, drops it if a SYNC task of that queue is running, and
 * otherwise runs the queue's first task with the pool mutex released, then lists the queue again
 * if tasks remain. Done drops pending tasks and stops the workers, and the last worker to exit
 * deletes the pool.
 */
#include "SyncThreadPool.h"

#include <cstring>
#include <new>

#include "ogx_heap.h"
#include "ogx_thread.h"
#include "qtr1.h"
#include "qyogx_ras.h"
#include "ytq.h"

QTR1_UNIT("ygwbthrs", "01.00");

namespace {
// Slots added to the queue array each time it fills.
const uint32_t kQueueListStep = 50;

// List deleter: tasks still queued when a queue is destroyed are deleted with it.
void deleteTask(void* task) { delete static_cast<ThreadTask*>(task); }
}  // namespace

SyncTaskQueue::SyncTaskQueue() : LinkedList(nullptr, deleteTask) {}
SyncTaskQueue::~SyncTaskQueue() = default;

ThreadTask* SyncTaskQueue::RemoveFirst() {
  ThreadTask* task = static_cast<ThreadTask*>(LinkedList::RemoveFirst());
  // busy marks a SYNC task that has been taken but not finished; only the worker running that task
  // clears it.
  if (task != nullptr && task->flag == THREADTASK_SYNC) busy = 1;
  return task;
}

// No deleter: the list holds queue pointers that the pool owns and deletes.
SyncWaiterList::SyncWaiterList() : LinkedList(nullptr, nullptr) {}
SyncWaiterList::~SyncWaiterList() = default;

int SyncWaiterList::EnqueueWaiter(SyncTaskQueue* queue) {
  QTR1_FUNCTION("SyncWaiterList::EnqueueWaiter");
  if (queue == nullptr) {
    QTR1_TRACE_IF(QTR1_ERROR, "Input parm queue pointer is NULL!");
    QTR1_RETURN(1);
  }
  // Entries are not deduplicated: there is one per queued task, plus one each time a worker lists
  // the queue again, so a queue may appear many times.
  if (AppendEntry(queue) != 0) {
    QTR1_TRACE_IF(QTR1_ERROR, "Unable to add queue: 0x%p to wait list.", static_cast<void*>(queue));
    QTR1_RETURN(1);
  }
  QTR1_TRACE_IF(QTR1_DETAIL, "\n\tAdded queue: 0x%p \t#waiters: %u.", static_cast<void*>(queue),
                static_cast<unsigned>(NumEntries()));
  QTR1_RETURN(0);
}

SyncThreadPool::SyncThreadPool(int threadCount) { Init(threadCount); }

int SyncThreadPool::Init(int threadCount) {
  QTR1_FUNCTION("SyncThreadPool::Init");
  QTR1_TRACE_IF(QTR1_DETAIL, "Allocated SyncThreadPool object @%p.", static_cast<void*>(this));
  ThreadTask_InitializeClass();
  int status = pthread_mutex_init(&_mutex, nullptr);
  if (status != 0) QTR1_TRACE_IF(QTR1_ERROR, "pthread_mutex_init returned error %d.", status);
  status = pthread_cond_init(&_condition, nullptr);
  if (status != 0) QTR1_TRACE_IF(QTR1_ERROR, "pthread_cond_init returned error %d.", status);
  // A count of 0 or below, or failed storage, leaves no workers, and Enqueue then runs every task
  // on the caller's thread.
  int n = threadCount > 0 ? threadCount : 0;
  if (n > 0) {
    _threads = static_cast<pthread_t*>(ogx::heapAlloc(sizeof(pthread_t) * n));
    if (_threads == nullptr) {
      QTR1_TRACE_IF(QTR1_ERROR, "Unable to allocate thread storage, going to single thread mode.");
      n = 0;
    } else {
      QTR1_TRACE_IF(QTR1_FLOW, "Allocated %d threads for pool.", n);
    }
  }
  // Held while counting, so _threadCount is not updated here and by an exiting worker at the same
  // time.
  pthread_mutex_lock(&_mutex);
  for (int i = 0; i < n; ++i) {
    // Threads are stored packed at _started, so a failed create leaves no gap. Example: with 3
    // asked and the second failing, slots 0 and 1 hold the two started threads.
    status = ogx::createThread(&_threads[_started], startSyncThread, this);
    if (status != 0) {
      QTR1_TRACE_IF(QTR1_ERROR, "Unable to create thread %d of %d, status = %d", i, n, status);
      continue;
    }
    ++_started;
    ++_threadCount;
  }
  pthread_mutex_unlock(&_mutex);
  if (n > 0 && _started == 0)
    QTR1_TRACE_IF(QTR1_ERROR, "No worker thread could be started, going to single thread mode.");
  QTR1_RETURN(status);
}

SyncThreadPool::~SyncThreadPool() {
  QTR1_FUNCTION("SyncThreadPool::~SyncThreadPool");
  pthread_t self = pthread_self();
  // Only the _started threads are joined. When the last worker runs this destructor it cannot join
  // itself, so its own thread is detached.
  for (int i = 0; i < _started; ++i) {
    if (pthread_equal(_threads[i], self))
      pthread_detach(_threads[i]);
    else
      pthread_join(_threads[i], nullptr);
  }
  ogx::heapFree(_threads);
  // Deleting a queue also deletes its remaining tasks through the list deleter.
  for (uint32_t i = 0; i < _queueCount; ++i) {
    QTR1_TRACE_IF(QTR1_DETAIL, "Deleting SyncTaskQueue object, index=%d", static_cast<int>(i));
    delete _queue_list[i];
  }
  ogx::heapFree(_queue_list);
  pthread_mutex_destroy(&_mutex);
  pthread_cond_destroy(&_condition);
  QTR1_RETURN_VOID();
}

int SyncThreadPool::Lock() {
  QTR1_FUNCTION("SyncThreadPool::Lock");
  int status = pthread_mutex_lock(&_mutex);
  if (status != 0) QTR1_TRACE_IF(QTR1_ERROR, "pthread_mutex_lock error status %d.", status);
  QTR1_RETURN(status);
}

int SyncThreadPool::Unlock() {
  QTR1_FUNCTION("SyncThreadPool::Unlock");
  int status = pthread_mutex_unlock(&_mutex);
  if (status != 0) QTR1_TRACE_IF(QTR1_ERROR, "pthread_mutex_unlock error status %d.", status);
  QTR1_RETURN(status);
}

int SyncThreadPool::GrowQueueList() {
  QTR1_FUNCTION("SyncThreadPool::GrowQueueList");
  // Grows only when every slot is used. Example: 50 queues in 50 slots become 100 slots, with the
  // first 50 pointers copied and the rest zeroed.
  if (_queueCount < _queueSlots) QTR1_RETURN(0);
  uint32_t slots = _queueSlots + kQueueListStep;
  size_t size = sizeof(SyncTaskQueue*) * slots;
  SyncTaskQueue** list = static_cast<SyncTaskQueue**>(ogx::heapAlloc(size));
  if (list == nullptr) {
    QTR1_TRACE_IF(QTR1_ERROR, "Unable to allocate new SyncTaskQueue array of size %u.",
                  static_cast<unsigned>(size));
    QTR1_RETURN(1);
  }
  // Zeroing leaves unused slots null, and CheckQueueList reports a null within the used range.
  memset(list, 0, size);
  if (_queue_list != nullptr) memcpy(list, _queue_list, sizeof(SyncTaskQueue*) * _queueSlots);
  ogx::heapFree(_queue_list);
  _queue_list = list;
  _queueSlots = slots;
  QTR1_TRACE_IF(QTR1_DETAIL,
                "Init new _queue_list, size: %u, sizeof(SyncTaskQueue*): %d, qslots: %u, queue list 0x%p",
                static_cast<unsigned>(size), static_cast<int>(sizeof(SyncTaskQueue*)), slots,
                static_cast<void*>(list));
  QTR1_TRACE_IF(QTR1_FLOW, "Allocated new _queue_list array, slots: %u size %u.", slots,
                static_cast<unsigned>(size));
  QTR1_RETURN(0);
}

int SyncThreadPool::CheckQueueList() {
  QTR1_FUNCTION("SyncThreadPool::CheckQueueList");
  // Returns 1 when every used slot holds a queue, or 0 at the first null, after tracing and
  // dumping the array.
  for (uint32_t i = 0; i < _queueCount; ++i) {
    if (_queue_list[i] == nullptr) {
      QTR1_TRACE_IF(QTR1_ERROR, "Found 0 pointer in _queue_list @%p, #queues:%u, qlist_size:%u",
                    static_cast<void*>(_queue_list), _queueCount, _queueSlots);
      if (qtr1_mask & QTR1_ERROR)
        QTR1_Dump(&qtr1_entry, "Dumping _queue_list memory: ", _queue_list,
                  sizeof(SyncTaskQueue*) * _queueSlots);
      QTR1_RETURN(0);
    }
  }
  QTR1_RETURN(1);
}

int SyncThreadPool::CreateSyncTaskQueue(int* index) {
  QTR1_FUNCTION("SyncThreadPool::CreateSyncTaskQueue");
  *index = -1;
  pthread_mutex_lock(&_mutex);
  int status = GrowQueueList();
  SyncTaskQueue* queue = nullptr;
  if (status == 0) {
    queue = new (std::nothrow) SyncTaskQueue();
    if (queue == nullptr) {
      status = 1;
    } else {
      // The index is assigned under the mutex, so concurrent creators get distinct slots; callers
      // pass it to Enqueue.
      _queue_list[_queueCount] = queue;
      *index = static_cast<int>(_queueCount++);
    }
  }
  pthread_mutex_unlock(&_mutex);
  if (queue != nullptr)
    QTR1_TRACE_IF(QTR1_FLOW, "Created SyncTaskQueue object 0x%p, queue list index: %d.",
                  static_cast<void*>(queue), *index);
  else
    QTR1_TRACE_IF(QTR1_ERROR, "Unable to allocate SyncTaskQueue object.");
  QTR1_RETURN(status);
}

int SyncThreadPool::Enqueue(ThreadTaskFn function, void* request, int queueIndex, int16_t flag) {
  QTR1_FUNCTION("SyncThreadPool::Enqueue");
  // With no worker started, the task runs on the caller's thread whatever its flag and queue
  // index, and 0 is returned.
  if (_started == 0) {
    function(request);
    QTR1_RETURN(0);
  }
  ThreadTask* task = new ThreadTask(function, request, flag);
  if (task == nullptr) {
    QTR1_TRACE_IF(QTR1_ERROR, "Unable to allocate ThreadTask object!");
    QTR1_RETURN(static_cast<int>(QYOGX_NO_MEMORY));
  }
  pthread_mutex_lock(&_mutex);
  SyncTaskQueue* queue = _queue_list[queueIndex];
  int status;
  // After Done no task is accepted: status is 1 and the task is deleted below.
  if (_done != 0) {
    status = 1;
  } else if (flag == THREADTASK_PRIO) {
    status = queue->AddEntry(task);
    if (status == 0) {
      ++_prioRequests;
      QTR1_TRACE_IF(QTR1_DETAIL,
                    "\n\tQueued PRIO taskobj: 0x%p \treqobj: 0x%p \n\tqueue: 0x%p \tqueue#: %d \t#prio reqs: %u",
                    static_cast<void*>(task), request, static_cast<void*>(queue), queueIndex,
                    _prioRequests);
    } else {
      QTR1_TRACE_IF(QTR1_ERROR,
                    "\n\tPRIO Enqueue failed status %d, \ttaskobj: 0x%p \treqobj: 0x%p \n\tqueue: 0x%p \tqueue#: %d \t#prio reqs: %u",
                    status, static_cast<void*>(task), request, static_cast<void*>(queue),
                    queueIndex, _prioRequests);
    }
  } else {
    status = queue->AppendEntry(task);
    if (status == 0) {
      ++_syncRequests;
      QTR1_TRACE_IF(QTR1_DETAIL,
                    "\n\tQueued SYNC taskobj: 0x%p \treqobj: 0x%p \n\tqueue: 0x%p \tqueue#: %d \t#sync reqs: %u",
                    static_cast<void*>(task), request, static_cast<void*>(queue), queueIndex,
                    _syncRequests);
    } else {
      QTR1_TRACE_IF(QTR1_ERROR,
                    "\n\tSYNC Enqueue failed status %d, \ttaskobj: 0x%p \treqobj: 0x%p \n\tqueue: 0x%p \tqueue#: %d \t#sync reqs: %u",
                    status, static_cast<void*>(task), request, static_cast<void*>(queue),
                    queueIndex, _syncRequests);
    }
  }
  const bool queued = status == 0;
  if (queued) {
    // Each queued task adds one waiter entry and wakes one worker.
    if (_waiters.EnqueueWaiter(queue) == 0)
      pthread_cond_signal(&_condition);
    else
      status = 1;  // the task stays queued: the next task's waiter entry serves it
  }
  pthread_mutex_unlock(&_mutex);
  // Deleted outside the mutex. A task that was queued belongs to its queue until a worker takes
  // it.
  if (!queued) delete task;
  QTR1_RETURN(status);
}

void SyncThreadPool::dropQueuedTasks() {
  for (uint32_t i = 0; i < _queueCount; ++i) {
    SyncTaskQueue* queue = _queue_list[i];
    // The base RemoveFirst is called, so dropping a SYNC task does not mark its queue busy.
    while (ThreadTask* task = static_cast<ThreadTask*>(queue->LinkedList::RemoveFirst())) {
      if (task->flag == THREADTASK_SYNC)
        --_syncRequests;
      else
        --_prioRequests;
      delete task;
    }
  }
  // Clearing the waiter list leaves no entries that point at the emptied queues.
  _waiters.Clear();
}

void SyncThreadPool::Done() {
  QTR1_FUNCTION("SyncThreadPool::Done");
  pthread_mutex_lock(&_mutex);
  // Workers check _done at the top of their loop, so each one exits after its running task; the
  // broadcast wakes the idle ones.
  _done = 1;
  dropQueuedTasks();
  pthread_cond_broadcast(&_condition);
  // With workers the pool may be deleted as soon as the mutex is released.
  pthread_mutex_unlock(&_mutex);
  QTR1_RETURN_VOID();
}

void* SyncThreadPool::startSyncThread(void* arg) {
  QTR1_FUNCTION("SyncThreadPool::startSyncThread");
  SyncThreadPool* pool = static_cast<SyncThreadPool*>(arg);
  // The mutex is held for the whole loop, except while a task runs and while the worker waits on
  // the condition.
  pthread_mutex_lock(&pool->_mutex);
  while (pool->_done == 0) {
    QTR1_TRACE_IF(QTR1_DETAIL, "\n\tWaiters: %u, \t#sync reqs: %u, \t#prio reqs: %u",
                  static_cast<unsigned>(pool->_waiters.NumEntries()), pool->_syncRequests,
                  pool->_prioRequests);
    SyncTaskQueue* queue = pool->_waiters.RemoveFirst();
    ThreadTask* task = nullptr;
    if (queue != nullptr) {
      QTR1_TRACE_IF(QTR1_DETAIL, "\n\tGot waiter queue: 0x%p \t#Qreqs: %u", static_cast<void*>(queue),
                    static_cast<unsigned>(queue->NumEntries()));
      // A busy queue's entry is used up without running anything; the worker that frees the queue
      // lists it again if tasks remain.
      if (queue->busy != 0) {
        QTR1_TRACE_IF(QTR1_DETAIL, "\n\tQueue 0x%p is busy, continue...", static_cast<void*>(queue));
      } else {
        task = queue->RemoveFirst();
      }
    }
    if (task == nullptr) {
      // Waits only when the waiter list was empty; after a busy entry is skipped, the loop tries
      // the next entry at once.
      if (queue == nullptr) pthread_cond_wait(&pool->_condition, &pool->_mutex);
      continue;
    }
    const bool sync = task->flag == THREADTASK_SYNC;
    if (sync)
      --pool->_syncRequests;
    else
      --pool->_prioRequests;
    QTR1_TRACE_IF(QTR1_DETAIL,
                  "\n\tDequeued %s taskobj: 0x%p \treqobj: 0x%p \n\tqueue: 0x%p \t#Qreqs: %u \tiprog: %d #p_reqs:%u #s_reqs: %u.",
                  sync ? "SYNC" : "PRIO", static_cast<void*>(task), task->argument,
                  static_cast<void*>(queue), static_cast<unsigned>(queue->NumEntries()),
                  static_cast<int>(queue->busy), pool->_prioRequests, pool->_syncRequests);
    // Tasks run without the pool mutex, so other workers and Enqueue can proceed meanwhile.
    pthread_mutex_unlock(&pool->_mutex);
    task->Run();
    delete task;
    pthread_yield();
    pthread_mutex_lock(&pool->_mutex);
    // Only the end of the SYNC task that made the queue busy frees it: a PRIO
    // task ending beside a running SYNC task must not open the queue.
    if (sync) queue->busy = 0;
    QTR1_TRACE_IF(QTR1_DETAIL, "\n\tTask done: \tqueue: 0x%p \t#Qreqs: %u.", static_cast<void*>(queue),
                  static_cast<unsigned>(queue->NumEntries()));
    // Listing the queue again makes up for entries used up while it was busy. Example: three SYNC
    // tasks are queued at once; the first runs, the other two entries are skipped as busy, and
    // each finished task lists the queue again for the next one.
    if (pool->_done == 0 && queue->NumEntries() > 0 && pool->_waiters.EnqueueWaiter(queue) == 0)
      pthread_cond_signal(&pool->_condition);
  }
  // The last worker to leave deletes the pool; the destructor detaches this thread and joins the
  // others.
  --pool->_threadCount;
  const bool last = pool->_threadCount == 0;
  pthread_mutex_unlock(&pool->_mutex);
  if (last) delete pool;
  QTR1_TRACE_IF(QTR1_EVENTS, "Thread Exiting.");
  QTR1_RETURN(static_cast<void*>(nullptr));
}
