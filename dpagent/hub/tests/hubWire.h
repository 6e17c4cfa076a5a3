// The hub's wire format for test peers, the benchmark and the fuzz harness:
// building messages, reading replies, free loopback ports. No GoogleTest.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <string>
#include <vector>

#include "dchProcess.h"
#include "yqz0.h"

namespace hubtest {

// A hub message under construction.
class Message {
 public:
  Message& int16(int code, int16_t v) { return add(code, &v, 2); }
  Message& int32(int code, int32_t v) { return add(code, &v, 4); }
  Message& text(int code, const std::string& t) { return add(code, t.c_str(), static_cast<int>(t.size())); }
  Message& request(uint16_t type) { return int16(DCH_requestType, static_cast<int16_t>(type)); }
  std::string bytes() const { return std::string(_buf.data(), _buf.size()); }

 private:
  Message& add(int code, const void* value, int length) {
    const size_t at = _buf.size();
    _buf.resize(at + YQZ0_FIELD_HEADER + static_cast<size_t>(length));
    YQZ0_FormatDataField(_buf.data(), _buf.data() + at, code, value, length, 0);
    return *this;
  }
  std::vector<char> _buf = std::vector<char>(4, 0);
};

// One decoded field of a reply.
struct Field {
  int code;
  std::string value;
  int32_t asInt32() const { return value.size() == 4 ? YQZ0_FieldInt32(value.data()) : INT32_MIN; }
};

inline std::vector<Field> fieldsOf(const std::string& message) {
  std::vector<Field> out;
  if (message.size() < 4) return out;
  char* pos = const_cast<char*>(message.data()) + 4;
  const char* end = message.data() + std::min<size_t>(message.size(), YQZ0_MessageLength(message.data()));
  char* value;
  int length;
  while (uint16_t code = YQZ0_ExtractDataField(&pos, &value, &length, end))
    out.push_back({code, std::string(value, static_cast<size_t>(length))});
  return out;
}

// The status of a status reply, or INT32_MIN when the reply is not one.
inline int32_t statusOf(const std::string& reply) {
  auto f = fieldsOf(reply);
  return (!f.empty() && f[0].code == DCH_status) ? f[0].asInt32() : INT32_MIN;
}

inline int msLeft(std::chrono::steady_clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// A signal (a fuzzer's time-out alarm among them) ends a poll early; the
// wait goes on until its deadline.
inline bool waitReadable(int fd, int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    pollfd p = {fd, POLLIN, 0};
    const int count = poll(&p, 1, msLeft(deadline));
    if (count >= 0 || errno != EINTR) return count > 0;
  }
}

inline sockaddr_in loopback(uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  return a;
}

// Two free loopback ports' worth of checking: TCP and UDP both bindable.
inline uint16_t freePort(int spacing = 0) {
  for (int attempt = 0; attempt < 200; ++attempt) {
    int t = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = loopback(0);
    bind(t, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(t, reinterpret_cast<sockaddr*>(&a), &len);
    const uint16_t port = ntohs(a.sin_port);
    close(t);
    bool ok = port + spacing <= 65535;
    for (int extra : {0, spacing}) {
      for (int type : {SOCK_STREAM, SOCK_DGRAM}) {
        if (!ok) break;
        int s = socket(AF_INET, type, 0);
        sockaddr_in b = loopback(static_cast<uint16_t>(port + extra));
        ok = bind(s, reinterpret_cast<sockaddr*>(&b), sizeof b) == 0;
        close(s);
      }
    }
    if (ok) return port;
  }
  return 0;
}

// Writes all of `bytes` to a stream socket.
inline bool sendAll(int fd, const std::string& bytes) {
  size_t at = 0;
  while (at < bytes.size()) {
    const ssize_t n = ::send(fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
    if (n <= 0) return false;
    at += static_cast<size_t>(n);
  }
  return true;
}

// One length-prefixed message from a stream socket, or "" when none came
// whole within the time or the peer closed.
inline std::string readMessage(int fd, int timeoutMs) {
  std::string out;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  size_t want = 4;
  while (out.size() < want) {
    if (!waitReadable(fd, msLeft(deadline))) return "";
    char buf[8192];
    const ssize_t n = recv(fd, buf, std::min(sizeof buf, want - out.size()), 0);
    if (n <= 0) return "";
    out.append(buf, static_cast<size_t>(n));
    if (out.size() >= 4 && want == 4) want = YQZ0_MessageLength(out.data());
    if (want < 4) return out;
  }
  return out;
}

// One datagram, or "" when none came within the time.
inline std::string readDatagram(int fd, int timeoutMs) {
  if (!waitReadable(fd, timeoutMs)) return "";
  std::vector<char> buf(65536);
  const ssize_t n = recv(fd, buf.data(), buf.size(), 0);
  return n > 0 ? std::string(buf.data(), static_cast<size_t>(n)) : "";
}

// One attribute group of a registration.
struct Group {
  std::string name, help, type;
  int32_t ttl;
  std::string dpType, clear, reg;
};

// A provider's registration of an application and its groups.
inline std::string registration(const std::string& appl, const std::string& help, const std::vector<Group>& groups) {
  Message m;
  m.request(DCH_dp_register).text(DCH_applName, appl).text(DCH_helpText, help);
  for (const Group& g : groups) {
    m.text(DCH_attrGroup, g.name).text(DCH_helpText, g.help).text(DCH_attributesType, g.type);
    m.int32(DCH_TTL, g.ttl).text(DCH_dpType, g.dpType).text(DCH_clearValues, g.clear).text(DCH_attrRegister, g.reg);
  }
  return m.bytes();
}

}  // namespace hubtest
