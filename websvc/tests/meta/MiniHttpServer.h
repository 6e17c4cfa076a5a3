// A loopback HTTP server for the redirect tests: answers every POST with a
// fixed body and records what was posted.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Binds the loopback address on a port chosen by the kernel, and serves connections one at a time
// on a background thread. The posted bodies are kept under `_mu`, because test code reads them
// while that thread may still be appending.
class MiniHttpServer {
 public:
  explicit MiniHttpServer(std::string answer) : _answer(std::move(answer)) {
    _listen = socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    setsockopt(_listen, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // `addr` is zeroed, so the port is 0 and the kernel picks a free one. `getsockname` then reads
    // the chosen port back for `url()`.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(_listen, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    listen(_listen, 8);
    socklen_t len = sizeof addr;
    getsockname(_listen, reinterpret_cast<sockaddr*>(&addr), &len);
    _port = ntohs(addr.sin_port);
    _thread = std::thread([this] { run(); });
  }
  // The stop flag is set before the join and the socket is closed after it. The thread notices the
  // flag within one 20 ms poll, and it never polls a closed descriptor.
  ~MiniHttpServer() {
    _stop = true;
    _thread.join();
    close(_listen);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(_port) + "/soap"; }
  int connections() const { return _connections; }
  // Returns a copy taken under the lock, so callers never see the vector while it changes.
  std::vector<std::string> bodies() {
    std::lock_guard<std::mutex> hold(_mu);
    return _bodies;
  }

 private:
  void run() {
    while (!_stop) {
      pollfd p{_listen, POLLIN, 0};
      // The short timeout exists only so the loop rechecks `_stop`.
      if (poll(&p, 1, 20) <= 0) continue;
      int fd = accept(_listen, nullptr, nullptr);
      if (fd < 0) continue;
      // The count includes connections whose reads later fail or time out.
      ++_connections;
      serve(fd);
      close(fd);
    }
  }
  // Reads until the headers plus the number of body bytes given by Content-Length have arrived.
  // After five seconds of silence, or when the peer closes, it returns without recording anything
  // or replying.
  void serve(int fd) {
    std::string in;
    size_t headerEnd = std::string::npos;
    size_t want = 0;
    for (;;) {
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, 5000) <= 0) return;
      char chunk[4096];
      ssize_t n = recv(fd, chunk, sizeof chunk, 0);
      if (n <= 0) return;
      in.append(chunk, static_cast<size_t>(n));
      if (headerEnd == std::string::npos) {
        headerEnd = in.find("\r\n\r\n");
        if (headerEnd == std::string::npos) continue;
        size_t at = in.find("Content-Length:");
        if (at == std::string::npos) at = in.find("content-length:");
        // 15 is the length of "Content-Length:". Only these two spellings are searched, and
        // without the header the body is taken as empty.
        want = at != std::string::npos ? std::strtoul(in.c_str() + at + 15, nullptr, 10) : 0;
      }
      // For example, with headerEnd at 100 and want 50, reading stops once 154 bytes are held.
      if (in.size() >= headerEnd + 4 + want) break;
    }
    {
      std::lock_guard<std::mutex> hold(_mu);
      _bodies.push_back(in.substr(headerEnd + 4, want));
    }
    std::string reply = "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nConnection: close\r\nContent-Length: " +
                        std::to_string(_answer.size()) + "\r\n\r\n" + _answer;
    ::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
  }

  std::string _answer;
  int _listen = -1;
  int _port = 0;
  std::atomic<bool> _stop{false};
  std::atomic<int> _connections{0};
  std::mutex _mu;
  std::vector<std::string> _bodies;
  std::thread _thread;
};
