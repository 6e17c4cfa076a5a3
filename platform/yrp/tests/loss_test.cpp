// Lost datagrams: every third one dropped on both sides, calls still
// complete and run once. Real retransmission waits.
#include <gtest/gtest.h>

#include <vector>

#include "echo_interface.h"
#include "server_process.h"
#include "yrp_test.h"

namespace {

// Each byte is (i * 131 + seed * 7) >> 3 cut to eight bits; for example i = 1, seed 0 gives 131 >>
// 3 = 16, so each seed gives a different body.
std::vector<uint8_t> pattern(size_t n, uint32_t seed) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>((i * 131 + seed * 7) >> 3);
  return v;
}

// The count call sends no body and answers with the number of slow-manager runs in its first four
// bytes.
uint32_t slowRuns(handle_t h) { return u32At(echoCall(h, kCountOp, nullptr, 0).body, 0); }

class Datagrams : public ::testing::Test {
 protected:
  // Turns dropping off even when an assertion ended the test early.
  void TearDown() override { YRP_TestDropEveryNth(0); }
};

TEST_F(Datagrams, EveryThirdDatagramDroppedCallsComplete) {
  ServerProcess server;
  ASSERT_TRUE(server.start({"--family", "ip", "--drop", "3"}));
  // The server drops every third datagram through its own option; this call does the same in this
  // process.
  YRP_TestDropEveryNth(3);
  Binding b(server.address());
  for (size_t size : {size_t{1}, size_t{500}, size_t{9000}, size_t{40012}, size_t{300000}}) {
    // Bodies above 9000 bytes are sent once, smaller ones four times with seeds 0 to 3.
    for (int i = 0; i < (size > 9000 ? 1 : 4); ++i) {
      SCOPED_TRACE(size);
      std::vector<uint8_t> body = pattern(size, i);
      EchoReply r = echoCall(b.h, kEchoOp, body.data(), static_cast<uint32_t>(size));
      EXPECT_TRUE(r.body == body);
    }
  }
  uint32_t before = slowRuns(b.h), ms = 10;
  for (int i = 0; i < 6; ++i) echoCall(b.h, kSlowOp, &ms, 4);
  EXPECT_EQ(before + 6, slowRuns(b.h));  // repeats ran nothing twice
  // Shows that datagrams were really dropped.
  EXPECT_GT(YRP_TestGetCounters().packetsDropped, 0u);
  YRP_TestDropEveryNth(0);
  EXPECT_EQ(0, server.stop());
}

}  // namespace
