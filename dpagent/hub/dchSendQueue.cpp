/*
 * Sends the reply endpoint's messages without waiting on a peer. Whatever a connection's socket
 * does not take at once is kept per descriptor in _queues and flushed by the sender thread the
 * constructor starts, which polls those sockets for POLLOUT. A datagram reply sends its first
 * chunk on the caller's thread; the other chunks wait per destination in _destinations, and
 * sendDueDatagrams sends one chunk per destination each pacing interval. A descriptor that failed
 * or overflowed stays in _dead, so each later send to it returns -1, until forget.
 */
#include "dchSendQueue.h"

#include <arpa/inet.h>
#include <errno.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>

#include <chrono>
#include <vector>

#include "dchProcess.h"
#include "qtr1.h"
#include "yqz0.h"

QTR1_UNIT("dchub", "06.10");

namespace {
// How long the sender thread waits for a peer to read before it looks at
// new work again.
constexpr int kPollMs = 100;
// Between two datagrams to one destination.
constexpr int64_t kPaceNs = 1000000000;
}  // namespace

// _sender is declared last, so it is built after the lock, condition variable and maps that run()
// uses at once; declaring it earlier would start the thread on unbuilt members.
dchSendQueue::dchSendQueue(size_t maxQueuedBytes, int udpSocket)
    : _maxQueued(maxQueuedBytes), _udp(udpSocket), _sender([this] { run(); }) {}

dchSendQueue::~dchSendQueue() {
  {
    std::lock_guard<std::mutex> hold(_lock);
    // Set under the lock, so the sender thread cannot test its wait predicate and then sleep
    // through the notify below.
    _stopping = true;
  }
  _work.notify_all();
  _sender.join();
}

// Writes from the front of *pending until it is empty or the socket is full, erasing what went
// out: 10 KB waiting on a socket that takes 4 KB leaves 6 KB and returns true. Returns false on
// any other error or on a zero-byte send. Called with _lock held.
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

// Runs under _lock, from send. Because the descriptor is in _dead, every later send to it returns
// -1 without another trace.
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

// Bytes already waiting are flushed first, and the new message only ever goes behind them, so
// messages never interleave on a connection. While a backlog remains, the bound applies to backlog
// plus message: with a 1024 KiB bound, 900 KiB waiting plus a 200 KiB message makes 1100 KiB, and
// the connection is dropped.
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
  // EAGAIN stops the loop with part sent and the rest queued below. Any other error returns -1
  // with nothing queued and the descriptor not put in _dead.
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
    // The remainder alone is checked, so a single message larger than the bound drops a connection
    // that had nothing waiting.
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

uint64_t dchSendQueue::keyOf(const sockaddr_in& to) {
  return (uint64_t(ntohl(to.sin_addr.s_addr)) << 16) | ntohs(to.sin_port);
}

int64_t dchSendQueue::now() const { return dchMonotonicNs() + _skewNs; }

