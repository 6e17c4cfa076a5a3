/*
 * ProxyRequest is a request spread over target nodes. It owns the request's names, table
 * description, predicates and instruction text, and a list of RequestImp targets, one for each
 * node or thru-node, each held by one use that belongs to the list. Objects are reached through
 * QWL1 handles; the class set-up (handle class, default predicate and handler, request manager,
 * persist pool) runs once. Methods take uses of targets through UseTarget and UseTargets and end
 * each use with BaseDrop. A subnode gets no target of its own: it joins its thru-node's target's
 * subnode list, and changing a running target's list means replacing that target and starting the
 * new one. FilterTarget and GetPredicates choose per node by affinity and level, and RowReader
 * walks the targets' rows in list order.
 */
#include "ProxyRequest.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>

#include "DSTable.h"
#include "OGX_StandaloneProxy.h"
#include "Proxy_ThresholdArray.h"
#include "RegistrationList.h"
#include "RequestImp.h"
#include "RequestManager.h"
#include "RowBuffer.h"
#include "ThreadPool.h"
#include "qdk1.h"
#include "qkv1.h"
#include "qtr1.h"
#include "qwl1.h"
#include "qyogx_ras.h"

QTR1_UNIT("ypzprreq", "01.00");

void deleteProxyRequest(void* object);

namespace {

constexpr int kDefaultRequestThreads = 10;
constexpr int kMaxRequestThreads = 100;
constexpr int kPersistScanThreads = 4;
constexpr uint16_t kReadsPastEnd = 3;
constexpr const char kAllNodes[] = "*ALL";
// A character's position is its digit value, 0 to 63: '0'-'9' are 0-9, 'A'-'Z' are 10-35, 'a'-'z'
// are 36-61, '*' is 62 and '#' is 63.
constexpr const char kAffinityDigits[] =
    "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz*#";
// The affinity character that carries the CHANGE feature, and its bit.
constexpr size_t kChangeAffinityIndex = 39;
// For example, 'G' (16) has the CHANGE bit set, while 'F' (15) does not.
constexpr int kChangeFeatureBit = 16;
// The node levels that matter here.
constexpr int32_t kLevelInternational = 1 | 2;
constexpr int32_t kLevelSearch = 4;
// Affinity characters that carry the two version digits.
constexpr size_t kVersionIndex1 = 0;
constexpr size_t kVersionIndex2 = 33;
constexpr const char kSubnodeDelimiters[] = " ,";

// All of these are set once by setupClass and only read afterwards, except g_persistPool, which
// Shutdown clears.
uint32_t g_resourceClass = 0;
Proxy_ThresholdArray* g_defaultPredicate = nullptr;
DataHandler* g_defaultHandler = nullptr;
ThreadPool* g_persistPool = nullptr;
int g_requestThreads = 0;

void setupClass() {
  QTR1_FUNCTION("ProxyRequest::InitializeClass");
  // The class is registered before any QWL1_Create in Init can use g_resourceClass.
  QWL1_RegisterClass("ProxyRequest", deleteProxyRequest, &g_resourceClass);
  g_defaultPredicate = new Proxy_ThresholdArray();
  // The stand-alone proxy's count (YPZNMTHR) is clamped here to the range 1 to 100.
  int threads = ProxyRequestThreadCount(OGX_ProxyRequestThreads());
  g_requestThreads = threads;
  QTR1_TRACE_IF(QTR1_DETAIL, "Using %d request threads.", threads);
  QTR1_TRACE_IF(QTR1_DETAIL, "Using %d persist situation scan threads.", kPersistScanThreads);
  YPZ_CreateRequestManager(threads);
  g_defaultHandler = new ReplacingDataHandler(kReadsPastEnd);
  // When the pool cannot be made it stays null, and YPZ_QueuePersistScan then answers
  // YPZ_NO_PERSIST_POOL.
  g_persistPool = new (std::nothrow) ThreadPool(kPersistScanThreads);
}

void copyField(char* field, size_t size, const char* text) {
  // The field is zero-filled and at most size - 1 characters are copied, so it is always
  // terminated and a null text leaves it empty.
  memset(field, 0, size);
  if (text != nullptr) strncpy(field, text, size - 1);
}

// The first non-empty name of a blank- and comma-separated list.
std::string firstSubnode(const char* list) {
  if (list == nullptr) return "";
  const char* at = list + strspn(list, kSubnodeDelimiters);
  return std::string(at, strcspn(at, kSubnodeDelimiters));
}

int collectName(void* names, RegBind* b) {
  // Only copies the name; AddTarget looks each name up again after the walk.
  static_cast<std::vector<std::string>*>(names)->push_back(b->node());
  return 0;
}

}  // namespace

// The QWL1 delete routine: it runs when the last use of a request's handle is dropped.
void deleteProxyRequest(void* object) { delete static_cast<ProxyRequest*>(object); }

