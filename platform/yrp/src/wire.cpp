// Packet header, settings, counters, packet buffers and socket helpers.
#include <arpa/inet.h>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <poll.h>
#include <random>
#include <set>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include "yrp_internal.h"
#include "qkv1.h"
#include "yrp_test.h"

namespace yrp {
namespace {

// Writes big-endian (network order) bytes: put16(p, 0x1234) stores 0x12 then 0x34, and put32 is
// two put16 calls, high half first.
void put16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}
void put32(uint8_t* p, uint32_t v) {
  put16(p, static_cast<uint16_t>(v >> 16));
  put16(p + 2, static_cast<uint16_t>(v));
}
// Reads back what put16 and put32 wrote, so the host's byte order never matters.
uint16_t get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
uint32_t get32(const uint8_t* p) { return static_cast<uint32_t>(get16(p)) << 16 | get16(p + 2); }

// Lays out the 16 wire bytes field by field (time_high 0..3, time_low 4..5, reserved 6..7, family
// 8, host 9..15), so the struct's own padding and byte order never reach the wire.
void putUuid(uint8_t* p, const uuid__t& u) {
  put32(p, u.time_high);
  put16(p + 4, u.time_low);
  put16(p + 6, u.reserved);
  p[8] = u.family;
  memcpy(p + 9, u.host, 7);
}
void getUuid(const uint8_t* p, uuid__t* u) {
  u->time_high = get32(p);
  u->time_low = get16(p + 4);
  u->reserved = get16(p + 6);
  u->family = p[8];
  memcpy(u->host, p + 9, 7);
}

// Falls back on unset, empty, trailing text, zero or more than 32 bits: "12x", "0" and
// "5000000000" all give `fallback`.
uint32_t envNumber(const char* name, uint32_t fallback) {
  const char* v = QKV1_GetEnv(name);
  if (v == nullptr || *v == '\0') return fallback;
  char* end = nullptr;
  unsigned long long n = strtoull(v, &end, 10);
  if (end == v || *end != '\0' || n == 0 || n > 0xffffffffull) return fallback;
  return static_cast<uint32_t>(n);
}

Settings readSettings() {
  Settings s{};
  // The setting is in seconds: the default 10 becomes 10000 ms.
  s.commTimeoutMs = envNumber("YRP_COMM_TIMEOUT", 10) * 1000u;
  // Default body limit is 64 << 20 bytes (64 MiB).
  s.maxBody = envNumber("YRP_MAX_BODY", 64u << 20);
  // Loopback unless YRP_BIND_ADDRESS parses as dotted IPv4; an unparsable value keeps loopback.
  s.bindAddress = htonl(INADDR_LOOPBACK);
  if (const char* b = QKV1_GetEnv("YRP_BIND_ADDRESS")) {
    in_addr a{};
    if (inet_pton(AF_INET, b, &a) == 1) s.bindAddress = a.s_addr;
  }
  // Comma-separated family names; unknown names (0) and repeats are skipped and parsing stops at
  // socket__max_families, so "ip,,ip" yields one family.
  const char* f = QKV1_GetEnv("YRP_FAMILIES");
  std::string text = f != nullptr ? f : "ip,ip.pipe";
  size_t at = 0;
  while (at <= text.size() && s.familyCount < socket__max_families) {
    size_t comma = text.find(',', at);
    if (comma == std::string::npos) comma = text.size();
    uint32_t fam = socket__family_from_name(text.c_str() + at, comma - at);
    bool seen = false;
    for (uint32_t i = 0; i < s.familyCount; ++i) seen = seen || s.families[i] == fam;
    if (fam != 0 && !seen) s.families[s.familyCount++] = fam;
    at = comma + 1;
  }
  return s;
}

// Test hooks: g_dropEvery 0 means nothing is dropped; g_datagramNumber numbers datagrams for the
// drop check.
std::atomic<uint32_t> g_dropEvery{0};
std::atomic<uint64_t> g_datagramNumber{0};
std::mutex g_hookMutex;
std::set<uint32_t> g_failPorts;
// Per thread, so concurrent stub calls cannot see each other's reply label.
thread_local uint32_t t_replyLabel = rpc__local_label;

}  // namespace

