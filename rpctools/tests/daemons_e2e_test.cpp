// yrpllbd and yrpglbd end to end: this test program registers, looks up,
// unregisters, asks for statistics and shuts the daemons down, each on free
// loopback ports of its own (CTest runs every test in its own process).
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "Program.h"
#include "yrp.h"
#include "yrp_test.h"

namespace {

// Set before the run time of this process reads them; the daemons inherit them.
const uint32_t g_llb = freePort();
const uint32_t g_glb = [] {
  uint32_t p = freePort(g_llb);
  setenv("YRP_LLB_PORT", std::to_string(g_llb).c_str(), 1);
  setenv("YRP_GLB_PORT", std::to_string(p).c_str(), 1);
  return p;
}();

struct Daemon {
  const char* path;
  const char* ready;
  uint32_t port;
};
const Daemon kLocal{YRPLLBD, "YRPLB01I Local location broker ready", g_llb};
const Daemon kGlobal{YRPGLBD, "YRPLB02I Global location broker ready", g_glb};

// A daemon started and ready, with its endpoint lines checked.
std::unique_ptr<Program> start(const Daemon& d) {
  auto p = std::make_unique<Program>(d.path, std::vector<std::string>{});
  EXPECT_TRUE(p->waitForError(d.ready, 5000)) << p->err();
  const std::string port = std::to_string(d.port);
  const std::vector<std::string> expected = {
      "YRPLB00I Listening on ip:127.0.0.1[" + port + "]",
      "YRPLB00I Listening on ip.pipe:127.0.0.1[" + port + "]", d.ready};
  EXPECT_EQ(expected, p->errLines());
  return p;
}

socket__addr_t brokerAddress(uint32_t family, uint32_t port) {
  socket__addr_t a{};
  a.family = static_cast<uint16_t>(family);
  a.port = htons(static_cast<uint16_t>(port));
  uint32_t host = htonl(INADDR_LOOPBACK);
  memcpy(a.host, &host, 4);
  return a;
}

handle_t bindTo(uint32_t family, uint32_t port) {
  socket__addr_t a = brokerAddress(family, port);
  status__t st = 0;
  handle_t h = rpc__bind(&uuid__nil, &a, socket__addr_len, &st);
  EXPECT_EQ(0u, st);
  return h;
}

const uuid__t kIfA{0x7367a437, 0, 0, 2, {0xc6, 0xd2, 0x3a, 0xec, 0, 0, 0}};
const uuid__t kIfB{0x7367a438, 0, 0, 2, {0xc6, 0xd2, 0x3a, 0xec, 0, 0, 0}};

lb__entry_t enter(const uuid__t& id, const char* annotation, uint32_t serverPort, uint32_t flags) {
  socket__addr_t a = brokerAddress(socket__internet, serverPort);
  lb__entry_t e{};
  status__t st = 1;
  lb__register(&uuid__nil, &uuid__nil, &id, flags, annotation, &a, socket__addr_len, &e, &st);
  EXPECT_EQ(0u, st) << annotation;
  return e;
}

// Looks `id` up one entry at a time; the annotations in order. Every step's
// position must differ from 0 but the last, which finds none.
std::vector<std::string> lookUpOneByOne(const uuid__t& id) {
  std::vector<std::string> seen;
  uint32_t position = 0;
  for (int step = 0; step < 20; ++step) {
    lb__entry_t e[1];
    uint32_t count = 9;
    status__t st = 1;
    lb__lookup_interface(&id, &position, 1, &count, e, &st);
    EXPECT_EQ(0u, st);
    if (st != 0 || count == 0) {
      EXPECT_EQ(0u, position);
      break;
    }
    EXPECT_EQ(1u, count);
    EXPECT_NE(0u, position);
    EXPECT_TRUE(uuid__equal(&e[0].obj_interface, &id));
    seen.push_back(e[0].annotation);
  }
  return seen;
}

using Names = std::vector<std::string>;

TEST(LocalBroker, RegisterLookUpUnregisterAndRemoteShutdown) {
  std::unique_ptr<Program> llbd = start(kLocal);
  // No global broker runs: look-ups fall back to the local one; flags 0
  // succeed once the local broker holds the entry.
  lb__entry_t a1 = enter(kIfA, "first", 4001, 0);
  lb__entry_t b1 = enter(kIfB, "other", 4003, 1);
  lb__entry_t a2 = enter(kIfA, "second", 4002, 1);
  EXPECT_EQ((Names{"first", "second"}), lookUpOneByOne(kIfA));
  EXPECT_EQ((Names{"other"}), lookUpOneByOne(kIfB));
  // The entry comes back whole.
  uint32_t position = 0, count = 0;
  lb__entry_t found[4];
  status__t st = 1;
  lb__lookup_interface(&kIfA, &position, 4, &count, found, &st);
  ASSERT_EQ(2u, count);
  EXPECT_EQ(0, memcmp(&found[0], &a1, sizeof(a1)));
  EXPECT_EQ(0, memcmp(&found[1], &a2, sizeof(a2)));

  for (const lb__entry_t* e : {&a1, &a2, &b1}) {
    lb__unregister(e, &st);
    EXPECT_EQ(0u, st);
  }
  EXPECT_EQ(Names{}, lookUpOneByOne(kIfA));
  EXPECT_EQ(Names{}, lookUpOneByOne(kIfB));
  lb__unregister(&a1, &st);
  EXPECT_EQ(lb__s_not_registered, st);

  handle_t h = bindTo(socket__ip_pipe, g_llb);
  rrpc__shutdown(h, &st);
  EXPECT_EQ(0u, st);
  EXPECT_EQ(0, llbd->wait(5000));
  rpc__free_handle(h, &st);
}

TEST(LocalBroker, StatisticsGrowWithTheCalls) {
  std::unique_ptr<Program> llbd = start(kLocal);
  handle_t h = bindTo(socket__internet, g_llb);
  uint32_t before[4] = {}, after[4] = {}, count = 0;
  status__t st = 1;
  rrpc__inq_stats(h, 4, before, &count, &st);
  ASSERT_EQ(0u, st);
  ASSERT_EQ(4u, count);
  for (int i = 0; i < 3; ++i) lookUpOneByOne(kIfA);
  rrpc__inq_stats(h, 4, after, &count, &st);
  ASSERT_EQ(0u, st);
  EXPECT_GE(after[0], before[0] + 4);  // calls received: three look-ups and this query
  EXPECT_EQ(before[1], after[1]);      // the broker itself sends no calls
  EXPECT_GE(after[2], before[2] + 4);  // packets received
  EXPECT_GE(after[3], before[3] + 4);  // packets sent
  rpc__free_handle(h, &st);
  llbd->signal(SIGTERM);
  EXPECT_EQ(0, llbd->wait(5000));
}

TEST(GlobalBroker, AnswersFirstAndEndsWithZeroOnShutdownOrSignal) {
  for (bool remote : {true, false}) {
    SCOPED_TRACE(remote ? "remote shutdown" : "SIGTERM");
    std::unique_ptr<Program> glbd = start(kGlobal);
    std::unique_ptr<Program> llbd = start(kLocal);
    lb__entry_t both = enter(kIfA, "both", 4001, 0);
    lb__entry_t local = enter(kIfA, "local only", 4002, 1);
    // The global broker answers and holds only the first.
    EXPECT_EQ((Names{"both"}), lookUpOneByOne(kIfA));
    status__t st = 1;
    lb__unregister(&both, &st);
    EXPECT_EQ(0u, st);
    lb__unregister(&local, &st);
    EXPECT_EQ(0u, st);
    EXPECT_EQ(Names{}, lookUpOneByOne(kIfA));
    if (remote) {
      handle_t h = bindTo(socket__internet, g_glb);
      rrpc__shutdown(h, &st);
      EXPECT_EQ(0u, st);
      rpc__free_handle(h, &st);
    } else {
      glbd->signal(SIGTERM);
    }
    EXPECT_EQ(0, glbd->wait(5000));
    // Without the global broker, the local one answers again.
    enter(kIfB, "after", 4009, 1);
    EXPECT_EQ((Names{"after"}), lookUpOneByOne(kIfB));
    llbd->signal(SIGINT);
    EXPECT_EQ(0, llbd->wait(5000));
  }
}

TEST(Brokers, NoBrokerGivesACommunicationStatusAtOnce) {
  uint32_t position = 0, count = 5;
  lb__entry_t e[1];
  status__t st = 0;
  lb__lookup_interface(&kIfA, &position, 1, &count, e, &st);
  EXPECT_EQ(0x1c010000u, st & 0xffff0000u) << std::hex << st;
  EXPECT_EQ(0u, count);
  socket__addr_t a = brokerAddress(socket__internet, 4001);
  lb__entry_t entry{};
  lb__register(&uuid__nil, &uuid__nil, &kIfA, 0, "none", &a, socket__addr_len, &entry, &st);
  EXPECT_EQ(0x1c010000u, st & 0xffff0000u) << std::hex << st;
}

TEST(Brokers, ATakenPortEndsTheSecondDaemonWithOne) {
  for (const Daemon* d : {&kLocal, &kGlobal}) {
    SCOPED_TRACE(d->path);
    std::unique_ptr<Program> first = start(*d);
    Program second(d->path, {});
    EXPECT_EQ(1, second.wait(5000));
    EXPECT_EQ("YRPLB07E Can't create location broker - address already in use\n", second.err());
    first->signal(SIGTERM);
    EXPECT_EQ(0, first->wait(5000));
  }
}

TEST(Brokers, VersionAndUsage) {
  struct Case {
    const char* path;
    std::vector<std::string> args;
    int status;
    std::string out, err;
  };
  const Case cases[] = {
      {YRPLLBD, {"-version"}, 0, "llbd/nck version 1.5.1\n", ""},
      {YRPLLBD, {"-ve"}, 0, "llbd/nck version 1.5.1\n", ""},
      {YRPGLBD, {"-v"}, 0, "nrglbd/nck version 1.5.1\n", ""},
      {YRPLLBD, {"-q"}, 1, "", "usage: yrpllbd [-version]\n"},
      {YRPGLBD, {"-q", "-version"}, 1, "", "usage: yrpglbd [-version]\n"},
      {YRPGLBD, {"-"}, 1, "", "usage: yrpglbd [-version]\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " " + c.args[0]);
    Finished r = runToEnd(c.path, c.args);
    EXPECT_EQ(c.status, r.status);
    EXPECT_EQ(c.out, r.out);
    EXPECT_EQ(c.err, r.err);
  }
}

// Sends one raw datagram to the broker's ip port.
void sendRaw(const std::vector<uint8_t>& bytes) {
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(g_llb));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to));
  close(fd);
}

