// The agent's call of the proxy's Register puts only written bytes on the
// wire: a recording proxy sees every padding byte of the request as zero,
// even when the stack the stub builds it on held other bytes before.
#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "OGX_AgentServer.h"
#include "OGX_ProxyInterface.h"
#include "inProcessListener.h"
#include "ncs_test_util.h"
#include "yrp_test.h"

namespace {

std::mutex g_mutex;
std::vector<std::vector<uint8_t>> g_bodies;

void recordRegister(handle_t, void* rqst, uint32_t length, void* buf, uint32_t, uint32_t, void*,
                    void** reply, uint32_t* replyLength, uint8_t*, status__t* st) {
  std::lock_guard<std::mutex> lock(g_mutex);
  const uint8_t* body = static_cast<uint8_t*>(rqst) + rpc__data_offset;
  g_bodies.emplace_back(body, body + length);
  *reply = buf;
  memset(static_cast<uint8_t*>(buf) + rpc__data_offset, 0, 4);
  *replyLength = 4;
  *st = 0;
}
const rpc__server_stub_t kRecordingProxy[9] = {recordRegister};

// Leaves bytes other than zero where the next call's frame will lie.
__attribute__((noinline)) void dirtyStack() {
  volatile uint8_t junk[16384];
  for (size_t i = 0; i < sizeof junk; ++i) junk[i] = 0xaa;
}

// Walks a recorded body and checks that each padding byte is zero.
struct PaddingCheck {
  const std::vector<uint8_t>& b;
  size_t at = 0;
  int padded = 0;  // padding bytes seen
  std::string str() {
    uint16_t n = uint16_t(b.at(at) | b.at(at + 1) << 8);
    std::string s(b.begin() + at + 2, b.begin() + at + 2 + n);
    at += 2 + n + 1;
    return s;
  }
  void align(size_t n) {
    while (at % n != 0) {
      EXPECT_EQ(0, b.at(at)) << "padding byte at " << at;
      ++at;
      ++padded;
    }
  }
  uint32_t u32() {
    uint32_t x = uint32_t(b.at(at)) | uint32_t(b.at(at + 1)) << 8 |
                 uint32_t(b.at(at + 2)) << 16 | uint32_t(b.at(at + 3)) << 24;
    at += 4;
    return x;
  }
};

class StubPadding : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    status__t st = 0;
    rpc__register_mgr(&uuid__nil, &OGX_ProxyInterfaceSpec, kRecordingProxy, nullptr, &st);
    ASSERT_EQ(0u, st);
    _listener.start(2, &_addr);
  }
  static void TearDownTestSuite() { _listener.stop(); }
  static socket__addr_t _addr;
  static InProcessListener _listener;
};
socket__addr_t StubPadding::_addr;
InProcessListener StubPadding::_listener;

TEST_F(StubPadding, EveryPaddingByteOfARegisterRequestIsZero) {
  status__t st = 0;
  handle_t h = rpc__bind(&uuid__nil, &_addr, socket__addr_len, &st);
  ASSERT_EQ(0u, st);
  int padded = 0;
  // Name lengths that leave 0 or 1 byte before the affinity and 0 to 3
  // before the port.
  for (size_t node = 9; node <= 10; ++node) {
    for (size_t affinity = 9; affinity <= 12; ++affinity) {
      SCOPED_TRACE("node " + std::to_string(node) + " affinity " + std::to_string(affinity));
      {
        std::lock_guard<std::mutex> lock(g_mutex);
        g_bodies.clear();
      }
      dirtyStack();
      EXPECT_EQ(0u, OGX_NcsCallProxyRegister(h, std::string(node, 'n').c_str(),
                                             std::string(affinity, 'a').c_str(), 38213, 0, 1));
      std::lock_guard<std::mutex> lock(g_mutex);
      ASSERT_EQ(1u, g_bodies.size());
      PaddingCheck c{g_bodies[0]};
      EXPECT_EQ(std::string(node, 'n'), c.str());
      c.align(2);
      EXPECT_EQ(std::string(affinity, 'a'), c.str());
      c.align(4);
      EXPECT_EQ(38213u, c.u32());
      EXPECT_EQ(0u, c.u32());
      EXPECT_EQ(1u, c.u32());
      EXPECT_EQ(c.at, g_bodies[0].size());
      padded += c.padded;
    }
  }
  EXPECT_GE(padded, 6) << "the cases put padding on the wire";
  rpc__free_handle(h, &st);
}

}  // namespace
