/*
 * Finds agents by queuing probes on a thread pool, each probe calling one port of one host. A
 * table of transports, one per socket family, supplies the port settings and builds targets from a
 * host name or a registration binding. Initialize must run first: it reads the port, range and
 * thread settings, picks the default family and loads the optional auto-discovery entry points.
 * AddHost queues probesPerHost FindAgent tasks for one target, each taking the next port and
 * calling CallAgent; the target is shared by those tasks and freed by whichever drops its
 * outstanding count to zero, under the pool's _mutex. Auto discovery runs the library's thread,
 * whose call-back registers each node found and hands it to the one auto-discovery pool.
 */
#include "AgentDiscovery.h"

#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>

#include "OGX_AgentInterface.h"
#include "OGX_StandaloneProxy.h"
#include "Proxy_ThresholdArray.h"
#include "RPCBind.h"
#include "RegBind.h"
#include "RegistrationList.h"
#include "YPZ_DynamicLibrary.h"
#include "qkv1.h"
#include "qtr1.h"
#include "qxe1.h"
#include "ygwbrreg.h"

QTR1_UNIT("ypzdisco", "01.00");

namespace {

enum {
  kMaxFamilies = 10,
  kDefaultIpPort = 38213,
  kDefaultScanRange = 10,
  kPipeFallbackPort = 4095,
  kPipeRange = 16,
  kPipeStep = 4096,
  kDefaultThreads = 5,
  kNoSocketAddress = 64,
};

// ---- transports --------------------------------------------------------

int g_ipBase = kDefaultIpPort;
// Probes per IP host: probe k (from 0) uses port g_ipBase + k.
int g_ipRange = kDefaultScanRange;
int g_pipeBase = kPipeFallbackPort;
int g_pipeRange = kPipeRange;

// A whole decimal number in [low, high] from the setting, else `fallback`
// (a value that is set but out of range is traced at error level).
int checkedSetting(const char* name, int fallback, long low, long high) {
  QTR1_FUNCTION("checkedSetting");
  const char* v = QKV1_GetEnv(name);
  if (v == nullptr || *v == 0) return fallback;
  char* end = nullptr;
  errno = 0;
  long n = strtol(v, &end, 10);
  if (errno != 0 || *end != 0 || n < low || n > high) {
    QTR1_TRACE_IF(QTR1_ERROR, "Bad value %s=\"%s\" (allowed %ld to %ld), using %d", name, v, low,
                  high, fallback);
    return fallback;
  }
  return static_cast<int>(n);
}

void initIP() {
  g_ipBase = checkedSetting("QYOGX_IP_PORT", kDefaultIpPort, 1, 65535);
  // The probes may not run past the last port.
  int left = 65536 - g_ipBase;
  int range = kDefaultScanRange < left ? kDefaultScanRange : left;
  g_ipRange = checkedSetting("YPZ_SCAN_RANGE", range, 1, left);
}

void initIPPipe() {
  QTR1_FUNCTION("IPPipe::Initialize");
  // The fallbacks are set first, so they stay in force when either step below fails.
  g_pipeBase = kPipeFallbackPort;
  g_pipeRange = kPipeRange;
  const char name[] = "ip.pipe:#127.0.0.1";
  socket__addr_t addr;
  uint32_t length = sizeof addr;
  status__t st = 0;
  socket__from_name(0, name, sizeof name - 1, 0, &addr, &length, &st);
  if (st != 0) {
    QTR1_TRACE_IF(QTR1_ERROR, "Unable to find resolve %s to socket, st=%x", name, st);
    return;
  }
  socket__set_wk_port(&addr, length, 1, &st);
  if (st != 0) {
    QTR1_TRACE_IF(QTR1_ERROR, "Unable to set wk port for ip.pipe.");
    return;
  }
  // OR-ing with 0xfff sets the low twelve bits, and each probe then steps 4096. For example, a
  // port of 1918 gives base 4095, and 16 probes end at 4095 + 15 × 4096 = 65535.
  g_pipeBase = static_cast<int>(socket__inq_port(&addr, length) | 0xfff);
  QTR1_TRACE_IF(QTR1_DETAIL, "Register on ip.pipe port %d, with range %d", g_pipeBase,
                g_pipeRange);
}

DiscoveryTarget* newHostTarget(const char* host, int base, int range, bool pipe) {
  // nothrow allocation: a failure returns nullptr, which AddHost reports as
  // YPZ_DISCOVERY_NO_MEMORY.
  DiscoveryTarget* t = pipe ? static_cast<DiscoveryTarget*>(new (std::nothrow) IPPipe(base, range))
                            : new (std::nothrow) IP(base, range);
  if (t == nullptr) return nullptr;
  // A null or empty host means this machine, and its name is derived from its own network address.
  if (host != nullptr && *host != 0) {
    strncpy(t->host, host, sizeof t->host - 1);
  } else {
    DeriveHostname(t);
  }
  return t;
}

DiscoveryTarget* newBindTarget(RegBind* binding, int base, int range, bool pipe) {
  auto* rpc = dynamic_cast<RPCBind*>(binding);
  DiscoveryTarget* t = pipe ? static_cast<DiscoveryTarget*>(new (std::nothrow) IPPipe(base, range))
                            : new (std::nothrow) IP(base, range);
  if (t == nullptr) return nullptr;
  // Only an RPCBind with an address gives the target one; for any other binding the target has no
  // address, and AddHost(RegBind*) deletes it when the length is zero.
  if (rpc != nullptr && rpc->addressLength() != 0) {
    t->address = rpc->address();
    t->addressLength = rpc->addressLength();
  }
  return t;
}

DiscoveryTarget* ipHost(const char* host) { return newHostTarget(host, g_ipBase, g_ipRange, false); }
DiscoveryTarget* ipBind(RegBind* b) { return newBindTarget(b, g_ipBase, g_ipRange, false); }
DiscoveryTarget* pipeHost(const char* host) {
  return newHostTarget(host, g_pipeBase, g_pipeRange, true);
}
DiscoveryTarget* pipeBind(RegBind* b) { return newBindTarget(b, g_pipeBase, g_pipeRange, true); }

}  // namespace

