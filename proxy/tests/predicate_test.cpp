// The threshold array, the predicate filter and their transmit forms: the
// blocks themselves, and what the agent interface's real stubs carry of them
// to a server in this process.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "OGX_AgentServer.h"
#include "OGX_TransmitForms.h"
#include "Proxy_PredicateFilter.h"
#include "Proxy_ThresholdArray.h"
#include "qtr1.h"

namespace {

// The four 16-bit header fields of a transmit block as one value, so a single EXPECT_EQ checks
// them all.
struct Header {
  uint16_t type, planLen, litLen, lastByte;
  bool operator==(const Header& o) const {
    return type == o.type && planLen == o.planLen && litLen == o.litLen && lastByte == o.lastByte;
  }
};
// Lets gtest print a Header in a failure message instead of raw bytes.
std::ostream& operator<<(std::ostream& os, const Header& h) {
  return os << "{" << h.type << ", " << h.planLen << ", " << h.litLen << ", " << h.lastByte
            << "}";
}
Header headerOf(const OGX_NCS_Thresholds_xmit* x) {
  return {x->type, x->planLen, x->litLen, x->lastByte};
}

struct Entry {
  int16_t op;
  std::string column, value;
  uint8_t lastByte;
};
// Each entry is OGX_THRESHOLD_ENTRY_SIZE bytes from the start of entries; op is copied out with
// memcpy in host order, column and value are read as terminated text at their offsets, and
// lastByte is the entry's final byte.
Entry entryAt(const OGX_NCS_Thresholds_xmit* x, int i) {
  const uint8_t* e = x->entries + i * OGX_THRESHOLD_ENTRY_SIZE;
  Entry out;
  memcpy(&out.op, e, 2);
  out.column = reinterpret_cast<const char*>(e + OGX_THRESHOLD_COLUMN_OFFSET);
  out.value = reinterpret_cast<const char*>(e + OGX_THRESHOLD_VALUE_OFFSET);
  out.lastByte = e[OGX_THRESHOLD_ENTRY_SIZE - 1];
  return out;
}

// Sends trace lines to memory for each test; SetUp drains lines left over, and TearDown clears
// QTR1_TRACE and reloads so a mask one test sets does not carry into the next.
class TraceSink : public ::testing::Test {
 protected:
  void SetUp() override {
    QTR1_InstallMemorySink();
    QTR1_TakeLines();
  }
  void TearDown() override {
    QTR1_RemoveMemorySink();
    unsetenv("QTR1_TRACE");
    QTR1_Reload();
  }
  // The reload after setenv is what makes the new mask take effect.
  void traceMask(const char* mask) {
    setenv("QTR1_TRACE", mask, 1);
    QTR1_Reload();
  }
};

// ---- threshold array ---------------------------------------------------------

using ProxyThresholdArray = TraceSink;

TEST_F(ProxyThresholdArray, StartsEmpty) {
  Proxy_ThresholdArray t;
  // An empty array still has a header: type 1, no entries, litLen 78 and lastByte 0.
  EXPECT_EQ((Header{1, 0, 78, 0}), headerOf(t.TransmitBlock()));
}

TEST_F(ProxyThresholdArray, TenEntriesThenFull) {
  traceMask("0x10");
  Proxy_ThresholdArray t;
  for (int i = 0; i < 10; ++i) {
    ASSERT_EQ(0u, t.AddThreshold(("C" + std::to_string(i)).c_str(), static_cast<int16_t>(i + 1),
                                 ("v" + std::to_string(i)).c_str()));
    // lastByte grows by 78 per entry, so after the third add it is 3 * 78 - 1 = 233.
    EXPECT_EQ((Header{1, static_cast<uint16_t>(i + 1), 78, static_cast<uint16_t>((i + 1) * 78 - 1)}),
              headerOf(t.TransmitBlock()));
  }
  // Drains lines from the ten accepted adds, so only the refusal's line is compared.
  QTR1_TakeLines();
  // The eleventh add is refused with this status, the header stays at 10 entries and lastByte 779,
  // and under mask 0x10 exactly one line reports it.
  EXPECT_EQ(0x210102c0u, t.AddThreshold("X", 1, "x"));
  EXPECT_EQ((Header{1, 10, 78, 779}), headerOf(t.TransmitBlock()));
  EXPECT_EQ(std::vector<std::string>{"Unable to add new triplet, exceeded max thresholds(10)"},
            QTR1_TakeLines());
  // The refused add must leave every earlier entry as it was.
  for (int i = 0; i < 10; ++i) {
    Entry e = entryAt(t.TransmitBlock(), i);
    EXPECT_EQ(i + 1, e.op);
    EXPECT_EQ("C" + std::to_string(i), e.column);
    EXPECT_EQ("v" + std::to_string(i), e.value);
  }
}

// 63 value characters fit with a terminator; lastByte 0 shows the entry still ends in a zero byte.
// 64 are refused, the header stays at one entry, and two lines give the column, op, length and
// value.
TEST_F(ProxyThresholdArray, ValueOf63KeptAnd64Refused) {
  traceMask("0x10");
  Proxy_ThresholdArray t;
  std::string v63(63, 'v'), v64(64, 'w');
  ASSERT_EQ(0u, t.AddThreshold("CLCMD", 1, v63.c_str()));
  Entry e = entryAt(t.TransmitBlock(), 0);
  EXPECT_EQ(v63, e.value);
  EXPECT_EQ(0, e.lastByte);
  QTR1_TakeLines();
  EXPECT_EQ(0x21020009u, t.AddThreshold("CLCMD", 2, v64.c_str()));
  EXPECT_EQ((Header{1, 1, 78, 77}), headerOf(t.TransmitBlock()));
  EXPECT_EQ((std::vector<std::string>{"Threshold value too long, can't add to array filter.",
                                      "Threshold: CLCMD oper 2, len 64, " + v64}),
            QTR1_TakeLines());
}

// A column longer than 11 characters keeps its first 11, and a negative op is stored unchanged.
TEST_F(ProxyThresholdArray, ColumnCutTo11) {
  Proxy_ThresholdArray t;
  ASSERT_EQ(0u, t.AddThreshold("ABCDEFGHIJKLMNO", -3, "x"));
  Entry e = entryAt(t.TransmitBlock(), 0);
  EXPECT_EQ("ABCDEFGHIJK", e.column);
  EXPECT_EQ(-3, e.op);
  EXPECT_EQ("x", e.value);
}

// ---- predicate filter --------------------------------------------------------

using ProxyPredicateFilter = TraceSink;

// The header carries the type given (7), both lengths and plan + literal - 1 as lastByte; the
// block is 8 header bytes plus the data, plan then literals with no gap. For "plan" and
// "literals!" that is 13 bytes, lastByte 12, BlockSize 21; 32767 is the largest length accepted
// and its lastByte 65533 still fits 16 bits.
TEST_F(ProxyPredicateFilter, HeaderPlanThenLiterals) {
  struct Case {
    std::string plan, literals;
  };
  for (const Case& c : {Case{"P", "L"}, Case{"plan", "literals!"},
                        Case{std::string(32767, 'p'), std::string(32767, 'l')}}) {
    Proxy_PredicateFilter f(c.plan.data(), static_cast<int32_t>(c.plan.size()),
                            c.literals.data(), static_cast<int32_t>(c.literals.size()), 7);
    const OGX_NCS_Thresholds_xmit* x = f.TransmitBlock();
    ASSERT_NE(nullptr, x) << c.plan.size();
    uint16_t last = static_cast<uint16_t>(c.plan.size() + c.literals.size() - 1);
    EXPECT_EQ((Header{7, static_cast<uint16_t>(c.plan.size()),
                      static_cast<uint16_t>(c.literals.size()), last}),
              headerOf(x));
    EXPECT_EQ(c.plan.size() + c.literals.size() + 8, f.BlockSize());
    std::string data(reinterpret_cast<const char*>(x->entries), size_t{last} + 1);
    EXPECT_EQ(c.plan + c.literals, data);
  }
  // Valid filters write no trace lines.
  EXPECT_TRUE(QTR1_TakeLines().empty());
}

// A null pointer, a zero or negative length or a length of 32768 for either part leaves no block
// and BlockSize 0, and one error line gives both pointers and lengths as passed.
TEST_F(ProxyPredicateFilter, InvalidSpecificationLeavesNoBlock) {
  std::string plan = "plan", lit = "lit";
  struct Case {
    const char* plan;
    int32_t planLength;
    const char* literals;
    int32_t literalLength;
  };
  for (const Case& c : {Case{nullptr, 4, lit.data(), 3}, Case{plan.data(), 4, nullptr, 3},
                        Case{plan.data(), 0, lit.data(), 3}, Case{plan.data(), 4, lit.data(), 0},
                        Case{plan.data(), 32768, lit.data(), 3},
                        Case{plan.data(), 4, lit.data(), 32768},
                        Case{plan.data(), -1, lit.data(), 3}}) {
    Proxy_PredicateFilter f(c.plan, c.planLength, c.literals, c.literalLength, 1);
    EXPECT_EQ(nullptr, f.TransmitBlock());
    EXPECT_EQ(0u, f.BlockSize());
    // Built with the same %p and %d conversions as the line the filter writes, so the pointer text
    // compares equal.
    char expected[200];
    snprintf(expected, sizeof expected,
             "*ERROR: predicate not created, specification invalid plan %p %d literals %p %d",
             static_cast<const void*>(c.plan), c.planLength, static_cast<const void*>(c.literals),
             c.literalLength);
    EXPECT_EQ(std::vector<std::string>{expected}, QTR1_TakeLines());
    // What the stubs are handed instead: an empty threshold array.
    OGX_NCS_Thresholds_xmit* x = nullptr;
    // A filter with no block is turned into the empty threshold-array header rather than a null
    // pointer.
    OGX_NCS_Thresholds_to_xmit_rep(&f, &x);
    EXPECT_EQ((Header{1, 0, 78, 0}), headerOf(x));
  }
}

// ---- transmit forms ----------------------------------------------------------

using ProxyTransmitForms = TraceSink;

// Converting an array hands out the array's own block, not a copy: freeing the transmit form
// leaves the array's header readable, one trace line under mask 0x02 describes it, and a null
// object gives the shared empty block.
TEST_F(ProxyTransmitForms, ThresholdsHandOutTheirOwnBlock) {
  traceMask("0x02");
  Proxy_ThresholdArray t;
  ASSERT_EQ(0u, t.AddThreshold("CLCMD", 1, "trace:x "));
  QTR1_TakeLines();
  OGX_NCS_Thresholds_xmit* x = nullptr;
  OGX_NCS_Thresholds_to_xmit_rep(&t, &x);
  EXPECT_EQ(t.TransmitBlock(), x);
  Thresholds_free_xmit_rep(x);
  EXPECT_EQ((Header{1, 1, 78, 77}), headerOf(t.TransmitBlock()));
  EXPECT_EQ(std::vector<std::string>{"Thresholds: type <1>, planLen <1>, litLen <78>, lastByte <77>"},
            QTR1_TakeLines());
  OGX_NCS_Thresholds_to_xmit_rep(nullptr, &x);
  EXPECT_EQ(OGX_EmptyThresholdsBlock(), x);
  EXPECT_EQ((Header{1, 0, 78, 0}), headerOf(x));
}

// The two reserved bytes are overwritten in place with the length, 8 for the five text bytes plus
// three; a null block gives four zero bytes and a lastByte of 0 in the trace.
TEST_F(ProxyTransmitForms, InstructionLengthIsTextPlusThree) {
  traceMask("0x02");
  // Two reserved bytes, the text, its terminator and three zero bytes.
  uint8_t block[2 + 5 + 1 + OGX_INSTRUCTION_PADDING] = {0xff, 0xff, 'h', 'e', 'l', 'l', 'o'};
  uint8_t* x = nullptr;
  OGX_NCS_Instructions_to_xmit_rep(block, &x);
  EXPECT_EQ(block, x);
  uint16_t length;
  // The length is read in host order, as the conversion stored it.
  memcpy(&length, block, 2);
  EXPECT_EQ(8, length);
  EXPECT_EQ((std::vector<std::string>{"Instructions: lastByte <8>", "080068656C6C6F00"}),
            QTR1_TakeLines());
  Instructions_free_xmit_rep(x);

  OGX_NCS_Instructions_to_xmit_rep(nullptr, &x);
  ASSERT_NE(nullptr, x);
  EXPECT_EQ(0, memcmp(x, "\0\0\0\0", 4));
  EXPECT_EQ(std::vector<std::string>{"Instructions: lastByte <0>"}, QTR1_TakeLines());
}

// ---- through the stubs -------------------------------------------------------

// What the agent's managers received.
struct Received {
  // The header as OGX_NcsReceivedThresholdHeader reports it while the manager runs.
  OGX_NCS_ThresholdHeader header;
  std::vector<OGX_NCS_ThresholdEntry> entries;
  std::string text, instructions;
};
// The managers run on the listener's thread and the tests read on the main thread, so both sides
// hold this mutex.
std::mutex g_mutex;
Received g_received;

// Stores the header, the entries and the text of each start call, replacing the previous call's
// values; returning 0 reports success.
uint32_t onStart(handle_t, int32_t, OGX_NCS_RequestId*, const OGX_NCS_TableId*, const char*,
                 const OGX_NCS_RequestDesc*, const char* text, uint32_t length,
                 const OGX_NCS_ThresholdEntry* entries, uint32_t count) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_received.header = OGX_NcsReceivedThresholdHeader();
  g_received.entries.assign(entries, entries + count);
  g_received.text.assign(text, length);
  return 0;
}
uint32_t onStop(handle_t, const OGX_NCS_RequestId*) { return 0; }
// Keeps the instruction block's bytes exactly as received, embedded zeros included.
uint32_t onInstructions(handle_t, int32_t, OGX_NCS_RequestId*, const OGX_NCS_TableId*,
                        const char*, const OGX_NCS_RequestDesc*, const uint8_t* block,
                        uint32_t bytes) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_received.header = OGX_NcsReceivedThresholdHeader();
  g_received.instructions.assign(reinterpret_cast<const char*>(block), bytes);
  return 0;
}
// Reports a list of zero requests.
int32_t onList(handle_t, const char*, int32_t, OGX_NCS_RequestList_t*, uint32_t* returned) {
  *returned = 0;
  return 0;
}
// Positional initialization, so the managers fill the struct's members in declaration order.
OGX_AgentManagerEpv g_managers = {onStart, onStop, onInstructions, onList};

