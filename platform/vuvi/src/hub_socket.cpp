// UDP endpoints of the hub client library.
#include "hub_socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <time.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>

#include "action_text.h"
#include "client_settings.h"
#include "qtr1.h"

QTR1_UNIT("vuvi", "06.10");

namespace vuvi {
namespace {

enum : int { kFollowUpWaitMs = 10000 };
enum : size_t { kDatagramBytes = 65536 };

int64_t nowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// How long a receiver watches its socket before it sleeps in poll. The hub
// sends records as they come; one that is caught while watching costs the
// hub's dispatcher no wake-up of this thread, the larger part of its send.
constexpr int64_t kWatchNs = 50000;

int64_t nowNs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// True when a datagram is waiting, found within the watch.
bool watchDatagram(int fd) {
  const int64_t until = nowNs() + kWatchNs;
  char probe;
  for (int turn = 1;; ++turn) {
    if (recv(fd, &probe, 1, MSG_PEEK | MSG_DONTWAIT) >= 0) return true;
    if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return true;  // the receive says why
    if (nowNs() >= until) return false;
    if (turn % 16 == 0) sched_yield();
  }
}

}  // namespace

WakePipe::WakePipe() {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
    _read = fds[0];
    _write = fds[1];
  }
}

WakePipe::~WakePipe() {
  if (_read >= 0) close(_read);
  if (_write >= 0) close(_write);
}

void WakePipe::wake() {
  if (_write < 0) return;
  const char byte = 1;
  // A full pipe is already readable; nothing more is needed.
  ssize_t rc = write(_write, &byte, 1);
  (void)rc;
}

HubSocket::HubSocket() {
  QTR1_FUNCTION("HubSocket::HubSocket");
  _fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (_fd < 0) {
    QTR1_TRACE_IF(QTR1_ERROR, "Error: _sockUDP[%d]  errno=%d", _fd, errno);
    return;
  }
  // Data records arrive as datagrams that the hub pushes while the caller
  // may be busy with the previous one; a larger receive buffer keeps bursts
  // from being dropped. The forced form needs privileges; without them the
  // system's limit applies.
  const int receiveBuffer = 4 * 1024 * 1024;
  if (setsockopt(_fd, SOL_SOCKET, SO_RCVBUFFORCE, &receiveBuffer, sizeof(receiveBuffer)) != 0)
    setsockopt(_fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof(receiveBuffer));
  // The hub listens on the loopback address only; a socket bound there is
  // not reachable from other hosts.
  const ClientSettings settings = currentSettings();
  const bool loopbackHub = (ntohl(settings.hub.sin_addr.s_addr) >> 24) == 127;
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = htonl(loopbackHub ? INADDR_LOOPBACK : INADDR_ANY);
  local.sin_port = 0;
  if (bind(_fd, reinterpret_cast<sockaddr*>(&local), sizeof(local)) != 0) {
    QTR1_TRACE_IF(QTR1_ERROR, "Error: bind of client socket failed. errno=%d", errno);
    close(_fd);
    _fd = -1;
  }
}

HubSocket::~HubSocket() {
  if (_fd >= 0) close(_fd);
}

bool HubSocket::send(const sockaddr_in& hub, const char* message, size_t length, bool dump) {
  QTR1_FUNCTION("HubSocket::send");
  if (_fd < 0) return false;
  ssize_t sent;
  do {
    sent = sendto(_fd, message, length, 0, reinterpret_cast<const sockaddr*>(&hub), sizeof(hub));
  } while (sent < 0 && errno == EINTR);
  if (sent != static_cast<ssize_t>(length)) {
    QTR1_TRACE_IF(QTR1_ERROR, "Error: SENDTO - Sent %d bytes out of %d: errno=%d: _sockUDP=%d",
                  static_cast<int>(sent), static_cast<int>(length), errno, _fd);
    return false;
  }
  QTR1_TRACE_IF(QTR1_FLOW, "Sent %d bytes out of %d", static_cast<int>(sent),
                static_cast<int>(length));
  if (dump && (qtr1_mask & QTR1_HEXDUMP) && !holdsActionSecret(message, length))
    QTR1_Dump(&qtr1_entry, "request", message, length);
  return true;
}

