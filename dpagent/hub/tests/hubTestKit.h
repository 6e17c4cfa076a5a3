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
    const sockaddr_in a = loopback(port);
    tcp = socket(AF_INET, SOCK_STREAM, 0);
    udp = socket(AF_INET, SOCK_DGRAM, 0);
    EXPECT_EQ(bind(tcp, reinterpret_cast<const sockaddr*>(&a), sizeof a), 0);
    EXPECT_EQ(listen(tcp, 1), 0);
    EXPECT_EQ(bind(udp, reinterpret_cast<const sockaddr*>(&a), sizeof a), 0);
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
    const sockaddr_in a = loopback(port);
    _connected = connect(_fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0;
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
  bool send(const std::string& bytes) { return sendAll(_fd, bytes); }
  // One length-prefixed reply, or "" when none came within the time.
  std::string reply(int timeoutMs = 10000) { return readMessage(_fd, timeoutMs); }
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
    const sockaddr_in a = loopback(0);
    bind(_fd, reinterpret_cast<const sockaddr*>(&a), sizeof a);
    _hub = loopback(hubPort);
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
  std::string datagram(int timeoutMs = 10000) { return readDatagram(_fd, timeoutMs); }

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
      sockaddr_in a = loopback(0);
      if (bind(_udp, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) continue;
      socklen_t len = sizeof a;
      getsockname(_udp, reinterpret_cast<sockaddr*>(&a), &len);
      _tcp = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      if (bind(_tcp, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) continue;
      const sockaddr_in hub = loopback(hubPort);
      _connected = connect(_tcp, reinterpret_cast<const sockaddr*>(&hub), sizeof hub) == 0;
    }
  }
  ~ClientPeer() { reset(); }
  ClientPeer(const ClientPeer&) = delete;
  ClientPeer& operator=(const ClientPeer&) = delete;

  bool connected() const { return _connected; }
  bool send(const std::string& bytes) { return sendAll(_tcp, bytes); }
  // One message from the connection, or "" when none came within the time.
  std::string reply(int timeoutMs = 10000) { return readMessage(_tcp, timeoutMs); }
  // One datagram, or "" when none came within the time.
  std::string datagram(int timeoutMs = 10000) { return readDatagram(_udp, timeoutMs); }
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

// MYAPP's two groups, as the hub tests register them.
inline const std::vector<Group> kMyAppGroups = {
    {"G1", "Group one", "P", 60, "APIS", "N", "@HOST,D,32, , ,Host;LOAD,A,4, , ,Load;"},
    {"G2", "Group two", "K", 0, "APIS", "N", "$ID,S,2, , ,Id;"},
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

// One exchange more before a provider's connection closes: the hub answers
// it after every earlier message, so that what the test read of the hub's
// state is ordered before the dispatcher handles the disconnect, which frees
// what was read (a close alone orders nothing for ThreadSanitizer). Bounded:
// a connection the hub dropped answers nothing.
inline void lastExchange(TcpPeer& peer) {
  if (peer.send(Message().request(DCH_dp_unregister).text(DCH_applName, "NOSUCHAPPL").bytes()))
    (void)peer.reply(5000);
}

// A data client's request for a definition text (DCH_dc_getAppl,
// DCH_dc_getAttrInfo, DCH_dc_getApplHelp); no name: every application.
inline std::string definitionRequest(uint16_t type, const std::string& appl) {
  Message m;
  m.request(type);
  if (!appl.empty()) m.text(DCH_applName, appl);
  return m.bytes();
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

// Waits until `count` trace lines containing `text` were written; the
// number seen when the wait ends.
inline int waitForTraceCount(const std::string& text, int count, std::vector<std::string>* seen,
                             int timeoutMs = 10000) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    for (auto& l : QTR1_TakeLines()) seen->push_back(l);
    const int n = countTrace(*seen, text);
    if (n >= count || std::chrono::steady_clock::now() > deadline) return n;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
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
