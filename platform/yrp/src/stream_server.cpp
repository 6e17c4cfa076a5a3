// The stream server: a reader thread per connection, one frame per call.
// Answers never wait for their peer in a call slot: what the socket does not
// take at once waits in the connection's queue, and the connection's reader
// sends it as the peer reads.
#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "fair_share.h"
#include "peer_user.h"
#include "qtr1.h"
#include "server_internal.h"

QTR1_UNIT("yrp", "01.00");

using namespace yrp;

namespace yrp {

enum : uint32_t {
  // A connection's reads wait this long before they look at the stop.
  kConnectionWaitMs = 200,
  // An orderly stop gives the answers not yet sent this long to go.
  kStopDrainMs = 1000,
};

struct Conn {
  int fd;
  sockaddr_in peer{};
  // Guards the unsent answers and every write on the socket, so that frames
  // never interleave.
  std::mutex writeMutex;
  // The answer frames not yet sent, oldest first; the first may have gone in
  // part (frontSent bytes of it).
  std::deque<std::vector<uint8_t>> unsent;
  size_t frontSent = 0;
  size_t unsentBytes = 0;                   // in the answers behind the first
  uint64_t lastProgress = 0;                // when the queue last moved
  // Set once the server ends the connection: nothing more is sent or read.
  std::atomic<bool> dropped{false};
  // Guarded by g_conns.mutex: when the last frame was answered (or the
  // connection accepted), whether a frame is being taken or answered, and
  // whether the connection was told to give way.
  uint64_t lastActive = 0;
  bool busy = false;
  bool evicted = false;
  uid_t user = ycs::kUnknownUser;  // the local user of the peer's socket
  explicit Conn(int f) : fd(f) {
    socklen_t len = sizeof(peer);
    getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len);
    setReceiveTimeout(fd, kConnectionWaitMs);
  }
  ~Conn() { close(fd); }
};

}  // namespace yrp

namespace {

// Ends `c` at once: its unsent answers go, and the close resets the
// connection rather than waiting for the peer to take what the socket still
// holds. `why` (null: nothing traced) is traced with the peer's address.
// REQUIRES: c.writeMutex.
void dropLocked(Conn& c, const char* why) {
  QTR1_FUNCTION("dropStream");
  if (c.dropped.exchange(true)) return;
  if (why != nullptr) {
    char host[INET_ADDRSTRLEN] = "?";
    inet_ntop(AF_INET, &c.peer.sin_addr, host, sizeof(host));
    QTR1_TRACE_IF(QTR1_ERROR, "ip.pipe connection from %s[%u] closed: %s", host,
                  static_cast<unsigned>(ntohs(c.peer.sin_port)), why);
  }
  c.unsent.clear();
  c.frontSent = c.unsentBytes = 0;
  linger hard{1, 0};
  setsockopt(c.fd, SOL_SOCKET, SO_LINGER, &hard, sizeof(hard));
  shutdown(c.fd, SHUT_RDWR);
}

// Sends what the socket takes of the unsent answers without waiting; false
// on a socket error. REQUIRES: c.writeMutex.
bool flushLocked(Conn& c) {
  while (!c.unsent.empty()) {
    const std::vector<uint8_t>& front = c.unsent.front();
    ssize_t n = send(c.fd, front.data() + c.frontSent, front.size() - c.frontSent,
                     MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno == EAGAIN || errno == EWOULDBLOCK;
    }
    c.lastProgress = nowMs();
    c.frontSent += static_cast<size_t>(n);
    if (c.frontSent < front.size()) continue;
    c.unsent.pop_front();
    c.frontSent = 0;
    if (!c.unsent.empty()) c.unsentBytes -= c.unsent.front().size();
  }
  return true;
}

// Waits at most `ms` for the unsent answers to go, as the peer takes them;
// once the listen stops, at most kStopDrainMs more.
void drainUnsent(Conn& c, uint32_t ms) {
  uint64_t deadline = nowMs() + ms;
  bool stopSeen = false;
  std::lock_guard<std::mutex> lock(c.writeMutex);
  while (!c.dropped && flushLocked(c) && !c.unsent.empty()) {
    const uint64_t now = nowMs();
    if (!stopSeen && listenStopping()) {
      stopSeen = true;
      deadline = std::min<uint64_t>(deadline, now + kStopDrainMs);
    }
    if (now >= deadline) break;
    pollfd p{c.fd, POLLOUT, 0};
    poll(&p, 1, static_cast<int>(std::min<uint64_t>(deadline - now, kConnectionWaitMs)));
  }
}

}  // namespace