// A request header of the run time's wire format for the local broker's
// look-up: body length `claimed`, fragment byte count `fragmentBytes`.
std::vector<uint8_t> requestHeader(uint32_t claimed, uint32_t fragmentBytes) {
  std::vector<uint8_t> h(rpc__data_offset, 0);
  rpc__if_spec_t spec = YRP_TestBrokerSpec(YRPL1_LOCAL);
  auto put32 = [&](size_t at, uint32_t v) {
    uint32_t n = htonl(v);
    memcpy(&h[at], &n, 4);
  };
  h[0] = 1;  // wire version
  put32(4, rpc__local_label);
  put32(8, spec.id.time_high);
  h[12] = static_cast<uint8_t>(spec.id.time_low >> 8);
  h[13] = static_cast<uint8_t>(spec.id.time_low);
  h[16] = spec.id.family;
  memcpy(&h[17], spec.id.host, 7);
  put32(24, spec.vers);
  h[29] = 2;  // look-up
  h[48] = 0x42;  // activity
  put32(64, 1);
  put32(72, claimed);
  put32(76, fragmentBytes);
  return h;
}

// A broker request of our own over rpc__sar; the status it raised.
status__t brokerCall(handle_t h, uint32_t op, const std::vector<uint8_t>& body,
                     std::vector<uint8_t>* reply) {
  rpc__if_spec_t spec = YRP_TestBrokerSpec(YRPL1_LOCAL);
  std::vector<uint8_t> packet(rpc__data_offset + body.size());
  if (!body.empty()) memcpy(&packet[rpc__data_offset], body.data(), body.size());
  uint8_t buffer[1024];
  try {
    QXE1_Frame frame;
    void* out = nullptr;
    uint32_t length = 0, drep = 0;
    uint8_t freeIt = 0;
    status__t st = 0;
    rpc__sar(h, 0, &spec, op, packet.data(), static_cast<uint32_t>(body.size()), buffer,
             sizeof(buffer), &out, &length, &drep, &freeIt, &st);
    const uint8_t* b = static_cast<const uint8_t*>(out) + rpc__data_offset;
    reply->assign(b, b + length);
    if (freeIt) rpc__free_pkt(out);
    return 0;
  } catch (const QXE1_Exception& e) {
    return e.status();
  }
}