int ProxyRequestThreadCount(int asked) {
  QTR1_FUNCTION("ProxyRequest::InitializeClass");
  // For example, 0 or -5 gives 10, 50 gives 50, and 150 gives 100 with an error trace.
  if (asked <= 0) return kDefaultRequestThreads;
  if (asked <= kMaxRequestThreads) return asked;
  QTR1_TRACE_IF(QTR1_ERROR,
                "Double check YPZNUMTHREADS in your yhbcnfg file, it is asking for %d threads "
                "which may be more than you intended",
                asked);
  QTR1_TRACE_IF(QTR1_ERROR, "Using the max default number of threads instead.");
  return kMaxRequestThreads;
}

int ProxyAffinityDigit(char c) {
  // Checked first because strchr would find the table's terminator for 0 and answer 64.
  if (c == 0) return -1;
  const char* at = strchr(kAffinityDigits, c);
  return at != nullptr ? int(at - kAffinityDigits) : -1;
}

void ProxyRequest::Initialize() {
  static std::once_flag once;
  // Set-up runs exactly once even when requests are first made on several threads.
  std::call_once(once, setupClass);
}

int ProxyRequest::Shutdown() {
  QTR1_FUNCTION("ProxyRequest::Shutdown");
  QTR1_TRACE_IF(QTR1_FLOW, "Stopping persist scan thread pool!");
  if (g_persistPool != nullptr) {
    // Done comes before the delete, so tasks already queued can finish before the pool goes.
    g_persistPool->Done();
    // The workers end after the tasks queued before; the pool goes with them.
    delete g_persistPool;
    g_persistPool = nullptr;
  }
  return 0;
}

int ProxyRequest::RequestThreads() { return g_requestThreads; }

int YPZ_QueuePersistScan(ThreadTaskFn task, void* object) {
  if (g_persistPool == nullptr) return static_cast<int>(YPZ_NO_PERSIST_POOL);
  return g_persistPool->Enqueue(task, object);
}

ProxyRequest::ProxyRequest() { Init(); }

ProxyRequest::ProxyRequest(int demand) {
  QTR1_FUNCTION("ProxyRequest::ProxyRequest");
  Init();
  // Only 1 selects the demand type; any other value keeps the routine type that Init set.
  if (demand == 1)
    _sampleType = PROXYREQ_SAMPLE_DEMAND;
  else
    QTR1_TRACE_IF(QTR1_DETAIL, "Ignoring demand type override.");
}

void ProxyRequest::Init() {
  QTR1_FUNCTION("ProxyRequest::Init");
  Initialize();
  // Every request gets its handle at construction; when that fails the constructor raises instead
  // of leaving an object without a handle.
  if (QWL1_Create(g_resourceClass, this, 0, &_handle) != QWL1_OK)
    qyogx_ras_throw_sa(YPZ_NO_MEMORY, __FILE_NAME__, __LINE__);
  QTR1_TRACE_IF(QTR1_STORAGE, "ProxyRequest QWL1 Create handle %u, no owner, obj@%p", _handle,
                static_cast<void*>(this));
  _sampleType = PROXYREQ_SAMPLE_ROUTINE;
  // The default handler is shared by all requests and is not deleted with them.
  _dataHandler = g_defaultHandler;
}

ProxyRequest::~ProxyRequest() {
  QTR1_FUNCTION("ProxyRequest::~ProxyRequest");
  QTR1_TRACE_IF(QTR1_STORAGE, "ProxyRequest QWL1 Delete handle %u, obj@%p", _handle,
                static_cast<void*>(this));
  // The predicates, the description and the instruction text belong to the request.
  delete _textPredicate;
  delete _filterPredicate;
  delete _alternateFilterPredicate;
  free(_instructions);
  delete _tableDescription;
  // Targets left by an owner that never called Destroy.
  while (auto* t = static_cast<RequestImp*>(_targets.RemoveFirst())) {
    t->BaseDestroy();
    BaseDrop(t);
  }
}

void ProxyRequest::Destroy() {
  QTR1_FUNCTION("ProxyRequest::Destroy");
  // The targets go first; the object itself is deleted only when the last use of its handle is
  // dropped.
  while (auto* t = static_cast<RequestImp*>(_targets.RemoveFirst())) {
    t->BaseDestroy();
    BaseDrop(t);
  }
  QTR1_TRACE_IF(QTR1_STORAGE, "ProxyRequest QWL1 Destroy handle %u", _handle);
  QWL1_Destroy(_handle);
}

ProxyRequest* ProxyRequest::UseHandle(uint32_t handle) {
  QTR1_FUNCTION("ProxyRequest::UseHandle");
  Initialize();
  // The caller holds the use that QWL1_Use gives and ends it with DropHandle.
  auto* p = static_cast<ProxyRequest*>(QWL1_Use(handle));
  QTR1_TRACE_IF(QTR1_STORAGE, "ProxyRequest QWL1 Use handle: %u, object: %p", handle,
                static_cast<void*>(p));
  return p;
}

void ProxyRequest::DropHandle() {
  QTR1_FUNCTION("ProxyRequest::DropHandle");
  QTR1_TRACE_IF(QTR1_STORAGE, "ProxyRequest QWL1 Drop handle: %u, object: %p", _handle,
                static_cast<void*>(this));
  QWL1_Drop(_handle);  // may delete this
}

