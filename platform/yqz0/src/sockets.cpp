// Local IPv4 sockets and host names.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <sys/socket.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

#include "qtr1.h"
#include "yqz0.h"

QTR1_UNIT("yqz0", "06.10");

namespace {

// Copies at most 15 characters and terminates.
void copyCut(char* buffer16, const char* text) {
  size_t n = strlen(text);
  if (n > 15) n = 15;
  memcpy(buffer16, text, n);
  buffer16[n] = '\0';
}

}  // namespace

// Maps an errno value to the matching YQZ0_WSA code; EPIPE is reported as a reset, and unmapped
// values pass through unchanged.
int YQZ0_MapSocketError(int err) {
  switch (err) {
    case EINTR: return YQZ0_WSAEINTR;
    case EAGAIN: return YQZ0_WSAEWOULDBLOCK;
    case EMSGSIZE: return YQZ0_WSAEMSGSIZE;
    case EADDRINUSE: return YQZ0_WSAEADDRINUSE;
    case EADDRNOTAVAIL: return YQZ0_WSAEADDRNOTAVAIL;
    case ENETDOWN: return YQZ0_WSAENETDOWN;
    case ECONNABORTED: return YQZ0_WSAECONNABORTED;
    case ECONNRESET:
    case EPIPE: return YQZ0_WSAECONNRESET;
    case ENOTCONN: return YQZ0_WSAENOTCONN;
    case ETIMEDOUT: return YQZ0_WSAETIMEDOUT;
    case ECONNREFUSED: return YQZ0_WSAECONNREFUSED;
    default: return err;
  }
}

// Creates an IPv4 socket bound to the loopback address only. portNetOrder is already in network
// byte order; 0 lets the system choose, and address then receives the bound address with the
// chosen port. Any kind other than YQZ0_SOCK_STREAM gives a datagram socket. Returns the
// descriptor, or -1 with the mapped error in sockError.
int YQZ0_OpenLocalSocket(int kind, uint16_t portNetOrder, struct sockaddr_in* address, int,
                         int* sockError, int) {
  QTR1_FUNCTION("YQZ0_OpenLocalSocket");
  if (sockError) *sockError = 0;
  const int type = (kind == YQZ0_SOCK_STREAM) ? SOCK_STREAM : SOCK_DGRAM;
  int sock = socket(AF_INET, type | SOCK_CLOEXEC, 0);
  if (sock == 0) {
    // Callers treat socket 0 as "none": move it off descriptor 0.
    const int moved = fcntl(sock, F_DUPFD_CLOEXEC, 1);
    close(sock);
    sock = moved;
  }
  if (sock < 0) {
    if (sockError) *sockError = YQZ0_MapSocketError(errno);
    QTR1_RETURN(-1);
  }
  if (type == SOCK_STREAM) {
    // Lingering connections of an earlier run must not block the port; two
    // listeners still cannot share it on this system.
    const int on = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  }
  sockaddr_in bindAddr{};
  bindAddr.sin_family = AF_INET;
  bindAddr.sin_port = portNetOrder;
  bindAddr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(sock, reinterpret_cast<sockaddr*>(&bindAddr), sizeof bindAddr) != 0) {
    // errno is saved before close can change it.
    const int err = errno;
    close(sock);
    if (sockError) *sockError = YQZ0_MapSocketError(err);
    QTR1_TRACE_IF(QTR1_DETAIL, "bind to port %u failed, errno=%d", ntohs(portNetOrder), err);
    QTR1_RETURN(-1);
  }
  if (address) {
    socklen_t len = sizeof *address;
    getsockname(sock, reinterpret_cast<sockaddr*>(address), &len);
  }
  QTR1_RETURN(sock);
}

// Adds FD_CLOEXEC to the descriptor's existing flags instead of replacing them.
int YQZ0_SetCloExecFlag(int sock) {
  const int flags = fcntl(sock, F_GETFD);
  if (flags < 0) return -1;
  return fcntl(sock, F_SETFD, flags | FD_CLOEXEC) < 0 ? -1 : 0;
}

