// Two processes: the test server program serves the echo interface on
// 127.0.0.1 and these tests call it over ip and over ip.pipe.
#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <sstream>
#include <memory>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "echo_interface.h"
#include "wait_for.h"
#include "server_process.h"
#include "yrp_test.h"

namespace {

using Clock = std::chrono::steady_clock;

std::vector<uint8_t> pattern(size_t n, uint32_t seed) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>((i * 131 + seed * 7) >> 3);
  return v;
}

class TwoProcess : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override { ASSERT_TRUE(server.start({"--family", GetParam(), "--threads", "8"})); }
  // A server still running must stop in order and cleanly: a sanitizer
  // report inside it shows in its exit status.
  void TearDown() override {
    YRP_TestDropEveryNth(0);
    if (server.pid() > 0) {
      EXPECT_EQ(0, server.stop());
    }
  }
  bool stream() const { return strcmp(GetParam(), "ip.pipe") == 0; }
  ServerProcess server;
};

TEST_P(TwoProcess, AddressTextIsNumeric) {
  ASSERT_EQ(1u, server.addressTexts().size());
  EXPECT_EQ(0u, server.addressTexts()[0].find(std::string(GetParam()) + ":127.0.0.1["));
}

TEST_P(TwoProcess, EchoBodiesArriveWhole) {
  Binding b(server.address());
  ASSERT_NE(nullptr, b.h);
  const struct {
    size_t size;
    bool released;  // larger than the caller's 1024-byte buffer
  } cases[] = {{0, false}, {1024 - rpc__data_offset, false}, {1024 - rpc__data_offset + 1, true},
               {40012, true}, {20u << 20, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    std::vector<uint8_t> body = pattern(c.size, 3);
    EchoReply r = echoCall(b.h, kEchoOp, body.data(), static_cast<uint32_t>(body.size()));
    EXPECT_EQ(c.released, r.released);
    EXPECT_EQ(rpc__local_label, r.label);
    ASSERT_EQ(body.size(), r.body.size());
    EXPECT_TRUE(body == r.body);
  }
}

TEST_P(TwoProcess, EightCallersOnOneHandleAndOnEight) {
  for (bool shared : {true, false}) {
    SCOPED_TRACE(shared ? "one handle" : "eight handles");
    Binding one(server.address());
    std::vector<std::unique_ptr<Binding>> own;
    for (int i = 0; i < 8; ++i) own.push_back(std::make_unique<Binding>(server.address()));
    std::atomic<int> good{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
      threads.emplace_back([&, t] {
        handle_t h = shared ? one.h : own[t]->h;
        for (int i = 0; i < 25; ++i) {
          std::vector<uint8_t> body = pattern(100 + t * 1500 + i, t * 100 + i);
          try {
            QXE1_Frame frame;
            EchoReply r = echoCall(h, kEchoOp, body.data(), static_cast<uint32_t>(body.size()));
            if (r.body == body) good++;
          } catch (const QXE1_Exception&) {
          }
        }
      });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(200, good.load());
  }
}

uint32_t slowRuns(handle_t h) { return u32At(echoCall(h, kCountOp, nullptr, 0).body, 0); }

TEST_P(TwoProcess, SlowManagerRunsOnce) {
  Binding b(server.address());
  // One datagram, and a request of five fragments whose end is not
  // acknowledged: its caller repeats it while the manager runs.
  for (uint32_t size : {4u, 40000u}) {
    SCOPED_TRACE(size);
    std::vector<uint8_t> body(size, 0);
    const uint32_t ms = 1500;  // past the retransmissions at 200, 600 and 1400 ms
    memcpy(body.data(), &ms, 4);
    uint32_t before = slowRuns(b.h);
    uint64_t sentBefore = YRP_TestGetCounters().packetsSent;
    EchoReply r = echoCall(b.h, kSlowOp, body.data(), size);
    EXPECT_EQ(before + 1, u32At(r.body, 0));
    EXPECT_EQ(before + 1, slowRuns(b.h));
    if (!stream()) {
      EXPECT_GE(YRP_TestGetCounters().packetsSent - sentBefore, 3u);  // it was repeated
    }
  }
}

TEST_P(TwoProcess, NothingListeningFailsAtOnce) {
  // A port just freed: nothing is bound to it.
  int fd = socket(AF_INET, stream() ? SOCK_STREAM : SOCK_DGRAM, 0);
  sockaddr_in sin{};
  sin.sin_family = AF_INET;
  sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(0, bind(fd, reinterpret_cast<sockaddr*>(&sin), sizeof(sin)));
  socklen_t len = sizeof(sin);
  getsockname(fd, reinterpret_cast<sockaddr*>(&sin), &len);
  close(fd);
  socket__addr_t addr = server.address();
  addr.port = sin.sin_port;
  Binding b(addr);
  auto start = Clock::now();
  EXPECT_EQ(rpc__s_not_listening, echoStatus(b.h, kEchoOp, "x", 1));
  // Not after the 10 s time-out; half of it leaves room for a loaded machine.
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
}

TEST_P(TwoProcess, ServerKilledFailsAtOnce) {
  Binding b(server.address());
  ASSERT_EQ(0u, echoStatus(b.h, kEchoOp, "x", 1));
  server.kill();
  auto start = Clock::now();
  status__t st = echoStatus(b.h, kEchoOp, "x", 1);
  EXPECT_EQ(0x1c010000u, st & 0xffff0000u) << std::hex << st;
  EXPECT_TRUE(st == rpc__s_not_listening || st == rpc__s_connection_closed) << std::hex << st;
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));  // as above
}

