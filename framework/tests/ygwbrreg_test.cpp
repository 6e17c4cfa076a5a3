// Process RPC registry. Each test runs in a process of its own (CTest runs
// them one by one), so each starts with no registry.
#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <array>
#include <atomic>
#include <cstring>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "qtr1.h"
#include "ygwbrreg.h"
#include "yrp_test.h"

namespace {

// A one-operation interface whose manager answers GetRpcBindingPort.
void portStub(handle_t h, void*, uint32_t, void* buf, uint32_t, uint32_t, void*, void** reply,
              uint32_t* len, uint8_t*, status__t* st) {
  // Asks the run time, through the call's handle, for the port it was reached on, and writes the
  // port and then the status as two 32-bit words just after rpc__data_offset. The request buffer
  // is reused as the reply with length 8, which the client side reads back from the same offset.
  uint32_t status = 0;
  uint32_t port = GetRpcBindingPort(h, &status);
  uint32_t out[2] = {port, status};
  memcpy(static_cast<uint8_t*>(buf) + rpc__data_offset, out, 8);
  *reply = buf;
  *len = 8;
  *st = 0;
}
// The stub array's address takes part in the duplicate check (the "same stubs" case is refused),
// so tests that keep several registrations alive give each one its own array.
const rpc__server_stub_t kStubs[1] = {portStub};
// Passed only as a non-null managers pointer; a null one is refused.
int g_managers[1];
const uuid__t kIfId = {0x6f21c4ad, 0x7f33, 0, 2, {0xc6, 0xd2, 0x23, 0x0c, 0, 0, 0}};

// The salt replaces time_low, so each salt yields a different interface identifier. opcnt 1
// matches the one-entry stub arrays.
rpc__if_spec_t makeSpec(uint32_t salt = 0) {
  rpc__if_spec_t s{};
  s.vers = 131;
  s.opcnt = 1;
  s.id = kIfId;
  s.id.time_low = static_cast<uint16_t>(salt);
  s.stub_rev = 0x50;
  return s;
}

// Registers on the nil object and nil type with both reserved arguments 0.
uint32_t registerSpec(rpc__if_spec_t* spec, uint32_t flags, uint32_t* st,
                      const char* annotation = "", const rpc__server_stub_t* stubs = kStubs) {
  return RegisterRpcInterface(&uuid__nil, &uuid__nil, spec, stubs, g_managers, annotation, 0, 0,
                              flags, st);
}

// Load inside a frame: a fault there raises.
uint32_t load() {
  // The frame turns a fault during the load into a QXE1_Exception. Either way the status stored in
  // st is returned, and when the exception is raised that status must equal the exception's.
  uint32_t st = 0;
  try {
    QXE1_Frame frame;
    LoadRpcRegistrations(&st);
  } catch (const QXE1_Exception& e) {
    EXPECT_EQ(st, e.status());
  }
  return st;
}

// Passing true creates the registry if it does not exist yet.
QYGW_reg_base::Counts counts() { return QYGW_GetRegistry(true)->GetCounts(); }
bool sameCounts(const QYGW_reg_base::Counts& a, const QYGW_reg_base::Counts& b) {
  // Compares every counter at once, so any list that grows or shrinks is caught.
  return memcmp(&a, &b, sizeof(a)) == 0;
}

// A block of `n` consecutive ports below 32768 free for both UDP and TCP.
uint32_t freeBlock(uint32_t n) {
  // The start is spread by process id so parallel test processes seldom probe the same ports: pid
  // 1234 gives 1234 % 200 = 34 and a start of 20000 + 34 * 50 = 21700. The base then moves in
  // steps of 37.
  for (uint32_t base = 20000 + (getpid() % 200) * 50; base < 32000; base += 37) {
    bool ok = true;
    for (uint32_t p = base; p < base + n && ok; ++p) {
      for (int type : {SOCK_DGRAM, SOCK_STREAM}) {
        // A port counts as free only if both a UDP and a TCP bind on loopback succeed. Each socket
        // is closed at once, so the ports stay free for the registry.
        int fd = socket(AF_INET, type, 0);
        sockaddr_in sin{};
        sin.sin_family = AF_INET;
        sin.sin_port = htons(static_cast<uint16_t>(p));
        sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ok = ok && bind(fd, reinterpret_cast<sockaddr*>(&sin), sizeof(sin)) == 0;
        close(fd);
      }
    }
    if (ok) return base;
  }
  // 0 means no block was found below 32000.
  return 0;
}

// Substring match, so trace lines with trailing details still count.
std::vector<std::string> linesWith(const std::vector<std::string>& lines, const char* text) {
  std::vector<std::string> out;
  for (const std::string& l : lines)
    if (l.find(text) != std::string::npos) out.push_back(l);
  return out;
}

// Before any registry exists these calls report QYGW_REG_NOT_FOUND without creating one, as
// GetRegistry(false) still returning null shows.
TEST(Registry, EntriesThatDoNotCreateFindNone) {
  uint32_t st = 0;
  LoadRpcRegistrations(&st);
  EXPECT_EQ(QYGW_REG_NOT_FOUND, st);
  UnloadRpcRegistrations(&st);
  EXPECT_EQ(QYGW_REG_NOT_FOUND, st);
  UnregisterRpcInterface(1, &st);
  EXPECT_EQ(QYGW_REG_NOT_FOUND, st);
  EXPECT_EQ(0u, GetRpcFamilyPort(socket__internet, &st));
  EXPECT_EQ(QYGW_REG_NOT_FOUND, st);
  EXPECT_EQ(nullptr, QYGW_GetRegistry(false));
  EXPECT_EQ(nullptr, GetRpcFamilyAddress(socket__internet));  // creates the empty registry
  EXPECT_NE(nullptr, QYGW_GetRegistry(false));
}

// A family with no interface to serve: the load reports QYGW_REG_NOT_FOUND and binds nothing, so
// the address text stays empty.
TEST(Registry, LoadBeforeAnyRegistrationOpensNothing) {
  uint32_t st = 1;
  RegisterRpcFamily(socket__internet, &st);
  ASSERT_EQ(0u, st);
  EXPECT_EQ(QYGW_REG_NOT_FOUND, load());
  EXPECT_STREQ("", GetRpcFamilyAddress(socket__internet));
  EXPECT_EQ(0u, GetRpcFamilyPort(socket__internet, &st));  // no port bound
}

// Family entries are keyed by family and base port: ip_pipe at 4000 with another count is refused,
// while 5000 is accepted. Named sockets are keyed by network address only.
TEST(Registry, SocketEntriesOfAFamilyOnce) {
  uint32_t st = 0;
  RegisterRpcFamily(socket__internet, &st);
  EXPECT_EQ(0u, st);
  RegisterRpcFamily(socket__internet, &st);
  EXPECT_EQ(QYGW_REG_SOCKET_EXISTS, st);
  RegisterRpcFamilyPorts(socket__ip_pipe, 4000, 5, &st);
  EXPECT_EQ(0u, st);
  RegisterRpcFamilyPorts(socket__ip_pipe, 4000, 9, &st);
  EXPECT_EQ(QYGW_REG_SOCKET_EXISTS, st);
  RegisterRpcFamilyPorts(socket__ip_pipe, 5000, 9, &st);
  EXPECT_EQ(0u, st);
  socket__addr_t a{};
  uint32_t len = 0;
  status__t ps = 0;
  socket__from_name(0, "ip:127.0.0.1[9]", 15, 0, &a, &len, &ps);
  RegisterRpcSocket(&a, len, &st);
  EXPECT_EQ(0u, st);
  a.port = htons(10);
  RegisterRpcSocket(&a, len, &st);
  EXPECT_EQ(QYGW_REG_SOCKET_EXISTS, st);  // the same network address
  // Internet, the two ip_pipe ranges and the named socket make four.
  EXPECT_EQ(4, counts().sockets);
  // Removal uses the same family and base-port key; a second removal finds nothing.
  QYGW_GetRegistry(false)->RemoveFamily(socket__ip_pipe, 5000, &st);
  EXPECT_EQ(0u, st);
  QYGW_GetRegistry(false)->RemoveFamily(socket__ip_pipe, 5000, &st);
  EXPECT_EQ(QYGW_REG_NOT_FOUND, st);
  QYGW_GetRegistry(false)->RemoveSocket(&a, len, &st);
  EXPECT_EQ(0u, st);
  EXPECT_EQ(2, counts().sockets);
}

// QYGW_REG_NO_LB keeps the load from making broker entries, so only the bound sockets are checked
// here.
TEST(Registry, AddressTextsAfterLoadAndThePortInAManager) {
  rpc__if_spec_t spec = makeSpec();
  uint32_t st = 1;
  ASSERT_NE(0u, registerSpec(&spec, QYGW_REG_NO_LB, &st));
  ASSERT_EQ(0u, st);
  RegisterRpcFamily(socket__internet, &st);
  RegisterRpcFamily(socket__ip_pipe, &st);
  ASSERT_EQ(0u, load());
  status__t listenStatus = 1;
  // The listener thread serves the calls below; YRP_StopListen makes rpc__listen return before the
  // join.
  std::thread listener([&] { rpc__listen(2, &listenStatus); });
  for (uint32_t family : {socket__internet, socket__ip_pipe}) {
    SCOPED_TRACE(family);
    uint32_t port = GetRpcFamilyPort(family, &st);
    ASSERT_EQ(0u, st);
    ASSERT_NE(0u, port);
    std::string want = std::string(socket__family_to_name(family)) + ":127.0.0.1[" +
                       std::to_string(port) + "]";
    ASSERT_STREQ(want.c_str(), GetRpcFamilyAddress(family));
    // The text reads back as the address the registry bound.
    socket__addr_t a{};
    uint32_t len = 0;
    status__t ps = 1;
    socket__from_name(0, want.c_str(), static_cast<uint32_t>(want.size()), 0, &a, &len, &ps);
    ASSERT_EQ(0u, ps);
    handle_t h = rpc__bind(&uuid__nil, &a, len, &ps);
    // The request is only the header; the operation takes no arguments.
    uint8_t request[rpc__data_offset], replyBuf[1024];
    void* reply = nullptr;
    uint32_t replyLength = 0, drep = 0;
    uint8_t release = 0;
    rpc__sar(h, 0, &spec, 0, request, 0, replyBuf, sizeof(replyBuf), &reply, &replyLength, &drep,
             &release, &ps);
    uint32_t got[2];
    ASSERT_EQ(8u, replyLength);
    memcpy(got, static_cast<uint8_t*>(reply) + rpc__data_offset, 8);
    EXPECT_EQ(0u, got[1]);
    EXPECT_EQ(port, got[0]);  // the manager learns the port its caller reached
    rpc__free_handle(h, &ps);
  }
  // Family 17 was never registered, so there is no text and the port lookup reports
  // QYGW_REG_NO_SOCKET.
  EXPECT_EQ(nullptr, GetRpcFamilyAddress(17));
  EXPECT_EQ(0u, GetRpcFamilyPort(17, &st));
  EXPECT_EQ(QYGW_REG_NO_SOCKET, st);
  YRP_StopListen();
  listener.join();
  EXPECT_EQ(0u, listenStatus);
}

TEST(Registry, WellKnownRangeOfTenWithNineAndTenTaken) {
  // Twenty free ports give two separate windows of ten. With 9 taken, the first nine ports of
  // base..base+9 fail and the tenth is bound. With 10 taken, all of base+10..base+19 fail and the
  // registry falls back to a dynamic port, leaving the spec's port slot 0.
  uint32_t base = freeBlock(20);
  ASSERT_NE(0u, base);
  for (uint32_t taken : {9u, 10u}) {
    SCOPED_TRACE(taken);
    uint32_t first = base + (taken == 9 ? 0 : 10);
    std::vector<uint32_t> fail;
    for (uint32_t p = first; p < first + taken; ++p) fail.push_back(p);
    YRP_TestFailWkPorts(fail);
    // The salt gives each round a new interface identifier, so the second registration is not seen
    // as a duplicate.
    rpc__if_spec_t spec = makeSpec(taken);
    uint32_t st = 1;
    uint32_t id = registerSpec(&spec, 0, &st, "ranged");
    ASSERT_EQ(0u, st);
    RegisterRpcFamilyPorts(socket__internet, first, 10, &st);
    size_t brokersBefore = YRP_TestBrokerEntries().size();
    ASSERT_EQ(0u, load());
    QYGW_reg_base::SocketView v{};
    ASSERT_TRUE(QYGW_GetRegistry(false)->ViewSocket(0, &v));
    EXPECT_EQ(1, v.wellKnown);
    if (taken == 9) {
      EXPECT_EQ(first + 9, v.port);
      EXPECT_EQ(first + 9, spec.port[rpc__family_slot(socket__internet)]);
    } else {
      EXPECT_TRUE(v.port < first || v.port >= first + 10) << v.port;  // a dynamic port
      EXPECT_NE(0u, v.port);
      EXPECT_EQ(0, spec.port[rpc__family_slot(socket__internet)]);
    }
    EXPECT_EQ(brokersBefore, YRP_TestBrokerEntries().size());  // none for a well-known socket
    // Leave the registry empty for the next round.
    uint32_t us = 0;
    // Cleanup only: a fault while unloading is swallowed so that the next round still runs.
    try {
      QXE1_Frame frame;
      UnloadRpcRegistrations(&us);
    } catch (const QXE1_Exception&) {
    }
    UnregisterRpcInterface(id, &st);
    QYGW_GetRegistry(false)->RemoveFamily(socket__internet, 0, &st);
  }
  YRP_TestFailWkPorts({});
}

TEST(Registry, IpPipeTriesFifteenPortsThenADynamicOne) {
  QTR1_InstallMemorySink();
  ASSERT_TRUE(QTR1_SetMasks("ygwbrreg=0xff"));
  std::vector<uint32_t> fail;
  // 0x1fff, 0x2fff, up to 0xffff in steps of 0x1000 makes 15 ports.
  for (uint32_t p = 0x1fff; p <= 0xffff; p += 0x1000) fail.push_back(p);
  ASSERT_EQ(15u, fail.size());
  YRP_TestFailWkPorts(fail);
  rpc__if_spec_t spec = makeSpec();
  uint32_t st = 1;
  registerSpec(&spec, 0, &st);
  // The range given starts at 135, yet the traced tries go to the 15 ports above, in list order,
  // before a default port is used.
  RegisterRpcFamilyPorts(socket__ip_pipe, 135, 1, &st);
  ASSERT_EQ(0u, load());
  std::vector<std::string> lines = QTR1_TakeLines();
  std::vector<std::string> tries = linesWith(lines, "Use family 34, port ");
  ASSERT_EQ(15u, tries.size());
  for (size_t i = 0; i < 15; ++i)
    EXPECT_EQ(0u, tries[i].find("Use family 34, port " + std::to_string(fail[i]) + ", status = "))
        << tries[i];
  EXPECT_EQ(1u, linesWith(lines, "Use a default ip.pipe port.").size());
  EXPECT_EQ(0xffff, spec.port[rpc__family_slot(socket__ip_pipe)]);  // the last try stays
  QYGW_reg_base::SocketView v{};
  ASSERT_TRUE(QYGW_GetRegistry(false)->ViewSocket(0, &v));
  EXPECT_EQ(1, v.wellKnown);
  EXPECT_EQ(0u, std::string(v.text).find("ip.pipe:127.0.0.1["));
  YRP_TestFailWkPorts({});
  QTR1_RemoveMemorySink();
}

TEST(Registry, BrokerEntriesAndTheSkipFlag) {
  QTR1_InstallMemorySink();
  ASSERT_TRUE(QTR1_SetMasks("ygwbrreg=0xff"));
  rpc__if_spec_t entered = makeSpec(1), skipped = makeSpec(2);
  const rpc__server_stub_t otherStubs[1] = {portStub};
  uint32_t st = 1;
  // Flags 1 asks for broker entries. The second registration, on another object with
  // QYGW_REG_NO_LB, is skipped and traced once.
  RegisterRpcInterface(&uuid__nil, &uuid__nil, &entered, kStubs, g_managers, "entered", 0, 0, 1,
                       &st);
  ASSERT_EQ(0u, st);
  uuid__t object{};
  object.time_high = 5;
  RegisterRpcInterface(&object, &uuid__nil, &skipped, otherStubs, g_managers, "skipped", 0, 0,
                       QYGW_REG_NO_LB, &st);
  ASSERT_EQ(0u, st);
  RegisterRpcFamily(socket__internet, &st);
  RegisterRpcFamily(socket__ip_pipe, &st);
  size_t before = YRP_TestBrokerEntries().size();
  ASSERT_EQ(0u, load());
  std::vector<lb__entry_t> entries = YRP_TestBrokerEntries();
  ASSERT_EQ(before + 2, entries.size());  // one per socket, for the first registration only
  for (size_t i = before; i < entries.size(); ++i) {
    EXPECT_STREQ("entered", entries[i].annotation);
    EXPECT_EQ(1u, entries[i].flags);
    EXPECT_TRUE(uuid__equal(&entries[i].obj_interface, &entered.id));
  }
  std::vector<std::string> lines = QTR1_TakeLines();
  EXPECT_EQ(1u, linesWith(lines, "Load() for lb__register skipped!").size());
  EXPECT_EQ(2u, linesWith(lines, "lb__register call succeeded.").size());
  EXPECT_EQ(2, counts().brokerEntries);
  // Unload withdraws the broker entries and the interfaces; the lists stay.
  UnloadRpcRegistrations(&st);
  EXPECT_EQ(0u, st);
  EXPECT_EQ(before, YRP_TestBrokerEntries().size());
  EXPECT_EQ(0, counts().brokerEntries);
  EXPECT_EQ(2, counts().registrations);
  rpc__unregister(&entered, &st);
  EXPECT_EQ(rpc__s_if_not_registered, st);  // the run time forgot it
  QTR1_RemoveMemorySink();
}

TEST(Registry, NoSocketLeftForTheBroker) {
  QTR1_InstallMemorySink();
  rpc__if_spec_t spec = makeSpec();
  uint32_t st = 1;
  registerSpec(&spec, 0, &st);
  // The refused family is dropped from the socket list, so the load has no socket left for the
  // broker.
  RegisterRpcFamily(77, &st);  // a family the run time refuses
  EXPECT_EQ(QYGW_REG_NO_SOCKETS_LEFT, load());
  EXPECT_EQ(0, counts().sockets);
  EXPECT_EQ(1u, linesWith(QTR1_TakeLines(), "No sockets found to register on.").size());
  QTR1_RemoveMemorySink();
}

TEST(Registry, AnnotationsOf63And64) {
  rpc__if_spec_t a = makeSpec(1), b = makeSpec(2), c = makeSpec(3);
  // Own stubs and salts for each spec, so only the annotation decides the outcome. The limit is 63
  // characters, and a null annotation is refused too.
  const rpc__server_stub_t stubsB[1] = {portStub}, stubsC[1] = {portStub};
  uint32_t st = 1;
  std::string text63(63, 'a'), text64(64, 'b');
  auto before = counts();
  EXPECT_EQ(0u, registerSpec(&b, 0, &st, text64.c_str(), stubsB));
  EXPECT_EQ(QYGW_REG_BAD_ANNOTATION, st);
  EXPECT_EQ(0u, registerSpec(&c, 0, &st, nullptr, stubsC));
  EXPECT_EQ(QYGW_REG_BAD_ANNOTATION, st);
  EXPECT_TRUE(sameCounts(before, counts()));
  uint32_t id = registerSpec(&a, 0, &st, text63.c_str());
  EXPECT_EQ(0u, st);
  EXPECT_EQ(3u, id);  // identifiers 1 and 2 went to the failed attempts
}

TEST(Registry, AFailedRegistrationLeavesTheLists) {
  // Every case in the first table runs on the nil object, where the reserved-argument, flag,
  // object-type and duplicate checks refuse the call first. Each refusal must leave every counter
  // as it was.
  rpc__if_spec_t first = makeSpec(1);
  uint32_t st = 1;
  uint32_t firstId = registerSpec(&first, 0, &st);
  ASSERT_EQ(0u, st);
  const auto before = counts();
  const rpc__server_stub_t otherStubs[1] = {portStub};
  rpc__if_spec_t other = makeSpec(9);
  const struct {
    const char* name;
    rpc__if_spec_t* spec;
    const rpc__server_stub_t* stubs;
    void* managers;
    uint32_t r1, r2, flags;
    uint32_t want;
  } cases[] = {
      {"reserved 1", &other, otherStubs, g_managers, 1, 0, 0, QYGW_REG_RESERVED1_SET},
      {"reserved 2", &other, otherStubs, g_managers, 0, 1, 0, QYGW_REG_RESERVED2_SET},
      {"flags 2", &other, otherStubs, g_managers, 0, 0, 2, QYGW_REG_BAD_LB_FLAGS},
      {"same object and type", &other, otherStubs, g_managers, 0, 0, 0, QYGW_REG_OBJECT_OTHER_TYPE},
      {"no managers, same object", &other, otherStubs, nullptr, 0, 0, 0, QYGW_REG_OBJECT_OTHER_TYPE},
      {"same interface", &first, kStubs, g_managers, 0, 0, 0, QYGW_REG_IF_REGISTERED},
      {"same stubs", &other, kStubs, g_managers, 0, 0, 0, QYGW_REG_IF_REGISTERED},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(0u, RegisterRpcInterface(&uuid__nil, &uuid__nil, c.spec, c.stubs, c.managers, "",
                                       c.r1, c.r2, c.flags, &st));
    EXPECT_EQ(c.want, st);
    EXPECT_TRUE(sameCounts(before, counts()));
  }
  // On another object the checks that follow come into view.
  uuid__t object{};
  object.time_high = 42;
  const struct {
    const char* name;
    rpc__if_spec_t* spec;
    const rpc__server_stub_t* stubs;
    void* managers;
    uint32_t want;
  } later[] = {
      {"no interface specification", nullptr, otherStubs, g_managers, QYGW_REG_NO_IFSPEC},
      {"no stubs", &other, nullptr, g_managers, QYGW_REG_NO_STUBS},
      {"no managers", &other, otherStubs, nullptr, QYGW_REG_NO_MANAGERS},
  };
  for (const auto& c : later) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(0u, RegisterRpcInterface(&object, &uuid__nil, c.spec, c.stubs, c.managers, "", 0,
                                       0, 0, &st));
    EXPECT_EQ(c.want, st);
    EXPECT_TRUE(sameCounts(before, counts()));
  }
  // Worked count: ten attempts were refused and the success got firstId + 9, so eight of the
  // refusals used up an identifier.
  uint32_t id = RegisterRpcInterface(&object, &uuid__nil, &other, otherStubs, g_managers, "", 0,
                                     0, 0, &st);
  EXPECT_EQ(0u, st);
  EXPECT_EQ(firstId + 9, id);  // the two refused at the interface took none
  EXPECT_NE(nullptr, QYGW_GetRegistry(false)->FindType(&uuid__nil));
  // Unregistering takes the entries away again.
  UnregisterRpcInterface(id, &st);
  EXPECT_EQ(0u, st);
  EXPECT_TRUE(sameCounts(before, counts()));
  UnregisterRpcInterface(id, &st);
  EXPECT_EQ(QYGW_REG_NOT_FOUND, st);
  UnregisterRpcInterface(firstId, &st);
  EXPECT_EQ(0u, st);
  auto empty = counts();
  EXPECT_EQ(0, empty.types + empty.objects + empty.interfaces + empty.registrations);
}