// One entry per socket family: Initialize calls initialize, and AddHost builds targets with
// fromHost or fromBinding.
struct DiscoveryTransport {
  uint16_t family;
  void (*initialize)();
  DiscoveryTarget* (*fromHost)(const char* host);
  DiscoveryTarget* (*fromBinding)(RegBind* binding);
};

namespace {

// Ends with a family-0 entry, where transportOf stops; a family not listed gets nullptr, and
// AddHost answers YPZ_DISCOVERY_NO_TRANSPORT.
const DiscoveryTransport kTransports[] = {
    {socket__internet, initIP, ipHost, ipBind},
    {socket__ip_pipe, initIPPipe, pipeHost, pipeBind},
    {0, nullptr, nullptr, nullptr},
};

const DiscoveryTransport* transportOf(uint32_t family) {
  for (const DiscoveryTransport* t = kTransports; t->family != 0; ++t)
    if (t->family == family) return t;
  return nullptr;
}

// ---- process-wide values ------------------------------------------------

// Set by Initialize on the starting thread, read by later constructors.
uint32_t g_defaultFamily = 0;
// 0 threads or family 0 given to a constructor means these defaults, so Initialize must run before
// pools are made.
int g_defaultThreads = kDefaultThreads;
YQZS_StartFn g_startEntry = nullptr;
YQZS_StopFn g_stopEntry = nullptr;
// A test seam, set while probe threads may be reading it.
std::atomic<AgentDiscoveryProbeHook> g_probeHook{nullptr};

// Auto discovery: one at a time, guarded by g_autoMutex.
pthread_mutex_t g_autoMutex = PTHREAD_MUTEX_INITIALIZER;
AgentDiscovery* g_autoDiscovery = nullptr;
YQZS_DiscoveryRecord g_autoRecord = {};
// Meaningful only while g_autoRunning is true.
pthread_t g_autoThread;
bool g_autoRunning = false;

void* doneTask(void* pool) {
  // The qualified call runs the pool's own Done, not AgentDiscovery::Done, which would queue
  // another doneTask.
  static_cast<AgentDiscovery*>(pool)->ThreadPool::Done();
  return nullptr;
}

// The copies are released with free when auto discovery stops or fails to start.
char* copyOrNull(const char* text) { return text != nullptr ? strdup(text) : nullptr; }

}  // namespace

