/*
 * Implements the per-node requests that a ProxyRequest owner sends out. RequestImp holds the
 * shared state (status, reason, flags, retries, rows and a comma-terminated subnode list) behind a
 * lock taken from a pool, and reports every state change to its owner. Each request is a QWL1
 * resource with its own handle. Start and Stop take an extra use of that handle and queue a task;
 * the task calls the subclass's requestStart or requestStop and then drops that use. RPC_Request
 * talks to the agent over the binding's RPC handle, NoRegistrationRequest fails every start, and
 * QYOGX_NewRequestForNode picks the subclass from the node's registration kind.
 */
#include "RequestImp.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include "OGX_AgentInterface.h"
#include "OGX_StandaloneProxy.h"
#include "ProxyRequest.h"
#include "QYOGX_Lock.h"
#include "QYOGX_LockPool.h"
#include "RPCBind.h"
#include "RegistrationList.h"
#include "RequestManager.h"
#include "qkv1.h"
#include "qtr1.h"
#include "qwl1.h"
#include "qxe1.h"
#include "qyogx_ras.h"

QTR1_UNIT("ypzreqim", "01.00");

namespace {

// The number of locks in the pool that every request takes its lock from.
constexpr int16_t kLockPoolSize = 20;
// isRpcStatus treats statuses in this range as RPC-layer failures; they mark the request with a
// communication failure.
constexpr uint32_t kRpcStatusFirst = 0x1c010000;
constexpr uint32_t kRpcStatusLast = 0x1c01ffff;
// An instruction block: two length bytes in front of the text, and three
// zero bytes after its terminator that the operation-2 stub sends too.
constexpr size_t kInstructionTail = 1 + 3;

// Both are set inside initializeClass. The class handle is passed to QWL1_Create, and
// deleteRequestImp is the delete function registered with it.
uint32_t g_resourceClass = 0;
QYOGX_RecursiveLockPool* g_lockPool = nullptr;

void deleteRequestImp(void* object) { delete static_cast<RequestImp*>(object); }

void initializeClass() {
  static std::once_flag once;
  // call_once registers the class and builds the pool exactly once across threads.
  std::call_once(once, [] {
    if (QWL1_RegisterClass("RequestImp", deleteRequestImp, &g_resourceClass) != QWL1_OK)
      qyogx_ras_throw_sa(YPZ_NO_MEMORY, __FILE_NAME__, __LINE__);
    g_lockPool = new (std::nothrow) QYOGX_RecursiveLockPool(kLockPoolSize);
  });
  // Checked outside call_once, so every later caller also throws if the pool could not be made.
  if (g_lockPool == nullptr) qyogx_ras_throw_sa(YPZ_NO_MEMORY, __FILE_NAME__, __LINE__);
}

bool isRpcStatus(uint32_t status) { return status >= kRpcStatusFirst && status <= kRpcStatusLast; }

// The position of "name," in a comma-terminated list, or null.
const char* findSubnode(const char* list, const char* name) {
  // A missing list, or a null or empty name, never matches.
  if (list == nullptr || name == nullptr || name[0] == 0) return nullptr;
  size_t n = strlen(name);
  for (const char* at = list; *at != 0;) {
    const char* comma = strchr(at, ',');
    if (comma == nullptr) return nullptr;
    // Comparing the segment length first keeps "ab" from matching the start of "abc". Example: in
    // "ab,abc," the name "abc" skips "ab" (length 2) and matches at the second segment. Text after
    // the last comma is never examined.
    if (size_t(comma - at) == n && strncmp(at, name, n) == 0) return at;
    at = comma + 1;
  }
  return nullptr;
}

}  // namespace