TEST(Brokers, HostileRequestsGetAFaultAndTheBrokerGoesOn) {
  std::unique_ptr<Program> llbd = start(kLocal);
  lb__entry_t e = enter(kIfA, "kept", 4001, 1);
  // A short packet, and a datagram that claims more bytes than it carries.
  sendRaw({1, 0, 0});
  std::vector<uint8_t> lying = requestHeader(24, 24);
  lying.resize(lying.size() + 10);
  sendRaw(lying);
  std::vector<uint8_t> huge = requestHeader(0xfffffff0u, 8192);
  huge.resize(huge.size() + 8192);
  sendRaw(huge);

  for (uint32_t family : {socket__internet, socket__ip_pipe}) {
    SCOPED_TRACE(family);
    handle_t h = bindTo(family, g_llb);
    std::vector<uint8_t> reply;
    // Bodies shorter or longer than their fields.
    EXPECT_EQ(rpc__s_invalid_bound, brokerCall(h, 0, std::vector<uint8_t>(10), &reply));
    EXPECT_EQ(rpc__s_invalid_bound, brokerCall(h, 1, std::vector<uint8_t>(300), &reply));
    EXPECT_EQ(rpc__s_invalid_bound, brokerCall(h, 2, {}, &reply));
    EXPECT_EQ(rpc__s_op_rng_error, brokerCall(h, 3, {}, &reply));
    // A look-up for far more entries than exist: only what is there.
    std::vector<uint8_t> lookup(24, 0);
    uint32_t th = htonl(kIfA.time_high);
    memcpy(&lookup[0], &th, 4);
    lookup[8] = 2;
    memcpy(&lookup[9], kIfA.host, 7);
    memset(&lookup[20], 0xff, 4);  // max
    ASSERT_EQ(0u, brokerCall(h, 2, lookup, &reply));
    ASSERT_EQ(8u + 224u, reply.size());
    status__t st;
    rpc__free_handle(h, &st);
  }
  EXPECT_EQ((Names{"kept"}), lookUpOneByOne(kIfA));
  status__t st;
  lb__unregister(&e, &st);
  EXPECT_EQ(0u, st);
  EXPECT_EQ(-1, llbd->wait(0));  // still running
  llbd->signal(SIGTERM);
  EXPECT_EQ(0, llbd->wait(5000));
}

