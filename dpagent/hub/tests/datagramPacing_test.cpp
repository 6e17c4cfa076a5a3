// Datagram replies are paced per destination: one destination's backlog of
// large replies neither delays another destination's replies nor grows
// beyond a few replies.
#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "dchProcess.h"
#include "dchSendQueue.h"
#include "hubTestKit.h"

using namespace hubtest;

namespace {

// A sleep hook that holds the pacing thread until the test opens it, so that
// what is queued meanwhile can be looked at before anything more is sent.
class PaceGate {
 public:
  static void install() {
    {
      std::lock_guard<std::mutex> hold(lock());
      open() = false;
    }
    dchSetSleepHook(&PaceGate::sleep);
  }
  static void release() {
    {
      std::lock_guard<std::mutex> hold(lock());
      open() = true;
    }
    cond().notify_all();
  }
  static void remove() {
    release();
    dchSetSleepHook(nullptr);
  }

 private:
  static void sleep(unsigned) {
    std::unique_lock<std::mutex> hold(lock());
    cond().wait(hold, [] { return open(); });
  }
  static std::mutex& lock() {
    static std::mutex m;
    return m;
  }
  static std::condition_variable& cond() {
    static std::condition_variable c;
    return c;
  }
  static bool& open() {
    static bool o = false;
    return o;
  }
};

class DatagramPacingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    QTR1_InstallMemorySink();
    PaceGate::install();
    sender = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const sockaddr_in any = loopback(0);
    ASSERT_EQ(bind(sender, reinterpret_cast<const sockaddr*>(&any), sizeof any), 0);
    queue = std::make_unique<dchSendQueue>(1024 * 1024, sender);
  }
  void TearDown() override {
    PaceGate::release();
    queue.reset();
    PaceGate::remove();
    close(sender);
    QTR1_RemoveMemorySink();
    QTR1_Reload();
  }
  int send(const UdpPeer& to, const std::string& reply) {
    const sockaddr_in a = to.address();
    return queue->sendDatagrams(a, reply.data(), static_cast<int>(reply.size()), 8192);
  }

  int sender = -1;
  std::unique_ptr<dchSendQueue> queue;
};

TEST_F(DatagramPacingTest, AnotherDestinationIsAnsweredWhileOneHasABacklog) {
  UdpPeer busy(0);
  UdpPeer other(0);
  const std::string large(5 * 8192, 'L');
  ASSERT_EQ(send(busy, large), static_cast<int>(large.size()));
  ASSERT_EQ(send(busy, large), static_cast<int>(large.size()));
  EXPECT_EQ(busy.datagram(), std::string(8192, 'L'));
  // The busy destination's other nine datagrams are held by the pacing; a
  // small reply and the first datagram of a large one to another
  // destination go at once.
  const std::string small = Message().int32(DCH_status, 0).bytes();
  ASSERT_EQ(send(other, small), static_cast<int>(small.size()));
  EXPECT_EQ(other.datagram(2000), small);
  const std::string otherLarge(2 * 8192, 'O');
  ASSERT_EQ(send(other, otherLarge), static_cast<int>(otherLarge.size()));
  EXPECT_EQ(other.datagram(2000), std::string(8192, 'O'));
  EXPECT_EQ(busy.datagram(0), "");
  EXPECT_EQ(queue->queuedReplies(busy.address()), 2u);
  EXPECT_EQ(queue->queuedReplies(other.address()), 1u);

  PaceGate::release();
  EXPECT_EQ(other.datagram(), std::string(8192, 'O'));
  std::string rest;
  for (int i = 0; i < 9; ++i) rest += busy.datagram();
  EXPECT_EQ(rest, std::string(9 * 8192, 'L'));
  EXPECT_EQ(queue->droppedReplies(), 0);
}

TEST_F(DatagramPacingTest, ADestinationsBacklogDropsItsOldestWaitingReply) {
  UdpPeer slow(0);
  // Replies of two datagrams each, told apart by their filling.
  const std::string fills = "ABCDEF";
  std::vector<std::string> replies;
  for (char c : fills) replies.emplace_back(8192 + 100, c);
  for (const std::string& r : replies) ASSERT_EQ(send(slow, r), static_cast<int>(r.size()));
  // A is being sent; of B to F only three could wait: B and C went.
  EXPECT_EQ(queue->queuedReplies(slow.address()), dchSendQueue::kMaxDatagramReplies);
  EXPECT_EQ(queue->droppedReplies(), 2);
  std::vector<std::string> lines;
  EXPECT_TRUE(waitForTrace("dropped: 4 replies wait for that address", &lines));

  PaceGate::release();
  std::string received;
  for (int i = 0; i < 8; ++i) received += slow.datagram();
  EXPECT_EQ(received, replies[0] + replies[3] + replies[4] + replies[5]);
  EXPECT_EQ(slow.datagram(200), "");
  EXPECT_EQ(queue->queuedReplies(slow.address()), 0u);
}

}  // namespace