RequestImp::RequestImp(uint32_t ownerHandle, const char* node, ProxyRequest* owner)
    : _owner(owner) {
  QTR1_FUNCTION("RequestImp::RequestImp");
  initializeClass();
  // Copies at most one byte less than _node holds.
  if (node != nullptr) strncpy(_node, node, sizeof _node - 1);
  // The owner lives as long as its targets: tasks still running on a target
  // report to it after the owner was destroyed.
  if (_owner != nullptr && QWL1_Use(_owner->Handle()) == nullptr) _owner = nullptr;
  _lock = g_lockPool->AcquireLock();
  // A null lock or a failed QWL1_Create throws. The new handle is created with ownerHandle as its
  // owner.
  if (_lock == nullptr || QWL1_Create(g_resourceClass, this, ownerHandle, &_proxyHandle) != 0)
    qyogx_ras_throw_sa(YPZ_NO_MEMORY, __FILE_NAME__, __LINE__);
  QTR1_TRACE_IF(QTR1_STORAGE, "RequestImp QWL1 Create handle %u, owner %u, obj %p, node \"%s\"",
                _proxyHandle, ownerHandle, static_cast<void*>(this), _node);
}

RequestImp::~RequestImp() {
  QTR1_FUNCTION("RequestImp::~RequestImp");
  QTR1_TRACE_IF(QTR1_STORAGE, "RequestImp QWL1 Delete handle %u, owner %u, obj@%p", _proxyHandle,
                QWL1_Owner(_proxyHandle), static_cast<void*>(this));
  if (_subnodeList != nullptr) {
    QTR1_TRACE_IF(QTR1_DETAIL, "SubnodeList freed at <%p>", static_cast<void*>(_subnodeList));
    free(_subnodeList);
  }
  // Set directly rather than through setState, so the owner gets no update from the destructor.
  _status = REQIMP_DESTROYING;
  _rows.ClearRows();
  if (_owner != nullptr) _owner->DropHandle();  // may delete the owner
}

void RequestImp::Lock() { _lock->Lock(); }
void RequestImp::Unlock() { _lock->Unlock(); }

int32_t RequestImp::status() const {
  // The const readers call _lock directly because Lock() is not const; each value is read under
  // the same lock that writers hold.
  _lock->Lock();
  int32_t s = _status;
  _lock->Unlock();
  return s;
}

int32_t RequestImp::reason() const {
  _lock->Lock();
  int32_t r = _reason;
  _lock->Unlock();
  return r;
}

uint32_t RequestImp::flags() const {
  _lock->Lock();
  uint32_t f = _flags;
  _lock->Unlock();
  return f;
}

void RequestImp::setFlags(uint32_t set, uint32_t clear) {
  Lock();
  // Clear is applied before set, so a bit named in both ends up set. Example: flags 0110, set
  // 0001, clear 0011 gives 0100 | 0001 = 0101.
  _flags = (_flags & ~clear) | set;
  Unlock();
}

void RequestImp::setState(int32_t state, int32_t reason, bool setReason) {
  Lock();
  _status = state;
  if (setReason) _reason = reason;
  Unlock();
  // The owner is told after the request lock is released. The state passed on is the one just
  // stored.
  if (_owner != nullptr) _owner->Update(state, this);
}

void RequestImp::Start() {
  // The retry count is reset first, so Restart starts from a full count.
  resetRetries();
  setState(REQIMP_START_QUEUED, 0, false);
  // This use is the one the queued task drops with BaseDrop. If the handle is already retired, no
  // task is queued and the state stays start-queued.
  if (QWL1_Use(_proxyHandle) == nullptr) return;  // retired: nothing to start
  int rc = YPZ_QueueTask(startRequestTask, this);
  if (rc != 0) {
    startFailed(static_cast<uint32_t>(rc));
    // The task was not queued, so the use taken above is dropped here instead.
    BaseDrop(this);
  }
}

void RequestImp::Stop() {
  resetRetries();
  setState(REQIMP_STOP_QUEUED, 0, false);
  if (QWL1_Use(_proxyHandle) == nullptr) return;
  int rc = YPZ_QueueTask(stopRequestTask, this);
  if (rc != 0) {
    stopFailed(static_cast<uint32_t>(rc));
    BaseDrop(this);
  }
}