// A chunk below 1 makes the whole message one datagram. Example: 5000 bytes in chunks of 1400
// sends 1400 now and leaves 1400, 1400 and 800 for the sender thread, one a second. A destination
// that already has a backlog gets nothing sent here.
int dchSendQueue::sendDatagrams(const sockaddr_in& to, const char* message, int length, int chunk) {
  QTR1_FUNCTION("ipcSock::ipcWrite");
  if (chunk < 1) chunk = length > 0 ? length : 1;
  std::lock_guard<std::mutex> hold(_lock);
  const uint64_t key = keyOf(to);
  auto it = _destinations.find(key);
  if (it != _destinations.end()) {
    // Behind that destination's replies still being paced, so that none
    // interleave; other destinations do not wait for them.
    std::deque<Reply>& replies = it->second.replies;
    if (replies.size() >= kMaxDatagramReplies) {
      // The reply being sent is finished; the oldest still waiting goes.
      const size_t drop = replies.front().sent > 0 ? 1 : 0;
      const int count = ++_droppedReplies;
      char name[INET_ADDRSTRLEN] = {};
      inet_ntop(AF_INET, &to.sin_addr, name, sizeof name);
      QTR1_TRACE_IF(QTR1_ERROR,
                    "Error: datagram reply of %zu bytes to %s:%u dropped: %zu replies wait for that address; %d "
                    "dropped so far",
                    replies[drop].bytes.size(), name, unsigned(ntohs(to.sin_port)), replies.size(), count);
      replies.erase(replies.begin() + static_cast<std::ptrdiff_t>(drop));
    }
    replies.push_back(Reply{std::string(message, static_cast<size_t>(length)), 0, chunk});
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
  // Only a reply of more than one chunk creates a destination, so after a one-datagram reply the
  // next reply to that address also goes out at once.
  if (length > first) {
    Destination d{to, {}, now() + kPaceNs};
    d.replies.push_back(Reply{std::string(message, static_cast<size_t>(length)), static_cast<size_t>(first), chunk});
    _destinations.emplace(key, std::move(d));
    _work.notify_all();
  }
  QTR1_RETURN(length);
}

// Due keys are gathered first because the lock is given up around each sendto, and sendDatagrams
// may change the map meanwhile. A short or failed send ends that reply, a finished reply is
// popped, and an emptied destination is erased. Returns the earliest dueNs left, or 0 when none is
// left.
int64_t dchSendQueue::sendDueDatagrams(std::unique_lock<std::mutex>& hold) {
  QTR1_FUNCTION("dchSendQueue::sendDueDatagrams");
  // Only this thread erases destinations, so the keys stay valid while the
  // lock is given up for a send; the front reply of a destination, once
  // begun, is never dropped by sendDatagrams.
  std::vector<uint64_t> due;
  const int64_t at = now();
  for (const auto& d : _destinations)
    if (d.second.dueNs <= at) due.push_back(d.first);
  for (uint64_t key : due) {
    auto it = _destinations.find(key);
    if (it == _destinations.end()) continue;
    Destination& d = it->second;
    Reply& r = d.replies.front();
    const size_t left = r.bytes.size() - r.sent;
    const size_t n = left < static_cast<size_t>(r.chunk) ? left : static_cast<size_t>(r.chunk);
    const std::string piece = r.bytes.substr(r.sent, n);
    // Advanced before unlocking, so the front reply counts as begun and sendDatagrams cannot erase
    // it while its datagram is in flight.
    r.sent += n;
    const sockaddr_in to = d.to;
    hold.unlock();
    const ssize_t sent =
        sendto(_udp, piece.data(), piece.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    const int err = errno;
    hold.lock();
    it = _destinations.find(key);
    Destination& again = it->second;
    Reply& front = again.replies.front();
    if (sent != static_cast<ssize_t>(piece.size())) {
      QTR1_TRACE_IF(QTR1_ERROR, "Error: [@%p] SENDTO - Sent %d bytes of a datagram of %d: errno=%d: _sockUDP=%d",
                    static_cast<void*>(this), sent < 0 ? 0 : static_cast<int>(sent), static_cast<int>(piece.size()),
                    YQZ0_MapSocketError(err), _udp);
      front.sent = front.bytes.size();  // the rest of that reply is of no use to its receiver
    }
    if (front.sent >= front.bytes.size()) again.replies.pop_front();
    if (again.replies.empty()) {
      _destinations.erase(it);
    } else {
      // The interval also separates replies: the next reply's first chunk waits a full interval
      // after the last chunk of the reply before it.
      again.dueNs = now() + kPaceNs;
    }
  }
  int64_t next = 0;
  for (const auto& d : _destinations)
    if (next == 0 || d.second.dueNs < next) next = d.second.dueNs;
  QTR1_RETURN(next);
}

// Clearing _dead as well lets a new connection that reuses the descriptor number be written to
// again.
void dchSendQueue::forget(int sock) {
  std::lock_guard<std::mutex> hold(_lock);
  _queues.erase(sock);
  _dead.erase(sock);
}

size_t dchSendQueue::queuedReplies(const sockaddr_in& to) const {
  std::lock_guard<std::mutex> hold(_lock);
  auto it = _destinations.find(keyOf(to));
  return it == _destinations.end() ? 0 : it->second.replies.size();
}

size_t dchSendQueue::queuedBytes(int sock) const {
  std::lock_guard<std::mutex> hold(_lock);
  auto it = _queues.find(sock);
  return it == _queues.end() ? 0 : it->second.size();
}

// With no connection queue, waits on _work for new work or until the next datagram is due.
// Otherwise it polls the queued sockets for POLLOUT outside the lock, for at most kPollMs or until
// the next due time, so a message queued during the poll is seen within that limit.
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
    const int64_t nextDue = sendDueDatagrams(hold);
    if (_stopping) break;
    if (_queues.empty()) {
      if (nextDue == 0) {
        _work.wait(hold, [this] { return _stopping || !_queues.empty() || !_destinations.empty(); });
      } else if (dchSleepHooked()) {
        // Tests: the hook takes the pause and the pacing clock moves on.
        const int64_t wait = nextDue - now();
        if (wait > 0) {
          hold.unlock();
          sched_yield();
          dchSleep(static_cast<unsigned>((wait + 999999999) / 1000000000));
          hold.lock();
          // The clock moves by the wait, not by how long the hook really paused, so the next pass
          // finds the datagram due.
          _skewNs += wait;
        }
      } else {
        const int64_t wait = nextDue - now();
        if (wait > 0) _work.wait_for(hold, std::chrono::nanoseconds(wait));
      }
      continue;
    }
    int pollMs = kPollMs;
    if (nextDue != 0) {
      const int64_t wait = (nextDue - now() + 999999) / 1000000;
      if (wait < pollMs) pollMs = wait < 0 ? 0 : static_cast<int>(wait);
    }
    std::vector<pollfd> fds;
    for (const auto& q : _queues) fds.push_back(pollfd{q.first, POLLOUT, 0});
    hold.unlock();
    poll(fds.data(), fds.size(), pollMs);
    hold.lock();
  }
  QTR1_RETURN_VOID();
}
