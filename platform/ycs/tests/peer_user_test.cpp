// The user behind a real loopback socket: this process's user, by netlink
// and by the /proc tables; nothing for a socket that is gone.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "peer_user.h"

namespace {

sockaddr_in loopback(uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  return a;
}

sockaddr_in ownAddress(int fd) {
  sockaddr_in a{};
  socklen_t length = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length);
  return a;
}

TEST(PeerUsersTest, TheUserOfALoopbackSocketIsItsOwner) {
  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in at = loopback(0);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
  ASSERT_EQ(listen(listener, 5), 0);
  at = ownAddress(listener);
  const int client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_EQ(connect(client, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
  sockaddr_in peer{};
  socklen_t length = sizeof peer;
  const int accepted = accept4(listener, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC);
  ASSERT_GE(accepted, 0);
  const sockaddr_in local = ownAddress(accepted);

  const int datagrams = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in sender = loopback(0);
  ASSERT_EQ(bind(datagrams, reinterpret_cast<sockaddr*>(&sender), sizeof sender), 0);
  sender = ownAddress(datagrams);

  for (bool netlink : {true, false}) {
    SCOPED_TRACE(netlink ? "netlink" : "/proc");
    uid_t uid = 12345;
    EXPECT_TRUE(ycs::tcpPeerUser(peer, local, &uid, netlink));
    EXPECT_EQ(uid, geteuid());
    uid = 12345;
    EXPECT_TRUE(ycs::udpPeerUser(sender, at, &uid, netlink));
    EXPECT_EQ(uid, geteuid());
    // The far end of the connection is not a datagram socket, the server's
    // own side is not the peer.
    uid = 12345;
    EXPECT_FALSE(ycs::tcpPeerUser(local, local, &uid, netlink));
    EXPECT_FALSE(ycs::udpPeerUser(peer, at, &uid, netlink));
    EXPECT_EQ(uid, 12345u);
  }
  uid_t uid = 12345;
  EXPECT_TRUE(ycs::connectedPeerUser(accepted, &uid));
  EXPECT_EQ(uid, geteuid());
  // Not a connected socket.
  EXPECT_FALSE(ycs::connectedPeerUser(listener, &uid));
  EXPECT_FALSE(ycs::connectedPeerUser(-1, &uid));

  // Closed: the datagram socket is gone at once; the connection's closed
  // end lingers in the kernel's table, held by no process.
  close(datagrams);
  close(client);
  for (bool netlink : {true, false}) {
    SCOPED_TRACE(netlink ? "netlink, closed" : "/proc, closed");
    EXPECT_FALSE(ycs::udpPeerUser(sender, at, &uid, netlink));
    EXPECT_FALSE(ycs::tcpPeerUser(peer, local, &uid, netlink));
  }
  EXPECT_FALSE(ycs::connectedPeerUser(accepted, &uid));
  close(accepted);
  close(listener);
}

}  // namespace