void RequestImp::Restart() {
  Lock();
  // The count is tested and decremented under one lock, so two concurrent restarts cannot both
  // take the last retry. The retry runs on the calling thread and is not queued.
  bool left = _retries > 0;
  if (left) --_retries;
  Unlock();
  if (left)
    requestStart();
  else
    startFailed(YPZ_NO_RETRIES);
}

void RequestImp::Restop() {
  Lock();
  bool left = _retries > 0;
  if (left) --_retries;
  Unlock();
  if (left)
    requestStop();
  else
    stopFailed(YPZ_NO_RETRIES);
}

void RequestImp::StartPersist() {
  resetRetries();
  // Only records the state; no task is queued for a persistent start.
  setState(REQIMP_PERSIST_START, 0, false);
}

void RequestImp::StartedPersist(int32_t value) {
  Lock();
  // The value is stored before setState, so it is already in place when the owner is updated.
  _persistValue = value;
  Unlock();
  setState(REQIMP_PERSIST_STARTED, 0, false);
}

void RequestImp::Started() { setState(REQIMP_STARTED, 0, false); }

void RequestImp::Stopped(int32_t reason) { setState(REQIMP_STOPPED, reason, true); }

void RequestImp::startFailed(uint32_t status) {
  QTR1_FUNCTION("RequestImp::startFailed");
  QTR1_TRACE_IF(QTR1_FLOW, "Start Request <%u> to %s failed because %x.", _proxyHandle, _node,
                status);
  setState(REQIMP_START_FAILED, static_cast<int32_t>(status), true);
}

void RequestImp::stopFailed(uint32_t status) {
  setState(REQIMP_STOP_FAILED, static_cast<int32_t>(status), true);
}

void RequestImp::startPersistFailed(uint32_t status) {
  QTR1_FUNCTION("RequestImp::startPersistFailed");
  QTR1_TRACE_IF(QTR1_ERROR, "Persist start Request <%u> to %s failed because %x.", _proxyHandle,
                _node, status);
  setState(REQIMP_PERSIST_START_FAILED, static_cast<int32_t>(status), true);
}

bool RequestImp::expired(time_t now) {
  // A zero _timeout means no deadline. Passing now as 0 reads the clock; passing a time lets a
  // caller check many requests against one reading.
  if (_timeout == 0) return false;
  if (now == 0) now = QKV1_GetTime();
  return now >= _timeout;
}

void RequestImp::DataArrived(char* rows, uint32_t rowSize, uint32_t rowCount) {
  Lock();
  DataHandler* handler = _owner != nullptr ? _owner->dataHandler() : nullptr;
  // With a data handler the owner decides how the rows are kept; otherwise they are stored in
  // _rows directly.
  if (handler != nullptr)
    handler->StoreRows(&_rows, rows, rowSize, rowCount);
  else
    _rows.SetRows(rows, rowSize, rowCount);
  Unlock();
  // The owner is updated only after the rows are in place and the lock is released.
  setState(REQIMP_ROWS_ARRIVED, 0, false);
}

void RequestImp::printBase() {
  QTR1_FUNCTION("RequestImp::PrintSelf");
  if (qtr1_mask & QTR1_DETAIL)
    QTR1_Printf(&qtr1_entry,
              "Request to %s, <%u,%u> obj: 0x%p, retries:%d, flags:0x%x, status:%d, owner:0x%p ",
              _node, _proxyHandle, _agentHandle, static_cast<void*>(this), _retries, _flags,
              _status, static_cast<void*>(_owner));
}

void RequestImp::PrintSelf() { printBase(); }

