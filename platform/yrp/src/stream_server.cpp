// The stream server: a reader thread per connection, one frame per call.
#include <arpa/inet.h>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <list>
#include <memory>
#include <mutex>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "server_internal.h"

using namespace yrp;

namespace yrp {

// A connection's reads wait this long before they look at the stop.
enum : uint32_t { kConnectionWaitMs = 200 };

struct Conn {
  int fd;
  sockaddr_in peer{};
  std::mutex writeMutex;
  // Guarded by g_conns.mutex: when the last frame was answered (or the
  // connection accepted), whether a frame is being taken or answered, and
  // whether the connection was told to give way.
  uint64_t lastActive = 0;
  bool busy = false;
  bool evicted = false;
  explicit Conn(int f) : fd(f) {
    socklen_t len = sizeof(peer);
    getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len);
    setReceiveTimeout(fd, kConnectionWaitMs);
  }
  ~Conn() { close(fd); }
};

}  // namespace yrp

namespace {

// The connections being read, oldest first.
struct Conns {
  std::mutex mutex;
  std::list<std::shared_ptr<Conn>> all;
} g_conns;

// Takes `conn` in. At kMaxStreamConnections the connection idle the longest
// gives way (its reader sees the end at once); false when every one is in
// the middle of a frame.
bool admitConnection(const std::shared_ptr<Conn>& conn) {
  std::lock_guard<std::mutex> lock(g_conns.mutex);
  size_t live = 0;
  Conn* idlest = nullptr;
  for (const std::shared_ptr<Conn>& c : g_conns.all) {
    if (c->evicted) continue;
    ++live;
    if (!c->busy && (idlest == nullptr || c->lastActive < idlest->lastActive)) idlest = c.get();
  }
  if (live >= kMaxStreamConnections) {
    if (idlest == nullptr) return false;
    idlest->evicted = true;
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
  std::lock_guard<std::mutex> lock(call.conn->writeMutex);
  // A peer that does not take its answer within the time-out loses the
  // connection: it cannot hold the call slot, and so every other client.
  if (!sendFrame(call.conn->fd, answer, body, length, settings().commTimeoutMs))
    shutdown(call.conn->fd, SHUT_RDWR);
}

void yrp::streamCallbackTarget(const Call& call, ServerHandle* handle) {
  handle->streamFd = call.conn->fd;
  handle->streamWriteMutex = &call.conn->writeMutex;
}

namespace {

void connectionReader(std::shared_ptr<Conn> conn) {
  const Settings& cfg = settings();
  for (;;) {
    uint8_t head[4];
    if (readFull(conn->fd, head, 4, INT_MAX, listenStopping) != 0) break;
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
    int waits = static_cast<int>(cfg.commTimeoutMs / kConnectionWaitMs) + 1;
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
      setBusy(*conn, false);
      continue;
    }
    if (call->dispatch.outsideSlots) {
      runCallNow(*call);
      setBusy(*conn, false);
      continue;
    }
    if (!startCall(std::move(call), true)) break;
    setBusy(*conn, false);
  }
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
