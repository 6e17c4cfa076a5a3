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
#include <climits>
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
// Monotonic second of each routine's last failed look-up (kNever: none),
// so that a failure is answered at once until kHostLookupRetrySeconds
// passed. Read without the lock.
constexpr int64_t kNever = INT64_MIN;
std::atomic<int64_t> g_hostNameFailedAt{kNever};
std::atomic<int64_t> g_localIPFailedAt{kNever};
std::atomic<int64_t> g_numericAddressFailedAt{kNever};
// The look-ups; members null: the system's. Changed only by tests.
HostResolver g_resolver{};

int64_t monotonicSeconds() {
  if (g_resolver.monotonicSeconds != nullptr) return g_resolver.monotonicSeconds();
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec);
}

bool failureRemembered(const std::atomic<int64_t>& failedAt) {
  const int64_t at = failedAt.load(std::memory_order_acquire);
  return at != kNever && monotonicSeconds() - at < kHostLookupRetrySeconds;
}

void rememberFailure(std::atomic<int64_t>& failedAt) {
  failedAt.store(monotonicSeconds(), std::memory_order_release);
}

int lookUp(const char* node, const struct addrinfo* hints, struct addrinfo** result) {
  if (g_resolver.addressInfo != nullptr) return g_resolver.addressInfo(node, hints, result);
  return getaddrinfo(node, nullptr, hints, result);
}

void freeLookUp(struct addrinfo* info) {
  if (info == nullptr) return;
  if (g_resolver.freeAddressInfo != nullptr) g_resolver.freeAddressInfo(info);
  else freeaddrinfo(info);
}

// "%s" into a buffer of `length` bytes (cut, always terminated) without the
// cost of a formatted print: these are read for every transaction.
void copyCached(char* buffer, size_t length, const char* text) {
  const size_t n = strnlen(text, length - 1);
  memcpy(buffer, text, n);
  buffer[n] = '\0';
}

// The host name cache, filled when it can be; called with g_cacheLock held.
bool haveHostNameLocked() {
  if (g_hostNameReady.load(std::memory_order_acquire)) return true;
  if (failureRemembered(g_hostNameFailedAt)) return false;
  if (getHostNameText(g_hostName, sizeof g_hostName) != 0 || g_hostName[0] == '\0') {
    g_hostName[0] = '\0';
    rememberFailure(g_hostNameFailedAt);
    return false;
  }
  g_hostNameReady.store(true, std::memory_order_release);
  return true;
}

}  // namespace

void setHostResolver(const HostResolver* resolver) {
  std::lock_guard<std::mutex> hold(g_cacheLock);
  g_resolver = resolver != nullptr ? *resolver : HostResolver{};
  g_hostName[0] = g_localIP[0] = g_numericAddress[0] = '\0';
  g_hostNameReady.store(false);
  g_localIPReady.store(false);
  g_numericAddressReady.store(false);
  g_hostNameFailedAt.store(kNever);
  g_localIPFailedAt.store(kNever);
  g_numericAddressFailedAt.store(kNever);
}

int getHostNameText(char* buffer, size_t length) {
  if (buffer == nullptr || length == 0) return 1;
  char name[256];
  const int rc = g_resolver.hostName != nullptr ? g_resolver.hostName(name, sizeof name) : gethostname(name, sizeof name);
  if (rc != 0) {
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
    copyCached(buffer, length, haveHostNameLocked() ? g_hostName : "");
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
  int rc = lookUp(hostName, &hints, &result);
  if (rc == EAI_NONAME || rc == EAI_FAIL) {
    freeLookUp(result);
    return 1;
  }
  if (rc != 0 || result == nullptr) {
    freeLookUp(result);
    CLog::message(64, "ERROR: Failed[%d] to get the IPv4 address as well.", rc);
    return 2;
  }
  CLog::message(2, "gethostbyname worked for pszHostName[%s]", hostName);
  const auto* in = reinterpret_cast<const struct sockaddr_in*>(result->ai_addr);
  size_t n = length < 4 ? length : 4;
  memcpy(buffer, &in->sin_addr, n);
  if (outLength != nullptr) *outLength = n;
  freeLookUp(result);
  return 0;
}

int getLocalIP(char* buffer, size_t length) {
  if (buffer == nullptr || length == 0) return 2;
  if (g_localIPReady.load(std::memory_order_acquire)) {
    copyCached(buffer, length, g_localIP);
    return 0;
  }
  buffer[0] = '\0';
  if (failureRemembered(g_localIPFailedAt)) return 1;
  std::lock_guard<std::mutex> hold(g_cacheLock);
  if (!g_localIPReady.load(std::memory_order_acquire)) {
    if (failureRemembered(g_localIPFailedAt)) return 1;  // another thread just failed
    unsigned char address[4];
    size_t n = 0;
    if (!haveHostNameLocked() || getHostAddress(g_hostName, address, sizeof address, &n) != 0 || n != 4) {
      rememberFailure(g_localIPFailedAt);
      return 1;
    }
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
  buffer[0] = '\0';
  if (failureRemembered(g_numericAddressFailedAt)) return 1;
  std::lock_guard<std::mutex> hold(g_cacheLock);
  if (!g_numericAddressReady.load(std::memory_order_acquire)) {
    if (failureRemembered(g_numericAddressFailedAt)) return 1;
    struct addrinfo hints = {};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    struct addrinfo* result = nullptr;
    if (!haveHostNameLocked() || lookUp(g_hostName, &hints, &result) != 0 || result == nullptr) {
      freeLookUp(result);
      rememberFailure(g_numericAddressFailedAt);
      return 1;
    }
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
    freeLookUp(result);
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