void RequestImp::BaseDestroy() {
  QTR1_FUNCTION("RequestImp::BaseDestroy");
  Lock();
  QTR1_TRACE_IF(QTR1_STORAGE, "RequestImp QWL1 Destroy handle %u: %p", _proxyHandle,
                static_cast<void*>(this));
  // Retires the handle; after that QWL1_Use on it fails, which Start and Stop check before
  // queueing.
  QWL1_Destroy(_proxyHandle);
  Unlock();
}

void RequestImp::AppendSubnodeList(const char* name) {
  QTR1_FUNCTION("RequestImp::AppendSubnodeList");
  if (name == nullptr || name[0] == 0) return;
  Lock();
  size_t used = _subnodeList != nullptr ? strlen(_subnodeList) : 0;
  // Example: "ab,cd," (6 bytes) plus "efg" needs 6 + 3 + 2 = 11 bytes.
  size_t need = used + strlen(name) + 2;  // the name, a comma and a terminator
  if (_subnodeList == nullptr || need > _listLength) {
    size_t size = _listLength;
    // The do-while always adds at least one step, then keeps adding until the size covers need.
    do size += REQIMP_SUBNODE_LIST_STEP;
    while (size < need);
    // calloc zero-fills, so copying only the used bytes still leaves a terminated string.
    char* grown = static_cast<char*>(calloc(size, 1));
    if (grown == nullptr) {
      // The lock is released before throwing, so the throw does not leave it held.
      Unlock();
      qyogx_ras_throw_sa(YPZ_NO_MEMORY, __FILE_NAME__, __LINE__);
    }
    QTR1_TRACE_IF(QTR1_DETAIL, "SubnodeList allocated at <%p>", static_cast<void*>(grown));
    if (_subnodeList != nullptr) {
      memcpy(grown, _subnodeList, used);
      QTR1_TRACE_IF(QTR1_DETAIL, "SubnodeList freed at <%p>", static_cast<void*>(_subnodeList));
      free(_subnodeList);
    }
    _subnodeList = grown;
    _listLength = static_cast<uint32_t>(size);
  }
  // The duplicate check runs after any growth, so a duplicate name can still enlarge the buffer.
  if (findSubnode(_subnodeList, name) == nullptr) {
    _subnodeListUpdate = QKV1_GetTime();
    strcat(_subnodeList, name);
    strcat(_subnodeList, ",");
  } else {
    QTR1_TRACE_IF(QTR1_FLOW, "Duplicate Subnode Name <%s> ", name);
  }
  Unlock();
}

void RequestImp::AdoptSubnodeList(char* list, uint32_t length, time_t updated) {
  Lock();
  // Takes ownership of list and frees the current one. length must be the size of the buffer,
  // because CopySubnodeList copies that many bytes; a null list sets it to 0.
  free(_subnodeList);
  _subnodeList = list;
  _listLength = list != nullptr ? length : 0;
  _subnodeListUpdate = updated;
  Unlock();
}

char* RequestImp::CopySubnodeList(uint32_t* length) const {
  _lock->Lock();
  char* copy = nullptr;
  *length = 0;
  if (_subnodeList != nullptr) {
    // Copies the whole buffer of _listLength bytes, not only the string. The caller frees the
    // copy. If the allocation fails, the answer is null with length 0.
    copy = static_cast<char*>(malloc(_listLength));
    if (copy != nullptr) {
      memcpy(copy, _subnodeList, _listLength);
      *length = _listLength;
    }
  }
  _lock->Unlock();
  return copy;
}

bool RequestImp::IsSubnode(const char* name) const {
  _lock->Lock();
  bool found = findSubnode(_subnodeList, name) != nullptr;
  _lock->Unlock();
  return found;
}

bool RequestImp::RemoveSubnodeName(const char* name) {
  Lock();
  char* at = const_cast<char*>(findSubnode(_subnodeList, name));
  if (at != nullptr) {
    // Removes the name and its comma. Example: in "ab,cd,ef," removing "cd" cuts 3 bytes, and
    // "ef," plus the terminator move over it, giving "ab,ef,". Only the first match goes;
    // AppendSubnodeList keeps names unique.
    size_t cut = strlen(name) + 1;
    memmove(at, at + cut, strlen(at + cut) + 1);
  }
  Unlock();
  return at != nullptr;
}