void ProxyRequest::SetApplication(const char* a) { copyField(_application, sizeof _application, a); }
void ProxyRequest::SetTable(const char* t) { copyField(_table, sizeof _table, t); }
void ProxyRequest::SetSituation(const char* s) { copyField(_situation, sizeof _situation, s); }
void ProxyRequest::SetTableDescription(DSTable* t) {
  // Each setter takes ownership of the new object and deletes the one it held before.
  delete _tableDescription;
  _tableDescription = t;
}
void ProxyRequest::SetTextPredicate(OGX_NCS_Thresholds* p) {
  delete _textPredicate;
  _textPredicate = p;
}
void ProxyRequest::SetFilterPredicate(OGX_NCS_Thresholds* p) {
  delete _filterPredicate;
  _filterPredicate = p;
}
void ProxyRequest::SetAlternateFilterPredicate(OGX_NCS_Thresholds* p) {
  delete _alternateFilterPredicate;
  _alternateFilterPredicate = p;
}

std::vector<RequestImp*> ProxyRequest::UseTargets() {
  std::vector<RequestImp*> all;
  LinkedListIter it(&_targets);
  while (auto* t = static_cast<RequestImp*>(it.Next())) {
    // A target whose handle can no longer be used is left out; the caller must BaseDrop each
    // returned target.
    if (RequestImp* used = UseRequestImp(t->proxyHandle())) all.push_back(used);
  }
  return all;
}

RequestImp* ProxyRequest::UseTarget(const char* node) {
  LinkedListIter it(&_targets);
  while (auto* t = static_cast<RequestImp*>(it.Next())) {
    // The first target whose node matches exactly is used; the caller gets a use to drop.
    if (strcmp(t->node(), node) == 0) return UseRequestImp(t->proxyHandle());
  }
  return nullptr;
}

int ProxyRequest::TargetCount() { return _targets.NumEntries(); }

void ProxyRequest::removeTarget(RequestImp* target) {
  // A target that is not in the list is left untouched; otherwise it is destroyed and the list's
  // use is dropped, while any use held by the caller remains.
  if (_targets.RemoveEntry(target) != 0) return;  // not ours (any more)
  target->BaseDestroy();
  BaseDrop(target);  // the list's use
}

int ProxyRequest::addNewTarget(const char* node, char* list, uint32_t length, time_t updated,
                               RequestImp** made) {
  RequestImp* r = QYOGX_NewRequestForNode(_handle, node, this);
  if (r == nullptr) {
    // The subnode list belongs to this method from the call on: it is freed here or adopted by the
    // new target.
    free(list);
    return PROXYREQ_NOT_FOUND;
  }
  if (list != nullptr) r->AdoptSubnodeList(list, length, updated);
  int rc = _targets.AppendEntry(r);
  if (rc != 0) {
    // A target that could not be listed is destroyed at once.
    r->BaseDestroy();
    BaseDrop(r);
    return rc;
  }
  if (made != nullptr) *made = r;
  return 0;
}

int ProxyRequest::AddTarget(const char* name) {
  QTR1_FUNCTION("ProxyRequest::AddTarget");
  QTR1_TRACE_IF(QTR1_DETAIL, "Adding target <%s> to req %s %s.%s <%u>", name, _situation,
                _application, _table, _handle);
  // `*ALL` adds every registered node; a node that fails only raises _badTargets, and the answer
  // is still 0.
  if (strcmp(name, kAllNodes) == 0) {
    // Names first: AddTarget looks registrations up itself.
    std::vector<std::string> names;
    QYOGX_ForEachRegistration(collectName, &names);
    for (const auto& n : names) AddTarget(n.c_str());
    // Restart_node relies on this flag to add a target that the request does not have yet.
    _allNodes = 1;
    return 0;
  }
  RegBindRef b;
  if (QYOGX_FindRegistration(name, &b) != REGLIST_OK || !b) {
    QTR1_TRACE_IF(QTR1_DETAIL, "No registration found for %s.\n", name);
    QTR1_TRACE_IF(QTR1_DETAIL, "Bad target <%s> found.", name);
    ++_badTargets;
    return PROXYREQ_NOT_FOUND;
  }
  bool subnode = b->kind() == REGBIND_SUBNODE;
  // A subnode is carried by its thru-node's target, so that target is looked up or made under the
  // thru-node's name.
  std::string targetNode = subnode && b->parent() != nullptr ? b->parent() : name;
  RequestImp* target = UseTarget(targetNode.c_str());
  if (target == nullptr) {
    int rc = addNewTarget(targetNode.c_str(), nullptr, 0, 0, nullptr);
    if (rc != 0) return rc;
    // A second lookup is needed because addNewTarget leaves no use with the caller.
    target = UseTarget(targetNode.c_str());
  }
  if (subnode && target != nullptr) {
    QTR1_TRACE_IF(QTR1_DETAIL, "Appending subnode <%s> to node <%s> for reqimp <%u>", name,
                  targetNode.c_str(), target->proxyHandle());
    // The subnode joins the list that is sent with this target's instructions.
    target->AppendSubnodeList(name);
  }
  BaseDrop(target);
  return 0;
}

