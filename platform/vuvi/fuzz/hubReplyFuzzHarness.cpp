// The hub's replies as the hub client library reads them. Input: one byte
// that picks the call (provider online, data, offline; the three definition
// texts; a data client's record; a provider status event), one byte for the
// datagram size the reply is cut into (64 to 16,384 bytes, as the hub paces
// long replies), then the reply message itself. A hub on loopback in this
// process receives the call's request and answers from a second socket, as
// the real hub's reply endpoint does. After the reply it sends one well-formed
// message of the kind the waiting calls expect, so that a reply the library
// drops costs no time-out; a watchdog wakes whatever still waits.
// What must hold: each call's result agrees with what it hands out (a handle
// for an accepted online, a terminated text of the given length, a record
// that fits the buffer and is one whole message, an event of six fields).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "client_settings.h"
#include "fuzzTarget.h"
#include "qtr1.h"
#include "vuvi.h"

const size_t kFuzzMaxInput = 2 + 65536;
const char kFuzzTargetName[] = "hub_reply";

namespace {

int udpSocket() {
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

uint16_t portOf(int fd) {
  sockaddr_in a{};
  socklen_t n = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
  return ntohs(a.sin_port);
}

std::string field(uint16_t code, char tag, const std::string& value) {
  std::string f;
  f.push_back(static_cast<char>(code >> 8));
  f.push_back(static_cast<char>(code & 0xFF));
  f.push_back(tag);
  uint32_t n = static_cast<uint32_t>(value.size());
  for (int s = 24; s >= 0; s -= 8) f.push_back(static_cast<char>((n >> s) & 0xFF));
  return f + value;
}

std::string message(const std::string& fields) {
  uint32_t n = static_cast<uint32_t>(fields.size() + 4);
  std::string m;
  for (int s = 24; s >= 0; s -= 8) m.push_back(static_cast<char>((n >> s) & 0xFF));
  return m + fields;
}

// A hub that answers the next request with the datagrams it was given.
class ReplyHub {
 public:
  ReplyHub() : _in(udpSocket()), _out(udpSocket()) {
    if (ok()) _thread = std::thread([this] { run(); });
  }
  ~ReplyHub() {
    _stop = true;
    if (_thread.joinable()) _thread.join();
    if (_in >= 0) close(_in);
    if (_out >= 0) close(_out);
  }
  bool ok() const { return _in >= 0 && _out >= 0; }
  uint16_t port() const { return portOf(_in); }

  void arm(std::string reply, size_t chunk, std::string sentinel) {
    std::lock_guard<std::mutex> g(_mu);
    _reply = std::move(reply);
    _chunk = chunk;
    _sentinel = std::move(sentinel);
    _armed = true;
  }
  void disarm() {
    std::lock_guard<std::mutex> g(_mu);
    _armed = false;
  }

 private:
  void run() {
    char buffer[65536];
    while (!_stop) {
      pollfd p{_in, POLLIN, 0};
      if (poll(&p, 1, 20) <= 0) continue;
      sockaddr_in from{};
      socklen_t n = sizeof from;
      if (recvfrom(_in, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &n) < 0) continue;
      std::string reply, sentinel;
      size_t chunk = 0;
      {
        std::lock_guard<std::mutex> g(_mu);
        if (!_armed) continue;  // a withdrawal: no answer
        _armed = false;
        reply.swap(_reply);
        sentinel.swap(_sentinel);
        chunk = _chunk;
      }
      for (size_t at = 0; at < reply.size(); at += chunk)
        sendto(_out, reply.data() + at, std::min(chunk, reply.size() - at), 0,
               reinterpret_cast<sockaddr*>(&from), n);
      if (!sentinel.empty())
        sendto(_out, sentinel.data(), sentinel.size(), 0, reinterpret_cast<sockaddr*>(&from), n);
    }
  }

  int _in, _out;
  std::atomic<bool> _stop{false};
  std::mutex _mu;
  std::string _reply, _sentinel;
  size_t _chunk = 8192;
  bool _armed = false;
  std::thread _thread;
};

ReplyHub& hub() {
  static ReplyHub* h = [] {
    if (getenv("QTR1_TRACE") == nullptr) {
      setenv("QTR1_TRACE", "0", 1);
      QTR1_Reload();
    }
    auto* made = new ReplyHub;
    setenv("YQZA_DCH_ADDR", "127.0.0.1", 1);
    setenv("YQZA_DCH_PORT", std::to_string(made->port()).c_str(), 1);
    vuvi::setReplyTimeoutMsForTest(5);  // a dropped reply costs no more
    DCH_api_init();
    return made;
  }();
  return *h;
}

// Wakes the waits of the library once `ms` pass without done().
class Watchdog {
 public:
  explicit Watchdog(int ms) : _thread([this, ms] {
      std::unique_lock<std::mutex> l(_mu);
      if (!_cv.wait_for(l, std::chrono::milliseconds(ms), [this] { return _done; })) DCH_api_destroy();
    }) {}
  ~Watchdog() {
    {
      std::lock_guard<std::mutex> g(_mu);
      _done = true;
    }
    _cv.notify_all();
    _thread.join();
  }

 private:
  std::mutex _mu;
  std::condition_variable _cv;
  bool _done = false;
  std::thread _thread;
};

const char* kAppl = "SYSMON";
const char* kGroup = "LOAD";

bool definitionHolds(short rc, int length, char* text, std::string* failure) {
  bool held = true;
  if (rc == DC_STATUS_OK) {
    if (text == nullptr || length < 0 || text[length] != '\0') {
      *failure = "a definition text that is not terminated at its length";
      held = false;
    }
  } else if (text != nullptr || length != 0) {
    *failure = "a failed definition call handed out a text";
    held = false;
  }
  free(text);
  return held;
}

}  // namespace

bool fuzzRunOne(const uint8_t* data, size_t size, std::string* failure) {
  ReplyHub& h = hub();
  if (!h.ok()) {
    *failure = "no hub sockets";
    return false;
  }
  if (size < 2) return true;
  const int call = data[0] % 8;
  const size_t chunk = 64 * (1 + static_cast<size_t>(data[1] % 0x100));
  std::string reply(reinterpret_cast<const char*>(data) + 2, size - 2);
  bool held = true;
  switch (call) {
    case 0: {
      h.arm(reply, chunk, "");
      int status = 0;
      unsigned int handle = 0;
      int rc = dp_online(&status, &handle, kAppl, kGroup, "src1");
      if (rc == DP_OK && (handle == 0 || status != 0)) {
        *failure = "an accepted online without a handle or with a status";
        held = false;
      } else if (rc != DP_OK && handle != 0) {
        *failure = "a failed online handed out a handle";
        held = false;
      } else if (rc == DP_REFUSED && status == 0) {
        *failure = "a refusal with status 0";
        held = false;
      }
      break;
    }
    case 1: {
      int status = 0, fill = 0;
      char* row = nullptr;
      int32_t value = 42;
      dp_formatData(&status, &row, &fill, "Load1", &value, 4, 'A');
      dp_formatData(&status, &row, &fill, "Name", "alpha", 0, 'D');
      h.arm(reply, chunk, "");
      int rc = dp_actionData(&status, 7, 1, &row, 1, 0);
      if (row != nullptr) {
        *failure = "dp_actionData kept the row";
        free(row);
        held = false;
      } else if ((rc == DP_OK) != (status == 0)) {
        *failure = "dp_actionData: result and status disagree";
        held = false;
      }
      break;
    }
    case 2: {
      h.arm(reply, chunk, "");
      int status = 0;
      int rc = dp_offline(&status, 7);
      if ((rc == DP_OK) != (status == 0)) {
        *failure = "dp_offline: result and status disagree";
        held = false;
      }
      break;
    }
    case 3:
    case 4:
    case 5: {
      h.arm(reply, chunk, "");
      int length = 0;
      char* text = nullptr;
      short rc = call == 3   ? dc_getApplications(&length, &text, nullptr, 0)
                 : call == 4 ? dc_getApplAttributes(&length, &text, kAppl, 0)
                             : dc_getApplHelp(&length, &text, kAppl, 0);
      held = definitionHolds(rc, length, text, failure);
      break;
    }
    case 6: {
      const std::string sentinel = message(field(80, 'T', "Load1") + field(81, 'B', std::string("\x2a\0\0\0", 4)));
      h.arm(reply, chunk, sentinel);
      DCdataClient* client = dc_waitOnDataInitialize(kAppl, kGroup);
      if (client == nullptr) break;
      static char buffer[32768];
      int rc;
      {
        Watchdog dog(100);
        rc = dc_waitOnData(client, buffer, sizeof buffer);
      }
      if (rc == 0) {
        uint32_t announced = (uint32_t(uint8_t(buffer[0])) << 24) | (uint32_t(uint8_t(buffer[1])) << 16) |
                             (uint32_t(uint8_t(buffer[2])) << 8) | uint8_t(buffer[3]);
        if (announced < 4 || announced > sizeof buffer) {
          *failure = "a record handed out whose length is " + std::to_string(announced);
          held = false;
        }
      }
      h.disarm();
      dc_waitOnDataDestroy(client);
      break;
    }
    default: {
      const std::string sentinel =
          message(field(32, 'T', kAppl) + field(35, 'T', kGroup) + field(34, 'T', "src1") +
                  field(16, 'I', std::string("\x15\x10", 2)));
      h.arm(reply, chunk, sentinel);
      DCstatusHandle handle = dc_waitForDPStatusInitialize();
      if (handle == 0) break;
      char* text;
      {
        Watchdog dog(100);
        text = dc_waitForDPStatus(handle);
      }
      if (text != nullptr && std::count(text, text + strlen(text), ',') < 5) {
        *failure = std::string("a status event of fewer than six fields: ") + text;
        held = false;
      }
      h.disarm();
      DCH_api_destroy();
      break;
    }
  }
  h.disarm();
  return held;
}
