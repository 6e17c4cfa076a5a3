// Settings of the hub client library.
#include "client_settings.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "qkv1.h"
#include "qtr1.h"
#include "yqz0.h"

QTR1_UNIT("vuvi", "06.10");

namespace vuvi {
namespace {

// g_mutex guards g_loaded, g_settings and g_testTimeoutMs. Because load runs under it, threads
// that use the settings at the same moment read them only once.
std::mutex g_mutex;
bool g_loaded = false;
ClientSettings g_settings;
int g_testTimeoutMs = 0;

enum : int { kDefaultPort = 1919, kDefaultTimeoutSeconds = 30 };

// REQUIRES: g_mutex held.
void load() {
  QTR1_FUNCTION("vuvi::loadSettings");
  ClientSettings s;

  char host[256] = {0};
  // The host comes from YQZA_DCH_ADDR, else from the local host name. An empty host leaves the
  // settings invalid.
  const char* addr = QKV1_GetEnv("YQZA_DCH_ADDR");
  if (addr != nullptr && addr[0] != '\0') {
    snprintf(host, sizeof(host), "%s", addr);
  } else if (!YQZ0_LocalHostNameString(host, sizeof(host))) {
    QTR1_TRACE_IF(QTR1_ERROR, "Error: YQZ0_LocalHostNameString failed.");
    host[0] = '\0';
  }

  int port = 0;
  const char* portText = QKV1_GetEnv("YQZA_DCH_PORT");
  // The port comes from the setting, else from the product spec. A value that atoi turns into
  // something outside 1..65535 falls back to 1919: "abc" gives 0, and "70000" is too large.
  if (portText == nullptr || portText[0] == '\0') portText = YQZ0_QueryProductSpec(YQZ2_DP_PORT);
  if (portText != nullptr) port = atoi(portText);
  if (port <= 0 || port > 65535) port = kDefaultPort;

  int timeout = kDefaultTimeoutSeconds;
  const char* timeoutText = QKV1_GetEnv("YQZA_DCH_TIMEOUT");
  // A time-out that is absent, non-positive or not a number keeps 30 seconds; "5" gives 5000 ms.
  if (timeoutText != nullptr && atoi(timeoutText) > 0) timeout = atoi(timeoutText);
  s.replyTimeoutMs = timeout * 1000;

  // The settings are valid only when the host name resolves. A failed resolve still marks the
  // settings loaded, so currentSettings does not retry until reloadSettings or forgetSettings.
  if (host[0] != '\0' &&
      YQZ0_ConvertNameToAddr(host, static_cast<uint16_t>(port), &s.hub) != 0) {
    s.valid = true;
  } else {
    QTR1_TRACE_IF(QTR1_ERROR, "Error: YQZ0_ConvertNameToAddr failed for[%s]", host);
  }
  QTR1_TRACE_IF(QTR1_FLOW, "hub client: DCH name[%s] port[%d] timeout[%d]", host, port, timeout);
  g_settings = s;
  g_loaded = true;
}

// Only the returned copy gets the test time-out. The stored settings keep the setting's value, so
// passing 0 restores it at once.
ClientSettings withTestTimeout(ClientSettings s) {
  if (g_testTimeoutMs > 0) s.replyTimeoutMs = g_testTimeoutMs;
  return s;
}

}  // namespace

ClientSettings currentSettings() {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (!g_loaded) load();
  return withTestTimeout(g_settings);
}

ClientSettings reloadSettings() {
  std::lock_guard<std::mutex> lock(g_mutex);
  load();
  return withTestTimeout(g_settings);
}

void forgetSettings() {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_loaded = false;
}

void setReplyTimeoutMsForTest(int ms) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_testTimeoutMs = ms > 0 ? ms : 0;
}

}  // namespace vuvi
