// Request distribution: every node has its own task queue on one
// SyncThreadPool, so that one node's starts and stops run in the order they
// were queued while several nodes are served in parallel. Demand requests
// go to the head of their node's queue; a stop that finds its request's
// start still waiting cancels that start instead of being queued.
//
// Locking: the manager's mutex guards the node list and every queueing
// decision; a request's flags are changed under the request's own lock,
// taken inside the mutex.
#pragma once

#include <pthread.h>

#include <cstdint>

#include "OrderedArray.h"
#include "ThreadTask.h"

class RegBind;
class RequestImp;
class RequestManager;
class SyncThreadPool;

enum : size_t { NODEREQMGR_NODE_FIELD = 132 };

struct NodeRequestMgr {
  NodeRequestMgr(const char* node, RequestManager* manager);
  char node[NODEREQMGR_NODE_FIELD] = {};
  int32_t queueIndex = -1;
  RequestManager* manager;
};

class RequestManager {
 public:
  /// A pool of `threads` workers (at least 1).
  explicit RequestManager(int threads);
  ~RequestManager();
  RequestManager(const RequestManager&) = delete;
  RequestManager& operator=(const RequestManager&) = delete;

  /// AddNodeCallback for every registered binding; the walk's result.
  int Initialize();
  /// Adds a node that is not a subnode (failures traced); 0.
  static int AddNodeCallback(void* manager, RegBind* binding);
  /// 0 (also when the node is there already), 1 for an empty name, 1 when
  /// no queue can be made, 0x21020002 without a worker pool.
  int AddNode(const char* node);
  /// Queues `task` (startRequestTask, stopRequestTask or another) with
  /// `request`, whose use the task gives back. 0 when queued or when a stop
  /// was absorbed (its use is given back here); 1 when the node has no
  /// queue; 0x21020002 without a pool; else the pool's status.
  int QueueTask(ThreadTaskFn task, RequestImp* request);

  void Lock();
  void Unlock();
  /// The node's queue index, or -1 (for tests and traces).
  int32_t QueueIndex(const char* node);

 private:
  OrderedArray _nodes;  // node name -> NodeRequestMgr
  SyncThreadPool* _pool = nullptr;
  pthread_mutex_t _mutex;
  bool _mutexOk = false;
};

// The process-wide manager, created by the proxy requests' class set-up
// (ProxyRequest::Initialize); these answer 0x21020002 without it.
RequestManager* YPZ_RequestManager();
void YPZ_CreateRequestManager(int threads);
int YPZ_AddNode(const char* node);
int YPZ_QueueTask(ThreadTaskFn task, RequestImp* request);
// Queues on the persist-scan pool; 0x21020008 without one.
int YPZ_QueuePersistScan(ThreadTaskFn task, void* object);
int InitializeRequestManager();
// Starts cancelled by a later stop, since the process began.
uint32_t YPZ_CancelledStarts();

enum : uint32_t { YPZ_NO_PERSIST_POOL = 0x21020008 };
