// Real waits: a server stopped (SIGSTOP) in a call, and a peer that answers
// every datagram with the same first fragment of a reply it never completes,
// end the call with the time-out status within YRP_COMM_TIMEOUT + 1 s; an
// ip.pipe caller that never takes its answer loses its connection after
// YRP_COMM_TIMEOUT.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "echo_interface.h"
#include "server_process.h"
#include "wait_for.h"

namespace {

// Settings are read once, before the first call; the servers inherit them.
const int g_timeoutSetting = setenv("YRP_COMM_TIMEOUT", "1", 1);
// The run time counts whole milliseconds of the monotonic clock, so its
// time-out of 1 s may end a fraction of a millisecond short of 1 s of the
// test's finer clock.
constexpr std::chrono::milliseconds kTimeOut{1000 - 1};
// The text of a file; empty when it cannot be read.
std::string fileText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class Stopped : public ::testing::TestWithParam<const char*> {};

TEST_P(Stopped, ServerStoppedInACallTimesOut) {
  ASSERT_EQ(0, g_timeoutSetting);
  ServerProcess server;
  ASSERT_TRUE(server.start({"--family", GetParam()}));
  Binding b(server.address());
  ASSERT_EQ(0u, echoStatus(b.h, kEchoOp, "x", 1));
  Binding watch(server.address());
  echoCall(watch.h, kPeakOp, nullptr, 0);  // resets the peak
  // Stopped once the call is in the server's manager; the call outlasts
  // the time-out, so a late stop still lands inside it.
  std::atomic<bool> inside{false};
  std::chrono::steady_clock::time_point stoppedAt;
  std::thread stopper([&] {
    inside = waitFor([&] { return u32At(echoCall(watch.h, kPeakOp, nullptr, 0).body, 0) >= 1; });
    stoppedAt = std::chrono::steady_clock::now();
    kill(server.pid(), SIGSTOP);
  });
  uint32_t ms = 1500;
  auto start = std::chrono::steady_clock::now();
  status__t st = echoStatus(b.h, kSlowOp, &ms, 4);
  auto end = std::chrono::steady_clock::now();
  stopper.join();
  ASSERT_TRUE(inside);
  EXPECT_EQ(rpc__s_timeout, st);
  // One time-out (1 s) and one interval after the stop; room for a loaded machine.
  EXPECT_LT(end - stoppedAt, std::chrono::milliseconds(5000));
  EXPECT_GE(end - start, kTimeOut);
  kill(server.pid(), SIGCONT);
  EXPECT_EQ(0, server.stop());
}

INSTANTIATE_TEST_SUITE_P(Families, Stopped, ::testing::Values("ip", "ip.pipe"),
                         [](const auto& info) {
                           return std::string(strcmp(info.param, "ip") == 0 ? "ip" : "ip_pipe");
                         });

// A UDP peer that answers every datagram it gets with fragment 0 of a
// reply whose header claims `total` bytes of body.
class RepeatingPeer {
 public:
  explicit RepeatingPeer(uint32_t total) : total_(total) {
    fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(a);
    if (fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0 &&
        getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) == 0)
      port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { run(); });
  }
  ~RepeatingPeer() {
    stop_ = true;
    thread_.join();
    if (fd_ >= 0) close(fd_);
  }
  uint16_t port() const { return port_; }
  int answers() const { return answers_; }

 private:
  void run() {
    enum { kHeader = 80, kFragment = 8192 };
    std::vector<uint8_t> in(kHeader + kFragment + 1), out(kHeader + kFragment, 0x5a);
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      sockaddr_in from{};
      socklen_t fromLength = sizeof(from);
      ssize_t n = recvfrom(fd_, in.data(), in.size(), 0, reinterpret_cast<sockaddr*>(&from),
                           &fromLength);
      if (n < kHeader) continue;
      memcpy(out.data(), in.data(), kHeader);  // activity, sequence, interface
      out[1] = 1;                              // reply
      const uint32_t fragment = 0, total = htonl(total_), bytes = htonl(kFragment);
      memcpy(&out[68], &fragment, 4);
      memcpy(&out[72], &total, 4);
      memcpy(&out[76], &bytes, 4);
      sendto(fd_, out.data(), out.size(), 0, reinterpret_cast<sockaddr*>(&from), fromLength);
      ++answers_;
    }
  }
  uint32_t total_;
  int fd_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> answers_{0};
  std::thread thread_;
};

