// The socket transport on its own: what the server endpoint queues for what
// its peers send, how the reply endpoint sends, and how the port is chosen.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <ctime>
#include <memory>
#include <random>
#include <set>

#include "hubTestKit.h"
#include "ipcSock.h"

using namespace hubtest;

namespace {

struct Queued {
  std::string bytes;
  std::string name;
  int sock = -1;
  bool control = false;
  sockaddr_in from{};
};

class SocketEndpointTest : public ::testing::Test {
 protected:
  void SetUp() override {
    port = freePort();
    ASSERT_NE(port, 0);
    env.setUp(port);
  }
  void TearDown() override {
    server.reset();
    free(buffer);
    env.tearDown();
  }
  void startServer() {
    server = std::make_unique<ipcSock>(DCH_SERVICE_SERVER, 0, 0);
    ASSERT_EQ(server->getError(), 0);
    Queued ready = take();
    ASSERT_TRUE(ready.control);
    ASSERT_EQ(ready.bytes, DCH_SERVER_READY);
  }
  Queued take() {
    Queued q;
    char addr[256] = {};
    int addrLen = 0;
    char name[256] = {};
    const int n = server->ipc_get_data(&buffer, &size, addr, &addrLen, name, &q.sock, &q.control);
    if (n >= 0) q.bytes.assign(buffer, static_cast<size_t>(n));
    q.name = name;
    memcpy(&q.from, addr, sizeof q.from);
    return q;
  }

