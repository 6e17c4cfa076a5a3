// A recording agent for end-to-end tests: serves the agent interface at one
// given loopback port, answers every call with the status chosen on its
// command line and writes each call as one line to a file.
//
//   agent_recorder --port=P --log=FILE [--status=N] [--family=ip|ip.pipe]
//                  [--lifetime=S] [--threads=N]
//                  [--proxy=ADDRESS --proxy-calls=FILE]
//
// Once its socket is open it prints "READY <family>:127.0.0.1[P]" on standard
// output and flushes. It ends with 0 on SIGTERM or SIGINT, or by itself after
// --lifetime seconds (default 120); 2 for bad options or a port it cannot use.
//
// A line is the operation name, then TAB-separated key=value fields. Values
// escape backslash, TAB and line ends as \\ \t \n and other control bytes as
// \xHH. Lines are written and flushed before the call is answered, so a
// caller that has its answer finds its line in the file.
//
// With --proxy and --proxy-calls it also plays the agent's side of the
// proxy interface: once READY is out, a thread of its own runs the script
// of proxy calls in FILE against the proxy at ADDRESS (proxy_calls.h), prints
// one "PROXY <answer>" line per call and then "PROXY DONE rc=<n>", while the
// agent interface goes on being served.
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "OGX_AgentServer.h"
#include "proxy_calls.h"
#include "yrp.h"

namespace {

struct Options {
  uint32_t port = 0;
  std::string log;
  uint32_t status = 0;
  uint32_t family = socket__internet;
  long lifetime = 120;
  uint32_t threads = 2;
  std::string proxy;       // a proxy's address, with proxyCalls
  std::string proxyCalls;  // the script of proxy calls
};

bool parseNumber(const std::string& text, unsigned long long limit, unsigned long long* out) {
  if (text.empty()) return false;
  char* end = nullptr;
  errno = 0;
  unsigned long long v = strtoull(text.c_str(), &end, 0);
  if (errno != 0 || *end != 0 || v > limit) return false;
  *out = v;
  return true;
}

// Every option is --name=value; a table keeps new options one line each.
bool parseOptions(int argc, char** argv, Options* o, std::string* err) {
  using Setter = bool (*)(Options*, const std::string&);
  static const std::map<std::string, Setter> kSetters = {
      {"port",
       [](Options* o, const std::string& v) {
         unsigned long long n;
         if (!parseNumber(v, 65535, &n) || n == 0) return false;
         o->port = static_cast<uint32_t>(n);
         return true;
       }},
      {"log",
       [](Options* o, const std::string& v) {
         o->log = v;
         return !v.empty();
       }},
      {"status",
       [](Options* o, const std::string& v) {
         unsigned long long n;
         if (!parseNumber(v, 0xffffffffull, &n)) return false;
         o->status = static_cast<uint32_t>(n);
         return true;
       }},
      {"family",
       [](Options* o, const std::string& v) {
         o->family = socket__family_from_name(v.c_str(), v.size());
         return o->family != 0;
       }},
      {"lifetime",
       [](Options* o, const std::string& v) {
         unsigned long long n;
         if (!parseNumber(v, 86400, &n) || n == 0) return false;
         o->lifetime = static_cast<long>(n);
         return true;
       }},
      {"threads",
       [](Options* o, const std::string& v) {
         unsigned long long n;
         if (!parseNumber(v, 64, &n) || n == 0) return false;
         o->threads = static_cast<uint32_t>(n);
         return true;
       }},
      {"proxy",
       [](Options* o, const std::string& v) {
         o->proxy = v;
         return !v.empty();
       }},
      {"proxy-calls",
       [](Options* o, const std::string& v) {
         o->proxyCalls = v;
         return !v.empty();
       }},
  };
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    size_t eq = arg.find('=');
    if (arg.compare(0, 2, "--") != 0 || eq == std::string::npos) {
      *err = "expected --name=value, got " + arg;
      return false;
    }
    auto setter = kSetters.find(arg.substr(2, eq - 2));
    if (setter == kSetters.end() || !setter->second(o, arg.substr(eq + 1))) {
      *err = "bad option " + arg;
      return false;
    }
  }
  if (o->port == 0 || o->log.empty()) {
    *err = "--port and --log are required";
    return false;
  }
  if (o->proxy.empty() != o->proxyCalls.empty()) {
    *err = "--proxy and --proxy-calls go together";
    return false;
  }
  return true;
}

