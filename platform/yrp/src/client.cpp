// Binding handles and the caller's side of a call: datagrams with
// retransmission, fragments and acknowledgements over ip, one frame each way
// over ip.pipe.
#include <arpa/inet.h>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <mutex>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "yrp_internal.h"
#include "qtr1.h"
#include "yrp_test.h"

QTR1_UNIT("yrp", "01.00");

using namespace yrp;

namespace {

enum { kMaxIdleActivities = 16 };

// One activity: a socket of its own and the sequence of its calls.
struct Activity {
  uuid__t id{};
  int fd = -1;
  // ip: an unconnected socket on fd's port. The connected fd takes only the
  // server's datagrams; call-backs from the server's other sockets land here.
  int callbackFd = -1;
  uint32_t sequence = 0;
  socket__addr_t addr{};
  uint32_t addrLength = 0;
  ~Activity() {
    if (fd >= 0) close(fd);
    if (callbackFd >= 0) close(callbackFd);
  }
};

struct ClientHandle : HandleBase {
  std::mutex mutex;
  uuid__t object{};
  socket__addr_t addr{};
  uint32_t addrLength = 0;
  uint32_t sendLabel = rpc__local_label;
  std::vector<Activity*> idle;  // guarded by mutex
};

ClientHandle* clientHandle(handle_t h) {
  auto* b = static_cast<HandleBase*>(h);
  return (b != nullptr && b->magic == kClientMagic) ? static_cast<ClientHandle*>(b) : nullptr;
}

[[noreturn]] void raise(status__t st) { QXE1__Raise(QXE1_Thread(), st); }

// Binds a->fd to a free port and a->callbackFd to the same one: the kernel
// gives the connected fd what its peer sends, the other one the rest. The
// sharing is allowed only after fd has its port, so that no later socket of
// the system is given that port as a free one.
bool openCallbackSocket(Activity* a) {
  int one = 1;
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = htonl(INADDR_ANY);
  if (bind(a->fd, reinterpret_cast<sockaddr*>(&local), sizeof(local)) != 0) return false;
  socklen_t len = sizeof(local);
  if (getsockname(a->fd, reinterpret_cast<sockaddr*>(&local), &len) != 0) return false;
  setsockopt(a->fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
  a->callbackFd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (a->callbackFd < 0) return false;
  setsockopt(a->callbackFd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
  return bind(a->callbackFd, reinterpret_cast<sockaddr*>(&local), sizeof(local)) == 0;
}

// Answers a request that reached a waiting caller: the statistics call-back,
// or a reject.
void answerRequest(const Header& h, Header* answer, uint8_t* body, uint32_t* length) {
  status__t reject = 0;
  *answer = h;
  answer->label = rpc__local_label;
  answer->fragment = 0;
  if (answerCallback(h, body, length, &reject)) {
    answer->type = kReply;
  } else {
    answer->type = kReject;
    putStatus(reject, body);
    *length = 4;
  }
  answer->bodyLength = answer->extra = *length;
}

// Serves one datagram waiting at the activity's call-back socket; never
// blocks. The caller's poll tells of the next one: the server sends it only
// after this answer, so reading on until EAGAIN would cost a system call per
// call-back.
void serveCallback(Activity* a, std::vector<uint8_t>& buffer) {
  sockaddr_in from{};
  socklen_t fromLength = sizeof(from);
  ssize_t n = recvfrom(a->callbackFd, buffer.data(), buffer.size(), MSG_TRUNC | MSG_DONTWAIT,
                       reinterpret_cast<sockaddr*>(&from), &fromLength);
  if (n < 0) return;
  counters().received++;
  Header h;
  if (static_cast<size_t>(n) > buffer.size() - 1 || !decodeHeader(buffer.data(), n, &h) ||
      h.type != kRequest) {
    counters().hostile++;
    return;
  }
  Header answer;
  uint8_t body[16];
  uint32_t length = 0;
  answerRequest(h, &answer, body, &length);
  sendDatagram(a->callbackFd, &from, answer, body, length);
}

// Connects `fd` to `to` within `timeoutMs`: 0, or the status that says
// why nothing can be sent (refused, or no connection in time).
status__t connectWithin(int fd, const sockaddr_in& to, uint32_t timeoutMs) {
  const int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) return rpc__s_no_connection;
  int r = connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof(to));
  int error = r == 0 ? 0 : errno;
  if (error == EINPROGRESS || error == EINTR) {
    const uint64_t deadline = nowMs() + timeoutMs;
    error = ETIMEDOUT;
    for (;;) {
      const uint64_t now = nowMs();
      if (now >= deadline) break;
      pollfd p{fd, POLLOUT, 0};
      r = poll(&p, 1, static_cast<int>(deadline - now));
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) break;
      socklen_t length = sizeof(error);
      if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) error = errno;
      break;
    }
  }
  if (error != 0) return error == ECONNREFUSED ? status__t{rpc__s_not_listening} : status__t{rpc__s_no_connection};
  return fcntl(fd, F_SETFL, flags) == 0 ? status__t{0} : status__t{rpc__s_no_connection};
}

