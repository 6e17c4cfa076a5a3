// The agent side: the agent interface's server stubs behind recording
// managers, called through the client stubs, and the agent's call of the
// proxy's Register answered by the proxy interface's server stubs.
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

// Guards g_seen, because the managers run on the listener's threads while the test body reads what
// they recorded.
std::mutex g_mutex;
std::vector<std::string> g_seen;

// Appends one record line for each manager call, in call order, under g_mutex.
void see(const std::string& s) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_seen.push_back(s);
}

// The four agent operations' managers, in the interface's entry-point order. Each one records its
// arguments as one text line and returns a fixed status that the tests read back.
OGX_AgentManagerEpv g_agent = {
    [](handle_t, int32_t first, OGX_NCS_RequestId* id, const OGX_NCS_TableId* table,
       const char* node, const OGX_NCS_RequestDesc* desc, const char* text, uint32_t length,
       const OGX_NCS_ThresholdEntry* entries, uint32_t count) {
      // Fields are joined with '|'. In the first test the length 21 is
      // strlen("MESSAGE(severity=sev)"). With a zero count no threshold part is added, so no entry
      // is read.
      see(std::to_string(first) + "|" + table->application + "|" + table->table + "|" + node +
          "|" + std::to_string(desc->type) + "|" + desc->situation + "|" + text + "|" +
          std::to_string(length) + "|" + std::to_string(count) +
          (count ? "|" + std::to_string(entries[0].op) + entries[0].column + "=" + entries[0].value
                 : ""));
      // Writing the id's second word lets the test see the id travel back to the caller: it is
      // sent as 7 and comes back as 0.
      id->word[1] = 0;
      return uint32_t{0x21020001};
    },
    [](handle_t, const OGX_NCS_RequestId* id) {
      see("stop " + std::to_string(id->word[0]));
      return uint32_t{0x21020001};
    },
    [](handle_t, int32_t, OGX_NCS_RequestId*, const OGX_NCS_TableId*, const char*,
       const OGX_NCS_RequestDesc*, const uint8_t* block, uint32_t bytes) {
      // The block is recorded with its byte count, NULs included, so the record shows exactly the
      // bytes the stub handed over.
      see("instructions " + std::string(reinterpret_cast<const char*>(block), bytes));
      return uint32_t{0x21020001};
    },
    [](handle_t, const char* node, int32_t last, OGX_NCS_RequestList_t* records,
       uint32_t* returned) {
      // Only the first record's situation is recorded. Reporting zero returned records keeps the
      // reply's record list empty.
      see(std::string("list ") + node + " " + std::to_string(last) + " " + records[0].situation);
      *returned = 0;
      return int32_t(0x21020001);
    },
};

int32_t proxyRegister(handle_t, const char* node, const char* affinity, int32_t port,
                      int32_t version, int32_t word) {
  see(std::string("register ") + node + " " + affinity + " " + std::to_string(port) + " " +
      std::to_string(version) + " " + std::to_string(word));
  return 0;
}
// Only Register has a manager, since the agent tests call no other proxy operation.
OGX_ProxyManagerEpv g_proxy = {proxyRegister, nullptr, nullptr, nullptr, nullptr,
                               nullptr,       nullptr, nullptr, nullptr};

}  // namespace

// The transmit routines the program defines are the agent client test's doubles.
OGX_NCS_Thresholds* makeTraceThresholds(const char* value);

namespace {

class AgentServer : public ::testing::Test {
 protected:
  // Both interfaces are registered before the listener starts, because it serves only managers
  // registered before start(). A failed registration ends the set-up before anything listens.
  static void SetUpTestSuite() {
    status__t st = 0;
    rpc__register_mgr(&uuid__nil, &OGX_AgentInterfaceSpec, GetAgentServerEpv(), &g_agent, &st);
    ASSERT_EQ(0u, st);
    rpc__register_mgr(&uuid__nil, &OGX_ProxyInterfaceSpec, GetProxyServerEpv(), &g_proxy, &st);
    ASSERT_EQ(0u, st);
    _listener.start(3, &_addr);
  }
  static void TearDownTestSuite() { _listener.stop(); }
  void SetUp() override {
    status__t st = 0;
    // Each test binds its own handle to the listener's address and starts from an empty record.
    _h = rpc__bind(&uuid__nil, &_addr, socket__addr_len, &st);
    ASSERT_EQ(0u, st);
    std::lock_guard<std::mutex> lock(g_mutex);
    g_seen.clear();
  }
  void TearDown() override {
    status__t st = 0;
    rpc__free_handle(_h, &st);
  }
  // A copy taken under the lock, so the comparison does not race a manager call still in progress.
  std::vector<std::string> seen() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_seen;
  }
  static socket__addr_t _addr;
  static InProcessListener _listener;
  handle_t _h = nullptr;
};
socket__addr_t AgentServer::_addr;
InProcessListener AgentServer::_listener;

