/*
 * Implements the agent-facing OGX entry points over the Framework singleton: the loader, stop
 * handler and command callback registrations, identity setters and getters, subnode records and
 * captured messages, each changed under Framework::mu. ygwmain is the main loop. It runs the
 * loader, starts agent RPC and the console, then blocks until OGX_Shutdown sets shutdownPending,
 * and tears down in a fixed order. Getters return interned pointers, so later setter calls leave
 * them valid.
 */
#include "ogx.h"

#include <cstring>
#include <unistd.h>

#include "agent_rpc.h"
#include "console.h"
#include "framework.h"
#include "qkv1.h"
#include "qtr1.h"
#include "table_manager.h"
#include "ygw_test.h"

QTR1_UNIT("ygw", "06.10");

using ygw::Framework;

namespace {

// Version this framework reports for every product.
const char kProductVersion[] = "06.10.00";

// Bound on waits of the main loop for agent code (closing requests).
constexpr int kShutdownWaitMs = 30000;
// Message and log lines kept; older ones are dropped first.
constexpr size_t kMaxMessages = 10000;

void keepMessageLocked(Framework& fw, std::string line) {
  // Trims from the front so that the newest kMaxMessages lines stay; at 10001 lines the oldest is
  // erased.
  fw.messages.push_back(std::move(line));
  if (fw.messages.size() > kMaxMessages)
    fw.messages.erase(fw.messages.begin(), fw.messages.begin() + (fw.messages.size() - kMaxMessages));
}

bool validSubnodeName(const char* name) {
  // Null, empty and names over 32 bytes are refused; strlen counts bytes.
  return name && *name && strlen(name) <= 32;
}

ygw::SubnodeRecord* findSubnodeLocked(Framework& fw, const char* name) {
  // Points into fw.subnodes and is only good until that vector changes, so callers use it within
  // the same lock hold.
  for (auto& s : fw.subnodes)
    if (s.name == name) return &s;
  return nullptr;
}

// Quotes a text for a MSG line: in double quotes, with \" \\ \t \n \r.
std::string quoted(const char* text) { return ygw::quoteConsoleValue(text ? text : ""); }

// Where the console's token goes, as an absolute path: the console may be
// stopped after the agent has changed its folder. REQUIRES: mu.
std::string consoleTokenFileLocked(Framework& fw) {
  // Order: override, then YGW_CONSOLE_TOKEN_FILE, then workFolder or "." with "/console.token". A
  // relative "run/t" with the current folder /opt/a becomes /opt/a/run/t; it stays relative if
  // getcwd fails.
  std::string path = fw.consoleTokenFileOverride;
  if (path.empty()) {
    const char* text = QKV1_GetEnv("YGW_CONSOLE_TOKEN_FILE");
    if (text && *text) path = text;
  }
  if (path.empty()) path = (fw.workFolder.empty() ? "." : fw.workFolder) + "/console.token";
  if (path[0] != '/') {
    char cwd[4096];
    if (getcwd(cwd, sizeof cwd)) path = std::string(cwd) + "/" + path;
  }
  return path;
}

}  // namespace

void YGW_SetWorkFolder(const char* folder) {
  Framework& fw = Framework::get();
  std::lock_guard<std::mutex> g(fw.mu);
  // Null clears the folder, so the token file falls back to the current folder.
  fw.workFolder = folder ? folder : "";
}

