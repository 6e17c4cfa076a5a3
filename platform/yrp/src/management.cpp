// Remote management, answered by the run time of every listening process
// outside the call slots: statistics and shutdown.
#include <arpa/inet.h>
#include <atomic>
#include <cstring>
#include <ifaddrs.h>
#include <mutex>
#include <sys/socket.h>
#include <vector>

#include "server_internal.h"
#include "yrp_test.h"

using namespace yrp;

namespace {

// The first two values are the opnums that index kManagementStubs; kStatValues counts the 32-bit
// statistics, so a statistics reply is 16 bytes.
enum : uint32_t { kOpInqStats = 0, kOpShutdown = 1, kStatValues = 4 };

// Incoming headers are matched against this interface id and version, and opcnt bounds the opnum,
// so opnums 0 and 1 are valid and 2 or more is out of range.
rpc__if_spec_t managementSpec() {
  rpc__if_spec_t s{};
  s.vers = 1;
  s.opcnt = 2;
  s.id = {0x5c0b1f21, 0x0000, 0, 2, {0x7f, 0x00, 0x00, 0x01, 0, 0, 0}};
  return s;
}

// Shutdown is refused until rpc__allow_remote_shutdown turns this on; a non-zero g_testCaller
// replaces the peer address in the host check.
std::atomic<bool> g_allowShutdown{false};
std::atomic<rpc__shut_check_fn_t> g_check{nullptr};
std::atomic<uint32_t> g_testCaller{0};

// Loopback, the bind address or an address of one of this machine's interfaces.
bool onThisHost(uint32_t address) {
  if ((ntohl(address) >> 24) == 127 || address == settings().bindAddress) return true;
  bool found = false;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return false;
  for (ifaddrs* i = list; i != nullptr && !found; i = i->ifa_next) {
    if (i->ifa_addr == nullptr || i->ifa_addr->sa_family != AF_INET) continue;
    found = reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr == address;
  }
  freeifaddrs(list);
  return found;
}

// The checks run in order: the flag must be on; a check function, if set, alone decides; otherwise
// the peer must be on this host. Failing to read the peer's binding also refuses.
status__t shutdownAdmitted(handle_t h) {
  if (!g_allowShutdown) return rpc__s_shutdown_refused;
  if (rpc__shut_check_fn_t check = g_check.load()) {
    status__t st = 0;
    return check(h, &st) ? status__t{0} : status__t{rpc__s_shutdown_refused};
  }
  socket__addr_t peer{};
  uint32_t length = 0;
  status__t st = 0;
  rpc__inq_binding(h, &peer, &length, &st);
  if (st != 0) return rpc__s_shutdown_refused;
  uint32_t address;
  // The first four bytes of the peer's host field are taken as the IPv4 address, in the same byte
  // order that onThisHost compares.
  memcpy(&address, peer.host, 4);
  if (uint32_t seen = g_testCaller.load()) address = seen;
  return onThisHost(address) ? status__t{0} : status__t{rpc__s_shutdown_refused};
}

// Writes big-endian; memcpy lets p sit at any alignment.
void put32(uint8_t* p, uint32_t v) {
  uint32_t n = htonl(v);
  memcpy(p, &n, 4);
}

// Fills 16 bytes from four counters, each cut to its low 32 bits; rrpc__inq_stats reads them back
// in this order.
void putStats(uint8_t* out) {
  const Counters& c = counters();
  put32(out, static_cast<uint32_t>(c.callsReceived.load()));
  put32(out + 4, static_cast<uint32_t>(c.callsSent.load()));
  put32(out + 8, static_cast<uint32_t>(c.received.load()));
  put32(out + 12, static_cast<uint32_t>(c.sent.load()));
}

// The statistics go into the offered buffer past kHeaderSize, and that buffer is returned as the
// reply, so runCall takes its body there and frees nothing. A shutdown answers with an empty body;
// a refusal status makes runCall send a fault.
void managementStub(uint32_t op, handle_t h, void* replyBuf, void** reply,
                    uint32_t* replyLength, status__t* st) {
  *reply = replyBuf;
  *replyLength = 0;
  *st = 0;
  if (op == kOpInqStats) {
    putStats(static_cast<uint8_t*>(replyBuf) + kHeaderSize);
    *replyLength = 16;
    return;
  }
  *st = shutdownAdmitted(h);
  // The answer goes out before the listen ends: it waits for this thread.
  if (*st == 0) YRP_StopListen();
}

// Indexed by opnum in builtinDispatch; both ignore the request body, label and entry vector and
// leave the free flag at zero.
const rpc__server_stub_t kManagementStubs[2] = {
    [](handle_t h, void*, uint32_t, void* replyBuf, uint32_t, uint32_t, void*, void** reply,
       uint32_t* replyLength, uint8_t*, status__t* st) {
      managementStub(kOpInqStats, h, replyBuf, reply, replyLength, st);
    },
    [](handle_t h, void*, uint32_t, void* replyBuf, uint32_t, uint32_t, void*, void** reply,
       uint32_t* replyLength, uint8_t*, status__t* st) {
      managementStub(kOpShutdown, h, replyBuf, reply, replyLength, st);
    }};

// A call-back over the connection of the stream call that `s` belongs to:
// one request frame, one answer frame within YRP_COMM_TIMEOUT.
status__t callOverConnection(ServerHandle* s, uint32_t op, std::vector<uint8_t>* reply) {
  // The request has an empty body and a fresh activity, so the answer is recognised by its
  // activity id; only statistics are marked idempotent.
  rpc__if_spec_t spec = managementSpec();
  Header req;
  req.type = kRequest;
  req.flags = op == kOpInqStats ? kFlagIdempotent : 0;
  req.label = rpc__local_label;
  req.interfaceId = spec.id;
  req.interfaceVersion = spec.vers;
  req.opnum = static_cast<uint16_t>(op);
  req.object = uuid__nil;
  randomUuid(&req.activity);
  req.sequence = 1;
  req.bodyLength = req.extra = 0;
  counters().callsSent++;
  // Behind the answers the caller has not read yet.
  if (!sendOnStream(s->streamConn, req, nullptr, 0, settings().commTimeoutMs))
    return rpc__s_connection_closed;
  // The connection's reads wait 200 ms each.
  const int waits = static_cast<int>(settings().commTimeoutMs / 200) + 1;
  // The 4-byte length prefix and the header are read together; readFull gives 0 on success and 2
  // on timeout, and 5 marks a malformed answer here.
  uint8_t head[4 + kHeaderSize];
  int r = readFull(s->streamFd, head, sizeof(head), waits);
  Header h;
  uint32_t total = 0;
  if (r == 0) {
    memcpy(&total, head, 4);
    total = ntohl(total);
    // For a statistics reply, total is kHeaderSize + 16; a body over 64 bytes or a header body
    // length that disagrees with total counts as malformed.
    if (total < kHeaderSize || total - kHeaderSize > 64 || !decodeHeader(head + 4, kHeaderSize, &h) ||
        h.bodyLength != total - kHeaderSize || !uuid__equal(&h.activity, &req.activity))
      r = 5;
  }
  std::vector<uint8_t> body;
  if (r == 0) {
    body.resize(h.bodyLength);
    r = readFull(s->streamFd, body.data(), body.size(), waits);
  }
  // After a failed or partial read the position in the stream is unknown.
  if (r != 0) {
    // The stream cannot be followed any more: the caller sees it closed.
    dropStream(s->streamConn);
    return r == 2 ? rpc__s_timeout : r == 5 ? rpc__s_protocol_error : rpc__s_connection_closed;
  }
  counters().received++;
  // A fault or reject body carries the status, which becomes the result.
  if (h.type == kFault || h.type == kReject) return bodyStatus(body.data(), body.size());
  if (h.type != kReply) return rpc__s_protocol_error;
  *reply = std::move(body);
  return 0;
}

// Datagram call-backs keep their binding, and with it the sockets of its
// activity, for the next call-back to the same caller: a caller usually makes
// many calls from one activity, and a socket pair per call-back costs more
// than the call-back itself.
class CallbackBindings {
 public:
  // Searches newest first and removes the match, so one kept binding serves one call at a time; a
  // miss binds afresh.
  handle_t take(const socket__addr_t& addr, uint32_t length, status__t* st) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      for (size_t i = items_.size(); i-- > 0;) {
        if (items_[i].length != length || memcmp(&items_[i].addr, &addr, length) != 0) continue;
        handle_t h = items_[i].handle;
        items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(i));
        *st = 0;
        return h;
      }
    }
    return rpc__bind(&uuid__nil, &addr, length, st);
  }
  // Keeps `h` for its address; forgets the bindings of callers silent too long
  // and the oldest beyond the bound.
  void keep(const socket__addr_t& addr, uint32_t length, handle_t h) {
    // Handles are freed after the mutex is released. A binding counts as idle once 30000 ms or
    // more have passed since it was kept; if 64 remain after that, the oldest goes, so at most 64
    // stay.
    std::vector<handle_t> expired;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      const uint64_t now = nowMs();
      for (size_t i = 0; i < items_.size();) {
        if (now - items_[i].used < kIdleMs) {
          ++i;
          continue;
        }
        expired.push_back(items_[i].handle);
        items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(i));
      }
      if (items_.size() >= kMaxKept) {
        expired.push_back(items_.front().handle);
        items_.erase(items_.begin());
      }
      items_.push_back(Item{addr, length, h, now});
    }
    status__t ignored;
    for (handle_t e : expired) rpc__free_handle(e, &ignored);
  }

 private:
  enum : uint32_t { kMaxKept = 64, kIdleMs = 30000 };
  struct Item {
    socket__addr_t addr;
    uint32_t length;
    handle_t handle;
    uint64_t used;
  };
  std::mutex mutex_;
  std::vector<Item> items_;  // oldest first
};

