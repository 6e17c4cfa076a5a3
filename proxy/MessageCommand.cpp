#include "MessageCommand.h"

#include <arpa/inet.h>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "AgentDiscovery.h"
#include "OGX_AgentInterface.h"
#include "OGX_Framework.h"
#include "OGX_StandaloneProxy.h"
#include "OGX_Utilities.h"
#include "Proxy_ThresholdArray.h"
#include "RPCBind.h"
#include "qkv1.h"
#include "qtr1.h"
#include "qxe1.h"
#include "ygwbrreg.h"
#include "yrp.h"

QTR1_UNIT("ygwmesg", "01.00");

namespace {

const char kMessageTable[] = "YGWCOMMAND";
const char kTraceTable[] = "CLACTRMT";
const char kTrailerOpen[] = "SENDTO(";
const char kTrailerClose[] = ")";
// The shortest trailer: no listening address of this process.
const size_t kEmptyTrailer = sizeof kTrailerOpen - 1 + sizeof kTrailerClose - 1;

// The agent family: set from the address's prefix, or by discovery, before
// the send.
uint16_t g_agentFamily = 0;

// Discovery rendezvous: agentFound writes the waiting record's address and
// status under the mutex, only while g_waiting is that record.
const int kDiscoveryWaitSeconds = 90;
const int kListenerEndMs = 5000;
std::mutex g_rendezvousMutex;
std::condition_variable g_rendezvous;
CommandRecord* g_waiting = nullptr;
// The last discovery: kept for the process (its pool is done after the wait).
AgentDiscovery* g_discovery = nullptr;

struct PairOption {
  char letter;
  const char* key;
  size_t limit;
};
const PairOption kPairs[] = {
    {'c', "category=", 16},  {'s', "severity=", 16}, {'n', "sitname=", 34},
    {'o', "originnode=", 32}, {'r', "table=", 25},   {'w', "timestamp=", 16},
};

const PairOption* pairOption(char letter) {
  for (const PairOption& p : kPairs)
    if (p.letter == letter) return &p;
  return nullptr;
}

// Copies at most `limit` characters of `text` into `field` of `size` bytes,
// never more than fit, and terminates it.
void copyBounded(char* field, size_t size, const char* text, size_t limit) {
  size_t n = strnlen(text, limit);
  if (n > size - 1) n = size - 1;
  memcpy(field, text, n);
  field[n] = 0;
}

std::string cut(const char* text, size_t limit) { return std::string(text, strnlen(text, limit)); }

int exitFor(uint32_t status) {
  if (status == 0) return YGWMESG_EXIT_SENT;
  if (status == YGWMESG_TEXT_TOO_LONG) return YGWMESG_EXIT_REFUSED;
  if (YRP_CallMayHaveRun(status)) return YGWMESG_EXIT_UNCONFIRMED;
  return YGWMESG_EXIT_NOT_SENT;
}

bool isLoopback(const socket__addr_t& addr) { return addr.host[0] == 127; }

// False (with the reason traced) when `host` is off this machine while this
// process listens on loopback only (YRP_BIND_ADDRESS unset): no agent there
// could register back. A host that cannot be resolved is left to discovery.
bool canRegisterBack(uint32_t family, const char* host) {
  QTR1_FUNCTION("canRegisterBack");
  const uint32_t probeFamily = family != 0 ? family : uint32_t{socket__internet};
  socket__addr_t target{}, own{};
  uint32_t targetLength = sizeof target, ownLength = sizeof own;
  status__t st = 0;
  socket__from_name(probeFamily, host, static_cast<uint32_t>(strlen(host)), 0, &target,
                    &targetLength, &st);
  if (st != 0 || isLoopback(target)) QTR1_RETURN(true);
  socket__inq_my_netaddr(probeFamily, &own, &ownLength, &st);
  if (st != 0 || !isLoopback(own)) QTR1_RETURN(true);
  char ownText[INET_ADDRSTRLEN] = "?";
  inet_ntop(AF_INET, own.host, ownText, sizeof ownText);
  QTR1_TRACE_IF(QTR1_ERROR,
                "Unable to discover an agent on %s: this process listens on %s only, so no agent "
                "on another host can register back; set YRP_BIND_ADDRESS to an address of this "
                "host that %s can reach, or give the agent's port (-h family:host[port])",
                host, ownText, host);
  QTR1_RETURN(false);
}

}  // namespace

