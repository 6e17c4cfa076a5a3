// Test kit for the hub: a peer that speaks the hub's wire format over TCP
// and UDP, a recording sleep hook and trace helpers (the wire helpers
// without GoogleTest are in hubWire.h).
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "dchProcess.h"
#include "hubWire.h"
#include "ipcSock.h"
#include "qtr1.h"
#include "yqz0.h"
#include "yqza.h"

namespace hubtest {

// Holds a port with both a listening TCP socket and a UDP socket.
struct PortHolder {
  int tcp = -1, udp = -1;
  explicit PortHolder(uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    tcp = socket(AF_INET, SOCK_STREAM, 0);
    udp = socket(AF_INET, SOCK_DGRAM, 0);
    EXPECT_EQ(bind(tcp, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    EXPECT_EQ(listen(tcp, 1), 0);
    EXPECT_EQ(bind(udp, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  }
  ~PortHolder() {
    close(tcp);
    close(udp);
  }
};

// A peer of the hub on its TCP port.
class TcpPeer {
 public:
  explicit TcpPeer(uint16_t port) {
    _fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    _connected = connect(_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  ~TcpPeer() { close(); }
  TcpPeer(const TcpPeer&) = delete;
  TcpPeer& operator=(const TcpPeer&) = delete;

  bool connected() const { return _connected; }
  int fd() const { return _fd; }
  void close() {
    if (_fd >= 0) ::close(_fd);
    _fd = -1;
  }
  bool send(const std::string& bytes) {
    size_t at = 0;
    while (at < bytes.size()) {
      const ssize_t n = ::send(_fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
      if (n <= 0) return false;
      at += static_cast<size_t>(n);
    }
    return true;
  }
  // One length-prefixed reply, or "" when none came within the time.
  std::string reply(int timeoutMs = 10000) {
    std::string out;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    size_t want = 4;
    while (out.size() < want) {
      const int left = static_cast<int>(
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count());
      if (left <= 0 || !waitReadable(_fd, left)) return "";
      char buf[8192];
      const ssize_t n = recv(_fd, buf, std::min(sizeof buf, want - out.size()), 0);
      if (n <= 0) return "";
      out.append(buf, static_cast<size_t>(n));
      if (out.size() >= 4 && want == 4) want = YQZ0_MessageLength(out.data());
      if (want < 4) return out;
    }
    return out;
  }
  // True when the hub closed the connection within the time.
  bool closedByHub(int timeoutMs = 10000) {
    if (!waitReadable(_fd, timeoutMs)) return false;
    char c;
    return recv(_fd, &c, 1, 0) <= 0;
  }

 private:
  int _fd = -1;
  bool _connected = false;
};

// A peer of the hub on its UDP port.
class UdpPeer {
 public:
  explicit UdpPeer(uint16_t hubPort) {
    _fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(_fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    _hub = a;
    _hub.sin_port = htons(hubPort);
  }
  ~UdpPeer() { ::close(_fd); }
  UdpPeer(const UdpPeer&) = delete;
  UdpPeer& operator=(const UdpPeer&) = delete;

  uint16_t port() const { return YQZ0_RetrieveSockPort(_fd); }
  sockaddr_in address() const {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    getsockname(_fd, reinterpret_cast<sockaddr*>(&a), &len);
    return a;
  }
  bool send(const std::string& bytes) {
    return sendto(_fd, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&_hub), sizeof _hub) ==
           static_cast<ssize_t>(bytes.size());
  }
  // One datagram, or "" when none came within the time.
  std::string datagram(int timeoutMs = 10000) {
    if (!waitReadable(_fd, timeoutMs)) return "";
    std::vector<char> buf(65536);
    const ssize_t n = recv(_fd, buf.data(), buf.size(), 0);
    return n > 0 ? std::string(buf.data(), static_cast<size_t>(n)) : "";
  }

 private:
  int _fd = -1;
  sockaddr_in _hub{};
};

// A data client as the hub client library is one: a TCP connection and a
// UDP socket on the same local port, so that the hub's datagram answers to
// requests made over the connection arrive as well.
class ClientPeer {
 public:
  explicit ClientPeer(uint16_t hubPort) {
    for (int attempt = 0; attempt < 50 && !_connected; ++attempt) {
      reset();
      _udp = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      if (bind(_udp, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) continue;
      socklen_t len = sizeof a;
      getsockname(_udp, reinterpret_cast<sockaddr*>(&a), &len);
      _tcp = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      if (bind(_tcp, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) continue;
      sockaddr_in hub = a;
      hub.sin_port = htons(hubPort);
      _connected = connect(_tcp, reinterpret_cast<sockaddr*>(&hub), sizeof hub) == 0;
    }
  }
  ~ClientPeer() { reset(); }
  ClientPeer(const ClientPeer&) = delete;
  ClientPeer& operator=(const ClientPeer&) = delete;

  bool connected() const { return _connected; }
  bool send(const std::string& bytes) {
    size_t at = 0;
    while (at < bytes.size()) {
      const ssize_t n = ::send(_tcp, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
      if (n <= 0) return false;
      at += static_cast<size_t>(n);
    }
    return true;
  }
  // One message from the connection, or "" when none came within the time.
  std::string reply(int timeoutMs = 10000) {
    std::string out;
    size_t want = 4;
    while (out.size() < want) {
      if (!waitReadable(_tcp, timeoutMs)) return "";
      char buf[8192];
      const ssize_t n = recv(_tcp, buf, std::min(sizeof buf, want - out.size()), 0);
      if (n <= 0) return "";
      out.append(buf, static_cast<size_t>(n));
      if (out.size() >= 4 && want == 4) want = YQZ0_MessageLength(out.data());
      if (want < 4) return out;
    }
    return out;
  }
  // One datagram, or "" when none came within the time.
  std::string datagram(int timeoutMs = 10000) {
    if (!waitReadable(_udp, timeoutMs)) return "";
    std::vector<char> buf(65536);
    const ssize_t n = recv(_udp, buf.data(), buf.size(), 0);
    return n > 0 ? std::string(buf.data(), static_cast<size_t>(n)) : "";
  }
  // Closes the connection (the hub sees the peer go).
  void closeConnection() {
    if (_tcp >= 0) ::close(_tcp);
    _tcp = -1;
  }

 private:
  void reset() {
    closeConnection();
    if (_udp >= 0) ::close(_udp);
    _udp = -1;
  }
  int _tcp = -1, _udp = -1;
  bool _connected = false;
};

// One decoded field with its type tag.
struct TaggedField {
  int code;
  char tag;
  std::string value;
};

inline std::vector<TaggedField> taggedFieldsOf(const std::string& message) {
  std::vector<TaggedField> out;
  if (message.size() < 4) return out;
  char* pos = const_cast<char*>(message.data()) + 4;
  const char* end = message.data() + std::min<size_t>(message.size(), YQZ0_MessageLength(message.data()));
  char* value;
  int length;
  char tag = 0;
  while (uint16_t code = YQZ0_ExtractDataField(&pos, &value, &length, end, &tag))
    out.push_back({code, tag, std::string(value, static_cast<size_t>(length))});
  return out;
}

// The text of the first field with that code, or "<none>".
inline std::string fieldText(const std::string& message, int code) {
  for (const Field& f : fieldsOf(message))
    if (f.code == code) return f.value;
  return "<none>";
}

// Records the transport's pauses instead of sleeping.
class SleepRecorder {
 public:
  static void install() {
    clear();
    dchSetSleepHook(&SleepRecorder::record);
  }
  static void remove() { dchSetSleepHook(nullptr); }
  static std::vector<unsigned> taken() {
    std::lock_guard<std::mutex> hold(lock());
    return sleeps();
  }
  static void clear() {
    std::lock_guard<std::mutex> hold(lock());
    sleeps().clear();
  }

 private:
  static void record(unsigned seconds) {
    std::lock_guard<std::mutex> hold(lock());
    sleeps().push_back(seconds);
  }
  static std::mutex& lock() {
    static std::mutex m;
    return m;
  }
  static std::vector<unsigned>& sleeps() {
    static std::vector<unsigned> s;
    return s;
  }
};

// Waits until a trace line containing `text` was written (memory sink).
inline bool waitForTrace(const std::string& text, std::vector<std::string>* seen, int timeoutMs = 10000) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    for (auto& l : QTR1_TakeLines()) seen->push_back(l);
    for (const auto& l : *seen)
      if (l.find(text) != std::string::npos) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

inline int countTrace(const std::vector<std::string>& lines, const std::string& text) {
  return static_cast<int>(std::count_if(lines.begin(), lines.end(),
                                        [&](const std::string& l) { return l.find(text) != std::string::npos; }));
}

// Settings every hub test starts from: a free configured port, no instance,
// no product-specification file, recorded sleeps.
class TransportEnv {
 public:
  void setUp(uint16_t port) {
    for (const char* v : {"YQZA_DCH_PORT", "YQZA_DCH_TIMEOUT", "YQZA_IGNORE_DCH_ERRORS", "YQZA_DCH_IPCTYPE",
                          "YQZ0_PRODUCT_SPEC", "YQZA_DCH_ADDR"})
      unsetenv(v);
    setenv("YQZA_DCH_PORT", std::to_string(port).c_str(), 1);
    YQZ0_ResetProductSpec();
    YQZA_SetInstanceName(nullptr);
    ipcSock::resetEnvVariables();
    SleepRecorder::install();
    QTR1_InstallMemorySink();
  }
  void tearDown() {
    QTR1_RemoveMemorySink();
    QTR1_Reload();
    SleepRecorder::remove();
    YQZA_SetInstanceName(nullptr);
    YQZ0_ResetProductSpec();
    ipcSock::resetEnvVariables();
  }
};

}  // namespace hubtest
