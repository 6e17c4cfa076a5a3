// Agent interface client stubs against a fake agent that records the raw
// request bodies and answers with bodies the test writes byte by byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "OGX_AgentInterface.h"
#include "OGX_NcsWire.h"
#include "inProcessListener.h"
#include "ncs_test_util.h"
#include "yrp_test.h"

// ---- doubles of the program's transmit-form routines ------------------------

class OGX_NCS_Thresholds {
 public:
  // The transmit form the to_xmit double hands to the stub. It starts zeroed, so any entry bytes a
  // test does not write go out as zero.
  OGX_NCS_Thresholds_xmit block{};
};

namespace {
// The double's answer for a null threshold array: type 1 and litLen 78, with every other field
// zero.
OGX_NCS_Thresholds g_emptyThresholds = [] {
  OGX_NCS_Thresholds t;
  t.block.type = 1;
  t.block.litLen = 78;
  return t;
}();
// Tests compare these counts before and after a call, which checks that each start releases its
// transmit form exactly once.
int g_thresholdsFreed = 0, g_instructionsFreed = 0;
// Four zero bytes handed out for a null instruction block. They are cleared on each use, so every
// null block is sent the same way.
uint8_t g_nullInstructions[4];
}  // namespace

// One CLCMD entry with operator 1; one such array at a time.
OGX_NCS_Thresholds* makeTraceThresholds(const char* value) {
  // Every call returns this same object, so a second call overwrites the array the first one
  // returned.
  static OGX_NCS_Thresholds storage;
  auto* t = &storage;
  // The {} zeroes all entries. The value is written at offset 14, at most 63 characters, so byte
  // 77 (14 + 63) stays zero and terminates it.
  t->block = {1, 1, 78, 77, {}};
  uint16_t op = 1;
  memcpy(t->block.entries, &op, 2);
  memcpy(t->block.entries + 2, "CLCMD", 5);
  strncpy(reinterpret_cast<char*>(t->block.entries) + 14, value, 63);
  return t;
}

// A null array selects g_emptyThresholds. The pointer refers into the object itself, which is why
// the free double only counts.
void OGX_NCS_Thresholds_to_xmit_rep(OGX_NCS_Thresholds* t, OGX_NCS_Thresholds_xmit** xmit) {
  *xmit = &(t ? t : &g_emptyThresholds)->block;
}
void Thresholds_free_xmit_rep(OGX_NCS_Thresholds_xmit*) { ++g_thresholdsFreed; }
// A non-null block gets its first two bytes overwritten with the length of the text at offset 2,
// plus 3. For "abc" that is 3 + 3 = 6.
void OGX_NCS_Instructions_to_xmit_rep(uint8_t* block, uint8_t** xmit) {
  if (block == nullptr) {
    memset(g_nullInstructions, 0, sizeof g_nullInstructions);
    *xmit = g_nullInstructions;
    return;
  }
  uint16_t last = static_cast<uint16_t>(strlen(reinterpret_cast<char*>(block) + 2) + 3);
  memcpy(block, &last, 2);
  *xmit = block;
}
void Instructions_free_xmit_rep(uint8_t*) { ++g_instructionsFreed; }

