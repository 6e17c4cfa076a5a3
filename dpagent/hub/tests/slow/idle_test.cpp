// Connections that hold a slot without sending, with a one-second
// YQZA_DCH_TIMEOUT: the server endpoint closes them and queues their
// "DP-DISCONNECT"; a connection that has sent a message keeps its slot.
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <thread>

#include "../hubTestKit.h"

using namespace hubtest;

namespace {

class IdleConnectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    port = freePort();
    ASSERT_NE(port, 0);
    env.setUp(port);
    setenv("YQZA_DCH_TIMEOUT", "1", 1);
    ipcSock::resetEnvVariables();
    server = std::make_unique<ipcSock>(DCH_SERVICE_SERVER, 0, 0);
    ASSERT_EQ(server->getError(), 0);
    int sock = 0;
    ASSERT_EQ(take(&sock), DCH_SERVER_READY);
  }
  void TearDown() override {
    server.reset();
    free(buffer);
    unsetenv("YQZA_DCH_TIMEOUT");
    env.tearDown();
  }
  // The next queued message; `sock` gets its connection.
  std::string take(int* sock) {
    char addr[256] = {};
    int addrLen = 0;
    char name[256] = {};
    bool control = false;
    const int n = server->ipc_get_data(&buffer, &size, addr, &addrLen, name, sock, &control);
    return n >= 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
  }

  uint16_t port = 0;
  TransportEnv env;
  std::unique_ptr<ipcSock> server;
  char* buffer = nullptr;
  int size = 0;
};

TEST_F(IdleConnectionTest, SilentAndStalledConnectionsAreClosedAndASpeakerKeepsItsSlot) {
  const std::string hello = Message().request(DCH_dp_register).text(DCH_applName, "QUIET").bytes();
  TcpPeer quiet(port);
  ASSERT_TRUE(quiet.send(hello));
  int quietSock = 0;
  ASSERT_EQ(take(&quietSock), hello);
  TcpPeer silent(port);
  TcpPeer stalled(port);
  // A message announced as 200 bytes, of which two come.
  const std::string start = std::string("\0\0\0\xc8", 4) + "ab";
  ASSERT_TRUE(stalled.send(start));

  // Two messages in one write are answered with a resend request; that
  // is no whole message and keeps no slot either.
  TcpPeer garbled(port);
  ASSERT_TRUE(garbled.send(hello + hello));

  // Each time-out is traced as it closes its connection, before the
  // closure is taken from the queue: a connection wrongly kept shows here,
  // as a missing line, instead of as a take that waits for ever.
  std::vector<std::string> lines;
  ASSERT_EQ(waitForTraceCount("sent no whole message within 1 seconds", 2, &lines), 2)
      << "the silent and the garbled connection were not both closed";
  ASSERT_TRUE(waitForTrace("sent 6 of 200 bytes within 1 seconds", &lines));

  std::set<int> closed;
  int resends = 0;
  for (int i = 0; i < 4; ++i) {
    int sock = 0;
    const std::string q = take(&sock);
    if (q == DCH_RESEND) {
      ++resends;
      continue;
    }
    EXPECT_EQ(q, DCH_DISCONNECT);
    closed.insert(sock);
    server->releaseConnection(sock);
  }
  EXPECT_EQ(resends, 1);
  EXPECT_EQ(closed.size(), 3u);
  EXPECT_TRUE(garbled.closedByHub());
  EXPECT_EQ(closed.count(quietSock), 0u);
  EXPECT_TRUE(silent.closedByHub());
  EXPECT_TRUE(stalled.closedByHub());

  // Well past its own time-out the quiet provider is still connected and
  // served.
  EXPECT_FALSE(quiet.closedByHub(0));
  const std::string again = Message().request(DCH_dp_online).text(DCH_applName, "QUIET").bytes();
  ASSERT_TRUE(quiet.send(again));
  int sock = 0;
  EXPECT_EQ(take(&sock), again);
  EXPECT_EQ(sock, quietSock);
}

TEST_F(IdleConnectionTest, SixtyFourIdleConnectionsGiveTheirSlotsBack) {
  // Connected beside the takes: the first closures may come before the
  // last connection, and the server waits while four messages are queued.
  std::vector<std::unique_ptr<TcpPeer>> idle;
  std::thread connecting([&] {
    for (int i = 0; i < IPC_MAX_CONNECTIONS; ++i) idle.push_back(std::make_unique<TcpPeer>(port));
  });
  for (int i = 0; i < IPC_MAX_CONNECTIONS; ++i) {
    int sock = 0;
    ASSERT_EQ(take(&sock), DCH_DISCONNECT) << i;
    server->releaseConnection(sock);
  }
  connecting.join();
  for (auto& peer : idle) {
    EXPECT_TRUE(peer->connected());
    EXPECT_TRUE(peer->closedByHub());
  }
  TcpPeer provider(port);
  const std::string hello = Message().request(DCH_dp_register).text(DCH_applName, "LATE").bytes();
  ASSERT_TRUE(provider.send(hello));
  int sock = 0;
  EXPECT_EQ(take(&sock), hello);
}

}  // namespace