// A look-up body for `id` from the start, at most `max` entries.
std::vector<uint8_t> lookupBody(const uuid__t& id, uint32_t max) {
  std::vector<uint8_t> body(24, 0);
  uint32_t th = htonl(id.time_high);
  memcpy(&body[0], &th, 4);
  body[8] = id.family;
  memcpy(&body[9], id.host, 7);
  uint32_t m = htonl(max);
  memcpy(&body[20], &m, 4);
  return body;
}

// A TCP connection to the local broker's ip.pipe port; -1 when refused.
int pipeConnection(int receiveBuffer = 0) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (receiveBuffer > 0)
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof(receiveBuffer));
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(g_llb));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof(to)) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Whether `fd` is still an open connection, seen from its TCP state without
// reading it (a client that reads would be served on).
bool established(int fd) {
  tcp_info info{};
  socklen_t length = sizeof(info);
  return getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &length) == 0 &&
         info.tcpi_state == TCP_ESTABLISHED;
}

// Whether the broker ended `fd` within `ms`.
bool endedByBroker(int fd, int ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < deadline) {
    if (!established(fd)) return true;
    poll(nullptr, 0, 20);
  }
  return false;
}

// One one-entry look-up of `id` over `family`: its status, and how long it
// took from the binding to the answer.
status__t probe(uint32_t family, const uuid__t& id, std::chrono::milliseconds* took) {
  const auto start = std::chrono::steady_clock::now();
  handle_t h = bindTo(family, g_llb);
  std::vector<uint8_t> reply;
  status__t st = brokerCall(h, 2, lookupBody(id, 1), &reply);
  status__t ignored;
  rpc__free_handle(h, &ignored);
  *took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                start);
  if (st == 0 && reply.size() != 8 + 224) st = rpc__s_protocol_error;
  return st;
}

