// The local user behind a loopback IPv4 peer, read from the peer's own
// socket in the kernel's socket table: sock_diag over netlink, or
// /proc/net/tcp, tcp6, udp, udp6 where netlink cannot answer. A socket no
// process holds any more (closed, or a time-wait entry, which the kernel
// shows as root's) has no user, and neither has a peer on another host.
//
// Nothing is remembered: a caller that keeps an answer keeps it only as
// long as the connection it was asked for stays open (a datagram sender's
// port may pass to another user the moment its socket is closed).
//
// Each look-up opens its own netlink socket: safe from any thread.
#pragma once

#include <netinet/in.h>
#include <sys/types.h>

namespace ycs {

// The user of a peer whose user is not known; all such peers count as one
// user where a bound is shared per user.
constexpr uid_t kUnknownUser = static_cast<uid_t>(-1);

// The owner of the TCP socket whose own address is `peer` and whose far end
// is `local` (this side of the connection). False when there is none.
// `netlink` false reads the /proc tables only (tests).
bool tcpPeerUser(const sockaddr_in& peer, const sockaddr_in& local, uid_t* uid, bool netlink = true);

// The owner of the datagram socket bound to `peer` that sends to `server`
// (this side's own address and port). False when there is none.
bool udpPeerUser(const sockaddr_in& peer, const sockaddr_in& server, uid_t* uid, bool netlink = true);

// The owner of the far end of the connected TCP socket `fd`. False when it
// cannot be found (not an IPv4 peer on this host, or already closed).
bool connectedPeerUser(int fd, uid_t* uid);

}  // namespace ycs