HubSocket::Wait HubSocket::receive(const sockaddr_in& hub, int timeoutMs, int cancelFd,
                                   std::vector<char>* out) {
  QTR1_FUNCTION("HubSocket::receive");
  out->clear();
  if (_fd < 0) return Wait::kError;

  // One receive buffer per thread, reused: a data waiter receives one record
  // after another, and clearing or allocating 64 KB for each would cost more
  // than the record itself.
  static thread_local std::unique_ptr<char[]> buffer;
  if (!buffer) buffer.reset(new char[kDatagramBytes]);
  char* const datagram = buffer.get();
  size_t total = 0;  // announced length, 0 until the first datagram
  int64_t deadline = timeoutMs < 0 ? -1 : nowMs() + timeoutMs;

  for (;;) {
    int waitMs = -1;
    if (deadline >= 0) {
      int64_t left = deadline - nowMs();
      if (left <= 0) {
        if (total != 0)
          QTR1_TRACE_IF(QTR1_ERROR, "Error: received %d bytes, expected %d bytes",
                        static_cast<int>(out->size()), static_cast<int>(total));
        out->clear();
        return Wait::kTimeout;
      }
      waitMs = static_cast<int>(left);
    }
    pollfd fds[2] = {{_fd, POLLIN, 0}, {cancelFd, POLLIN, 0}};
    // A datagram caught by the watch is still taken through poll, so that a
    // cancellation waiting beside it keeps its precedence.
    int rc = poll(fds, cancelFd >= 0 ? 2 : 1, watchDatagram(_fd) ? 0 : waitMs);
    if (rc < 0) {
      if (errno == EINTR) continue;
      QTR1_TRACE_IF(QTR1_ERROR, "Error: poll failed. errno=%d", errno);
      return Wait::kError;
    }
    if (cancelFd >= 0 && (fds[1].revents & (POLLIN | POLLHUP | POLLERR))) {
      out->clear();
      return Wait::kCancelled;
    }
    if (rc == 0) continue;  // the deadline test above ends the wait

    sockaddr_in from{};
    socklen_t fromLen = sizeof(from);
    ssize_t got = recvfrom(_fd, datagram, kDatagramBytes, 0,
                           reinterpret_cast<sockaddr*>(&from), &fromLen);
    if (got < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      // An earlier request's ICMP "port unreachable" surfaces here; the
      // reply may still come.
      if (errno == ECONNREFUSED) continue;
      QTR1_TRACE_IF(QTR1_ERROR, "Error: UDP - recvfrom failed. bytesRead <%d>, sockerr <%d>",
                    static_cast<int>(got), errno);
      return Wait::kError;
    }
    if (fromLen < sizeof(sockaddr_in) || from.sin_family != AF_INET ||
        from.sin_addr.s_addr != hub.sin_addr.s_addr) {
      char text[INET_ADDRSTRLEN] = "?";
      inet_ntop(AF_INET, &from.sin_addr, text, sizeof(text));
      QTR1_TRACE_IF(QTR1_ERROR, "Error: dropped %d bytes from <%s>, not the hub's address",
                    static_cast<int>(got), text);
      continue;
    }
    size_t n = static_cast<size_t>(got);
    if (total == 0) {
      uint32_t announced = 0;
      if (n >= 4) {
        memcpy(&announced, datagram, 4);
        announced = ntohl(announced);
      }
      if (n < 4 || announced < 4 || announced > kMaxReplyBytes) {
        QTR1_TRACE_IF(QTR1_ERROR, "Error: dropped datagram of %d bytes announcing %u bytes",
                      static_cast<int>(n), announced);
        continue;
      }
      total = announced;
    }
    size_t take = n;
    if (out->size() + take > total) {
      QTR1_TRACE_IF(QTR1_ERROR, "Error: received %d bytes more than the %d announced",
                    static_cast<int>(out->size() + take - total), static_cast<int>(total));
      take = total - out->size();
    }
    out->insert(out->end(), datagram, datagram + take);
    if (out->size() == total) {
      // An action handed to a waiting provider carries its parameters.
      if ((qtr1_mask & QTR1_DATADUMP) && !holdsActionSecret(out->data(), out->size()))
        QTR1_Dump(&qtr1_entry, "reply", out->data(), out->size());
      return Wait::kMessage;
    }
    deadline = nowMs() + (timeoutMs >= 0 ? timeoutMs : kFollowUpWaitMs);
  }
}

}  // namespace vuvi