// Polls a one-entry look-up of `id` over `family` until it is answered;
// false when none is within `ms`.
bool lookUpServed(uint32_t family, const uuid__t& id, int ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < deadline) {
    std::chrono::milliseconds took;
    if (probe(family, id, &took) == 0) return true;
  }
  return false;
}

// `count` pipelined look-up frames of `id` for at most `max` entries.
std::vector<uint8_t> lookupFrames(const uuid__t& id, uint32_t max, int count) {
  std::vector<uint8_t> frame(4);
  uint32_t total = htonl(rpc__data_offset + 24);
  memcpy(frame.data(), &total, 4);
  std::vector<uint8_t> head = requestHeader(24, 24), body = lookupBody(id, max);
  frame.insert(frame.end(), head.begin(), head.end());
  frame.insert(frame.end(), body.begin(), body.end());
  std::vector<uint8_t> frames;
  for (int i = 0; i < count; ++i) frames.insert(frames.end(), frame.begin(), frame.end());
  return frames;
}

// Waits at most `ms` until the program's standard error holds `text` `n` times.
bool waitForCount(const Program& p, const std::string& text, size_t n, int ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    const std::string err = p.err();
    size_t seen = 0;
    for (size_t at = err.find(text); at != std::string::npos; at = err.find(text, at + 1)) ++seen;
    if (seen >= n) return seen == n;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    poll(nullptr, 0, 20);
  }
}

uint16_t localPort(int fd) {
  sockaddr_in a{};
  socklen_t length = sizeof(a);
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length);
  return ntohs(a.sin_port);
}