// ---- targets ------------------------------------------------------------

DiscoveryTarget::DiscoveryTarget(int base, int probes) : basePort(base), probesPerHost(probes) {}

int IP::NextPort() {
  // currentPort 0 means no probe has run yet, so the first probe gets basePort. FindAgent calls
  // this under the owner's _mutex, which gives each probe of a target its own port.
  currentPort = currentPort == 0 ? basePort : currentPort + 1;
  return currentPort;
}

int IPPipe::NextPort() {
  // Pipe probes step 4096 ports at a time, from basePort up.
  currentPort = currentPort == 0 ? basePort : currentPort + kPipeStep;
  return currentPort;
}

// Takes the text after the first colon in the name of this machine's address in each valid family,
// and the first family that yields one wins; when none does, the name is "localhost".
void DeriveHostname(DiscoveryTarget* target) {
  QTR1_FUNCTION("DeriveHostname");
  uint32_t families[kMaxFamilies];
  uint32_t count = kMaxFamilies;
  status__t st = 0;
  socket__valid_families(&count, families, &st);
  if (st != 0) {
    QTR1_TRACE_IF(QTR1_ERROR, "Call to socket__valid_families() failed!\n");
    count = 0;
  }
  for (uint32_t i = 0; i < count; ++i) {
    socket__addr_t net;
    uint32_t netLength = 102;
    socket__inq_my_netaddr(families[i], &net, &netLength, &st);
    if (st != 0) {
      QTR1_TRACE_IF(QTR1_ERROR, "Call to socket__inq_my_netaddr() failed!\n");
      continue;
    }
    socket__addr_t addr;
    uint32_t addrLength = sizeof addr;
    socket__set_netaddr(&addr, &addrLength, families[i], &net, netLength, &st);
    if (st != 0) {
      QTR1_TRACE_IF(QTR1_ERROR, "Call to socket__set_netaddr() failed!\n");
      continue;
    }
    char name[100];
    uint32_t nameLength = sizeof name;
    uint32_t port = 0;
    socket__to_name(&addr, addrLength, name, &nameLength, &port, &st);
    if (st != 0) {
      QTR1_TRACE_IF(QTR1_ERROR, "Call to socket__to_name() failed!\n");
      continue;
    }
    const char* colon = strchr(name, ':');
    if (colon == nullptr || colon[1] == 0) continue;
    strncpy(target->host, colon + 1, sizeof target->host - 1);
    // strncpy does not terminate a copy that fills the field, so the last byte is set to 0.
    target->host[sizeof target->host - 1] = 0;
    QTR1_TRACE_IF(QTR1_DETAIL, "Derived <%s> as the hostname.", target->host);
    QTR1_RETURN_VOID();
  }
  strcpy(target->host, "localhost");
  QTR1_RETURN_VOID();
}

// ---- the discovery pool -------------------------------------------------

AgentDiscovery::AgentDiscovery(int threads, uint32_t family)
    : ThreadPool(threads != 0 ? threads : g_defaultThreads),
      _family(family != 0 ? family : g_defaultFamily) {
  // The probe text is kind, then this process's address in the family, then ")", so with no
  // address it is "REGISTER()". snprintf cuts it to fit _probe.
  setUp("REGISTER(");
}

AgentDiscovery::AgentDiscovery(UmsgMarker, int threads, uint32_t family)
    : ThreadPool(threads != 0 ? threads : g_defaultThreads),
      _family(family != 0 ? family : g_defaultFamily) {
  setUp("REGISTER_UMSG(");
}