// ---- the call log ----------------------------------------------------------

std::string escaped(const char* data, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    unsigned char c = static_cast<unsigned char>(data[i]);
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c < 0x20 || c == 0x7f) {
      char hex[5];
      snprintf(hex, sizeof hex, "\\x%02x", c);
      out += hex;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}
std::string escaped(const char* text) { return escaped(text, strlen(text)); }

class CallLine {
 public:
  explicit CallLine(const char* operation) : _line(operation) {}
  CallLine& Field(const char* key, const std::string& escapedValue) {
    _line += '\t';
    _line += key;
    _line += '=';
    _line += escapedValue;
    return *this;
  }
  CallLine& Text(const char* key, const char* text) { return Field(key, escaped(text)); }
  CallLine& Number(const char* key, long long value) { return Field(key, std::to_string(value)); }
  const std::string& str() const { return _line; }

 private:
  std::string _line;
};

std::mutex g_logLock;
FILE* g_log = nullptr;
uint32_t g_status = 0;

void record(const CallLine& line) {
  std::lock_guard<std::mutex> lock(g_logLock);
  fprintf(g_log, "%s\n", line.str().c_str());
  fflush(g_log);
}

void addHead(CallLine& line, int32_t first, const OGX_NCS_RequestId* request,
             const OGX_NCS_TableId* table, const char* node, const OGX_NCS_RequestDesc* desc) {
  line.Number("first", first)
      .Number("word0", request->word[0])
      .Number("word1", request->word[1])
      .Text("appl", table->application)
      .Text("table", table->table)
      .Text("node", node)
      .Number("type", desc->type)
      .Number("interval", desc->second)
      .Text("sit", desc->situation);
}

void addThresholds(CallLine& line, const OGX_NCS_ThresholdEntry* entries, uint32_t count) {
  const OGX_NCS_ThresholdHeader& h = OGX_NcsReceivedThresholdHeader();
  line.Field("thr", std::to_string(h.type) + "," + std::to_string(h.planLen) + "," +
                        std::to_string(h.litLen) + "," + std::to_string(h.lastByte))
      .Number("thrbytes", h.bytes)
      .Number("entries", count);
  for (uint32_t i = 0; i < count; ++i) {
    std::string k = "e" + std::to_string(i) + ".";
    line.Number((k + "op").c_str(), entries[i].op)
        .Text((k + "column").c_str(), entries[i].column)
        .Text((k + "value").c_str(), entries[i].value);
  }
}

// ---- managers ----------------------------------------------------------------

uint32_t startAgent(handle_t, int32_t first, OGX_NCS_RequestId* request,
                    const OGX_NCS_TableId* table, const char* node,
                    const OGX_NCS_RequestDesc* desc, const char* text, uint32_t textLength,
                    const OGX_NCS_ThresholdEntry* entries, uint32_t count) {
  CallLine line("StartAgent");
  addHead(line, first, request, table, node, desc);
  line.Number("textlen", textLength).Field("text", escaped(text, textLength));
  addThresholds(line, entries, count);
  line.Number("status", g_status);
  record(line);
  return g_status;
}

uint32_t stopAgent(handle_t, const OGX_NCS_RequestId* request) {
  CallLine line("StopAgent");
  line.Number("word0", request->word[0]).Number("word1", request->word[1]);
  line.Number("status", g_status);
  record(line);
  return g_status;
}

uint32_t startWithInstructions(handle_t, int32_t first, OGX_NCS_RequestId* request,
                               const OGX_NCS_TableId* table, const char* node,
                               const OGX_NCS_RequestDesc* desc, const uint8_t* instructions,
                               uint32_t bytes) {
  CallLine line("StartAgentWithInstructions");
  addHead(line, first, request, table, node, desc);
  line.Number("instrbytes", bytes)
      .Field("instr", escaped(reinterpret_cast<const char*>(instructions), bytes));
  line.Number("status", g_status);
  record(line);
  return g_status;
}