// 0 allows distribution to the node and 1 refuses it; the checks run in order and stop at the
// first refusal.
int ProxyRequest::FilterTarget(RegBind* binding, const char* subnodeList) {
  QTR1_FUNCTION("ProxyRequest::FilterTarget");
  if (binding == nullptr) {
    QTR1_TRACE_IF(QTR1_ERROR, "RegBind input parm is null. Disallowing distribution.\n");
    return 1;
  }
  int result = 0;
  if (IsVersioningRequired()) {
    RegBindRef checked;
    // Versions are checked on the binding itself, or for a subnode list on the registration of the
    // list's first subnode.
    if (subnodeList == nullptr) {
      checked = RegBindRef::Share(binding);
    } else {
      std::string first = firstSubnode(subnodeList);
      if (first.empty()) {
        QTR1_TRACE_IF(QTR1_FLOW, "No subnodes found in subnode list <%s>.\n", subnodeList);
      } else if (QYOGX_FindRegistration(first.c_str(), &checked) != REGLIST_OK) {
        QTR1_TRACE_IF(QTR1_ERROR, "Invalid subnode <%s>.\n", first.c_str());
      }
    }
    if (!checked) {
      QTR1_TRACE_IF(QTR1_ERROR, "No RegBind found. Disallowing distribution.\n");
      return 1;
    }
    if (checked->affinity()[0] == 0) {
      QTR1_TRACE_IF(QTR1_ERROR, "No affinity found for RegBind. Disallowing distribution.\n");
      return 1;
    }
    if (!IsSupportedVersion(checked->affinity())) result = 1;
  }
  bool forSubnodes = binding->kind() == REGBIND_SUBNODE ||
                     (subnodeList != nullptr && !firstSubnode(subnodeList).empty());
  if (result == 0 && (_columnFunctions & PROXYREQ_SEARCH) != 0) {
    if (forSubnodes) {
      QTR1_TRACE_IF(QTR1_DETAIL, "Sub-nodes don't support SEARCH function. Ignore for node <%s>\n",
                    binding->node());
      result = 1;
    } else if ((binding->level() & kLevelSearch) == 0) {
      QTR1_TRACE_IF(QTR1_DETAIL, "Node <%s> doesn't support SEARCH. Ignore distribution\n",
                    binding->node());
      result = 1;
    } else {
      QTR1_TRACE_IF(QTR1_DETAIL, "Distribution to node <%s> OK for column SEARCH function\n",
                    binding->node());
    }
  }
  if (result == 0 && (_columnFunctions & PROXYREQ_CHANGE) != 0) {
    const char* affinity = binding->affinity();
    // An affinity shorter than 40 characters, or an unknown character, gives -1 and is allowed;
    // only a known digit without bit 16 refuses.
    int digit = strlen(affinity) > kChangeAffinityIndex
                    ? ProxyAffinityDigit(affinity[kChangeAffinityIndex])
                    : -1;
    if (digit >= 0 && (digit & kChangeFeatureBit) == 0) {
      QTR1_TRACE_IF(QTR1_ERROR,
                    "Distribution error, node <%s> doesn't support CHANGE function. Ignoring "
                    "distribution",
                    binding->node());
      result = 1;
    } else {
      QTR1_TRACE_IF(QTR1_DETAIL, "Distribution to node <%s> OK for column CHANGE function\n",
                    binding->node());
    }
  }
  return result;
}

int ProxyRequest::SetReqVersions(const char* text) {
  if (text == nullptr) return 1;
  // The second character is read only when the first is a digit, so "A" gives -1 from the
  // terminator and the answer is 1 with the masks unchanged.
  int first = ProxyAffinityDigit(text[0]);
  int second = first >= 0 ? ProxyAffinityDigit(text[1]) : -1;
  if (first < 0 || second < 0) return 1;
  _versionMasks[0] = static_cast<uint8_t>(first);
  _versionMasks[1] = static_cast<uint8_t>(second);
  return 0;
}

bool ProxyRequest::IsSupportedVersion(const char* affinity) {
  QTR1_FUNCTION("ProxyRequest::IsSupportedVersion");
  int first = affinity != nullptr ? ProxyAffinityDigit(affinity[kVersionIndex1]) : -1;
  if (first < 0) return false;
  // The second digit comes from position 33 when the affinity is long enough, and is 0 otherwise.
  int second = strlen(affinity) > kVersionIndex2 ? ProxyAffinityDigit(affinity[kVersionIndex2]) : -1;
  if (second < 0) second = 0;
  // For example, an affinity whose digits are both 0 is treated as second digit 1, so it is
  // supported when _versionMasks[1] has bit 1.
  if (first == 0 && second == 0) second = 1;
  // The digits are tested as bit sets against the masks; a match in either position is enough.
  if ((first & _versionMasks[0]) != 0 || (second & _versionMasks[1]) != 0) return true;
  QTR1_TRACE_IF(QTR1_DETAIL, "Version not supported.\n");
  return false;
}

