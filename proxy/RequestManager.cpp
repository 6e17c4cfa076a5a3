/*
 * Routes start and stop tasks of per-node requests to one task queue per node on a single
 * SyncThreadPool, so one node's tasks keep their queueing order while different nodes run in
 * parallel. A node needs a NodeRequestMgr entry holding its queue index, made by Initialize or
 * AddNode, before QueueTask can place its tasks. QueueTask decides under the manager's mutex, with
 * the request's own lock taken inside it, whether a task goes in with normal or head-of-queue
 * priority or, for a stop whose start still waits, is absorbed by cancelling that start. The YPZ_
 * functions forward to the one global manager and answer YPZ_NO_MEMORY without it.
 */
#include "RequestManager.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

#include "ProxyRequest.h"
#include "RegBind.h"
#include "RegistrationList.h"
#include "RequestImp.h"
#include "SyncThreadPool.h"
#include "qtr1.h"

QTR1_UNIT("ypzreqmg", "01.00");

namespace {

constexpr int kNodeListGrowth = 50;
RequestManager* g_manager = nullptr;
// Counts stops absorbed by cancelling their queued start; it is raised under the manager's mutex
// but read by YPZ_CancelledStarts without it, hence atomic.
std::atomic<uint32_t> g_cancelled{0};

// Used only to label traces; a task that is neither the start nor the stop task reads "UNK".
const char* taskLabel(ThreadTaskFn task) {
  if (task == RequestImp::startRequestTask) return "START";
  if (task == RequestImp::stopRequestTask) return "STOP";
  return "UNK";
}

// An owner whose instruction text contains "AUTO(" marks a reflex request; a null owner or null
// text counts as not reflex.
bool isReflex(ProxyRequest* owner) {
  const char* text = owner != nullptr ? owner->Instructions() : nullptr;
  return text != nullptr && strstr(text, "AUTO(") != nullptr;
}

}  // namespace

NodeRequestMgr::NodeRequestMgr(const char* n, RequestManager* m) : manager(m) {
  // The array is zeroed by its initializer and at most sizeof - 1 bytes are copied, so the last
  // byte stays 0: a 200-character name is cut to 131 characters and is still terminated.
  strncpy(node, n, sizeof node - 1);
}

RequestManager::RequestManager(int threads) : _nodes(QYOGX_strcmp, kNodeListGrowth) {
  QTR1_FUNCTION("RequestManager::RequestManager");
  int rc = pthread_mutex_init(&_mutex, nullptr);
  // A failed init is remembered, so Lock, Unlock and the destructor never touch the mutex.
  _mutexOk = rc == 0;
  if (!_mutexOk) QTR1_TRACE_IF(QTR1_ERROR, "Lock is unusable, mutex init error %d!", rc);
  // Without a pool the manager still exists, but AddNode and QueueTask refuse with YPZ_NO_MEMORY.
  _pool = new (std::nothrow) SyncThreadPool(threads);
  if (_pool == nullptr)
    QTR1_TRACE_IF(QTR1_ERROR, "Unable to allocate SyncThreadPool object! Distributions unavailable.");
}

RequestManager::~RequestManager() {
  QTR1_FUNCTION("RequestManager::~RequestManager");
  Lock();
  if (_pool != nullptr) {
    // Only a pool that started no thread is deleted here; one with started threads is told Done
    // and not deleted by this destructor.
    bool selfDeleting = _pool->StartedThreads() != 0;
    _pool->Done();
    if (!selfDeleting) delete _pool;
    _pool = nullptr;
  }
  // The manager owns every NodeRequestMgr in the list; the list holds only pointers and the
  // entries' names.
  for (int i = 0; i < _nodes.Count(); ++i) delete static_cast<NodeRequestMgr*>(_nodes[i]);
  Unlock();
  if (_mutexOk) {
    int rc = pthread_mutex_destroy(&_mutex);
    if (rc != 0) QTR1_TRACE_IF(QTR1_ERROR, "mutex destroy error %d", rc);
  }
}