void AgentDiscovery::setUp(const char* kind) {
  QTR1_FUNCTION("AgentDiscovery::AgentDiscovery");
  _transport = transportOf(_family);
  _thresholds = new Proxy_ThresholdArray();
  const char* own = GetRpcFamilyAddress(_family);
  if (own == nullptr) {
    QTR1_TRACE_IF(QTR1_ERROR, "No listening address for family %u: probes carry none",
                  unsigned(_family));
    own = "";
  }
  snprintf(_probe, sizeof _probe, "%s%s)", kind, own);
  QTR1_RETURN_VOID();
}

AgentDiscovery::~AgentDiscovery() {
  // Probes queued before this still run: their targets are freed by the
  // last of them.
  Done();
  // Polls every 5 ms until the pool has no threads left. _thresholds is deleted only afterwards
  // because CallAgent reads it.
  while (ThreadCount() > 0) {
    struct timespec pause = {0, 5 * 1000 * 1000};
    nanosleep(&pause, nullptr);
  }
  delete _thresholds;
}

void AgentDiscovery::Initialize() {
  QTR1_FUNCTION("AgentDiscovery::Initialize");
  uint32_t families[kMaxFamilies];
  uint32_t count = kMaxFamilies;
  status__t st = 0;
  socket__valid_families(&count, families, &st);
  if (st != 0) {
    QTR1_TRACE_IF(QTR1_ERROR, "Unable to find valid families, st=%x", st);
  } else {
    for (uint32_t i = 0; i < count; ++i) {
      const DiscoveryTransport* t = transportOf(families[i]);
      if (t == nullptr) continue;
      t->initialize();
      // The default family is the first family with a transport whose value has bit 2 set.
      if (g_defaultFamily == 0 && (families[i] & 2) != 0) g_defaultFamily = families[i];
    }
  }
  // With no worker the probes would run on the caller, which may hold the
  // lock that an agent's call-back waits for.
  g_defaultThreads = checkedSetting("YPZ_DISCOVER_THREADS", kDefaultThreads, 1, 1000);
  YPZ_DynamicLibrary* library = CreateDynamicLibrary();
  if (library != nullptr) {
    // When the library or a symbol is missing the entry stays null; auto discovery then reports
    // unavailable, and stopping reports not running.
    if (library->LoadLibrary("yqzs1API") == 0) {
      g_startEntry = reinterpret_cast<YQZS_StartFn>(
          library->GetSymbol("YQZS_StartLocalNetworkDiscovery"));
      g_stopEntry =
          reinterpret_cast<YQZS_StopFn>(library->GetSymbol("YQZS_StopLocalNetworkDiscovery"));
    }
    delete library;
  }
  QTR1_RETURN_VOID();
}

int AgentDiscovery::QueuedProbes() {
  pthread_mutex_lock(&_mutex);
  // Counts probes accepted by Enqueue; nothing here ever lowers it.
  int queued = _queued;
  pthread_mutex_unlock(&_mutex);
  return queued;
}

uint32_t AgentDiscovery::AddHost(const char* host) {
  QTR1_FUNCTION("AgentDiscovery::AddHost");
  if (_transport == nullptr) {
    QTR1_TRACE_IF(QTR1_ERROR, "No transport for family %u, host %s not probed",
                  unsigned(_family), host ? host : "");
    QTR1_RETURN(uint32_t{YPZ_DISCOVERY_NO_TRANSPORT});
  }
  // A null or empty host gives a target for this machine, as auto discovery uses.
  DiscoveryTarget* target = _transport->fromHost(host);
  if (target == nullptr) QTR1_RETURN(uint32_t{YPZ_DISCOVERY_NO_MEMORY});
  QTR1_RETURN(AddHost(target));
}

uint32_t AgentDiscovery::AddHost(RegBind* binding) {
  QTR1_FUNCTION("AgentDiscovery::AddHost");
  if (_transport == nullptr) {
    QTR1_TRACE_IF(QTR1_ERROR, "No transport for family %u, node %s not probed",
                  unsigned(_family), binding ? binding->node() : "");
    QTR1_RETURN(uint32_t{YPZ_DISCOVERY_NO_TRANSPORT});
  }
  DiscoveryTarget* target = _transport->fromBinding(binding);
  if (target == nullptr) QTR1_RETURN(uint32_t{YPZ_DISCOVERY_NO_MEMORY});
  if (target->addressLength == 0) {
    delete target;
    // A binding without a socket address returns kNoSocketAddress, and nothing is queued.
    QTR1_RETURN(uint32_t{kNoSocketAddress});
  }
  QTR1_RETURN(AddHost(target));
}