TEST_P(TwoProcess, RejectsAndFaultsCarryTheirStatuses) {
  Binding b(server.address());
  rpc__if_spec_t otherIf = kEchoIf, otherVersion = kEchoIf;
  otherIf.id.time_high ^= 1;
  otherVersion.vers = 4;
  uint32_t raised = 0x21020002;
  EXPECT_EQ(rpc__s_unknown_if, echoStatus(b.h, kEchoOp, "x", 1, &otherIf));
  EXPECT_EQ(rpc__s_wrong_version, echoStatus(b.h, kEchoOp, "x", 1, &otherVersion));
  EXPECT_EQ(rpc__s_op_rng_error, echoStatus(b.h, kEchoOpCount, "x", 1));
  EXPECT_EQ(raised, echoStatus(b.h, kRaiseOp, &raised, 4));
  EXPECT_EQ(rpc__s_invalid_bound, echoStatus(b.h, kRaiseOp, nullptr, 0));
  EXPECT_EQ(0u, echoStatus(b.h, kEchoOp, "x", 1));  // the handle still works
}

TEST_P(TwoProcess, BigEndianEbcdicSenderIsSeenAndConverted) {
  Binding b(server.address());
  const uint32_t label = rpc__label_int_be | rpc__label_char_ebcdic;
  YRP_TestSetSendLabel(b.h, label);
  uint8_t body[12] = {0x0a, 0x0b, 0x0c, 0x0d};
  const char text[8] = "ABC 019";
  for (int i = 0; i < 8; ++i)
    body[4 + i] = YRPR1_StaticData()->asciiToEbcdic[static_cast<uint8_t>(text[i])];
  EchoReply r = echoCall(b.h, kLabelOp, body, sizeof(body));
  ASSERT_EQ(16u, r.body.size());
  EXPECT_EQ(label, u32At(r.body, 0));
  EXPECT_EQ(0x0a0b0c0du, u32At(r.body, 4));
  EXPECT_STREQ(text, reinterpret_cast<const char*>(r.body.data() + 8));
  // A reply in the other form comes with its label.
  YRP_TestSetSendLabel(b.h, rpc__local_label);
  r = echoCall(b.h, kEbcdicOp, nullptr, 0);
  EXPECT_EQ(label, r.label);
  uint32_t v = 0;
  char hello[8];
  ASSERT_EQ(0u, YRPR1_ConvertArray(r.label, YRPR1_KIND_INT32, r.body.data(), &v, 1));
  ASSERT_EQ(0u, YRPR1_ConvertArray(r.label, YRPR1_KIND_CHAR, r.body.data() + 4, hello, 8));
  EXPECT_EQ(0x01020304u, v);
  EXPECT_STREQ("HELLO", hello);
}

