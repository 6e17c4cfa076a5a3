// A loopback TCP peer for harnesses whose code under test is a client: it
// accepts one connection per run on 127.0.0.1 and plays a script given by
// the harness on its own thread.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <thread>

class FuzzPeer {
 public:
  FuzzPeer() {
    _listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int on = 1;
    setsockopt(_listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(_listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(_listener, 4) != 0) {
      close(_listener);
      _listener = -1;
      return;
    }
    socklen_t n = sizeof a;
    getsockname(_listener, reinterpret_cast<sockaddr*>(&a), &n);
    _port = ntohs(a.sin_port);
  }
  ~FuzzPeer() {
    if (_listener >= 0) close(_listener);
  }
  FuzzPeer(const FuzzPeer&) = delete;
  FuzzPeer& operator=(const FuzzPeer&) = delete;

  int port() const { return _port; }

  // Runs `script` on the next connection (waiting at most `acceptMs`) on a
  // thread; join() waits for it. The script gets the connected socket, which
  // is closed after it returns.
  void serve(std::function<void(int fd)> script, int acceptMs = 5000) {
    _thread = std::thread([this, script, acceptMs] {
      pollfd p{_listener, POLLIN, 0};
      if (poll(&p, 1, acceptMs) <= 0) return;
      int fd = accept4(_listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) return;
      script(fd);
      shutdown(fd, SHUT_RDWR);
      close(fd);
    });
  }
  void join() {
    if (_thread.joinable()) _thread.join();
  }

  // Reads into `got` until it ends with `end` or `ms` pass without a byte;
  // false at the end of the stream or on the time-out.
  static bool readUntil(int fd, std::string* got, const std::string& end, int ms = 2000) {
    char buffer[4096];
    while (got->size() < end.size() || got->compare(got->size() - end.size(), end.size(), end) != 0) {
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, ms) <= 0) return false;
      ssize_t n = recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) return false;
      got->append(buffer, static_cast<size_t>(n));
    }
    return true;
  }
  static void sendAll(int fd, const std::string& bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
      ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return;
      sent += static_cast<size_t>(n);
    }
  }

 private:
  int _listener = -1;
  int _port = 0;
  std::thread _thread;
};