namespace {

// ---- the fake agent -----------------------------------------------------------

struct Recorded {
  // The operation index, the data-representation label the server received, and the body bytes
  // that follow the packet header.
  uint32_t op;
  uint32_t label;
  std::vector<uint8_t> body;
};
// Guards g_calls, g_reply and g_replyLabel, because the fake stubs run on listener threads while
// the test thread reads and sets them.
std::mutex g_mutex;
std::vector<Recorded> g_calls;
// The canned reply body of each of the four operations, indexed by operation number.
std::vector<uint8_t> g_reply[4];
uint32_t g_replyLabel = rpc__local_label;

// Records the request, then answers with g_reply[Op] under g_replyLabel. A reply that does not
// fit, with its header, in the run time's buffer of `size` bytes goes into a packet from
// rpc__alloc_pkt, and freeReply is set so that packet gets released.
template <uint32_t Op>
void fakeStub(handle_t, void* rqst, uint32_t length, void* buf, uint32_t size, uint32_t drep,
              void*, void** reply, uint32_t* replyLength, uint8_t* freeReply, status__t* st) {
  std::lock_guard<std::mutex> lock(g_mutex);
  const uint8_t* body = static_cast<uint8_t*>(rqst) + rpc__data_offset;
  g_calls.push_back({Op, drep, std::vector<uint8_t>(body, body + length)});
  const std::vector<uint8_t>& r = g_reply[Op];
  *reply = buf;
  if (r.size() + rpc__data_offset > size) {
    *reply = rpc__alloc_pkt(static_cast<uint32_t>(r.size()));
    *freeReply = 255;
  }
  memcpy(static_cast<uint8_t*>(*reply) + rpc__data_offset, r.data(), r.size());
  *replyLength = static_cast<uint32_t>(r.size());
  YRP_TestSetReplyLabel(g_replyLabel);
  *st = 0;
}
// Operation n is served by fakeStub<n>, so each operation records its own index and sends its own
// reply slot.
const rpc__server_stub_t kFakeStubs[4] = {fakeStub<0>, fakeStub<1>, fakeStub<2>, fakeStub<3>};

class AgentClient : public ::testing::Test {
 protected:
  // The fake stubs are registered once for the suite with no manager table. The listener runs two
  // threads and fills _addr with its address.
  static void SetUpTestSuite() {
    status__t st = 0;
    rpc__register_mgr(&uuid__nil, &OGX_AgentInterfaceSpec, kFakeStubs, nullptr, &st);
    ASSERT_EQ(0u, st);
    _listener.start(2, &_addr);
  }
  static void TearDownTestSuite() { _listener.stop(); }
  // Each test starts with no recorded calls, the local label, and default replies. Operations 0
  // and 2 give the pair 5, 6 and status 0x42, operation 1 gives 0x43, and operation 3 gives an
  // empty list (1, 0) with status 0x44.
  void SetUp() override {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_calls.clear();
    g_replyLabel = rpc__local_label;
    g_reply[0] = g_reply[2] = Bytes().u32(5).u32(6).u32(0x42).v;
    g_reply[1] = Bytes().u32(0x43).v;
    g_reply[3] = Bytes().u16(1).u16(0).align(4).u32(0x44).v;
    status__t st = 0;
    _h = rpc__bind(&uuid__nil, &_addr, socket__addr_len, &st);
    ASSERT_EQ(0u, st);
  }
  void TearDown() override {
    status__t st = 0;
    rpc__free_handle(_h, &st);
  }
  // Returns a copy taken under the lock, so the test can read it while stubs keep appending.
  std::vector<Recorded> calls() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_calls;
  }
  // Operation 0 with the given names and text; returns the status.
  uint32_t start(const std::string& node, const std::string& situation, const std::string& text,
                 OGX_NCS_Thresholds* thresholds = nullptr, OGX_NCS_RequestId* id = nullptr) {
    OGX_NCS_RequestId pair{{1, 0}};
    OGX_NCS_TableId table{"YPZ", "YGWCOMMAND"};
    OGX_NCS_RequestDesc desc{3, 0, ""};
    // A 34-character name fills the field without a NUL.
    memcpy(desc.situation, situation.c_str(), std::min(situation.size() + 1, sizeof desc.situation));
    // 0xdead stays visible if the stub never writes a status.
    uint32_t status = 0xdead;
    OGX_NCS_StartAgent(_h, 0, id ? id : &pair, &table, node.c_str(), &desc,
                       static_cast<uint16_t>(text.size()), text.c_str(),
                       thresholds ? &thresholds : nullptr, &status);
    return status;
  }

  static socket__addr_t _addr;
  static InProcessListener _listener;
  handle_t _h = nullptr;
};
socket__addr_t AgentClient::_addr;
InProcessListener AgentClient::_listener;