TEST_P(TwoProcess, ManagerSeesTheCallersAddress) {
  Binding b(server.address());
  EchoReply r = echoCall(b.h, kPeerOp, nullptr, 0);
  EXPECT_EQ(server.address().family, u32At(r.body, 0));
  EXPECT_NE(0u, u32At(r.body, 4));
  socket__addr_t served = server.address();
  EXPECT_NE(socket__inq_port(&served, socket__addr_len), u32At(r.body, 4));
}

TEST_P(TwoProcess, CallsInProgressFinishOnTheOldBinding) {
  ServerProcess second;
  ASSERT_TRUE(second.start({"--family", GetParam()}));
  Binding b(server.address());
  uint32_t firstBefore = slowRuns(b.h);
  Binding watch(server.address());
  echoCall(watch.h, kPeakOp, nullptr, 0);  // resets the peak
  std::thread slow([&] {
    uint32_t ms = 300;
    echoCall(b.h, kSlowOp, &ms, 4);
  });
  // The binding changes once the slow call is in the first server's manager.
  EXPECT_TRUE(waitFor([&] { return u32At(echoCall(watch.h, kPeakOp, nullptr, 0).body, 0) >= 1; }));
  status__t st = 1;
  socket__addr_t to = second.address();
  rpc__set_binding(b.h, &to, socket__addr_len, &st);
  ASSERT_EQ(0u, st);
  slow.join();
  uint32_t ms = 1;
  echoCall(b.h, kSlowOp, &ms, 4);  // runs at the second server
  EXPECT_EQ(1u, slowRuns(b.h));
  Binding first(server.address());
  EXPECT_EQ(firstBefore + 1, slowRuns(first.h));
  socket__addr_t bound;
  uint32_t len = 0;
  rpc__inq_binding(b.h, &bound, &len, &st);
  EXPECT_TRUE(socket__equal(&bound, len, &to, socket__addr_len, socket__eq_netaddr | socket__eq_port));
}

TEST_P(TwoProcess, IdempotentCallsAnswer) {
  Binding b(server.address());
  for (uint32_t size : {0u, 100u, 30000u}) {
    std::vector<uint8_t> body = pattern(size, 9);
    EchoReply r = echoCall(b.h, kEchoOp, body.data(), size, &kEchoIf, rpc__idempotent);
    EXPECT_TRUE(r.body == body) << size;
  }
}

INSTANTIATE_TEST_SUITE_P(Families, TwoProcess, ::testing::Values("ip", "ip.pipe"),
                         [](const auto& info) {
                           return std::string(strcmp(info.param, "ip") == 0 ? "ip" : "ip_pipe");
                         });

// Datagram-only behaviour.
class Datagrams : public ::testing::Test {};

// Sends raw bytes to the server's datagram port.
void sendRaw(const socket__addr_t& to, const void* data, size_t n) {
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in sin{};
  sin.sin_family = AF_INET;
  sin.sin_port = to.port;
  memcpy(&sin.sin_addr, to.host, 4);
  sendto(fd, data, n, 0, reinterpret_cast<sockaddr*>(&sin), sizeof(sin));
  close(fd);
}