OGX_NCS_Thresholds* ProxyRequest::GetPredicates(RegBind* binding) {
  QTR1_FUNCTION("ProxyRequest::GetPredicates");
  // A node with both international level bits gets the filter predicate when it is
  // internationalised, otherwise the alternate filter if there is one; every other node gets the
  // text predicate or the shared default.
  if (binding != nullptr && _filterPredicate != nullptr &&
      (binding->level() & kLevelInternational) == kLevelInternational) {
    if (binding->internationalised()) {
      QTR1_TRACE_IF(QTR1_DETAIL, "Internationalized target using filter predicate");
      return _filterPredicate;
    }
    if (_alternateFilterPredicate != nullptr) {
      QTR1_TRACE_IF(QTR1_DETAIL, "Not internationalized target using alternate filter predicate");
      return _alternateFilterPredicate;
    }
    QTR1_TRACE_IF(QTR1_DETAIL, "Not internationalized target using filter predicate");
    return _filterPredicate;
  }
  if (_textPredicate != nullptr) {
    QTR1_TRACE_IF(QTR1_DETAIL, "Use text predicate");
    return _textPredicate;
  }
  QTR1_TRACE_IF(QTR1_DETAIL, "Use default predicate");
  return g_defaultPredicate;
}

void ProxyRequest::AddInstructions(const char* text) {
  QTR1_FUNCTION("ProxyRequest::AddInstructions");
  if (text == nullptr) return;
  QTR1_TRACE_IF(QTR1_DETAIL, "Add instruction %d <%s>", int(strlen(text)), text);
  std::string joined = _instructions != nullptr ? std::string(_instructions) + text
                                                : std::string("  ") + text;
  char* copy = strdup(joined.c_str());
  if (copy == nullptr) qyogx_ras_throw_sa(YPZ_NO_MEMORY, __FILE_NAME__, __LINE__);
  // The old text is freed only after the copy succeeded, so a failed strdup leaves the request's
  // text unchanged.
  free(_instructions);
  _instructions = copy;
  QTR1_TRACE_IF(QTR1_DETAIL, "Add instruction result <%s>", _instructions);
}

char* ProxyRequest::BuildInstructionsForNode(RequestImp* request, uint32_t extra) {
  QTR1_FUNCTION("ProxyRequest::BuildInstructionsForNode");
  std::string text;
  uint32_t listBytes = 0;
  char* list = request != nullptr ? request->CopySubnodeList(&listBytes) : nullptr;
  if (list != nullptr && list[0] != 0) {
    text = _instructions != nullptr ? _instructions : "  ";
    // For example, instructions "  A", list "N1 N2" and update time 100 give "  A,SUBNODES(N1
    // N2)SNLUPD(100)".
    text += ",SUBNODES(";
    text += list;
    text += ")SNLUPD(";
    text += std::to_string(static_cast<long long>(request->subnodeListUpdate()));
    text += ")";
  } else if (_instructions != nullptr) {
    text = _instructions;
  }
  free(list);
  if (text.empty()) {
    QTR1_TRACE_IF(QTR1_DETAIL, "No instruction");
    return nullptr;
  }
  QTR1_TRACE_IF(QTR1_DETAIL, "Instruction length %d <%s>", int(text.size()), text.c_str());
  // calloc zero-fills the terminator and `extra` bytes after it; the caller owns the result and
  // frees it.
  char* out = static_cast<char*>(calloc(text.size() + 1 + extra, 1));
  if (out == nullptr) qyogx_ras_throw_sa(YPZ_NO_MEMORY, __FILE_NAME__, __LINE__);
  memcpy(out, text.data(), text.size());
  return out;
}

int ProxyRequest::Verify() {
  QTR1_FUNCTION("ProxyRequest::Verify");
  const char* why = nullptr;
  // The checks run in this order and only the first failure is traced.
  if (_tableDescription == nullptr)
    why = "No DSTable.";
  else if (_table[0] == 0)
    why = "No table name has been set.";
  else if (TargetCount() == 0)
    why = "No target nodes have been set.";
  if (why == nullptr) return 0;
  QTR1_TRACE_IF(QTR1_ERROR, "Verify failed <%u>: %s", _handle, why);
  return 1;
}

int ProxyRequest::Start() {
  QTR1_FUNCTION("ProxyRequest::Start");
  QTR1_TRACE_IF(QTR1_DETAIL, "Starting request %s %s.%s <%u>.", _situation, _application, _table,
                _handle);
  if (Verify() != 0) return PROXYREQ_REFUSED;
  for (RequestImp* t : UseTargets()) {
    // Every target that can be used is started, each through its own use.
    t->Start();
    BaseDrop(t);
  }
  return 0;
}

int ProxyRequest::Stop() {
  QTR1_FUNCTION("ProxyRequest::Stop");
  QTR1_TRACE_IF(QTR1_DETAIL, "Stopping request %s %s.%s <%d>.", _situation, _application, _table,
                int(_handle));
  for (RequestImp* t : UseTargets()) {
    t->Stop();
    BaseDrop(t);
  }
  return 0;
}

