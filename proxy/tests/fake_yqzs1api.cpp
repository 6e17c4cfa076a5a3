// A stand-in network-discovery library for the auto-discovery tests: its
// thread reports one node at 127.0.0.1, then waits for the stop entry point.
#include <condition_variable>
#include <mutex>

#include "AgentDiscovery.h"

namespace {
std::mutex g_mutex;
std::condition_variable g_cv;
bool g_stop = false;
}  // namespace

extern "C" {

void* YQZS_StartLocalNetworkDiscovery(void* argument) {
  auto* record = static_cast<YQZS_DiscoveryRecord*>(argument);
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_stop = false;
  }
  YQZS_NodeRecord node = {"autonode", "127.0.0.1", "t3", "t4", "t5", 7};
  record->callback(&node);
  std::unique_lock<std::mutex> lock(g_mutex);
  g_cv.wait(lock, [] { return g_stop; });
  return nullptr;
}

int YQZS_StopLocalNetworkDiscovery() {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_stop = true;
  g_cv.notify_all();
  return 0;
}
}