void traceUsage() {
  QTR1_FUNCTION("traceUsage");
  QTR1_Printf(&qtr1_entry,
              "\nUsage:\nygwmesg [-h host] [-f for_node] [-c category] [-s severity] "
              "[-n sitname] [-o originnode] [-r table] [-w timestamp] message\n"
              "\t[-h host] [-f for_node] -t trace command\n"
              "host: family:address[port] ('ip:127.0.0.1[38213]'), or a host for discovery; "
              "-a is -h; default QYOGX_AGENT_SOCK\n");
  QTR1_RETURN_VOID();
}

int parseArgs(CommandRecord* record, int argc, char** argv) {
  QTR1_FUNCTION("parseArgs");
  const char* source = QKV1_GetEnv("QYOGX_AGENT_SOCK");
  if (argc < 2) QTR1_RETURN(1);
  std::string text = "MESSAGE(";
  std::string forNode;
  const char* table = kMessageTable;
  bool pairWritten = false;
  bool messageGiven = false;
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    bool last = i == argc - 1;
    if (arg[0] != '-') {
      if (!last) {
        QTR1_Printf(&qtr1_entry, "Invalid option: %s", arg);
        QTR1_RETURN(1);
      }
      if (pairWritten) text += ";";
      text += "message=" + cut(arg, YGWMESG_TEXT_MAX) + ")";
      messageGiven = true;
      continue;
    }
    char letter = arg[1];
    if (letter == 'h' || letter == 'a') {
      // Without a value the environment's address is not used either.
      source = last ? "" : argv[++i];
    } else if (letter == 'f') {
      if (last) continue;
      forNode += cut(argv[++i], YGWMESG_FOR_NODE_OPTION);
      if (forNode.size() > YGWMESG_FOR_NODE_MAX) {
        QTR1_Printf(&qtr1_entry, "Node name too long, %d max chars.", YGWMESG_FOR_NODE_MAX);
        QTR1_RETURN(1);
      }
    } else if (letter == 't') {
      text = "trace:";
      table = kTraceTable;
      for (++i; i < argc; ++i) {
        text += argv[i];
        text += " ";
        // Checked as it grows, so that no word list grows without bound.
        if (text.size() > YGWMESG_TRACE_MAX) break;
      }
      if (text.size() > YGWMESG_TRACE_MAX) {
        QTR1_Printf(&qtr1_entry, "Trace command too long, %d max chars.", YGWMESG_TRACE_MAX);
        QTR1_RETURN(1);
      }
    } else if (const PairOption* pair = pairOption(letter)) {
      if (pairWritten) text += ";";
      if (!last) text += pair->key + cut(argv[++i], pair->limit);
      pairWritten = true;
    } else {
      QTR1_Printf(&qtr1_entry, "Unknown option %s", arg);
      QTR1_RETURN(1);
    }
  }
  // A command line with neither a message, a message option nor -t (such as
  // a lone "-h") has nothing to send: it is refused before any discovery.
  if (table == kMessageTable && !pairWritten && !messageGiven) {
    QTR1_Printf(&qtr1_entry, "Nothing to send: no message and no -t");
    QTR1_RETURN(1);
  }
  // A message shares the text field with its trailer.
  if (table == kMessageTable && text.size() + kEmptyTrailer > YGWMESG_TEXT_MAX) {
    QTR1_Printf(&qtr1_entry, "Message too long, %d max chars.", YGWMESG_TEXT_MAX);
    QTR1_RETURN(1);
  }
  copyBounded(record->text, sizeof record->text, text.c_str(), YGWMESG_TEXT_MAX);
  copyBounded(record->table, sizeof record->table, table, sizeof record->table - 1);
  copyBounded(record->for_node, sizeof record->for_node, forNode.c_str(), YGWMESG_FOR_NODE_MAX);
  if (source != nullptr && *source != 0) {
    copyBounded(record->address, sizeof record->address, source, YGWMESG_ADDRESS_MAX);
  } else {
    QTR1_TRACE_IF(QTR1_FLOW, "Missing agent info from environment.");
    QTR1_TRACE_IF(QTR1_FLOW, "Trying default settings.");
    record->address[0] = 0;
  }
  QTR1_TRACE_IF(QTR1_FLOW, "Sending [%s] to %s via %s.", record->text, record->address,
                record->table);
  QTR1_RETURN(0);
}

