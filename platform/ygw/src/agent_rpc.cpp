/*
 * Serves the agent RPC interface for the YPZ application and answers only a few commands: a
 * MESSAGE( command on YGWCOMMAND files a message in the history and the framework, a REGISTER( or
 * REGISTER_UMSG( command queues a registration with a proxy, and a CLACTRMT request can change the
 * trace masks. Every other request gets kNotSupported. startAgentRpc registers the interface and
 * its ports once per process, then runs a single listener thread, which stopAgentRpc stops and
 * joins.
 */
#include "agent_rpc.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "MsgHistory.h"
#include "OGX_AgentServer.h"
#include "ThreadPool.h"
#include "framework.h"
#include "ogx.h"
#include "qkv1.h"
#include "qtr1.h"
#include "ygwbrreg.h"

QTR1_UNIT("ygwagrpc", "01.00");

namespace ygw {
namespace {

enum : uint32_t { kNotSupported = 0x21020001 };

// Reads a whole decimal number from the environment, from 0 to 65535. Anything else, such as "",
// "-1", "70000" or "38213x", gives `fallback`.
int setting(const char* name, int fallback) {
  const char* text = QKV1_GetEnv(name);
  if (text == nullptr || *text == 0) return fallback;
  char* end = nullptr;
  long v = strtol(text, &end, 10);
  return (*end == 0 && v >= 0 && v <= 65535) ? static_cast<int>(v) : fallback;
}

// The history the filed messages go to; StoreMessage is serialised here.
std::mutex g_historyLock;
// Created once and never deleted, so it is never destroyed during static destruction.
MsgHistory& history() {
  static MsgHistory* h = new MsgHistory();
  return *h;
}

// The field need not be terminated: at most `size` bytes are read, then trailing blanks are
// dropped.
std::string trimmed(const char* field, size_t size) {
  std::string s(field, strnlen(field, size));
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// The caller has already matched "MESSAGE(", so the first 8 bytes are skipped. For example,
// "MESSAGE(abc)SENDTO(n)" becomes "abc)" and then "abc". The result is 0 whatever the parse finds.
uint32_t fileMessage(const std::string& text) {
  QTR1_FUNCTION("ygw::fileMessage");
  // Between "MESSAGE(" and the last "SENDTO(" (or the end), less one ")".
  std::string body = text.substr(8);
  size_t sendto = body.rfind("SENDTO(");
  if (sendto != std::string::npos) body.erase(sendto);
  if (!body.empty() && body.back() == ')') body.pop_back();
  MsgDataRow row;
  memset(&row, 0, sizeof row);
  // ParseMessage takes a writable buffer, so it gets a copy of the body.
  std::string work = body;
  MsgHistory::ParseMessage(&work[0], &row);
  {
    std::lock_guard<std::mutex> lock(g_historyLock);
    history().StoreMessage(&row);
  }
  // The row's fields are fixed-width arrays, so they are trimmed before being passed on as
  // terminated texts.
  std::string severity = trimmed(row.severity, sizeof row.severity);
  std::string category = trimmed(row.category, sizeof row.category);
  std::string message = trimmed(row.message, sizeof row.message);
  OGX_CreateMessage(severity.c_str(), category.c_str(), message.c_str(), 0);
  QTR1_TRACE_IF(QTR1_FLOW, "Message filed: severity <%s> category <%s>", severity.c_str(),
                category.c_str());
  QTR1_RETURN(0u);
}

// Allocated by scheduleRegister. The pool task that runs registerWithProxy deletes it.
struct RegisterTask {
  std::string address;
  uint32_t callerFamily;
};

void* registerWithProxy(void* arg) {
  QTR1_FUNCTION("ygw::registerWithProxy");
  RegisterTask* task = static_cast<RegisterTask*>(arg);
  const std::string& text = task->address;
  size_t colon = text.find(':');
  // A "family:address" text names its own family. Without a colon, family 0 makes
  // socket__from_name use the family of the caller's binding.
  uint32_t family = colon == std::string::npos
                        ? 0
                        : socket__family_from_name(text.c_str(), colon);
  socket__addr_t addr;
  uint32_t length = sizeof addr;
  status__t st = 0;
  socket__from_name(family ? 0 : task->callerFamily, text.c_str(),
                    static_cast<uint32_t>(text.size()), 0, &addr, &length, &st);
  if (st != 0) {
    QTR1_TRACE_IF(QTR1_ERROR, "Error: proxy address <%s> not usable, status 0x%x", text.c_str(),
                  st);
  } else {
    uint32_t portStatus = 0;
    uint32_t port = GetRpcFamilyPort(addr.family, &portStatus);
    std::string affinity;
    {
      // Only the first affinity is sent, and it is read under the framework's lock. With no
      // affinities the text is empty.
      Framework& fw = Framework::get();
      std::lock_guard<std::mutex> g(fw.mu);
      if (!fw.affinities.empty()) affinity = fw.affinities.front();
    }
    handle_t h = rpc__bind(&uuid__nil, &addr, length, &st);
    if (h == nullptr) {
      QTR1_TRACE_IF(QTR1_ERROR, "Error: no binding to proxy <%s>, status 0x%x", text.c_str(), st);
    } else {
      uint32_t result = 0;
      try {
        QXE1_Frame frame;
        result = OGX_NcsCallProxyRegister(h, OGX_GetOriginnode(), affinity.c_str(),
                                          static_cast<int32_t>(port), 0, 1);
      } catch (const QXE1_Exception& e) {
        result = e.status();
      }
      if (result != 0)
        QTR1_TRACE_IF(QTR1_ERROR, "Error: Register with proxy <%s> gave 0x%x", text.c_str(),
                      result);
      rpc__free_handle(h, &st);
    }
  }
  delete task;
  QTR1_RETURN(static_cast<void*>(nullptr));
}

// A single worker, so proxy registrations run one at a time and never on the RPC thread that
// received the command.
ThreadPool& registerPool() {
  static ThreadPool* pool = new ThreadPool(1);
  return *pool;
}

uint32_t scheduleRegister(handle_t h, const std::string& text) {
  QTR1_FUNCTION("ygw::scheduleRegister");
  // Takes the text between the first '(' and the last ')'. For example, "REGISTER(ip:host[1918])"
  // gives "ip:host[1918]". Without a closing parenthesis it takes the text up to the end. The
  // caller's prefix guarantees that a '(' exists.
  size_t open = text.find('('), close = text.rfind(')');
  if (close == std::string::npos || close < open) close = text.size();
  socket__addr_t caller;
  uint32_t length = sizeof caller;
  status__t st = 0;
  rpc__inq_binding(h, &caller, &length, &st);
  auto* task = new RegisterTask{text.substr(open + 1, close - open - 1),
                                st == 0 ? uint32_t{caller.family} : uint32_t{socket__internet}};
  if (registerPool().Enqueue(registerWithProxy, task) != 0) {
    QTR1_TRACE_IF(QTR1_ERROR, "Error: registration with <%s> not queued", task->address.c_str());
    delete task;
  }
  // Returns 0 even when queueing fails; a failed queue is only traced.
  QTR1_RETURN(0u);
}

// Only the first CLCMD entry counts. Its value after "trace:" is split at blanks and rejoined with
// commas, so "trace: ERROR FLOW" sets "ERROR,FLOW". A missing "trace:" text, an empty mask or a
// refused mask gives kNotSupported.
uint32_t setTraceMasks(const OGX_NCS_ThresholdEntry* entries, uint32_t count) {
  QTR1_FUNCTION("ygw::setTraceMasks");
  for (uint32_t i = 0; i < count; ++i) {
    if (strcmp(entries[i].column, "CLCMD") != 0) continue;
    const char* value = strstr(entries[i].value, "trace:");
    if (value == nullptr) break;
    std::string mask, word;
    for (const char* p = value + 6;; ++p) {
      if (*p == ' ' || *p == 0) {
        if (!word.empty()) mask += (mask.empty() ? "" : ",") + word;
        word.clear();
        if (*p == 0) break;
      } else {
        word += *p;
      }
    }
    if (mask.empty() || !QTR1_SetMasks(mask.c_str())) break;
    // The masks have just changed: ask for this function's mask again.
    if (QTR1_Sync(&qtr1_entry) & QTR1_FLOW)
      QTR1_Printf(&qtr1_entry, "Trace masks set to <%s>", mask.c_str());
    QTR1_RETURN(0u);
  }
  QTR1_RETURN(uint32_t{kNotSupported});
}

uint32_t startAgent(handle_t h, int32_t, OGX_NCS_RequestId* request, const OGX_NCS_TableId* table,
                    const char*, const OGX_NCS_RequestDesc*, const char* text, uint32_t,
                    const OGX_NCS_ThresholdEntry* entries, uint32_t count) {
  // The second word of the request id is cleared before any answer, including refusals.
  request->word[1] = 0;
  if (strcmp(table->application, "YPZ") != 0) return kNotSupported;
  std::string command = text;
  if (strcmp(table->table, "YGWCOMMAND") == 0) {
    if (command.compare(0, 8, "MESSAGE(") == 0) return fileMessage(command);
    if (command.compare(0, 14, "REGISTER_UMSG(") == 0 || command.compare(0, 9, "REGISTER(") == 0)
      return scheduleRegister(h, command);
    return kNotSupported;
  }
  if (strcmp(table->table, "CLACTRMT") == 0) return setTraceMasks(entries, count);
  return kNotSupported;
}

uint32_t stopAgent(handle_t, const OGX_NCS_RequestId*) { return kNotSupported; }

uint32_t startWithInstructions(handle_t, int32_t, OGX_NCS_RequestId* request,
                               const OGX_NCS_TableId*, const char*, const OGX_NCS_RequestDesc*,
                               const uint8_t*, uint32_t) {
  request->word[1] = 0;
  return kNotSupported;
}

int32_t requestList(handle_t, const char*, int32_t, OGX_NCS_RequestList_t*, uint32_t* returned) {
  *returned = 0;
  return static_cast<int32_t>(kNotSupported);
}

// The order of the entries follows OGX_AgentManagerEpv: start, stop, start with instructions,
// list. Stop, start with instructions and list always refuse.
OGX_AgentManagerEpv g_managers = {startAgent, stopAgent, startWithInstructions, requestList};
rpc__if_spec_t g_spec;
QKV1_Once g_loadGate;
bool g_loaded = false;
std::mutex g_listenLock;
std::thread g_listener;

// The ip.pipe family's well-known port, 0 when the run time has none.
uint32_t pipeWellKnownPort() {
  static const char kName[] = "ip.pipe:#127.0.0.1";
  socket__addr_t addr{};
  uint32_t length = sizeof(addr);
  status__t st = 0;
  socket__from_name(0, kName, sizeof(kName) - 1, 0, &addr, &length, &st);
  if (st == 0) socket__set_wk_port(&addr, length, 1, &st);
  return st == 0 ? socket__inq_port(&addr, length) : 0;
}

void registerAndLoad(void*) {
  QTR1_FUNCTION("ygw::registerAndLoad");
  // The interface spec is copied into g_spec, which is passed by address and so must outlive the
  // registration.
  g_spec = OGX_AgentInterfaceSpec;
  uint32_t st = 0;
  if (RegisterRpcInterface(&uuid__nil, &uuid__nil, &g_spec, GetAgentServerEpv(), &g_managers, "",
                           0, 0, QYGW_REG_NO_LB, &st) == 0) {
    QTR1_TRACE_IF(QTR1_ERROR, "Error: agent interface not registered, status 0x%x", st);
    QTR1_RETURN_VOID();
  }
  uint32_t families[socket__max_families];
  uint32_t count = socket__max_families;
  socket__valid_families(&count, families, &st);
  const uint32_t pipePort = pipeWellKnownPort();
  for (uint32_t i = 0; i < count; ++i) {
    // Internet starts at QYOGX_IP_PORT (default 38213) and may try YPZ_SCAN_RANGE ports (default
    // 10). A value that cannot be parsed falls back to the default.
    if (families[i] == socket__internet)
      RegisterRpcFamilyPorts(families[i], static_cast<uint32_t>(setting("QYOGX_IP_PORT", 38213)),
                             static_cast<uint32_t>(setting("YPZ_SCAN_RANGE", 10)), &st);
    else if (families[i] == socket__ip_pipe && pipePort != 0)
      // The well-known search (8191, 12287, ... 65535, then a dynamic port):
      // the ports agent discovery probes over ip.pipe.
      RegisterRpcFamilyPorts(families[i], pipePort, 1, &st);
    else
      RegisterRpcFamily(families[i], &st);
  }
  try {
    QXE1_Frame frame;
    LoadRpcRegistrations(&st);
  } catch (const QXE1_Exception& e) {
    st = e.status();
  }
  if (st != 0) QTR1_TRACE_IF(QTR1_ERROR, "Error: agent interface not loaded, status 0x%x", st);
  // Only a status of 0 from the load enables the listener. A failed interface registration returns
  // earlier and leaves g_loaded false.
  g_loaded = st == 0;
  QTR1_RETURN_VOID();
}

}  // namespace

OGX_AgentManagerEpv* agentRpcManagers() { return &g_managers; }

void startAgentRpc() {
  QTR1_FUNCTION("ygw::startAgentRpc");
  const char* served = QKV1_GetEnv("YGW_AGENT_RPC");
  // YGW_AGENT_RPC=N turns the interface off. Any other value, or no value, serves it.
  if (served != nullptr && strcmp(served, "N") == 0) QTR1_RETURN_VOID();
  // Registration runs only once per process. After a failed load, every later call returns here
  // without trying again.
  QKV1_InitializeOnce(&g_loadGate, registerAndLoad, nullptr);
  if (!g_loaded) QTR1_RETURN_VOID();
  std::lock_guard<std::mutex> lock(g_listenLock);
  // The lock and the joinable test keep at most one listener running. After stopAgentRpc has
  // joined it, a new call starts another listener without registering again.
  if (g_listener.joinable()) QTR1_RETURN_VOID();
  uint32_t threads = static_cast<uint32_t>(setting("QYOGX_LISTEN_THREADS", 5));
  g_listener = std::thread([threads] {
    status__t st = 0;
    // A setting of 0 threads would give no listener threads, so it is raised to 1. rpc__listen
    // blocks until YRP_StopListen.
    rpc__listen(threads ? threads : 1, &st);
  });
  QTR1_RETURN_VOID();
}

void stopAgentRpc() {
  std::lock_guard<std::mutex> lock(g_listenLock);
  if (!g_listener.joinable()) return;
  YRP_StopListen();
  g_listener.join();
}

// Gives one line "ADDRESS <family> <address>\n" for each valid family that has a non-empty
// address. The result is empty when there is none.
std::string agentRpcAddressLines() {
  std::string out;
  uint32_t families[socket__max_families];
  uint32_t count = socket__max_families;
  status__t st = 0;
  socket__valid_families(&count, families, &st);
  for (uint32_t i = 0; i < count; ++i) {
    const char* text = GetRpcFamilyAddress(families[i]);
    if (text != nullptr && *text != 0)
      out += std::string("ADDRESS ") + socket__family_to_name(families[i]) + " " + text + "\n";
  }
  return out;
}

}  // namespace ygw