// Expected body: a first word of 0, the pair 1, 0, two 12-byte fixed names, the node string
// aligned to 4, type 3 and 0, the situation aligned to 2, then 5, 6, 6 and the six bytes "hello"
// plus NUL. After that come the bound 78, the block's fields 1, 1, 78, 77, another 78, and the 78
// entry bytes.
TEST_F(AgentClient, StartAgentLaysOutTheBodyAndTakesThePairBack) {
  OGX_NCS_Thresholds one;
  one.block = {1, 1, 78, 77, {}};
  memset(one.block.entries, 'e', 78);
  OGX_NCS_RequestId id{{1, 0}};
  int freed = g_thresholdsFreed;
  EXPECT_EQ(0x42u, start("node1", "SIT", "hello", &one, &id));
  EXPECT_EQ(5u, id.word[0]);
  EXPECT_EQ(6u, id.word[1]);
  EXPECT_EQ(freed + 1, g_thresholdsFreed);
  std::vector<Recorded> c = calls();
  ASSERT_EQ(1u, c.size());
  EXPECT_EQ(0u, c[0].op);
  EXPECT_EQ(uint32_t{rpc__local_label}, c[0].label);
  Decode d{c[0].body};
  EXPECT_EQ(0u, d.u32());
  EXPECT_EQ(1u, d.u32());
  EXPECT_EQ(0u, d.u32());
  EXPECT_EQ(std::string("YPZ\0\0\0\0\0\0\0\0\0", 12), d.raw(12));
  EXPECT_EQ(std::string("YGWCOMMAND\0\0", 12), d.raw(12));
  EXPECT_EQ("node1", d.str());
  d.align(4);
  EXPECT_EQ(3u, d.u32());
  EXPECT_EQ(0u, d.u32());
  EXPECT_EQ("SIT", d.str());
  d.align(2);
  EXPECT_EQ(5, d.u16());
  EXPECT_EQ(6, d.u16());
  EXPECT_EQ(6, d.u16());
  EXPECT_EQ(std::string("hello\0", 6), d.raw(6));
  d.align(2);
  for (uint16_t want : {78, 1, 1, 78, 77, 78}) EXPECT_EQ(want, d.u16());
  EXPECT_EQ(std::string(78, 'e'), d.raw(78));
  // The whole body was consumed, so nothing follows the threshold entries.
  EXPECT_EQ(c[0].body.size(), d.at);
}

// Leaves bytes other than zero where the next call's frame will lie.
__attribute__((noinline)) void dirtyStack() {
  volatile uint8_t junk[16384];
  for (size_t i = 0; i < sizeof junk; ++i) junk[i] = 0xaa;
}

// A node string takes n + 3 bytes from offset 36, so n = 1 to 4 ends it at 40 to 43, needing 0, 3,
// 2 or 1 bytes to reach a multiple of 4. Situations of 1 and 2 characters take 4 or 5 bytes,
// needing 0 or 1 byte of 2-alignment.
TEST_F(AgentClient, PaddingOfAStartRequestIsZeroOnTheWire) {
  // Node and situation lengths that leave every padding size before the
  // request options, the text and the threshold block.
  for (size_t node = 1; node <= 4; ++node) {
    for (size_t situation = 1; situation <= 2; ++situation) {
      SCOPED_TRACE("node " + std::to_string(node) + " situation " + std::to_string(situation));
      size_t before = calls().size();
      dirtyStack();
      EXPECT_EQ(0x42u, start(std::string(node, 'n'), std::string(situation, 's'), "hi"));
      std::vector<Recorded> c = calls();
      ASSERT_EQ(before + 1, c.size());
      Decode d{c.back().body};
      d.raw(12 + 24);
      EXPECT_EQ(std::string(node, 'n'), d.str());
      d.align(4);
      d.raw(8);
      EXPECT_EQ(std::string(situation, 's'), d.str());
      d.align(2);
      // Three 16-bit words plus "hi" and its NUL.
      d.raw(6 + 3);
      d.align(2);
    }
  }
}

// A node of 127 characters is sent and 128 is refused. A situation of 33 is sent and 34 is
// refused, since the 34-byte field needs its NUL. A refused call returns a status without sending
// a packet or reaching the fake.
TEST_F(AgentClient, NamesAtTheirLimitsAreSentAndOneMoreIsAStatus) {
  struct Case {
    size_t node, situation;
    uint32_t status;
  } cases[] = {{127, 0, 0x42}, {128, 0, OGX_NCS_STRING_TOO_LONG},
               {0, 33, 0x42},  {0, 34, OGX_NCS_STRING_TOO_LONG}};
  for (const Case& c : cases) {
    uint64_t sent = YRP_TestGetCounters().packetsSent;
    size_t before = calls().size();
    EXPECT_EQ(c.status, start(std::string(c.node, 'n'), std::string(c.situation, 's'), "x"))
        << c.node << "/" << c.situation;
    if (c.status == OGX_NCS_STRING_TOO_LONG) {
      EXPECT_EQ(sent, YRP_TestGetCounters().packetsSent);
      EXPECT_EQ(before, calls().size());
    } else {
      ASSERT_EQ(before + 1, calls().size());
      std::vector<Recorded> all = calls();
      Decode d{all.back().body};
      // Skips the first word, the pair and the two 12-byte names.
      d.at = 36;
      EXPECT_EQ(std::string(c.node, 'n'), d.str());
      d.align(4);
      // Skips the type and the second word of the request descriptor.
      d.at += 8;
      EXPECT_EQ(std::string(c.situation, 's'), d.str());
    }
  }
}

