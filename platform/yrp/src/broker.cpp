// The process's location-broker table.
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

#include "yrp.h"
#include "yrp_test.h"

namespace {

// A new entry is refused once 1024 are held, but re-registering an existing one still replaces it
// when the table is full.
enum { kMaxBrokerEntries = 1024 };
std::mutex g_brokerMutex;
std::vector<lb__entry_t> g_broker;

}  // namespace

void lb__register(const uuid__t* object, const uuid__t* type, const uuid__t* interfaceId,
                  uint32_t flags, const char* annotation, const socket__addr_t* addr,
                  uint32_t addrLength, lb__entry_t* entry, status__t* st) {
  *st = 0;
  if (addr == nullptr || addrLength < 8 || addrLength > socket__addr_size) {
    *st = socket__s_bad_length;
    return;
  }
  // Zero-filled first, so bytes past the copied address and the annotation are zero; this is what
  // lets lb__unregister compare whole entries bytewise.
  lb__entry_t e{};
  e.object = object != nullptr ? *object : uuid__nil;
  e.obj_type = type != nullptr ? *type : uuid__nil;
  e.obj_interface = interfaceId != nullptr ? *interfaceId : uuid__nil;
  e.flags = flags;
  if (annotation != nullptr) snprintf(e.annotation, sizeof(e.annotation), "%s", annotation);
  memcpy(&e.saddr, addr, addrLength);
  e.saddr_len = addrLength;
  std::lock_guard<std::mutex> lock(g_brokerMutex);
  // Same object, interface, network address and port make a match; type, flags and annotation are
  // then overwritten.
  for (lb__entry_t& old : g_broker) {
    if (uuid__equal(&old.object, &e.object) && uuid__equal(&old.obj_interface, &e.obj_interface) &&
        socket__equal(&old.saddr, old.saddr_len, &e.saddr, e.saddr_len,
                      socket__eq_netaddr | socket__eq_port)) {
      old = e;
      if (entry != nullptr) *entry = e;
      return;
    }
  }
  if (g_broker.size() >= kMaxBrokerEntries) {
    *st = lb__s_database_full;
    return;
  }
  g_broker.push_back(e);
  if (entry != nullptr) *entry = e;
}

void lb__unregister(const lb__entry_t* entry, status__t* st) {
  *st = lb__s_not_registered;
  if (entry == nullptr) return;
  std::lock_guard<std::mutex> lock(g_brokerMutex);
  for (auto it = g_broker.begin(); it != g_broker.end(); ++it) {
    // Only an entry identical to the one lb__register returned matches; after a re-registration
    // changes flags or annotation, older copies no longer match.
    if (memcmp(&*it, entry, sizeof(lb__entry_t)) == 0) {
      g_broker.erase(it);
      *st = 0;
      return;
    }
  }
}

std::vector<lb__entry_t> YRP_TestBrokerEntries() {
  std::lock_guard<std::mutex> lock(g_brokerMutex);
  // Returned by value, so the caller gets a snapshot taken under the lock.
  return g_broker;
}