// Fails with `st` before anything was sent.
[[noreturn]] void notSent(Activity* a, status__t st) {
  delete a;
  raise(st);
}

Activity* openActivity(const socket__addr_t& addr, uint32_t addrLength) {
  auto* a = new Activity;
  randomUuid(&a->id);
  a->addr = addr;
  a->addrLength = addrLength;
  sockaddr_in to{};
  toSockaddr(&addr, addrLength, &to);
  bool stream = addr.family == socket__ip_pipe;
  a->fd = socket(AF_INET, (stream ? SOCK_STREAM : SOCK_DGRAM) | SOCK_CLOEXEC, 0);
  if (a->fd < 0) notSent(a, rpc__s_no_connection);
  if (stream) {
    int one = 1;
    setsockopt(a->fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    setReceiveTimeout(a->fd, settings().commTimeoutMs);  // silence that ends a call
    // The connect is part of the call: a peer that does not answer it ends
    // the call within the same time-out, not the kernel's.
    if (status__t st = connectWithin(a->fd, to, settings().commTimeoutMs)) notSent(a, st);
    return a;
  }
  int size = 4 << 20;
  setsockopt(a->fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof(size));
  if (!openCallbackSocket(a)) notSent(a, rpc__s_no_connection);
  int r;
  do {
    r = connect(a->fd, reinterpret_cast<sockaddr*>(&to), sizeof(to));
  } while (r < 0 && errno == EINTR);
  if (r < 0) notSent(a, errno == ECONNREFUSED ? status__t{rpc__s_not_listening} : status__t{rpc__s_no_connection});
  return a;
}

// A kept stream connection that its server closed meanwhile (idle, or given
// way to a newcomer) cannot carry a call: a request sent on it would be lost
// with no way to know whether it arrived.
bool streamStillOpen(const Activity* a) {
  if (a->addr.family != socket__ip_pipe) return true;
  uint8_t byte;
  ssize_t n = recv(a->fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
}

Activity* acquire(ClientHandle* h) {
  socket__addr_t addr;
  uint32_t length;
  {
    std::lock_guard<std::mutex> lock(h->mutex);
    while (!h->idle.empty()) {
      Activity* a = h->idle.back();
      h->idle.pop_back();
      if (a->addrLength == h->addrLength && memcmp(&a->addr, &h->addr, h->addrLength) == 0 &&
          streamStillOpen(a))
        return a;
      delete a;  // made for an address the handle no longer names, or closed
    }
    addr = h->addr;
    length = h->addrLength;
  }
  return openActivity(addr, length);
}

void release(ClientHandle* h, Activity* a) {
  std::lock_guard<std::mutex> lock(h->mutex);
  if (h->idle.size() < kMaxIdleActivities && a->addrLength == h->addrLength &&
      memcmp(&a->addr, &h->addr, h->addrLength) == 0) {
    h->idle.push_back(a);
    return;
  }
  delete a;
}

// Where the reply body goes: the caller's buffer when it fits, else a packet.
struct ReplySink {
  uint8_t* callerBuf;
  uint32_t callerSize;
  uint8_t* packet = nullptr;  // body at + D
  bool own = false;

  uint8_t* place(uint32_t total) {
    if (callerBuf != nullptr && callerSize >= kHeaderSize && total <= callerSize - kHeaderSize) {
      packet = callerBuf;
      own = false;
    } else {
      packet = static_cast<uint8_t*>(malloc(static_cast<size_t>(kHeaderSize) + total));
      if (packet == nullptr) raise(rpc__s_no_memory);
      own = true;
    }
    return packet + kHeaderSize;
  }
  void discard() {
    if (own) free(packet);
    packet = nullptr;
    own = false;
  }
};

// Fragment bookkeeping of a body being received.
struct Reassembly {
  std::vector<bool> have;
  uint32_t count = 0;
  uint32_t gapFree = 0;  // fragments received without a gap

  void reset(uint32_t n) {
    have.assign(n, false);
    count = gapFree = 0;
  }
  bool add(uint32_t f) {
    if (have[f]) return false;
    have[f] = true;
    ++count;
    while (gapFree < have.size() && have[gapFree]) ++gapFree;
    return true;
  }
  uint32_t bitmap() const {
    uint32_t bits = 0;
    for (uint32_t i = 0; i < 32 && gapFree + 1 + i < have.size(); ++i)
      if (have[gapFree + 1 + i]) bits |= 1u << i;
    return bits;
  }
  bool done() const { return count == have.size(); }
};

void sarDatagram(Activity* a, Header req, const uint8_t* body, ReplySink* sink,
                 uint32_t* replyLength, uint32_t* drep) {
  const Settings& s = settings();
  sockaddr_in* to = nullptr;  // the socket is connected
  const uint32_t nfrag = fragmentCount(req.bodyLength);
  uint32_t acked = 0, ackBits = 0, next = 0;
  bool serverHasAll = false;
  // Until something is sent a second time or heard back, a refusal or a
  // socket error says the server never had the whole request; after that it
  // may have run it.
  bool resent = false, heard = false;
  auto failed = [&](int error) {
    if (!resent && !heard)
      raise(error == ECONNREFUSED ? rpc__s_not_listening : rpc__s_no_connection);
    raise(rpc__s_comm_failure);
  };
  auto sendFragment = [&](uint32_t f) {
    Header h = req;
    h.fragment = f;
    h.extra = fragmentBytes(req.bodyLength, f);
    const uint8_t* data = body != nullptr ? body + static_cast<size_t>(f) * kFragmentSize : nullptr;
    if (!sendDatagram(a->fd, to, h, data, h.extra)) failed(errno);
  };
  auto fillWindow = [&]() {
    while (next < nfrag && next < acked + kWindow) sendFragment(next++);
  };

  bool replyStarted = false;
  uint32_t replyTotal = 0;
  uint8_t* replyBody = nullptr;
  Reassembly rx;
  Header ack{};
  auto sendAck = [&]() {
    ack.fragment = rx.gapFree;
    ack.extra = rx.bitmap();
    sendDatagram(a->fd, to, ack, nullptr, 0);
  };

  fillWindow();
  uint64_t start = nowMs(), lastHeard = start, workingSince = 0;
  uint32_t rto = kFirstRetransmitMs;
  uint64_t retransmitAt = start + rto;
  // One datagram and a byte more, to tell an oversized one.
  thread_local std::vector<uint8_t> buffer(kHeaderSize + kFragmentSize + 1);
  for (;;) {
    uint64_t now = nowMs();
    if (now >= retransmitAt) {
      if (now - lastHeard >= s.commTimeoutMs) raise(rpc__s_timeout);
      if (workingSince != 0 && now - workingSince >= kWorkingCapMs) raise(rpc__s_timeout);
      resent = true;
      if (replyStarted) {
        sendAck();
      } else if (!serverHasAll && acked < nfrag) {
        for (uint32_t f = acked; f < next; ++f) {
          uint32_t bit = f - acked - 1;
          if (f > acked && bit < 32 && (ackBits & (1u << bit))) continue;
          sendFragment(f);
        }
      } else {
        sendFragment(nfrag - 1);
      }
      rto = rto * 2 > kMaxRetransmitMs ? kMaxRetransmitMs : rto * 2;
      retransmitAt = now + rto;
      continue;
    }
    uint64_t wakeAt = retransmitAt < lastHeard + s.commTimeoutMs ? retransmitAt
                                                                 : lastHeard + s.commTimeoutMs;
    if (wakeAt <= now) {
      if (now - lastHeard >= s.commTimeoutMs) raise(rpc__s_timeout);
      wakeAt = now + 1;
    }
    pollfd p[2] = {{a->fd, POLLIN, 0}, {a->callbackFd, POLLIN, 0}};
    int r = poll(p, 2, static_cast<int>(wakeAt - now));
    if (r < 0 && errno != EINTR) raise(rpc__s_comm_failure);
    if (r <= 0) continue;
    if (p[1].revents & POLLIN) serveCallback(a, buffer);
    if (!(p[0].revents & (POLLIN | POLLERR))) continue;
    ssize_t n = recv(a->fd, buffer.data(), buffer.size(), MSG_TRUNC | MSG_DONTWAIT);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      failed(errno);
    }
    counters().received++;
    Header h;
    if (static_cast<size_t>(n) > buffer.size() - 1 || !decodeHeader(buffer.data(), n, &h)) {
      counters().hostile++;
      continue;
    }
    const uint8_t* data = buffer.data() + kHeaderSize;
    uint32_t dataLength = static_cast<uint32_t>(n) - kHeaderSize;
    if (h.type == kRequest) {
      // A request to a waiting caller: only the statistics call-back is served.
      Header answer;
      uint8_t answerBody[16];
      uint32_t answerLength = 0;
      answerRequest(h, &answer, answerBody, &answerLength);
      sendDatagram(a->fd, to, answer, answerBody, answerLength);
      continue;
    }
    if (!uuid__equal(&h.activity, &a->id) || h.sequence != req.sequence) continue;  // stale
    heard = true;
    const uint64_t heardAt = nowMs();
    // A reply fragment counts as hearing from the server only when it brings
    // data not yet received: a peer that repeats one fragment for ever would
    // otherwise hold the call for ever.
    if (h.type != kReply) lastHeard = heardAt;
    switch (h.type) {
      case kAck:
        if (h.fragment > nfrag) {
          counters().hostile++;
          break;
        }
        if (h.fragment >= acked) {
          acked = h.fragment;
          ackBits = h.extra;
        }
        rto = kFirstRetransmitMs;
        retransmitAt = lastHeard + rto;
        fillWindow();
        break;
      case kWorking:
        serverHasAll = true;
        if (workingSince == 0) workingSince = lastHeard;
        retransmitAt = lastHeard + kMaxRetransmitMs;
        break;
      case kFault:
      case kReject:
        raise(bodyStatus(data, dataLength));
      case kReply: {
        serverHasAll = true;
        if (!rpc__label_supported(h.label)) raise(rpc__s_bad_label);
        if (!replyStarted) {
          if (h.bodyLength > s.maxBody) raise(rpc__s_body_too_big);
          replyTotal = h.bodyLength;
          replyBody = sink->place(replyTotal);
          rx.reset(fragmentCount(replyTotal));
          replyStarted = true;
          ack = h;
          ack.type = kAck;
          ack.label = rpc__local_label;
          ack.bodyLength = replyTotal;
          *drep = h.label;
        }
        if (h.bodyLength != replyTotal || h.fragment >= rx.have.size() ||
            h.extra != fragmentBytes(replyTotal, h.fragment) || dataLength != h.extra) {
          counters().hostile++;
          break;
        }
        const uint32_t gapFreeBefore = rx.gapFree;
        const bool fresh = rx.add(h.fragment);
        if (fresh) lastHeard = heardAt;
        if (fresh && dataLength != 0)
          memcpy(replyBody + static_cast<size_t>(h.fragment) * kFragmentSize, data, dataLength);
        // The reply's sender waits for its end to be acknowledged.
        if (rx.have.size() > 1 && (rx.done() || acknowledges(fresh, gapFreeBefore, rx.gapFree)))
          sendAck();
        if (rx.done()) {
          *replyLength = replyTotal;
          return;
        }
        if (fresh) {
          rto = kFirstRetransmitMs;
          retransmitAt = heardAt + rto;
        }
        break;
      }
      default:
        counters().hostile++;
        break;
    }
  }
}

void sarStream(Activity* a, Header req, const uint8_t* body, ReplySink* sink,
               uint32_t* replyLength, uint32_t* drep) {
  const Settings& s = settings();
  req.extra = req.bodyLength;
  // A frame that did not go whole is never run: the server reads whole
  // frames, and the connection ends with this one.
  if (!sendFrame(a->fd, req, body, req.bodyLength, s.commTimeoutMs, true))
    raise(errno == ECONNREFUSED ? rpc__s_not_listening : rpc__s_no_connection);
  const int timeout = 1;  // one receive time-out: YRP_COMM_TIMEOUT of silence
  for (;;) {
    uint8_t head[4 + kHeaderSize];
    // Every answer holds at least a header: length and header in one read.
    int r = readFull(a->fd, head, sizeof(head), timeout);
    if (r == 0) {
      uint32_t total;
      memcpy(&total, head, 4);
      total = ntohl(total);
      if (total < kHeaderSize || total - kHeaderSize > s.maxBody) r = 5;
      Header h;
      if (r == 0 && !decodeHeader(head + 4, kHeaderSize, &h)) r = 5;
      if (r == 0 && h.bodyLength != total - kHeaderSize) r = 5;
      if (r == 0) {
        counters().received++;
        bool mine = uuid__equal(&h.activity, &a->id) && h.sequence == req.sequence;
        if (h.type == kReply && mine) {
          if (!rpc__label_supported(h.label)) raise(rpc__s_bad_label);
          uint8_t* dst = sink->place(h.bodyLength);
          r = readFull(a->fd, dst, h.bodyLength, timeout);
          if (r == 0) {
            *replyLength = h.bodyLength;
            *drep = h.label;
            return;
          }
        } else {
          std::vector<uint8_t> rest(h.bodyLength);
          r = readFull(a->fd, rest.data(), rest.size(), timeout);
          if (r == 0 && h.type == kRequest) {
            // A call-back over this call's connection.
            Header answer;
            uint8_t answerBody[16];
            uint32_t answerLength = 0;
            answerRequest(h, &answer, answerBody, &answerLength);
            if (!sendFrame(a->fd, answer, answerBody, answerLength)) raise(rpc__s_connection_closed);
            continue;
          }
          if (r == 0 && mine && (h.type == kFault || h.type == kReject))
            raise(bodyStatus(rest.data(), rest.size()));
          if (r == 0) {
            counters().hostile++;
            continue;
          }
        }
      }
    }
    if (r == 5) {
      counters().hostile++;
      raise(rpc__s_protocol_error);
    }
    raise(r == 2 ? rpc__s_timeout : r == 1 ? rpc__s_connection_closed : rpc__s_comm_failure);
  }
}

}  // namespace

