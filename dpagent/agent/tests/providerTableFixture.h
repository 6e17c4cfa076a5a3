// Test support for the provider tables: a fake hub on a loopback UDP port
// that the hub client library talks to, a scratch work folder, and the
// agent's settings reset around each test.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "agentRegistries.h"
#include "agentSettings.h"
#include "qkv1.h"
#include "qtr1.h"
#include "vuvi.h"
#include "waitUntil.h"
#include "ygw_test.h"
#include "yqz0.h"

namespace tabletest {

// One datagram the fake hub received, with its sender.
struct Datagram {
  std::vector<char> bytes;
  sockaddr_in from;
};

// A hub that only records requests and sends what the test tells it.
class FakeHub {
 public:
  FakeHub() {
    _fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(_fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    socklen_t len = sizeof(a);
    getsockname(_fd, reinterpret_cast<sockaddr*>(&a), &len);
    _port = ntohs(a.sin_port);
  }
  ~FakeHub() { close(_fd); }
  int port() const { return _port; }

  // The next datagram within waitMs, false when none came.
  bool receive(Datagram* out, int waitMs = 5000) {
    pollfd p{_fd, POLLIN, 0};
    if (poll(&p, 1, waitMs) <= 0) return false;
    char buf[65536];
    socklen_t len = sizeof(out->from);
    ssize_t n = recvfrom(_fd, buf, sizeof(buf), 0, reinterpret_cast<sockaddr*>(&out->from), &len);
    if (n < 0) return false;
    out->bytes.assign(buf, buf + n);
    return true;
  }
  // The next datagram of request type `type`; others are skipped.
  bool receiveRequest(uint16_t type, Datagram* out, int waitMs = 5000) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    while (std::chrono::steady_clock::now() < end) {
      if (!receive(out, 200)) continue;
      if (requestType(*out) == type) return true;
    }
    return false;
  }
  void send(const sockaddr_in& to, const std::vector<char>& bytes) {
    sendto(_fd, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof(to));
  }

  static int requestType(const Datagram& d) {
    std::vector<std::pair<int, std::string>> f = fields(d);
    for (auto& x : f)
      if (x.first == DCH_requestType && x.second.size() >= 2) return YQZ0_FieldInt16(x.second.data());
    return -1;
  }
  // The fields after the length word, in order: (code, value bytes).
  static std::vector<std::pair<int, std::string>> fields(const Datagram& d) {
    std::vector<std::pair<int, std::string>> out;
    if (d.bytes.size() < 4) return out;
    char* pos = const_cast<char*>(d.bytes.data()) + 4;
    const char* end = d.bytes.data() + d.bytes.size();
    for (;;) {
      char* value = nullptr;
      int length = 0;
      uint16_t code = YQZ0_ExtractDataField(&pos, &value, &length, end);
      if (code == 0) break;
      out.emplace_back(code, std::string(value, static_cast<size_t>(length)));
    }
    return out;
  }
  static std::vector<std::string> texts(const Datagram& d, int code) {
    std::vector<std::string> out;
    for (auto& f : fields(d))
      if (f.first == code) out.push_back(f.second);
    return out;
  }

 private:
  int _fd;
  int _port;
};

// A provider data record: source name, control field, then one value per
// attribute (type letter and bytes).
class Record {
 public:
  Record(const std::string& source, int16_t controlField) : _buf(8192) {
    _pos = _buf.data() + 4;
    add(DCH_sourceName, source.data(), static_cast<int>(source.size()), 0);
    add(DCH_controlField, &controlField, 2, 0);
  }
  Record& text(const std::string& v, char letter = 'D') {
    add(DCH_value, v.data(), static_cast<int>(v.size()), letter);
    return *this;
  }
  Record& int32(int32_t v) {
    add(DCH_value, &v, 4, 'A');
    return *this;
  }
  Record& empty(char letter) {
    add(DCH_value, "", -1, letter);
    return *this;
  }
  std::vector<char> bytes() const {
    return std::vector<char>(_buf.data(), static_cast<const char*>(_pos));
  }

 private:
  void add(int code, const void* value, int length, int letter) {
    // A zero length means "dictionary width" to the coder: write an empty
    // field by hand.
    if (length < 0) {
      uint16_t c = htons(static_cast<uint16_t>(code));
      memcpy(_pos, &c, 2);
      _pos[2] = static_cast<char>(letter);
      uint32_t zero = 0;
      memcpy(_pos + 3, &zero, 4);
      _pos += 7;
      uint32_t total = htonl(static_cast<uint32_t>(_pos - _buf.data()));
      memcpy(_buf.data(), &total, 4);
      return;
    }
    _pos += YQZ0_FormatDataField(_buf.data(), _pos, code, value, length, letter);
  }
  std::vector<char> _buf;
  char* _pos;
};

using agenttest::waitUntil;

// Settings, trace sink, framework and hub client library reset; a fake hub
// and a scratch folder for the table list file.
class ProviderTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    QTR1_InstallMemorySink();
    char tmpl[] = "/tmp/provtblXXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    workDir = tmpl;
    setenv("YQZ0_WORK_DIR", workDir.c_str(), 1);
    setenv("YQZA_DCH_ADDR", "127.0.0.1", 1);
    setenv("YQZA_DCH_PORT", std::to_string(hub.port()).c_str(), 1);
    setenv("YQZA_DCH_TIMEOUT", "2", 1);
    YQZ0_ResetProductSpec();
    resetAgentSettings();
    readAgentSettings();
    DCH_api_init();
    YGW_TestReset();
  }
  void TearDown() override {
    YGW_TestReset();
    DCH_api_destroy();
    unsetenv("YQZA_DCH_ADDR");
    unsetenv("YQZA_DCH_PORT");
    unsetenv("YQZA_DCH_TIMEOUT");
    unsetenv("YQZ0_WORK_DIR");
    YQZ0_ResetProductSpec();
    resetAgentSettings();
    QKV1_ClearTestClock();
    QTR1_RemoveMemorySink();
    std::string cmd = "rm -rf '" + workDir + "'";
    if (system(cmd.c_str()) != 0) ADD_FAILURE() << "could not remove " << workDir;
  }
  // Re-reads the settings after a test changed the environment.
  void rereadSettings() {
    resetAgentSettings();
    readAgentSettings();
  }
  bool traced(const std::string& text) {
    for (auto& l : QTR1_TakeLines()) {
      _lines.push_back(l);
    }
    for (auto& l : _lines)
      if (l.find(text) != std::string::npos) return true;
    return false;
  }

  FakeHub hub;
  std::string workDir;
  std::vector<std::string> _lines;
};

}  // namespace tabletest