bool RequestImp::HasSubnodes() const {
  _lock->Lock();
  // Every stored name ends with a comma, so any comma means at least one name. An allocated list
  // that has been emptied counts as none.
  bool any = _subnodeList != nullptr && strchr(_subnodeList, ',') != nullptr;
  _lock->Unlock();
  return any;
}

int RequestImp::CheckRegBind(RegBind* b) {
  QTR1_FUNCTION("RequestImp::CheckRegBind");
  // A null binding is traced and the whole object is dumped; the answer is then 1.
  if (b != nullptr) return 0;
  QTR1_TRACE_IF(QTR1_ERROR, "NULL RegBind pointer found in RequestImp object 0x%p",
                static_cast<void*>(this));
  DumpSelf();
  return 1;
}

uint32_t RequestImp::checkForStaleBinding() {
  QTR1_FUNCTION("RequestImp::checkForStaleBinding");
  RegBind* b = binding();
  if (b == nullptr) return 0;
  QYOGX_Lock* lock = QYOGX_BindingLock();
  lock->Lock();
  uint32_t result = 0;
  // Read under the process-wide binding lock. A binding with status 0 and a flag other than 2 is
  // reported as stale; a null binding never is.
  if (b->status() == 0 && b->flag() != 2) {
    QTR1_TRACE_IF(QTR1_FLOW, "Binding status is inactive for node <%s> but the ZHW is active.\n",
                  _node);
    result = YPZ_STALE_BINDING;
  }
  lock->Unlock();
  return result;
}

void RequestImp::DumpSelf() {
  QTR1_FUNCTION("RequestImp::DumpSelf");
  QTR1_Printf(&qtr1_entry,
              "\n\t**** Contents of RequestImp object 0x%p, target <%s> ****\n\tVirtual "
              "Functions: NodeReg=<NULL>,CommFailure=<%d>,BindUsed=<%u>\n\tproxy handle=%u, agent "
              "handle=%u\n\tsubnode list=%p,list length=%d,retries=%d,status=%d,\n\towner=%p,"
              "timeout=%u,reason=%u,lock=%p",
              static_cast<void*>(this), _node, communicationFailure(), unsigned(bindUsed()),
              _proxyHandle, _agentHandle, static_cast<void*>(_subnodeList), int(_listLength),
              _retries, _status, static_cast<void*>(_owner), unsigned(_timeout),
              unsigned(_reason), static_cast<void*>(_lock));
  char title[64];
  snprintf(title, sizeof title, "Hex dump of RequestImp object 0x%p", static_cast<void*>(this));
  // Dumps the raw bytes of the whole object.
  QTR1_Dump(&qtr1_entry, title, this, sizeof *this);
  if (_owner != nullptr) _owner->PrintSelf();
  QTR1_Printf(&qtr1_entry, "\n\t******End of RequestImp dump******");
}

void* RequestImp::startRequestTask(void* argument) {
  QTR1_FUNCTION("startRequestTask");
  auto* r = static_cast<RequestImp*>(argument);
  // The start-queued flag is cleared before the start runs; the stop task clears no flag.
  r->setFlags(0, REQIMP_FLAG_START_QUEUED);
  QTR1_TRACE_IF(QTR1_STORAGE, "Starting req @0x%p <%u>", argument, r->proxyHandle());
  r->requestStart();
  // Drops the use Start took. That may delete the request, so r is not touched afterwards.
  BaseDrop(r);
  return nullptr;
}

void* RequestImp::stopRequestTask(void* argument) {
  QTR1_FUNCTION("stopRequestTask");
  auto* r = static_cast<RequestImp*>(argument);
  QTR1_TRACE_IF(QTR1_STORAGE, "Stopping req @0x%p <%u>", argument, r->proxyHandle());
  r->requestStop();
  BaseDrop(r);
  return nullptr;
}