int ygwmain(int, char**) {
  QTR1_FUNCTION("ygwmain");
  Framework& fw = Framework::get();
  OGX_AgentLoader loader;
  {
    std::lock_guard<std::mutex> g(fw.mu);
    // Only one loop at a time; the loader runs without mu because agent code calls setters that
    // take it.
    if (fw.loopRunning) {
      QTR1_TRACE_IF(QTR1_ERROR, "Error: ygwmain is already running");
      QTR1_RETURN(1);
    }
    // A shutdown asked for before the loop is consumed here: this call returns 0 without starting,
    // and a later ygwmain runs normally.
    if (fw.shutdownPending) {
      fw.shutdownPending = false;
      QTR1_TRACE_IF(QTR1_FLOW, "Shutdown asked for before ygwmain; not starting");
      QTR1_RETURN(0);
    }
    fw.loopRunning = true;
    loader = fw.loader;
  }
  if (loader) {
    try {
      int rc = loader();
      QTR1_TRACE_IF(QTR1_FLOW, "Agent loader returned %d", rc);
    } catch (...) {
      QTR1_TRACE_IF(QTR1_ERROR, "Error: agent loader ended by an exception");
    }
  } else {
    QTR1_TRACE_IF(QTR1_FLOW, "No agent loader registered");
  }

  int port = -1;
  std::string tokenFile;
  {
    std::lock_guard<std::mutex> g(fw.mu);
    tokenFile = consoleTokenFileLocked(fw);
    // -2 means no override, so the environment is read. An override of -1 means no console, and 0
    // means any free port. The environment value must be a whole decimal number in 0..65535 ("80x"
    // is refused); 0 or a refused value leaves -1.
    if (fw.consolePortOverride != -2) {
      port = fw.consolePortOverride;
    } else {
      const char* text = QKV1_GetEnv("YGW_CONSOLE_PORT");
      if (text && *text) {
        char* end = nullptr;
        long v = strtol(text, &end, 10);
        if (*end != '\0' || v < 0 || v > 65535) {
          QTR1_TRACE_IF(QTR1_ERROR, "Error: YGW_CONSOLE_PORT <%s> is not a port; no console",
                        text);
        } else if (v > 0) {
          port = static_cast<int>(v);
        }
      }
    }
  }
  ygw::startAgentRpc();
  // The callback runs on a connection thread and only flags the shutdown, which wakes the wait
  // below.
  ygw::Console console([] { OGX_Shutdown(1); });
  // A failed console start does not end the loop; consolePort stays 0.
  if (port >= 0 && !console.start(port, tokenFile)) {
    QTR1_TRACE_IF(QTR1_ERROR, "Error: console could not listen on loopback port %d", port);
  }

  {
    std::unique_lock<std::mutex> g(fw.mu);
    fw.consolePort = console.port();
    fw.loopReady = true;
    fw.cv.notify_all();
    // loopReady and consolePort are published together for threads waiting on cv; only
    // shutdownPending ends this wait.
    fw.cv.wait(g, [&] { return fw.shutdownPending; });
    fw.loopReady = false;
    fw.consolePort = 0;
  }
  QTR1_TRACE_IF(QTR1_FLOW, "Framework shutting down");
  // Managers first, so that no request opens while the others close; closing
  // wakes console commands that wait on a request.
  std::vector<TableManager*> managers;
  {
    std::lock_guard<std::mutex> g(fw.mu);
    managers = fw.managers;
  }
  // RPC stops first, then managers shut down so that no request opens while others close. The stop
  // handler follows, then requests close, then the console stops. A second closeAll catches
  // requests opened before the console's connections ended.
  ygw::stopAgentRpc();
  for (TableManager* m : managers) m->Shutdown();
  OGX_StopHandler stopHandler;
  {
    std::lock_guard<std::mutex> g(fw.mu);
    stopHandler = fw.stopHandler;
  }
  if (stopHandler) {
    try {
      stopHandler();
    } catch (...) {
      QTR1_TRACE_IF(QTR1_ERROR, "Error: agent stop handler ended by an exception");
    }
  }
  fw.closeAll(kShutdownWaitMs);
  console.stop();
  fw.closeAll(kShutdownWaitMs);
  // The pool stops last, because closeRequest runs destructors on it.
  fw.pool.stop();
  {
    std::lock_guard<std::mutex> g(fw.mu);
    // Both are reset so that ygwmain can run again.
    fw.shutdownPending = false;
    fw.loopRunning = false;
    fw.cv.notify_all();
  }
  QTR1_RETURN(0);
}

int OGX_Shutdown(int how) {
  QTR1_FUNCTION("OGX_Shutdown");
  // Only how == 1 acts. It sets shutdownPending even when no loop runs, which makes the next
  // ygwmain return at once.
  if (how != 1) {
    QTR1_TRACE_IF(QTR1_FLOW, "OGX_Shutdown(%d) ignored", how);
    QTR1_RETURN(0);
  }
  Framework& fw = Framework::get();
  std::lock_guard<std::mutex> g(fw.mu);
  fw.shutdownPending = true;
  fw.cv.notify_all();
  QTR1_RETURN(0);
}