// A request datagram of the echo interface on `activity`, sequence 1, whose
// caller sends it again for up to 600 s.
std::vector<uint8_t> requestDatagram(uint32_t op, uint32_t activity, const void* body,
                                     uint32_t length) {
  std::vector<uint8_t> frame = echoRequestFrame(op, body, length);
  std::vector<uint8_t> packet(frame.begin() + 4, frame.end());
  memcpy(&packet[52], &activity, 4);
  // Its caller's time-out: 600 s, so that a loaded machine's slow flood
  // stays inside it.
  packet[30] = 600 >> 8;
  packet[31] = 600 & 0xff;
  return packet;
}

// Sends `packet` on `fd` (connected) and waits up to 1 s for a reply; its
// body, or nothing.
std::vector<uint8_t> callOnce(int fd, const std::vector<uint8_t>& packet) {
  if (send(fd, packet.data(), packet.size(), 0) != static_cast<ssize_t>(packet.size())) return {};
  uint8_t in[rpc__data_offset + 64];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 1000) <= 0) return {};
    ssize_t n = recv(fd, in, sizeof(in), 0);
    if (n >= static_cast<ssize_t>(rpc__data_offset) && in[1] == 1 &&
        memcmp(in + 48, packet.data() + 48, 20) == 0)
      return std::vector<uint8_t>(in + rpc__data_offset, in + n);
  }
}

// The answer of an at-most-once call is kept while its caller may send it
// again, also when new activities fill the server's table: a repeat after
// thousands of other callers gets the kept answer, and the call never runs
// a second time.
TEST_F(Datagrams, AtMostOnceCallRunsOnceWhenNewActivitiesFillTheTable) {
  ServerProcess server;
  ASSERT_TRUE(server.start({"--family", "ip"}));
  socket__addr_t to = server.address();
  sockaddr_in sin{};
  sin.sin_family = AF_INET;
  sin.sin_port = to.port;
  memcpy(&sin.sin_addr, to.host, 4);
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  ASSERT_EQ(0, connect(fd, reinterpret_cast<sockaddr*>(&sin), sizeof(sin)));
  const uint32_t ms = 0;
  const std::vector<uint8_t> counted = requestDatagram(kSlowOp, 1, &ms, 4);
  std::vector<uint8_t> first = callOnce(fd, counted);
  ASSERT_EQ(4u, first.size());
  EXPECT_EQ(1u, u32At(first, 0));
  // Other activities, one after the other, until the server takes no more.
  uint32_t answered = 0;
  for (uint32_t activity = 2; activity < 2 + 4200; ++activity, ++answered)
    if (callOnce(fd, requestDatagram(kEchoOp, activity, "x", 1)).empty()) break;
  EXPECT_GE(answered, 4000u);
  std::vector<uint8_t> again = callOnce(fd, counted);
  ASSERT_EQ(4u, again.size());
  EXPECT_EQ(1u, u32At(again, 0)) << "the call ran again";
  close(fd);
  EXPECT_EQ(0, server.stop());
}

TEST_F(Datagrams, HostileDatagramsAreDroppedAndAGoodCallIsAnswered) {
  ServerProcess server;
  ASSERT_TRUE(server.start({"--family", "ip"}));
  socket__addr_t to = server.address();
  uint8_t packet[rpc__data_offset + 16] = {};
  packet[0] = 1;  // wire version, type request
  memcpy(packet + 8, &kEchoIf.id, 16);
  auto put32 = [&](size_t at, uint32_t v) {
    v = htonl(v);
    memcpy(packet + at, &v, 4);
  };
  put32(4, 1);
  put32(24, 3);
  sendRaw(to, packet, 10);                       // short
  put32(72, 16);
  put32(76, 100);                                // lies about its fragment
  sendRaw(to, packet, sizeof(packet));
  put32(72, 64u << 20);
  put32(76, 16);                                 // a 64 MiB body in 16 bytes
  sendRaw(to, packet, sizeof(packet));
  put32(68, 5000);                               // fragment beyond the count
  sendRaw(to, packet, sizeof(packet));
  packet[0] = 9;                                 // other wire version
  sendRaw(to, packet, sizeof(packet));
  std::vector<uint8_t> huge(70000, 1);           // above any datagram it reads
  sendRaw(to, huge.data(), 9000);
  Binding b(to);
  EchoReply r = echoCall(b.h, kEchoOp, "still", 5);
  EXPECT_EQ(std::string("still"), std::string(r.body.begin(), r.body.end()));
  EXPECT_EQ(0, server.stop());
}