// ---- NoRegistrationRequest ---------------------------------------------------

void NoRegistrationRequest::PrintSelf() {
  QTR1_FUNCTION("NoRegistrationRequest::PrintSelf");
  printBase();
  QTR1_TRACE_IF(QTR1_FLOW, "This node is not registered, this is a stub request.");
}

uint32_t NoRegistrationRequest::requestStart() {
  PrintSelf();
  // A node with no registration cannot start, so every start fails with YPZ_NOT_REGISTERED.
  startFailed(YPZ_NOT_REGISTERED);
  return YPZ_NOT_REGISTERED;
}

uint32_t NoRegistrationRequest::requestStop() {
  // Nothing was started, so a stop succeeds at once with reason 0.
  Stopped(0);
  return 0;
}

// ---- RPC_Request ---------------------------------------------------------------

RPC_Request::RPC_Request(uint32_t ownerHandle, const char* node, ProxyRequest* owner,
                         RegBind* b)
    : RequestImp(ownerHandle, node, owner), _binding(RegBindRef::Share(b)) {
  QTR1_FUNCTION("RPC_Request::RPC_Request");
  // A null binding is accepted here; requestStart later fails it with YPZ_BINDING_INACTIVE.
  if (b == nullptr)
    QTR1_TRACE_IF(QTR1_FLOW, "Input addr is NULL for node %s, request %u", _node, _proxyHandle);
  else if (b->internationalised())
    _flags |= REQIMP_FLAG_INTERNATIONAL;
}

void RPC_Request::PrintSelf() {
  QTR1_FUNCTION("RPC_Request::PrintSelf");
  // Only RPC kinds carry a socket address to print.
  auto* rpc = _binding && (_binding->kind() == REGBIND_RPC ||
                           _binding->kind() == REGBIND_RPC_NOT_READY)
                  ? static_cast<RPCBind*>(_binding.get())
                  : nullptr;
  if (rpc != nullptr && (qtr1_mask & QTR1_DETAIL)) {
    char name[RPCBIND_NAME_MAX + 1] = {};
    // name is one byte larger than the length passed, so the name stays terminated.
    uint32_t length = RPCBIND_NAME_MAX;
    uint32_t port = 0;
    status__t st = 0;
    socket__to_numeric_name(&rpc->address(), rpc->addressLength(), name, &length, &port, &st);
    if (st != 0)
      QTR1_Printf(&qtr1_entry, "socket__to_name failed, stcode = %x", st);
    else
      QTR1_Printf(&qtr1_entry, "RPC request <%u> to node %s address %s[%d]", _proxyHandle, _node,
                  name, int(port));
  }
  printBase();
}

namespace {

// The binding's RPC handle, or null for a binding of another kind.
handle_t rpcHandle(RegBind* b) {
  if (b == nullptr || (b->kind() != REGBIND_RPC && b->kind() != REGBIND_RPC_NOT_READY))
    return nullptr;
  return static_cast<RPCBind*>(b)->handle();
}

}  // namespace