uint32_t AgentDiscovery::AddHost(DiscoveryTarget* target) {
  QTR1_FUNCTION("AgentDiscovery::AddHost");
  // A target with an empty host keeps the address it already has; otherwise the name is resolved
  // into it, and on failure the target is deleted and the status returned.
  if (target->host[0] != 0) {
    uint32_t length = sizeof target->address;
    status__t st = 0;
    socket__from_name(_family, target->host, static_cast<uint32_t>(strlen(target->host)), 0,
                      &target->address, &length, &st);
    if (st != 0) {
      QTR1_TRACE_IF(QTR1_ERROR, "Unable to resolve host %s, st=%x", target->host, st);
      delete target;
      QTR1_RETURN(st);
    }
    target->addressLength = length;
  }
  target->owner = this;
  // One count of its own while probes are queued, so that a probe that
  // ends at once cannot free the target under this loop.
  pthread_mutex_lock(&_mutex);
  ++target->outstanding;
  pthread_mutex_unlock(&_mutex);
  uint32_t result = 0;
  // For example, with 10 probes the count peaks at 11. If Enqueue fails at i = 3, three probes
  // stay queued, the rc is returned, and the last of those three frees the target. If it fails at
  // i = 0, the count drops back to 0 below and this call frees the target.
  for (int i = 0; i < target->probesPerHost; ++i) {
    pthread_mutex_lock(&_mutex);
    ++target->outstanding;
    pthread_mutex_unlock(&_mutex);
    int rc = Enqueue(FindAgent, target);
    if (rc == 0) {
      pthread_mutex_lock(&_mutex);
      ++_queued;
      pthread_mutex_unlock(&_mutex);
    } else {
      pthread_mutex_lock(&_mutex);
      --target->outstanding;
      pthread_mutex_unlock(&_mutex);
      QTR1_TRACE_IF(QTR1_ERROR, "Unable to queue probe %d of host %s, status = %x", i,
                    target->host, unsigned(rc));
      result = static_cast<uint32_t>(rc);
      break;
    }
  }
  pthread_mutex_lock(&_mutex);
  bool last = --target->outstanding == 0;
  pthread_mutex_unlock(&_mutex);
  if (last) delete target;
  QTR1_RETURN(result);
}

void* AgentDiscovery::FindAgent(void* argument) {
  auto* target = static_cast<DiscoveryTarget*>(argument);
  AgentDiscovery* owner = target->owner;
  pthread_mutex_lock(&owner->_mutex);
  // The port is taken under the lock because all probes of a target share currentPort; the call
  // itself runs unlocked, so probes go in parallel.
  int port = target->NextPort();
  pthread_mutex_unlock(&owner->_mutex);
  owner->CallAgent(target, port);
  pthread_mutex_lock(&owner->_mutex);
  bool last = --target->outstanding == 0;
  pthread_mutex_unlock(&owner->_mutex);
  if (last) delete target;
  return nullptr;
}

