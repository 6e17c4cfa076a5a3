// Inner state of the framework stand-in: open requests, the worker pool,
// identity, subnodes and messages.
//
// Lock order: a manager's lock may be held while Framework::mu is taken
// (producers call UseHandle under the manager's lock); the framework never
// takes a manager's lock or calls agent code while it holds mu.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "worker_pool.h"
#include "ygw_test.h"

// Request parameters handed to a manager's factory.
struct RequestDetail {
  std::string appl, table, situation, destination;
  unsigned long handle = 0;
  int interval = 0;
  int sampleType = 0;
  int history = 0, automation = 0;
  std::vector<std::string> subnodes;
  std::vector<ROZ1_OZUZOROVEV> filter;
  std::vector<std::vector<char>> values;  // filter[i].value points into values[i]
};

struct ContextInfo {
  ygw::RequestRecord* record = nullptr;
};

namespace ygw {

// The framework's side of one open request. Guarded by Framework::mu except
// where noted; shared with the jobs that work on it.
struct RequestRecord {
  unsigned long handle = 0;
  qyogx* obj = nullptr;  // set once construction has finished
  TableManager* manager = nullptr;
  YGW_TableDesc desc;
  bool closing = false;

  // Uses taken with UseHandle, per thread, so that a Drop without a use
  // cannot release someone else's.
  std::map<std::thread::id, int> uses;
  int internalUses = 0;  // commands running on the request

  // Sample cycles: a SAMPLE takes ticket ++requested and waits until
  // completed reaches it. A cycle serves every ticket drawn before it started.
  uint64_t requested = 0, completed = 0, serving = 0;
  bool running = false;
  bool again = false;       // run once more when the current run ends
  bool deferAsked = false;  // DeferSample during the current run
  bool deferred = false;    // the last run was deferred
  std::thread::id sampleThread;
  unsigned long samples = 0;
  std::vector<std::string> cycleRows;
  std::vector<std::string> lastSample;
  std::deque<std::string> events;
  bool eventsOverflowTraced = false;

  int totalUses() const;
};

struct SubnodeRecord {
  std::string name, affinity, product, version, hostInfo, hostAddr;
  bool registered = true;
  bool sent = false;
};

// A command on its way through a callback.
struct ActionState {
  std::unique_ptr<QyogxAutomationCapsule> capsule;
  std::unique_ptr<qyogx> commandRequest;  // the command-table request, when used
  std::shared_ptr<RequestRecord> record;  // the request named by handle, when used
  bool returned = false, finished = false;
  int returnedRc = 0;
};

class Framework {
 public:
  static Framework& get();

  std::mutex mu;
  std::condition_variable cv;

  // Requests and managers.
  std::map<unsigned long, std::shared_ptr<RequestRecord>> requests;
  unsigned long nextHandle = 1001;
  std::vector<TableManager*> managers;  // registered, findable
  std::vector<TableManager*> owned;     // every manager handed to us

  // Main loop.
  bool loopRunning = false;
  bool loopReady = false;
  bool shutdownPending = false;
  OGX_AgentLoader loader = nullptr;
  OGX_StopHandler stopHandler = nullptr;
  std::vector<std::pair<std::string, OGX_CommandCallback>> callbacks;
  int consolePortOverride = -2;  // -2: take YGW_CONSOLE_PORT
  int consolePort = 0;
  std::string consoleTokenFileOverride;  // empty: take YGW_CONSOLE_TOKEN_FILE
  std::string workFolder;                // empty: the current folder

  // Identity, subnodes, messages.
  std::vector<std::string> affinities;
  std::string nodeType, subsystemId, hostname, productCode, version;
  bool hostnameSet = false;
  // Texts handed out by the getters; kept for the process's life so that a
  // pointer a caller holds never dangles when the identity changes.
  std::deque<std::string> handedOut;
  const char* intern(const std::string& text);
  int internationalized = 1;
  std::vector<SubnodeRecord> subnodes;
  std::vector<std::string> messages;

  // Commands in flight, by capsule.
  std::map<const QyogxAutomationCapsule*, std::shared_ptr<ActionState>> actions;

  WorkerPool pool;

  // Runs fn on a framework thread and waits at most waitMs for it. False on
  // time-out (fn still runs later; it must own what it uses).
  bool runOnPool(std::function<void()> fn, int waitMs);

  TableManager* findManager(const std::string& appl, const std::string& table);
  std::shared_ptr<RequestRecord> findRecord(unsigned long handle);

  // Asks for a sample run (ticket already drawn or not). REQUIRES: mu.
  void scheduleRunLocked(const std::shared_ptr<RequestRecord>& r);
  // Body of a sample run on a pool thread.
  void runSample(std::shared_ptr<RequestRecord> r);
  // Hands dispatched rows to the request's sample or event queue.
  void deliver(RequestRecord* r, std::vector<std::string>&& rows);
  // Closes one request: unlisted, waited for, destroyed. 0 or an error text.
  int closeRequest(unsigned long handle, std::string* err, int waitMs);
  void closeAll(int waitMs);

  // Learns the columns of a request object (asks GetColumnInfo until refused).
  static void learnColumns(qyogx* obj, YGW_TableDesc* desc);
  // Creates a throw-away request of the manager to learn its columns.
  int probeTable(TableManager* m, YGW_TableDesc* desc, std::string* err, int waitMs);

  // REQUIRES: mu.
  std::string hostLocked();
  std::string composeOriginLocked();
};

// The columns of an open request, learned again on a framework thread when
// `refresh` is set or none are known. 0, or 1 and *err.
int describeRequest(unsigned long handle, bool refresh, YGW_TableDesc* desc, std::string* err);

// Finds the callback for a command text; null when none.
OGX_CommandCallback findCallbackLocked(Framework& fw, const std::string& command);

}  // namespace ygw

// The framework's access to a request's row buffer.
class ygw_framework_access {
 public:
  // Replaces the held rows with `rows` (each of the row size; others are
  // skipped), all counted as already sent.
  static void holdRows(qyogx* obj, const std::vector<std::string>& rows);
  // Marks the calling thread as the one taking the request's sample (its
  // row operations use the request's own buffer even while it holds a use).
  static void setSampling(qyogx* obj, bool on);
};