int ProxyRequest::StopNode(const char* node) {
  RequestImp* t = UseTarget(node);
  if (t == nullptr) return PROXYREQ_NOT_FOUND;
  t->Stop();
  BaseDrop(t);
  return 0;
}

namespace {

// The name of the target that carries `node`: its thru-node for a
// registered subnode, else the node.
std::string targetNameOf(const char* node, bool* subnode) {
  RegBindRef b;
  *subnode = false;
  if (QYOGX_FindRegistration(node, &b) == REGLIST_OK && b && b->kind() == REGBIND_SUBNODE &&
      b->parent() != nullptr) {
    *subnode = true;
    return b->parent();
  }
  return node;
}

}  // namespace

int ProxyRequest::StartNode(const char* node) {
  RequestImp* t = UseTarget(node);
  if (t == nullptr) {
    int rc = AddTarget(node);
    if (rc != 0) return rc;
    bool subnode = false;
    // When `node` is a subnode, AddTarget put it on its thru-node's target, so the lookup must use
    // that name.
    t = UseTarget(targetNameOf(node, &subnode).c_str());
    if (t == nullptr) return PROXYREQ_NOT_FOUND;
  }
  t->Start();
  BaseDrop(t);
  return 0;
}

int ProxyRequest::StartNewNode(const char* node) {
  QTR1_FUNCTION("ProxyRequest::StartNewNode");
  QTR1_TRACE_IF(QTR1_FLOW, "Starting \"%s\" on request \"%s\" %u.", node, _situation, _handle);
  RegBindRef b;
  if (QYOGX_FindRegistration(node, &b) != REGLIST_OK || !b) {
    QTR1_TRACE_IF(QTR1_ERROR, "Target node \"%s\" is not registered, unable to start!", node);
    return PROXYREQ_REFUSED;
  }
  RequestImp* target = nullptr;
  // A new subnode of a running thru-node target means a new target: its list is copied, the old
  // target is stopped and removed, and a new one takes over the list and the subnode.
  if (b->kind() == REGBIND_SUBNODE && b->parent() != nullptr) {
    const char* thru = b->parent();
    RequestImp* old = UseTarget(thru);
    if (old != nullptr) {
      // A subnode that is already on the thru-node's list is not started again.
      if (old->IsSubnode(node)) {
        QTR1_TRACE_IF(QTR1_FLOW,
                      "Subnode \"%s\" exists on req <%u>, thrunode %s. Ignoring new start request.",
                      node, _handle, thru);
        BaseDrop(old);
        return 0;
      }
      uint32_t length = 0;
      char* list = old->CopySubnodeList(&length);
      // A null copy with a non-null list means the copy failed; a target without a list gives null
      // legitimately.
      if (list == nullptr && old->subnodeList() != nullptr) {
        QTR1_TRACE_IF(QTR1_ERROR,
                      "Unable to allocate subnode buffer, req %s %u thrunode %s. Aborting new "
                      "start request.",
                      _situation, _handle, thru);
        BaseDrop(old);
        return static_cast<int>(YPZ_NO_MEMORY);
      }
      time_t updated = old->subnodeListUpdate();
      QTR1_TRACE_IF(QTR1_FLOW, "Stopping request for thrunode \"%s\", req %u", thru, _handle);
      old->Stop();
      removeTarget(old);
      BaseDrop(old);
      // The copied list passes to addNewTarget, which frees it on failure.
      int rc = addNewTarget(thru, list, length, updated, nullptr);
      if (rc != 0) {
        QTR1_TRACE_IF(QTR1_ERROR, "Can't create RequestImp object, subnode \"%s\", thrunode \"%s\", req %u",
                      node, thru, _handle);
        return static_cast<int>(YPZ_NO_MEMORY);
      }
      // This appends the new subnode to the new target's list before the target starts.
      AddTarget(node);
      target = UseTarget(thru);
    }
  } else {
    RequestImp* existing = UseTarget(node);
    if (existing != nullptr) {
      QTR1_TRACE_IF(QTR1_FLOW, "Target \"%s\" exists on req %u \"%s\". Ignoring new start request.",
                    node, _handle, _situation);
      BaseDrop(existing);
      return 0;
    }
  }
  if (target == nullptr) {
    // This path covers a plain node, or a subnode whose thru-node has no target yet.
    AddTarget(node);
    bool subnode = false;
    target = UseTarget(targetNameOf(node, &subnode).c_str());
  }
  if (target == nullptr) {
    QTR1_TRACE_IF(QTR1_ERROR, "New RequestImp object not found, req %u, node \"%s\", unable to start.",
                  _handle, node);
    return PROXYREQ_REFUSED;
  }
  target->Start();
  BaseDrop(target);
  return 0;
}