// Read on first use only; later changes to the environment are not seen.
const Settings& settings() {
  static const Settings s = readSettings();
  return s;
}

Counters& counters() {
  static Counters c;
  return c;
}

// memset first so byte 3 and any header bytes past the last field go out as zero.
void encodeHeader(const Header& h, uint8_t* out) {
  memset(out, 0, kHeaderSize);
  out[0] = kWireVersion;
  out[1] = h.type;
  out[2] = h.flags;
  put32(out + 4, h.label);
  putUuid(out + 8, h.interfaceId);
  put32(out + 24, h.interfaceVersion);
  put16(out + 28, h.opnum);
  put16(out + 30, h.callerTimeoutS);
  putUuid(out + 32, h.object);
  putUuid(out + 48, h.activity);
  put32(out + 64, h.sequence);
  put32(out + 68, h.fragment);
  put32(out + 72, h.bodyLength);
  put32(out + 76, h.extra);
}

// Rejects short input, another wire version and types above kAck; flags and byte 3 are not
// checked.
bool decodeHeader(const uint8_t* in, size_t length, Header* h) {
  if (length < kHeaderSize || in[0] != kWireVersion || in[1] > kAck) return false;
  h->type = in[1];
  h->flags = in[2];
  h->label = get32(in + 4);
  getUuid(in + 8, &h->interfaceId);
  h->interfaceVersion = get32(in + 24);
  h->opnum = get16(in + 28);
  h->callerTimeoutS = get16(in + 30);
  getUuid(in + 32, &h->object);
  getUuid(in + 48, &h->activity);
  h->sequence = get32(in + 64);
  h->fragment = get32(in + 68);
  h->bodyLength = get32(in + 72);
  h->extra = get32(in + 76);
  return true;
}

bool sendDatagram(int fd, const sockaddr_in* to, const Header& h, const void* body,
                  size_t bodyLength) {
  // Counted before the drop check, so a dropped datagram is in both `sent` and `dropped`.
  counters().sent++;
  uint32_t every = g_dropEvery.load(std::memory_order_relaxed);
  // With every = 3 the 3rd, 6th, 9th... datagram since the last YRP_TestDropEveryNth call is
  // dropped.
  if (every != 0 && (g_datagramNumber.fetch_add(1) + 1) % every == 0) {
    counters().dropped++;
    return true;
  }
  uint8_t header[kHeaderSize];
  encodeHeader(h, header);
  iovec iov[2] = {{header, kHeaderSize}, {const_cast<void*>(body), bodyLength}};
  msghdr msg{};
  msg.msg_name = const_cast<sockaddr_in*>(to);
  msg.msg_namelen = to != nullptr ? sizeof(*to) : 0;
  msg.msg_iov = iov;
  // One iovec when there is no body, so a null `body` is never handed to the kernel.
  msg.msg_iovlen = bodyLength != 0 ? 2 : 1;
  // At most 100 attempts, EINTR ones included; a full buffer costs up to 10 ms of poll each,
  // bounding the wait near one second before false.
  for (int tries = 0; tries < 100; ++tries) {
    if (sendmsg(fd, &msg, MSG_NOSIGNAL) >= 0) return true;
    if (errno == EINTR) continue;
    // A full socket buffer: let the receiver drain (bounded).
    if (errno == ENOBUFS || errno == EAGAIN) {
      pollfd p{fd, POLLOUT, 0};
      poll(&p, 1, 10);
      continue;
    }
    return false;
  }
  return false;
}