int YQZ0_CloseTheSocket(int sock) {
  // Descriptor 0 and negative values count as no socket and are not closed.
  if (sock <= 0) return -1;
  return close(sock) == 0 ? 0 : -1;
}

// Returns the bound port in host byte order, or 0 when getsockname fails.
uint16_t YQZ0_RetrieveSockPort(int sock) {
  sockaddr_in addr{};
  socklen_t len = sizeof addr;
  if (getsockname(sock, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return 0;
  return ntohs(addr.sin_port);
}

// Returns 1 only for a non-empty name.
int YQZ0_LocalHostNameString(char* buffer, int size) {
  if (!buffer || size < 2) return 0;
  if (gethostname(buffer, static_cast<size_t>(size)) != 0) return 0;
  // gethostname need not terminate a truncated name, so the last byte is forced to NUL.
  buffer[size - 1] = '\0';
  return buffer[0] != '\0';
}

// Gives at most the first 15 characters of the host name.
int YQZ0_GetLocalComputerName(char* buffer16) {
  char host[256];
  if (!buffer16 || !YQZ0_LocalHostNameString(host, sizeof host)) return 0;
  copyCut(buffer16, host);
  return 1;
}

// System name and release are joined by a space and cut to 15 characters, so "Linux
// 5.15.0-91-generic" becomes "Linux 5.15.0-91".
int YQZ0_GetLocalHostInfo(char* buffer16) {
  struct utsname u;
  if (!buffer16 || uname(&u) != 0) return 0;
  std::string info = std::string(u.sysname) + " " + u.release;
  copyCut(buffer16, info.c_str());
  return 1;
}

// Exactly three dots are required before inet_pton parses the text, so "1.2.3" and "host.example"
// both give 0.
int YQZ0_IsThisAddressString(const char* text) {
  if (!text) return 0;
  in_addr a;
  int dots = 0;
  for (const char* p = text; *p; ++p) dots += (*p == '.');
  return (dots == 3 && inet_pton(AF_INET, text, &a) == 1) ? 3 : 0;
}

// Fills address with the IPv4 address of host and with port converted to network byte order;
// returns 1 on success and 0 otherwise.
int YQZ0_ConvertNameToAddr(const char* host, uint16_t port, struct sockaddr_in* address) {
  QTR1_FUNCTION("YQZ0_ConvertNameToAddr");
  if (!host || !*host || !address) QTR1_RETURN(0);
  memset(address, 0, sizeof *address);
  address->sin_family = AF_INET;
  address->sin_port = htons(port);
  char local[256];
  // "localhost" and this machine's own name, in any letter case, map to loopback without asking
  // the resolver.
  if (strcmp(host, "localhost") == 0 ||
      (YQZ0_LocalHostNameString(local, sizeof local) && strcasecmp(host, local) == 0)) {
    address->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    QTR1_RETURN(1);
  }
  // Dotted numeric addresses are taken as they are.
  if (inet_pton(AF_INET, host, &address->sin_addr) == 1) QTR1_RETURN(1);
  addrinfo hints{};
  hints.ai_family = AF_INET;
  addrinfo* result = nullptr;
  if (getaddrinfo(host, nullptr, &hints, &result) != 0 || !result) {
    QTR1_TRACE_IF(QTR1_ERROR, "Error: unable to resolve host name <%s>", host);
    QTR1_RETURN(0);
  }
  // Only the first IPv4 result is used.
  address->sin_addr = reinterpret_cast<sockaddr_in*>(result->ai_addr)->sin_addr;
  freeaddrinfo(result);
  QTR1_RETURN(1);
}

int YQZ0_WinSockInitialization() {
  // A peer that went away must cost a failed send, not the process.
  struct sigaction current;
  // Only the default action is replaced, so a SIGPIPE handler the program installed stays in
  // place.
  if (sigaction(SIGPIPE, nullptr, &current) == 0 && current.sa_handler == SIG_DFL) {
    signal(SIGPIPE, SIG_IGN);
  }
  // Always returns 0.
  return 0;
}
