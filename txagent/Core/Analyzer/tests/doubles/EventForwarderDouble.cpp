#include "EventForwarderDouble.h"

#include <mutex>

#include "AgentHooks.h"

namespace {

std::mutex g_lock;
std::vector<ForwardedEvent> g_events;

unsigned int record(const char* table, const char* rows, int count, size_t rowSize) {
  ForwardedEvent event{table, count, {}};
  // Null rows or a count of zero or less still record the call, but with no bytes. Three tbltxot
  // rows copy 3 * 748 = 2244 bytes.
  if (rows != nullptr && count > 0) event.rows.assign(rows, rowSize * static_cast<size_t>(count));
  std::lock_guard<std::mutex> hold(g_lock);
  g_events.push_back(event);
  return 0;
}

}  // namespace

unsigned int EventArrived_tblappot(char* rows, int count) { return record("tblappot", rows, count, 332); }
unsigned int EventArrived_tblclntot(char* rows, int count) { return record("tblclntot", rows, count, 600); }
unsigned int EventArrived_tbltxot(char* rows, int count) { return record("tbltxot", rows, count, 748); }
unsigned int EventArrived_tblsubtxot(char* rows, int count) {
  return record("tblsubtxot", rows, count, 416);
}
unsigned int EventArrived_tbltxins(char* rows, int count) { return record("tbltxins", rows, count, 1996); }
unsigned int EventArrived_tblsubtxins(char* rows, int count) {
  return record("tblsubtxins", rows, count, 2048);
}

std::vector<ForwardedEvent> takeForwardedEvents() {
  std::lock_guard<std::mutex> hold(g_lock);
  std::vector<ForwardedEvent> out;
  out.swap(g_events);
  return out;
}
