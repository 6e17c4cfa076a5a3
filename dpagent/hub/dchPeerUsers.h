// The local user behind a loopback peer of the hub, read from the peer's
// own socket in the kernel's socket table (ycs peer_user.h): the user that
// owns the socket a request came from.
//
// Answers are kept per TCP connection until forget() (the connection's
// descriptor stays open until then, so its number cannot pass to another
// peer meanwhile). A datagram's sender is looked up for each datagram: its
// port may pass to another user the moment its socket is closed, so nothing
// is remembered for an address.
//
// Dispatcher thread only; no locks.
#pragma once

#include <netinet/in.h>
#include <sys/types.h>

#include <cstdint>
#include <unordered_map>

class dchPeerUsers {
 public:
  dchPeerUsers() = default;
  dchPeerUsers(const dchPeerUsers&) = delete;
  dchPeerUsers& operator=(const dchPeerUsers&) = delete;

  // The user owning the socket of `peer`: the far end of the connection
  // `connectedSock` when it is above 0, else the datagram socket that sent
  // to the hub's UDP port `hubPort`. False when no such socket is found
  // (not a local peer, or already closed).
  bool userOf(const sockaddr_in& peer, int connectedSock, uint16_t hubPort, uid_t* uid);
  // The connection is closed: its answer is dropped.
  void forget(int connectedSock);

  // Uncached look-ups, with and without netlink (tests).
  static bool lookUpTcp(const sockaddr_in& peer, const sockaddr_in& local, uid_t* uid, bool netlink = true);
  static bool lookUpUdp(const sockaddr_in& peer, uint16_t hubPort, uid_t* uid, bool netlink = true);

 private:
  std::unordered_map<int, uid_t> _connections;
};
