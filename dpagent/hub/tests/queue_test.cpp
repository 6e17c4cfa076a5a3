// The server endpoint's message queue: blocking, slot growth, order.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "ipcLPC.h"

namespace {

// A server endpoint whose transport queues nothing itself: the queue alone.
class QueueTest : public ::testing::Test {
 protected:
  ipcLPC endpoint{DCH_SERVICE_SERVER, 0, 0};

  void put(const std::string& message, const char* name = "10.0.0.1", int sock = 0) {
    endpoint.ipc_put_data(static_cast<int>(message.size()), message.data(), "ADDRESS_16_BYTES", 16, name, sock);
    ASSERT_EQ(endpoint.getError(), 0);
  }
  std::string get(char** buffer, int* size, std::string* name = nullptr, int* sock = nullptr) {
    char addr[256];
    int addrLen = 0;
    char clientName[256];
    int fd = -1;
    const int n = endpoint.ipc_get_data(buffer, size, addr, &addrLen, clientName, &fd);
    EXPECT_EQ(endpoint.getError(), 0);
    if (name) *name = clientName;
    if (sock) *sock = fd;
    return n < 0 ? std::string() : std::string(*buffer, static_cast<size_t>(n));
  }
  const ipcCircularBuffer& queue() { return *endpoint.getQueue(); }
};

TEST_F(QueueTest, FourPutsSucceedTheFifthWaitsForAGet) {
  for (int i = 0; i < 4; ++i) put("m" + std::to_string(i));
  std::atomic<bool> fifthDone{false};
  std::thread producer([&] {
    endpoint.ipc_put_data(2, "m4", nullptr, 0, nullptr, 0);
    fifthDone = true;
  });
  // The producer must still be waiting with four messages queued.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(fifthDone.load());
  char* buffer = nullptr;
  int size = 0;
  EXPECT_EQ(get(&buffer, &size), "m0");
  producer.join();
  EXPECT_TRUE(fifthDone.load());
  // The fifth landed in the slot after the fourth.
  EXPECT_EQ(queue().num_full, 4);
  EXPECT_EQ(queue().lengths[4], 2);
  for (const char* want : {"m1", "m2", "m3", "m4"}) EXPECT_EQ(get(&buffer, &size), want);
  free(buffer);
}

TEST_F(QueueTest, SlotBuffersGrowInStepsOf4096) {
  struct Step {
    int length;
    int capacity;
  };
  // Slot 0 is reused every time (one put, one get).
  const std::vector<Step> steps = {{4095, 4096}, {4096, 8192}, {9000, 12288}, {100, 12288}};
  char* buffer = static_cast<char*>(malloc(4096));
  int size = 4096;
  for (const Step& s : steps) {
    SCOPED_TRACE(s.length);
    put(std::string(static_cast<size_t>(s.length), 'x'));
    const int slot = (queue().start_idx) % IPC_QSIZE;
    EXPECT_EQ(queue().capacities[slot], s.capacity);
    EXPECT_EQ(get(&buffer, &size).size(), static_cast<size_t>(s.length));
    // The caller's buffer follows the slot and leaves a zero after the message.
    EXPECT_GE(size, s.capacity);
    EXPECT_EQ(buffer[s.length], 0);
    // Stay on slot 0: move the ring back to its start.
    while (queue().start_idx != 0) {
      put("skip");
      get(&buffer, &size);
    }
  }
  EXPECT_EQ(size, 12288);
  free(buffer);
}

// A slot keeps its buffer; a shorter message after a longer one must not
// carry the longer one's tail along (in the slot, nor in the dispatcher's
// buffer), and a shorter sender address none of the longer one's bytes.
TEST_F(QueueTest, AShorterMessageInAReusedSlotLeavesNothingOfTheLongerOne) {
  struct Put {
    int length;
    char fill;
    int addressLength;
  };
  const std::vector<Put> puts = {{3000, 'a', 16}, {10, 'b', 4}, {2000, 'c', 16}, {0, '-', 0}, {5, 'd', 8}};
  const char address[] = "ADDRESS_16_BYTES";
  char* buffer = nullptr;
  int size = 0;
  for (const Put& p : puts) {
    SCOPED_TRACE(p.length);
    const std::string message(static_cast<size_t>(p.length), p.fill);
    endpoint.ipc_put_data(p.length, message.data(), address, p.addressLength, "10.0.0.1", 0);
    ASSERT_EQ(endpoint.getError(), 0);
    const int slot = queue().start_idx;
    const char* kept = queue().buffers[slot];
    const int capacity = queue().capacities[slot];
    EXPECT_EQ(std::string(kept, static_cast<size_t>(p.length)), message);
    EXPECT_EQ(std::string(kept + p.length, static_cast<size_t>(capacity - p.length)),
              std::string(static_cast<size_t>(capacity - p.length), '\0'));
    const ipcQueueSlot& s = queue().slots[slot];
    EXPECT_EQ(std::string(s.address + p.addressLength, static_cast<size_t>(IPC_ADDRSIZE - p.addressLength)),
              std::string(static_cast<size_t>(IPC_ADDRSIZE - p.addressLength), '\0'));
    EXPECT_EQ(get(&buffer, &size), message);
    EXPECT_EQ(std::string(buffer + p.length, static_cast<size_t>(size - p.length)),
              std::string(static_cast<size_t>(size - p.length), '\0'));
    // Stay on slot 0.
    while (queue().start_idx != 0) {
      put("skip");
      get(&buffer, &size);
    }
  }
  free(buffer);
}

TEST_F(QueueTest, FirstUseOfASlotSizesItByTheMessage) {
  put(std::string(4096, 'y'));
  EXPECT_EQ(queue().capacities[0], 4097);
  put(std::string(10, 'z'));
  EXPECT_EQ(queue().capacities[1], 4096);
}

TEST_F(QueueTest, OrderIsKeptAcrossTheWrapAndNamesDefaultToBlanks) {
  char* buffer = nullptr;
  int size = 0;
  int next = 0;
  for (int round = 0; round < 4; ++round) {
    for (int i = 0; i < 3; ++i) put("msg" + std::to_string(round * 3 + i), nullptr, round * 3 + i + 1);
    for (int i = 0; i < 3; ++i) {
      std::string name;
      int sock = -1;
      EXPECT_EQ(get(&buffer, &size, &name, &sock), "msg" + std::to_string(next));
      EXPECT_EQ(sock, next + 1);
      EXPECT_EQ(name, std::string(255, ' '));
      ++next;
    }
  }
  free(buffer);
}

TEST_F(QueueTest, ShutdownEndsAWaitingGet) {
  std::atomic<int> result{0};
  std::thread consumer([&] {
    char* buffer = nullptr;
    int size = 0;
    result = endpoint.ipc_get_data(&buffer, &size, nullptr, nullptr, nullptr, nullptr);
    free(buffer);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  endpoint.ipc_shutdown();
  consumer.join();
  EXPECT_EQ(result.load(), -1);
  EXPECT_EQ(endpoint.getError(), 1);
}

TEST_F(QueueTest, ShutdownEndsAPutWaitingForSpace) {
  for (int i = 0; i < 4; ++i) put("m" + std::to_string(i));
  std::thread producer([&] { endpoint.ipc_put_data(2, "m4", nullptr, 0, nullptr, 0); });
  endpoint.ipc_shutdown();
  producer.join();
  EXPECT_EQ(endpoint.getError(), 1);
  EXPECT_EQ(queue().num_full, 4);  // nothing was put into the full queue
}

// Producer and consumer at full speed, the consumer now and then pausing
// long enough for the producer to stop watching and sleep: every message
// arrives once, whole and in order, and the queue never holds more than four.
TEST_F(QueueTest, RacingProducerAndConsumerKeepEveryMessageInOrder) {
  constexpr int kMessages = 20000;
  std::atomic<int> mostHeld{0};
  std::thread producer([&] {
    for (int i = 0; i < kMessages; ++i) {
      const std::string m = "message " + std::to_string(i) + std::string(static_cast<size_t>(i % 97), 'x');
      endpoint.ipc_put_data(static_cast<int>(m.size()), m.data(), nullptr, 0, nullptr, i + 1);
      const int held = __atomic_load_n(&endpoint.getQueue()->num_full, __ATOMIC_ACQUIRE);
      if (held > mostHeld.load()) mostHeld = held;
    }
  });
  char* buffer = nullptr;
  int size = 0;
  int wrong = 0;
  for (int i = 0; i < kMessages; ++i) {
    if (i % 500 == 0) std::this_thread::sleep_for(std::chrono::microseconds(300));
    int sock = -1;
    const std::string want = "message " + std::to_string(i) + std::string(static_cast<size_t>(i % 97), 'x');
    if (get(&buffer, &size, nullptr, &sock) != want || sock != i + 1) ++wrong;
  }
  producer.join();
  free(buffer);
  EXPECT_EQ(wrong, 0);
  EXPECT_LE(mostHeld.load(), 4);
  EXPECT_EQ(queue().num_full, 0);
}

TEST(Endpoint, DefaultConstructionIsRefused) {
  ipcLPC endpoint;
  EXPECT_EQ(endpoint.getError(), 1);
}

}  // namespace