int DiscoverAgent(CommandRecord* record) {
  QTR1_FUNCTION("DiscoverAgent");
  if (strchr(record->address, '[') != nullptr) QTR1_RETURN(0);
  OGX_InitializeStandaloneProxy();
  OGX_AddRegistrationCallback(agentFound, record);
  const char* host = record->address;
  uint32_t family = 0;
  if (const char* colon = strchr(record->address, ':')) {
    family = socket__family_from_name(record->address,
                                      static_cast<size_t>(colon - record->address));
    if (family == 0) {
      QTR1_TRACE_IF(QTR1_ERROR, "Unable to determine family from %s", record->address);
      OGX_RemoveRegistrationCallback(agentFound, record);
      QTR1_RETURN(1);
    }
    host = colon + 1;
  }
  char hostName[YGWMESG_ADDRESS_MAX + 1];
  copyBounded(hostName, sizeof hostName, *host != 0 ? host : "localhost", YGWMESG_ADDRESS_MAX);

  // The probe carries this process's own address for the agent to register
  // back to; an agent on another host cannot reach a loopback one, so the
  // wait could only end by its time-out.
  if (!canRegisterBack(family, hostName)) {
    OGX_RemoveRegistrationCallback(agentFound, record);
    record->status = 1;
    QTR1_RETURN(1);
  }
  // The previous run's pool is done: its probes end before it is freed.
  DiscoverAgentRelease();
  std::unique_lock<std::mutex> lock(g_rendezvousMutex);
  record->status = 2;
  g_waiting = record;
  QTR1_TRACE_IF(QTR1_DETAIL, "Starting agent discovery for %d:%s", int(family), hostName);
  g_discovery = new AgentDiscovery(AgentDiscovery::UmsgMarker{}, 0, family);
  g_agentFamily = static_cast<uint16_t>(g_discovery->family());
  AgentDiscovery::Initialize();
  uint32_t added = g_discovery->AddHost(hostName);
  // Nothing probed (the host cannot be resolved): no agent can register
  // back, so the wait would only end by its time-out.
  const bool probing = g_discovery->QueuedProbes() > 0;
  if (!probing) {
    QTR1_TRACE_IF(QTR1_ERROR, "No probe could be queued for %s, status = %x", hostName, added);
    record->status = added != 0 && added != 2 ? static_cast<int32_t>(added) : 1;
  }

  // Ends at the deadline on the basic-services clock (a test clock ends it
  // at once) and at the latest after the same time of real time, so that a
  // fixed clock cannot hold it; the clock is looked at every second.
  const time_t deadline = QKV1_GetTime() + kDiscoveryWaitSeconds;
  const auto realDeadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(kDiscoveryWaitSeconds);
  while (probing && record->status == 2) {
    if (QKV1_GetTime() >= deadline || std::chrono::steady_clock::now() >= realDeadline) {
      QTR1_TRACE_IF(QTR1_ERROR, "Timeout trying to find agent.");
      break;
    }
    g_rendezvous.wait_for(lock, std::chrono::seconds(1));
  }
  g_discovery->Done();
  // A registration after this changes nothing: the found address stays.
  g_waiting = nullptr;
  int status = record->status;
  lock.unlock();
  OGX_RemoveRegistrationCallback(agentFound, record);
  if (status == 0) QTR1_TRACE_IF(QTR1_FLOW, "Sending command to %s", record->address);
  QTR1_RETURN(status);
}

void DiscoverAgentRelease() {
  delete g_discovery;
  g_discovery = nullptr;
}

void agentFound(void* user, RegBind* binding, const char* /*flag*/) {
  QTR1_FUNCTION("agentFound");
  auto* record = static_cast<CommandRecord*>(user);
  // Subnodes and hosts found by auto discovery carry no socket address.
  auto* rpc = dynamic_cast<RPCBind*>(binding);
  if (rpc == nullptr || rpc->addressLength() == 0) QTR1_RETURN_VOID();
  if (record->for_node[0] != 0 && OGX_CaseCompare(record->for_node, binding->node()) != 0)
    QTR1_RETURN_VOID();
  std::lock_guard<std::mutex> lock(g_rendezvousMutex);
  // The first matching registration wins.
  if (g_waiting != record || record->status != 2) QTR1_RETURN_VOID();
  char name[100];
  uint32_t nameLength = sizeof name;
  uint32_t port = 0;
  status__t st = 0;
  socket__to_numeric_name(&rpc->address(), rpc->addressLength(), name, &nameLength, &port, &st);
  if (st == 0) snprintf(record->address, sizeof record->address, "%s[%d]", name, int(port));
  record->status = static_cast<int32_t>(st);
  g_rendezvous.notify_all();
  QTR1_RETURN_VOID();
}

