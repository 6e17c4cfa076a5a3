// The reply endpoint's sends off the dispatcher's path. A message to a
// connection goes out at once as far as the peer's socket takes it; the rest
// waits in that connection's queue and a sender thread writes it as the peer
// reads. A connection whose queue would grow beyond its bound is dropped: one
// error trace, a count, and the connection shut down so that the server
// endpoint sees it lost (its waiters then go as a lost client's do).
//
// Datagram replies are paced per destination (address and port): one
// datagram a second to each, on the sender thread, so that one destination's
// backlog never delays another's replies. A destination holds at most
// kMaxDatagramReplies replies; one more drops the oldest that has not begun.
//
// Threads: send/sendDatagrams/forget on the dispatcher; the sender thread
// is the class's own. One lock guards the queues; no call blocks on a peer.
#pragma once

#include <netinet/in.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

class dchSendQueue {
 public:
  // Replies one destination may have waiting, the one being sent included.
  static constexpr size_t kMaxDatagramReplies = 4;

  // `maxQueuedBytes`: the most bytes one connection may have waiting.
  // `udpSocket`: where datagram replies go from (owned by the caller).
  dchSendQueue(size_t maxQueuedBytes, int udpSocket);
  // Stops the sender thread (unsent bytes are dropped).
  ~dchSendQueue();
  dchSendQueue(const dchSendQueue&) = delete;
  dchSendQueue& operator=(const dchSendQueue&) = delete;

  // The whole message is sent or queued: `length`; -1 when the connection
  // failed or its queue is full (the connection is then dropped).
  int send(int sock, const char* message, int length);
  // Datagrams of at most `chunk` bytes to `to`: the first now, the others
  // paced on the sender thread. `length`, or -1 when the first fails.
  int sendDatagrams(const sockaddr_in& to, const char* message, int length, int chunk);
  // The connection is closed: its queue goes, nothing more is written to it.
  void forget(int sock);

  size_t queuedBytes(int sock) const;
  // Replies waiting for `to`, the one being sent included.
  size_t queuedReplies(const sockaddr_in& to) const;
  int droppedReplies() const { return _droppedReplies.load(); }
  int droppedConnections() const { return _dropped.load(); }

 private:
  struct Reply {
    std::string bytes;
    size_t sent;  // bytes gone out; the first datagram leaves at once
    int chunk;
  };
  struct Destination {
    sockaddr_in to;
    std::deque<Reply> replies;  // the front one is being sent
    int64_t dueNs;              // when its next datagram may go (now())
  };
  static uint64_t keyOf(const sockaddr_in& to);
  // The pacing clock: monotonic nanoseconds plus the time that hooked
  // sleeps stood for. Under _lock.
  int64_t now() const;
  // Sends the next datagram of every destination that is due; the earliest
  // due time left, or 0 when no datagram waits. Called with `hold` locked.
  int64_t sendDueDatagrams(std::unique_lock<std::mutex>& hold);
  // Writes what `sock` takes now; false on a failed connection.
  bool flushLocked(int sock, std::string* pending);
  void drop(int sock, const char* why, size_t bytes);
  void run();

  const size_t _maxQueued;
  const int _udp;
  mutable std::mutex _lock;
  std::condition_variable _work;
  std::map<int, std::string> _queues;  // connection -> bytes not yet written
  std::set<int> _dead;                 // dropped or failed, until forget()
  std::map<uint64_t, Destination> _destinations;
  int64_t _skewNs = 0;
  bool _stopping = false;
  std::atomic<int> _dropped{0};
  std::atomic<int> _droppedReplies{0};
  std::thread _sender;
};
