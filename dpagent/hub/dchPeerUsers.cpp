/*
 * Finds the local user owning the socket of a loopback peer of the hub. userOf picks the path: a
 * descriptor above 0 is answered from _connections, or else resolved through getsockname and the
 * TCP look-up and then kept until forget drops it. Otherwise the UDP look-up pairs the peer with
 * the hub's port, freshly for each datagram.
 */
#include "dchPeerUsers.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include "peer_user.h"

bool dchPeerUsers::lookUpTcp(const sockaddr_in& peer, const sockaddr_in& local, uid_t* uid, bool netlink) {
  return ycs::tcpPeerUser(peer, local, uid, netlink);
}

bool dchPeerUsers::lookUpUdp(const sockaddr_in& peer, uint16_t hubPort, uid_t* uid, bool netlink) {
  sockaddr_in hub{};
  hub.sin_family = AF_INET;
  hub.sin_addr = peer.sin_addr;  // the hub listens on loopback, where the peer sent
  hub.sin_port = htons(hubPort);
  return ycs::udpPeerUser(peer, hub, uid, netlink);
}

bool dchPeerUsers::userOf(const sockaddr_in& peer, int connectedSock, uint16_t hubPort, uid_t* uid) {
  if (peer.sin_family != AF_INET) return false;
  if (connectedSock > 0) {
    auto it = _connections.find(connectedSock);
    if (it != _connections.end()) {
      *uid = it->second;
      return true;
    }
    sockaddr_in local{};
    socklen_t length = sizeof local;
    if (getsockname(connectedSock, reinterpret_cast<sockaddr*>(&local), &length) != 0 || local.sin_family != AF_INET)
      return false;
    if (!lookUpTcp(peer, local, uid)) return false;
    // Only a successful look-up is kept, so a failed one is tried again on the next request.
    _connections[connectedSock] = *uid;
    return true;
  }
  return lookUpUdp(peer, hubPort, uid);
}

void dchPeerUsers::forget(int connectedSock) { _connections.erase(connectedSock); }
