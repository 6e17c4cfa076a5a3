// Sends to waiters never hold the dispatcher: a data client that stops
// reading is queued for, then dropped once its queue is full, while the
// provider's replies stay prompt and a reading client gets every row.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "DCHserver.h"
#include "agentSettings.h"
#include "hubTestKit.h"

using namespace hubtest;

namespace {

const std::vector<Group> kSlowGroups = {
    {"BIG", "Big rows", "P", 60, "APIS", "N", "TXT,D,4000, , ,Text;"},
    {"SMALL", "Small rows", "P", 60, "APIS", "N", "NUM,G,4, , ,Num;"},
};

class SendQueueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    resetAgentSettings();
    port = freePort();
    ASSERT_NE(port, 0);
    env.setUp(port);
    // The queue bound is set before ipcSock::resetEnvVariables() and before the DCHserver is
    // built, so both see 64 rather than whatever the environment held.
    setenv("YQZA_DCH_SEND_QUEUE_KB", "64", 1);
    ipcSock::resetEnvVariables();
    hub = std::make_unique<DCHserver>();
    ASSERT_EQ(hub->waitForReady(10000), 0);
    provider = std::make_unique<TcpPeer>(port);
    ASSERT_TRUE(provider->connected());
  }
  void TearDown() override {
    // The provider disconnects before the hub is destroyed, and the variable is removed so later
    // tests run with the default queue size.
    provider.reset();
    hub.reset();
    unsetenv("YQZA_DCH_SEND_QUEUE_KB");
    env.tearDown();
  }
  // Blocks on the provider's reply and returns its status field, so each request is a full round
  // trip through the dispatcher.
  int32_t request(const std::string& bytes) {
    EXPECT_TRUE(provider->send(bytes));
    return statusOf(provider->reply());
  }
  uint32_t online(const std::string& group) {
    EXPECT_TRUE(provider->send(Message()
                                   .request(DCH_dp_online)
                                   .text(DCH_applName, "SLOWAPP")
                                   .text(DCH_attrGroup, group)
                                   .text(DCH_sourceName, "SRC")
                                   .bytes()));
    // A good reply is status 0 followed by a handle field; a short reply yields handle 0 so later
    // data requests fail visibly.
    const auto f = fieldsOf(provider->reply());
    EXPECT_TRUE(f.size() > 1 && f[0].asInt32() == 0 && f[1].code == DCH_handle) << group;
    return f.size() > 1 ? static_cast<uint32_t>(f[1].asInt32()) : 0;
  }
  static std::string waitOnData(const std::string& group) {
    return Message()
        .request(DCH_dc_waitOnData)
        .text(DCH_applName, "SLOWAPP")
        .text(DCH_attrGroup, group)
        .int32(DCH_status, 1)
        .bytes();
  }
  static std::string row(uint32_t handle, const std::string& name, const std::string& value) {
    return Message()
        .request(DCH_dp_data)
        .int32(DCH_handle, static_cast<int32_t>(handle))
        .text(DCH_attrName, name)
        .text(DCH_attrValue, value)
        .bytes();
  }
  // Polls the hub's wait list every 10 ms for up to 6000 tries, about 60 seconds, before giving
  // up.
  bool waiters(int n) {
    for (int i = 0; i < 6000; ++i) {
      if (hub->getWaitList()->getNoOfElements() == n) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  uint16_t port = 0;
  TransportEnv env;
  std::unique_ptr<DCHserver> hub;
  std::unique_ptr<TcpPeer> provider;
};

TEST_F(SendQueueTest, AWaiterThatNeverReadsIsDroppedWhileOthersAreServed) {
  ASSERT_EQ(request(registration("SLOWAPP", "Slow", kSlowGroups)), 0);
  const uint32_t big = online("BIG");
  const uint32_t small = online("SMALL");
  // Both clients wait on data, but stalled never reads after its request, so rows for BIG pile up
  // in its socket buffers and then its send queue.
  ClientPeer stalled(port), reader(port);
  ASSERT_TRUE(stalled.connected());
  ASSERT_TRUE(reader.connected());
  ASSERT_TRUE(stalled.send(waitOnData("BIG")));
  ASSERT_TRUE(reader.send(waitOnData("SMALL")));
  ASSERT_TRUE(waiters(2));
  // Drains trace lines collected so far, so the count after the loop only sees lines logged while
  // rows were sent.
  QTR1_TakeLines();

  const std::string text(4000, 't');
  int smallSent = 0;
  auto slowest = std::chrono::steady_clock::duration::zero();
  bool dropped = false;
  // Stops as soon as the stalled waiter is gone, or after 5000 BIG rows of 4000 characters each,
  // about 20 MB.
  for (int i = 0; i < 5000 && !dropped; ++i) {
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(request(row(big, "TXT", text)), 0);
    // Keeps the worst provider round trip, since a send that blocked on the stalled client would
    // show up here.
    slowest = std::max(slowest, std::chrono::steady_clock::now() - start);
    // Every eighth BIG row (i = 0, 8, 16, ...) is followed by a SMALL row that the reader must
    // receive before the loop goes on, so its queue never grows.
    if (i % 8 == 0) {
      ASSERT_EQ(request(row(small, "NUM", std::string("\x01\x00\x00\x00", 4))), 0);
      ++smallSent;
      // The reader reads as it goes.
      ASSERT_NE(reader.reply(5000), "") << "small row " << smallSent;
    }
    // Two waiters were registered, so a count of 1 means one was removed.
    dropped = hub->getWaitList()->getNoOfElements() == 1;
  }
  ASSERT_TRUE(dropped) << "the stalled waiter was never dropped";
  EXPECT_LT(slowest, std::chrono::milliseconds(900));
  int dropLines = 0;
  for (const std::string& l : QTR1_TakeLines())
    if (l.find("does not read: its send queue is full") != std::string::npos) ++dropLines;
  // Exactly one drop message, so the stalled client is reported once and not on every later row.
  EXPECT_EQ(dropLines, 1);
  // The reader still gets every row, and more after the drop.
  ASSERT_EQ(request(row(small, "NUM", std::string("\x02\x00\x00\x00", 4))), 0);
  EXPECT_NE(reader.reply(5000), "");
  EXPECT_GT(smallSent, 1);
}

TEST_F(SendQueueTest, QueuedBytesReachAPeerThatReadsLate) {
  ASSERT_EQ(request(registration("SLOWAPP", "Slow", kSlowGroups)), 0);
  const uint32_t big = online("BIG");
  ClientPeer late(port);
  ASSERT_TRUE(late.connected());
  ASSERT_TRUE(late.send(waitOnData("BIG")));
  ASSERT_TRUE(waiters(1));
  // More than the socket buffers take, less than the queue's bound.
  const int rows = 30;
  const std::string text(4000, 'x');
  for (int i = 0; i < rows; ++i) ASSERT_EQ(request(row(big, "TXT", text)), 0);
  for (int i = 0; i < rows; ++i) {
    const std::string r = late.reply(5000);
    ASSERT_NE(r, "") << "row " << i;
    EXPECT_NE(r.find(text), std::string::npos);
  }
  // Reading late is not a drop: the waiter stays on the wait list.
  EXPECT_EQ(hub->getWaitList()->getNoOfElements(), 1);
}

}  // namespace