TEST(Brokers, AConnectionThatNeverReadsIsClosedAtItsQueueBoundWhileProbesAreServed) {
  std::unique_ptr<Program> llbd = start(kLocal);
  std::vector<lb__entry_t> entries;
  for (int i = 0; i < 16; ++i) entries.push_back(enter(kIfA, "probed", 4000 + i, 1));
  ASSERT_TRUE(lookUpServed(socket__internet, kIfA, 5000));
  const std::string closed = "closed: it does not read its answers";
  // Each round a new attacker pipelines look-ups of 16 entries (3.6 KB
  // answers) a few at a time and never reads; between its sends, a probe on
  // each family must be answered within a second, also once the attacker's
  // answers pile up unread.
  const std::vector<uint8_t> frames = lookupFrames(kIfA, 16, 8);
  for (size_t round = 1; round <= 3; ++round) {
    SCOPED_TRACE(round);
    int attacker = pipeConnection(4096);
    ASSERT_GE(attacker, 0);
    const std::string whom = "127.0.0.1[" + std::to_string(localPort(attacker)) + "] ";
    fcntl(attacker, F_SETFL, O_NONBLOCK);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    size_t offset = 0, sent = 0;
    int probesWhileUnread = 0;
    while (established(attacker) && std::chrono::steady_clock::now() < deadline) {
      ssize_t n = send(attacker, frames.data() + offset, frames.size() - offset, MSG_NOSIGNAL);
      if (n < 0 && errno != EAGAIN) break;  // reset by the broker
      if (n > 0) {
        sent += static_cast<size_t>(n);
        offset = (offset + static_cast<size_t>(n)) % frames.size();
      }
      for (uint32_t family : {socket__internet, socket__ip_pipe}) {
        std::chrono::milliseconds took;
        EXPECT_EQ(0u, probe(family, kIfA, &took)) << family;
        EXPECT_LT(took.count(), 1000) << family;
      }
      int unread = 0;
      if (ioctl(attacker, FIONREAD, &unread) == 0 && unread > 0 && established(attacker))
        ++probesWhileUnread;
      if (HasFailure()) break;
    }
    EXPECT_FALSE(established(attacker)) << sent << " bytes sent";
    EXPECT_GT(probesWhileUnread, 0);
    // The broker says whom it closed and why, once per attacker.
    EXPECT_TRUE(waitForCount(*llbd, closed, round, 5000)) << llbd->err();
    EXPECT_NE(std::string::npos, llbd->err().find(whom + closed)) << llbd->err();
    close(attacker);
    if (HasFailure()) break;
  }
  EXPECT_TRUE(lookUpServed(socket__ip_pipe, kIfA, 5000));
  for (const lb__entry_t& e : entries) {
    status__t st;
    lb__unregister(&e, &st);
    EXPECT_EQ(0u, st);
  }
  EXPECT_EQ(-1, llbd->wait(0));  // still running
  llbd->signal(SIGTERM);
  EXPECT_EQ(0, llbd->wait(5000));
}

TEST(Brokers, TheLongestIdlePipeConnectionGivesWayAtTheLimit) {
  std::unique_ptr<Program> llbd = start(kLocal);
  lb__entry_t e = enter(kIfA, "kept", 4001, 1);
  // As many connections as the broker takes, none of which sends a byte.
  std::vector<int> idle;
  for (int i = 0; i < 256; ++i) {
    int fd = pipeConnection();
    ASSERT_GE(fd, 0) << i;
    idle.push_back(fd);
  }
  // A client still gets its answer over ip.pipe; the oldest idle one went.
  EXPECT_TRUE(lookUpServed(socket__ip_pipe, kIfA, 20000));
  EXPECT_TRUE(endedByBroker(idle[0], 10000));
  // One that has just asked is not idle the longest: it keeps its place.
  int active = idle.back();
  const std::vector<uint8_t> frame = lookupFrames(kIfA, 1, 1);
  ASSERT_EQ(static_cast<ssize_t>(frame.size()),
            send(active, frame.data(), frame.size(), MSG_NOSIGNAL));
  std::vector<uint8_t> answer(4 + rpc__data_offset + 8 + 224);
  size_t got = 0;
  while (got < answer.size()) {
    ssize_t n = recv(active, answer.data() + got, answer.size() - got, 0);
    ASSERT_GT(n, 0);
    got += static_cast<size_t>(n);
  }
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(lookUpServed(socket__ip_pipe, kIfA, 20000));
  pollfd p{active, POLLIN, 0};
  EXPECT_EQ(0, poll(&p, 1, 0)) << "the connection that asked last was closed";
  for (int fd : idle) close(fd);
  status__t st;
  lb__unregister(&e, &st);
  EXPECT_EQ(0u, st);
  llbd->signal(SIGTERM);
  EXPECT_EQ(0, llbd->wait(5000));
}

}  // namespace