int ProxyRequest::Restart_node(const char* node) {
  QTR1_FUNCTION("ProxyRequest::Restart_node");
  RequestImp* old = UseTarget(node);
  char* list = nullptr;
  uint32_t length = 0;
  time_t updated = 0;
  if (old != nullptr) {
    list = old->CopySubnodeList(&length);
    if (list == nullptr && old->subnodeList() != nullptr) {
      QTR1_TRACE_IF(QTR1_ERROR, "Unable to allocate subnode buffer. Aborting request.");
      BaseDrop(old);
      return PROXYREQ_REFUSED;
    }
    updated = old->subnodeListUpdate();
    removeTarget(old);
    BaseDrop(old);
  }
  // A node without a target is added only when the request covers all nodes.
  if (old == nullptr && _allNodes == 0) return PROXYREQ_NOT_FOUND;
  QTR1_TRACE_IF(QTR1_DETAIL, "Restarting %s <%u> for %s.", _situation, _handle, node);
  RequestImp* made = nullptr;
  // The new target gets the old target's subnode list and update time, so its instructions carry
  // the same subnodes.
  int rc = addNewTarget(node, list, length, updated, &made);
  if (rc != 0) return rc;
  RequestImp* t = UseTarget(node);
  if (t != nullptr) {
    t->Start();
    BaseDrop(t);
  }
  return 0;
}

int ProxyRequest::RestartPersist(RequestImp* request, RequestImp** out, uint32_t* handle,
                                 int32_t value) {
  QTR1_FUNCTION("ProxyRequest::RestartPersist");
  if (out != nullptr) *out = nullptr;
  if (handle != nullptr) *handle = 0;
  if (request == nullptr) {
    QTR1_TRACE_IF(QTR1_ERROR, "Input parm RequestImp target is NULL for request %u!", _handle);
    return PROXYREQ_NOT_FOUND;
  }
  std::string node = request->node();
  uint32_t length = 0;
  char* list = request->CopySubnodeList(&length);
  if (list == nullptr && request->subnodeList() != nullptr) {
    QTR1_TRACE_IF(QTR1_ERROR, "Unable to allocate subnode buffer. Aborting request.");
    return PROXYREQ_REFUSED;
  }
  time_t updated = request->subnodeListUpdate();
  // Only the list's use is dropped here; the caller's use of `request` remains the caller's.
  removeTarget(request);
  RequestImp* made = nullptr;
  if (addNewTarget(node.c_str(), list, length, updated, &made) != 0 || made == nullptr) {
    QTR1_TRACE_IF(QTR1_ERROR, "Unable to create new RequestImp object for node %s, request %u",
                  node.c_str(), _handle);
    return PROXYREQ_REFUSED;
  }
  // A use is taken through the new handle because addNewTarget leaves no use with the caller.
  RequestImp* used = UseRequestImp(made->proxyHandle());
  if (used == nullptr) {
    QTR1_TRACE_IF(QTR1_ERROR,
                  "QWL1 USE failed for new RequestImp object 0x%p, node %s, request %u. Object is "
                  "unprotected!",
                  static_cast<void*>(made), node.c_str(), _handle);
    return PROXYREQ_REFUSED;
  }
  used->setFlags(REQIMP_FLAG_PERSIST, 0);
  used->setPersistValue(value);
  QTR1_TRACE_IF(QTR1_DETAIL, "Calling StartPersist for %s %u owner %u for %s.", _situation,
                used->proxyHandle(), _handle, node.c_str());
  used->StartPersist();
  // With `out` given, the use passes to the caller, who must drop it.
  if (out != nullptr) *out = used;
  else BaseDrop(used);
  if (handle != nullptr) *handle = made->proxyHandle();
  return 0;
}

int ProxyRequest::StartPersistNode(const char* node, uint32_t* handle) {
  QTR1_FUNCTION("ProxyRequest::StartPersistNode");
  *handle = 0;
  int status = 0;
  RequestImp* t = UseTarget(node);
  if (t == nullptr) {
    status = AddTarget(node);
    if (status != 0)
      QTR1_TRACE_IF(QTR1_ERROR, "AddTarget returned error status %d, request %u for node %s",
                    status, _handle, node);
    bool subnode = false;
    t = UseTarget(targetNameOf(node, &subnode).c_str());
  }
  // A failed AddTarget refuses the start even when a target is then found.
  if (t == nullptr || status != 0) {
    QTR1_TRACE_IF(QTR1_ERROR, "Unable to start persist request %u for node %s, status %d", _handle,
                  node, status);
    if (t == nullptr) QTR1_TRACE_IF(QTR1_ERROR, "Unable to add target %s to target list.", node);
    BaseDrop(t);
    return PROXYREQ_REFUSED;
  }
  t->StartPersist();
  *handle = t->proxyHandle();
  QTR1_TRACE_IF(QTR1_DETAIL, "Returning persist target handle %u, parent request %u, for node %s",
                *handle, _handle, node);
  BaseDrop(t);
  return 0;
}

int ProxyRequest::RemoveSubnode(const char* subnode, const char* thrunode) {
  QTR1_FUNCTION("ProxyRequest::RemoveSubnode");
  RequestImp* t = UseTarget(thrunode);
  if (t == nullptr) return PROXYREQ_NOT_FOUND;
  // The thru-node's target stays in place; only its list shrinks.
  t->RemoveSubnodeName(subnode);
  QTR1_TRACE_IF(QTR1_DETAIL, "subnode <%s> removed from subnodelist <%p>", subnode,
                static_cast<const void*>(t->subnodeList()));
  BaseDrop(t);
  return 0;
}