uint32_t RPC_Request::requestStart() {
  QTR1_FUNCTION("RPC_Request::requestStart");
  if (qtr1_mask & QTR1_DETAIL) PrintSelf();
  Lock();
  _agentHandle = 0;
  // The agent handle is cleared and the cancelled flag read under the lock. The lock is released
  // before any filter or remote call.
  bool cancelled = (_flags & REQIMP_FLAG_START_CANCELLED) != 0;
  Unlock();
  RegBind* b = _binding.get();
  uint32_t status = 0;
  char* built = nullptr;
  if (cancelled) {
    status = YPZ_START_CANCELLED;
  } else if (_owner != nullptr) {
    uint32_t listBytes = 0;
    char* list = CopySubnodeList(&listBytes);
    // The owner may refuse this target given the current subnode list; the copy is freed at once.
    if (_owner->FilterTarget(b, list) != 0) status = YPZ_FILTER_REFUSED;
    free(list);
  }
  if (status == 0 && b == nullptr) status = YPZ_BINDING_INACTIVE;
  if (status == 0) {
    OGX_NCS_Thresholds* predicate = _owner != nullptr ? _owner->GetPredicates(b) : nullptr;
    // Instructions built for this node are used first, else the owner's shared text. Only built is
    // freed, at the end.
    built = _owner != nullptr ? _owner->BuildInstructionsForNode(this, 0) : nullptr;
    const char* text = built != nullptr ? built : (_owner ? _owner->Instructions() : nullptr);
    size_t length = text != nullptr ? strlen(text) : 0;
    // The first two characters are reserved (the block's length goes there).
    bool withBlock = false;
    uint8_t* block = nullptr;
    // Example: the text "xxABC" has length 5; dropping the two reserved characters leaves 3, and
    // only "ABC" is sent. Text of two characters or fewer is sent as no instructions.
    if (length <= 2) {
      QTR1_TRACE_IF(QTR1_DETAIL, "StartAgent without instruction\n");
      length = 0;
    } else {
      // Text containing N" after the reserved part goes in the block form. For "ABC" that is a
      // zeroed 9-byte buffer with the text at offset 2, sent with length 6.
      withBlock = strstr(text + 2, "N\"") != nullptr;
      length -= 2;
      QTR1_TRACE_IF(QTR1_DETAIL, "StartAgent instruction UTF8 %d %d[%s]\n", int(withBlock),
                    int(length), text + 2);
      if (withBlock) {
        block = static_cast<uint8_t*>(calloc(2 + length + kInstructionTail, 1));
        if (block == nullptr) qyogx_ras_throw_sa(YPZ_NO_MEMORY, __FILE_NAME__, __LINE__);
        memcpy(block + 2, text + 2, length);
      }
    }
    _bindUsed = b->registrationTime();
    _commFailure = 0;
    handle_t h = rpcHandle(b);
    // The agent is called only when the binding reports a nonzero status and is an RPC kind;
    // otherwise the start fails with YPZ_BINDING_INACTIVE.
    if (b->status() != 0 && h != nullptr) {
      // The request id carries this request's proxy handle; on success the agent's handle comes
      // back in the second word.
      OGX_NCS_RequestId id{{_proxyHandle, 0}};
      OGX_NCS_TableId table{};
      OGX_NCS_RequestDesc desc{};
      if (_owner != nullptr) {
        // The owner's fields have the same sizes and are terminated.
        memcpy(table.application, _owner->Application(), sizeof table.application - 1);
        memcpy(table.table, _owner->Table(), sizeof table.table - 1);
        desc.type = _owner->SampleType();
        desc.second = _owner->Interval();
        memcpy(desc.situation, _owner->Situation(), sizeof desc.situation - 1);
      }
      OGX_NCS_Thresholds* thresholds = predicate;
      try {
        QXE1_Frame frame;
        if (withBlock) {
          StartAgentWithInstructions(h, 0, &id, &table, _node, &desc,
                                     static_cast<int16_t>(length + 3), &block, &thresholds,
                                     &status);
        } else {
          OGX_NCS_StartAgent(h, 0, &id, &table, _node, &desc, static_cast<uint16_t>(length),
                             length != 0 ? text + 2 : nullptr, &thresholds, &status);
        }
      } catch (const QXE1_Exception& e) {
        QXE1_Allow(QXE1_Thread());
        QTR1_TRACE_IF(QTR1_ERROR, "OGX_NCS_StartAgent raised exception %x.", e.status());
        // The exception's status becomes the result, so a raised failure takes the same path as a
        // returned one.
        status = e.status();
      }
      if (status == 0) {
        Lock();
        _agentHandle = id.word[1];
        Unlock();
      }
    } else {
      QTR1_TRACE_IF(QTR1_DETAIL, "RPC handle is inactive.\n");
      status = YPZ_BINDING_INACTIVE;
    }
    free(block);
  }
  // A status in the RPC range marks a communication failure, which DumpSelf reports.
  if (isRpcStatus(status)) _commFailure = 1;
  if (status != 0)
    startFailed(status);
  else
    Started();
  QTR1_TRACE_IF(QTR1_DETAIL, "RPC StartAgent completed.\n");
  // built is freed only after the owner has been told the outcome.
  free(built);
  QTR1_RETURN(status);
}

