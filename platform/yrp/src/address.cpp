// Socket addresses: texts, ports, comparison and the valid families.
#include <arpa/inet.h>
#include <cstdio>
#include <cstdlib>
#include <netdb.h>
#include <string>

#include "yrp_internal.h"

using namespace yrp;

namespace {

// kBrokerPort is the port that socket__set_wk_port gives to well-known index 1; kMaxNameText is
// the longest name text socket__from_name accepts.
enum : uint32_t { kBrokerPort = 135, kMaxNameText = 256 };

// Fills `out` with four network-order IPv4 bytes. A leading '#' is dropped and allows only a
// dotted address; otherwise a dotted address is tried first, then a name lookup restricted to
// IPv4. `out` is written only on success.
bool parseHost(const std::string& host, uint8_t out[4]) {
  std::string h = host;
  if (!h.empty() && h[0] == '#') h = h.substr(1);
  in_addr a{};
  if (!h.empty() && inet_pton(AF_INET, h.c_str(), &a) == 1) {
    memcpy(out, &a, 4);
    return true;
  }
  // The original `host` is tested here, so "#name" fails instead of being looked up, and an empty
  // host or a bare "#" fails too.
  if (h.empty() || host[0] == '#') return false;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  addrinfo* res = nullptr;
  // Only the first address the lookup returns is used.
  if (getaddrinfo(h.c_str(), nullptr, &hints, &res) != 0 || res == nullptr) return false;
  memcpy(out, &reinterpret_cast<sockaddr_in*>(res->ai_addr)->sin_addr, 4);
  freeaddrinfo(res);
  return true;
}

// Lengths from 8 to 104 (socket__addr_size) are accepted; the run time's own length of 16 passes.
bool validLength(uint32_t length) { return length >= 8 && length <= socket__addr_size; }

}  // namespace

uint32_t socket__family_from_name(const char* name, size_t length) {
  std::string n(name, length);
  if (n == "ip") return socket__internet;
  if (n == "ip.pipe") return socket__ip_pipe;
  return 0;
}

const char* socket__family_to_name(uint32_t family) {
  switch (family) {
    case socket__internet: return "ip";
    case socket__ip_pipe: return "ip.pipe";
    default: return nullptr;
  }
}

void socket__from_name(uint32_t family, const char* name, uint32_t nameLength, uint32_t port,
                       socket__addr_t* addr, uint32_t* addrLength, status__t* st) {
  *st = 0;
  if (name == nullptr || addr == nullptr || nameLength > kMaxNameText) {
    *st = socket__s_bad_name;
    return;
  }
  // The text ends at the first NUL or after nameLength bytes, whichever comes first.
  std::string text(name, strnlen(name, nameLength));
  size_t colon = text.find(':');
  uint32_t fam = family;
  if (colon != std::string::npos) {
    fam = socket__family_from_name(text.c_str(), colon);
    // A prefix must name a known family and, when `family` is nonzero, match it: with family
    // ip.pipe, "ip:host" gives socket__s_bad_family.
    if (fam == 0 || (family != 0 && family != fam)) {
      *st = socket__s_bad_family;
      return;
    }
    text = text.substr(colon + 1);
  } else if (family == 0) {
    *st = socket__s_bad_name;
    return;
  }
  if (socket__family_to_name(fam) == nullptr) {
    *st = socket__s_bad_family;
    return;
  }
  size_t bracket = text.find('[');
  if (bracket != std::string::npos) {
    if (text.back() != ']' || bracket + 2 > text.size() - 1 + 1) {
      *st = socket__s_bad_name;
      return;
    }
    std::string digits = text.substr(bracket + 1, text.size() - bracket - 2);
    char* end = nullptr;
    unsigned long p = strtoul(digits.c_str(), &end, 10);
    // strtoul would wrap a negative number to a large value, so a leading '-' is refused outright;
    // empty digits or trailing characters also fail.
    if (digits.empty() || *end != '\0' || digits[0] == '-') {
      *st = socket__s_bad_name;
      return;
    }
    if (p > 65535) {
      *st = socket__s_bad_port;
      return;
    }
    port = static_cast<uint32_t>(p);
    text = text.substr(0, bracket);
  } else if (port > 65535) {
    *st = socket__s_bad_port;
    return;
  }
  // The record is zeroed first, so a host that fails to parse leaves `addr` all zeros.
  memset(addr, 0, sizeof(*addr));
  if (!parseHost(text, addr->host)) {
    *st = socket__s_bad_name;
    return;
  }
  addr->family = static_cast<uint16_t>(fam);
  addr->port = htons(static_cast<uint16_t>(port));
  // The length is always socket__addr_len (16), whatever the input.
  if (addrLength != nullptr) *addrLength = socket__addr_len;
}

void socket__to_numeric_name(const socket__addr_t* addr, uint32_t addrLength, char* name,
                             uint32_t* nameLength, uint32_t* port, status__t* st) {
  *st = 0;
  const char* fam = addr != nullptr ? socket__family_to_name(addr->family) : nullptr;
  // The family is checked before the length, so a null or unknown address reports
  // socket__s_bad_family even when the length is also wrong.
  if (fam == nullptr || !validLength(addrLength)) {
    *st = fam == nullptr ? socket__s_bad_family : socket__s_bad_length;
    return;
  }
  char dotted[INET_ADDRSTRLEN];
  inet_ntop(AF_INET, addr->host, dotted, sizeof(dotted));
  char text[64];
  int n = snprintf(text, sizeof(text), "%s:%s", fam, dotted);
  if (nameLength == nullptr || static_cast<uint32_t>(n) >= *nameLength) {
    *st = socket__s_bad_length;
    return;
  }
  memcpy(name, text, static_cast<size_t>(n) + 1);
  *nameLength = static_cast<uint32_t>(n);
  if (port != nullptr) *port = ntohs(addr->port);
}

