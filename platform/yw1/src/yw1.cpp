/*
 * Records each yw1_agent_init and yw1_agent_stop call in one process-wide list behind one mutex;
 * tests read the list, set a hook that init runs, and reset both.
 */
#include "yw1.h"

#include <mutex>

#include "yw1_test.h"

namespace {

struct Record {
  std::mutex mu;  // guards the two below
  std::vector<std::string> calls;
  std::function<void()> initHook;
};

Record& record() {
  // A function-local static is built on first use, and C++11 makes that initialisation
  // thread-safe.
  static Record r;
  return r;
}

}  // namespace

int yw1_agent_init() {
  std::function<void()> hook;
  {
    std::lock_guard<std::mutex> g(record().mu);
    record().calls.push_back("init");
    // The hook is copied under the lock and run after release, so it may call YW1_Calls or
    // YW1_SetInitHook without deadlocking.
    hook = record().initHook;
  }
  if (hook) hook();
  return 0;
}

int yw1_agent_stop() {
  std::lock_guard<std::mutex> g(record().mu);
  record().calls.push_back("stop");
  return 0;
}

std::vector<std::string> YW1_Calls() {
  std::lock_guard<std::mutex> g(record().mu);
  return record().calls;
}

void YW1_SetInitHook(std::function<void()> hook) {
  std::lock_guard<std::mutex> g(record().mu);
  record().initHook = std::move(hook);
}

void YW1_TestReset() {
  std::lock_guard<std::mutex> g(record().mu);
  record().calls.clear();
  record().initHook = nullptr;
}
