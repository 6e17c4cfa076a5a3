// A provider that stops reading its connection: sends of actions to it never
// hold the dispatcher; once its send queue is full the provider is dropped
// (one trace) and its report waiter goes with its connection.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <memory>

#include "DCHserver.h"
#include "../hubTestKit.h"

using namespace hubtest;

namespace {

class ActionWaiterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    port = freePort();
    ASSERT_NE(port, 0);
    env.setUp(port);
    setenv("YQZA_DCH_TIMEOUT", "1", 1);
    ipcSock::resetEnvVariables();
    QTR1_SetMasks("dchub=0xC0");
  }
  void TearDown() override {
    hub.reset();
    if (provider >= 0) close(provider);
    unsetenv("YQZA_DCH_TIMEOUT");
    env.tearDown();
  }
  // A TCP provider with the smallest receive buffer, registered for report
  // requests of source "RPT", that never reads again.
  void connectStalledProvider() {
    provider = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int small = 1;
    setsockopt(provider, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    ASSERT_EQ(connect(provider, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    const std::string reg =
        Message().request(DCH_dp_waitForAction).int16(DCH_actionType, 5).text(DCH_sourceName, "RPT").bytes();
    ASSERT_EQ(send(provider, reg.data(), reg.size(), 0), static_cast<ssize_t>(reg.size()));
    ASSERT_TRUE(waitReadable(provider, 5000));
    char reply[64];
    ASSERT_GT(recv(provider, reply, sizeof reply, 0), 0);
  }
  int resultOf(const std::string& function) {
    const std::string marker = function + ": Exit, result=";
    for (int i = 0; i < 10000; ++i) {
      for (auto& l : QTR1_TakeFullLines()) lines.push_back(l);
      for (; used < lines.size(); ++used) {
        const size_t at = lines[used].find(marker);
        if (at != std::string::npos) return atoi(lines[used++].c_str() + at + marker.size());
      }
      usleep(1000);
    }
    return INT32_MIN;
  }

  uint16_t port = 0;
  TransportEnv env;
  std::unique_ptr<DCHserver> hub;
  int provider = -1;
  std::vector<std::string> lines;
  size_t used = 0;
};

TEST_F(ActionWaiterTest, AStalledReportWaiterIsDroppedWithoutHoldingTheDispatcher) {
  setenv("YQZA_DCH_SEND_QUEUE_KB", "64", 1);
  ipcSock::resetEnvVariables();
  hub = std::make_unique<DCHserver>();
  ASSERT_EQ(hub->waitForReady(10000), 0);
  connectStalledProvider();
  ASSERT_EQ(hub->getWaitList()->getNoOfElements(), 1);
  UdpPeer client(port);
  int failures = 0;
  auto slowest = std::chrono::steady_clock::duration::zero();
  for (int32_t id = 1; id <= 5000 && failures < 1; ++id) {
    const std::string action = Message()
                                   .request(DCH_dc_provideAction)
                                   .int16(DCH_actionType, 5)
                                   .text(DCH_actionOwner, "Sit_R")
                                   .text(DCH_sourceName, "RPT:QZ")
                                   .text(DCH_sourceName, "RPT:QZ")
                                   .text(DCH_actionName, "REPORT_REQUEST")
                                   .int32(DCH_actionID, id)
                                   .int16(DCH_actionUTF8, 0)
                                   .text(DCH_actionParms, std::string(1000, 'p'))
                                   .bytes();
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(client.send(action));
    const int rc = resultOf("DCHserver::dc_provideAction");
    slowest = std::max(slowest, std::chrono::steady_clock::now() - start);
    ASSERT_NE(rc, INT32_MIN);
    if (rc == -1) ++failures;
  }
  unsetenv("YQZA_DCH_SEND_QUEUE_KB");
  ASSERT_EQ(failures, 1);
  // Formerly each failing send held the dispatcher for YQZA_DCH_TIMEOUT (30 s
  // by default); a third of it leaves room for a loaded machine.
  EXPECT_LT(slowest, std::chrono::seconds(10));
  // The provider is dropped as a lost client: its waiter goes.
  for (int i = 0; i < 6000 && hub->getWaitList()->getNoOfElements() > 0; ++i) usleep(10000);
  EXPECT_EQ(hub->getWaitList()->getNoOfElements(), 0);
  for (auto& l : QTR1_TakeFullLines()) lines.push_back(l);
  EXPECT_EQ(countTrace(lines, "does not read: its send queue is full"), 1);
  EXPECT_EQ(countTrace(lines, "Adding new waiter for actionType<5> sourceName<RPT>"), 0);
  std::vector<std::string> counts;
  for (const auto& l : lines) {
    const size_t at = l.find("sendFailedCount=");
    if (at != std::string::npos) counts.push_back(l.substr(at));
  }
  EXPECT_EQ(counts, (std::vector<std::string>{"sendFailedCount=1"}));
}

}  // namespace