void socket__inq_my_netaddr(uint32_t family, socket__addr_t* addr, uint32_t* addrLength,
                            status__t* st) {
  *st = 0;
  if (socket__family_to_name(family) == nullptr) {
    *st = socket__s_bad_family;
    return;
  }
  memset(addr, 0, sizeof(*addr));
  addr->family = static_cast<uint16_t>(family);
  // The host is the configured bind address; the port stays 0 from the memset.
  memcpy(addr->host, &settings().bindAddress, 4);
  if (addrLength != nullptr) *addrLength = socket__addr_len;
}

void socket__set_netaddr(socket__addr_t* addr, uint32_t* addrLength, uint32_t family,
                         const socket__addr_t* net, uint32_t netLength, status__t* st) {
  *st = 0;
  if (socket__family_to_name(family) == nullptr) {
    *st = socket__s_bad_family;
    return;
  }
  if (addr == nullptr || net == nullptr || !validLength(netLength)) {
    *st = socket__s_bad_length;
    return;
  }
  memset(addr, 0, sizeof(*addr));
  addr->family = static_cast<uint16_t>(family);
  // Only the host bytes of `net` are taken; its family and port are ignored.
  memcpy(addr->host, net->host, 4);
  if (addrLength != nullptr) *addrLength = socket__addr_len;
}

void socket__to_name(const socket__addr_t* addr, uint32_t addrLength, char* name,
                     uint32_t* nameLength, uint32_t* port, status__t* st) {
  *st = 0;
  const char* fam = addr != nullptr ? socket__family_to_name(addr->family) : nullptr;
  if (fam == nullptr || !validLength(addrLength)) {
    *st = fam == nullptr ? socket__s_bad_family : socket__s_bad_length;
    return;
  }
  sockaddr_in sin{};
  sin.sin_family = AF_INET;
  memcpy(&sin.sin_addr, addr->host, 4);
  char host[NI_MAXHOST];
  // With flags 0, getnameinfo gives the numeric form when the address has no name, so most
  // failures here come from the resolver itself.
  if (getnameinfo(reinterpret_cast<sockaddr*>(&sin), sizeof sin, host, sizeof host, nullptr, 0,
                  0) != 0) {
    *st = socket__s_bad_name;
    return;
  }
  char text[NI_MAXHOST + 16];
  int n = snprintf(text, sizeof(text), "%s:%s", fam, host);
  if (nameLength == nullptr || n < 0 || static_cast<uint32_t>(n) >= *nameLength) {
    *st = socket__s_bad_length;
    return;
  }
  memcpy(name, text, static_cast<size_t>(n) + 1);
  *nameLength = static_cast<uint32_t>(n);
  if (port != nullptr) *port = ntohs(addr->port);
}

void socket__set_port(socket__addr_t* addr, uint32_t addrLength, uint32_t port, status__t* st) {
  *st = 0;
  if (addr == nullptr || !validLength(addrLength)) {
    *st = socket__s_bad_length;
    return;
  }
  if (port > 65535) {
    *st = socket__s_bad_port;
    return;
  }
  addr->port = htons(static_cast<uint16_t>(port));
}

uint32_t socket__inq_port(const socket__addr_t* addr, uint32_t addrLength, status__t* st) {
  if (st != nullptr) *st = 0;
  if (addr == nullptr || !validLength(addrLength)) {
    if (st != nullptr) *st = socket__s_bad_length;
    return 0;
  }
  return ntohs(addr->port);
}

// Only index 1 is known; socket__set_port then validates the length and writes port 135.
void socket__set_wk_port(socket__addr_t* addr, uint32_t addrLength, uint32_t index, status__t* st) {
  if (index != 1) {
    *st = socket__s_bad_port;
    return;
  }
  socket__set_port(addr, addrLength, kBrokerPort, st);
}

bool socket__equal(const socket__addr_t* a, uint32_t aLength, const socket__addr_t* b,
                   uint32_t bLength, uint32_t flags) {
  // The family is always compared. socket__eq_hostid and socket__eq_netaddr both compare the same
  // four host bytes, and flags 0 compares the family alone.
  if (a == nullptr || b == nullptr || !validLength(aLength) || !validLength(bLength)) return false;
  if (a->family != b->family) return false;
  if ((flags & (socket__eq_hostid | socket__eq_netaddr)) && memcmp(a->host, b->host, 4) != 0)
    return false;
  // Both ports are in network order, so they are compared without conversion.
  if ((flags & socket__eq_port) && a->port != b->port) return false;
  return true;
}

void socket__valid_families(uint32_t* count, uint32_t* families, status__t* st) {
  *st = 0;
  const Settings& s = settings();
  // At most *count families are copied, in the order of the setting; a smaller capacity truncates
  // silently, and the status stays 0.
  uint32_t n = s.familyCount < *count ? s.familyCount : *count;
  for (uint32_t i = 0; i < n; ++i) families[i] = s.families[i];
  *count = n;
}

bool socket__valid_family(uint32_t family) {
  const Settings& s = settings();
  for (uint32_t i = 0; i < s.familyCount; ++i)
    if (s.families[i] == family) return true;
  return false;
}

// These are indices into rpc__if_spec_t::port, used when opening a family's well-known port.
int rpc__family_slot(uint32_t family) {
  switch (family) {
    case socket__internet: return 2;
    case socket__ip_pipe: return 3;
    default: return -1;
  }
}