int OGX_RegisterAgentLoader(OGX_AgentLoader loader) {
  Framework& fw = Framework::get();
  std::lock_guard<std::mutex> g(fw.mu);
  fw.loader = loader;
  return 0;
}

int OGX_RegisterStopHandler(OGX_StopHandler handler) {
  Framework& fw = Framework::get();
  std::lock_guard<std::mutex> g(fw.mu);
  fw.stopHandler = handler;
  return 0;
}

int OGX_RegisterCommandCallback(const char* prefix, OGX_CommandCallback callback) {
  if (!prefix || !*prefix || !callback) return 1;
  Framework& fw = Framework::get();
  std::lock_guard<std::mutex> g(fw.mu);
  // Registering a prefix again replaces its callback in place; a null or empty prefix or a null
  // callback gives 1.
  for (auto& cb : fw.callbacks) {
    if (cb.first == prefix) {
      cb.second = callback;
      return 0;
    }
  }
  fw.callbacks.emplace_back(prefix, callback);
  return 0;
}

int OGX_SetAffinity(const char* affinity) {
  if (!affinity) return 1;
  Framework& fw = Framework::get();
  std::lock_guard<std::mutex> g(fw.mu);
  // Affinities accumulate; duplicates are kept.
  fw.affinities.push_back(affinity);
  return 0;
}

int OGX_SetNodeType(const char* nodeType) {
  if (!nodeType) return 1;
  Framework& fw = Framework::get();
  std::lock_guard<std::mutex> g(fw.mu);
  fw.nodeType = nodeType;
  return 0;
}

int OGX_SetSubsystemId(const char* id) {
  if (!id) return 1;
  Framework& fw = Framework::get();
  std::lock_guard<std::mutex> g(fw.mu);
  fw.subsystemId = id;
  return 0;
}

const char* OGX_GetSubsystemId() {
  Framework& fw = Framework::get();
  std::lock_guard<std::mutex> g(fw.mu);
  // The interned pointer stays valid after OGX_SetSubsystemId changes the id.
  return fw.intern(fw.subsystemId);
}

int OGX_SetHostname(const char* name) {
  if (!name) return 1;
  Framework& fw = Framework::get();
  std::lock_guard<std::mutex> g(fw.mu);
  fw.hostname = name;
  fw.hostnameSet = true;
  return 0;
}

const char* OGX_GetHostname() {
  Framework& fw = Framework::get();
  std::lock_guard<std::mutex> g(fw.mu);
  std::string host = fw.hostLocked();
  // Null when no name can be found.
  if (host.empty()) return nullptr;
  return fw.intern(host);
}

const char* OGX_GetOriginnode() {
  Framework& fw = Framework::get();
  std::lock_guard<std::mutex> g(fw.mu);
  return fw.intern(fw.composeOriginLocked());
}

// Unlike OGX_GetHostname, gives the full name with its domain and ignores any set name or
// QYOGX_HOSTNAME. A 5-character name needs size 6 for its terminator.
int DetermineLocalHost(char* buffer, int size) {
  if (!buffer || size <= 1) return 1;
  char host[256] = {0};
  if (gethostname(host, sizeof host - 1) != 0) return 1;
  size_t n = strlen(host);
  if (n + 1 > static_cast<size_t>(size)) return 1;
  memcpy(buffer, host, n + 1);
  return 0;
}

int OGX_SetVersionUsingProduct(const char* productCode, char* buffer, int length) {
  QTR1_FUNCTION("OGX_SetVersionUsingProduct");
  // The version is the same for every product code; length must hold it with its terminator.
  if (!productCode || !*productCode || !buffer ||
      length < static_cast<int>(sizeof kProductVersion)) {
    QTR1_TRACE_IF(QTR1_ERROR, "Error: OGX_SetVersionUsingProduct needs a product code and %zu bytes",
                  sizeof kProductVersion);
    QTR1_RETURN(1);
  }
  memcpy(buffer, kProductVersion, sizeof kProductVersion);
  Framework& fw = Framework::get();
  std::lock_guard<std::mutex> g(fw.mu);
  fw.productCode = productCode;
  fw.version = kProductVersion;
  QTR1_RETURN(0);
}