TEST(Streams, HostileFramesCloseTheirConnectionOnly) {
  ServerProcess server;
  ASSERT_TRUE(server.start({"--family", "ip.pipe"}));
  socket__addr_t to = server.address();
  for (uint32_t length : {4u, 0xfffffff0u}) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_port = to.port;
    memcpy(&sin.sin_addr, to.host, 4);
    ASSERT_EQ(0, connect(fd, reinterpret_cast<sockaddr*>(&sin), sizeof(sin)));
    uint32_t n = htonl(length);
    ASSERT_EQ(4, write(fd, &n, 4));
    char c;
    EXPECT_EQ(0, read(fd, &c, 1));  // the server closed it
    close(fd);
  }
  Binding b(to);
  EXPECT_EQ(0u, echoStatus(b.h, kEchoOp, "ok", 2));
  EXPECT_EQ(0, server.stop());
}

TEST(Streams, ACallerThatClosesItsSendingSideAfterACallStillGetsTheWholeAnswer) {
  ServerProcess server;
  ASSERT_TRUE(server.start({"--family", "ip.pipe"}));
  int fd = rawStreamConnection(server.address());
  ASSERT_GE(fd, 0);
  // An answer larger than the sockets hold: most of it waits in the server
  // when the server reads the end of the calls.
  const uint32_t size = 16u << 20;
  const std::vector<uint8_t> frame = echoRequestFrame(kGrowOp, &size, 4);
  ASSERT_EQ(static_cast<ssize_t>(frame.size()), write(fd, frame.data(), frame.size()));
  ASSERT_EQ(0, shutdown(fd, SHUT_WR));
  std::vector<uint8_t> answer;
  uint8_t buffer[65536];
  for (;;) {
    ssize_t n = read(fd, buffer, sizeof(buffer));
    ASSERT_GE(n, 0) << errno;
    if (n == 0) break;
    answer.insert(answer.end(), buffer, buffer + n);
  }
  close(fd);
  ASSERT_EQ(4 + rpc__data_offset + size, answer.size());
  EXPECT_EQ(1, answer[4 + 1]);  // a reply
  EXPECT_EQ(answer.end(), std::find_if(answer.begin() + 4 + rpc__data_offset, answer.end(),
                                       [](uint8_t b) { return b != 0x5a; }));
  EXPECT_EQ(0, server.stop());
}

