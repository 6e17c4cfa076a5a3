// The library's long-lived waiters: status-wait handles and data clients.
// Internal to the hub client library.
//
// Callers hold identifiers, never addresses: an identifier is looked up in
// its table for every call, so a call with a released or unknown identifier
// fails instead of touching freed memory, and a waiter being released while
// another thread still waits on it stays alive until that wait has returned.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "hub_socket.h"

namespace vuvi {

// A waiter with a socket of its own and a self-pipe that wakes its wait.
struct Waiter {
  HubSocket socket;
  WakePipe wake;
  std::mutex waitMutex;  // one wait at a time
  bool ok() const { return socket.ok() && wake.ok(); }
};

struct StatusWait : Waiter {};

struct DataClient : Waiter {
  std::string applName;
  std::string attrGroup;
};

template <typename T>
class HandleTable {
 public:
  uintptr_t add(std::shared_ptr<T> entry) {
    std::lock_guard<std::mutex> lock(_mutex);
    uintptr_t id = _next++;
    _entries[id] = std::move(entry);
    return id;
  }
  std::shared_ptr<T> find(uintptr_t id) {
    std::lock_guard<std::mutex> lock(_mutex);
    auto it = _entries.find(id);
    return it == _entries.end() ? nullptr : it->second;
  }
  std::shared_ptr<T> remove(uintptr_t id) {
    std::lock_guard<std::mutex> lock(_mutex);
    auto it = _entries.find(id);
    if (it == _entries.end()) return nullptr;
    std::shared_ptr<T> entry = std::move(it->second);
    _entries.erase(it);
    return entry;
  }
  std::vector<std::shared_ptr<T>> removeAll() {
    std::lock_guard<std::mutex> lock(_mutex);
    std::vector<std::shared_ptr<T>> all;
    for (auto& e : _entries) all.push_back(std::move(e.second));
    _entries.clear();
    return all;
  }

 private:
  std::mutex _mutex;
  std::map<uintptr_t, std::shared_ptr<T>> _entries;
  uintptr_t _next = 1;  // never reused within a run
};

HandleTable<StatusWait>& statusWaits();
HandleTable<DataClient>& dataClients();

// Withdraws a waiter from the hub (a request with status 0).
void withdrawStatusWait(StatusWait& wait);
void withdrawDataClient(DataClient& client);

}  // namespace vuvi
