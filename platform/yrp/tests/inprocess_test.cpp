// The server side in this process: listening, stopping, call slots,
// registration, well-known ports, body limits and requests to a caller.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "echo_interface.h"
#include "wait_for.h"
#include "yrp_test.h"

namespace {

const int g_maxBodySetting = setenv("YRP_MAX_BODY", "1048576", 1);

using Clock = std::chrono::steady_clock;

// Serves the echo interface on one socket per family until stopped.
class Listener {
 public:
  explicit Listener(uint32_t calls) {
    status__t st = 0;
    if (!_registered.exchange(true)) registerEcho(&st);
    for (uint32_t f : {socket__internet, socket__ip_pipe}) {
      socket__addr_t a;
      uint32_t len = sizeof(a);
      rpc__use_family(f, &a, &len, &st);
      EXPECT_EQ(0u, st);
      addrs.push_back(a);
    }
    _thread = std::thread([this, calls] { rpc__listen(calls, &listenStatus); });
  }
  ~Listener() { stop(); }
  void stop() {
    if (!_thread.joinable()) return;
    YRP_StopListen();
    _thread.join();
  }
  std::vector<socket__addr_t> addrs;  // the sockets this listener opened
  status__t listenStatus = 1;

 private:
  static std::atomic<bool> _registered;
  std::thread _thread;
};
std::atomic<bool> Listener::_registered{false};

handle_t bindTo(const socket__addr_t& a) {
  status__t st = 0;
  return rpc__bind(&uuid__nil, &a, socket__addr_len, &st);
}
void freeHandle(handle_t h) {
  status__t st = 0;
  rpc__free_handle(h, &st);
}

TEST(Listen, ReturnsAfterStopOnceCallsInProgressEnd) {
  for (size_t family = 0; family < 2; ++family) {
    Listener server(4);
    handle_t h = bindTo(server.addrs[family]);
    std::atomic<status__t> st{1};
    const uint32_t endedBefore = echoSlowCallsEnded();
    std::thread call([&] {
      uint32_t ms = 300;
      st = echoStatus(h, kSlowOp, &ms, 4);
    });
    // Stops once the call is in its manager, however long it took to get there.
    EXPECT_TRUE(waitFor([] { return echoSlowCallsInside() == 1; })) << family;
    server.stop();
    // The listen returned only after the call in progress had ended.
    EXPECT_EQ(0u, echoSlowCallsInside()) << family;
    EXPECT_EQ(endedBefore + 1, echoSlowCallsEnded()) << family;
    call.join();
    EXPECT_EQ(0u, st.load()) << family;
    EXPECT_EQ(0u, server.listenStatus);
    freeHandle(h);
  }
}

TEST(Listen, CallsRunAtOnceUpToTheSlotsAndMoreWait) {
  Listener server(2);
  for (const socket__addr_t& a : server.addrs) {
    SCOPED_TRACE(a.family);
    handle_t h = bindTo(a);
    echoCall(h, kPeakOp, nullptr, 0);  // resets the peak
    auto start = Clock::now();
    std::vector<std::thread> calls;
    std::atomic<int> good{0};
    for (int i = 0; i < 4; ++i)
      calls.emplace_back([&] {
        uint32_t ms = 250;
        if (echoStatus(h, kSlowOp, &ms, 4) == 0) good++;
      });
    for (auto& t : calls) t.join();
    EXPECT_EQ(4, good.load());
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(500));
    EXPECT_EQ(2u, u32At(echoCall(h, kPeakOp, nullptr, 0).body, 0));  // two at once, never more
    freeHandle(h);
  }
}

TEST(Listen, SecondListenIsRefused) {
  Listener server(1);
  // The listen runs once a call is answered (else this rpc__listen would be
  // the first one and never return).
  handle_t h = bindTo(server.addrs[0]);
  ASSERT_EQ(0u, echoStatus(h, kEchoOp, "x", 1));
  freeHandle(h);
  status__t st = 0;
  rpc__listen(1, &st);
  EXPECT_EQ(rpc__s_already_listening, st);
}