// A null instruction block goes out as 1, 0, 1 and one zero byte, and empty thresholds as 1, 1, 0,
// 78, 0, 1 and one zero byte. Nothing follows them.
TEST_F(AgentClient, EmptyThresholdsAndNullInstructionsAreOneByteArrays) {
  OGX_NCS_RequestId id{{1, 0}};
  OGX_NCS_TableId table{"YPZ", "T"};
  OGX_NCS_RequestDesc desc{1, 0, ""};
  uint8_t* block = nullptr;
  uint32_t status = 0;
  int freed = g_instructionsFreed;
  StartAgentWithInstructions(_h, 0, &id, &table, "", &desc, 7, &block, nullptr, &status);
  EXPECT_EQ(0x42u, status);
  EXPECT_EQ(freed + 1, g_instructionsFreed);
  std::vector<Recorded> c = calls();
  Decode d{c.at(0).body};
  d.at = 36;
  EXPECT_EQ("", d.str());
  d.align(4);
  d.at += 8;
  EXPECT_EQ("", d.str());
  d.align(2);
  EXPECT_EQ(7, d.u16());  // the instruction length as given
  for (uint16_t want : {1, 0, 1}) EXPECT_EQ(want, d.u16());
  EXPECT_EQ(std::string(1, '\0'), d.raw(1));
  d.align(2);
  for (uint16_t want : {1, 1, 0, 78, 0, 1}) EXPECT_EQ(want, d.u16());
  EXPECT_EQ(std::string(1, '\0'), d.raw(1));
  EXPECT_EQ(d.at, c.at(0).body.size());
}

TEST_F(AgentClient, InstructionBlockSendsTextNulAndThreeBytes) {
  // The double overwrites the first two bytes with 6. Then come "abc", its NUL and three more
  // bytes, all seven of which are sent.
  uint8_t storage[2 + 4 + 3] = {0xff, 0xff, 'a', 'b', 'c', 0, 0, 0, 0};
  uint8_t* block = storage;
  OGX_NCS_RequestId id{{1, 0}};
  OGX_NCS_TableId table{"YPZ", "T"};
  OGX_NCS_RequestDesc desc{1, 0, ""};
  uint32_t status = 0;
  StartAgentWithInstructions(_h, 0, &id, &table, "", &desc, 3, &block, nullptr, &status);
  std::vector<Recorded> c = calls();
  Decode d{c.at(0).body};
  // Skips the empty node string (3 bytes).
  d.at = 36 + 3;
  d.align(4);
  // Skips the type, the second word and the empty situation.
  d.at += 8 + 3;
  d.align(2);
  d.u16();
  for (uint16_t want : {7, 6, 7}) EXPECT_EQ(want, d.u16());
  EXPECT_EQ(std::string("abc\0\0\0\0", 7), d.raw(7));
}

// A text of 868 characters makes 80 + 74 + 869 + 1 = 1024 bytes, and 869 characters make 1025.
// Only the larger one allocates a packet.
TEST_F(AgentClient, OnlyABodyAboveTheCallBufferTakesAPacket) {
  // D + S: 80 + 74 + (n + 1) + 1 with empty names and no thresholds.
  for (auto [n, packets] : {std::pair{868u, 0u}, std::pair{869u, 1u}}) {
    uint64_t before = YRP_TestGetCounters().allocPktCalls;
    EXPECT_EQ(0x42u, start("", "", std::string(n, 't')));
    EXPECT_EQ(before + packets, YRP_TestGetCounters().allocPktCalls) << n;
  }
}

// The body is just the two words of the pair. The status comes from operation 1's reply.
TEST_F(AgentClient, StopAgentSendsThePair) {
  OGX_NCS_RequestId id{{9, 10}};
  uint32_t status = 0;
  OGX_NCS_StopAgent(_h, &id, &status);
  EXPECT_EQ(0x43u, status);
  std::vector<Recorded> c = calls();
  Decode d{c.at(0).body};
  EXPECT_EQ(9u, d.u32());
  EXPECT_EQ(10u, d.u32());
  EXPECT_EQ(8u, c.at(0).body.size());
}

// Builds a record with state 1, application YPZ and table TAB; everything else is zero.
OGX_NCS_RequestList_t record(uint32_t handle, const char* situation) {
  OGX_NCS_RequestList_t r{};
  r.handle[0] = handle;
  r.state = 1;
  strcpy(r.application, "YPZ");
  strcpy(r.table, "TAB");
  strcpy(r.situation, situation);
  return r;
}