namespace {

// The connections being read, oldest first.
struct Conns {
  std::mutex mutex;
  std::list<std::shared_ptr<Conn>> all;
} g_conns;

// Takes `conn` in. At kMaxStreamConnections one connection gives way (its
// reader sees the end at once), shared per local user (ycs::chooseGiveWay):
// a connection in a call or with its answer not yet sent never does; any
// idle one of the newcomer's own user may, and that user gives first among
// users holding as many. False when none may.
bool admitConnection(const std::shared_ptr<Conn>& conn) {
  std::lock_guard<std::mutex> lock(g_conns.mutex);
  std::vector<ycs::ShareHolder> holders;
  std::vector<Conn*> live;
  for (const std::shared_ptr<Conn>& c : g_conns.all) {
    if (c->evicted) continue;
    bool answering;
    {
      std::lock_guard<std::mutex> write(c->writeMutex);
      answering = !c->unsent.empty();
    }
    holders.push_back({c->user, c->busy || answering, true, 0, static_cast<int64_t>(c->lastActive)});
    live.push_back(c.get());
  }
  if (live.size() >= kMaxStreamConnections) {
    ycs::FairShareRules rules;
    rules.ownUserFirst = true;
    const int victim = ycs::chooseGiveWay(holders, conn->user, holders.size(), rules);
    if (victim < 0) return false;
    Conn* idlest = live[static_cast<size_t>(victim)];
    idlest->evicted = true;
    idlest->dropped = true;
    shutdown(idlest->fd, SHUT_RDWR);
  }
  conn->lastActive = nowMs();
  g_conns.all.push_back(conn);
  return true;
}

void setBusy(Conn& conn, bool busy) {
  std::lock_guard<std::mutex> lock(g_conns.mutex);
  conn.busy = busy;
  if (!busy) conn.lastActive = nowMs();
}

void forgetConnection(const std::shared_ptr<Conn>& conn) {
  std::lock_guard<std::mutex> lock(g_conns.mutex);
  g_conns.all.remove(conn);
}

}  // namespace