void RequestManager::Lock() {
  QTR1_FUNCTION("RequestManager::Lock");
  // Without a usable mutex the call only traces EINVAL and returns, so callers go on without
  // mutual exclusion.
  int rc = _mutexOk ? pthread_mutex_lock(&_mutex) : EINVAL;
  if (rc != 0) QTR1_TRACE_IF(QTR1_ERROR, "error status %d from lock", rc);
}

void RequestManager::Unlock() {
  QTR1_FUNCTION("RequestManager::Unlock");
  int rc = _mutexOk ? pthread_mutex_unlock(&_mutex) : EINVAL;
  if (rc != 0) QTR1_TRACE_IF(QTR1_ERROR, "error status %d from unlock", rc);
}

// The result is the registration walk's own status; AddNodeCallback returns 0 for every binding,
// so one failing node does not end the walk.
int RequestManager::Initialize() { return QYOGX_ForEachRegistration(AddNodeCallback, this); }

int RequestManager::AddNodeCallback(void* manager, RegBind* binding) {
  QTR1_FUNCTION("RequestManager::AddNodeCallback");
  // Subnodes get no queue: their requests travel through their thru-node's queue.
  if (binding->kind() == REGBIND_SUBNODE) return 0;
  if (static_cast<RequestManager*>(manager)->AddNode(binding->node()) != 0)
    QTR1_TRACE_IF(QTR1_ERROR, "Could not add node \"%s\" to RequestManager nodelist!",
                  binding->node());
  return 0;
}

int RequestManager::AddNode(const char* node) {
  QTR1_FUNCTION("RequestManager::AddNode");
  // Both checks run before the lock: a null or empty name gives 1, a missing pool YPZ_NO_MEMORY.
  if (node == nullptr || node[0] == 0) {
    QTR1_TRACE_IF(QTR1_ERROR, "Input node name is invalid,");
    return 1;
  }
  if (_pool == nullptr) {
    QTR1_TRACE_IF(QTR1_ERROR, "Required _thread_pool object unavailable!");
    return static_cast<int>(YPZ_NO_MEMORY);
  }
  int result = 0;
  Lock();
  // A name already listed leaves result at 0, so adding a node twice is harmless and keeps its
  // first queue.
  if (_nodes.FindEntry(node) == nullptr) {
    auto* mgr = new (std::nothrow) NodeRequestMgr(node, this);
    int index = -1;
    // The queue is created only after the entry was allocated; deleting a null mgr on the
    // allocation-failure path does nothing.
    if (mgr == nullptr || _pool->CreateSyncTaskQueue(&index) != 0) {
      QTR1_TRACE_IF(QTR1_ERROR, "Unable to create distribution queue for node %s.", node);
      delete mgr;
      result = 1;
    } else {
      mgr->queueIndex = index;
      QTR1_TRACE_IF(QTR1_FLOW, "\n\tAdding node \"%s\" to node list, queue index:%d.", node, index);
      // The key is the entry's own copy of the name, so it lives exactly as long as the entry the
      // list points to.
      if (_nodes.AddEntry(mgr->node, mgr) != 0) {
        delete mgr;
        result = 1;
      }
    }
  }
  Unlock();
  return result;
}

int32_t RequestManager::QueueIndex(const char* node) {
  Lock();
  auto* mgr = static_cast<NodeRequestMgr*>(_nodes.FindEntry(node));
  // -1 marks an unknown node, the same value an entry holds before its queue index is set.
  int32_t index = mgr != nullptr ? mgr->queueIndex : -1;
  Unlock();
  return index;
}

