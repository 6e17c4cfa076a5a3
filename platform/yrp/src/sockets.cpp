// The server's sockets: a dynamic port or the interface's well-known one.
#include <cstdlib>
#include <string>
#include <arpa/inet.h>
#include <cerrno>
#include <mutex>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "server_internal.h"

using namespace yrp;

namespace {

// Guards g_sockets: adoptSocket appends and openSockets copies under it, so sockets may be opened
// on one thread while the listen reads the list on another.
std::mutex g_sockMutex;
// Every socket handed to the listen, in the order adopted; nothing here ever removes one.
std::vector<OpenSocket> g_sockets;

// Opens an IPv4 socket for a valid family: a listening stream socket (backlog 128) for
// socket__ip_pipe, a datagram socket for any other. With port 0 the system picks the port, and
// getsockname reads back the one actually bound, which fromSockaddr puts into out->addr. On any
// failure the descriptor is closed, *out is left untouched and only a status comes back.
status__t openAt(uint32_t family, uint32_t host, uint32_t port, OpenSocket* out) {
  if (!socket__valid_family(family)) return socket__s_bad_family;
  bool stream = family == socket__ip_pipe;
  int fd = socket(AF_INET, (stream ? SOCK_STREAM : SOCK_DGRAM) | SOCK_CLOEXEC, 0);
  if (fd < 0) return socket__s_bind_failed;
  if (stream) {
    int one = 1;
    // SO_REUSEADDR lets a stream port be bound again while connections from an earlier socket on
    // it still linger in the kernel.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
  } else {
    // Asks for an 8 MiB receive buffer (8 << 20) on datagram sockets, so bursts of requests wait
    // in the kernel while workers are busy; the kernel may grant less.
    int size = 8 << 20;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof(size));
  }
  sockaddr_in sin{};
  sin.sin_family = AF_INET;
  sin.sin_port = htons(static_cast<uint16_t>(port));
  sin.sin_addr.s_addr = host;
  if (bind(fd, reinterpret_cast<sockaddr*>(&sin), sizeof(sin)) < 0 ||
      (stream && listen(fd, 128) < 0)) {
    // errno is read before close(), which could change it. Only EADDRINUSE is reported as a taken
    // port; every other failure is bind_failed.
    status__t st = errno == EADDRINUSE ? socket__s_port_in_use : socket__s_bind_failed;
    close(fd);
    return st;
  }
  socklen_t len = sizeof(sin);
  getsockname(fd, reinterpret_cast<sockaddr*>(&sin), &len);
  *out = OpenSocket{family, fd, {}};
  fromSockaddr(family, sin, &out->addr, nullptr);
  return 0;
}

// Opens at the configured bind address. The socket is adopted, and addr and addrLength are
// written, only on success; on failure only *st is set.
void openSocket(uint32_t family, uint32_t port, socket__addr_t* addr, uint32_t* addrLength,
                status__t* st) {
  OpenSocket s{};
  *st = openAt(family, settings().bindAddress, port, &s);
  if (*st != 0) return;
  adoptSocket(s);
  if (addr != nullptr) *addr = s.addr;
  if (addrLength != nullptr) *addrLength = socket__addr_len;
}

}  // namespace

status__t yrp::openUnlisted(uint32_t family, uint32_t host, uint32_t port, OpenSocket* out) {
  return openAt(family, host, port, out);
}

void yrp::adoptSocket(const OpenSocket& s) {
  std::lock_guard<std::mutex> lock(g_sockMutex);
  g_sockets.push_back(s);
}

std::vector<OpenSocket> yrp::openSockets() {
  std::lock_guard<std::mutex> lock(g_sockMutex);
  return g_sockets;
}

namespace {

// YRP_FAIL_FAMILY = "family[:status]": the family (number or name) whose use
// fails, and the status (a number in C notation). Read at every call: tests
// set it per process.
bool failFamily(uint32_t family, status__t* st) {
  const char* v = getenv("YRP_FAIL_FAMILY");
  if (v == nullptr || *v == '\0') return false;
  std::string text(v);
  size_t colon = text.find(':');
  std::string name = text.substr(0, colon);
  char* end = nullptr;
  unsigned long number = strtoul(name.c_str(), &end, 0);
  // The family text counts as a number only if strtoul consumes all of it, in any C base: "0x11:5"
  // fails family 0x11 with status 5. Otherwise the whole text before the colon is looked up as a
  // name.
  uint32_t failing = (end != name.c_str() && *end == '\0')
                         ? static_cast<uint32_t>(number)
                         : socket__family_from_name(name.c_str(), name.size());
  // A parsed family of 0 matches nothing, so the variable has no effect.
  if (failing == 0 || failing != family) return false;
  *st = socket__s_cannot_use_family;
  if (colon != std::string::npos) {
    std::string code = text.substr(colon + 1);
    unsigned long n = strtoul(code.c_str(), &end, 0);
    // The status after the colon is used only if all of it parses as a nonzero number that fits 32
    // bits. Otherwise socket__s_cannot_use_family stays: "17:abc" and "17:0" both fail family 17
    // with it.
    if (end != code.c_str() && *end == '\0' && n != 0 && n <= 0xffffffffUL)
      *st = static_cast<status__t>(n);
  }
  return true;
}

}  // namespace

void rpc__use_family(uint32_t family, socket__addr_t* addr, uint32_t* addrLength, status__t* st) {
  if (failFamily(family, st)) return;
  // Port 0 here means the system picks the port, which is returned through addr.
  openSocket(family, 0, addr, addrLength, st);
}

void rpc__use_family_wk(uint32_t family, const rpc__if_spec_t* ifspec, socket__addr_t* addr,
                        uint32_t* addrLength, status__t* st) {
  int slot = rpc__family_slot(family);
  // A null ifspec, a family with no slot (negative) or an invalid family all give bad_family
  // before ifspec->port is read.
  if (ifspec == nullptr || slot < 0 || !socket__valid_family(family)) {
    *st = socket__s_bad_family;
    return;
  }
  uint32_t port = ifspec->port[slot];
  // A zero in the interface's port table means it has no well-known port for this family.
  if (port == 0) {
    *st = rpc__s_no_wk_port;
    return;
  }
  if (failWkPort(port)) {
    *st = socket__s_port_in_use;
    return;
  }
  openSocket(family, port, addr, addrLength, st);
}
