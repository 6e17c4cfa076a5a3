/*
 * Keeps the framework's request bookkeeping. Sample runs are queued on the worker pool. Rows
 * dispatched by the thread taking a run become that run's answer, and rows from anywhere else
 * become events. Closing a request unlists it, waits for it to go idle and destroys it on a pool
 * thread. Record fields change only under Framework::mu, and agent code (TakeSample, Dispatch,
 * factories, destructors) is called with mu released. The file also resolves managers, learns
 * columns, builds the host and origin identity and picks command callbacks.
 */
#include "framework.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <future>
#include <unistd.h>

#include "automation_capsule.h"
#include "qkv1.h"
#include "qtr1.h"
#include "qyogx.h"
#include "table_manager.h"

QTR1_UNIT("ygw", "06.10");

namespace ygw {

namespace {
// Rows kept per request for EVENTS; older ones are dropped first.
constexpr size_t kMaxEventRows = 10000;
// Columns asked for at most, so that a table that never refuses ends.
constexpr int kMaxColumns = 4096;
}  // namespace

// Sums the per-thread UseHandle counts with the command uses; closeRequest waits for 0. For
// example, two threads holding 1 and 2 uses while one command runs give 4.
int RequestRecord::totalUses() const {
  int n = internalUses;
  for (const auto& u : uses) n += u.second;
  return n;
}

Framework& Framework::get() {
  // Never destroyed: producers may reach the framework while the process ends.
  static Framework* fw = new Framework();
  return *fw;
}

// The promise is shared with the posted job, so a time-out here leaves the job able to set it
// later without touching this frame.
bool Framework::runOnPool(std::function<void()> fn, int waitMs) {
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> f = done->get_future();
  pool.post([fn = std::move(fn), done] {
    try {
      fn();
    } catch (...) {
      // Set before rethrowing so that the caller sees the job as finished even when fn fails.
      done->set_value();
      throw;
    }
    done->set_value();
  });
  return f.wait_for(std::chrono::milliseconds(waitMs < 0 ? 0 : waitMs)) ==
         std::future_status::ready;
}

// Matches the table name first; an empty appl takes the first registered manager of that table.
TableManager* Framework::findManager(const std::string& appl, const std::string& table) {
  for (TableManager* m : managers) {
    if (table != m->TableName()) continue;
    if (appl.empty() || appl == m->ApplicationName()) return m;
  }
  return nullptr;
}

// A closing record has already been erased from requests, so it is not found here either.
std::shared_ptr<RequestRecord> Framework::findRecord(unsigned long handle) {
  auto it = requests.find(handle);
  if (it == requests.end()) return nullptr;
  return it->second;
}

void Framework::scheduleRunLocked(const std::shared_ptr<RequestRecord>& r) {
  // At most one run per request is queued or running, because running is claimed under mu before
  // the post.
  if (r->closing) return;
  if (r->running) {
    // Several asks during one run collapse into a single extra run, started when the current run
    // ends.
    r->again = true;
    return;
  }
  r->running = true;  // claimed now, so that only one run is queued
  pool.post([this, r] { runSample(r); });
}

void Framework::runSample(std::shared_ptr<RequestRecord> r) {
  QTR1_FUNCTION("Framework::runSample");
  qyogx* obj;
  {
    std::lock_guard<std::mutex> g(mu);
    if (r->closing || !r->obj) {
      r->running = false;
      cv.notify_all();
      QTR1_RETURN_VOID();
    }
    obj = r->obj;
    // Every ticket drawn so far is served by this run. With requested 5 and completed 3, serving
    // becomes 5, and at the end completed becomes 5 and releases tickets 4 and 5 together.
    r->serving = r->requested;
    // deliver compares against this to route rows dispatched on this thread into cycleRows.
    r->sampleThread = std::this_thread::get_id();
    r->deferAsked = false;
    r->cycleRows.clear();
    r->samples++;
  }
  unsigned long rc = 0;
  // mu is not held across the agent calls, since agent code may call UseHandle, which takes mu.
  ygw_framework_access::setSampling(obj, true);
  try {
    obj->ClearCount();
    rc = obj->TakeSample();
    obj->Dispatch();  // what the sample left in the row buffer is its answer
  } catch (const std::exception& e) {
    QTR1_TRACE_IF(QTR1_ERROR, "Error: TakeSample of request %lu ended by exception: %s",
                  r->handle, e.what());
  } catch (...) {
    QTR1_TRACE_IF(QTR1_ERROR, "Error: TakeSample of request %lu ended by an exception",
                  r->handle);
  }
  ygw_framework_access::setSampling(obj, false);
  if (rc != 0) QTR1_TRACE_IF(QTR1_FLOW, "TakeSample of request %lu returned %lu", r->handle, rc);
  std::lock_guard<std::mutex> g(mu);
  r->sampleThread = std::thread::id();
  // A deferred run completes no ticket, so its waiters stay for a later run, and its cycle rows
  // are dropped by the clear below.
  if (r->deferAsked) {
    r->deferred = true;
    QTR1_TRACE_IF(QTR1_FLOW, "Sample of request %lu deferred", r->handle);
  } else {
    r->deferred = false;
    if (r->serving > r->completed) {
      r->completed = r->serving;
      r->lastSample = std::move(r->cycleRows);
    } else {
      // Nobody asked for this run (a redrive): its rows are events.
      for (auto& row : r->cycleRows) r->events.push_back(std::move(row));
      while (r->events.size() > kMaxEventRows) r->events.pop_front();
    }
  }
  r->cycleRows.clear();
  r->running = false;
  // Rescheduled only after running is cleared; otherwise scheduleRunLocked would merely set again
  // once more.
  if (r->again && !r->closing) {
    r->again = false;
    scheduleRunLocked(r);
  }
  cv.notify_all();
  QTR1_RETURN_VOID();
}

void Framework::deliver(RequestRecord* r, std::vector<std::string>&& rows) {
  QTR1_FUNCTION("Framework::deliver");
  if (rows.empty()) QTR1_RETURN_VOID();
  std::lock_guard<std::mutex> g(mu);
  // Only rows from the thread taking the current sample count as its answer; rows from any other
  // thread, or outside a run, are events capped at kMaxEventRows. The overflow is traced once per
  // request.
  if (r->running && r->sampleThread == std::this_thread::get_id()) {
    for (auto& row : rows) r->cycleRows.push_back(std::move(row));
  } else {
    for (auto& row : rows) r->events.push_back(std::move(row));
    if (r->events.size() > kMaxEventRows) {
      if (!r->eventsOverflowTraced) {
        QTR1_TRACE_IF(QTR1_ERROR,
                      "Error: request %lu holds more than %zu event rows; dropping the oldest",
                      r->handle, kMaxEventRows);
        r->eventsOverflowTraced = true;
      }
      while (r->events.size() > kMaxEventRows) r->events.pop_front();
    }
  }
  cv.notify_all();
  QTR1_RETURN_VOID();
}

int Framework::closeRequest(unsigned long handle, std::string* err, int waitMs) {
  QTR1_FUNCTION("Framework::closeRequest");
  std::shared_ptr<RequestRecord> r;
  {
    std::lock_guard<std::mutex> g(mu);
    auto it = requests.find(handle);
    if (it == requests.end() || it->second->closing) {
      if (err) *err = "unknown handle " + std::to_string(handle);
      QTR1_RETURN(1);
    }
    r = it->second;
    r->closing = true;  // UseHandle, samples and redrives stop here
    // Erased at once, so a second close of the same handle answers "unknown handle".
    requests.erase(it);
    cv.notify_all();
  }
  if (r->manager) {
    // The manager's lock is taken only after mu is released, keeping the lock order.
    r->manager->lock();
    r->manager->RequestList()->Remove(r->obj);
    r->manager->unlock();
  }
  {
    std::unique_lock<std::mutex> g(mu);
    // runSample and use releases notify cv, which ends this wait early.
    bool idle = cv.wait_for(g, std::chrono::milliseconds(waitMs), [&] {
      return !r->running && r->totalUses() == 0;
    });
    if (!idle) {
      // Destroying it now would pull it from under its user: keep it.
      QTR1_TRACE_IF(QTR1_ERROR, "Error: request %lu still in use after %d ms; not destroyed",
                    handle, waitMs);
      if (err) *err = "request " + std::to_string(handle) + " still in use";
      QTR1_RETURN(1);
    }
  }
  qyogx* obj = r->obj;
  // obj is captured by value, so the job still works if this wait times out.
  bool done = runOnPool([obj] { delete obj; }, waitMs);
  if (!done) {
    if (err) *err = "destructor of request " + std::to_string(handle) + " did not finish";
    QTR1_RETURN(1);
  }
  QTR1_RETURN(0);
}

void Framework::closeAll(int waitMs) {
  std::vector<unsigned long> handles;
  {
    std::lock_guard<std::mutex> g(mu);
    // Handles are copied under mu and closed without it, since closeRequest takes mu and waits; a
    // request opened after the copy is left open.
    for (auto& kv : requests) handles.push_back(kv.first);
  }
  for (unsigned long h : handles) closeRequest(h, nullptr, waitMs);
}

void Framework::learnColumns(qyogx* obj, YGW_TableDesc* desc) {
  desc->columns.clear();
  int end = 0;
  // Asks columns 0, 1, 2 and so on until one is refused or has no name. Without a RowSize, columns
  // at offset 0 length 8 and offset 8 length 16 give 24.
  for (int i = 0; i < kMaxColumns; i++) {
    ColumnInfo c{};
    c.name = nullptr;
    if (obj->GetColumnInfo(&c, i) != 0 || c.name == nullptr) break;
    desc->columns.push_back({c.name, c.offset, c.length, c.type});
    end = std::max(end, c.offset + c.length);
  }
  desc->rowSize = obj->RowSize() > 0 ? obj->RowSize() : end;
}

int Framework::probeTable(TableManager* m, YGW_TableDesc* desc, std::string* err, int waitMs) {
  desc->appl = m->ApplicationName();
  desc->table = m->TableName();
  desc->rowSize = 0;
  desc->columns.clear();
  // The job fills its own copy held by shared pointers, so a late job never writes into desc; on
  // failure desc keeps only appl and table.
  auto out = std::make_shared<YGW_TableDesc>(*desc);
  auto made = std::make_shared<bool>(false);
  bool done = runOnPool(
      [m, out, made] {
        // A demand request without situation or subnodes: what a report asks.
        RequestDetail detail;
        detail.sampleType = IntfSampleType_demand;
        ContextInfo context;
        qyogx* obj = m->CreateRequest(&detail, &context);
        if (!obj) return;
        *made = true;
        learnColumns(obj, out.get());
        delete obj;
      },
      waitMs);
  if (!done) {
    if (err) *err = "table " + desc->table + " did not answer in time";
    return 1;
  }
  if (!*made) {
    if (err) *err = "table " + desc->table + " created no request";
    return 1;
  }
  *desc = *out;
  return 0;
}

// Equal texts share one pointer; a deque's push_back keeps earlier strings where they are. Callers
// hold mu.
const char* Framework::intern(const std::string& text) {
  for (const std::string& t : handedOut)
    if (t == text) return t.c_str();
  handedOut.push_back(text);
  return handedOut.back().c_str();
}

std::string Framework::hostLocked() {
  // Order: a name set with OGX_SetHostname, then QYOGX_HOSTNAME, then gethostname cut at the first
  // dot ("a.b.c" gives "a"); empty when gethostname fails.
  if (hostnameSet) return hostname;
  const char* env = QKV1_GetEnv("QYOGX_HOSTNAME");
  if (env && *env) return env;
  char buffer[256] = {0};
  if (gethostname(buffer, sizeof buffer - 1) != 0) return std::string();
  std::string host(buffer);
  size_t dot = host.find('.');
  if (dot != std::string::npos) host.resize(dot);
  return host;
}

std::string Framework::composeOriginLocked() {
  std::string host = hostLocked();
  // Subsystem "S1", host "h" and node type "T" give "S1:h:T"; longer results are cut to 32
  // characters.
  std::string origin = subsystemId.empty() ? host : subsystemId + ":" + host;
  if (!nodeType.empty()) origin += ":" + nodeType;
  if (origin.size() > 32) origin.resize(32);
  return origin;
}

OGX_CommandCallback findCallbackLocked(Framework& fw, const std::string& command) {
  // The longest registered prefix of the command wins ("STOP" beats "ST" for "STOP NOW"); "*" is
  // used only when no prefix matches.
  OGX_CommandCallback best = nullptr, any = nullptr;
  size_t bestLength = 0;
  for (const auto& cb : fw.callbacks) {
    if (cb.first == "*") {
      any = cb.second;
    } else if (command.compare(0, cb.first.size(), cb.first) == 0 &&
               cb.first.size() > bestLength) {
      best = cb.second;
      bestLength = cb.first.size();
    }
  }
  return best ? best : any;
}

}  // namespace ygw