int ProxyRequest::StopAndRemoveNode(const char* node) {
  RequestImp* t = UseTarget(node);
  if (t != nullptr) {
    t->Stop();
    // A failed stop answers with the target's reason, and the target is removed anyway.
    int rc = t->status() == REQIMP_STOP_FAILED ? t->reason() : 0;
    removeTarget(t);
    BaseDrop(t);
    return rc;
  }
  RegBindRef b;
  if (QYOGX_FindRegistration(node, &b) != REGLIST_OK || !b || b->kind() != REGBIND_SUBNODE ||
      b->parent() == nullptr)
    return PROXYREQ_NOT_FOUND;
  std::string thru = b->parent();
  RequestImp* carrier = UseTarget(thru.c_str());
  if (carrier == nullptr) return PROXYREQ_NOT_FOUND;
  RemoveSubnode(node, thru.c_str());
  // A thru-node target that still has subnodes is restarted with the shorter list; one with no
  // subnodes left is stopped and removed by the call below, which now finds it as a target.
  bool more = carrier->HasSubnodes();
  BaseDrop(carrier);
  if (more) return Restart_node(thru.c_str());
  return StopAndRemoveNode(thru.c_str());
}

void ProxyRequest::Update(int32_t status, RequestImp* request) {
  QTR1_FUNCTION("ProxyRequest::Update");
  QTR1_TRACE_IF(QTR1_DETAIL, "Node %s has changed to status %d", request->node(), status);
  int32_t reason = request->reason();
  int32_t error = 0;
  // Only these two cases change _publicError: a start failure with this one reason maps to 3004,
  // and a stop whose reason lies from 3000 to 3500 passes that reason on. Any other update leaves
  // the earlier error.
  if (status == REQIMP_START_FAILED && static_cast<uint32_t>(reason) == 0x210101f8u)
    error = 3004;
  else if (status == REQIMP_STOPPED && reason >= 3000 && reason <= 3500)
    error = reason;
  if (error != 0) {
    QTR1_TRACE_IF(QTR1_DETAIL, "Setting public request error <%d>.\n", error);
    _publicError = error;
  }
}

void ProxyRequest::PrintSelf() {
  QTR1_FUNCTION("ProxyRequest::PrintSelf");
  QTR1_TRACE_IF(QTR1_DETAIL,
                "ProxyRequest hdl: %u obj: 0x%p %s %s.%s int: %d stype: %d lstdate: %s dist: %d "
                "all: %d",
                _handle, static_cast<void*>(this), _situation, _application, _table,
                _interval / 1000, _sampleType, _lastDate, TargetCount(), int(_allNodes));
}

// ---- row reader ------------------------------------------------------------------

ProxyRequest::RowReader::RowReader(ProxyRequest* request, const char* startNode)
    : _request(request) {
  // With no start node every target is read; otherwise reading begins at the first target with
  // that name in list order, and a name that is not found leaves no targets.
  bool started = startNode == nullptr;
  for (RequestImp* t : request->UseTargets()) {
    if (!started && strcmp(t->node(), startNode) == 0) started = true;
    // Handles are kept instead of pointers, so a target removed later is skipped by Next.
    if (started) _targets.push_back(t->proxyHandle());
    BaseDrop(t);
  }
}

// Each call returns the next row's size after copying it, and 0 once every target is done; `_row`
// counts the rows taken from the current target.
uint32_t ProxyRequest::RowReader::Next(char* buffer, uint32_t size, bool* international) {
  while (_target < _targets.size()) {
    RequestImp* t = UseRequestImp(_targets[_target]);
    if (t == nullptr) {
      ++_target;
      _row = 0;
      continue;
    }
    // The target is locked around reading and copying, so its rows cannot change during the copy.
    t->Lock();
    const char* row = t->rows().NextRow(_row, _request->dataHandler());
    uint32_t rowSize = t->rows().RowSize();
    if (row != nullptr) {
      // A buffer smaller than the row gets only its first `size` bytes, but the full row size is
      // returned.
      memcpy(buffer, row, rowSize < size ? rowSize : size);
      ++_row;
    }
    t->Unlock();
    bool i18n = t->internationalised();
    BaseDrop(t);
    if (row != nullptr) {
      if (international != nullptr) *international = i18n;
      return rowSize;
    }
    ++_target;
    _row = 0;
  }
  return 0;
}

// ---- console command -------------------------------------------------------------

int YPZ_ConsoleCommand(const char* text) {
  // Only an empty or null command prints anything; the answer is always 0.
  if (text == nullptr || text[0] == 0) QKV1_PrintFormat("stubbed");
  return 0;
}

int YPZ_RegisterConsoleCommand() {
  static const QDK1_Subcommand kSubcommands[] = {{"status", "Show component status"}};
  // The count 1 must match the number of entries in kSubcommands.
  return QDK1_RegisterCommand("ypz", "Manage YPZ (Remote Agent Proxy)", kSubcommands, 1,
                              YPZ_ConsoleCommand);
}
