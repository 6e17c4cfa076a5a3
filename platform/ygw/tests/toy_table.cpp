/*
 * Implements the toy TOYTAB table used by the tests. Its agent records every construction,
 * destruction and sample in the shared probe, and each time checks from a helper thread whether
 * the manager's lock is free. The manager creates agents and fans incoming event rows out to every
 * open request, each under a held use. Registration stores the manager in a file-level pointer
 * that EventArrived and toyManager read.
 */
#include "toy_table.h"

#include <chrono>

namespace {
// Stays null until toy_toytab_register runs; EventArrived then returns 0 without dispatching.
toy_toytab_manager* toy_toytab_mgr = nullptr;

// Notes whether another thread can take the manager's lock right now. A
// framework thread that called us with the lock held would block the helper;
// its future is kept and joined later, once the lock is free again.
void checkLockFree(TableManager* m) {
  if (!m) return;
  auto f = std::async(std::launch::async, [m] {
    m->lock();
    m->unlock();
  });
  // Two seconds without the helper getting the lock counts as held.
  bool free = f.wait_for(std::chrono::seconds(2)) == std::future_status::ready;
  std::lock_guard<std::mutex> g(toyProbe().mu);
  if (!free) toyProbe().lockHeldDuringCall = true;
  // The future is kept because destroying a std::async future waits for its task, which would
  // block here while the lock is held.
  toyProbe().lockChecks.push_back(std::move(f));
}
}  // namespace

ToyProbe& toyProbe() {
  static ToyProbe probe;
  return probe;
}

// Futures are swapped out under the mutex and waited on after it is released, so no lock-check
// helper outlives the test.
void ToyProbe::reset() {
  std::vector<std::future<void>> checks;
  {
    std::lock_guard<std::mutex> g(mu);
    checks.swap(lockChecks);
    sampleRows.clear();
    deferFirst = false;
    samples = 0;
    sampleThreads.clear();
    lockHeldDuringCall = false;
    constructed = destroyed = 0;
    onSample = nullptr;
  }
  insertFailAt = -1;
  insertCalls = 0;
  for (auto& f : checks) f.wait();
}

toy_toytab_agent::toy_toytab_agent(RequestDetail* d, ContextInfo* c, TableManager* m)
    : toy_toytab_base(d, c, m), _mgr(m) {
  checkLockFree(_mgr);
  std::lock_guard<std::mutex> g(toyProbe().mu);
  toyProbe().constructed++;
}

toy_toytab_agent::~toy_toytab_agent() {
  checkLockFree(_mgr);
  std::lock_guard<std::mutex> g(toyProbe().mu);
  toyProbe().destroyed++;
}

// Rows and the hook are copied under the probe mutex, and the hook runs outside it because
// onSample takes that mutex itself.
unsigned long toy_toytab_agent::TakeSample() {
  checkLockFree(_mgr);
  std::vector<ToyRow> rows;
  std::function<void()> hook;
  bool defer;
  {
    std::lock_guard<std::mutex> g(toyProbe().mu);
    ToyProbe& p = toyProbe();
    p.samples++;
    p.sampleThreads.push_back(std::this_thread::get_id());
    rows = p.sampleRows;
    hook = p.onSample;
    // Only the first sample defers, and only when deferFirst is set; it calls DeferSample and
    // returns 0 without adding rows.
    defer = p.deferFirst && p.samples == 1;
  }
  if (hook) hook();
  if (defer) {
    DeferSample();
    return 0;
  }
  if (!rows.empty()) AddData(reinterpret_cast<char*>(rows.data()), static_cast<int>(rows.size()));
  return 0;
}

qyogx* toy_toytab_manager::CreateRequest(RequestDetail* d, ContextInfo* c) {
  return new toy_toytab_agent(d, c, this);
}

unsigned long toy_toytab_manager::EventArrived(char* rows, int n) {
  if (!toy_toytab_mgr) return 0;
  return toy_toytab_mgr->AddDataToEvent(rows, n);
}

// Under the manager lock, each request is given a use so its Drop balances. AddData filters the
// rows, Dispatch delivers them and ClearCount empties the buffer. The last non-zero Dispatch code
// is returned.
unsigned long toy_toytab_manager::AddDataToEvent(char* rows, int n) {
  unsigned long result = 0;
  lock();
  {
    QyogxListIter iter(RequestList());
    while (qyogx* request = iter.Next()) {
      qyogx::UseHandle(request->Handle());
      request->AddData(rows, n);
      unsigned long rc = request->Dispatch();
      if (rc != 0) result = rc;
      request->ClearCount();
      request->Drop();
    }
    unlock();
  }
  return result;
}

// The manager is kept in the file pointer before being registered, so a refused registration still
// leaves it reachable.
unsigned long toy_toytab_register() {
  toy_toytab_mgr = new toy_toytab_manager();
  if (!toy_toytab_mgr) return 0x21060002;
  return TableManager::RegisterWithManager(toy_toytab_mgr);
}

toy_toytab_manager* toyManager() { return toy_toytab_mgr; }
