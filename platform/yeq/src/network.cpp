// What the library reports about itself, the network and its interfaces.
#include <ifaddrs.h>
#include <net/if.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <vector>

#include "yeq_internal.h"
#include "yeq1.h"

namespace {

// An up interface's system index, paired with the IPv4 address of its first entry in the
// getifaddrs list.
struct UpInterface {
  unsigned index;
  in_addr address;
};

// Every IPv4 interface that is up, once each (its first address), in the
// system's order.
std::vector<UpInterface> upInterfaces() {
  std::vector<UpInterface> found;
  ifaddrs* all = nullptr;
  // When getifaddrs fails the list comes back empty, so interfaceAddress finds nothing and
  // QueryNetwork and EnumInterfaces report zero interfaces instead of an error.
  if (getifaddrs(&all) != 0) return found;
  for (ifaddrs* a = all; a != nullptr; a = a->ifa_next) {
    if (a->ifa_addr == nullptr || a->ifa_addr->sa_family != AF_INET || !(a->ifa_flags & IFF_UP))
      continue;
    unsigned index = if_nametoindex(a->ifa_name);
    // An index of 0 means the name has no index. Indexes above 0xffff are dropped because
    // EnumInterfaces and QueryProtseq carry them as uint16_t.
    if (index == 0 || index > 0xffff) continue;
    // An interface with several IPv4 addresses has one list entry per address, so only the first
    // entry's address is kept.
    bool seen = std::any_of(found.begin(), found.end(),
                            [index](const UpInterface& u) { return u.index == index; });
    if (!seen) found.push_back({index, reinterpret_cast<sockaddr_in*>(a->ifa_addr)->sin_addr});
  }
  freeifaddrs(all);
  return found;
}

// Copies at most YEQ1_TEXT_MAX - 1 characters and always terminates, so longer texts are cut.
// strncpy alone leaves a text of full length unterminated.
void copyText(char* to, const char* text) {
  strncpy(to, text, YEQ1_TEXT_MAX - 1);
  to[YEQ1_TEXT_MAX - 1] = '\0';
}

}  // namespace

namespace yeq_internal {

// Reads the whole interface list again on every call, so an interface that has gone down since an
// earlier query is no longer found.
bool interfaceAddress(unsigned index, in_addr* out) {
  for (const UpInterface& u : upInterfaces()) {
    if (u.index == index) {
      *out = u.address;
      return true;
    }
  }
  return false;
}

int pollFor(pollfd* fds, unsigned count, uint32_t timeoutMs) {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  // The deadline is kept in milliseconds on the monotonic clock, so a change to the wall clock
  // neither stretches nor cuts the wait. Example: now is 5.250 s and timeoutMs is 100, so the
  // deadline is 5350.
  int64_t deadline = now.tv_sec * 1000LL + now.tv_nsec / 1000000 + timeoutMs;
  for (;;) {
    clock_gettime(CLOCK_MONOTONIC, &now);
    int64_t left = deadline - (now.tv_sec * 1000LL + now.tv_nsec / 1000000);
    // Past the deadline, poll still runs once with 0. Descriptors that are already ready are then
    // reported instead of a bare time-out.
    if (left < 0) left = 0;
    int n = poll(fds, count, static_cast<int>(left));
    // Only a poll interrupted by a signal is retried, with the time left. A result, or any other
    // error, is returned as it stands, with errno set by poll.
    if (n >= 0 || errno != EINTR) return n;
  }
}

}  // namespace yeq_internal

uint32_t YEQ1_QueryImplementation(uint32_t size, YEQ1_Implementation* info) {
  // The caller passes the size of its record, and a smaller one is refused rather than partly
  // filled.
  if (info == nullptr || size < sizeof *info) return YEQ1_ERR_ARGUMENT;
  // Zeroing first leaves every field that is not set below at 0.
  memset(info, 0, sizeof *info);
  info->size = sizeof *info;
  copyText(info->driver, "YEQ1 transport endpoints, UDP over IPv4 on POSIX sockets");
  copyText(info->update, "1.0");
  info->major = 1;
  info->minor = 0;
  return YEQ1_OK;
}

uint32_t YEQ1_QueryNetwork(uint32_t size, YEQ1_Network* info) {
  if (info == nullptr || size < sizeof *info) return YEQ1_ERR_ARGUMENT;
  memset(info, 0, sizeof *info);
  info->size = sizeof *info;
  info->families = 1;    // IPv4
  info->transports = 1;  // datagrams
  size_t n = upInterfaces().size();
  // Capped at YEQ1_MAX_INTERFACES, so it matches the count EnumInterfaces returns when given room
  // for the maximum.
  info->interfaces = static_cast<uint32_t>(std::min<size_t>(n, YEQ1_MAX_INTERFACES));
  info->addressSize = sizeof(sockaddr_in);
  info->protocols = 1;  // UDP
  return YEQ1_OK;
}

uint32_t YEQ1_EnumInterfaces(uint32_t* count, uint16_t* list) {
  // A null list is allowed only together with *count 0. That call stores 0 and does not report how
  // many interfaces exist.
  if (count == nullptr || (list == nullptr && *count > 0)) return YEQ1_ERR_ARGUMENT;
  std::vector<UpInterface> up = upInterfaces();
  uint32_t room = std::min<uint32_t>(*count, YEQ1_MAX_INTERFACES);
  uint32_t n = 0;
  for (const UpInterface& u : up) {
    if (n == room) break;
    // The narrowing loses nothing, because upInterfaces drops every index above 0xffff.
    list[n++] = static_cast<uint16_t>(u.index);
  }
  *count = n;
  return YEQ1_OK;
}

uint32_t YEQ1_QueryProtseq(uint16_t interfaceId, YEQ1_Protseq* info) {
  if (info == nullptr) return YEQ1_ERR_ARGUMENT;
  in_addr address;
  if (!yeq_internal::interfaceAddress(interfaceId, &address)) return YEQ1_ERR_NOT_FOUND;
  memset(info, 0, sizeof *info);
  info->size = sizeof *info;
  info->family = AF_INET;
  info->transport = SOCK_DGRAM;
  info->protocol = IPPROTO_UDP;
  copyText(info->protseq, "ip");
  sockaddr_in in;
  memset(&in, 0, sizeof in);
  in.sin_family = AF_INET;
  in.sin_addr = address;
  // addressLength starts as the room in info->address, and fromSockaddr lowers it to what it
  // wrote. The port stays 0 from the memset.
  info->addressLength = sizeof info->address;
  yeq_internal::fromSockaddr(in, info->address, &info->addressLength);
  return YEQ1_OK;
}
