// The server's sockets: a dynamic port or the interface's well-known one.
#include <arpa/inet.h>
#include <cerrno>
#include <mutex>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "server_internal.h"

using namespace yrp;

namespace {

std::mutex g_sockMutex;
std::vector<OpenSocket> g_sockets;

void openSocket(uint32_t family, uint32_t port, socket__addr_t* addr, uint32_t* addrLength,
                status__t* st) {
  *st = 0;
  if (!socket__valid_family(family)) {
    *st = socket__s_bad_family;
    return;
  }
  bool stream = family == socket__ip_pipe;
  int fd = socket(AF_INET, (stream ? SOCK_STREAM : SOCK_DGRAM) | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    *st = socket__s_bind_failed;
    return;
  }
  if (stream) {
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
  } else {
    int size = 8 << 20;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof(size));
  }
  sockaddr_in sin{};
  sin.sin_family = AF_INET;
  sin.sin_port = htons(static_cast<uint16_t>(port));
  sin.sin_addr.s_addr = settings().bindAddress;
  if (bind(fd, reinterpret_cast<sockaddr*>(&sin), sizeof(sin)) < 0 ||
      (stream && listen(fd, 128) < 0)) {
    *st = errno == EADDRINUSE ? socket__s_port_in_use : socket__s_bind_failed;
    close(fd);
    return;
  }
  socklen_t len = sizeof(sin);
  getsockname(fd, reinterpret_cast<sockaddr*>(&sin), &len);
  OpenSocket s{family, fd, {}};
  fromSockaddr(family, sin, &s.addr, nullptr);
  {
    std::lock_guard<std::mutex> lock(g_sockMutex);
    g_sockets.push_back(s);
  }
  if (addr != nullptr) *addr = s.addr;
  if (addrLength != nullptr) *addrLength = socket__addr_len;
}

}  // namespace

std::vector<OpenSocket> yrp::openSockets() {
  std::lock_guard<std::mutex> lock(g_sockMutex);
  return g_sockets;
}

void rpc__use_family(uint32_t family, socket__addr_t* addr, uint32_t* addrLength, status__t* st) {
  openSocket(family, 0, addr, addrLength, st);
}

void rpc__use_family_wk(uint32_t family, const rpc__if_spec_t* ifspec, socket__addr_t* addr,
                        uint32_t* addrLength, status__t* st) {
  int slot = rpc__family_slot(family);
  if (ifspec == nullptr || slot < 0 || !socket__valid_family(family)) {
    *st = socket__s_bad_family;
    return;
  }
  uint32_t port = ifspec->port[slot];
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