class ProxyPredicatesThroughStubs : public ::testing::Test {
 protected:
  // Managers are registered before listening starts, the address is obtained before binding, and
  // rpc__listen blocks, so it runs on its own thread while the handle is bound to that address.
  static void SetUpTestSuite() {
    status__t st = 0;
    rpc__register_mgr(&uuid__nil, &OGX_AgentInterfaceSpec, GetAgentServerEpv(), &g_managers,
                      &st);
    ASSERT_EQ(0u, st);
    socket__addr_t addr;
    uint32_t length = sizeof addr;
    rpc__use_family(socket__internet, &addr, &length, &st);
    ASSERT_EQ(0u, st);
    s_listener = std::thread([] {
      status__t s = 0;
      rpc__listen(2, &s);
    });
    s_handle = rpc__bind(&uuid__nil, &addr, length, &st);
    ASSERT_EQ(0u, st);
  }
  // The handle is freed and YRP_StopListen is called so rpc__listen returns and the join can
  // finish.
  static void TearDownTestSuite() {
    status__t st = 0;
    if (s_handle) rpc__free_handle(s_handle, &st);
    YRP_StopListen();
    if (s_listener.joinable()) s_listener.join();
  }

  uint32_t start(OGX_NCS_Thresholds* predicate, const std::string& text) {
    OGX_NCS_RequestId id = {{1, 0}};
    OGX_NCS_TableId table = {"YPZ", "CLACTRMT"};
    OGX_NCS_RequestDesc desc = {3, 0, ""};
    // Preset to a nonzero value so a status the stub never writes cannot pass as 0.
    uint32_t status = 0xdead;
    OGX_NCS_StartAgent(s_handle, 0, &id, &table, "", &desc, static_cast<uint16_t>(text.size()),
                       text.c_str(), &predicate, &status);
    return status;
  }

