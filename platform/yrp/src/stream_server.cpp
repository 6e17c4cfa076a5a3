// The stream server: a reader thread per connection, one frame per call.
#include <arpa/inet.h>
#include <cerrno>
#include <climits>
#include <cstdlib>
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
  explicit Conn(int f) : fd(f) {
    socklen_t len = sizeof(peer);
    getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len);
    setReceiveTimeout(fd, kConnectionWaitMs);
  }
  ~Conn() { close(fd); }
};

}  // namespace yrp

void yrp::answerStream(Call& call, uint8_t type, uint32_t label, const uint8_t* body,
                       uint32_t length) {
  Header answer = call.header;
  answer.type = type;
  answer.label = label;
  answer.bodyLength = answer.extra = length;
  std::lock_guard<std::mutex> lock(call.conn->writeMutex);
  if (!sendFrame(call.conn->fd, answer, body, length)) shutdown(call.conn->fd, SHUT_RDWR);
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
      continue;
    }
    if (call->dispatch.outsideSlots) {
      runCallNow(*call);
      continue;
    }
    if (!startCall(std::move(call), true)) break;
  }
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
    if (!connectionOpened()) {
      close(c);
      continue;
    }
    int one = 1;
    setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    std::thread(connectionReader, std::make_shared<Conn>(c)).detach();
  }
}
