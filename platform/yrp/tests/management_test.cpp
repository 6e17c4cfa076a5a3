// Location brokers hosted in this process, remote management, signals and
// the daemons' option matching.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "echo_interface.h"
#include "wait_for.h"
#include "yrp_test.h"

namespace {

// A port free for both UDP and TCP on 127.0.0.1 (0 when none was found).
uint32_t freePort() {
  for (int tries = 0; tries < 100; ++tries) {
    int tcp = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(sin);
    bind(tcp, reinterpret_cast<sockaddr*>(&sin), sizeof(sin));
    getsockname(tcp, reinterpret_cast<sockaddr*>(&sin), &len);
    int udp = socket(AF_INET, SOCK_DGRAM, 0);
    bool ok = bind(udp, reinterpret_cast<sockaddr*>(&sin), sizeof(sin)) == 0;
    close(udp);
    close(tcp);
    if (ok) return ntohs(sin.sin_port);
  }
  return 0;
}

// The broker ports of this process, set before the run time reads them.
const uint32_t g_llbPort = freePort();
const uint32_t g_glbPort = [] {
  uint32_t p = freePort();
  while (p == g_llbPort) p = freePort();
  setenv("YRP_LLB_PORT", std::to_string(g_llbPort).c_str(), 1);
  setenv("YRP_GLB_PORT", std::to_string(p).c_str(), 1);
  return p;
}();

bool g_hosted = false;
// Both brokers in this process, once.
void hostBrokers() {
  if (g_hosted) return;
  uint32_t count = YRPL1_MAX_ENDPOINTS, lengths[YRPL1_MAX_ENDPOINTS];
  socket__addr_t addrs[YRPL1_MAX_ENDPOINTS];
  ASSERT_EQ(0u, YRPL1_CreateBrokers(YRPL1_BOTH, &count, lengths, addrs));
  g_hosted = true;
}

// A socket on `port` of 127.0.0.1 that keeps it taken.
int takePort(int type, uint32_t port) {
  int fd = socket(AF_INET, type, 0);
  sockaddr_in sin{};
  sin.sin_family = AF_INET;
  sin.sin_port = htons(static_cast<uint16_t>(port));
  sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(0, bind(fd, reinterpret_cast<sockaddr*>(&sin), sizeof(sin)));
  if (type == SOCK_STREAM) listen(fd, 1);
  return fd;
}
bool portFree(int type, uint32_t port) {
  int fd = socket(AF_INET, type, 0);
  sockaddr_in sin{};
  sin.sin_family = AF_INET;
  sin.sin_port = htons(static_cast<uint16_t>(port));
  sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = bind(fd, reinterpret_cast<sockaddr*>(&sin), sizeof(sin)) == 0;
  close(fd);
  return ok;
}

socket__addr_t address(const char* text) {
  socket__addr_t a{};
  uint32_t len = 0;
  status__t st = 0;
  socket__from_name(0, text, static_cast<uint32_t>(strlen(text)), 0, &a, &len, &st);
  EXPECT_EQ(0u, st) << text;
  return a;
}

TEST(Brokers, CreateIsAllOrNone) {
  uint32_t lengths[YRPL1_MAX_ENDPOINTS];
  socket__addr_t addrs[YRPL1_MAX_ENDPOINTS];
  // The global port taken for streams: neither broker starts, the local
  // port is let go again.
  int blocker = takePort(SOCK_STREAM, g_glbPort);
  uint32_t count = YRPL1_MAX_ENDPOINTS;
  EXPECT_EQ(socket__s_port_in_use, YRPL1_CreateBrokers(YRPL1_BOTH, &count, lengths, addrs));
  EXPECT_EQ(0u, count);
  EXPECT_TRUE(portFree(SOCK_DGRAM, g_llbPort));
  EXPECT_TRUE(portFree(SOCK_STREAM, g_llbPort));
  EXPECT_TRUE(YRP_TestBrokerEntries().empty());
  close(blocker);
  // Too little room for the endpoints: none.
  count = 3;
  EXPECT_NE(0u, YRPL1_CreateBrokers(YRPL1_BOTH, &count, lengths, addrs));
  EXPECT_EQ(0u, count);
  EXPECT_TRUE(portFree(SOCK_DGRAM, g_glbPort));
  // Free ports: one endpoint per family and broker, local first.
  count = YRPL1_MAX_ENDPOINTS;
  ASSERT_EQ(0u, YRPL1_CreateBrokers(YRPL1_BOTH, &count, lengths, addrs));
  g_hosted = true;
  ASSERT_EQ(4u, count);
  const uint32_t wanted[4][2] = {{socket__internet, g_llbPort},
                                 {socket__ip_pipe, g_llbPort},
                                 {socket__internet, g_glbPort},
                                 {socket__ip_pipe, g_glbPort}};
  for (uint32_t i = 0; i < 4; ++i) {
    EXPECT_EQ(wanted[i][0], addrs[i].family) << i;
    EXPECT_EQ(wanted[i][1], socket__inq_port(&addrs[i], lengths[i])) << i;
  }
  EXPECT_FALSE(portFree(SOCK_DGRAM, g_llbPort));
  // A second start of a running broker fails and changes nothing.
  count = YRPL1_MAX_ENDPOINTS;
  EXPECT_EQ(socket__s_port_in_use, YRPL1_CreateBrokers(YRPL1_LOCAL, &count, lengths, addrs));
  EXPECT_EQ(0u, count);
}

TEST(Brokers, RegisterLookUpInOrderAndUnregister) {
  hostBrokers();
  socket__addr_t a = address("ip:127.0.0.1[100]"), b = address("ip:127.0.0.1[101]");
  uuid__t object{}, type{}, first{0x11, 2, 0, 2, {3}}, second{0x12, 2, 0, 2, {3}};
  object.time_high = 9;
  status__t st = 1;
  lb__entry_t e1, e2, e3, replaced;
  lb__register(&object, &type, &first, 0, "one", &a, socket__addr_len, &e1, &st);
  ASSERT_EQ(0u, st);
  lb__register(&object, &type, &second, 0, "other", &a, socket__addr_len, &e3, &st);
  ASSERT_EQ(0u, st);
  lb__register(&object, &type, &first, 0, "two", &b, socket__addr_len, &e2, &st);
  ASSERT_EQ(0u, st);
  // An equal entry (object, interface, address) replaces the first.
  lb__register(&object, &type, &first, 0, "one again", &a, socket__addr_len, &replaced, &st);
  ASSERT_EQ(0u, st);

  struct Step {
    const uuid__t* interfaceId;
    const char* annotation;  // null: none left
  };
  const Step steps[] = {{&first, "one again"}, {&first, "two"}, {&first, nullptr},
                        {&second, "other"}, {&second, nullptr}};
  uint32_t position = 0;
  const uuid__t* last = nullptr;
  for (const Step& s : steps) {
    if (s.interfaceId != last) position = 0;
    last = s.interfaceId;
    SCOPED_TRACE(s.annotation != nullptr ? s.annotation : "none left");
    lb__entry_t found[4];
    uint32_t count = 7;
    lb__lookup_interface(s.interfaceId, &position, 1, &count, found, &st);
    ASSERT_EQ(0u, st);
    if (s.annotation == nullptr) {
      EXPECT_EQ(0u, count);
      EXPECT_EQ(0u, position);
      continue;
    }
    ASSERT_EQ(1u, count);
    EXPECT_NE(0u, position);
    EXPECT_STREQ(s.annotation, found[0].annotation);
    EXPECT_TRUE(uuid__equal(&found[0].obj_interface, s.interfaceId));
  }
  // Several at once.
  position = 0;
  lb__entry_t found[4];
  uint32_t count = 0;
  lb__lookup_interface(&first, &position, 4, &count, found, &st);
  ASSERT_EQ(0u, st);
  ASSERT_EQ(2u, count);
  EXPECT_EQ(0, memcmp(&found[0], &replaced, sizeof(replaced)));

  lb__unregister(&e1, &st);
  EXPECT_EQ(lb__s_not_registered, st);  // replaced: no longer a broker's entry
  for (const lb__entry_t* e : {&replaced, &e2, &e3}) {
    lb__unregister(e, &st);
    EXPECT_EQ(0u, st);
  }
  position = 0;
  lb__lookup_interface(&first, &position, 4, &count, found, &st);
  EXPECT_EQ(0u, st);
  EXPECT_EQ(0u, count);
  EXPECT_TRUE(YRP_TestBrokerEntries().empty());
}

TEST(Brokers, LocalFlagEntersOnlyTheLocalBroker) {
  hostBrokers();
  socket__addr_t a = address("ip:127.0.0.1[102]");
  uuid__t id{0x13, 2, 0, 2, {3}};
  status__t st = 1;
  lb__entry_t both, local;
  lb__register(&uuid__nil, &uuid__nil, &id, 0, "both", &a, socket__addr_len, &both, &st);
  ASSERT_EQ(0u, st);
  a.port = htons(103);
  lb__register(&uuid__nil, &uuid__nil, &id, 1, "local", &a, socket__addr_len, &local, &st);
  ASSERT_EQ(0u, st);
  EXPECT_EQ(3u, YRP_TestBrokerEntries().size());  // both in two brokers, local in one
  // A look-up asks the global broker, which holds only the first.
  uint32_t position = 0, count = 0;
  lb__entry_t found[4];
  lb__lookup_interface(&id, &position, 4, &count, found, &st);
  ASSERT_EQ(0u, st);
  ASSERT_EQ(1u, count);
  EXPECT_STREQ("both", found[0].annotation);
  lb__unregister(&both, &st);
  EXPECT_EQ(0u, st);
  lb__unregister(&local, &st);
  EXPECT_EQ(0u, st);
  EXPECT_TRUE(YRP_TestBrokerEntries().empty());
}

// A listen on its own thread, serving echo on one datagram and one stream
// socket; it ends by a remote shutdown or by stop().
class Server {
 public:
  explicit Server(uint32_t calls) {
    status__t st = 0;
    static std::atomic<bool> registered{false};
    if (!registered.exchange(true)) registerEcho(&st);
    for (uint32_t f : {socket__internet, socket__ip_pipe}) {
      socket__addr_t a;
      uint32_t len = sizeof(a);
      rpc__use_family(f, &a, &len, &st);
      EXPECT_EQ(0u, st);
      addrs.push_back(a);
    }
    _thread = std::thread([this, calls] {
      rpc__listen(calls, &listenStatus);
      ended = true;
    });
    // Serving once an echo call is answered.
    handle_t probe = handle(0);
    for (int i = 0; i < 12000 && echoStatus(probe, kEchoOp, "x", 1) != 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ~Server() {
    if (_thread.joinable()) {
      if (!ended) YRP_StopListen();
      _thread.join();
    }
    for (handle_t h : _handles) {
      status__t st;
      rpc__free_handle(h, &st);
    }
  }
  // Waits at most 60 s for the listen to end; true when it did.
  bool join() {
    for (int i = 0; i < 6000 && !ended; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!ended) return false;
    _thread.join();
    return true;
  }
  handle_t handle(size_t family) {
    status__t st = 0;
    _handles.push_back(rpc__bind(&uuid__nil, &addrs[family], socket__addr_len, &st));
    return _handles.back();
  }
  std::vector<socket__addr_t> addrs;
  status__t listenStatus = 1;
  std::atomic<bool> ended{false};

 private:
  std::thread _thread;
  std::vector<handle_t> _handles;
};

bool admitAll(handle_t, status__t*) { return true; }
bool admitNone(handle_t, status__t*) { return false; }

TEST(RemoteShutdown, RefusedBeforeAllowedOrFromAnotherHost) {
  struct Case {
    const char* name;
    uint32_t allow;
    rpc__shut_check_fn_t check;
    const char* caller;  // as the check sees it; null: the real one
    status__t expected;
  };
  const Case cases[] = {
      {"not allowed", 0, nullptr, nullptr, rpc__s_shutdown_refused},
      {"another host", 1, nullptr, "192.0.2.7", rpc__s_shutdown_refused},
      {"check refuses", 1, admitNone, nullptr, rpc__s_shutdown_refused},
      {"check admits another host", 1, admitAll, "192.0.2.7", 0},
      {"this host", 1, nullptr, nullptr, 0},
  };
  for (const Case& c : cases) {
    for (size_t family = 0; family < 2; ++family) {
      SCOPED_TRACE(std::string(c.name) + (family ? " ip.pipe" : " ip"));
      status__t st = 1;
      rpc__allow_remote_shutdown(c.allow, c.check, &st);
      ASSERT_EQ(0u, st);
      YRP_TestSetCallerAddress(c.caller != nullptr ? inet_addr(c.caller) : 0);
      Server server(2);
      handle_t h = server.handle(family);
      rrpc__shutdown(h, &st);
      EXPECT_EQ(c.expected, st);
      if (c.expected != 0) {
        EXPECT_EQ(0u, echoStatus(h, kEchoOp, "still", 5));  // it goes on serving
        EXPECT_FALSE(server.ended);
      } else {
        EXPECT_TRUE(server.join());
        EXPECT_EQ(0u, server.listenStatus);
      }
    }
  }
  YRP_TestSetCallerAddress(0);
  status__t st;
  rpc__allow_remote_shutdown(0, nullptr, &st);
}

TEST(RemoteShutdown, AllowedEndsTheListenWithZeroAfterTheCallInProgress) {
  for (size_t family = 0; family < 2; ++family) {
    SCOPED_TRACE(family);
    status__t st = 1;
    rpc__allow_remote_shutdown(1, nullptr, &st);
    Server server(1);  // the one slot runs the slow call: shutdown needs none
    handle_t slow = server.handle(family);
    std::atomic<status__t> slowStatus{1};
    const uint32_t endedBefore = echoSlowCallsEnded();
    std::thread call([&] {
      uint32_t ms = 1000;
      slowStatus = echoStatus(slow, kSlowOp, &ms, 4);
    });
    // Asks once the slow call is in its manager, however long it took to get there.
    EXPECT_TRUE(waitFor([] { return echoSlowCallsInside() == 1; }));
    rrpc__shutdown(server.handle(family), &st);
    EXPECT_EQ(0u, st);
    EXPECT_EQ(1u, echoSlowCallsInside());  // answered while the slow call runs
    EXPECT_TRUE(server.join());
    EXPECT_EQ(endedBefore + 1, echoSlowCallsEnded());  // the listen waited for it
    call.join();
    EXPECT_EQ(0u, slowStatus.load());
    EXPECT_EQ(0u, server.listenStatus);
    rpc__allow_remote_shutdown(0, nullptr, &st);
  }
}

TEST(RemoteStatistics, UpToMaxValuesThatGrowWithTheCalls) {
  Server server(2);
  for (size_t family = 0; family < 2; ++family) {
    SCOPED_TRACE(family);
    handle_t h = server.handle(family);
    uint32_t before[10] = {}, after[10] = {}, count = 0;
    status__t st = 1;
    rrpc__inq_stats(h, 10, before, &count, &st);
    ASSERT_EQ(0u, st);
    ASSERT_EQ(4u, count);
    for (int i = 0; i < 5; ++i) ASSERT_EQ(0u, echoStatus(h, kEchoOp, "abc", 3));
    rrpc__inq_stats(h, 10, after, &count, &st);
    ASSERT_EQ(4u, count);
    // This process is caller and server: received and sent both grow.
    EXPECT_GE(after[0], before[0] + 6);  // calls received: five echoes and a query
    EXPECT_GE(after[1], before[1] + 6);  // calls sent
    EXPECT_GT(after[2], before[2]);      // packets received
    EXPECT_GT(after[3], before[3]);      // packets sent
    uint32_t two[2] = {};
    rrpc__inq_stats(h, 2, two, &count, &st);
    EXPECT_EQ(0u, st);
    EXPECT_EQ(2u, count);
    EXPECT_GE(two[0], after[0]);
  }
}

TEST(RemoteStatistics, NoServerGivesACommunicationStatus) {
  socket__addr_t a = address("ip:127.0.0.1[1]");
  status__t st = 0;
  handle_t h = rpc__bind(&uuid__nil, &a, socket__addr_len, &st);
  uint32_t values[4], count = 9;
  rrpc__inq_stats(h, 4, values, &count, &st);
  EXPECT_EQ(0x1c010000u, st & 0xffff0000u);
  EXPECT_EQ(0u, count);
  rpc__free_handle(h, &st);
}

TEST(Signals, EndAMainThreadListenWithReceivedSignal) {
  for (bool framed : {false, true}) {
    SCOPED_TRACE(framed);
    status__t st = 0;
    socket__addr_t a;
    uint32_t len = sizeof(a);
    rpc__use_family(socket__internet, &a, &len, &st);
    ASSERT_EQ(0u, st);
    registerEcho(&st);
    std::thread signaller([a] {
      status__t s = 0;
      handle_t h = rpc__bind(&uuid__nil, &a, socket__addr_len, &s);
      // Signal only once the listen answers (its handler is in place).
      for (int i = 0; i < 12000 && echoStatus(h, kEchoOp, "x", 1) != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      rpc__free_handle(h, &s);
      kill(getpid(), SIGTERM);
    });
    status__t raised = 0;
    st = 1;
    if (framed) {
      try {
        QXE1_Frame frame;
        rpc__listen(1, &st);
      } catch (const QXE1_Exception& e) {
        raised = e.status();
      }
      EXPECT_EQ(rpc__s_received_signal, raised);
    } else {
      rpc__listen(1, &st);
      EXPECT_EQ(rpc__s_received_signal, st);
    }
    signaller.join();
    struct sigaction now{};
    sigaction(SIGTERM, nullptr, &now);
    EXPECT_EQ(SIG_DFL, now.sa_handler);  // the old disposition is back
  }
}

TEST(DaemonOptions, MatchCommandTable) {
  struct Case {
    const char* full;
    const char* argument;
    int minimum;
    bool match;
  };
  const Case cases[] = {
      {"-version", "-v", 2, true},         {"-version", "-ver", 2, true},
      {"-version", "-version", 2, true},   {"-version", "-", 2, false},
      {"-version", "-versions", 2, false}, {"-version", "-x", 2, false},
      {"-version", "-vx", 2, false},       {"-version", "", 0, true},
      {"-version", "-v", 3, false},       {"-version", "-ver", 3, true},
      {"-version", "version", 2, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.match, YRPM0_MatchCommand(c.full, c.argument, c.minimum))
        << c.full << " " << c.argument << " " << c.minimum;
}

}  // namespace
