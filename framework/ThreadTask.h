// A queued task of the thread pools: a function and its one argument. Tasks
// come from a class-wide pool, created once by ThreadTask_InitializeClass.
#pragma once

#include <cstddef>
#include <cstdint>

class MemPool;

// A task's function; its result is ignored.
typedef void* (*ThreadTaskFn)(void* argument);

// Flags of a SyncThreadPool task (ThreadPool tasks carry 0).
enum : int16_t {
  THREADTASK_PRIO = 0,
  THREADTASK_SYNC = 1,
};

class ThreadTask {
 public:
  ThreadTask(ThreadTaskFn fn, void* arg, int16_t flag) : function(fn), argument(arg), flag(flag) {}
  ThreadTask(const ThreadTask&) = delete;
  ThreadTask& operator=(const ThreadTask&) = delete;

  // From the class pool; null when it has no element (or does not exist).
  static void* operator new(size_t size) noexcept;
  static void operator delete(void* p) noexcept;

  // Calls the function; a frame exception raised by it is traced and stops
  // there, so that it cannot end the worker thread.
  void Run();

  ThreadTaskFn function;
  void* argument;
  int16_t flag;

  static MemPool* _pool;
};

// Creates the task pool once per process (and enters the framework's
// once-gate). A pool that cannot be created is reported and raises
// QYOGX_NO_MEMORY inside the gate; tasks then cannot be allocated.
void ThreadTask_InitializeClass();