bool YRP_CallMayHaveRun(status__t st) {
  return st == rpc__s_timeout || st == rpc__s_connection_closed || st == rpc__s_comm_failure ||
         st == rpc__s_protocol_error;
}

handle_t rpc__bind(const uuid__t* object, const socket__addr_t* addr, uint32_t addrLength,
                   status__t* st) {
  *st = 0;
  sockaddr_in sin;
  if (!toSockaddr(addr, addrLength, &sin)) {
    *st = addr != nullptr && addr->family != socket__internet && addr->family != socket__ip_pipe
              ? socket__s_bad_family
              : socket__s_bad_length;
    return nullptr;
  }
  auto* h = new ClientHandle;
  h->data_offset = kHeaderSize;
  h->magic = kClientMagic;
  h->object = object != nullptr ? *object : uuid__nil;
  memcpy(&h->addr, addr, addrLength);
  h->addrLength = addrLength;
  return h;
}

void rpc__set_binding(handle_t handle, const socket__addr_t* addr, uint32_t addrLength,
                      status__t* st) {
  *st = 0;
  ClientHandle* h = clientHandle(handle);
  sockaddr_in sin;
  if (h == nullptr) {
    *st = rpc__s_bad_handle;
    return;
  }
  if (!toSockaddr(addr, addrLength, &sin)) {
    *st = socket__s_bad_length;
    return;
  }
  std::lock_guard<std::mutex> lock(h->mutex);
  memset(&h->addr, 0, sizeof(h->addr));
  memcpy(&h->addr, addr, addrLength);
  h->addrLength = addrLength;
}

