/*
 * Keeps one hub's pending demand-report options. A process-wide map guarded by wakeLock holds, for
 * each options object that has any, the UDP port of its hub; remember adds the entry, and forget
 * (once none are left) or the destructor removes it. entryMade, called on an agent thread, sends
 * each listed port a loopback datagram whose DCH_objectPtr field holds this process's random
 * token, which the dispatcher recognises with isWakeUp.
 */
#include "demandReportOptions.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <random>
#include <vector>

#include "qtr1.h"
#include "vuvi.h"
#include "yqz0.h"

QTR1_UNIT("dchub", "06.10");

namespace {

// Identifies the wake-up datagram of this process; not a secret (a forged
// wake-up only makes the dispatcher look at its remembered options again).
const uint32_t wakeToken = [] {
  std::random_device seed;
  uint32_t v = seed();
  return v != 0 ? v : 1u;
}();

std::mutex wakeLock;  // guards wakePorts
std::map<const demandReportOptions*, uint16_t> wakePorts;

// Opens a fresh socket for each wake-up and sends with MSG_DONTWAIT, so the agent thread running
// the hook does not wait; a failure is only traced.
void sendWakeUp(uint16_t port) {
  QTR1_FUNCTION("sendWakeUp");
  char message[32] = {};
  char* pos = message + 4;
  const int16_t type = static_cast<int16_t>(DCH_dp_setDemandReportOption);
  pos += YQZ0_FormatDataField(message, pos, DCH_requestType, &type, 0, 0);
  pos += YQZ0_FormatDataField(message, pos, DCH_objectPtr, &wakeToken, 4, 0);
  const int sock = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (sock < 0) return;
  sockaddr_in hub{};
  hub.sin_family = AF_INET;
  hub.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  hub.sin_port = htons(port);
  const ssize_t sent = sendto(sock, message, YQZ0_MessageLength(message), MSG_DONTWAIT,
                              reinterpret_cast<const sockaddr*>(&hub), sizeof hub);
  if (sent < 0) QTR1_TRACE_IF(QTR1_ERROR, "Error: wake-up of the hub on port %u failed, errno=%d", port, errno);
  close(sock);
  QTR1_RETURN_VOID();
}

}  // namespace

demandReportOptions::~demandReportOptions() {
  std::lock_guard<std::mutex> hold(wakeLock);
  wakePorts.erase(this);
}

bool demandReportOptions::remember(const demandReportPending& option, uint16_t hubPort) {
  // The limit is checked before anything changes, so false leaves both the list and the map as
  // they were.
  if (_pending.size() >= kMaxPending) return false;
  _pending.push_back(option);
  std::lock_guard<std::mutex> hold(wakeLock);
  wakePorts[this] = hubPort;
  return true;
}

void demandReportOptions::forget(size_t index) {
  if (index < _pending.size()) _pending.erase(_pending.begin() + static_cast<long>(index));
  if (_pending.empty()) {
    std::lock_guard<std::mutex> hold(wakeLock);
    wakePorts.erase(this);
  }
}

bool demandReportOptions::isWakeUp(uint16_t code, const char* value, int length) {
  return code == DCH_objectPtr && length == 4 && memcmp(value, &wakeToken, 4) == 0;
}

void demandReportOptions::entryMade(const char*, const char*, const char*) {
  std::vector<uint16_t> ports;
  {
    std::lock_guard<std::mutex> hold(wakeLock);
    // The ports are copied so the sends run outside wakeLock; a hub whose options object goes away
    // meanwhile may still get one wake-up.
    for (const auto& p : wakePorts) ports.push_back(p.second);
  }
  for (uint16_t port : ports) sendWakeUp(port);
}

