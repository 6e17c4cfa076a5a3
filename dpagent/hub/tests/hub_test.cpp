// The hub end to end in one process: a real socket endpoint on a free
// loopback port, peers that speak the wire format, the dispatcher's answers.
#include <gtest/gtest.h>

#include <memory>

#include "DCHserver.h"
#include "hubTestKit.h"

using namespace hubtest;

namespace {

// Each test gets its own free loopback port, and the transport environment is prepared for it
// before any hub exists. The hub itself is built only in startHub, so a test may set environment
// variables, trace masks or hooks first.
class HubTest : public ::testing::Test {
 protected:
  void SetUp() override {
    port = freePort();
    // freePort returns 0 when 200 tries found no port where TCP and UDP both bind; the assertion
    // then ends SetUp and the test body does not run.
    ASSERT_NE(port, 0);
    env.setUp(port);
  }
  void TearDown() override {
    // The hub goes first, so its endpoint is closed before the environment is torn down. Unsetting
    // the variable keeps IgnoringErrorsKeepsTheDispatcherRunning from carrying into later tests.
    hub.reset();
    unsetenv("YQZA_IGNORE_DCH_ERRORS");
    env.tearDown();
  }
  void startHub() {
    hub = std::make_unique<DCHserver>();
    // waitForReady gives 0 once the hub reports ready within 10000 ms; isReady must then read 1,
    // not just the wait's result.
    ASSERT_EQ(hub->waitForReady(10000), 0);
    ASSERT_EQ(hub->isReady(), 1);
  }
  // A message that is not a request: its first field is not field 16.
  static std::string badMessage() { return Message().text(DCH_applName, "NOTYPE").bytes(); }
  // A registration with no fields; the tests rely on the hub answering it with status -1 and
  // nothing else.
  static std::string refusedRequest() { return Message().request(DCH_dp_register).bytes(); }

