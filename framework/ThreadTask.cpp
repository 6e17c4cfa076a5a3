/*
 * Gives ThreadTask a class-wide fixed-size pool. ThreadTask_InitializeClass creates the pool once,
 * operator new and operator delete take elements from it and return them, and Run calls the task's
 * function through QXE1_RunGuarded.
 */
#include "ThreadTask.h"

#include <new>

#include "MemPool.h"
#include "OGX_Framework.h"
#include "qkv1.h"
#include "qtr1.h"
#include "qxe1.h"
#include "qyogx_ras.h"

QTR1_UNIT("ygwbthrq", "01.00");

MemPool* ThreadTask::_pool = nullptr;

namespace {
QKV1_Once g_taskOnce;
const uint32_t kTasksPerBlock = 20;

void createTaskPool(void*) {
  QTR1_FUNCTION("ThreadTask_InitializeClass");
  MemPool* pool = new (std::nothrow) MemPool(sizeof(ThreadTask), kTasksPerBlock);
  // If the allocation fails, _pool stays null, so every later task allocation yields null.
  if (pool == nullptr) qyogx_ras_throw_sa(QYOGX_NO_MEMORY, "ygwbthrq", __LINE__);
  ThreadTask::_pool = pool;
  QTR1_RETURN_VOID();
}

void* runTask(void* task) {
  ThreadTask* t = static_cast<ThreadTask*>(task);
  return t->function(t->argument);
}
}  // namespace

void ThreadTask_InitializeClass() {
  OGX_InitializeFramework();
  QKV1_InitializeOnce(&g_taskOnce, createTaskPool, nullptr);
}

void* ThreadTask::operator new(size_t /*size*/) noexcept {
  return _pool != nullptr ? _pool->alloc() : nullptr;
}

void ThreadTask::operator delete(void* p) noexcept {
  if (p != nullptr) _pool->unalloc(p);
}

void ThreadTask::Run() { QXE1_RunGuarded(runTask, this); }