// A load on a registry that is already loaded raises QYGW_REG_LOAD_FAULT through the frame and
// writes one trace line. The address bound by the first load is kept.
TEST(Registry, ASecondLoadEndsWithTheLoadFault) {
  QTR1_InstallMemorySink();
  rpc__if_spec_t spec = makeSpec();
  uint32_t st = 1;
  registerSpec(&spec, QYGW_REG_NO_LB, &st);
  RegisterRpcFamily(socket__internet, &st);
  ASSERT_EQ(0u, load());
  std::string text = GetRpcFamilyAddress(socket__internet);
  QTR1_TakeLines();
  uint32_t second = 0;
  bool raised = false;
  try {
    QXE1_Frame frame;
    LoadRpcRegistrations(&second);
  } catch (const QXE1_Exception& e) {
    raised = e.status() == QYGW_REG_LOAD_FAULT;
  }
  EXPECT_TRUE(raised);
  EXPECT_EQ(QYGW_REG_LOAD_FAULT, second);
  EXPECT_EQ(1u, linesWith(QTR1_TakeLines(), "Signal caught during Load().").size());
  EXPECT_EQ(text, GetRpcFamilyAddress(socket__internet));  // the first address stays
  QTR1_RemoveMemorySink();
}

// The go flag holds every thread until all are started, so their first uses of the registry race.
// Each thread has its own object, spec and stubs, so all must succeed. The sorted identifiers must
// be exactly 1 to 8, each once, and every thread must see the same registry.
TEST(Registry, CreatedOnceWhenFirstUsesRace) {
  constexpr int kThreads = 8;
  std::vector<rpc__if_spec_t> specs;
  std::vector<std::array<rpc__server_stub_t, 1>> stubs(kThreads, {{portStub}});
  for (int i = 0; i < kThreads; ++i) specs.push_back(makeSpec(100 + i));
  std::vector<uint32_t> ids(kThreads), statuses(kThreads, 1);
  std::vector<QYGW_reg_base*> seen(kThreads);
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      while (!go) std::this_thread::yield();
      GetRpcFamilyAddress(socket__internet);
      uuid__t object{};
      object.time_high = static_cast<uint32_t>(1000 + i);
      ids[i] = RegisterRpcInterface(&object, &uuid__nil, &specs[i], stubs[i].data(), g_managers,
                                    "", 0, 0, 0, &statuses[i]);
      seen[i] = QYGW_GetRegistry(false);
    });
  }
  go = true;
  for (auto& t : threads) t.join();
  std::vector<uint32_t> sorted = ids;
  std::sort(sorted.begin(), sorted.end());
  for (int i = 0; i < kThreads; ++i) {
    EXPECT_EQ(0u, statuses[i]);
    EXPECT_EQ(static_cast<uint32_t>(i + 1), sorted[i]);
    EXPECT_EQ(seen[0], seen[i]);
  }
  EXPECT_NE(nullptr, seen[0]);
  EXPECT_EQ(kThreads, counts().registrations);
}

TEST(Registry, AnAddressTextThatDoesNotFitIsRefused) {
  char text[QYGW_REG_ADDRESS_TEXT];
  std::string name(94, 'n');  // 94 + 7 characters: the 101 the field holds
  EXPECT_TRUE(QYGW_FormatAddressText(name.c_str(), 65535, text, sizeof(text)));
  EXPECT_EQ(name + "[65535]", std::string(text));
  // One more character makes 102: the text is refused and the field is left empty.
  name.push_back('n');
  EXPECT_FALSE(QYGW_FormatAddressText(name.c_str(), 65535, text, sizeof(text)));
  EXPECT_STREQ("", text);
}

}  // namespace
