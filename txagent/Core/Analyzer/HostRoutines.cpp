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
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include "CLog.h"
#include "qkv1.h"

namespace {

std::mutex g_cacheLock;  // guards the host name cache and g_resolver
char g_hostName[256];
// Set, after its text, once the host name is had; it never changes then,
// so it is read without the lock (it is read per transaction).
std::atomic<bool> g_hostNameReady{false};
// Monotonic second of a routine's last failed look-up (kNever: none), so
// that a failure is answered at once until kHostLookupRetrySeconds passed.
constexpr int64_t kNever = INT64_MIN;
std::atomic<int64_t> g_hostNameFailedAt{kNever};
// The look-ups; members null: the system's. Changed only by tests.
HostResolver g_resolver{};

// One text filled by a resolver look-up. The look-up runs on a thread of
// its own: a caller waits for it at most kHostLookupWaitMilliseconds from
// its start, so that a name server that does not answer never holds up a
// caller for longer, whatever locks that caller holds.
struct CachedAddress {
  char text[128];
  std::atomic<bool> ready{false};
  std::atomic<int64_t> failedAt{kNever};
  std::atomic<int> failure{1};  // what a remembered failure answers
  // Guarded by LookUps::lock.
  bool running = false;
  std::chrono::steady_clock::time_point deadline;
};

// Never destroyed: a look-up thread may still end while the process exits.
struct LookUps {
  std::mutex lock;
  std::condition_variable done;
  unsigned generation = 0;  // advanced by setHostResolver; older results are dropped
  CachedAddress localIP;
  CachedAddress numericAddress;
};
LookUps& lookUps() {
  static LookUps* const all = new LookUps;
  return *all;
}

int64_t monotonicSeconds(const HostResolver& resolver) {
  if (resolver.monotonicSeconds != nullptr) return resolver.monotonicSeconds();
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec);
}

HostResolver currentResolver() {
  std::lock_guard<std::mutex> hold(g_cacheLock);
  return g_resolver;
}

bool failureRemembered(const std::atomic<int64_t>& failedAt, const HostResolver& resolver) {
  const int64_t at = failedAt.load(std::memory_order_acquire);
  return at != kNever && monotonicSeconds(resolver) - at < kHostLookupRetrySeconds;
}

int lookUp(const HostResolver& resolver, const char* node, const struct addrinfo* hints,
           struct addrinfo** result) {
  if (resolver.addressInfo != nullptr) return resolver.addressInfo(node, hints, result);
  return getaddrinfo(node, nullptr, hints, result);
}

void freeLookUp(const HostResolver& resolver, struct addrinfo* info) {
  if (info == nullptr) return;
  if (resolver.freeAddressInfo != nullptr) resolver.freeAddressInfo(info);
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
  if (failureRemembered(g_hostNameFailedAt, g_resolver)) return false;
  if (getHostNameText(g_hostName, sizeof g_hostName) != 0 || g_hostName[0] == '\0') {
    g_hostName[0] = '\0';
    g_hostNameFailedAt.store(monotonicSeconds(g_resolver), std::memory_order_release);
    return false;
  }
  g_hostNameReady.store(true, std::memory_order_release);
  return true;
}

// The first IPv4 address of `hostName` into `address` (4 bytes, network
// order): 0; 1 when the name is unknown; 2 for any other failure (traced).
int firstIPv4(const HostResolver& resolver, const char* hostName, unsigned char* address) {
  struct addrinfo hints = {};
  hints.ai_family = AF_INET;
  struct addrinfo* result = nullptr;
  const int rc = lookUp(resolver, hostName, &hints, &result);
  if (rc == EAI_NONAME || rc == EAI_FAIL) {
    freeLookUp(resolver, result);
    return 1;
  }
  if (rc != 0 || result == nullptr) {
    freeLookUp(resolver, result);
    CLog::message(64, "ERROR: Failed[%d] to get the IPv4 address as well.", rc);
    return 2;
  }
  CLog::message(2, "gethostbyname worked for pszHostName[%s]", hostName);
  memcpy(address, &reinterpret_cast<const struct sockaddr_in*>(result->ai_addr)->sin_addr, 4);
  freeLookUp(resolver, result);
  return 0;
}

// Dotted-decimal text of the IPv4 address of `hostName`. 0, or what a
// failure answers.
int lookUpIP(const HostResolver& resolver, const char* hostName, char* text, size_t length) {
  unsigned char address[4];
  if (firstIPv4(resolver, hostName, address) != 0) return 1;
  snprintf(text, length, "%d.%d.%d.%d", address[0], address[1], address[2], address[3]);
  CLog::message(2, "will return an IP String of [%s]", text);
  return 0;
}