TEST_F(AgentServer, StartAgentReachesTheManagerAndThePairComesBack) {
  OGX_NCS_RequestId id{{1, 7}};
  OGX_NCS_TableId table{"YPZ", "YGWCOMMAND"};
  OGX_NCS_RequestDesc desc{3, 0, "sit"};
  const char* text = "MESSAGE(severity=sev)";
  uint32_t status = 0;
  // A null thresholds pointer sends no entries, so the manager records a count of 0.
  OGX_NCS_StartAgent(_h, 0, &id, &table, "", &desc, uint16_t(strlen(text)), text, nullptr,
                     &status);
  EXPECT_EQ(0x21020001u, status);
  EXPECT_EQ(1u, id.word[0]);
  EXPECT_EQ(0u, id.word[1]);
  EXPECT_EQ((std::vector<std::string>{"0|YPZ|YGWCOMMAND||3|sit|MESSAGE(severity=sev)|21|0"}),
            seen());
}

TEST_F(AgentServer, ThresholdEntriesReachTheManager) {
  // The double's thresholds carry one entry. It arrives as op 1 and column CLCMD, with the value's
  // trailing space kept.
  OGX_NCS_Thresholds* one = makeTraceThresholds("trace:0x90 ");
  OGX_NCS_RequestId id{{1, 0}};
  OGX_NCS_TableId table{"YPZ", "CLACTRMT"};
  OGX_NCS_RequestDesc desc{3, 0, ""};
  uint32_t status = 0;
  OGX_NCS_StartAgent(_h, 0, &id, &table, "", &desc, 0, "", &one, &status);
  EXPECT_EQ((std::vector<std::string>{"0|YPZ|CLACTRMT||3|||0|1|1CLCMD=trace:0x90 "}), seen());
}

TEST_F(AgentServer, TheOtherOperationsReachTheirManagers) {
  OGX_NCS_RequestId id{{4, 0}};
  uint32_t status = 0;
  OGX_NCS_StopAgent(_h, &id, &status);
  EXPECT_EQ(0x21020001u, status);

  // The expected record is 20 characters: 13 for "instructions " and seven block bytes, "abc" and
  // four NULs. So the manager's block begins at 'a' and holds 7 bytes, where the caller passed 3.
  uint8_t storage[9] = {0, 0, 'a', 'b', 'c', 0, 0, 0, 0};
  uint8_t* block = storage;
  OGX_NCS_TableId table{"YPZ", "T"};
  OGX_NCS_RequestDesc desc{1, 0, ""};
  StartAgentWithInstructions(_h, 0, &id, &table, "n", &desc, 3, &block, nullptr, &status);
  EXPECT_EQ(0x21020001u, status);

  OGX_NCS_RequestList_t one{};
  strcpy(one.situation, "s1");
  // SendRequestList returns the manager's status directly, and the caller's record keeps its
  // situation.
  EXPECT_EQ(0x21020001u, SendRequestList(_h, "node", 0, &one));
  EXPECT_STREQ("s1", one.situation);
  EXPECT_EQ((std::vector<std::string>{"stop 4", std::string("instructions abc\0\0\0\0", 20),
                                      "list node 0 s1"}),
            seen());
}

TEST_F(AgentServer, AHostileStartFaultsAndTheAgentKeepsServing) {
  Bytes b;
  // A raw little-endian start body built by hand, so that a count the client stub would refuse can
  // be put on the wire.
  b.u32(0).u32(1).u32(0).text(std::string(24, '\0')).str("").align(4).u32(3).u32(0).str("");
  b.align(2).u16(5).u16(2).u16(3).text("abc");  // count above its maximum
  // The body sits after rpc__data_offset bytes of room at the packet's front, and only the body's
  // length is passed.
  std::vector<uint8_t> packet(rpc__data_offset + b.v.size());
  memcpy(packet.data() + rpc__data_offset, b.v.data(), b.v.size());
  uint8_t replyBuf[1024];
  void* reply = nullptr;
  uint32_t replyLength = 0, drep = 0;
  uint8_t freeReply = 0;
  // raisedBy runs the send-and-receive inside a frame and returns the status it raises. The stub
  // faults instead of handing the manager the bad block.
  EXPECT_EQ(OGX_NCS_INVALID_BOUND, raisedBy([&] {
              status__t s = 0;
              rpc__sar(_h, 0, &OGX_AgentInterfaceSpec, 0, packet.data(), uint32_t(b.v.size()),
                       replyBuf, sizeof replyBuf, &reply, &replyLength, &drep, &freeReply, &s);
            }));
  // The same handle still gets an answer after the fault, so the listener survived it.
  OGX_NCS_RequestId id{{4, 0}};
  uint32_t status = 0;
  OGX_NCS_StopAgent(_h, &id, &status);
  EXPECT_EQ(0x21020001u, status);
}

TEST_F(AgentServer, TheAgentRegistersWithAProxy) {
  EXPECT_EQ(0u, OGX_NcsCallProxyRegister(_h, "agent-node", "%IBM.STATIC", 38213, 0, 1));
  EXPECT_EQ((std::vector<std::string>{"register agent-node %IBM.STATIC 38213 0 1"}), seen());
  // A node of 128 characters is refused with OGX_NCS_STRING_TOO_LONG.
  EXPECT_EQ(OGX_NCS_STRING_TOO_LONG,
            OGX_NcsCallProxyRegister(_h, std::string(128, 'n').c_str(), "", 1, 0, 1));
}

}  // namespace