bool sendFrame(int fd, const Header& h, const void* body, size_t bodyLength, uint32_t timeoutMs,
               bool fromProgress) {
  counters().sent++;
  // Deadline 0 means no limit, and sendmsg then blocks instead of failing with EAGAIN.
  uint64_t deadline = timeoutMs != 0 ? nowMs() + timeoutMs : 0;
  uint8_t head[4 + kHeaderSize];
  // Frame: four big-endian length bytes counting header plus body, then the header, then the body.
  uint32_t total = htonl(static_cast<uint32_t>(kHeaderSize + bodyLength));
  memcpy(head, &total, 4);
  encodeHeader(h, head + 4);
  iovec iov[2] = {{head, sizeof(head)}, {const_cast<void*>(body), bodyLength}};
  int count = bodyLength != 0 ? 2 : 1;
  size_t left = sizeof(head) + bodyLength;
  while (left > 0) {
    msghdr msg{};
    msg.msg_iov = iov;
    msg.msg_iovlen = count;
    ssize_t n = sendmsg(fd, &msg, MSG_NOSIGNAL | (deadline != 0 ? MSG_DONTWAIT : 0));
    if (n < 0) {
      if (errno == EINTR) continue;
      if (deadline == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) return false;
      // A peer that does not read: wait for room until the deadline.
      const uint64_t now = nowMs();
      if (now >= deadline) {
        errno = ETIMEDOUT;
        return false;
      }
      pollfd p{fd, POLLOUT, 0};
      poll(&p, 1, static_cast<int>(deadline - now));
      continue;
    }
    left -= static_cast<size_t>(n);
    // Each accepted chunk restarts the clock: with timeoutMs 5000, a peer that reads every 3 s
    // never times out.
    if (fromProgress && deadline != 0) deadline = nowMs() + timeoutMs;
    size_t used = static_cast<size_t>(n);
    // Skips the bytes just sent across both iovecs: with a first part of 84 bytes and n = 100, it
    // empties the first and moves 16 bytes into the body.
    for (int i = 0; i < count && used > 0; ++i) {
      size_t take = used < iov[i].iov_len ? used : iov[i].iov_len;
      iov[i].iov_base = static_cast<uint8_t*>(iov[i].iov_base) + take;
      iov[i].iov_len -= take;
      used -= take;
    }
  }
  return true;
}

// `waited` resets on any data, so `waits` bounds consecutive idle time-outs, not the whole read; a
// reset connection counts as closed, and `stop` is asked before the wait count.
int readFull(int fd, void* buffer, size_t n, int waits, bool (*stop)()) {
  uint8_t* p = static_cast<uint8_t*>(buffer);
  int waited = 0;
  while (n > 0) {
    ssize_t got = recv(fd, p, n, 0);
    if (got > 0) {
      p += got;
      n -= static_cast<size_t>(got);
      waited = 0;
      continue;
    }
    if (got == 0) return 1;
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return errno == ECONNRESET ? 1 : 3;
    if (stop != nullptr && stop()) return 4;
    if (++waited >= waits) return 2;
  }
  return 0;
}

void setReceiveTimeout(int fd, uint32_t ms) {
  // 2500 ms becomes 2 s and 500000 us; 0 leaves SO_RCVTIMEO disabled, so recv blocks.
  timeval tv{static_cast<time_t>(ms / 1000), static_cast<suseconds_t>((ms % 1000) * 1000)};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
}

// The port is copied unchanged, so addr->port must already be in network order; only the first
// four host bytes are used.
bool toSockaddr(const socket__addr_t* addr, uint32_t length, sockaddr_in* out) {
  if (addr == nullptr || length < 8 || length > socket__addr_size) return false;
  if (addr->family != socket__internet && addr->family != socket__ip_pipe) return false;
  memset(out, 0, sizeof(*out));
  out->sin_family = AF_INET;
  out->sin_port = addr->port;
  memcpy(&out->sin_addr, addr->host, 4);
  return true;
}