// Numeric text of the first global IPv6 address of `hostName`, else its
// first IPv6 address, else its first address. 0, or what a failure answers.
int lookUpNumeric(const HostResolver& resolver, const char* hostName, char* text, size_t length) {
  struct addrinfo hints = {};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  struct addrinfo* result = nullptr;
  if (lookUp(resolver, hostName, &hints, &result) != 0 || result == nullptr) {
    freeLookUp(resolver, result);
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
  const int rc = getnameinfo(chosen->ai_addr, chosen->ai_addrlen, text,
                             static_cast<socklen_t>(length), nullptr, 0, NI_NUMERICHOST);
  freeLookUp(resolver, result);
  if (rc != 0) {
    text[0] = '\0';
    CLog::error("getnameinfo failed[%d]", rc);
    return 2;
  }
  CLog::max("getnameinfo worked and returned[%s]", text);
  return 0;
}

using AddressLookUp = int (*)(const HostResolver&, const char*, char*, size_t);

// Records what a look-up found; called with LookUps::lock held.
void settleLocked(CachedAddress& cache, int rc, const char* text, const HostResolver& resolver) {
  if (rc == 0) {
    snprintf(cache.text, sizeof cache.text, "%s", text);
    cache.ready.store(true, std::memory_order_release);
  } else {
    cache.failure.store(rc, std::memory_order_relaxed);
    cache.failedAt.store(monotonicSeconds(resolver), std::memory_order_release);
  }
}

// The cached text into `buffer`: 0, or the failure's answer with an empty
// buffer. Starts the look-up when none runs and no failure is remembered.
int cachedAddress(CachedAddress& cache, AddressLookUp find, char* buffer, size_t length) {
  if (cache.ready.load(std::memory_order_acquire)) {
    copyCached(buffer, length, cache.text);
    return 0;
  }
  buffer[0] = '\0';
  const HostResolver resolver = currentResolver();
  if (failureRemembered(cache.failedAt, resolver)) return cache.failure.load();
  char hostName[256];
  bool named;
  {
    std::lock_guard<std::mutex> hold(g_cacheLock);
    named = haveHostNameLocked();
    if (named) snprintf(hostName, sizeof hostName, "%s", g_hostName);
  }
  LookUps& all = lookUps();
  std::unique_lock<std::mutex> hold(all.lock);
  if (!cache.ready.load(std::memory_order_acquire) && !cache.running &&
      !failureRemembered(cache.failedAt, resolver)) {
    if (!named) {
      settleLocked(cache, 1, "", resolver);  // no name, nothing to look up
      return 1;
    }
    cache.running = true;
    cache.deadline = std::chrono::steady_clock::now() +
                     std::chrono::milliseconds(kHostLookupWaitMilliseconds);
    const unsigned generation = all.generation;
    const std::string name(hostName);
    try {
      std::thread([&all, &cache, find, resolver, generation, name] {
        char text[sizeof cache.text];
        text[0] = '\0';
        const int rc = find(resolver, name.c_str(), text, sizeof text);
        std::lock_guard<std::mutex> settle(all.lock);
        if (generation != all.generation) return;  // asked for a resolver since replaced
        settleLocked(cache, rc, text, resolver);
        cache.running = false;
        all.done.notify_all();
      }).detach();
    } catch (const std::system_error&) {
      cache.running = false;
      settleLocked(cache, 1, "", resolver);
      return 1;
    }
  }
  all.done.wait_until(hold, cache.deadline, [&] { return !cache.running; });
  if (cache.ready.load(std::memory_order_acquire)) {
    copyCached(buffer, length, cache.text);
    return 0;
  }
  return cache.running ? 1 : cache.failure.load();
}

}  // namespace

void setHostResolver(const HostResolver* resolver) {
  std::lock_guard<std::mutex> hold(g_cacheLock);
  g_resolver = resolver != nullptr ? *resolver : HostResolver{};
  g_hostName[0] = '\0';
  g_hostNameReady.store(false);
  g_hostNameFailedAt.store(kNever);
  LookUps& all = lookUps();
  std::lock_guard<std::mutex> holdLookUps(all.lock);
  ++all.generation;
  for (CachedAddress* cache : {&all.localIP, &all.numericAddress}) {
    cache->text[0] = '\0';
    cache->ready.store(false);
    cache->failedAt.store(kNever);
    cache->failure.store(1);
    cache->running = false;
  }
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
  unsigned char address[4];
  const int rc = firstIPv4(currentResolver(), hostName, address);
  if (rc != 0) return rc;
  size_t n = length < 4 ? length : 4;
  memcpy(buffer, address, n);
  if (outLength != nullptr) *outLength = n;
  return 0;
}

int getLocalIP(char* buffer, size_t length) {
  if (buffer == nullptr || length == 0) return 2;
  const bool cached = lookUps().localIP.ready.load(std::memory_order_acquire);
  const int rc = cachedAddress(lookUps().localIP, lookUpIP, buffer, length);
  if (rc == 0 && !cached && length < 16) {
    buffer[0] = '\0';  // room for any address is asked of the call that fills the cache
    return 2;
  }
  return rc;
}

int getLocalNumericAddress(char* buffer, size_t length) {
  if (buffer == nullptr || length == 0) return 2;
  return cachedAddress(lookUps().numericAddress, lookUpNumeric, buffer, length);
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