  uint16_t port = 0;
  TransportEnv env;
  std::unique_ptr<ipcSock> server;
  char* buffer = nullptr;
  int size = 0;
};

TEST_F(SocketEndpointTest, BindsTheConfiguredPortOnLoopbackOnly) {
  startServer();
  EXPECT_EQ(server->sockPortTCP(), port);
  EXPECT_EQ(YQZ0_RetrieveSockPort(server->getSockUDP()), port);
  for (int s : {server->getSockTCP(), server->getSockUDP()}) {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    ASSERT_EQ(getsockname(s, reinterpret_cast<sockaddr*>(&a), &len), 0);
    EXPECT_EQ(a.sin_addr.s_addr, htonl(INADDR_LOOPBACK));
  }
  EXPECT_EQ(SleepRecorder::taken(), std::vector<unsigned>{2});
}

TEST_F(SocketEndpointTest, ALargeMessageInOneWriteIsQueuedWhole) {
  startServer();
  std::string big = Message().request(DCH_dp_register).text(DCH_attrRegister, std::string(10000 - 4 - 9 - 7, 'r')).bytes();
  ASSERT_EQ(big.size(), 10000u);
  TcpPeer peer(port);
  ASSERT_TRUE(peer.send(big));
  Queued q = take();
  EXPECT_FALSE(q.control);
  EXPECT_EQ(q.bytes, big);
  EXPECT_EQ(q.name, "127.0.0.1");
  EXPECT_GT(q.sock, 0);
}

TEST_F(SocketEndpointTest, TwoMessagesInOneWriteAskForAResend) {
  startServer();
  const std::string one = Message().request(DCH_dp_register).bytes();
  TcpPeer peer(port);
  ASSERT_TRUE(peer.send(one + one));
  Queued q = take();
  EXPECT_TRUE(q.control);
  EXPECT_EQ(q.bytes, DCH_RESEND);
  EXPECT_EQ(q.name, "127.0.0.1");
}

TEST_F(SocketEndpointTest, ALengthPrefixSplitOverTwoWritesIsJoined) {
  startServer();
  const std::string msg = Message().request(DCH_dp_online).text(DCH_applName, "APP").bytes();
  TcpPeer peer(port);
  ASSERT_TRUE(peer.send(msg.substr(0, 2)));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_TRUE(peer.send(msg.substr(2)));
  Queued q = take();
  EXPECT_FALSE(q.control);
  EXPECT_EQ(q.bytes, msg);
}

TEST_F(SocketEndpointTest, MessagesArriveInPiecesFromSeveralPeersAtOnce) {
  startServer();
  // A message announced as 200 bytes of which six come, and nothing more
  // for now: the others are served meanwhile.
  TcpPeer stalled(port);
  const std::string partial = Message().request(DCH_dp_register).text(DCH_attrRegister, std::string(200 - 4 - 9 - 7, 'p')).bytes();
  ASSERT_EQ(partial.size(), 200u);
  ASSERT_TRUE(stalled.send(partial.substr(0, 6)));
  TcpPeer other(port);
  UdpPeer datagrams(port);
  const std::string msg = Message().request(DCH_dp_online).text(DCH_applName, "APP").bytes();
  ASSERT_TRUE(other.send(msg));
  Queued q = take();
  EXPECT_FALSE(q.control);
  EXPECT_EQ(q.bytes, msg);
  ASSERT_TRUE(datagrams.send(msg));
  q = take();
  EXPECT_EQ(q.bytes, msg);
  EXPECT_EQ(q.sock, 0);
  // Two large messages sent piece by piece, in turns, on two connections;
  // each is queued whole once its last piece has come.
  TcpPeer second(port);
  const std::string big = Message().request(DCH_dp_register).text(DCH_attrRegister, std::string(9000, 'b')).bytes();
  for (size_t at = 0; at < big.size(); at += 3000) {
    ASSERT_TRUE(other.send(big.substr(at, 3000)));
    ASSERT_TRUE(second.send(big.substr(at, 3000)));
  }
  std::set<int> from;
  for (int i = 0; i < 2; ++i) {
    q = take();
    EXPECT_FALSE(q.control);
    EXPECT_EQ(q.bytes, big);
    from.insert(q.sock);
  }
  EXPECT_EQ(from.size(), 2u);
  // The stalled message, completed at last, is queued as sent.
  ASSERT_TRUE(stalled.send(partial.substr(6)));
  q = take();
  EXPECT_FALSE(q.control);
  EXPECT_EQ(q.bytes, partial);
}

TEST_F(SocketEndpointTest, AClosedConnectionKeepsItsDescriptorUntilReleased) {
  startServer();
  TcpPeer peer(port);
  ASSERT_TRUE(peer.send(Message().request(DCH_dp_register).bytes()));
  Queued request = take();
  ASSERT_GT(request.sock, 0);
  peer.close();
  Queued q = take();
  EXPECT_TRUE(q.control);
  EXPECT_EQ(q.bytes, DCH_DISCONNECT);
  EXPECT_EQ(q.sock, request.sock);
  // Still open: a new peer cannot be given this number while the old peer's
  // messages may still be waiting to be answered.
  EXPECT_NE(fcntl(q.sock, F_GETFD), -1);
  server->releaseConnection(q.sock);
  EXPECT_EQ(fcntl(q.sock, F_GETFD), -1);
}

TEST_F(SocketEndpointTest, DatagramsAreQueuedAsTheyCameWithTheSender) {
  startServer();
  UdpPeer peer(port);
  // A length prefix that promises more than the datagram holds.
  std::string msg = Message().request(DCH_dp_register).bytes();
  msg[2] = 0x13;
  ASSERT_TRUE(peer.send(msg));
  Queued q = take();
  EXPECT_FALSE(q.control);
  EXPECT_EQ(q.bytes, msg);
  EXPECT_EQ(q.sock, 0);
  EXPECT_EQ(q.from.sin_port, htons(peer.port()));
  // Peers cannot forge the endpoint's own control messages.
  ASSERT_TRUE(peer.send(DCH_DISCONNECT));
  q = take();
  EXPECT_FALSE(q.control);
}

TEST_F(SocketEndpointTest, AMessageAnnouncedTooLongDropsTheConnection) {
  startServer();
  TcpPeer greedy(port);
  std::string header(4, '\0');
  const uint32_t tenMB = htonl(10 * 1024 * 1024);
  memcpy(&header[0], &tenMB, 4);
  ASSERT_TRUE(greedy.send(header + std::string(4000, 'x')));
  Queued q = take();
  EXPECT_TRUE(q.control);
  EXPECT_EQ(q.bytes, DCH_DISCONNECT);
  server->releaseConnection(q.sock);
  EXPECT_TRUE(greedy.closedByHub());
}

TEST_F(SocketEndpointTest, TheSixtyFifthConnectionIsClosedAndTheOthersServed) {
  startServer();
  std::vector<std::unique_ptr<TcpPeer>> peers;
  for (int i = 0; i < IPC_MAX_CONNECTIONS; ++i) {
    peers.push_back(std::make_unique<TcpPeer>(port));
    ASSERT_TRUE(peers.back()->connected());
    // One message each, so that every connection is known to hold a slot.
    ASSERT_TRUE(peers.back()->send(Message().request(DCH_dp_register).int32(DCH_TTL, i).bytes()));
    Queued q = take();
    ASSERT_FALSE(q.control) << i;
  }
  TcpPeer extra(port);
  ASSERT_TRUE(extra.connected());
  EXPECT_TRUE(extra.closedByHub());
  // The connection in the last slot is still served.
  ASSERT_TRUE(peers.back()->send(Message().request(DCH_dp_online).bytes()));
  Queued q = take();
  EXPECT_FALSE(q.control);
  auto fields = fieldsOf(q.bytes);
  ASSERT_EQ(fields.size(), 1u);
  EXPECT_EQ(fields[0].code, DCH_requestType);
  EXPECT_EQ(YQZ0_FieldInt16(fields[0].value.data()), static_cast<int16_t>(DCH_dp_online));
}

TEST_F(SocketEndpointTest, APeerConnectingAsAnotherLeavesTakesTheFreedSlot) {
  startServer();
  std::vector<std::unique_ptr<TcpPeer>> peers;
  for (int i = 0; i < IPC_MAX_CONNECTIONS; ++i) {
    peers.push_back(std::make_unique<TcpPeer>(port));
    ASSERT_TRUE(peers.back()->send(Message().request(DCH_dp_register).int32(DCH_TTL, i).bytes()));
    ASSERT_FALSE(take().control) << i;
  }
  // The close and the new connection reach the server together; the
  // closed connection's slot must go to the newcomer.
  for (int round = 0; round < 3; ++round) {
    peers[round]->close();
    auto next = std::make_unique<TcpPeer>(port);
    ASSERT_TRUE(next->connected());
    ASSERT_TRUE(next->send(Message().request(DCH_dp_online).int32(DCH_TTL, round).bytes()));
    Queued gone = take();
    ASSERT_TRUE(gone.control) << round;
    EXPECT_EQ(gone.bytes, DCH_DISCONNECT);
    server->releaseConnection(gone.sock);
    ASSERT_FALSE(next->closedByHub(200)) << "newcomer turned away in round " << round;
    Queued q = take();
    EXPECT_FALSE(q.control);
    auto fields = fieldsOf(q.bytes);
    ASSERT_EQ(fields.size(), 2u);
    EXPECT_EQ(YQZ0_FieldInt16(fields[0].value.data()), static_cast<int16_t>(DCH_dp_online));
    peers[round] = std::move(next);
  }
}

TEST_F(SocketEndpointTest, UdpRepliesAreSentInPacedDatagrams) {
  ipcSock reply(DCH_SERVICE_CLIENT, 1, 0);
  ASSERT_EQ(reply.getError(), 0);
  UdpPeer receiver(port);
  sockaddr_in to = receiver.address();
  reply.setClientAddr(&to, sizeof to);
  std::string message(20000, 'd');
  SleepRecorder::clear();
  ASSERT_EQ(reply.ipcWrite(message.data(), static_cast<int>(message.size()), 0), 20000);
  std::vector<size_t> sizes;
  std::string joined;
  for (int i = 0; i < 3; ++i) {
    std::string d = receiver.datagram();
    sizes.push_back(d.size());
    joined += d;
  }
  EXPECT_EQ(sizes, (std::vector<size_t>{8192, 8192, 3616}));
  EXPECT_EQ(joined, message);
  EXPECT_EQ(SleepRecorder::taken(), (std::vector<unsigned>{1, 1}));
}

class PortChoiceTest : public SocketEndpointTest {};

// A port taken (listening TCP and UDP socket) and the port `spacing` above it
// kept for the code under test, both below 32768, outside the range the
// system hands out to other traffic. The second one's TCP socket is bound
// with SO_REUSEADDR, as the hub binds its own, so that the hub can bind it
// while it is held; its UDP socket (the hub's has no SO_REUSEADDR) is let go
// just before the hub binds.
struct HeldPortPair {
  explicit HeldPortPair(int spacing) {
    std::mt19937 pick(static_cast<unsigned>(getpid()) ^ static_cast<unsigned>(time(nullptr)));
    for (int attempt = 0; attempt < 500 && !taken; ++attempt) {
      const uint16_t candidate = static_cast<uint16_t>(20000 + pick() % (32768 - 20000 - spacing));
      int held[4] = {bound(SOCK_STREAM, candidate, false), bound(SOCK_DGRAM, candidate, false),
                     bound(SOCK_STREAM, static_cast<uint16_t>(candidate + spacing), true),
                     bound(SOCK_DGRAM, static_cast<uint16_t>(candidate + spacing), false)};
      if (held[0] >= 0 && held[1] >= 0 && held[2] >= 0 && held[3] >= 0 && listen(held[0], 1) == 0) {
        base = candidate;
        memcpy(fds, held, sizeof fds);
        taken = true;
      } else {
        for (int fd : held)
          if (fd >= 0) close(fd);
      }
    }
  }
  ~HeldPortPair() {
    for (int fd : fds)
      if (fd >= 0) close(fd);
  }
  // Lets the kept port's UDP socket go: the hub binds it next.
  void yieldDatagramPort() {
    close(fds[3]);
    fds[3] = -1;
  }
  static int bound(int type, uint16_t port, bool reuse) {
    const int fd = socket(AF_INET, type | SOCK_CLOEXEC, 0);
    const int on = 1;
    if (reuse) setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    const sockaddr_in a = loopback(port);
    if (bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0) return fd;
    close(fd);
    return -1;
  }
  bool taken = false;
  uint16_t base = 0;
  int fds[4] = {-1, -1, -1, -1};
};

TEST_F(PortChoiceTest, PersonalityModeStepsByTheConfiguredOffset) {
  HeldPortPair ports(5);
  ASSERT_TRUE(ports.taken);
  const uint16_t base = ports.base;
  setenv("YQZA_DCH_PORT", std::to_string(base).c_str(), 1);
  ipcSock::resetEnvVariables();
  ASSERT_NE(YQZ0_UpdateProductSpec(0, "personality"), 0);
  ASSERT_NE(YQZ0_UpdateProductSpec(YQZ2_DP_PORT_OFFSET, "5"), 0);
  ports.yieldDatagramPort();
  startServer();
  EXPECT_EQ(server->sockPortTCP(), base + 5);
  EXPECT_EQ(ipcSock::envPortNo(), base + 5);
  EXPECT_STREQ(YQZ0_QueryProductSpec(YQZ2_DP_PORT), std::to_string(base + 5).c_str());
  EXPECT_STREQ(getenv("YQZA_DCH_PORT"), std::to_string(base + 5).c_str());
  EXPECT_STREQ(YQZ0_QueryProductSpec(YQZ2_DP_PORT_OFFSET), "5");  // not rewritten in personality mode
  EXPECT_EQ(SleepRecorder::taken(), std::vector<unsigned>{1});
}

TEST_F(PortChoiceTest, AnInstanceOnTheDefaultPortTakesTheFirstFreeCandidate) {
  setenv("YQZA_DCH_PORT", "1919", 1);
  ipcSock::resetEnvVariables();
  YQZA_SetInstanceName("INST1");
  startServer();
  const int bound = server->sockPortTCP();
  const int i = (bound - 1919 - 46300) / 1000;
  EXPECT_GE(i, 1);
  EXPECT_LE(i, 10);
  EXPECT_EQ(bound, 1919 + 46300 + 1000 * i);
  EXPECT_STREQ(YQZ0_QueryProductSpec(YQZ2_DP_PORT_OFFSET), std::to_string(1000 * i).c_str());
  EXPECT_STREQ(YQZ0_QueryProductSpec(YQZ2_DP_PORT), std::to_string(bound).c_str());
}

TEST_F(PortChoiceTest, AnInstanceOnAnotherPortBindsItAsConfigured) {
  YQZA_SetInstanceName("INST1");
  startServer();
  EXPECT_EQ(server->sockPortTCP(), port);
  EXPECT_EQ(YQZ0_QueryProductSpec(YQZ2_DP_PORT_OFFSET), nullptr);
}

using PortChoiceDeathTest = PortChoiceTest;

TEST_F(PortChoiceDeathTest, ACandidateBeyond65535EndsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  ASSERT_NE(YQZ0_UpdateProductSpec(0, "personality"), 0);
  ASSERT_NE(YQZ0_UpdateProductSpec(YQZ2_DP_PORT_OFFSET, "70000"), 0);
  PortHolder taken(port);
  EXPECT_EXIT(
      {
        QTR1_RemoveMemorySink();
        ipcSock endpoint(DCH_SERVICE_SERVER, 0, 0);
        std::this_thread::sleep_for(std::chrono::seconds(30));
      },
      ::testing::ExitedWithCode(1), "All candidate DCH ports are unavailable");
}

TEST_F(PortChoiceDeathTest, AConfiguredPortInUseEndsTheProcessAfterFiveAttempts) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  PortHolder taken(port);
  EXPECT_EXIT(
      {
        QTR1_RemoveMemorySink();
        ipcSock endpoint(DCH_SERVICE_SERVER, 0, 0);
        std::this_thread::sleep_for(std::chrono::seconds(30));
      },
      ::testing::ExitedWithCode(1), "Determine if another copy of .* is already active");
}

}  // namespace