uint32_t AgentDiscovery::CallAgent(DiscoveryTarget* target, int port) {
  QTR1_FUNCTION("AgentDiscovery::CallAgent");
  // The address is copied so that setting this probe's port does not change the target the other
  // probes share; port 0 leaves the port as resolved.
  socket__addr_t addr = target->address;
  uint32_t length = target->addressLength;
  status__t st = 0;
  if (port != 0) socket__set_port(&addr, length, static_cast<uint32_t>(port), &st);
  QTR1_TRACE_IF(QTR1_DETAIL, "Trying port %u on host %s.", unsigned(port), target->host);
  uint32_t status = st;
  AgentDiscoveryProbeHook hook = g_probeHook.load();
  // When setting the port fails, its status is returned and nothing is called; a set hook takes
  // the place of the RPC.
  if (st == 0 && hook != nullptr) {
    status = hook(target->host, &addr, static_cast<uint32_t>(port), _text);
  } else if (st == 0) {
    handle_t h = rpc__bind(&uuid__nil, &addr, length, &st);
    status = st;
    if (h != nullptr && st == 0) {
      OGX_NCS_RequestId request = {{_request[0], _request[1]}};
      OGX_NCS_TableId table = {};
      memcpy(table.application, _application, sizeof table.application);
      memcpy(table.table, _table, sizeof table.table);
      OGX_NCS_RequestDesc desc = {};
      desc.type = _sampleType;
      desc.second = _interval;
      memcpy(desc.situation, _situation, sizeof desc.situation);
      OGX_NCS_Thresholds* predicate = _thresholds;
      try {
        QXE1_Frame frame;
        OGX_NCS_StartAgent(h, 0, &request, &table, target->host, &desc,
                           static_cast<uint16_t>(strlen(_text)), _text, &predicate, &status);
      } catch (const QXE1_Exception& e) {
        QXE1_Allow(QXE1_Thread());
        status = e.status();
        QTR1_TRACE_IF(QTR1_ERROR, "OGX_NCS_StartAgent raised exception %x.", status);
      }
    }
    // The handle is freed whenever one came back, even when the bind reported a status.
    if (h != nullptr) {
      status__t freed = 0;
      rpc__free_handle(h, &freed);
    }
  }
  if (status != 0) QTR1_TRACE_IF(QTR1_DETAIL, "CallAgent ending with status = %x", status);
  QTR1_RETURN(status);
}

// Queued behind the probes already in the pool, so it takes effect after them.
void AgentDiscovery::Done() { Enqueue(doneTask, this); }

uint32_t AgentDiscovery_DefaultFamily() { return g_defaultFamily; }
int AgentDiscovery_DefaultThreads() { return g_defaultThreads; }

// When false, the two outputs are left untouched.
bool AgentDiscovery_TransportPorts(uint32_t family, int* basePort, int* probes) {
  if (family == socket__internet) {
    *basePort = g_ipBase;
    *probes = g_ipRange;
    return true;
  }
  if (family == socket__ip_pipe) {
    *basePort = g_pipeBase;
    *probes = g_pipeRange;
    return true;
  }
  return false;
}

// nullptr puts real RPC calls back.
void AgentDiscovery_SetProbeHook(AgentDiscoveryProbeHook hook) { g_probeHook = hook; }

// ---- auto discovery -----------------------------------------------------

int YPZS_InitiateAutoDiscovery(const char* network, const char* netmask, int interval) {
  QTR1_FUNCTION("YPZS_InitiateAutoDiscovery");
  pthread_mutex_lock(&g_autoMutex);
  // Only one auto discovery runs at a time; a second start is refused while the first is running.
  if (g_autoRunning) {
    pthread_mutex_unlock(&g_autoMutex);
    QTR1_RETURN(int{YPZ_AUTO_RUNNING});
  }
  const char* setting = QKV1_GetEnv("YPZ_AUTODISCOVER");
  // An unset or empty setting counts as 'Y'; only a value starting with 'n' or 'N' turns auto
  // discovery off.
  char first = setting != nullptr && *setting != 0 ? setting[0] : 'Y';
  if (first == 'n' || first == 'N' || g_startEntry == nullptr) {
    pthread_mutex_unlock(&g_autoMutex);
    QTR1_RETURN(int{YPZ_AUTO_UNAVAILABLE});
  }
  // A pool with the default thread count and family, which first probes this machine.
  auto* discovery = new AgentDiscovery(0, 0);
  g_autoDiscovery = discovery;
  discovery->AddHost(static_cast<const char*>(nullptr));
  if (network == nullptr) network = QKV1_GetEnv("YPZ_AUTODISC_NETWORK");
  if (netmask == nullptr) netmask = QKV1_GetEnv("YPZ_AUTODISC_NETMASK");
  if (interval == 0) {
    const char* v = QKV1_GetEnv("YPZ_AUTODISC_INTERVAL");
    // atoi gives 0 for an unset or non-numeric value.
    interval = atoi(v != nullptr ? v : "0");
  }
  g_autoRecord.callback = NetworkNodeDiscoveredCallback;
  g_autoRecord.network = copyOrNull(network);
  g_autoRecord.netmask = copyOrNull(netmask);
  g_autoRecord.interval = interval;
  g_autoRecord.word = 0;
  // Set before the thread starts, while the lock is held; the call-back takes the same lock, so it
  // waits until this function unlocks.
  g_autoRunning = true;
  int rc = pthread_create(&g_autoThread, nullptr, g_startEntry, &g_autoRecord);
  if (rc != 0) {
    QTR1_TRACE_IF(QTR1_ERROR, "Unable to create discover thread: %d", rc);
    g_autoRunning = false;
    free(g_autoRecord.network);
    free(g_autoRecord.netmask);
    g_autoRecord = {};
    g_autoDiscovery = nullptr;
  }
  pthread_mutex_unlock(&g_autoMutex);
  // Deleted after the lock is released because the destructor waits for the pool's threads.
  if (rc != 0) delete discovery;
  QTR1_RETURN(rc);
}

