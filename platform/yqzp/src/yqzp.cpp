// Data-provider starters.
#include "yqzp.h"

#include <condition_variable>
#include <mutex>

#include "qtr1.h"
#include "yqzp_internal.h"

QTR1_UNIT("yqzp", "06.10");

namespace {

// Guards g_stopped_flag and g_apiProviders, and g_stopped is waited on under it, so a stop set
// between a thread's flag check and its wait cannot be missed.
std::mutex g_mutex;
std::condition_variable g_stopped;
bool g_stopped_flag = false;  // set by YQZP_StopDataProviders
int g_apiProviders = 0;       // APIS and ASFS threads running

// Runs one provider until the next stop.
void* runProvider(void* typeNumber, const char* starter) {
  QTR1_FUNCTION("runProvider");
  // The int is copied before any blocking because the slot belongs to the starter; a null pointer
  // gives type -1, which never counts as an API provider.
  int type = typeNumber != nullptr ? *static_cast<const int*>(typeNumber) : -1;
  bool api = type == YQZP_TYPE_APIS || type == YQZP_TYPE_ASFS;
  std::unique_lock<std::mutex> lock(g_mutex);
  // A thread that arrives after the stop is not counted, so its immediate return leaves the count
  // unchanged and YQZP_GetAPIServerComplete stays 0.
  if (api && !g_stopped_flag) ++g_apiProviders;
  else api = false;
  QTR1_TRACE_IF(QTR1_FLOW, "%s: data provider type %d running", starter, type);
  // The predicate is checked before the first wait, so a stop already set returns at once;
  // spurious wakeups loop back.
  g_stopped.wait(lock, [] { return g_stopped_flag; });
  if (api) --g_apiProviders;
  QTR1_TRACE_IF(QTR1_FLOW, "%s: data provider type %d ended", starter, type);
  return nullptr;
}

}  // namespace

void* YQZP_StartDataProvider(void* typeNumber) {
  return runProvider(typeNumber, "YQZP_StartDataProvider");
}

void* YQZS_StartSNMPDataProvider(void* typeNumber) {
  return runProvider(typeNumber, "YQZS_StartSNMPDataProvider");
}

int YQZP_GetAPIServerComplete() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_apiProviders > 0 ? 1 : 0;
}

void YQZP_StopDataProviders() {
  QTR1_FUNCTION("YQZP_StopDataProviders");
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_stopped_flag = true;
  }
  // The flag is never reset here, so after this every provider thread, including one still
  // starting, passes its wait at once.
  g_stopped.notify_all();
}

void yqzp_rearmForTest() {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_stopped_flag = false;
}