// The text of a file; empty when it cannot be read.
std::string fileText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A caller that sends calls and never reads their answers: behind one large
// answer the socket does not take, the connection is closed at the fifth
// unsent answer, or once the answers behind the first pass 1 MiB with fewer
// than five; below both bounds it stays and gets every answer.
TEST(Streams, UnreadAnswersCloseTheConnectionAtTheirBounds) {
  struct Case {
    const char* name;
    std::vector<uint32_t> behind;  // kGrowOp sizes behind the first answer; 0: a slow call
    const char* closed;  // the reason traced, null: it stays
  };
  const Case cases[] = {
      {"four unsent", {0, 0, 0}, nullptr},
      {"five unsent", {0, 0, 0, 0}, "closed: it does not read its answers (5 unsent)"},
      {"800 KiB behind", {400u << 10, 400u << 10, 0}, nullptr},
      {"1.2 MiB behind in three", {600u << 10, 600u << 10, 0},
       "closed: it does not read its answers (3 unsent)"},
  };
  const uint32_t first = 8u << 20;
  const std::string trace = "/tmp/yrp_unread_trace." + std::to_string(getpid());
  setenv("QTR1_TRACE_FILE", trace.c_str(), 1);  // the server's, which inherits it
  // The answers' own time-out far away, also on a loaded machine.
  setenv("YRP_COMM_TIMEOUT", "120", 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    unlink(trace.c_str());
    ServerProcess server;
    ASSERT_TRUE(server.start({"--family", "ip.pipe"}));
    int fd = rawStreamConnection(server.address(), 4096);
    ASSERT_GE(fd, 0);
    std::vector<uint8_t> frames = echoRequestFrame(kGrowOp, &first, 4);
    size_t expected = 4 + rpc__data_offset + first;
    uint32_t slowCalls = 0;
    for (uint32_t size : c.behind) {
      const uint32_t ms = 0;
      std::vector<uint8_t> f = size != 0 ? echoRequestFrame(kGrowOp, &size, 4)
                                         : echoRequestFrame(kSlowOp, &ms, 4);
      frames.insert(frames.end(), f.begin(), f.end());
      expected += 4 + rpc__data_offset + (size != 0 ? size : 4);
      slowCalls += size == 0 ? 1 : 0;
    }
    ASSERT_EQ(static_cast<ssize_t>(frames.size()), write(fd, frames.data(), frames.size()));
    if (c.closed != nullptr) {
      // At the bound, long before the answers' time-out would close it.
      EXPECT_TRUE(waitFor([&] { return !tcpEstablished(fd); }));
      EXPECT_NE(std::string::npos, fileText(trace).find(c.closed)) << fileText(trace);
    } else {
      // Every call ran (its answer waits unsent), and the connection stays.
      Binding b(server.address());
      EXPECT_TRUE(waitFor([&] {
        EchoReply r = echoCall(b.h, kCountOp, nullptr, 0);
        return u32At(r.body, 0) == slowCalls;
      }));
      EXPECT_TRUE(tcpEstablished(fd));
      size_t got = 0;
      uint8_t buffer[65536];
      ssize_t n;
      while (got < expected && (n = read(fd, buffer, sizeof(buffer))) > 0)
        got += static_cast<size_t>(n);
      EXPECT_EQ(expected, got);
    }
    close(fd);
    EXPECT_EQ(0, server.stop());
  }
  unsetenv("QTR1_TRACE_FILE");
  unsetenv("YRP_COMM_TIMEOUT");
  unlink(trace.c_str());
}

}  // namespace

// Call-backs from a manager to its caller, which never listens.
class CallBacks : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override { ASSERT_TRUE(server.start({"--family", GetParam(), "--threads", "32"})); }
  void TearDown() override {
    if (server.pid() > 0) {
      EXPECT_EQ(0, server.stop());
    }
  }
  ServerProcess server;
};

TEST_P(CallBacks, AManagersCallBackReachesACallerThatNeverListens) {
  Binding b(server.address());
  uint64_t before = YRP_TestGetCounters().callsReceived;
  uint32_t delay = 0;
  EchoReply r = echoCall(b.h, kCallbackOp, &delay, 4);
  EXPECT_EQ(0u, u32At(r.body, 0));  // the call-back's status
  EXPECT_EQ(4u, u32At(r.body, 4));  // four statistics values
  EXPECT_EQ(before + 1, YRP_TestGetCounters().callsReceived);  // answered here
}