TEST_F(AgentClient, RequestListOfOneRecordAndItsReply) {
  OGX_NCS_RequestList_t one = record(11, "sit1");
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    Bytes b;
    // The reply holds one record with handle 77 and six strings, each written as a length, the
    // text, a NUL and 2-alignment, followed by status 0x44. The client copies that record back
    // into `one`.
    b.u16(1).u16(1).align(4).u32(77).u32(0).u32(2).u32(3).u32(4);
    for (const char* s : {"APP", "TB", "NEW", "", "", ""}) b.u16(uint16_t(strlen(s))).text(s).raw({0}).align(2);
    g_reply[3] = b.align(4).u32(0x44).v;
  }
  EXPECT_EQ(0x44u, SendRequestList(_h, "node", 0, &one));
  EXPECT_EQ(77u, one.handle[0]);
  EXPECT_STREQ("NEW", one.situation);
  EXPECT_STREQ("APP", one.application);
  std::vector<Recorded> c = calls();
  Decode d{c.at(0).body};
  // Expected body: the node string aligned to 4, the last index 0, then 1 and 1, then the record.
  EXPECT_EQ("node", d.str());
  d.align(4);
  EXPECT_EQ(0u, d.u32());
  EXPECT_EQ(1, d.u16());
  EXPECT_EQ(1, d.u16());
  d.align(4);
  EXPECT_EQ(11u, d.u32());
  // Skips handle[1], state, type and snapshotUpdates.
  d.at += 16;
  EXPECT_EQ("YPZ", d.str());
  d.align(2);
  EXPECT_EQ("TAB", d.str());
  d.align(2);
  EXPECT_EQ("sit1", d.str());
}

// A reply claiming two records for a one-record list raises, and so does a last index of -1. In
// both cases the caller's record is left unchanged. A 33-character node returns a status instead
// of raising.
TEST_F(AgentClient, ARequestListReplyWithMoreRecordsRaisesToTheCaller) {
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_reply[3] = Bytes().u16(2).u16(2).align(4).u32(0x44).v;
  }
  OGX_NCS_RequestList_t one = record(11, "sit1");
  EXPECT_EQ(OGX_NCS_INVALID_BOUND, raisedBy([&] { SendRequestList(_h, "node", 0, &one); }));
  EXPECT_EQ(11u, one.handle[0]);
  EXPECT_EQ(OGX_NCS_INVALID_BOUND, raisedBy([&] { SendRequestList(_h, "node", -1, &one); }));
  EXPECT_EQ(OGX_NCS_STRING_TOO_LONG, SendRequestList(_h, std::string(33, 'n').c_str(), 0, &one));
}

// With a big-endian EBCDIC label and big-endian words, the reply decodes to the same pair and
// status.
TEST_F(AgentClient, ABigEndianReplyGivesTheSameValues) {
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_replyLabel = rpc__label_int_be | rpc__label_char_ebcdic;
    Bytes b;
    b.big = true;
    g_reply[0] = b.u32(5).u32(6).u32(0x42).v;
  }
  OGX_NCS_RequestId id{{1, 0}};
  EXPECT_EQ(0x42u, start("n", "", "x", nullptr, &id));
  EXPECT_EQ(5u, id.word[0]);
  EXPECT_EQ(6u, id.word[1]);
}

// A reply holding only one word raises instead of returning a status.
TEST_F(AgentClient, AShortReplyRaisesInvalidBound) {
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_reply[0] = Bytes().u32(5).v;
  }
  EXPECT_EQ(OGX_NCS_INVALID_BOUND, raisedBy([&] { start("n", "", "x"); }));
}

// With nothing at port 9 and a one-second time-out, the failure comes back in the status argument,
// and its upper half is 0x1c010000.
TEST(AgentClientNoServer, ACommunicationStatusComesBack) {
  setenv("YRP_COMM_TIMEOUT", "1", 1);
  socket__addr_t a;
  uint32_t len = sizeof a;
  status__t st = 0;
  socket__from_name(0, "ip:127.0.0.1[9]", 15, 0, &a, &len, &st);  // discard port: nothing there
  ASSERT_EQ(0u, st);
  handle_t h = rpc__bind(&uuid__nil, &a, socket__addr_len, &st);
  ASSERT_NE(nullptr, h);
  OGX_NCS_RequestId id{{1, 0}};
  uint32_t status = 0;
  OGX_NCS_StopAgent(h, &id, &status);
  EXPECT_EQ(0x1c010000u, status & 0xffff0000u) << std::hex << status;
  rpc__free_handle(h, &st);
}

}  // namespace
