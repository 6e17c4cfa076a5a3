/*
 * Finds the local user who owns the other end of a connected IPv4 TCP socket by looking up the
 * peer's own socket, the one whose address is our peer address and whose far end is our local
 * address. peerUser reads both addresses from the descriptor and asks the kernel with one
 * sock_diag netlink request. If that fails, it scans /proc/net/tcp and then /proc/net/tcp6, and
 * the first look-up that finds an owned socket gives the uid. A peer on another host has no such
 * socket here, so it gets kUnknownUser.
 */
#include "peer_user.h"

#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace {

// One exact look-up of the TCP socket whose own address is `peer` and whose
// far end is `local`; its owner. A socket no process holds (inode 0: closed,
// or a time-wait entry, which the kernel shows as root's) does not count.
bool askKernel(const sockaddr_in& peer, const sockaddr_in& local, uid_t* uid) {
  const int fd = socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
  if (fd < 0) return false;
  const timeval wait = {1, 0};
  // A one-second receive time-out keeps recv from blocking if the kernel never answers.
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
  ask.request.sdiag_protocol = IPPROTO_TCP;
  // Every TCP state is asked for; ports and addresses go in network order, as the sockaddr_in
  // holds them.
  ask.request.idiag_states = ~0u;
  ask.request.id.idiag_sport = peer.sin_port;
  ask.request.id.idiag_dport = local.sin_port;
  ask.request.id.idiag_src[0] = peer.sin_addr.s_addr;
  ask.request.id.idiag_dst[0] = local.sin_addr.s_addr;
  // With no cookie, the kernel matches the socket by its address tuple alone.
  ask.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  ask.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  bool found = false;
  if (sendto(fd, &ask, sizeof ask, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) ==
      static_cast<ssize_t>(sizeof ask)) {
    alignas(nlmsghdr) char answer[8192];
    const ssize_t n = recv(fd, answer, sizeof answer, 0);
    int left = static_cast<int>(n);
    auto* h = reinterpret_cast<nlmsghdr*>(answer);
    // Only the first message of the answer is read; an error answer has another type and gives
    // false.
    if (n > 0 && NLMSG_OK(h, left) && h->nlmsg_type == SOCK_DIAG_BY_FAMILY &&
        h->nlmsg_len >= NLMSG_LENGTH(sizeof(inet_diag_msg))) {
      const auto* m = static_cast<const inet_diag_msg*>(NLMSG_DATA(h));
      // The answer's tuple is checked again against the one asked for.
      if (m->id.idiag_sport == peer.sin_port && m->id.idiag_src[0] == peer.sin_addr.s_addr &&
          m->id.idiag_dport == local.sin_port && m->id.idiag_dst[0] == local.sin_addr.s_addr &&
          m->idiag_inode != 0) {
        *uid = m->idiag_uid;
        found = true;
      }
    }
  }
  close(fd);
  return found;
}

// An address of a /proc/net table: 8 hex digits, or 32 holding an
// IPv4-mapped address.
bool parseAddress(const char* hex, uint32_t* v4) {
  const size_t n = strlen(hex);
  unsigned w[4] = {};
  if (n == 8) return sscanf(hex, "%8X", v4) == 1;
  if (n != 32 || sscanf(hex, "%8X%8X%8X%8X", &w[0], &w[1], &w[2], &w[3]) != 4) return false;
  // An IPv6 row counts only if it holds an IPv4-mapped address: two zero words, then the ffff
  // marker word as the table prints it.
  if (w[0] != 0 || w[1] != 0 || w[2] != htonl(0xffff)) return false;
  *v4 = w[3];  // the table prints the address's bytes as one host-order word
  return true;
}

bool scanTable(const char* name, const sockaddr_in& peer, const sockaddr_in& local, uid_t* uid) {
  char path[64];
  snprintf(path, sizeof path, "/proc/net/%s", name);
  FILE* f = fopen(path, "re");
  if (f == nullptr) return false;
  char line[512];
  bool found = false;
  // Skips the heading line; an empty file ends the loop at once.
  if (fgets(line, sizeof line, f) == nullptr) line[0] = '\0';  // the heading
  while (!found && fgets(line, sizeof line, f) != nullptr) {
    char ownHex[40], farHex[40];
    unsigned ownPort = 0, farPort = 0, owner = 0;
    unsigned long inode = 0;
    // Row fields: slot, own address:port, far address:port, state, queues, timer, retransmits,
    // uid, time-out, inode. Ports are printed in host order, hence the ntohs below.
    if (sscanf(line, " %*u: %39[0-9A-Fa-f]:%X %39[0-9A-Fa-f]:%X %*X %*X:%*X %*X:%*X %*X %u %*d %lu",
               ownHex, &ownPort, farHex, &farPort, &owner, &inode) != 6)
      continue;
    uint32_t own = 0, far = 0;
    if (inode == 0 || ownPort != ntohs(peer.sin_port) || farPort != ntohs(local.sin_port) ||
        !parseAddress(ownHex, &own) || !parseAddress(farHex, &far) ||
        own != peer.sin_addr.s_addr || far != local.sin_addr.s_addr)
      continue;
    *uid = owner;
    found = true;
  }
  fclose(f);
  return found;
}

}  // namespace

uid_t yrp::peerUser(int fd) {
  sockaddr_in peer{}, local{};
  socklen_t peerLength = sizeof peer, localLength = sizeof local;
  if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerLength) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localLength) != 0 ||
      peer.sin_family != AF_INET || local.sin_family != AF_INET)
    return kUnknownUser;
  uid_t uid = kUnknownUser;
  // Only the look-up that succeeds writes the uid, so kUnknownUser stays when all three fail.
  if (askKernel(peer, local, &uid) || scanTable("tcp", peer, local, &uid) ||
      scanTable("tcp6", peer, local, &uid))
    return uid;
  return kUnknownUser;
}