int32_t requestList(handle_t, const char* node, int32_t last, OGX_NCS_RequestList_t* records,
                    uint32_t* returned) {
  CallLine line("RequestList");
  line.Text("node", node).Number("last", last);
  for (int32_t i = 0; i <= last; ++i) {
    std::string k = "r" + std::to_string(i) + ".";
    line.Number((k + "word0").c_str(), records[i].handle[0])
        .Number((k + "word1").c_str(), records[i].handle[1])
        .Text((k + "appl").c_str(), records[i].application)
        .Text((k + "table").c_str(), records[i].table)
        .Text((k + "sit").c_str(), records[i].situation);
  }
  line.Number("status", g_status);
  record(line);
  *returned = 0;
  return static_cast<int32_t>(g_status);
}

OGX_AgentManagerEpv g_managers = {startAgent, stopAgent, startWithInstructions, requestList};

// Ends the listen after the lifetime unless the process stops first.
class Watchdog {
 public:
  explicit Watchdog(long seconds)
      : _thread([this, seconds] {
          std::unique_lock<std::mutex> lock(_mutex);
          if (!_cv.wait_for(lock, std::chrono::seconds(seconds), [this] { return _done; }))
            YRP_StopListen();
        }) {}
  ~Watchdog() {
    {
      std::lock_guard<std::mutex> lock(_mutex);
      _done = true;
    }
    _cv.notify_all();
    _thread.join();
  }

 private:
  std::mutex _mutex;
  std::condition_variable _cv;
  bool _done = false;
  std::thread _thread;
};

}  // namespace

int main(int argc, char** argv) {
  Options options;
  std::string err;
  if (!parseOptions(argc, argv, &options, &err)) {
    fprintf(stderr, "agent_recorder: %s\n", err.c_str());
    return 2;
  }
  g_status = options.status;
  g_log = fopen(options.log.c_str(), "a");
  if (g_log == nullptr) {
    fprintf(stderr, "agent_recorder: cannot open %s\n", options.log.c_str());
    return 2;
  }
  // The interface's well-known port, set to the one asked for.
  static rpc__if_spec_t spec = OGX_AgentInterfaceSpec;
  int slot = rpc__family_slot(options.family);
  if (slot < 0) {
    fprintf(stderr, "agent_recorder: family has no port slot\n");
    return 2;
  }
  spec.port[slot] = static_cast<uint16_t>(options.port);
  status__t st = 0;
  rpc__register_mgr(&uuid__nil, &spec, GetAgentServerEpv(), &g_managers, &st);
  socket__addr_t addr;
  uint32_t length = sizeof addr;
  if (st == 0) rpc__use_family_wk(options.family, &spec, &addr, &length, &st);
  if (st != 0) {
    fprintf(stderr, "agent_recorder: cannot serve port %u, status 0x%x\n", options.port, st);
    return 2;
  }
  char name[100];
  uint32_t nameLength = sizeof name;
  uint32_t port = 0;
  socket__to_numeric_name(&addr, length, name, &nameLength, &port, &st);
  printf("READY %s[%u]\n", st == 0 ? name : "?", port);
  fflush(stdout);
  // The proxy calls are made while the agent interface is served; their
  // answers go to standard output, prefixed, one per line.
  std::thread proxyCalls;
  if (!options.proxy.empty()) {
    proxyCalls = std::thread([&options] {
      FILE* script = fopen(options.proxyCalls.c_str(), "r");
      int rc = 2;
      if (script != nullptr) {
        char* text = nullptr;
        size_t size = 0;
        FILE* answers = open_memstream(&text, &size);
        rc = RunProxyCalls(options.proxy, script, answers);
        fclose(answers);
        fclose(script);
        for (char* line = strtok(text, "\n"); line; line = strtok(nullptr, "\n"))
          printf("PROXY %s\n", line);
        free(text);
      }
      printf("PROXY DONE rc=%d\n", rc);
      fflush(stdout);
    });
  }
  {
    Watchdog watchdog(options.lifetime);
    rpc__listen(options.threads, &st);
  }
  if (proxyCalls.joinable()) proxyCalls.join();
  fclose(g_log);
  return 0;
}