uint32_t RPC_Request::requestStop() {
  QTR1_FUNCTION("RPC_Request::requestStop");
  if (qtr1_mask & QTR1_DETAIL) PrintSelf();
  RegBind* b = _binding.get();
  uint32_t status = 0;
  // With no binding, the bind time is recorded as 0.
  _bindUsed = b != nullptr ? b->registrationTime() : 0;
  _commFailure = 0;
  handle_t h = rpcHandle(b);
  if (b != nullptr && b->status() != 0 && h != nullptr) {
    // Sends the stored agent handle, which stays 0 if no start succeeded.
    OGX_NCS_RequestId id{{_proxyHandle, _agentHandle}};
    try {
      QXE1_Frame frame;
      OGX_NCS_StopAgent(h, &id, &status);
    } catch (const QXE1_Exception& e) {
      QXE1_Allow(QXE1_Thread());
      QTR1_TRACE_IF(QTR1_ERROR, "OGX_NCS_StopAgent raised exception %x.", e.status());
      status = e.status();
    }
  } else {
    QTR1_TRACE_IF(QTR1_DETAIL, "RPC handle is inactive.\n");
    status = YPZ_BINDING_INACTIVE;
  }
  if (isRpcStatus(status)) _commFailure = 1;
  if (status != 0)
    stopFailed(status);
  else
    Stopped(0);
  QTR1_TRACE_IF(QTR1_DETAIL, "RPC StopAgent completed.\n");
  QTR1_RETURN(status);
}

// ---- handles -------------------------------------------------------------------

RequestImp* UseRequestImp(uint32_t handle) {
  QTR1_FUNCTION("UseRequestImp");
  // Makes sure the class is registered before the handle is looked up. The use taken here is
  // released with BaseDrop.
  initializeClass();
  auto* r = static_cast<RequestImp*>(QWL1_Use(handle));
  QTR1_TRACE_IF(QTR1_STORAGE, "RequestImp QWL1 Use handle %u: %p", handle, static_cast<void*>(r));
  return r;
}

void BaseDrop(RequestImp* request) {
  QTR1_FUNCTION("BaseDrop");
  if (request == nullptr) return;
  // The handle is read before the drop, because the drop may delete request.
  uint32_t handle = request->proxyHandle();
  QTR1_TRACE_IF(QTR1_STORAGE, "RequestImp QWL1 Drop handle %u: %p", handle,
                static_cast<void*>(request));
  QWL1_Drop(handle);  // may delete the request
}

RequestImp* QYOGX_NewRequestForNode(uint32_t ownerHandle, const char* node, ProxyRequest* owner) {
  RegBindRef b;
  // A missing list or a missing registration gives a stub whose every start fails. The lookup's
  // use is released on return; RPC_Request takes its own.
  if (QYOGX_FindRegistration(node, &b) != REGLIST_OK || !b)
    return new NoRegistrationRequest(ownerHandle, node, owner);
  switch (b->kind()) {
    case REGBIND_RPC:
      return new RPC_Request(ownerHandle, node, owner, b.get());
    case REGBIND_SUBNODE:
      // A subnode registration gets no request at all.
      return nullptr;
    default:
      // Any other kind, host or not-ready included, gets the stub as well.
      return new NoRegistrationRequest(ownerHandle, node, owner);
  }
}