void rpc__inq_binding(handle_t handle, socket__addr_t* addr, uint32_t* addrLength, status__t* st) {
  *st = 0;
  auto* b = static_cast<HandleBase*>(handle);
  if (b != nullptr && b->magic == kServerMagic) {
    auto* s = static_cast<ServerHandle*>(b);
    *addr = s->peer;
    *addrLength = s->peerLength;
    return;
  }
  ClientHandle* h = clientHandle(handle);
  if (h == nullptr) {
    *st = rpc__s_bad_handle;
    return;
  }
  std::lock_guard<std::mutex> lock(h->mutex);
  *addr = h->addr;
  *addrLength = h->addrLength;
}

void rpc__free_handle(handle_t handle, status__t* st) {
  *st = 0;
  ClientHandle* h = clientHandle(handle);
  if (h == nullptr) {
    *st = rpc__s_bad_handle;
    return;
  }
  for (Activity* a : h->idle) delete a;
  h->magic = 0;
  delete h;
}

void YRP_TestSetSendLabel(handle_t handle, uint32_t label) {
  if (ClientHandle* h = clientHandle(handle)) {
    std::lock_guard<std::mutex> lock(h->mutex);
    h->sendLabel = label;
  }
}

void rpc__sar(handle_t handle, uint32_t options, const rpc__if_spec_t* ifspec, uint32_t opnum,
              void* rqst, uint32_t rqstLength, void* replyBuf, uint32_t replyBufSize,
              void** reply, uint32_t* replyLength, uint32_t* drep, uint8_t* freeReply,
              status__t* st) {
  QTR1_FUNCTION("rpc__sar");
  if (st != nullptr) *st = 0;
  ClientHandle* h = clientHandle(handle);
  if (h == nullptr || ifspec == nullptr) raise(rpc__s_bad_handle);
  if (rqstLength > settings().maxBody) raise(rpc__s_body_too_big);
  if (rqstLength != 0 && rqst == nullptr) raise(rpc__s_bad_handle);
  counters().callsSent++;
  Header req;
  req.type = kRequest;
  req.flags = (options & rpc__idempotent) ? kFlagIdempotent : 0;
  req.interfaceId = ifspec->id;
  req.interfaceVersion = ifspec->vers;
  req.opnum = static_cast<uint16_t>(opnum);
  const uint32_t timeoutS = (settings().commTimeoutMs + 999) / 1000;
  req.callerTimeoutS = static_cast<uint16_t>(timeoutS > 0xffff ? 0xffff : timeoutS);
  req.bodyLength = rqstLength;
  {
    std::lock_guard<std::mutex> lock(h->mutex);
    req.object = h->object;
    req.label = h->sendLabel;
  }
  const uint8_t* body = rqst != nullptr ? static_cast<const uint8_t*>(rqst) + kHeaderSize : nullptr;
  Activity* a = acquire(h);
  req.activity = a->id;
  req.sequence = ++a->sequence;
  ReplySink sink{static_cast<uint8_t*>(replyBuf), replyBufSize};
  uint32_t length = 0, label = rpc__local_label;
  try {
    if (a->addr.family == socket__ip_pipe)
      sarStream(a, req, body, &sink, &length, &label);
    else
      sarDatagram(a, req, body, &sink, &length, &label);
  } catch (const QXE1_Exception& e) {
    QTR1_TRACE_IF(QTR1_FLOW, "call of operation %u failed, status 0x%08x", opnum, e.status());
    sink.discard();
    delete a;  // its socket may hold a half-read answer
    throw;
  }
  release(h, a);
  *reply = sink.packet;
  *replyLength = length;
  *drep = label;
  *freeReply = sink.own ? 1 : 0;
}
