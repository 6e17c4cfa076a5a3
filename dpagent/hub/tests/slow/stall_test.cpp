// Time-outs of the socket transport, with a one-second YQZA_DCH_TIMEOUT.
#include <gtest/gtest.h>

#include <memory>

#include "DCHserver.h"
#include "../hubTestKit.h"

using namespace hubtest;

namespace {

class StallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    port = freePort();
    ASSERT_NE(port, 0);
    env.setUp(port);
    setenv("YQZA_DCH_TIMEOUT", "1", 1);
    ipcSock::resetEnvVariables();
  }
  void TearDown() override {
    hub.reset();
    unsetenv("YQZA_DCH_TIMEOUT");
    env.tearDown();
  }
  uint16_t port = 0;
  TransportEnv env;
  std::unique_ptr<DCHserver> hub;
};

TEST_F(StallTest, AStalledPeerDoesNotStopAnotherPeersRequest) {
  hub = std::make_unique<DCHserver>();
  ASSERT_EQ(hub->waitForReady(10000), 0);
  const std::string request = Message().request(DCH_dp_register).text(DCH_applName, "STALLED").bytes();
  TcpPeer stalled(port);
  ASSERT_TRUE(stalled.send(request.substr(0, 10)));  // and nothing more
  TcpPeer other(port);
  ASSERT_TRUE(other.send(Message().request(DCH_dp_register).bytes()));
  EXPECT_EQ(statusOf(other.reply(10000)), -1);
  // The stalled message is never completed: its connection is closed once
  // the time-out has passed, and the other peer is still served.
  EXPECT_TRUE(stalled.closedByHub(10000));
  ASSERT_TRUE(other.send(Message().request(DCH_dp_register).bytes()));
  EXPECT_EQ(statusOf(other.reply(10000)), -1);
}

TEST_F(StallTest, ATcpWriteGivesUpOnAPeerThatNeverReads) {
  ipcSock reply(DCH_SERVICE_CLIENT, 1, 0);
  ASSERT_EQ(reply.getError(), 0);
  PortHolder holder(port);
  TcpPeer peer(port);
  ASSERT_TRUE(peer.connected());
  const int accepted = accept(holder.tcp, nullptr, nullptr);
  ASSERT_GT(accepted, 0);
  // Nobody reads from `peer`: the socket buffers fill and the write must end.
  const std::string huge(64 * 1024 * 1024, 'q');
  EXPECT_EQ(reply.ipcWrite(huge.data(), static_cast<int>(huge.size()), accepted), -1);
  close(accepted);
}

}  // namespace