TEST(RepeatedFragment, APeerThatNeverCompletesItsReplyTimesOut) {
  ASSERT_EQ(0, g_timeoutSetting);
  for (uint32_t total : {uint32_t{20000}, uint32_t{64} << 20}) {
    SCOPED_TRACE(total);
    RepeatingPeer peer(total);
    ASSERT_NE(0, peer.port());
    const std::string text = "ip:127.0.0.1[" + std::to_string(peer.port()) + "]";
    socket__addr_t addr{};
    uint32_t length = sizeof(addr);
    status__t st = 1;
    socket__from_name(0, text.c_str(), static_cast<uint32_t>(text.size()), 0, &addr, &length,
                      &st);
    ASSERT_EQ(0u, st);
    Binding b(addr);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(rpc__s_timeout, echoStatus(b.h, kEchoOp, "x", 1));
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_LT(took, std::chrono::milliseconds(2000 + 100));
    EXPECT_GT(peer.answers(), 1);  // the client asked again and was answered again
  }
}

// A listener whose queue of connections is full drops further connects
// without an answer, as a host cut off does: the call ends within the
// time-out with the status that says nothing was sent.
TEST(Streams, AConnectNobodyAnswersEndsWithinTheTimeOutAndSaysNothingWasSent) {
  ASSERT_EQ(0, g_timeoutSetting);
  int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sin{};
  sin.sin_family = AF_INET;
  sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof(sin);
  ASSERT_EQ(0, bind(listener, reinterpret_cast<sockaddr*>(&sin), sizeof(sin)));
  ASSERT_EQ(0, listen(listener, 0));
  ASSERT_EQ(0, getsockname(listener, reinterpret_cast<sockaddr*>(&sin), &len));
  std::vector<int> fillers;
  for (int i = 0; i < 4; ++i) {
    int f = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    connect(f, reinterpret_cast<sockaddr*>(&sin), sizeof(sin));
    fillers.push_back(f);
  }
  socket__addr_t addr{};
  addr.family = socket__ip_pipe;
  addr.port = sin.sin_port;
  memcpy(addr.host, &sin.sin_addr, 4);
  Binding b(addr);
  auto start = std::chrono::steady_clock::now();
  status__t st = echoStatus(b.h, kEchoOp, "x", 1);
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(rpc__s_no_connection, st) << std::hex << st;
  EXPECT_FALSE(YRP_CallMayHaveRun(st));
  EXPECT_GE(took, std::chrono::milliseconds(900));
  EXPECT_LT(took, std::chrono::milliseconds(2000));
  for (int f : fillers) close(f);
  close(listener);
}

TEST(Streams, AnAnswerTheCallerNeverTakesEndsItsConnectionAfterTheTimeOut) {
  ASSERT_EQ(0, g_timeoutSetting);
  const std::string trace = "/tmp/yrp_slow_trace." + std::to_string(getpid());
  setenv("QTR1_TRACE_FILE", trace.c_str(), 1);  // the server's, which inherits it
  ServerProcess server;
  ASSERT_TRUE(server.start({"--family", "ip.pipe"}));
  int fd = rawStreamConnection(server.address(), 4096);
  ASSERT_GE(fd, 0);
  // One answer far larger than the sockets hold, never read: it stays below
  // the bound of unsent answers and waits, but not for ever.
  const uint32_t size = 8u << 20;
  const std::vector<uint8_t> frame = echoRequestFrame(kGrowOp, &size, 4);
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(static_cast<ssize_t>(frame.size()), write(fd, frame.data(), frame.size()));
  EXPECT_TRUE(waitFor([&] { return !tcpEstablished(fd); }));
  EXPECT_GE(std::chrono::steady_clock::now() - start, kTimeOut);
  close(fd);
  EXPECT_TRUE(waitFor([&] {
    return fileText(trace).find("closed: its answers were not taken for 1000 ms") !=
           std::string::npos;
  })) << fileText(trace);
  // The server goes on.
  Binding b(server.address());
  EXPECT_EQ(0u, echoStatus(b.h, kEchoOp, "x", 1));
  EXPECT_EQ(0, server.stop());
  unlink(trace.c_str());
}

}  // namespace
