#include "peer_user.h"

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

// One exact look-up of a socket by its addresses; its owner's user.
// `wantLocal` is the address the found socket must have as its own: the
// kernel's datagram look-up reads source and destination the other way
// round from its stream look-up, and the answer says which socket it is.
// `wantRemote`, when given, is the far end it must be connected to (so that
// a listener on the same port does not answer for a connection).
bool askKernel(int protocol, const sockaddr_in& src, const sockaddr_in& dst, const sockaddr_in& wantLocal,
               const sockaddr_in* wantRemote, uid_t* uid) {
  const int fd = socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
  if (fd < 0) return false;
  const timeval wait = {1, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  struct {
    nlmsghdr header;
    inet_diag_req_v2 request;
  } ask;
  memset(&ask, 0, sizeof ask);
  ask.header.nlmsg_len = sizeof ask;
  ask.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  ask.header.nlmsg_flags = NLM_F_REQUEST;
  ask.request.sdiag_family = AF_INET;
  ask.request.sdiag_protocol = static_cast<uint8_t>(protocol);
  ask.request.idiag_states = ~0u;
  ask.request.id.idiag_sport = src.sin_port;
  ask.request.id.idiag_dport = dst.sin_port;
  ask.request.id.idiag_src[0] = src.sin_addr.s_addr;
  ask.request.id.idiag_dst[0] = dst.sin_addr.s_addr;
  ask.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  ask.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  bool found = false;
  if (sendto(fd, &ask, sizeof ask, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) ==
      static_cast<ssize_t>(sizeof ask)) {
    alignas(nlmsghdr) char answer[8192];
    const ssize_t n = recv(fd, answer, sizeof answer, 0);
    // The first message answers: one socket at most matches the request.
    const auto* h = reinterpret_cast<const nlmsghdr*>(answer);
    const size_t want = NLMSG_LENGTH(sizeof(inet_diag_msg));
    if (n > 0 && static_cast<size_t>(n) >= want && h->nlmsg_type == SOCK_DIAG_BY_FAMILY &&
        h->nlmsg_len >= want && h->nlmsg_len <= static_cast<size_t>(n)) {
      const auto* m = static_cast<const inet_diag_msg*>(NLMSG_DATA(h));
      const bool sameAddress = m->id.idiag_src[0] == wantLocal.sin_addr.s_addr || m->id.idiag_src[0] == 0;
      // No inode: no process holds the socket any more (closed, or a
      // time-wait entry, which the kernel shows as root's).
      const bool sameRemote = !wantRemote || (m->id.idiag_dport == wantRemote->sin_port &&
                                              m->id.idiag_dst[0] == wantRemote->sin_addr.s_addr);
      if (m->id.idiag_sport == wantLocal.sin_port && sameAddress && sameRemote && m->idiag_inode != 0) {
        *uid = m->idiag_uid;
        found = true;
      }
    }
  }
  close(fd);
  return found;
}

// An address of a /proc/net table: 8 hex digits (IPv4) or 32 (IPv6, where
// only an IPv4-mapped or unspecified address can be a loopback IPv4 peer).
// *wildcard tells an unspecified address.
bool parseAddress(const char* hex, uint32_t* v4, bool* wildcard) {
  const size_t n = strlen(hex);
  unsigned w[4] = {};
  if (n == 8) {
    if (sscanf(hex, "%8X", &w[3]) != 1) return false;
  } else if (n == 32) {
    if (sscanf(hex, "%8X%8X%8X%8X", &w[0], &w[1], &w[2], &w[3]) != 4) return false;
    const bool mapped = w[0] == 0 && w[1] == 0 && (w[2] == htonl(0xffff));
    const bool unspecified = w[0] == 0 && w[1] == 0 && w[2] == 0 && w[3] == 0;
    if (!mapped && !unspecified) return false;
  } else {
    return false;
  }
  *v4 = w[3];  // the table prints the address's bytes as one host-order word
  *wildcard = w[3] == 0;
  return true;
}

// Scans /proc/net/<name> for a socket whose own address is `peer` (and,
// when `remote` is given, whose far end is `remote`). An exact address wins
// over an unspecified one.
bool scanTable(const char* name, const sockaddr_in& peer, const sockaddr_in* remote, uid_t* uid) {
  char path[64];
  snprintf(path, sizeof path, "/proc/net/%s", name);
  FILE* f = fopen(path, "re");
  if (!f) return false;
  char line[512];
  bool found = false, exact = false;
  const unsigned peerPort = ntohs(peer.sin_port);
  if (!fgets(line, sizeof line, f)) line[0] = '\0';  // the heading
  while (!exact && fgets(line, sizeof line, f)) {
    char localHex[40], remoteHex[40];
    unsigned localPort = 0, remotePort = 0, owner = 0;
    unsigned long inode = 0;
    if (sscanf(line, " %*u: %39[0-9A-Fa-f]:%X %39[0-9A-Fa-f]:%X %*X %*X:%*X %*X:%*X %*X %u %*d %lu", localHex,
               &localPort, remoteHex, &remotePort, &owner, &inode) != 6)
      continue;
    if (localPort != peerPort || inode == 0) continue;  // inode 0: held by no process (see askKernel)
    uint32_t local = 0, far = 0;
    bool localAny = false, farAny = false;
    if (!parseAddress(localHex, &local, &localAny)) continue;
    if (!localAny && local != peer.sin_addr.s_addr) continue;
    if (remote) {
      if (!parseAddress(remoteHex, &far, &farAny) || far != remote->sin_addr.s_addr ||
          remotePort != ntohs(remote->sin_port))
        continue;
    }
    if (found && localAny) continue;
    *uid = owner;
    found = true;
    exact = !localAny;
  }
  fclose(f);
  return found;
}

}  // namespace

bool ycs::tcpPeerUser(const sockaddr_in& peer, const sockaddr_in& local, uid_t* uid, bool netlink) {
  if (netlink && askKernel(IPPROTO_TCP, peer, local, peer, &local, uid)) return true;
  return scanTable("tcp", peer, &local, uid) || scanTable("tcp6", peer, &local, uid);
}

bool ycs::udpPeerUser(const sockaddr_in& peer, const sockaddr_in& server, uid_t* uid, bool netlink) {
  if (netlink && (askKernel(IPPROTO_UDP, server, peer, peer, nullptr, uid) ||
                  askKernel(IPPROTO_UDP, peer, server, peer, nullptr, uid)))
    return true;
  return scanTable("udp", peer, nullptr, uid) || scanTable("udp6", peer, nullptr, uid);
}

bool ycs::connectedPeerUser(int fd, uid_t* uid) {
  sockaddr_in peer{}, local{};
  socklen_t peerLength = sizeof peer, localLength = sizeof local;
  if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerLength) != 0 || peer.sin_family != AF_INET ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localLength) != 0 || local.sin_family != AF_INET)
    return false;
  return tcpPeerUser(peer, local, uid);
}