TEST_P(CallBacks, ACallBackToAKilledCallerEndsAndTheServerGoesOn) {
  {
    Binding watch(server.address());
    const uint32_t started = u32At(echoCall(watch.h, kLastCallbackOp, nullptr, 0).body, 12);
    ServerProcess caller;
    ASSERT_TRUE(caller.start({server.addressTexts()[0], "1000"}, YRP_TEST_CALLER));
    // Killed once its call is in the manager, which then sleeps a second.
    EXPECT_TRUE(waitFor([&] {
      return u32At(echoCall(watch.h, kLastCallbackOp, nullptr, 0).body, 12) > started;
    }));
    caller.kill();
  }
  Binding b(server.address());
  // The call-back ends at once (a refused port or a closed connection),
  // within YRP_COMM_TIMEOUT at the latest.
  std::vector<uint8_t> last;
  for (int i = 0; i < 150; ++i) {
    last = echoCall(b.h, kLastCallbackOp, nullptr, 0).body;
    if (u32At(last, 8) >= 1) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_EQ(1u, u32At(last, 8));
  EXPECT_NE(0u, u32At(last, 0));
  EXPECT_LT(u32At(last, 4), 10000u);
  // It serves the next caller and its call-back.
  uint32_t delay = 0;
  EXPECT_EQ(0u, u32At(echoCall(b.h, kCallbackOp, &delay, 4).body, 0));
}

size_t openFds(pid_t pid) {
  size_t n = 0;
  if (DIR* d = opendir(("/proc/" + std::to_string(pid) + "/fd").c_str())) {
    while (readdir(d) != nullptr) ++n;
    closedir(d);
  }
  return n;
}

// Over ip a call-back has sockets of its own (over ip.pipe it takes the
// call's connection).
class DatagramCallBacks : public CallBacks {};

// Call-backs to a caller reuse their sockets, and those of many callers stay
// bounded: 80 callers at once, each called back twice.
TEST_P(DatagramCallBacks, CallBacksToManyCallersKeepFewSockets) {
  const size_t before = openFds(server.pid());
  std::vector<std::unique_ptr<Binding>> callers;
  uint64_t answered = YRP_TestGetCounters().callsReceived;
  for (int i = 0; i < 80; ++i) {
    callers.push_back(std::make_unique<Binding>(server.address()));
    for (int call = 0; call < 2; ++call) {
      uint32_t delay = 0;
      ASSERT_EQ(0u, u32At(echoCall(callers.back()->h, kCallbackOp, &delay, 4).body, 0));
    }
  }
  EXPECT_EQ(answered + 160, YRP_TestGetCounters().callsReceived);
  const size_t after = openFds(server.pid());
  EXPECT_GT(after, before);             // some are kept for the next call-back
  EXPECT_LE(after, before + 2 * 64 + 4);  // at most 64 callers' pairs
}

TEST_P(CallBacks, ThirtyTwoManagersWaitOnCallBacksAtOnceAndAThirtyThirdWaits) {
  const uint32_t kCallers = 33;
  std::vector<std::vector<uint8_t>> answers(kCallers);
  std::vector<std::thread> threads;
  for (uint32_t i = 0; i < kCallers; ++i)
    threads.emplace_back([&, i] {
      Binding b(server.address());
      uint32_t target = 32;
      try {
        QXE1_Frame frame;
        answers[i] = echoCall(b.h, kBarrierOp, &target, 4).body;
      } catch (const QXE1_Exception& e) {
        ADD_FAILURE() << std::hex << e.status();
      }
    });
  for (std::thread& t : threads) t.join();
  for (uint32_t i = 0; i < kCallers; ++i) {
    ASSERT_EQ(12u, answers[i].size()) << i;
    EXPECT_EQ(1u, u32At(answers[i], 0)) << i << " peak " << u32At(answers[i], 4);  // 32 inside at once
    EXPECT_EQ(0u, u32At(answers[i], 8)) << i;   // every call-back answered
    EXPECT_LE(u32At(answers[i], 4), 32u) << i;  // never 33: the last one waited
  }
}

INSTANTIATE_TEST_SUITE_P(Families, CallBacks, ::testing::Values("ip", "ip.pipe"));
INSTANTIATE_TEST_SUITE_P(Datagrams, DatagramCallBacks, ::testing::Values("ip"));