int RequestManager::QueueTask(ThreadTaskFn task, RequestImp* request) {
  QTR1_FUNCTION("RequestManager::QueueTask");
  ProxyRequest* owner = request->owner();
  // Demand requests are enqueued with THREADTASK_PRIO and, like reflex requests, skip the
  // start/stop flag bookkeeping below.
  bool demand = owner != nullptr && owner->SampleType() == PROXYREQ_SAMPLE_DEMAND;
  bool reflex = isReflex(owner);
  // The longest label, "START PRIO (REFLEX)", has 19 characters and fits the 32-byte buffer.
  char label[32];
  snprintf(label, sizeof label, "%s%s%s", taskLabel(task), demand ? " PRIO" : "",
           reflex ? " (REFLEX)" : "");
  QTR1_TRACE_IF(QTR1_DETAIL, "\tQueing %s req 0x%p handle %u node %s", label,
                static_cast<void*>(request), request->proxyHandle(), request->node());
  if (_pool == nullptr) {
    QTR1_TRACE_IF(QTR1_ERROR, "Required _thread_pool object unavailable!");
    return static_cast<int>(YPZ_NO_MEMORY);
  }
  Lock();
  auto* mgr = static_cast<NodeRequestMgr*>(_nodes.FindEntry(request->node()));
  // On this path the request's use is not given back: no task was queued to return it, so it stays
  // with the caller.
  if (mgr == nullptr || mgr->queueIndex < 0) {
    if (mgr == nullptr)
      QTR1_TRACE_IF(QTR1_ERROR, "Unable to find node object \"%s\" on ReqMgrNodeList.",
                    request->node());
    else
      QTR1_TRACE_IF(QTR1_ERROR, "Invalid distribution queue number %d.", mgr->queueIndex);
    QTR1_TRACE_IF(QTR1_ERROR, "Can't queue %s req 0x%p handle %u node %s", label,
                  static_cast<void*>(request), request->proxyHandle(), request->node());
    Unlock();
    return 1;
  }
  bool absorbed = false;
  if (!demand && !reflex) {
    // The request's lock is taken inside the manager's mutex, the one order the per-node requests
    // allow.
    request->Lock();
    if (task == RequestImp::startRequestTask) {
      // Marks the start as waiting, so a stop queued for the same request before the start runs
      // can find it.
      request->setFlags(REQIMP_FLAG_START_QUEUED, 0);
      if (qtr1_mask & QTR1_DETAIL) request->PrintSelf();
    } else if (task == RequestImp::stopRequestTask &&
               (request->flags() & REQIMP_FLAG_START_QUEUED) != 0) {
      // A stop that finds START_QUEUED still set marks the start cancelled and is not enqueued;
      // neither flag is cleared here.
      request->setFlags(REQIMP_FLAG_START_CANCELLED, 0);
      uint32_t n = ++g_cancelled;
      QTR1_TRACE_IF(QTR1_FLOW, "\n\tCancelling START req 0x%p handle %u, node %s %s, #cancelled %u",
                    static_cast<void*>(request), request->proxyHandle(), request->node(),
                    owner != nullptr ? owner->Situation() : "", n);
      absorbed = true;
    }
    request->Unlock();
  }
  // The index is copied while the mutex is held, so the enqueue after Unlock needs no lookup and
  // no lock.
  int index = mgr->queueIndex;
  Unlock();
  if (absorbed) {
    // No task will run for an absorbed stop, so the use its queueing took is given back here and
    // the caller sees 0 as if it were queued.
    BaseDrop(request);
    return 0;
  }
  // The pool's status is returned as it stands.
  return _pool->Enqueue(task, request, index, demand ? THREADTASK_PRIO : THREADTASK_SYNC);
}

RequestManager* YPZ_RequestManager() { return g_manager; }

void YPZ_CreateRequestManager(int threads) {
  // Only the first call creates the manager; a failed allocation leaves g_manager null, so every
  // wrapper answers YPZ_NO_MEMORY.
  if (g_manager == nullptr) g_manager = new (std::nothrow) RequestManager(threads);
}

int YPZ_AddNode(const char* node) {
  return g_manager != nullptr ? g_manager->AddNode(node) : static_cast<int>(YPZ_NO_MEMORY);
}

int YPZ_QueueTask(ThreadTaskFn task, RequestImp* request) {
  return g_manager != nullptr ? g_manager->QueueTask(task, request)
                              : static_cast<int>(YPZ_NO_MEMORY);
}

int InitializeRequestManager() {
  QTR1_FUNCTION("InitializeRequestManager");
  if (g_manager == nullptr) {
    QTR1_TRACE_IF(QTR1_ERROR, "RequestManager object unavailable!");
    return static_cast<int>(YPZ_NO_MEMORY);
  }
  return g_manager->Initialize();
}

// Read without the manager's mutex.
uint32_t YPZ_CancelledStarts() { return g_cancelled.load(); }