void yrp::answerStream(Call& call, uint8_t type, uint32_t label, const uint8_t* body,
                       uint32_t length) {
  Header answer = call.header;
  answer.type = type;
  answer.label = label;
  answer.bodyLength = answer.extra = length;
  uint8_t head[4 + kHeaderSize];
  const uint32_t total = htonl(kHeaderSize + length);
  memcpy(head, &total, 4);
  encodeHeader(answer, head + 4);
  const size_t frameLength = sizeof(head) + length;
  Conn& c = *call.conn;
  std::lock_guard<std::mutex> lock(c.writeMutex);
  if (c.dropped) return;
  counters().sent++;
  size_t sent = 0;
  if (c.unsent.empty()) {
    iovec iov[2] = {{head, sizeof(head)}, {const_cast<uint8_t*>(body), length}};
    msghdr msg{};
    msg.msg_iov = iov;
    msg.msg_iovlen = length != 0 ? 2 : 1;
    ssize_t n;
    do {
      n = sendmsg(c.fd, &msg, MSG_NOSIGNAL | MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
      dropLocked(c, nullptr);  // the peer is gone
      return;
    }
    sent = n > 0 ? static_cast<size_t>(n) : 0;
    if (sent == frameLength) return;
    c.lastProgress = nowMs();
  } else if (c.unsent.size() >= kMaxUnsentAnswers ||
             c.unsentBytes + frameLength > kMaxUnsentBytes) {
    // Its peer sends calls and does not read their answers.
    char why[80];
    snprintf(why, sizeof(why), "it does not read its answers (%zu unsent)",
             c.unsent.size() + 1);
    dropLocked(c, why);
    return;
  }
  std::vector<uint8_t> rest(frameLength - sent);
  const size_t fromHead = sent < sizeof(head) ? sizeof(head) - sent : 0;
  memcpy(rest.data(), head + (sizeof(head) - fromHead), fromHead);
  if (length != 0) {
    const size_t bodySent = sent > sizeof(head) ? sent - sizeof(head) : 0;
    memcpy(rest.data() + fromHead, body + bodySent, length - bodySent);
  }
  if (!c.unsent.empty()) c.unsentBytes += rest.size();
  c.unsent.push_back(std::move(rest));
}

bool yrp::sendOnStream(Conn* conn, const Header& h, const void* body, size_t length,
                       uint32_t timeoutMs) {
  const uint64_t deadline = nowMs() + timeoutMs;
  std::lock_guard<std::mutex> lock(conn->writeMutex);
  if (conn->dropped) return false;
  bool ok = true;
  while (ok && (ok = flushLocked(*conn)) && !conn->unsent.empty()) {
    const uint64_t now = nowMs();
    ok = now < deadline;
    pollfd p{conn->fd, POLLOUT, 0};
    if (ok) poll(&p, 1, static_cast<int>(deadline - now));
  }
  const uint64_t now = nowMs();
  // A frame cut short cannot be followed: the connection ends with it.
  if (ok && now < deadline && sendFrame(conn->fd, h, body, length,
                                        static_cast<uint32_t>(deadline - now)))
    return true;
  dropLocked(*conn, nullptr);
  return false;
}

void yrp::dropStream(Conn* conn) {
  std::lock_guard<std::mutex> lock(conn->writeMutex);
  dropLocked(*conn, nullptr);
}

void yrp::streamCallbackTarget(const Call& call, ServerHandle* handle) {
  handle->streamFd = call.conn->fd;
  handle->streamConn = call.conn.get();
}

namespace {

// Why a connection's reader waits no longer for the next frame.
enum class Wait { kFrame, kStopping, kEnded };

// Waits until the next frame begins, sending the unsent answers meanwhile as
// the peer takes them. Answers that do not move for YRP_COMM_TIMEOUT end the
// connection.
Wait awaitFrame(Conn& c) {
  const uint32_t timeoutMs = settings().commTimeoutMs;
  for (;;) {
    if (c.dropped) return Wait::kEnded;
    if (listenStopping()) return Wait::kStopping;
    bool pending;
    {
      std::lock_guard<std::mutex> lock(c.writeMutex);
      if (!flushLocked(c)) {
        dropLocked(c, nullptr);
        return Wait::kEnded;
      }
      pending = !c.unsent.empty();
      if (pending && nowMs() - c.lastProgress >= timeoutMs) {
        char why[80];
        snprintf(why, sizeof(why), "its answers were not taken for %u ms", timeoutMs);
        dropLocked(c, why);
        return Wait::kEnded;
      }
    }
    pollfd p{c.fd, static_cast<short>(POLLIN | (pending ? POLLOUT : 0)), 0};
    int r = poll(&p, 1, kConnectionWaitMs);
    if (r < 0 && errno != EINTR) return Wait::kEnded;
    if (r > 0 && (p.revents & (POLLIN | POLLHUP | POLLERR)) != 0) return Wait::kFrame;
  }
}

void connectionReader(std::shared_ptr<Conn> conn) {
  const Settings& cfg = settings();
  const int waits = static_cast<int>(cfg.commTimeoutMs / kConnectionWaitMs) + 1;
  // The answers still unsent when the reading ends get this long to go.
  uint32_t drainMs = 0;
  for (;;) {
    const Wait w = awaitFrame(*conn);
    if (w == Wait::kStopping) drainMs = kStopDrainMs;
    if (w != Wait::kFrame) break;
    uint8_t head[4];
    int r = readFull(conn->fd, head, 4, waits, listenStopping);
    // A peer that closes its side after its calls still gets their answers.
    if (r == 1) drainMs = cfg.commTimeoutMs;
    if (r == 4) drainMs = kStopDrainMs;
    if (r != 0) break;
    setBusy(*conn, true);
    uint32_t total;
    memcpy(&total, head, 4);
    total = ntohl(total);
    counters().received++;
    if (total < kHeaderSize || total - kHeaderSize > cfg.maxBody) {
      counters().hostile++;
      break;  // the stream cannot be followed past a lying length
    }
    auto call = std::make_unique<Call>();
    call->packet = static_cast<uint8_t*>(malloc(total));
    if (call->packet == nullptr) break;
    if (readFull(conn->fd, call->packet, total, waits, listenStopping) != 0) break;
    Header& h = call->header;
    if (!decodeHeader(call->packet, total, &h) || h.type != kRequest ||
        h.bodyLength != total - kHeaderSize) {
      counters().hostile++;
      break;
    }
    call->family = socket__ip_pipe;
    call->conn = conn;
    call->peer = conn->peer;
    if (!rpc__label_supported(h.label)) {
      call->dispatch.reject = rpc__s_bad_label;
    } else {
      call->dispatch = lookup(h);
    }
    if (call->dispatch.reject != 0) {
      uint8_t body[4];
      putStatus(call->dispatch.reject, body);
      answerStream(*call, kReject, rpc__local_label, body, 4);
    } else if (call->dispatch.outsideSlots) {
      runCallNow(*call);
    } else if (!startCall(std::move(call), true)) {
      drainMs = kStopDrainMs;  // stopping
      break;
    }
    setBusy(*conn, false);
  }
  if (drainMs != 0) drainUnsent(*conn, drainMs);
  forgetConnection(conn);
  connectionClosed();
}

}  // namespace

void yrp::acceptor(int fd) {
  for (;;) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {listenStopFd(), POLLIN, 0}};
    int r = poll(fds, 2, -1);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0 || (fds[1].revents & POLLIN)) return;
    int c = accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) continue;
    auto conn = std::make_shared<Conn>(c);
    if (!ycs::connectedPeerUser(c, &conn->user)) conn->user = ycs::kUnknownUser;
    if (!connectionOpened()) continue;  // the readers of connections that gave way lag behind
    if (!admitConnection(conn)) {
      connectionClosed();
      continue;
    }
    int one = 1;
    setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    std::thread(connectionReader, std::move(conn)).detach();
  }
}