  static std::thread s_listener;
  static handle_t s_handle;
};
std::thread ProxyPredicatesThroughStubs::s_listener;
handle_t ProxyPredicatesThroughStubs::s_handle = nullptr;

// Two entries arrive with their header: planLen 2, lastByte 2 * 78 - 1 = 155 and 156 bytes, each
// op, column and value intact, and the text as sent.
TEST_F(ProxyPredicatesThroughStubs, ThresholdArrayArrivesWhole) {
  Proxy_ThresholdArray t;
  ASSERT_EQ(0u, t.AddThreshold("CLCMD", 1, "trace:dchub=0x90 "));
  ASSERT_EQ(0u, t.AddThreshold("OTHER", -2, std::string(63, 'z').c_str()));
  ASSERT_EQ(0u, start(&t, "SENDTO()"));
  std::lock_guard<std::mutex> lock(g_mutex);
  EXPECT_EQ(1, g_received.header.type);
  EXPECT_EQ(2, g_received.header.planLen);
  EXPECT_EQ(78, g_received.header.litLen);
  EXPECT_EQ(155, g_received.header.lastByte);
  EXPECT_EQ(156, g_received.header.bytes);
  ASSERT_EQ(2u, g_received.entries.size());
  EXPECT_EQ(1, g_received.entries[0].op);
  EXPECT_STREQ("CLCMD", g_received.entries[0].column);
  EXPECT_STREQ("trace:dchub=0x90 ", g_received.entries[0].value);
  EXPECT_EQ(-2, g_received.entries[1].op);
  EXPECT_EQ(std::string(63, 'z'), g_received.entries[1].value);
  EXPECT_EQ("SENDTO()", g_received.text);
}

