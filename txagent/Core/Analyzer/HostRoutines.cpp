#include "HostRoutines.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <atomic>
#include <mutex>

#include "CLog.h"
#include "qkv1.h"

namespace {

std::mutex g_cacheLock;  // guards the filling of the caches below
char g_hostName[256];
char g_localIP[64];
char g_numericAddress[128];
// Set, after its text, once a cache is filled; a filled cache never
// changes, so it is read without the lock (it is read per transaction).
std::atomic<bool> g_hostNameReady{false};
std::atomic<bool> g_localIPReady{false};
std::atomic<bool> g_numericAddressReady{false};

// "%s" into a buffer of `length` bytes (cut, always terminated) without the
// cost of a formatted print: these are read for every transaction.
void copyCached(char* buffer, size_t length, const char* text) {
  const size_t n = strnlen(text, length - 1);
  memcpy(buffer, text, n);
  buffer[n] = '\0';
}

}  // namespace

int getHostNameText(char* buffer, size_t length) {
  if (buffer == nullptr || length == 0) return 1;
  char name[256];
  if (gethostname(name, sizeof name) != 0) {
    buffer[0] = '\0';
    return 1;
  }
  name[sizeof name - 1] = '\0';
  snprintf(buffer, length, "%s", name);
  return 0;
}

int getLocalHostName(char* buffer, size_t length) {
  if (buffer == nullptr || length == 0) return 0;
  if (!g_hostNameReady.load(std::memory_order_acquire)) {
    std::lock_guard<std::mutex> hold(g_cacheLock);
    if (g_hostName[0] == '\0') (void)getHostNameText(g_hostName, sizeof g_hostName);
    if (g_hostName[0] != '\0') g_hostNameReady.store(true, std::memory_order_release);
    copyCached(buffer, length, g_hostName);
    return 0;
  }
  copyCached(buffer, length, g_hostName);
  return 0;
}

int getHostAddress(const char* hostName, unsigned char* buffer, size_t length, size_t* outLength) {
  if (outLength != nullptr) *outLength = 0;
  if (hostName == nullptr || buffer == nullptr) return 1;
  struct addrinfo hints = {};
  hints.ai_family = AF_INET;
  struct addrinfo* result = nullptr;
  int rc = getaddrinfo(hostName, nullptr, &hints, &result);
  if (rc == EAI_NONAME || rc == EAI_FAIL) return 1;
  if (rc != 0 || result == nullptr) {
    CLog::message(64, "ERROR: Failed[%d] to get the IPv4 address as well.", rc);
    return 2;
  }
  CLog::message(2, "gethostbyname worked for pszHostName[%s]", hostName);
  const auto* in = reinterpret_cast<const struct sockaddr_in*>(result->ai_addr);
  size_t n = length < 4 ? length : 4;
  memcpy(buffer, &in->sin_addr, n);
  if (outLength != nullptr) *outLength = n;
  freeaddrinfo(result);
  return 0;
}

int getLocalIP(char* buffer, size_t length) {
  if (buffer == nullptr || length == 0) return 2;
  if (g_localIPReady.load(std::memory_order_acquire)) {
    copyCached(buffer, length, g_localIP);
    return 0;
  }
  std::lock_guard<std::mutex> hold(g_cacheLock);
  if (g_localIP[0] == '\0') {
    if (g_hostName[0] == '\0') (void)getHostNameText(g_hostName, sizeof g_hostName);
    unsigned char address[4];
    size_t n = 0;
    if (getHostAddress(g_hostName, address, sizeof address, &n) != 0 || n != 4) return 1;
    CLog::message(2, "getIP worked and returned iRealLen of [%d]", static_cast<int>(n));
    if (4 * n > length) return 2;
    snprintf(g_localIP, sizeof g_localIP, "%d.%d.%d.%d", address[0], address[1], address[2],
             address[3]);
    CLog::message(2, "will return an IP String of [%s]", g_localIP);
    g_localIPReady.store(true, std::memory_order_release);
  }
  copyCached(buffer, length, g_localIP);
  return 0;
}

int getLocalNumericAddress(char* buffer, size_t length) {
  if (buffer == nullptr || length == 0) return 2;
  if (g_numericAddressReady.load(std::memory_order_acquire)) {
    copyCached(buffer, length, g_numericAddress);
    return 0;
  }
  std::lock_guard<std::mutex> hold(g_cacheLock);
  if (g_numericAddress[0] == '\0') {
    if (g_hostName[0] == '\0') (void)getHostNameText(g_hostName, sizeof g_hostName);
    struct addrinfo hints = {};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    struct addrinfo* result = nullptr;
    if (getaddrinfo(g_hostName, nullptr, &hints, &result) != 0 || result == nullptr) return 1;
    const struct addrinfo *global = nullptr, *firstV6 = nullptr;
    for (const struct addrinfo* a = result; a != nullptr; a = a->ai_next) {
      if (a->ai_family != AF_INET6) continue;
      const auto* in6 = reinterpret_cast<const struct sockaddr_in6*>(a->ai_addr);
      if (firstV6 == nullptr) firstV6 = a;
      if (global == nullptr && (in6->sin6_addr.s6_addr[0] & 0xE0) == 0x20) global = a;
    }
    const struct addrinfo* chosen = global ? global : firstV6 ? firstV6 : result;
    CLog::message(2, "getIP worked and returned iRealLen of [%d]",
                  static_cast<int>(chosen->ai_addrlen));
    int rc = getnameinfo(chosen->ai_addr, chosen->ai_addrlen, g_numericAddress,
                         sizeof g_numericAddress, nullptr, 0, NI_NUMERICHOST);
    freeaddrinfo(result);
    if (rc != 0) {
      g_numericAddress[0] = '\0';
      CLog::error("getnameinfo failed[%d]", rc);
      return 2;
    }
    CLog::max("getnameinfo worked and returned[%s]", g_numericAddress);
    g_numericAddressReady.store(true, std::memory_order_release);
  }
  copyCached(buffer, length, g_numericAddress);
  return 0;
}

void getHighResTime(int64_t* seconds, int64_t* nanoseconds) {
  static std::mutex anchorLock;
  static bool anchored = false;
  static int64_t baseSeconds = 0;
  static struct timespec baseCount;

  std::lock_guard<std::mutex> hold(anchorLock);
  const int64_t calendar = static_cast<int64_t>(QKV1_GetTime());
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  if (!anchored) {
    baseSeconds = calendar;
    baseCount = now;
    anchored = true;
  }
  int64_t elapsedNs = (static_cast<int64_t>(now.tv_sec) - baseCount.tv_sec) * 1000000000LL +
                      (now.tv_nsec - baseCount.tv_nsec);
  int64_t s = baseSeconds + elapsedNs / 1000000000LL;
  int64_t ns = elapsedNs % 1000000000LL;
  if (seconds != nullptr) *seconds = s;
  if (nanoseconds != nullptr) *nanoseconds = ns;
  if (s - calendar > 60 || calendar - s > 60) anchored = false;
}