int OGX_IsInternationalizedZHX() {
  Framework& fw = Framework::get();
  std::lock_guard<std::mutex> g(fw.mu);
  return fw.internationalized;
}

// Registering a known name updates it in place, revives a deregistered one and keeps its host
// data; a bad name gives 7.
int OGX_Subnode_Register(const char* subnodeName, const char* affinity, const char* productCode,
                         const char* version) {
  QTR1_FUNCTION("OGX_Subnode_Register");
  if (!validSubnodeName(subnodeName)) {
    QTR1_TRACE_IF(QTR1_ERROR, "Error: subnode name <%s> must have 1 to 32 characters",
                  subnodeName ? subnodeName : "(null)");
    QTR1_RETURN(7);
  }
  Framework& fw = Framework::get();
  std::lock_guard<std::mutex> g(fw.mu);
  ygw::SubnodeRecord* s = findSubnodeLocked(fw, subnodeName);
  if (!s) {
    fw.subnodes.emplace_back();
    s = &fw.subnodes.back();
    s->name = subnodeName;
  }
  s->affinity = affinity ? affinity : "";
  s->product = productCode ? productCode : "";
  s->version = version ? version : "";
  s->registered = true;
  s->sent = false;
  QTR1_RETURN(0);
}

int OGX_SubnodeRegisterHost(const char* subnodeName, const char* hostInfo, int,
                            const char* hostAddr) {
  if (!subnodeName) return 1;
  Framework& fw = Framework::get();
  std::lock_guard<std::mutex> g(fw.mu);
  ygw::SubnodeRecord* s = findSubnodeLocked(fw, subnodeName);
  // Only a currently registered subnode takes host data; the int argument is ignored.
  if (!s || !s->registered) return 1;
  s->hostInfo = hostInfo ? hostInfo : "";
  s->hostAddr = hostAddr ? hostAddr : "";
  s->sent = false;
  return 0;
}

int OGX_Subnode_SendRequest() {
  Framework& fw = Framework::get();
  std::lock_guard<std::mutex> g(fw.mu);
  // Marks every subnode, deregistered ones included.
  for (auto& s : fw.subnodes) s.sent = true;
  return 0;
}

int OGX_Subnode_Deregister(const char* subnodeName) {
  if (!subnodeName) return 7;
  Framework& fw = Framework::get();
  std::lock_guard<std::mutex> g(fw.mu);
  ygw::SubnodeRecord* s = findSubnodeLocked(fw, subnodeName);
  if (!s) return 7;
  // The record and its host data stay, so a later Register revives it; OGX_Subnode_Delete removes
  // it.
  s->registered = false;
  s->sent = false;
  return 0;
}

int OGX_Subnode_Delete(const char* subnodeName) {
  if (!subnodeName) return 7;
  Framework& fw = Framework::get();
  std::lock_guard<std::mutex> g(fw.mu);
  for (auto it = fw.subnodes.begin(); it != fw.subnodes.end(); ++it) {
    if (it->name == subnodeName) {
      fw.subnodes.erase(it);
      return 0;
    }
  }
  return 7;
}

int OGX_CreateMessage(const char* severity, const char* category, const char* text, int) {
  // A null severity or category is written as an empty quoted value; only a null text is refused.
  if (!text) return 1;
  std::string line = "severity=" + quoted(severity) + " category=" + quoted(category) +
                     " text=" + quoted(text);
  Framework& fw = Framework::get();
  std::lock_guard<std::mutex> g(fw.mu);
  keepMessageLocked(fw, std::move(line));
  return 0;
}

int QYOGX_insert_log(const char* logName, const char* line, const char* component) {
  if (!line) return 1;
  std::string text = "log=" + quoted(logName) + " component=" + quoted(component) +
                     " text=" + quoted(line);
  Framework& fw = Framework::get();
  std::lock_guard<std::mutex> g(fw.mu);
  keepMessageLocked(fw, std::move(text));
  return 0;
}

std::string YGW_ConsoleCommand(const std::string& line) {
  bool shutdown = false;
  std::string answer = ygw::executeConsoleLine(line, &shutdown);
  // Shutdown is only flagged here, so the answer is still returned, while the loop may already be
  // tearing down.
  if (shutdown) OGX_Shutdown(1);
  return answer;
}
