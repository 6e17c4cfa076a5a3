#include "dchSendQueue.h"

#include <errno.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>

#include <vector>

#include "dchProcess.h"
#include "qtr1.h"
#include "yqz0.h"

QTR1_UNIT("dchub", "06.10");

namespace {
// How long the sender thread waits for a peer to read before it looks at
// new work again.
constexpr int kPollMs = 100;
}  // namespace

dchSendQueue::dchSendQueue(size_t maxQueuedBytes, int udpSocket)
    : _maxQueued(maxQueuedBytes), _udp(udpSocket), _sender([this] { run(); }) {}

dchSendQueue::~dchSendQueue() {
  {
    std::lock_guard<std::mutex> hold(_lock);
    _stopping = true;
  }
  _work.notify_all();
  _sender.join();
}

bool dchSendQueue::flushLocked(int sock, std::string* pending) {
  while (!pending->empty()) {
    const ssize_t n = ::send(sock, pending->data(), pending->size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      pending->erase(0, static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    return false;
  }
  return true;
}

void dchSendQueue::drop(int sock, const char* why, size_t bytes) {
  QTR1_FUNCTION("dchSendQueue::drop");
  const int count = ++_dropped;
  QTR1_TRACE_IF(QTR1_ERROR,
                "Error: connection %d %s (%zu bytes waiting, limit %zu); client dropped, %d dropped so far", sock, why,
                bytes, _maxQueued, count);
  _queues.erase(sock);
  _dead.insert(sock);
  // The server endpoint then sees the connection lost and says so.
  shutdown(sock, SHUT_RDWR);
  QTR1_RETURN_VOID();
}

int dchSendQueue::send(int sock, const char* message, int length) {
  QTR1_FUNCTION("ipcSock::ipcWrite");
  std::lock_guard<std::mutex> hold(_lock);
  if (_dead.count(sock)) QTR1_RETURN(-1);  // dropped: said once already
  auto it = _queues.find(sock);
  if (it != _queues.end()) {
    if (!flushLocked(sock, &it->second)) {
      QTR1_TRACE_IF(QTR1_ERROR, "Error: [@%p] SEND - queued bytes of connection %d not sent: errno=%d",
                    static_cast<void*>(this), sock, YQZ0_MapSocketError(errno));
      _queues.erase(it);
      _dead.insert(sock);
      QTR1_RETURN(-1);
    }
    if (!it->second.empty()) {
      if (it->second.size() + static_cast<size_t>(length) > _maxQueued) {
        drop(sock, "does not read: its send queue is full", it->second.size());
        QTR1_RETURN(-1);
      }
      it->second.append(message, static_cast<size_t>(length));
      _work.notify_all();
      QTR1_RETURN(length);
    }
    _queues.erase(it);
  }
  int sent = 0;
  while (sent < length) {
    const ssize_t n =
        ::send(sock, message + sent, static_cast<size_t>(length - sent), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      sent += static_cast<int>(n);
      continue;
    }
    const int err = errno;
    if (n < 0 && err == EINTR) continue;
    if (n < 0 && (err == EAGAIN || err == EWOULDBLOCK)) break;
    QTR1_TRACE_IF(QTR1_ERROR, "Error: [@%p] SEND - Sent %d bytes out of %d: errno=%d", static_cast<void*>(this),
                  sent, length, YQZ0_MapSocketError(err));
    QTR1_RETURN(-1);
  }
  if (sent < length) {
    const size_t rest = static_cast<size_t>(length - sent);
    if (rest > _maxQueued) {
      drop(sock, "does not read: the message does not fit its send queue", rest);
      QTR1_RETURN(-1);
    }
    QTR1_TRACE_IF(QTR1_FLOW, "SEND would block - %zu bytes queued for connection %d.", rest, sock);
    _queues[sock].assign(message + sent, rest);
    _work.notify_all();
  }
  QTR1_RETURN(length);
}

int dchSendQueue::sendDatagrams(const sockaddr_in& to, const char* message, int length, int chunk) {
  QTR1_FUNCTION("ipcSock::ipcWrite");
  if (chunk < 1) chunk = length > 0 ? length : 1;
  std::lock_guard<std::mutex> hold(_lock);
  if (!_datagrams.empty()) {
    // Behind the replies still being paced, so that none interleave.
    _datagrams.push_back(Datagrams{to, std::string(message, static_cast<size_t>(length)), chunk, true});
    _work.notify_all();
    QTR1_RETURN(length);
  }
  const int first = length < chunk ? length : chunk;
  const ssize_t n = sendto(_udp, message, static_cast<size_t>(first), 0, reinterpret_cast<const sockaddr*>(&to),
                           sizeof to);
  if (n != first) {
    QTR1_TRACE_IF(QTR1_ERROR, "Error: [@%p] SENDTO - Sent %d bytes out of %d: errno=%d: _sockUDP=%d",
                  static_cast<void*>(this), n < 0 ? 0 : static_cast<int>(n), length, YQZ0_MapSocketError(errno),
                  _udp);
    QTR1_RETURN(-1);
  }
  if (length > first) {
    _datagrams.push_back(Datagrams{to, std::string(message + first, static_cast<size_t>(length - first)), chunk,
                                   false});
    _work.notify_all();
  }
  QTR1_RETURN(length);
}

void dchSendQueue::forget(int sock) {
  std::lock_guard<std::mutex> hold(_lock);
  _queues.erase(sock);
  _dead.erase(sock);
}

size_t dchSendQueue::queuedBytes(int sock) const {
  std::lock_guard<std::mutex> hold(_lock);
  auto it = _queues.find(sock);
  return it == _queues.end() ? 0 : it->second.size();
}

void dchSendQueue::run() {
  QTR1_FUNCTION("dchSendQueue::run");
  std::unique_lock<std::mutex> hold(_lock);
  while (!_stopping) {
    // Connections: whatever their peers take now.
    for (auto it = _queues.begin(); it != _queues.end();) {
      if (!flushLocked(it->first, &it->second)) {
        QTR1_TRACE_IF(QTR1_ERROR, "Error: [@%p] SEND - queued bytes of connection %d not sent: errno=%d",
                      static_cast<void*>(this), it->first, YQZ0_MapSocketError(errno));
        _dead.insert(it->first);
        it = _queues.erase(it);
      } else if (it->second.empty()) {
        it = _queues.erase(it);
      } else {
        ++it;
      }
    }
    if (!_datagrams.empty()) {
      // One chunk, after the pause that paces a reply's datagrams.
      Datagrams& d = _datagrams.front();
      const bool pause = !d.first;
      d.first = false;
      const size_t n = d.rest.size() < static_cast<size_t>(d.chunk) ? d.rest.size() : static_cast<size_t>(d.chunk);
      const std::string piece = d.rest.substr(0, n);
      const sockaddr_in to = d.to;
      d.rest.erase(0, n);
      const bool last = d.rest.empty();
      if (last) _datagrams.pop_front();
      hold.unlock();
      if (pause) {
        sched_yield();
        dchSleep(1);
      }
      const ssize_t sent =
          sendto(_udp, piece.data(), piece.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
      hold.lock();
      if (sent != static_cast<ssize_t>(piece.size())) {
        QTR1_TRACE_IF(QTR1_ERROR, "Error: [@%p] SENDTO - Sent %d bytes of a datagram of %d: errno=%d: _sockUDP=%d",
                      static_cast<void*>(this), sent < 0 ? 0 : static_cast<int>(sent),
                      static_cast<int>(piece.size()), YQZ0_MapSocketError(errno), _udp);
        // The rest of that reply is of no use to its receiver.
        if (!last && !_datagrams.empty()) _datagrams.pop_front();
      }
      continue;
    }
    if (_queues.empty()) {
      _work.wait(hold, [this] { return _stopping || !_queues.empty() || !_datagrams.empty(); });
      continue;
    }
    std::vector<pollfd> fds;
    for (const auto& q : _queues) fds.push_back(pollfd{q.first, POLLOUT, 0});
    hold.unlock();
    poll(fds.data(), fds.size(), kPollMs);
    hold.lock();
  }
  QTR1_RETURN_VOID();
}
