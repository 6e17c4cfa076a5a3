/*
 * Holds the four registry pointers as atomics, and a teardown gate made of a mutex-guarded count
 * of open uses, a stopping flag and a condition variable. registryUse counts each thread once,
 * through a thread-local depth, until closeRegistryGate sets the flag. closeRegistryGate then
 * waits for the count to fall to the caller's own use. agentStopping and sleepUnlessStopping let
 * waiting loops notice teardown. parseAtomicSituations splits the comma-separated setting into
 * name:column entries and adds the valid ones to the atomic situation list.
 */
#include "agentRegistries.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <cstring>
#include <string>

#include "agentSettings.h"
#include "atomicSituations.h"
#include "qtr1.h"

QTR1_UNIT("yqza610", "06.10");

namespace {

// kAtomicTextMax bounds both the characters copied from the setting and the running total of
// tokens; kAtomicEntryMax truncates each token before it is parsed.
enum { kAtomicTextMax = 4095, kAtomicEntryMax = 34 };

// The atomics make a store visible to reader threads without the gate lock; they do not guard the
// objects pointed to.
std::atomic<samplesList*> samples{nullptr};
std::atomic<applicationProbeList*> probes{nullptr};
std::atomic<tableManagerList*> managers{nullptr};
std::atomic<atomicSituationList*> atomics{nullptr};

// The gate: open uses and the closed flag under one lock. Never destroyed:
// detached threads may still pass it while the process ends.
std::mutex& g_gateLock = *new std::mutex;
// Like the mutex, it is allocated and never freed. The destructor of a detached thread's
// registryUse therefore still finds both objects valid while the process ends.
std::condition_variable& g_gateIdle = *new std::condition_variable;
// Counts admitted threads, not nested uses; it is read and written only under g_gateLock.
int g_openUses = 0;
std::atomic<bool> g_stopping{false};
// Only the outermost registryUse on a thread touches g_openUses. Nested ones skip the lock and are
// admitted even after stopping is set.
thread_local int t_useDepth = 0;

}  // namespace

// Example: thread A takes a use (depth 1, openUses 1), then calls code that takes another (depth
// 2, admitted without the lock even if teardown started meanwhile). The flag check and the
// increment share g_gateLock with closeRegistryGate's store, so a first use is either counted
// before teardown waits or refused.
registryUse::registryUse() : _admitted(false) {
  if (t_useDepth > 0) {
    ++t_useDepth;
    _admitted = true;
    return;
  }
  std::lock_guard<std::mutex> hold(g_gateLock);
  if (g_stopping.load()) return;
  ++g_openUses;
  t_useDepth = 1;
  _admitted = true;
}

// A refused use changes nothing. Only the outermost destructor decrements the count, and reaching
// zero wakes closeRegistryGate.
registryUse::~registryUse() {
  if (!_admitted) return;
  if (--t_useDepth > 0) return;
  std::lock_guard<std::mutex> hold(g_gateLock);
  if (--g_openUses == 0) g_gateIdle.notify_all();
}

bool agentStopping() { return g_stopping.load(); }

// Setting the flag under the gate lock refuses new outermost uses at once. A negative timeout
// becomes 0, which means a single check. Example: the caller holds a use and one other thread
// holds one, so openUses is 2 and own is 1, and the wait ends when openUses is 1. The flag stays
// set even when false is returned.
bool closeRegistryGate(int timeoutMs) {
  QTR1_FUNCTION("closeRegistryGate");
  std::unique_lock<std::mutex> hold(g_gateLock);
  g_stopping.store(true);
  // A caller inside a use of its own counts as done with it.
  const int own = t_useDepth > 0 ? 1 : 0;
  const bool idle = g_gateIdle.wait_for(hold, std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs),
                                        [own] { return g_openUses <= own; });
  if (!idle)
    QTR1_TRACE_IF(QTR1_ERROR, "Error: %d thread(s) still use the registries after %d ms; they are not deleted",
                  g_openUses - own, timeoutMs);
  QTR1_RETURN(idle);
}

// Clears only the flag; g_openUses keeps counting any uses still open from before.
void openRegistryGate() {
  std::lock_guard<std::mutex> hold(g_gateLock);
  g_stopping.store(false);
}

// Sleeps in slices of at most 50 ms and checks the flag before each. For example, ms = 120 sleeps
// 50, 50 and 20, then returns false. It returns true as soon as the flag is seen, without sleeping
// if the flag is already set. A negative ms acts as 0.
bool sleepUnlessStopping(int ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms < 0 ? 0 : ms);
  while (!g_stopping.load()) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= end) return false;
    const auto slice = std::min<std::chrono::steady_clock::duration>(end - now, std::chrono::milliseconds(50));
    std::this_thread::sleep_for(slice);
  }
  return true;
}

