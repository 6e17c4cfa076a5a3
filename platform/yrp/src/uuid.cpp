// UUIDs, status texts and the process's location-broker table.
#include <arpa/inet.h>
#include <cstdio>
#include <ifaddrs.h>
#include <mutex>
#include <sys/time.h>
#include <vector>

#include "internal.h"
#include "yrp_test.h"

using namespace yrp;

const uuid__t uuid__nil{};

bool uuid__equal(const uuid__t* a, const uuid__t* b) { return memcmp(a, b, sizeof(uuid__t)) == 0; }

namespace {

// This machine's seven host bytes: its first IPv4 address that is not
// loopback, else four bytes of the machine id; then zeros.
void hostBytes(uint8_t out[7]) {
  memset(out, 0, 7);
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) == 0) {
    for (ifaddrs* i = list; i != nullptr; i = i->ifa_next) {
      if (i->ifa_addr == nullptr || i->ifa_addr->sa_family != AF_INET) continue;
      in_addr a = reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr;
      if ((ntohl(a.s_addr) >> 24) == 127) continue;
      memcpy(out, &a, 4);
      freeifaddrs(list);
      return;
    }
    freeifaddrs(list);
  }
  if (FILE* f = fopen("/etc/machine-id", "r")) {
    char hex[9] = {};
    if (fread(hex, 1, 8, f) == 8)
      for (int i = 0; i < 4; ++i) {
        unsigned v = 0;
        sscanf(hex + 2 * i, "%2x", &v);
        out[i] = static_cast<uint8_t>(v);
      }
    fclose(f);
  }
}

struct StatusText {
  status__t status;
  const char* text;
};
const StatusText kStatusTexts[] = {
    {rpc__s_comm_failure, "communication failure"},
    {rpc__s_not_listening, "server not listening (port refused)"},
    {rpc__s_timeout, "communications timeout"},
    {rpc__s_unknown_if, "unknown interface"},
    {rpc__s_wrong_version, "interface version mismatch"},
    {rpc__s_op_rng_error, "operation number out of range"},
    {rpc__s_body_too_big, "request or reply body too large"},
    {rpc__s_connection_closed, "connection closed by server"},
    {rpc__s_bad_label, "unsupported data representation"},
    {rpc__s_server_busy, "server too busy"},
    {rpc__s_protocol_error, "protocol error in reply"},
    {rpc__s_server_fault, "server fault"},
    {rpc__s_string_too_long, "string too long"},
    {rpc__s_invalid_bound, "invalid array bound"},
    {socket__s_bad_family, "address family not supported"},
    {socket__s_bad_name, "invalid socket address name"},
    {socket__s_bad_port, "port number out of range"},
    {socket__s_port_in_use, "address already in use"},
    {socket__s_bind_failed, "cannot open socket"},
    {socket__s_bad_length, "invalid socket address length"},
    {rpc__s_if_not_registered, "interface not registered"},
    {rpc__s_no_sockets, "no sockets to listen on"},
    {rpc__s_already_listening, "already listening"},
    {rpc__s_bad_handle, "invalid binding handle"},
    {rpc__s_no_wk_port, "no well-known port for the family"},
    {rpc__s_no_memory, "out of memory"},
    {rpc__s_bad_label_local, "unsupported data representation or element kind"},
    {lb__s_database_full, "location broker table full"},
    {lb__s_not_registered, "entry not registered in location broker"},
    {pfm__s_cleanup_set, "cleanup handler set"},
};

enum { kMaxBrokerEntries = 1024 };
std::mutex g_brokerMutex;
std::vector<lb__entry_t> g_broker;

}  // namespace

void uuid__gen(uuid__t* uuid) {
  static std::mutex m;
  static uint64_t last = 0;
  static uint8_t host[7];
  static bool haveHost = false;
  timeval tv;
  gettimeofday(&tv, nullptr);
  uint64_t t = (static_cast<uint64_t>(tv.tv_sec) * 1000000u + static_cast<uint64_t>(tv.tv_usec)) / 4;
  std::lock_guard<std::mutex> lock(m);
  if (!haveHost) {
    hostBytes(host);
    haveHost = true;
  }
  t &= 0xffffffffffffull;
  if (t <= last) t = last + 1;
  last = t;
  uuid->time_high = static_cast<uint32_t>(t >> 16);
  uuid->time_low = static_cast<uint16_t>(t);
  uuid->reserved = 0;
  uuid->family = 2;
  memcpy(uuid->host, host, 7);
}

void uuid__encode(const uuid__t* u, char* text) {
  snprintf(text, 37, "%08x%04x.%02x.%02x.%02x.%02x.%02x.%02x.%02x.%02x", u->time_high, u->time_low,
           u->family, u->host[0], u->host[1], u->host[2], u->host[3], u->host[4], u->host[5],
           u->host[6]);
}

char* error__c_text(status__t status, char* buffer, int size) {
  if (buffer == nullptr || size <= 0) return buffer;
  const char* text = nullptr;
  if (status == 0) text = "success";
  for (const StatusText& s : kStatusTexts)
    if (s.status == status) text = s.text;
  if (text != nullptr)
    snprintf(buffer, static_cast<size_t>(size), "%s", text);
  else
    snprintf(buffer, static_cast<size_t>(size), "unknown status code 0x%08x", status);
  return buffer;
}

void lb__register(const uuid__t* object, const uuid__t* type, const uuid__t* interfaceId,
                  uint32_t flags, const char* annotation, const socket__addr_t* addr,
                  uint32_t addrLength, lb__entry_t* entry, status__t* st) {
  *st = 0;
  if (addr == nullptr || addrLength < 8 || addrLength > socket__addr_size) {
    *st = socket__s_bad_length;
    return;
  }
  lb__entry_t e{};
  e.object = object != nullptr ? *object : uuid__nil;
  e.obj_type = type != nullptr ? *type : uuid__nil;
  e.obj_interface = interfaceId != nullptr ? *interfaceId : uuid__nil;
  e.flags = flags;
  if (annotation != nullptr) snprintf(e.annotation, sizeof(e.annotation), "%s", annotation);
  memcpy(&e.saddr, addr, addrLength);
  e.saddr_len = addrLength;
  std::lock_guard<std::mutex> lock(g_brokerMutex);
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
    if (memcmp(&*it, entry, sizeof(lb__entry_t)) == 0) {
      g_broker.erase(it);
      *st = 0;
      return;
    }
  }
}

std::vector<lb__entry_t> YRP_TestBrokerEntries() {
  std::lock_guard<std::mutex> lock(g_brokerMutex);
  return g_broker;
}
