/*
 * Runs queued tasks on a fixed set of worker threads, or inline in the caller when no worker could
 * be started. The constructor starts the workers under the mutex, and each worker loops in
 * startThread, taking tasks from the head of _tasks and sleeping on _condition when the list is
 * empty. Enqueue appends a task and wakes one sleeper, and Done sets _done and wakes them all. The
 * destructor calls Done, joins the workers and frees the tasks still queued. _done, _threadCount
 * and the task list are shared under _mutex, while _threads and _started are written only by the
 * constructor.
 */
#include "ThreadPool.h"

#include "ogx_heap.h"
#include "ogx_thread.h"
#include "qtr1.h"
#include "qyogx_ras.h"
#include "ytq.h"

QTR1_UNIT("ygwbthrp", "01.00");

namespace {
void deleteTask(void* task) { delete static_cast<ThreadTask*>(task); }
}  // namespace

ThreadTaskList::ThreadTaskList() : LinkedList(nullptr, deleteTask) {}
ThreadTaskList::~ThreadTaskList() = default;

ThreadPool::ThreadPool(int threadCount) : _tasks() {
  QTR1_FUNCTION("ThreadPool::ThreadPool");
  ThreadTask_InitializeClass();
  pthread_mutex_init(&_mutex, nullptr);
  pthread_cond_init(&_condition, nullptr);
  // A negative count is treated as 0, so -3 gives single-thread mode.
  int n = threadCount > 0 ? threadCount : 0;
  if (n > 0) {
    _threads = static_cast<pthread_t*>(ogx::heapAlloc(sizeof(pthread_t) * n));
    if (_threads == nullptr) {
      QTR1_TRACE_IF(QTR1_ERROR, "Unable to allocate thread storage, going to single thread mode.");
      n = 0;
    }
  }
  // Workers may run before the loop ends: they see the count under the mutex.
  pthread_mutex_lock(&_mutex);
  for (int i = 0; i < n; ++i) {
    // The slot is _started, not i, so the started handles stay contiguous: if thread 1 of 3 fails,
    // thread 2 goes into slot 1, and the destructor's loop over _started sees only real handles.
    int status = ogx::createThread(&_threads[_started], startThread, this);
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
  QTR1_RETURN_VOID();
}

ThreadPool::~ThreadPool() {
  QTR1_FUNCTION("ThreadPool::~ThreadPool");
  // Done must come first: workers asleep in pthread_cond_wait would otherwise never wake, and the
  // joins below would block forever.
  Done();
  pthread_t self = pthread_self();
  // When the destructor runs on one of the workers, that thread cannot join itself, so its handle
  // is detached instead.
  for (int i = 0; i < _started; ++i) {
    if (pthread_equal(_threads[i], self))
      pthread_detach(_threads[i]);
    else
      pthread_join(_threads[i], nullptr);
  }
  // Clear requires the mutex. The tasks freed here are those the workers left unrun once they saw
  // _done.
  pthread_mutex_lock(&_mutex);
  Clear();
  pthread_mutex_unlock(&_mutex);
  ogx::heapFree(_threads);
  pthread_mutex_destroy(&_mutex);
  pthread_cond_destroy(&_condition);
  QTR1_RETURN_VOID();
}

int ThreadPool::Enqueue(ThreadTaskFn function, void* argument) {
  QTR1_FUNCTION("ThreadPool::Enqueue");
  // Single-thread mode: the task runs in the caller, and its result is ignored. After Done it is
  // refused with 1.
  if (_started == 0) {
    pthread_mutex_lock(&_mutex);
    bool done = _done != 0;
    pthread_mutex_unlock(&_mutex);
    if (done) QTR1_RETURN(1);
    function(argument);
    QTR1_RETURN(0);
  }
  // ThreadTask's operator new returns null instead of throwing when the class pool is missing or
  // empty.
  ThreadTask* task = new ThreadTask(function, argument, 0);
  if (task == nullptr) {
    qyogx_ras_no_throw_sa(QYOGX_NO_MEMORY, "ygwbthrp", __LINE__);
    QTR1_RETURN(static_cast<int>(QYOGX_NO_MEMORY));
  }
  int status = 1;
  pthread_mutex_lock(&_mutex);
  // After Done no worker would take the task, so it is refused and then freed outside the lock.
  if (_done == 0) {
    status = _tasks.AppendEntry(task);
    if (status == 0) pthread_cond_signal(&_condition);
  }
  pthread_mutex_unlock(&_mutex);
  if (status != 0) delete task;
  QTR1_RETURN(status);
}

void ThreadPool::Done() {
  QTR1_FUNCTION("ThreadPool::Done");
  QTR1_TRACE_IF(QTR1_FLOW, "Done called for object @%p", static_cast<void*>(this));
  pthread_mutex_lock(&_mutex);
  _done = 1;
  pthread_cond_broadcast(&_condition);
  pthread_mutex_unlock(&_mutex);
  QTR1_RETURN_VOID();
}

void ThreadPool::Clear() {
  QTR1_FUNCTION("ThreadPool::Clear");
  QTR1_TRACE_IF(QTR1_DETAIL, "Clearing %d requests from the queue.",
                static_cast<int>(_tasks.NumEntries()));
  _tasks.Clear();
  QTR1_RETURN_VOID();
}

int ThreadPool::ThreadCount() {
  pthread_mutex_lock(&_mutex);
  int n = _threadCount;
  pthread_mutex_unlock(&_mutex);
  return n;
}

int ThreadPool::QueuedTasks() {
  pthread_mutex_lock(&_mutex);
  int n = _tasks.NumEntries();
  pthread_mutex_unlock(&_mutex);
  return n;
}

void* ThreadPool::startThread(void* arg) {
  QTR1_FUNCTION("ThreadPool::startThread");
  ThreadPool* pool = static_cast<ThreadPool*>(arg);
  QTR1_TRACE_IF(QTR1_FLOW, "starting thread, object @%p", arg);
  pthread_mutex_lock(&pool->_mutex);
  // _done is tested before each take, so tasks still queued after Done stay queued. The mutex is
  // held at all times except while a task runs.
  while (pool->_done == 0) {
    ThreadTask* task = pool->_tasks.RemoveFirst();
    if (task == nullptr) {
      // A wakeup with nothing queued just loops back to RemoveFirst.
      pthread_cond_wait(&pool->_condition, &pool->_mutex);
      continue;
    }
    pthread_mutex_unlock(&pool->_mutex);
    task->Run();
    delete task;
    pthread_yield();
    pthread_mutex_lock(&pool->_mutex);
  }
  // The decrement happens under the mutex, so ThreadCount sees each worker's end.
  --pool->_threadCount;
  QTR1_TRACE_IF(QTR1_FLOW, "Exiting thread, object @%p, thread count %d", arg,
                static_cast<int>(pool->_threadCount));
  pthread_mutex_unlock(&pool->_mutex);
  QTR1_RETURN(static_cast<void*>(nullptr));
}