  uint16_t port = 0;
  TransportEnv env;
  std::unique_ptr<DCHserver> hub;
};

TEST_F(HubTest, BecomesReadyOnceTheServerEndpointHasBound) {
  startHub();
  // The cast yields nullptr when the hub's endpoint is not an ipcSock, which the next assertion
  // turns into a failure.
  auto* srv = dynamic_cast<ipcSock*>(hub->getIpcSrv());
  ASSERT_NE(srv, nullptr);
  EXPECT_GT(srv->getSockTCP(), 0);
  EXPECT_GT(srv->getSockUDP(), 0);
  // The bound TCP port must be the one freePort chose in SetUp.
  EXPECT_EQ(srv->sockPortTCP(), port);
}

TEST_F(HubTest, ATcpRequestIsAnsweredOnItsConnection) {
  startHub();
  TcpPeer peer(port);
  ASSERT_TRUE(peer.send(refusedRequest()));
  const std::string reply = peer.reply();
  auto fields = fieldsOf(reply);
  ASSERT_EQ(fields.size(), 1u);
  EXPECT_EQ(fields[0].code, DCH_status);
  EXPECT_EQ(fields[0].asInt32(), -1);
  // The reply's length prefix must equal the bytes received, so the reply ends exactly where it
  // says it does.
  EXPECT_EQ(YQZ0_MessageLength(reply.data()), reply.size());
}

TEST_F(HubTest, AUdpRequestIsAnsweredByDatagramToItsSender) {
  startHub();
  UdpPeer peer(port);
  // No test registered APP, so the online request fails.
  ASSERT_TRUE(peer.send(Message().request(DCH_dp_online).text(DCH_applName, "APP").bytes()));
  // A failed online request carries no handle field.
  auto fields = fieldsOf(peer.datagram());
  ASSERT_EQ(fields.size(), 1u);
  EXPECT_EQ(fields[0].code, DCH_status);
  EXPECT_EQ(fields[0].asInt32(), -1);
}

TEST_F(HubTest, TheDispatcherReadsOnlyTheReceivedBytesOfADatagram) {
  startHub();
  UdpPeer peer(port);
  std::string msg = refusedRequest();
  // Byte 1 of the big-endian length prefix set to 0x7F announces at least 0x7F0000 = 8,323,072
  // bytes. The datagram still carries only refusedRequest's few bytes, so the -1 answer shows that
  // the hub parsed what arrived.
  msg[1] = 0x7F;  // announces far more than arrives
  ASSERT_TRUE(peer.send(msg));
  EXPECT_EQ(statusOf(peer.datagram()), -1);
}

TEST_F(HubTest, TwoRequestsInOneWriteAreAnsweredWithResend) {
  startHub();
  TcpPeer peer(port);
  // Both messages arrive in one write, and the hub answers with a single RESEND status rather than
  // two -1 replies.
  ASSERT_TRUE(peer.send(refusedRequest() + refusedRequest()));
  EXPECT_EQ(statusOf(peer.reply()), DCH_STATUS_RESEND);
  // The resent request is answered normally.
  ASSERT_TRUE(peer.send(refusedRequest()));
  EXPECT_EQ(statusOf(peer.reply()), -1);
}

TEST_F(HubTest, AfterAResendABadMessageIsIgnoredAsBufferExpansion) {
  startHub();
  TcpPeer peer(port);
  ASSERT_TRUE(peer.send(refusedRequest() + refusedRequest()));
  EXPECT_EQ(statusOf(peer.reply()), DCH_STATUS_RESEND);
  // After a RESEND, the next malformed message is traced as a buffer-expansion warning, not as a
  // missing request type.
  ASSERT_TRUE(peer.send(badMessage()));
  std::vector<std::string> lines;
  EXPECT_TRUE(waitForTrace("Warning: Buffer expansion stage. Message ignored.", &lines));
  EXPECT_EQ(countTrace(lines, "Error: DCH_requestType missing"), 0);
}

TEST_F(HubTest, AClosedConnectionIsGivenBackAfterItsMessages) {
  // The masks are set before startHub; the test later waits on the "closed TCP connection" trace.
  ASSERT_TRUE(QTR1_SetMasks("dchub=0x90,*=0x80"));
  startHub();
  auto first = std::make_unique<TcpPeer>(port);
  ASSERT_TRUE(first->send(refusedRequest()));
  EXPECT_EQ(statusOf(first->reply()), -1);
  first.reset();
  // A new peer is served on its own connection, whatever number it got.
  TcpPeer second(port);
  ASSERT_TRUE(second.send(refusedRequest()));
  EXPECT_EQ(statusOf(second.reply()), -1);
  std::vector<std::string> lines;
  EXPECT_TRUE(waitForTrace("closed TCP connection", &lines));
}

TEST_F(HubTest, AnUnknownRequestTypeIsRefusedWithoutReplyAndNotCounted) {
  startHub();
  UdpPeer peer(port);
  // The count is 99 bad messages plus 5 of type 0x1234 (4660 in decimal). If the unknown types
  // were counted, the limit of 100 would already be passed here. Only the single bad message sent
  // later reaches 100, so unknown types are not counted.
  for (int i = 0; i < 99; ++i) ASSERT_TRUE(peer.send(badMessage()));
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(peer.send(Message().request(0x1234).bytes()));
  ASSERT_TRUE(peer.send(refusedRequest()));
  // The first answer is the one to the valid request: no reply to 0x1234,
  // and 99 errors do not stop the dispatcher.
  EXPECT_EQ(statusOf(peer.datagram()), -1);
  std::vector<std::string> lines;
  EXPECT_TRUE(waitForTrace("Error: Invalid DCHserver requestType 4660", &lines));
  ASSERT_TRUE(peer.send(badMessage()));
  EXPECT_TRUE(waitForTrace("Error: DCHserver cannot continue. Maximum of 100 errors reached.", &lines));
}

TEST_F(HubTest, AHundredMessagesWithoutRequestTypeStopTheDispatcher) {
  startHub();
  UdpPeer peer(port);
  for (int i = 0; i < 100; ++i) ASSERT_TRUE(peer.send(badMessage()));
  std::vector<std::string> lines;
  ASSERT_TRUE(waitForTrace("Error: DCHserver cannot continue. Maximum of 100 errors reached.", &lines));
  // Each of the 100 bad messages is traced once before the dispatcher stops.
  EXPECT_EQ(countTrace(lines, "Error: DCH_requestType missing, dataType: 32"), 100);
  ASSERT_TRUE(peer.send(refusedRequest()));
  // Once the dispatcher has stopped, a valid request gets no datagram within 300 ms.
  EXPECT_EQ(peer.datagram(300), "");
}

TEST_F(HubTest, IgnoringErrorsKeepsTheDispatcherRunning) {
  // Set before the hub is built; 103 bad messages below go past the 100-error limit.
  setenv("YQZA_IGNORE_DCH_ERRORS", "yes", 1);
  startHub();
  UdpPeer peer(port);
  for (int i = 0; i < 103; ++i) ASSERT_TRUE(peer.send(badMessage()));
  ASSERT_TRUE(peer.send(refusedRequest()));
  EXPECT_EQ(statusOf(peer.datagram()), -1);
  std::vector<std::string> lines;
  waitForTrace("", &lines, 0);
  EXPECT_EQ(countTrace(lines, "Error: DCH_requestType missing"), 101);
  EXPECT_EQ(countTrace(lines, "cannot continue"), 0);
}

TEST_F(HubTest, SixtyFiveConnectionsAndTheHubStillAnswers) {
  startHub();
  std::vector<std::unique_ptr<TcpPeer>> peers;
  // Fill every connection slot, each confirmed by an answer, before trying one more.
  for (int i = 0; i < IPC_MAX_CONNECTIONS; ++i) {
    peers.push_back(std::make_unique<TcpPeer>(port));
    ASSERT_TRUE(peers.back()->send(refusedRequest()));
    ASSERT_EQ(statusOf(peers.back()->reply()), -1) << i;
  }
  TcpPeer extra(port);
  // The connection one beyond IPC_MAX_CONNECTIONS is closed by the hub.
  EXPECT_TRUE(extra.closedByHub());
  // The first and last peers are still served after the refusal.
  for (size_t i : {size_t(0), peers.size() - 1}) {
    ASSERT_TRUE(peers[i]->send(refusedRequest()));
    EXPECT_EQ(statusOf(peers[i]->reply()), -1);
  }
}

TEST_F(HubTest, ATenMegabyteAnnouncementIsRefusedWhileAnotherProviderIsServed) {
  startHub();
  TcpPeer greedy(port);
  std::string header(4, '\0');
  // 10 * 1024 * 1024 = 10,485,760, written in network order; only 8000 bytes follow it.
  const uint32_t tenMB = htonl(10 * 1024 * 1024);
  memcpy(&header[0], &tenMB, 4);
  ASSERT_TRUE(greedy.send(header + std::string(8000, 'x')));
  // A second provider is answered while the greedy message is still incomplete.
  TcpPeer other(port);
  ASSERT_TRUE(other.send(refusedRequest()));
  EXPECT_EQ(statusOf(other.reply()), -1);
  EXPECT_TRUE(greedy.closedByHub());
}

TEST_F(HubTest, WaitingForReadinessSurvivesSpuriousWakeUps) {
  // Hold the server thread in its pause before binding.
  static std::mutex gate;
  // The mutex is static, so the captureless hook can reach it. While the test holds it, each pause
  // of the server thread blocks, so the hub cannot bind until the unlock below.
  gate.lock();
  dchSetSleepHook([](unsigned) { std::lock_guard<std::mutex> pass(gate); });
  hub = std::make_unique<DCHserver>();
  // Five broadcasts 50 ms apart end at about 250 ms, inside the 300 ms wait, so each one is a
  // wake-up while the hub is still not ready.
  std::thread waker([&] {
    for (int i = 0; i < 5; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      pthread_cond_broadcast(hub->getReadyCond());
    }
  });
  // Broadcasts alone do not end the wait; it times out because readiness never became true.
  EXPECT_EQ(hub->waitForReady(300), ETIMEDOUT);
  EXPECT_EQ(hub->isReady(), 0);
  waker.join();
  gate.unlock();
  EXPECT_EQ(hub->waitForReady(10000), 0);
  SleepRecorder::install();
}

using HubDeathTest = HubTest;

TEST_F(HubDeathTest, TheLpcTransportIsRefusedAtStartUp) {
  // The regular expression is matched against the child's stderr, and the child must exit with
  // code 1.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  setenv("YQZA_DCH_IPCTYPE", "2", 1);
  EXPECT_EXIT(
      {
        QTR1_RemoveMemorySink();
        DCHserver server;
      },
      ::testing::ExitedWithCode(1), "IPC type 2 \\(LPC\\) cannot carry hub requests");
  // A type number the hub does not know fails at start-up as well.
  setenv("YQZA_DCH_IPCTYPE", "7", 1);
  EXPECT_EXIT(
      {
        QTR1_RemoveMemorySink();
        DCHserver server;
      },
      ::testing::ExitedWithCode(1), "Unrecognized IPC type 7");
  unsetenv("YQZA_DCH_IPCTYPE");
}

}  // namespace
