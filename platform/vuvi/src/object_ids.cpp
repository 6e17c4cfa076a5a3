// Row-source objects as 32-bit identifiers on the hub port.
#include <cstdint>
#include <map>
#include <mutex>

#include "qtr1.h"
#include "vuvi.h"

QTR1_UNIT("vuvi", "06.10");

namespace {

// Identifiers that the hub never takes back (a request it refused) would
// pile up: beyond this many the oldest are forgotten.
enum : size_t { kMaxPending = 4096 };

std::mutex g_mutex;
std::map<uint32_t, void*> g_objects;
uint32_t g_next = 1;

}  // namespace

uint32_t DCH_objectToWire(void* object) {
  QTR1_FUNCTION("DCH_objectToWire");
  std::lock_guard<std::mutex> lock(g_mutex);
  uint32_t id = g_next++;
  if (g_next == 0) g_next = 1;  // 0 stays "no object"
  g_objects[id] = object;
  if (g_objects.size() > kMaxPending) {
    QTR1_TRACE_IF(QTR1_ERROR, "Error: object %u was never taken back; forgotten",
                  g_objects.begin()->first);
    g_objects.erase(g_objects.begin());
  }
  return id;
}

void* DCH_objectFromWire(uint32_t id) {
  std::lock_guard<std::mutex> lock(g_mutex);
  auto it = g_objects.find(id);
  if (it == g_objects.end()) return nullptr;
  void* object = it->second;
  g_objects.erase(it);
  return object;
}