int YPZS_StopAutoDiscovery() {
  QTR1_FUNCTION("YPZS_StopAutoDiscovery");
  pthread_mutex_lock(&g_autoMutex);
  if (!g_autoRunning || g_stopEntry == nullptr) {
    pthread_mutex_unlock(&g_autoMutex);
    QTR1_RETURN(int{YPZ_AUTO_NOT_RUNNING});
  }
  AgentDiscovery* discovery = g_autoDiscovery;
  pthread_t thread = g_autoThread;
  // Unlocked before stopping: the library's thread may be in the call-back, which takes
  // g_autoMutex, so joining while holding it could deadlock.
  pthread_mutex_unlock(&g_autoMutex);
  // The library's thread may be in the call-back, which reads the
  // discovery: it is joined before the discovery is let go.
  g_stopEntry();
  pthread_join(thread, nullptr);
  pthread_mutex_lock(&g_autoMutex);
  free(g_autoRecord.network);
  free(g_autoRecord.netmask);
  g_autoRecord = {};
  g_autoDiscovery = nullptr;
  g_autoRunning = false;
  pthread_mutex_unlock(&g_autoMutex);
  discovery->Done();
  // Its probes still run; the pool is freed after them.
  delete discovery;
  QTR1_RETURN(0);
}

uint32_t NetworkNodeDiscoveredCallback(YQZS_NodeRecord* node) {
  QTR1_FUNCTION("NetworkNodeDiscoveredCallback");
  auto text = [](const char* s) { return s != nullptr ? s : ""; };
  QTR1_TRACE_IF(QTR1_DETAIL, "Discovered [%s] [%s] [%s] [%s] [%s]\n", text(node->name),
                text(node->address), text(node->text3), text(node->text4), text(node->text5));
  char host[YPZ_HOST_MAX];
  // The host is "#" followed by the node's address, cut to YPZ_HOST_MAX by snprintf; the node's
  // name falls back to that address.
  snprintf(host, sizeof host, "#%s", text(node->address));
  const char* name = node->name != nullptr && node->name[0] != 0 ? node->name : text(node->address);
  RegBindRef binding(new (std::nothrow) HostBind(name));
  uint32_t result = YPZ_DISCOVERY_NO_MEMORY;
  if (binding) {
    RegBindRef held = RegBindRef::Share(binding.get());
    // Once the registration list accepts the binding, binding gives up ownership; held keeps a
    // shared reference for the call-backs either way.
    if (QYOGX_AddRegistration(binding.get()) == REGLIST_OK) binding.release();
    OGX_RunRegistrationCallbacks(held.get(), "H");
    pthread_mutex_lock(&g_autoMutex);
    AgentDiscovery* discovery = g_autoDiscovery;
    pthread_mutex_unlock(&g_autoMutex);
    // After a stop g_autoDiscovery is null, so a late node is registered but not probed.
    result = discovery != nullptr ? discovery->AddHost(host) : YPZ_AUTO_NOT_RUNNING;
  }
  // word is reset whatever the result, even when allocation failed.
  node->word = 0;
  QTR1_RETURN(result);
}