// Plain atomic loads and stores; a setter never deletes the object it replaces.
samplesList* getSamplesList() { return samples.load(); }
applicationProbeList* getApplicationProbeList() { return probes.load(); }
tableManagerList* getTableManagerList() { return managers.load(); }
atomicSituationList* getAtomicSituationList() { return atomics.load(); }
void setSamplesList(samplesList* list) { samples.store(list); }
void setApplicationProbeList(applicationProbeList* list) { probes.store(list); }
void setTableManagerList(tableManagerList* list) { managers.store(list); }
void setAtomicSituationList(atomicSituationList* list) { atomics.store(list); }

// Returns 0 when either argument is null. At most 4095 characters are copied. Each non-empty token
// adds its length plus one to running, and parsing stops when running reaches 4096. Example:
// "SIT_A:3,,SIT_B:5" gives SIT_A:3 (running 8), skips the empty piece, then gives SIT_B:5 (running
// 16). A single 4095-character token reaches 4096 and is dropped.
int parseAtomicSituations(atomicSituationList* list, const char* setting) {
  QTR1_FUNCTION("parseAtomicSituations");
  if (!list || !setting) QTR1_RETURN(0);
  QTR1_TRACE_IF(QTR1_FLOW, "Environment variable string <%s> @%p", setting, static_cast<const void*>(setting));
  const std::string work(setting, strnlen(setting, kAtomicTextMax));
  int added = 0;
  int ordinal = 0;
  size_t running = 0;
  size_t at = 0;
  while (at < work.size()) {
    size_t comma = work.find(',', at);
    if (comma == std::string::npos) comma = work.size();
    const std::string tok = work.substr(at, comma - at);
    at = comma + 1;
    if (tok.empty()) continue;  // empty piece between two separators
    running += tok.size() + 1;
    if (running >= kAtomicTextMax + 1) {
      QTR1_TRACE_IF(QTR1_ERROR,
                    "Error: YQZA_ATOMIC_SITUATIONS length exceeds maximum allowed length of %d, not all atomic situations will be processed",
                    kAtomicTextMax + 1);
      break;
    }
    ++ordinal;
    QTR1_TRACE_IF(QTR1_FLOW, "Processing argument %d tok <%s> at address @%p with length: %d", ordinal, tok.c_str(),
                  static_cast<const void*>(tok.c_str()), static_cast<int>(running));
    // Leading colons are skipped, and the name runs to the next colon with leading spaces removed.
    // Example: "::SIT1:12" gives p 2, name "SIT1" and column "12". atoi reads "7x" as 7 and "x" as
    // 0, and 0 is rejected; a valid column lies from 1 to getMaxAttrsPerTable() minus 1.
    const std::string entry = tok.substr(0, kAtomicEntryMax);
    size_t p = entry.find_first_not_of(':');
    if (p == std::string::npos) {
      QTR1_TRACE_IF(QTR1_ERROR, "Error: invalid situation name:column number specification in <%s>", entry.c_str());
      continue;
    }
    const size_t colon = entry.find(':', p);
    std::string name = entry.substr(p, colon == std::string::npos ? std::string::npos : colon - p);
    name.erase(0, name.find_first_not_of(' ') == std::string::npos ? name.size() : name.find_first_not_of(' '));
    if (name.empty()) {
      QTR1_TRACE_IF(QTR1_ERROR, "Error: invalid situation name:column number specification in <%s>", entry.c_str());
      continue;
    }
    const std::string column = colon == std::string::npos ? std::string() : entry.substr(colon + 1);
    if (column.empty()) {
      QTR1_TRACE_IF(QTR1_ERROR, "Error: column number not specified for atomic situation <%s>", name.c_str());
      continue;
    }
    const int number = atoi(column.c_str());
    if (number <= 0 || number >= getMaxAttrsPerTable()) {
      QTR1_TRACE_IF(QTR1_ERROR, "Error: invalid column value <%s> specified for atomic situation <%s>", column.c_str(),
                    name.c_str());
      continue;
    }
    QTR1_TRACE_IF(QTR1_FLOW, "Atomic column number <%d>", number);
    // Only entries that addEntry reports as added are counted; ordinal counts every non-empty
    // token that is examined.
    if (list->addEntry(name.c_str(), number)) ++added;
  }
  QTR1_RETURN(added);
}

// Returns 0 when the global list is not yet created or the setting is absent.
int processAtomicSituations() {
  return parseAtomicSituations(getAtomicSituationList(), getAtomicSituationsSetting());
}