uint32_t sendCommand(CommandRecord* record) {
  QTR1_FUNCTION("sendCommand");
  Proxy_ThresholdArray thresholds;
  if (strcmp(record->table, kTraceTable) == 0) {
    uint32_t added = thresholds.AddThreshold("CLCMD", 1, record->text);
    if (added != 0) QTR1_RETURN(added);
    record->text[0] = 0;
  }
  const char* own = GetRpcFamilyAddress(g_agentFamily);
  std::string trailer = std::string(kTrailerOpen) + (own ? own : "") + kTrailerClose;
  size_t length = strlen(record->text);
  if (length + trailer.size() > YGWMESG_TEXT_MAX) {
    QTR1_Printf(&qtr1_entry, "Message too long, %d max chars.", YGWMESG_TEXT_MAX);
    QTR1_RETURN(uint32_t{YGWMESG_TEXT_TOO_LONG});
  }
  memcpy(record->text + length, trailer.c_str(), trailer.size() + 1);
  length += trailer.size();

  socket__addr_t addr;
  uint32_t addrLength = sizeof addr;
  status__t status = 0;
  socket__from_name(0, record->address, static_cast<uint32_t>(strlen(record->address)), 0, &addr,
                    &addrLength, &status);
  if (status != 0) {
    QTR1_Printf(&qtr1_entry, "Unable to create socket to agent <%s>.", record->address);
    QTR1_RETURN(status);
  }
  handle_t h = rpc__bind(&uuid__nil, &addr, addrLength, &status);
  if (h == nullptr || status != 0) {
    QTR1_Printf(&qtr1_entry, "Unable to bind to socket <%s>, status = %x.", record->address,
                status);
    QTR1_RETURN(status != 0 ? status : uint32_t{rpc__s_bad_handle});
  }
  OGX_NCS_RequestId request = {{1, 0}};
  OGX_NCS_TableId table = {};
  copyBounded(table.application, sizeof table.application, "YPZ", 3);
  copyBounded(table.table, sizeof table.table, record->table, sizeof table.table - 1);
  OGX_NCS_RequestDesc desc = {3, 0, ""};
  OGX_NCS_Thresholds* predicate = &thresholds;
  uint32_t result = 0;
  try {
    QXE1_Frame frame;
    OGX_NCS_StartAgent(h, 0, &request, &table, "", &desc, static_cast<uint16_t>(length),
                       record->text, &predicate, &result);
  } catch (const QXE1_Exception& e) {
    QXE1_Allow(QXE1_Thread());
    result = e.status();
    QTR1_Printf(&qtr1_entry, "Exception in RPC call, status = %x", result);
  }
  if (result != 0 && YRP_CallMayHaveRun(result))
    QTR1_Printf(&qtr1_entry,
                "Message sent, but no answer from the agent, status = %x: it may have been "
                "filed; sending it again may file it twice",
                result);
  else if (result != 0)
    QTR1_Printf(&qtr1_entry, "Unable to send message, status = %x", result);
  status__t freed = 0;
  rpc__free_handle(h, &freed);
  QTR1_RETURN(result);
}

int ygwmesgMain(int argc, char** argv) {
  QTR1_FUNCTION("main");
  static CommandRecord record;
  memset(&record, 0, sizeof record);
  if (parseArgs(&record, argc, argv) != 0) {
    traceUsage();
    QTR1_RETURN(int{YGWMESG_EXIT_REFUSED});
  }
  OGX_InitializeFramework();
  if (strchr(record.address, '[') == nullptr) {
    int code = YGWMESG_EXIT_NO_AGENT;
    if (DiscoverAgent(&record) == 0) {
      code = exitFor(sendCommand(&record));
    } else if (record.for_node[0] != 0) {
      QTR1_TRACE_IF(QTR1_ERROR, "Unable to find agent %s", record.for_node);
    } else {
      // Without a node name the line names the host that was searched.
      const char* colon = strchr(record.address, ':');
      const char* host = colon != nullptr ? colon + 1 : record.address;
      QTR1_TRACE_IF(QTR1_ERROR, "Unable to find agent on %s", *host != 0 ? host : "localhost");
    }
    // The discovery pool's probes end and its threads are joined: none is
    // left running (or unjoined) when the process ends.
    DiscoverAgentRelease();
    // The proxy's listener ends before the process does, so that the run
    // time's exit handlers cannot free its sockets under it.
    YRP_StopListen();
    OGX_StandaloneListenEnded(kListenerEndMs);
    QTR1_RETURN(code);
  }
  const char* colon = strchr(record.address, ':');
  if (colon == nullptr) {
    QTR1_TRACE_IF(QTR1_ERROR, "%s missing family specification.", record.address);
    QTR1_RETURN(int{YGWMESG_EXIT_REFUSED});
  }
  uint32_t family =
      socket__family_from_name(record.address, static_cast<size_t>(colon - record.address));
  if (family == 0) {
    QTR1_TRACE_IF(QTR1_ERROR, "Unable to determine family from %s", record.address);
    QTR1_RETURN(int{YGWMESG_EXIT_REFUSED});
  }
  g_agentFamily = static_cast<uint16_t>(family);
  QTR1_RETURN(exitFor(sendCommand(&record)));
}