// An empty array and a null predicate both arrive as an empty type-1 header of one byte with no
// entries.
TEST_F(ProxyPredicatesThroughStubs, EmptyArrayAndNoPredicateSendOneByte) {
  Proxy_ThresholdArray t;
  for (OGX_NCS_Thresholds* p : {static_cast<OGX_NCS_Thresholds*>(&t),
                                static_cast<OGX_NCS_Thresholds*>(nullptr)}) {
    ASSERT_EQ(0u, start(p, "MESSAGE(message=x)SENDTO()"));
    std::lock_guard<std::mutex> lock(g_mutex);
    EXPECT_EQ(1, g_received.header.type);
    EXPECT_EQ(0, g_received.header.planLen);
    EXPECT_EQ(78, g_received.header.litLen);
    EXPECT_EQ(0, g_received.header.lastByte);
    EXPECT_EQ(1, g_received.header.bytes);
    EXPECT_TRUE(g_received.entries.empty());
  }
}

// A filter arrives with its own type (5) and lengths: 4 + 8 = 12 bytes, lastByte 11.
TEST_F(ProxyPredicatesThroughStubs, FilterArrivesAsPlanThenLiterals) {
  std::string plan = "PLAN", lit = "LITERALS";
  Proxy_PredicateFilter f(plan.data(), 4, lit.data(), 8, 5);
  ASSERT_EQ(0u, start(&f, "x"));
  std::lock_guard<std::mutex> lock(g_mutex);
  EXPECT_EQ(5, g_received.header.type);
  EXPECT_EQ(4, g_received.header.planLen);
  EXPECT_EQ(8, g_received.header.litLen);
  EXPECT_EQ(11, g_received.header.lastByte);
  EXPECT_EQ(12, g_received.header.bytes);
}

// The five text bytes arrive followed by four zero bytes, nine in all; a null block arrives as one
// zero byte.
TEST_F(ProxyPredicatesThroughStubs, InstructionBlockCarriesThreeZeroBytes) {
  uint8_t block[2 + 5 + 1 + OGX_INSTRUCTION_PADDING] = {0, 0, 'h', 'e', 'l', 'l', 'o'};
  uint8_t* instructions = block;
  OGX_NCS_RequestId id = {{1, 0}};
  OGX_NCS_TableId table = {"YPZ", "T"};
  OGX_NCS_RequestDesc desc = {1, 0, ""};
  uint32_t status = 0xdead;
  StartAgentWithInstructions(s_handle, 0, &id, &table, "", &desc, 5, &instructions, nullptr,
                             &status);
  ASSERT_EQ(0u, status);
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    EXPECT_EQ(std::string("hello\0\0\0\0", 9), g_received.instructions);
  }
  StartAgentWithInstructions(s_handle, 0, &id, &table, "", &desc, 0, nullptr, nullptr, &status);
  ASSERT_EQ(0u, status);
  std::lock_guard<std::mutex> lock(g_mutex);
  EXPECT_EQ(std::string("\0", 1), g_received.instructions);
}

}  // namespace
