// One UDP endpoint of the hub client library and the self-pipe that wakes
// its waits. Internal to the library.
#pragma once

#include <netinet/in.h>

#include <cstddef>
#include <vector>

namespace vuvi {

// A pipe whose read end becomes readable once wake() was called; it stays
// readable (the byte is never drained), so a wake that comes before the wait
// is not lost.
class WakePipe {
 public:
  WakePipe();
  ~WakePipe();
  WakePipe(const WakePipe&) = delete;
  WakePipe& operator=(const WakePipe&) = delete;

  bool ok() const { return _read >= 0; }
  void wake();
  int readFd() const { return _read; }

 private:
  int _read = -1;
  int _write = -1;
};

// A datagram socket on an ephemeral port. Requests go to the hub's port;
// replies come from the hub's reply endpoint (another port of the hub's
// address), so the socket is not connected and the receiver checks the
// sender's address itself.
class HubSocket {
 public:
  HubSocket();
  ~HubSocket();
  HubSocket(const HubSocket&) = delete;
  HubSocket& operator=(const HubSocket&) = delete;

  bool ok() const { return _fd >= 0; }
  int fd() const { return _fd; }

  // Sends one message as one datagram. False on failure (traced). `dump`
  // allows the hex dump at trace bit 0x04 (take-actions are never dumped:
  // their texts may hold passwords).
  bool send(const sockaddr_in& hub, const char* message, size_t length, bool dump = true);

  enum class Wait { kMessage, kTimeout, kCancelled, kError };

  // Receives one hub message into `out`: the first datagram announces the
  // total length, further datagrams (the hub paces long replies) are joined
  // until it is reached. Datagrams from other addresses than the hub's, and
  // datagrams that do not start a plausible message, are dropped. Waits at
  // most `timeoutMs` for the first datagram and as long again for each
  // further one (below 0: without limit for the first, 10 seconds for each
  // further one); a readable `cancelFd` (-1: none) ends the wait with
  // kCancelled.
  Wait receive(const sockaddr_in& hub, int timeoutMs, int cancelFd, std::vector<char>* out);

 private:
  int _fd = -1;
};

// The largest message the library accepts: 32 datagrams of 8,192 bytes.
enum : size_t { kMaxReplyBytes = 32 * 8192 };

}  // namespace vuvi
