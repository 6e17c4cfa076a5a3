// Agent discovery: finds agents that listen on NCS RPC on a host when the
// caller knows no port. Each guessed port gets operation 0 of the agent
// interface with a registration probe text ("REGISTER_UMSG(" or "REGISTER("
// and this process's listening address); an agent that receives it calls
// the stand-alone proxy back, whose registration call-backs carry the real
// binding to whoever waits for it. The probes are tasks of the pool.
//
// Threads: probes run on the pool's workers; a target's next port and
// outstanding count change only under the pool's mutex. Auto discovery
// runs the network-discovery library's thread, which calls
// NetworkNodeDiscoveredCallback for each node it finds.
#pragma once

#include <cstdint>

#include "ThreadPool.h"
#include "yrp.h"

class AgentDiscovery;
class Proxy_ThresholdArray;
class RegBind;

enum : uint32_t {
  YPZ_DISCOVERY_NO_MEMORY = 0x21020002,
  YPZ_DISCOVERY_NO_TRANSPORT = 1,  // AddHost: the family has no transport entry
  YPZ_AUTO_RUNNING = 3,            // auto discovery already runs
  YPZ_AUTO_UNAVAILABLE = 4,        // switched off, or the library is missing
  YPZ_AUTO_NOT_RUNNING = 2,        // stop without a start, or no stop entry point
};

enum { YPZ_PROBE_TEXT_MAX = 620, YPZ_HOST_MAX = 128 };

// One host (or one binding's address) and the ports still to probe on it.
// Lives while probes of it are queued or running: the last probe deletes it.
class DiscoveryTarget {
 public:
  DiscoveryTarget(int basePort, int probes);
  virtual ~DiscoveryTarget() = default;
  DiscoveryTarget(const DiscoveryTarget&) = delete;
  DiscoveryTarget& operator=(const DiscoveryTarget&) = delete;

  // Advances the current port and returns it (the base port first).
  // REQUIRES: the owning pool's mutex held.
  virtual int NextPort() = 0;

  int32_t cleared = 0;
  int32_t basePort;
  int32_t currentPort = 0;  // 0 before the first probe
  int32_t probesPerHost;
  int32_t outstanding = 0;  // guarded by the owner's pool mutex
  socket__addr_t address = {};
  uint32_t addressLength = 0;
  char host[YPZ_HOST_MAX] = {};
  AgentDiscovery* owner = nullptr;
};

// ip: the base port, then one more each time.
class IP : public DiscoveryTarget {
 public:
  IP(int basePort, int probes) : DiscoveryTarget(basePort, probes) {}
  int NextPort() override;
};

// ip.pipe: the base port, then 4096 more each time.
class IPPipe : public DiscoveryTarget {
 public:
  IPPipe(int basePort, int probes) : DiscoveryTarget(basePort, probes) {}
  int NextPort() override;
};

class AgentDiscovery : public ThreadPool {
 public:
  struct UmsgMarker {};
  // Probe text "REGISTER(...)"; threads 0: the default count, family 0: the
  // default family.
  AgentDiscovery(int threads, uint32_t family);
  // The same with "REGISTER_UMSG(...)".
  AgentDiscovery(UmsgMarker, int threads, uint32_t family);
  // Queues Done, waits for the workers to run the probes queued before it,
  // then deletes the threshold array and the pool.
  ~AgentDiscovery() override;

  // Class-wide set-up (may run again; it re-reads its settings): the
  // transports of the valid families, the default family, the default
  // number of worker threads and the network-discovery library's entry
  // points.
  static void Initialize();

  // A target made from the host text (null or empty: this machine), its
  // probes queued. 0; 1 when the family has no transport; 0x21020002 with
  // no memory; the status of the address conversion or of the queue.
  uint32_t AddHost(const char* host);
  // The same from a registration binding: the target takes its socket
  // address and has no host name. 64 for a binding without an address.
  uint32_t AddHost(RegBind* binding);
  // Takes `target` over and queues its probes: 0, the status of the
  // address conversion (the target is deleted, nothing queued), or the
  // queue's status (the probes already queued still run).
  uint32_t AddHost(DiscoveryTarget* target);
  // One probe of `target` at `port`: 0 or a status.
  uint32_t CallAgent(DiscoveryTarget* target, int port);
  // Queues a last task that tells the pool it is done: the workers end
  // after the tasks queued before it.
  void Done();

  uint32_t family() const { return _family; }
  const char* probeText() const { return _text; }
  // Probes queued by this discovery so far, on every target: 0 when none
  // could be queued (no host resolved), so no agent can be found.
  int QueuedProbes();

  // The pool task of one probe (argument: the target).
  static void* FindAgent(void* target);

 private:
  void setUp(const char* kind);
  const struct DiscoveryTransport* _transport = nullptr;
  uint32_t _family = 0;
  char _probe[YPZ_PROBE_TEXT_MAX] = {};
  char _application[12] = "YPZ";
  char _table[12] = "YGWCOMMAND";
  int32_t _sampleType = 3;
  int32_t _interval = 0;
  char _situation[34] = {};
  char* _text = _probe;
  Proxy_ThresholdArray* _thresholds = nullptr;
  uint32_t _request[2] = {0, 0};
  int _queued = 0;  // guarded by the pool's mutex
};

// The default family (0 until Initialize finds one) and worker count.
uint32_t AgentDiscovery_DefaultFamily();
int AgentDiscovery_DefaultThreads();
// The base port and probes per host the family's transport was set up
// with; false when the family has no transport entry.
bool AgentDiscovery_TransportPorts(uint32_t family, int* basePort, int* probes);

// This machine's host name into target->host: the text after the first ":"
// of the name of this machine's address in the first family that gives
// one; "localhost" when none does.
void DeriveHostname(DiscoveryTarget* target);

// Test seam: while set, CallAgent hands each probe here (the target's host,
// the address with the port set, the port, the probe text) instead of
// calling the agent, and takes its result as the call's status.
using AgentDiscoveryProbeHook = uint32_t (*)(const char* host, const socket__addr_t* addr,
                                             uint32_t port, const char* text);
void AgentDiscovery_SetProbeHook(AgentDiscoveryProbeHook hook);

// ---- auto discovery through the network-discovery library ("yqzs1API") ----

// A node the library found: name, numeric address, three further texts and
// a word the call-back clears.
struct YQZS_NodeRecord {
  const char* name;
  const char* address;
  const char* text3;
  const char* text4;
  const char* text5;
  int32_t word;
};
using YQZS_NodeCallback = uint32_t (*)(YQZS_NodeRecord* node);
// The record the library's thread is started with.
struct YQZS_DiscoveryRecord {
  YQZS_NodeCallback callback;
  char* network;  // or null
  char* netmask;  // or null
  int32_t interval;
  int32_t word;
};
// "YQZS_StartLocalNetworkDiscovery": the thread's start routine, argument a
// YQZS_DiscoveryRecord*. "YQZS_StopLocalNetworkDiscovery": makes it return.
using YQZS_StartFn = void* (*)(void* record);
using YQZS_StopFn = int (*)();

// 0, the thread-creation error, 3 when it already runs, 4 when switched
// off ("YPZ_AUTODISCOVER" n or N) or the library is missing.
int YPZS_InitiateAutoDiscovery(const char* network, const char* netmask, int interval);
// 0 after the library's thread was stopped and joined; 2 when auto
// discovery does not run or the stop entry point is missing.
int YPZS_StopAutoDiscovery();
// For each node found: a host binding registered and announced with "H",
// and the node's "#address" probed. The result of AddHost.
uint32_t NetworkNodeDiscoveredCallback(YQZS_NodeRecord* node);
