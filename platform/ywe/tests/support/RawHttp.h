// A small HTTP/1.1 client over a plain loopback socket, for tests that must
// control the bytes sent (chunked bodies, Expect, keep-alive, pipelining).
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

namespace rawhttp {

// A parsed response; header() returns "" for an absent name, and the name must be given in lower
// case to match.
struct Reply {
  int status = 0;  // 0: no reply (connection closed or timed out)
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
  std::string header(const std::string& name) const {
    auto at = headers.find(name);
    return at == headers.end() ? "" : at->second;
  }
};

class Connection {
 public:
  // On a failed connect the socket is closed and fd_ stays -1, so ok() is false and every read
  // returns status 0.
  explicit Connection(int port) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) {
      close(fd_);
      fd_ = -1;
    }
  }
  ~Connection() {
    if (fd_ >= 0) close(fd_);
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  bool ok() const { return fd_ >= 0; }

  // Loops because one send may take only part of the bytes; MSG_NOSIGNAL turns a write to a closed
  // peer into a false result instead of a SIGPIPE.
  bool send(const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
      ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
      if (n <= 0) return false;
      done += static_cast<size_t>(n);
    }
    return true;
  }

  // The next reply; waits at most `ms` for each piece of it.
  Reply read(int ms = 5000) {
    Reply reply;
    size_t end;
    // Bytes past the blank line stay in pending_, so a pipelined second reply that arrived in the
    // same recv is kept for the next call.
    while ((end = pending_.find("\r\n\r\n")) == std::string::npos)
      if (!fill(ms)) return reply;
    std::string head = pending_.substr(0, end);
    pending_.erase(0, end + 4);
    size_t line = head.find("\r\n");
    std::string status = head.substr(0, line);
    size_t sp = status.find(' ');
    if (sp == std::string::npos) return reply;
    // For "HTTP/1.1 204 No Content" the blank is at 8, and atoi("204 No Content") gives 204.
    reply.status = atoi(status.c_str() + sp + 1);
    size_t at = line == std::string::npos ? head.size() : line + 2;
    while (at < head.size()) {
      size_t next = head.find("\r\n", at);
      if (next == std::string::npos) next = head.size();
      std::string field = head.substr(at, next - at);
      size_t colon = field.find(':');
      if (colon != std::string::npos) {
        std::string name = field.substr(0, colon);
        for (char& c : name) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
        // Leading blanks of a value are skipped and trailing ones kept; a repeated name keeps its
        // last value.
        size_t v = colon + 1;
        while (v < field.size() && field[v] == ' ') ++v;
        reply.headers[name] = field.substr(v);
      }
      at = next + 2;
    }
    // A 100 Continue has no body, and the final reply comes from a later call.
    if (reply.status == 100) return reply;
    size_t length = static_cast<size_t>(atol(reply.header("content-length").c_str()));
    while (pending_.size() < length)
      if (!fill(ms)) break;
    // Without Content-Length the body is empty; if the peer stops early it holds only what
    // arrived, so 6 of 10 expected bytes give a 6-byte body.
    reply.body = pending_.substr(0, length);
    pending_.erase(0, reply.body.size());
    return reply;
  }

  // True once the peer closed the connection (within `ms`).
  bool closedByPeer(int ms = 5000) {
    // Keeps whatever arrives until the peer closes or `ms` pass with no data, so a quiet but open
    // connection returns false.
    while (fill(ms)) {
    }
    return eof_;
  }

 private:
  // Returns false on a timeout, a poll error and the end of the stream; eof_ stays set, so no recv
  // is tried after a close.
  bool fill(int ms) {
    if (fd_ < 0 || eof_) return false;
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, ms) <= 0) return false;
    char buffer[65536];
    ssize_t n = recv(fd_, buffer, sizeof(buffer), 0);
    if (n <= 0) {
      eof_ = true;
      return false;
    }
    pending_.append(buffer, static_cast<size_t>(n));
    return true;
  }

  int fd_ = -1;
  bool eof_ = false;
  std::string pending_;
};

// With keepAlive false it adds Connection: close, asking the server to close after its reply.
inline std::string get(const std::string& target, bool keepAlive = true) {
  return "GET " + target + " HTTP/1.1\r\nHost: localhost\r\n" + (keepAlive ? "" : "Connection: close\r\n") +
         "\r\n";
}

inline std::string post(const std::string& target, const std::string& body) {
  return "POST " + target + " HTTP/1.1\r\nHost: localhost\r\nContent-Type: text/xml\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + body;
}

// The body in chunks of `piece` bytes.
inline std::string chunkedPost(const std::string& target, const std::string& body, size_t piece) {
  std::string out = "POST " + target + " HTTP/1.1\r\nHost: localhost\r\nTransfer-Encoding: chunked\r\n\r\n";
  char size[32];
  // Ten bytes in pieces of 4 give chunks of sizes 4, 4 and 2, written in hex, then the zero chunk;
  // an empty body gives only the zero chunk.
  for (size_t at = 0; at < body.size(); at += piece) {
    std::string part = body.substr(at, piece);
    snprintf(size, sizeof(size), "%zx\r\n", part.size());
    out += size + part + "\r\n";
  }
  return out + "0\r\n\r\n";
}

}  // namespace rawhttp
