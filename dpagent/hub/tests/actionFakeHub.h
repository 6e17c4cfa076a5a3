// A stand-in for the hub's port as the action table's reporting threads see
// it: a UDP socket that records every request of the hub client library and
// answers online, data and offline requests with a status it is told.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "hubTestKit.h"

namespace actiontest {

// One request as the fake received it.
struct Request {
  uint16_t type = 0;
  std::vector<hubtest::Field> fields;
  // For data requests: the row's attribute values by name (fields 80/81).
  std::map<std::string, std::string> row;
  uint32_t handle() const {
    for (const auto& f : fields)
      if (f.code == DCH_handle && f.value.size() == 4) return static_cast<uint32_t>(f.asInt32());
    return 0;
  }
  std::string text(int code) const {
    for (const auto& f : fields)
      if (f.code == code) return f.value;
    return "";
  }
  bool has(const std::string& attr) const { return row.count(attr) != 0; }
};

class FakeHub {
 public:
  static constexpr uint32_t kHandle = 77;

  FakeHub() {
    _fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(_fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    _thread = std::thread([this] { serve(); });
  }
  ~FakeHub() {
    release();
    _stop = true;
    _thread.join();
    close(_fd);
  }

  uint16_t port() const { return YQZ0_RetrieveSockPort(_fd); }
  // Status answered to data requests; answer nothing to the next `n` of them.
  void setDataStatus(int32_t status) { _dataStatus = status; }
  void dropNextData(int n) { _dropData = n; }
  // Online replies wait until release().
  void holdOnline() {
    std::lock_guard<std::mutex> l(_m);
    _hold = true;
  }
  void release() {
    std::lock_guard<std::mutex> l(_m);
    _hold = false;
    _cv.notify_all();
  }

  std::vector<Request> requests() {
    std::lock_guard<std::mutex> l(_m);
    return _requests;
  }
  std::vector<Request> requestsOf(uint16_t type) {
    std::vector<Request> out;
    for (auto& r : requests())
      if (r.type == type) out.push_back(r);
    return out;
  }
  // Waits until at least `count` requests of the type arrived.
  bool waitFor(uint16_t type, size_t count, int timeoutMs = 10000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (requestsOf(type).size() < count) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }
  // Every byte every request carried, for secrets checks.
  std::string allBytes() {
    std::lock_guard<std::mutex> l(_m);
    return _bytes;
  }

 private:
  void serve() {
    std::vector<char> buf(65536);
    while (!_stop) {
      if (!hubtest::waitReadable(_fd, 20)) continue;
      sockaddr_in from{};
      socklen_t len = sizeof from;
      const ssize_t n = recvfrom(_fd, buf.data(), buf.size(), 0, reinterpret_cast<sockaddr*>(&from), &len);
      if (n <= 0) continue;
      const std::string bytes(buf.data(), static_cast<size_t>(n));
      Request r;
      r.fields = hubtest::fieldsOf(bytes);
      if (!r.fields.empty() && r.fields[0].code == DCH_requestType && r.fields[0].value.size() == 2)
        r.type = static_cast<uint16_t>(YQZ0_FieldInt16(r.fields[0].value.data()));
      for (size_t i = 0; i + 1 < r.fields.size(); ++i)
        if (r.fields[i].code == DCH_attrName && r.fields[i + 1].code == DCH_attrValue)
          r.row[r.fields[i].value] = r.fields[i + 1].value;
      {
        std::unique_lock<std::mutex> l(_m);
        _requests.push_back(r);
        _bytes += bytes;
        if (r.type == DCH_dp_online) _cv.wait(l, [this] { return !_hold; });
      }
      hubtest::Message reply;
      if (r.type == DCH_dp_online) {
        reply.int32(DCH_status, 0).int32(DCH_handle, static_cast<int32_t>(kHandle));
      } else if (r.type == DCH_dp_data) {
        if (_dropData > 0) {
          --_dropData;
          continue;
        }
        reply.int32(DCH_status, _dataStatus);
      } else {
        reply.int32(DCH_status, 0);
      }
      const std::string out = reply.bytes();
      sendto(_fd, out.data(), out.size(), 0, reinterpret_cast<sockaddr*>(&from), len);
    }
  }

  int _fd = -1;
  std::thread _thread;
  std::atomic<bool> _stop{false};
  std::atomic<int32_t> _dataStatus{0};
  std::atomic<int> _dropData{0};
  std::mutex _m;
  std::condition_variable _cv;
  bool _hold = false;
  std::vector<Request> _requests;
  std::string _bytes;
};

}  // namespace actiontest