TEST(Registration, UnregisteredInterfaceIsUnknown) {
  Listener server(2);
  handle_t h = bindTo(server.addrs[0]);
  ASSERT_EQ(0u, echoStatus(h, kEchoOp, "a", 1));
  status__t st = 1;
  rpc__unregister(&kEchoIf, &st);
  EXPECT_EQ(0u, st);
  rpc__unregister(&kEchoIf, &st);
  EXPECT_EQ(rpc__s_if_not_registered, st);
  EXPECT_EQ(rpc__s_unknown_if, echoStatus(h, kEchoOp, "a", 1));
  registerEcho(&st);
  EXPECT_EQ(0u, st);
  EXPECT_EQ(0u, echoStatus(h, kEchoOp, "a", 1));
  // Registered again with other stubs: they replace the first.
  static const rpc__server_stub_t raising[kEchoOpCount] = {kEchoStubs[kRaiseOp]};
  rpc__register_mgr(&uuid__nil, &kEchoIf, raising, nullptr, &st);
  EXPECT_EQ(0u, st);
  uint32_t code = 0x21020001;
  EXPECT_EQ(code, echoStatus(h, kEchoOp, &code, 4));
  registerEcho(&st);
  EXPECT_EQ(0u, echoStatus(h, kEchoOp, "a", 1));
  freeHandle(h);
}

TEST(Registration, ObjectsChooseTheirTypesManager) {
  Listener server(2);
  uuid__t object{}, type{};
  object.time_high = 0x0b;
  type.time_high = 0x7e;
  status__t st = 1;
  rpc__register_object(&object, &type, &st);
  ASSERT_EQ(0u, st);
  handle_t h = nullptr;
  h = rpc__bind(&object, &server.addrs[0], socket__addr_len, &st);
  EXPECT_EQ(rpc__s_unknown_if, echoStatus(h, kEchoOp, "a", 1));  // no manager of that type
  rpc__register_mgr(&type, &kEchoIf, kEchoStubs, nullptr, &st);
  ASSERT_EQ(0u, st);
  EXPECT_EQ(0u, echoStatus(h, kEchoOp, "a", 1));
  freeHandle(h);
}

TEST(Bodies, AboveTheLimitAClearStatusNeverCut) {
  ASSERT_EQ(0, g_maxBodySetting);
  Listener server(2);
  for (const socket__addr_t& a : server.addrs) {
    handle_t h = bindTo(a);
    std::vector<uint8_t> body((1u << 20) + 1, 7);
    uint64_t sent = YRP_TestGetCounters().packetsSent;
    EXPECT_EQ(rpc__s_body_too_big, echoStatus(h, kEchoOp, body.data(), body.size()));
    EXPECT_EQ(sent, YRP_TestGetCounters().packetsSent);  // refused before sending
    body.pop_back();
    EchoReply r = echoCall(h, kEchoOp, body.data(), static_cast<uint32_t>(body.size()));
    EXPECT_EQ(body.size(), r.body.size());
    uint32_t n = (1u << 20) + 1;
    EXPECT_EQ(rpc__s_body_too_big, echoStatus(h, kGrowOp, &n, 4));
    freeHandle(h);
  }
}

TEST(WellKnownPorts, SlotPortTakenOrFailingIsAStatus) {
  rpc__if_spec_t spec = kEchoIf;
  socket__addr_t a;
  uint32_t len = sizeof(a);
  status__t st = 0;
  rpc__use_family_wk(socket__internet, &spec, &a, &len, &st);
  EXPECT_EQ(rpc__s_no_wk_port, st);
  // A port that is taken.
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in sin{};
  sin.sin_family = AF_INET;
  sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(0, bind(fd, reinterpret_cast<sockaddr*>(&sin), sizeof(sin)));
  socklen_t sl = sizeof(sin);
  getsockname(fd, reinterpret_cast<sockaddr*>(&sin), &sl);
  spec.port[rpc__family_slot(socket__internet)] = ntohs(sin.sin_port);
  rpc__use_family_wk(socket__internet, &spec, &a, &len, &st);
  EXPECT_EQ(socket__s_port_in_use, st);
  close(fd);
  // Free now, but the hook fails it.
  YRP_TestFailWkPorts({ntohs(sin.sin_port)});
  rpc__use_family_wk(socket__internet, &spec, &a, &len, &st);
  EXPECT_EQ(socket__s_port_in_use, st);
  YRP_TestFailWkPorts({});
  rpc__use_family_wk(socket__internet, &spec, &a, &len, &st);
  EXPECT_EQ(0u, st);
  EXPECT_EQ(ntohs(sin.sin_port), socket__inq_port(&a, len));
  EXPECT_EQ(socket__internet, a.family);
  rpc__use_family_wk(77, &spec, &a, &len, &st);
  EXPECT_EQ(socket__s_bad_family, st);
}

