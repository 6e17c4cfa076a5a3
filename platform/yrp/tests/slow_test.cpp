// Real waits: a server stopped (SIGSTOP) in a call ends it with the time-out
// status within YRP_COMM_TIMEOUT + 1 s.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "echo_interface.h"
#include "server_process.h"

namespace {

// Settings are read once, before the first call.
const int g_timeoutSetting = setenv("YRP_COMM_TIMEOUT", "1", 1);

class Stopped : public ::testing::TestWithParam<const char*> {};

TEST_P(Stopped, ServerStoppedInACallTimesOut) {
  ASSERT_EQ(0, g_timeoutSetting);
  ServerProcess server;
  ASSERT_TRUE(server.start({"--family", GetParam()}));
  Binding b(server.address());
  ASSERT_EQ(0u, echoStatus(b.h, kEchoOp, "x", 1));
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    kill(server.pid(), SIGSTOP);
  });
  uint32_t ms = 400;
  auto start = std::chrono::steady_clock::now();
  status__t st = echoStatus(b.h, kSlowOp, &ms, 4);
  auto took = std::chrono::steady_clock::now() - start;
  stopper.join();
  EXPECT_EQ(rpc__s_timeout, st);
  EXPECT_LT(took, std::chrono::milliseconds(2000 + 100));
  EXPECT_GE(took, std::chrono::milliseconds(1000));
  kill(server.pid(), SIGCONT);
  EXPECT_EQ(0, server.stop());
}

INSTANTIATE_TEST_SUITE_P(Families, Stopped, ::testing::Values("ip", "ip.pipe"),
                         [](const auto& info) {
                           return std::string(strcmp(info.param, "ip") == 0 ? "ip" : "ip_pipe");
                         });

}  // namespace