CallbackBindings& callbackBindings() {
  static CallbackBindings* kept = new CallbackBindings;  // lives to the exit
  return *kept;
}

// One management call to the run time at the address of `h`.
status__t callManagement(handle_t h, uint32_t op, std::vector<uint8_t>* reply) {
  // A handle carrying the server magic means a call-back from inside a served call: stream calls
  // answer over the open connection; others bind to the caller's address.
  auto* b = static_cast<HandleBase*>(h);
  const bool callback = b != nullptr && b->magic == kServerMagic;
  if (callback && static_cast<ServerHandle*>(b)->streamFd >= 0)
    return callOverConnection(static_cast<ServerHandle*>(b), op, reply);
  socket__addr_t addr{};
  uint32_t length = 0;
  status__t st = 0;
  rpc__inq_binding(h, &addr, &length, &st);
  if (st != 0) return st;
  handle_t own = callback ? callbackBindings().take(addr, length, &st)
                          : rpc__bind(&uuid__nil, &addr, length, &st);
  if (st != 0) return st;
  rpc__if_spec_t spec = managementSpec();
  uint8_t request[kHeaderSize];
  uint8_t buffer[256];
  try {
    QXE1_Frame frame;
    void* out = nullptr;
    uint32_t outLength = 0, drep = 0;
    uint8_t freeIt = 0;
    // Statistics may be repeated, but a shutdown runs at most once; the request has no body, and
    // the reply may land in the 256-byte buffer or in a packet that must be freed.
    rpc__sar(own, op == kOpInqStats ? rpc__idempotent : rpc__at_most_once, &spec, op, request, 0,
             buffer, sizeof(buffer), &out, &outLength, &drep, &freeIt, &st);
    const uint8_t* b = static_cast<const uint8_t*>(out) + kHeaderSize;
    reply->assign(b, b + outLength);
    if (freeIt) rpc__free_pkt(out);
  } catch (const QXE1_Exception& e) {
    st = e.status();
  }
  // Only a call-back that succeeded keeps its binding; on failure the binding is freed so that it
  // is not reused.
  if (callback && st == 0) {
    callbackBindings().keep(addr, length, own);
    return st;
  }
  status__t ignored;
  rpc__free_handle(own, &ignored);
  return st;
}

}  // namespace