TEST(Caller, ARequestReachingAWaitingCallerIsRejected) {
  // A fake server: answers the call with a request of its own first.
  int fake = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in sin{};
  sin.sin_family = AF_INET;
  sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(0, bind(fake, reinterpret_cast<sockaddr*>(&sin), sizeof(sin)));
  socklen_t sl = sizeof(sin);
  getsockname(fake, reinterpret_cast<sockaddr*>(&sin), &sl);
  socket__addr_t a{};
  a.family = socket__internet;
  a.port = sin.sin_port;
  memcpy(a.host, &sin.sin_addr, 4);
  handle_t h = bindTo(a);
  std::atomic<status__t> callStatus{1};
  std::thread caller([&] { callStatus = echoStatus(h, kEchoOp, "q", 1); });
  uint8_t buf[256];
  sockaddr_in from{};
  socklen_t fl = sizeof(from);
  timeval tv{2, 0};
  setsockopt(fake, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
  ssize_t n = recvfrom(fake, buf, sizeof(buf), 0, reinterpret_cast<sockaddr*>(&from), &fl);
  ASSERT_GE(n, static_cast<ssize_t>(rpc__data_offset));
  uint8_t req[rpc__data_offset];
  memcpy(req, buf, sizeof(req));
  uint8_t callback[rpc__data_offset];
  memcpy(callback, req, sizeof(callback));
  callback[48] ^= 0xff;  // another activity
  sendto(fake, callback, sizeof(callback), 0, reinterpret_cast<sockaddr*>(&from), fl);
  // Skip retransmissions of the call; wait for the reject.
  bool rejected = false;
  for (int i = 0; i < 20 && !rejected; ++i) {
    n = recvfrom(fake, buf, sizeof(buf), 0, reinterpret_cast<sockaddr*>(&from), &fl);
    if (n == rpc__data_offset + 4 && buf[1] == 3) {
      uint32_t st;
      memcpy(&st, buf + rpc__data_offset, 4);
      EXPECT_EQ(rpc__s_unknown_if, ntohl(st));
      rejected = true;
    }
  }
  EXPECT_TRUE(rejected);
  // Then the real answer: a fault carrying a status ends the call with it.
  uint8_t fault[rpc__data_offset + 4];
  memcpy(fault, req, rpc__data_offset);
  fault[1] = 2;
  uint32_t four = htonl(4), st = htonl(0x21020001);
  memcpy(fault + 72, &four, 4);
  memcpy(fault + 76, &four, 4);
  memcpy(fault + rpc__data_offset, &st, 4);
  sendto(fake, fault, sizeof(fault), 0, reinterpret_cast<sockaddr*>(&from), fl);
  caller.join();
  EXPECT_EQ(0x21020001u, callStatus.load());
  freeHandle(h);
  close(fake);
}

TEST(Handles, BadAddressesAndHandles) {
  status__t st = 0;
  socket__addr_t a{};
  a.family = 99;
  EXPECT_EQ(nullptr, rpc__bind(&uuid__nil, &a, socket__addr_len, &st));
  EXPECT_EQ(socket__s_bad_family, st);
  a.family = socket__internet;
  EXPECT_EQ(nullptr, rpc__bind(&uuid__nil, &a, 200, &st));
  EXPECT_EQ(socket__s_bad_length, st);
  handle_t h = rpc__bind(&uuid__nil, &a, socket__addr_len, &st);
  ASSERT_NE(nullptr, h);
  EXPECT_EQ(rpc__data_offset, h->data_offset);
  socket__addr_t got;
  uint32_t len = 0;
  rpc__inq_binding(h, &got, &len, &st);
  EXPECT_EQ(0u, st);
  EXPECT_EQ(socket__addr_len, len);
  freeHandle(h);
}

}  // namespace

