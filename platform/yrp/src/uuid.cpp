// UUIDs: generation, comparison and the text form.
#include <arpa/inet.h>
#include <cstdio>
#include <cstring>
#include <ifaddrs.h>
#include <mutex>
#include <sys/time.h>

#include "yrp.h"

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