void fromSockaddr(uint32_t family, const sockaddr_in& in, socket__addr_t* out, uint32_t* length) {
  memset(out, 0, sizeof(*out));
  out->family = static_cast<uint16_t>(family);
  out->port = in.sin_port;
  memcpy(out->host, &in.sin_addr, 4);
  // Reports socket__addr_len whatever the caller's buffer length was.
  if (length != nullptr) *length = socket__addr_len;
}

// Monotonic, so deadlines ignore changes to the wall clock.
uint64_t nowMs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec / 1000000);
}

// 128 random bits with no timed layout; the mutex guards the shared generator.
void randomUuid(uuid__t* out) {
  static std::mutex m;
  static std::mt19937_64 gen{std::random_device{}()};
  std::lock_guard<std::mutex> lock(m);
  uint64_t a = gen(), b = gen();
  memcpy(out, &a, 8);
  memcpy(reinterpret_cast<uint8_t*>(out) + 8, &b, 8);
}

status__t bodyStatus(const uint8_t* body, size_t length) {
  if (length < 4) return rpc__s_protocol_error;
  status__t st = get32(body);
  // A zero status becomes rpc__s_server_fault, so a fault or reject body never reads as success.
  return st != 0 ? st : rpc__s_server_fault;
}

void putStatus(status__t st, uint8_t* out) { put32(out, st); }

bool failWkPort(uint32_t port) {
  std::lock_guard<std::mutex> lock(g_hookMutex);
  return g_failPorts.count(port) != 0;
}

void beginStubCall() { t_replyLabel = rpc__local_label; }
// Reads and resets, so a label set for one call does not carry over to the thread's next call.
uint32_t takeReplyLabel() {
  uint32_t l = t_replyLabel;
  t_replyLabel = rpc__local_label;
  return l;
}

}  // namespace yrp

using namespace yrp;

void* rpc__alloc_pkt(uint32_t n) {
  counters().allocPkt++;
  // Room for the header in front of n body bytes; a failed malloc goes to QXE1__Raise with
  // rpc__s_no_memory.
  void* p = malloc(static_cast<size_t>(kHeaderSize) + n);
  if (p == nullptr) QXE1__Raise(QXE1_Thread(), rpc__s_no_memory);
  return p;
}
void rpc__free_pkt(void* pkt) { free(pkt); }
void* rpc__malloc(uint32_t n) {
  // A zero request still asks malloc for one byte.
  void* p = malloc(n != 0 ? n : 1);
  if (p == nullptr) QXE1__Raise(QXE1_Thread(), rpc__s_no_memory);
  return p;
}
void rpc__free(void* p) { free(p); }
void rpc__block_copy(const void* source, void* destination, uint32_t n) {
  // memmove, so overlapping source and destination are allowed.
  if (n != 0) memmove(destination, source, n);
}
status__t pfm___cleanup(QXE1_Context*) { return pfm__s_cleanup_set; }

void YRP_TestSetReplyLabel(uint32_t label) { t_replyLabel = label; }
void YRP_TestDropEveryNth(uint32_t n) {
  // Numbering restarts first, so the n-th datagram after this call is the first dropped; n = 0
  // stops dropping.
  g_datagramNumber = 0;
  g_dropEvery = n;
}
void YRP_TestFailWkPorts(const std::vector<uint32_t>& ports) {
  std::lock_guard<std::mutex> lock(g_hookMutex);
  g_failPorts = std::set<uint32_t>(ports.begin(), ports.end());
}
YRP_TestCounters YRP_TestGetCounters() {
  Counters& c = counters();
  // Each counter is loaded on its own, so the snapshot is not one consistent instant.
  return YRP_TestCounters{c.sent.load(), c.received.load(), c.dropped.load(),
                          c.hostile.load(), c.allocPkt.load(), c.callsRun.load(),
                          c.noRoom.load(), c.callsReceived.load(), c.callsSent.load()};
}