namespace {

// Raw datagrams from a socket of the test's own.
class RawSender {
 public:
  explicit RawSender(const socket__addr_t& to) : _fd(socket(AF_INET, SOCK_DGRAM, 0)) {
    _to.sin_family = AF_INET;
    _to.sin_port = to.port;
    memcpy(&_to.sin_addr, to.host, 4);
  }
  ~RawSender() { close(_fd); }
  void send(const std::vector<uint8_t>& bytes) {
    sendto(_fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&_to), sizeof(_to));
  }

 private:
  int _fd;
  sockaddr_in _to{};
};

// The server's threads may still be on a datagram that came before the
// answer: counters are read after a (generous) bounded wait for them to reach `want`.
uint64_t settled(uint64_t YRP_TestCounters::*field, uint64_t want) {
  for (int i = 0; i < 6000 && YRP_TestGetCounters().*field < want; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));  // and no further
  return YRP_TestGetCounters().*field;
}

// A request fragment header in network order, then `dataLength` bytes.
std::vector<uint8_t> fragment(uint8_t activity, uint32_t bodyLength, uint32_t number,
                              uint32_t dataLength) {
  std::vector<uint8_t> p(rpc__data_offset + dataLength, 0);
  p[0] = 1;
  auto put32 = [&](size_t at, uint32_t v) {
    v = htonl(v);
    memcpy(&p[at], &v, 4);
  };
  put32(4, rpc__local_label);
  uint32_t th = htonl(kEchoIf.id.time_high);
  memcpy(&p[8], &th, 4);
  uint16_t tl = htons(kEchoIf.id.time_low);
  memcpy(&p[12], &tl, 2);
  p[16] = kEchoIf.id.family;
  memcpy(&p[17], kEchoIf.id.host, 7);
  put32(24, kEchoIf.vers);
  p[48] = 0xee;
  p[63] = activity;
  put32(64, 1);
  put32(68, number);
  put32(72, bodyLength);
  put32(76, dataLength);
  return p;
}

TEST(Hostile, ShortAndLyingDatagramsAreCountedAndDropped) {
  Listener server(2);
  RawSender raw(server.addrs[0]);
  uint64_t before = YRP_TestGetCounters().hostileDropped;
  raw.send(std::vector<uint8_t>(12, 1));  // short
  raw.send(fragment(1, 100, 0, 50));      // 50 bytes where 100 belong
  raw.send(fragment(2, 100, 3, 100));     // a fragment the body does not have
  std::vector<uint8_t> lying = fragment(3, 100, 0, 100);
  lying[79] = 7;                          // its byte count lies
  raw.send(lying);
  RawSender other(server.addrs[0]);
  const uint64_t received = YRP_TestGetCounters().packetsReceived;
  raw.send(fragment(4, 9000, 0, 8192));
  // The first sender's fragment is taken before the other's comes.
  EXPECT_TRUE(waitFor([&] { return YRP_TestGetCounters().packetsReceived > received; }));
  other.send(fragment(4, 9000, 1, 808));  // another sender claims the activity
  handle_t h = bindTo(server.addrs[0]);
  EXPECT_EQ(0u, echoStatus(h, kEchoOp, "ok", 2));
  EXPECT_EQ(before + 5, settled(&YRP_TestCounters::hostileDropped, before + 5));
  freeHandle(h);
}

TEST(Hostile, ReassemblyMemoryIsBounded) {
  Listener server(2);
  RawSender raw(server.addrs[0]);
  const uint32_t body = 1u << 20;  // YRP_MAX_BODY here: room for eight such bodies
  uint64_t before = YRP_TestGetCounters().noRoom;
  for (uint8_t a = 1; a <= 12; ++a) raw.send(fragment(a, body, 0, 8192));
  handle_t h = bindTo(server.addrs[0]);
  // Bodies that need no room still get through; the others wait for the
  // stale reassemblies to age out.
  EXPECT_EQ(0u, echoStatus(h, kCountOp, nullptr, 0));
  EXPECT_EQ(before + 4, settled(&YRP_TestCounters::noRoom, before + 4));
  freeHandle(h);
}

}  // namespace