// Answers management calls that arrive as call-backs on the calling side: only statistics, 16
// bytes. Anything else returns false with the reject status set.
bool yrp::answerCallback(const Header& h, uint8_t* body, uint32_t* length, status__t* reject) {
  rpc__if_spec_t spec = managementSpec();
  *length = 0;
  *reject = rpc__s_unknown_if;
  if (!uuid__equal(&spec.id, &h.interfaceId)) return false;
  if (h.interfaceVersion != spec.vers) {
    *reject = rpc__s_wrong_version;
    return false;
  }
  if (h.opnum != kOpInqStats) {
    // A caller never stops on a call-back.
    *reject = h.opnum >= spec.opcnt ? rpc__s_op_rng_error : rpc__s_shutdown_refused;
    return false;
  }
  counters().callsReceived++;
  putStats(body);
  *length = kStatValues * 4;
  return true;
}

// Other interface ids go to brokerDispatchFor. Management calls return true even when a reject is
// set, and run outside the call slots.
bool yrp::builtinDispatch(const Header& h, Dispatch* d) {
  rpc__if_spec_t spec = managementSpec();
  if (!uuid__equal(&spec.id, &h.interfaceId)) return brokerDispatchFor(h, d);
  if (h.interfaceVersion != spec.vers)
    d->reject = rpc__s_wrong_version;
  else if (h.opnum >= spec.opcnt)
    d->reject = rpc__s_op_rng_error;
  else
    d->stub = kManagementStubs[h.opnum];
  d->outsideSlots = true;
  return true;
}

// The check is stored before the flag, so enabling never admits a shutdown without the check it
// supplies.
void rpc__allow_remote_shutdown(uint32_t allow, rpc__shut_check_fn_t check, status__t* st) {
  g_check = check;
  g_allowShutdown = allow != 0;
  if (st != nullptr) *st = 0;
}

// Fills at most min(4, max) values and counts them; any reply not exactly 16 bytes is a protocol
// error.
void rrpc__inq_stats(handle_t h, uint32_t max, uint32_t* values, uint32_t* count,
                     status__t* st) {
  *count = 0;
  std::vector<uint8_t> reply;
  *st = callManagement(h, kOpInqStats, &reply);
  if (*st != 0) return;
  if (reply.size() != kStatValues * 4) {
    *st = rpc__s_protocol_error;
    return;
  }
  for (uint32_t i = 0; i < kStatValues && i < max; ++i) {
    uint32_t n;
    memcpy(&n, reply.data() + 4 * i, 4);
    values[i] = ntohl(n);
    ++*count;
  }
}

// The reply body is unused; the status alone tells whether the stop was admitted.
void rrpc__shutdown(handle_t h, status__t* st) {
  std::vector<uint8_t> reply;
  *st = callManagement(h, kOpShutdown, &reply);
}

// Zero restores the peer's real address.
void YRP_TestSetCallerAddress(uint32_t address) { g_testCaller = address; }
