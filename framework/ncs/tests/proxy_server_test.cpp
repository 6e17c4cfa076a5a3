// Proxy interface server stubs through the process RPC registry: a caller
// process writes raw bodies (from the test's own byte writer) and calls all
// nine operations;
// recording managers see what the stubs hand them.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "OGX_ProxyInterface.h"
#include "inProcessListener.h"
#include "ncs_test_util.h"
#include "ygwbrreg.h"
#include "yrp_test.h"

namespace {

// What the managers and the conversion saw.
struct Seen {
  // Strings the managers and the conversion saw, in call order.
  std::vector<std::string> texts;
  // Integers in call order, appended alongside each call's strings.
  std::vector<int32_t> ints;
  // Number of manager or conversion calls. The hostile cases require it to stay 0.
  int calls = 0;
};
// Guards g_seen and g_lookupName, which listener threads write and test bodies read.
std::mutex g_mutex;
Seen g_seen;
// The managers run on the listener's threads: the knobs are atomics, the
// name is read and written under g_mutex.
std::atomic<int> g_sampleFreed{0};
// NodeLookup's answer: entries to fill and the last index it reports.
std::atomic<int> g_lookupFill{1}, g_lookupLast{0};
std::string g_lookupName = "node-a";
// -100 is the marker for "leave s2 as sent", checked in the Register_Ex manager.
std::atomic<int16_t> g_registerExS2{-100};  // unchanged when -100

void setLookupName(const std::string& name) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_lookupName = name;
}
std::string lookupName() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_lookupName;
}

// One call's texts, ints and count are appended under one lock, so a reader sees either all of a
// call or none of it.
void see(std::initializer_list<std::string> texts, std::initializer_list<int32_t> ints) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_seen.texts.insert(g_seen.texts.end(), texts);
  g_seen.ints.insert(g_seen.ints.end(), ints);
  ++g_seen.calls;
}

// The nine managers in the interface's order, which matches the operation number that call()
// sends, from 0 (Register) through 8.
OGX_ProxyManagerEpv g_managers = {
    [](handle_t, const char* node, const char* affinity, int32_t port, int32_t version,
       int32_t word) {
      see({node, affinity}, {port, version, word});
      // 0x77 is the reply the tests read back to know that Register reached this manager.
      return int32_t{0x77};
    },
    [](handle_t, OGX_NCS_RequestId* id, int32_t reason, int32_t* status) {
      // The status written here becomes the reply body, as StoppedAnswersTheManagersStatus reads
      // it.
      see({}, {int32_t(id->word[0]), int32_t(id->word[1]), reason});
      *status = 0x210102bd;
    },
    [](handle_t, OGX_NCS_RequestId* id, OGX_NCS_Sample_Data_t* rows, int32_t* status) {
      // A null rows pointer, as when no chunk arrived, is recorded as an empty string.
      see({std::string(rows->rows ? rows->rows : "")}, {int32_t(id->word[0]), rows->rowCount});
      *status = 0;
    },
    [](handle_t, const char* through, int16_t length, const char* list, const char* affinity,
       const char* p, const char* v, const char* r) {
      see({through, list, affinity, p, v, r}, {length});
      return int32_t{0};
    },
    [](handle_t, int32_t* cursor, OGX_NCS_NodeEntry* key, int16_t m, int16_t* last,
       OGX_NCS_NodeEntry* entries) {
      // Only the first three bytes of the key's text are recorded; the rest of the test bodies'
      // text is spaces.
      see({key->node, key->second, std::string(key->text, 3)}, {*cursor, key->value, m});
      std::string name = lookupName();
      for (int i = 0; i < g_lookupFill; ++i) {
        snprintf(entries[i].node, sizeof entries[i].node, "%s", name.c_str());
        // A name of 128 characters or more has its first 128 bytes overwritten with 'x'. The stub
        // answers that entry with OGX_NCS_STRING_TOO_LONG.
        if (name.size() >= 128) memset(entries[i].node, 'x', 128);
        entries[i].value = 40 + i;
        memcpy(entries[i].text, "aff", 3);
      }
      *last = int16_t(g_lookupLast);
      *cursor += g_lookupFill;
      return int32_t{0};
    },
    [](handle_t, const char* first, const char* second, int32_t port, int32_t version,
       int32_t word, int32_t situations, int32_t* out1, int32_t* out2, int32_t* out3,
       int32_t* io1, int32_t* io2, int16_t* s1, int16_t* s2, uint8_t* bytes) {
      // *s1 and *s2 are recorded before the manager may change s2.
      see({first, second}, {port, version, word, situations, *io1, *io2, *s1, *s2});
      *out1 = *out2 = *out3 = *io1 = *io2 = 0;
      // Zeroing the first byte shows that the bytes go back to the caller: "xy" returns as "\0y".
      bytes[0] = 0;
      // Setting s2 here lets a test push it past the buffer only after the stub's input checks and
      // the manager have run.
      if (g_registerExS2 != -100) *s2 = g_registerExS2;
      return int32_t(0x21020001);
    },
    [](handle_t, const char* node, int32_t last, OGX_NCS_RequestList_t* records) {
      see({node, records[0].situation}, {6, last, int32_t(records[0].handle[0])});
      // Only operation 6 overwrites the handle, so the reply shows 99 for it and the sent 11 for
      // operation 7.
      records[0].handle[0] = 99;
      return int32_t(0x21020001);
    },
    [](handle_t, const char* node, int32_t last, OGX_NCS_RequestList_t*) {
      see({node}, {7, last});
      // A status different from operation 6's, so the reply's last word shows which manager
      // answered.
      return int32_t(0x21020002);
    },
    [](handle_t, const char* first, const char* second, int32_t, int32_t, int32_t, int32_t,
       int32_t* out1, int32_t* out2, int32_t* out3, int32_t* io1, int32_t* io2,
       OGX_NCS_RegEx_WorkA_t* work) {
      // Bytes 4 and 5 of the work array are recorded. In the work-array test they are "hi", after
      // the four bytes 1, 2, 2, 0.
      see({first, second,
           work->workArray ? std::string(reinterpret_cast<char*>(work->workArray) + 4, 2) : ""},
          {work->workArray_size, work->workArray_len});
      *out1 = 1, *out2 = 2, *out3 = 3, *io1 = 4, *io2 = 5;
      return int32_t(0x21020001);
    },
};

}  // namespace

// The program's sample conversion, as a recording double: the rows are the
// first chunk's text.
void OGX_NCS_Sample_Data_t_from_xmit_rep(uint32_t label, OGX_NCS_Sample_xmit* xmit,
                                         uint32_t chunkCount, OGX_NCS_Sample_Data_t* rows) {
  // The label recorded is rpc__local_label, the one the stub converted to rather than the
  // sender's. The chunk count is the number of chunks that arrived.
  see({}, {int32_t(label), int32_t(chunkCount), xmit->requestNumber, xmit->rowSize,
           xmit->rowCount});
  rows->requestNumber = uint32_t(xmit->requestNumber);
  rows->rowSize = xmit->rowSize;
  rows->rowCount = xmit->rowCount;
  rows->rows = nullptr;
  if (chunkCount > 0) {
    // One chunk's worth of bytes plus a NUL becomes the rows the manager records. With no chunk,
    // the rows stay null.
    rows->rows = new char[OGX_NCS_SAMPLE_CHUNK + 1];
    memcpy(rows->rows, xmit->chunks(), OGX_NCS_SAMPLE_CHUNK);
    rows->rows[OGX_NCS_SAMPLE_CHUNK] = 0;
  }
}
void Sample_Data_t_free(OGX_NCS_Sample_Data_t* rows) {
  // Counted so the sample test can check that the stub frees the rows once, after the manager.
  ++g_sampleFreed;
  delete[] rows->rows;  // the double's manager keeps nothing
}

namespace {

class ProxyServer : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    uint32_t st = 0;
    // A nonzero result counts as success here. The registry then opens the internet family and
    // loads the registrations, and the listener serves on those sockets with up to 5 calls at a
    // time.
    ASSERT_NE(0u, RegisterRpcInterface(&uuid__nil, &uuid__nil, &OGX_ProxyInterfaceSpec,
                                       GetProxyServerEpv(), &g_managers, "", 0, 0, QYGW_REG_NO_LB,
                                       &st));
    RegisterRpcFamily(socket__internet, &st);
    ASSERT_EQ(0u, st);
    LoadRpcRegistrations(&st);
    ASSERT_EQ(0u, st);
    _listener.start(5);
  }
  static void TearDownTestSuite() { _listener.stop(); }
  void SetUp() override {
    // The registry's address text for the family must be on loopback. It is parsed back into a
    // socket address to bind a handle.
    const char* text = GetRpcFamilyAddress(socket__internet);
    ASSERT_NE(nullptr, text);
    ASSERT_EQ(0, strncmp("ip:127.0.0.1[", text, 13)) << text;
    socket__addr_t a;
    uint32_t len = sizeof a;
    status__t st = 0;
    socket__from_name(0, text, uint32_t(strlen(text)), 0, &a, &len, &st);
    ASSERT_EQ(0u, st);
    _h = rpc__bind(&uuid__nil, &a, socket__addr_len, &st);
    ASSERT_EQ(0u, st);
    reset();
  }
  // Forgets what the managers saw and restores their answers.
  void reset() {
    std::lock_guard<std::mutex> lock(g_mutex);
    // Restoring the knobs here, and not only at set-up, lets one test body change them between
    // calls.
    g_seen = Seen();
    g_lookupFill = 1, g_lookupLast = 0, g_lookupName = "node-a", g_registerExS2 = -100;
  }
  void TearDown() override {
    status__t st = 0;
    rpc__free_handle(_h, &st);
  }
  // Calls `op` with the body from a caller process of its own (proxy_caller);
  // the reply body, or the fault status in *fault.
  std::vector<uint8_t> call(uint32_t op, const Bytes& body, uint32_t* fault = nullptr) {
    // The label tells proxy_caller how to tag the body: big- or little-endian integers, plus
    // EBCDIC characters when the writer translated them.
    uint32_t label = (body.big ? rpc__label_int_be : rpc__label_int_le) |
                     (body.ebcdic ? uint32_t{rpc__label_char_ebcdic} : 0u);
    std::string hex;
    char two[3];
    // Two lowercase hex digits per byte. The "x" prefix keeps an empty body a separate argument.
    for (uint8_t b : body.v) snprintf(two, sizeof two, "%02x", b), hex += two;
    // The address is single-quoted because it contains brackets that the shell would otherwise
    // interpret.
    std::string command = std::string(PROXY_CALLER) + " '" + GetRpcFamilyAddress(socket__internet) +
                          "' " + std::to_string(op) + " " + std::to_string(label) + " x" + hex;
    FILE* caller = popen(command.c_str(), "r");
    std::string answer;
    char buffer[4096];
    while (caller && fgets(buffer, sizeof buffer, caller)) answer += buffer;
    // proxy_caller exits 0 for both a reply and a fault, so any other status is a failure of the
    // caller itself.
    EXPECT_EQ(0, caller ? pclose(caller) : -1) << command;
    std::vector<uint8_t> out;
    uint32_t st = 0;
    if (answer.compare(0, 6, "FAULT ") == 0) {
      // The status is parsed from the hex after "FAULT "; strtoul with base 16 accepts the 0x
      // prefix.
      st = uint32_t(strtoul(answer.c_str() + 6, nullptr, 16));
    } else if (answer.compare(0, 6, "REPLY ") == 0) {
      // Reply hex is read two digits at a time, up to the end of the line.
      for (size_t i = 6; i + 1 < answer.size() && answer[i] != '\n'; i += 2)
        out.push_back(uint8_t(std::stoul(answer.substr(i, 2), nullptr, 16)));
    } else {
      ADD_FAILURE() << "caller answered <" << answer << ">";
    }
    if (fault) *fault = st;
    else EXPECT_EQ(0u, st) << std::hex << st;
    return out;
  }
  Seen seen() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_seen;
  }
  handle_t _h = nullptr;
  static InProcessListener _listener;
};
InProcessListener ProxyServer::_listener;

// Reads the reply's first word as little-endian. Replies to big-endian requests are read the same
// way in these tests.
int32_t replyInt(const std::vector<uint8_t>& r) {
  Decode d{r};
  return int32_t(d.u32());
}

Bytes registerBody(bool big, bool ebcdic) {
  Bytes b;
  b.big = big, b.ebcdic = ebcdic;
  // Node, then the 2-aligned affinity, then the 4-aligned port, version and word. With "agent1"
  // the node string takes 2 + 6 + 1 = 9 bytes, so one pad byte comes before "aff".
  b.str("agent1").align(2).str("aff").align(4).u32(1234).u32(2).u32(3);
  return b;
}

TEST_F(ProxyServer, RegisterFromAnySenderReachesTheManager) {
  // A little-endian ASCII sender and a big-endian EBCDIC sender must give the manager the same
  // values.
  for (auto [big, ebcdic] : {std::pair{false, false}, std::pair{true, true}}) {
    reset();
    EXPECT_EQ(0x77, replyInt(call(0, registerBody(big, ebcdic))));
    Seen s = seen();
    ASSERT_EQ(1, s.calls);
    EXPECT_EQ((std::vector<std::string>{"agent1", "aff"}), s.texts);
    EXPECT_EQ((std::vector<int32_t>{1234, 2, 3}), s.ints);
  }
}

TEST_F(ProxyServer, StoppedAnswersTheManagersStatus) {
  Bytes b;
  b.big = true;
  // Big-endian words 4, 5 and 6 reach the manager as the id's two words and the reason.
  EXPECT_EQ(0x210102bd, replyInt(call(1, b.u32(4).u32(5).u32(6))));
  EXPECT_EQ((std::vector<int32_t>{4, 5, 6}), seen().ints);
}

Bytes sampleBody(uint16_t maximum, uint16_t count, size_t chunkBytes) {
  Bytes b;
  // Id words 8 and 0, the chunk maximum, then the sample's fields, then the chunk count;
  // chunkBytes raw bytes follow. The conversion reads 8, 16 and 3 as request number, row size and
  // row count.
  b.u32(8).u32(0).u16(maximum).align(4).u32(0).u32(8).u32(16).u32(3).u32(0).u16(count);
  std::string rows(chunkBytes, 'r');
  b.v.insert(b.v.end(), rows.begin(), rows.end());
  return b;
}

TEST_F(ProxyServer, SampleHandsTheChunksToTheConversionAndTheRowsToTheManager) {
  int freed = g_sampleFreed;
  // One 512-byte chunk under a maximum of 2. The ints are the conversion's label, chunk count 1,
  // then 8, 16 and 3, then the manager's id word 8 and row count 3.
  EXPECT_EQ(0, replyInt(call(2, sampleBody(2, 1, 512))));
  Seen s = seen();
  ASSERT_EQ(2, s.calls);  // the conversion, then the manager
  EXPECT_EQ((std::vector<int32_t>{rpc__local_label, 1, 8, 16, 3, 8, 3}), s.ints);
  EXPECT_EQ(std::string(512, 'r'), s.texts.at(0));
  EXPECT_EQ(freed + 1, g_sampleFreed);

  reset();
  // An empty sample reaches the conversion with a chunk count of 0.
  EXPECT_EQ(0, replyInt(call(2, sampleBody(0, 0, 0))));
  EXPECT_EQ(0, seen().ints.at(1));  // no chunks
}

TEST_F(ProxyServer, HostileRequestsFaultAndTheNextCallIsAnswered) {
  // One malformed body, the operation it goes to, and the fault status expected.
  struct Case {
    const char* what;
    uint32_t op;
    Bytes body;
    uint32_t status;
  };
  Bytes longName;
  longName.str(std::string(128, 'n')).align(2).str("a").align(4).u32(1).u32(2).u32(3);
  Bytes subnodeNegative, subnodeTooLong;
  // The subnode body has a 33-byte field before the lengths and 67 fixed bytes after the list: 45,
  // 9, 11 and 2, the widths that RegisterSubnodeGivesTerminatedCopies shows.
  std::string through(33, 't'), fixed(45 + 9 + 11 + 2, 'f');
  // A length of 0xffff reads as -1. The too-long case sends a length of 4 over four list bytes,
  // where the good body sends 3 over four.
  subnodeNegative.text(through).align(2).u16(uint16_t(-1)).u16(4).u16(4).text("a,b").raw({0}).text(fixed);
  subnodeTooLong.text(through).align(2).u16(4).u16(4).u16(4).text("a,b").raw({0}).text(fixed);
  auto lookup = [](int16_t m) {
    Bytes b;
    b.u32(0).str("k").align(2).str("").text(std::string(45, ' ')).align(4).u32(7).u16(uint16_t(m));
    return b;
  };
  auto registerEx = [](int16_t s2, uint16_t maximum, uint16_t count) {
    Bytes b;
    b.str("first").align(2).str("second").align(4);
    for (uint32_t w : {1u, 2u, 3u, 4u, 5u, 6u}) b.u32(w);
    // After the six words come 10, s2, the byte maximum and the count, then count bytes.
    b.u16(10).u16(uint16_t(s2)).u16(maximum).u16(count);
    b.v.insert(b.v.end(), count, 'b');
    return b;
  };
  auto requestList = [](int32_t last, uint16_t maximum, uint16_t count) {
    Bytes b;
    b.str("node").align(4).u32(uint32_t(last)).u16(maximum).u16(count);
    for (int i = 0; i < count; ++i) {
      b.align(4).u32(11).u32(0).u32(1).u32(1).u32(0);
      // Each record is five words followed by six 2-aligned strings.
      for (const char* s : {"YPZ", "T", "sit", "", "", ""}) b.str(s).align(2);
    }
    return b;
  };
  auto registerExV1 = [](uint16_t maximum, uint16_t size, uint16_t length, uint16_t count) {
    Bytes b;
    b.str("first").align(2).str("second").align(4);
    for (uint32_t w : {1u, 2u, 3u, 4u, 5u, 6u}) b.u32(w);
    b.u16(maximum).u16(size).u16(length).u16(count);
    b.v.insert(b.v.end(), count, 0);
    return b;
  };
  // With registerEx(4, 4, 4), s2 + 1 = 5 exceeds the maximum of 4. The 14-byte list body is 3
  // bytes of empty node, 1 pad byte, the last word, two 0xffff counts and 2 bytes, far short of
  // 65535 records.
  Case cases[] = {
      {"register body cut short", 0, [] { Bytes b; b.str("agent1"); return b; }(),
       OGX_NCS_INVALID_BOUND},
      {"register node of 128 characters", 0, longName, OGX_NCS_STRING_TOO_LONG},
      {"stopped without a reason", 1, [] { Bytes b; b.u32(1).u32(2); return b; }(),
       OGX_NCS_INVALID_BOUND},
      {"sample count above maximum", 2, sampleBody(1, 2, 1024), OGX_NCS_INVALID_BOUND},
      {"sample chunks not all arrived", 2, sampleBody(2, 2, 600), OGX_NCS_INVALID_BOUND},
      {"subnode list length negative", 3, subnodeNegative, OGX_NCS_INVALID_BOUND},
      {"subnode list length not below the bytes", 3, subnodeTooLong, OGX_NCS_INVALID_BOUND},
      {"lookup with negative m", 4, lookup(-1), OGX_NCS_INVALID_BOUND},
      {"register_ex s2 + 1 above the maximum", 5, registerEx(4, 4, 4), OGX_NCS_INVALID_BOUND},
      {"register_ex count above the maximum", 5, registerEx(0, 2, 3), OGX_NCS_INVALID_BOUND},
      {"register_ex negative s2", 5, registerEx(-2, 4, 4), OGX_NCS_INVALID_BOUND},
      {"request list last beyond the records", 6, requestList(1, 1, 1), OGX_NCS_INVALID_BOUND},
      {"request list negative last", 7, requestList(-5, 1, 1), OGX_NCS_INVALID_BOUND},
      {"request list count above maximum", 6, requestList(0, 0, 1), OGX_NCS_INVALID_BOUND},
      {"request list of 14 bytes with 65535 records", 6,
       [] { Bytes b; b.str("").align(4).u32(0).u16(0xffff).u16(0xffff).raw({0, 0}); return b; }(),
       OGX_NCS_INVALID_BOUND},
      {"work array length above size", 8, registerExV1(8, 4, 6, 6), OGX_NCS_INVALID_BOUND},
      {"work array length above the bytes", 8, registerExV1(8, 8, 6, 2), OGX_NCS_INVALID_BOUND},
      {"work array count above maximum", 8, registerExV1(2, 8, 6, 6), OGX_NCS_INVALID_BOUND},
  };
  for (const Case& c : cases) {
    reset();
    uint32_t fault = 0;
    call(c.op, c.body, &fault);
    EXPECT_EQ(c.status, fault) << c.what;
    // Managers are not called (the NodeLookup/Register_Ex cases fault before them).
    EXPECT_EQ(0, seen().calls) << c.what;
    // A normal Register after each fault shows that the listener still answers.
    EXPECT_EQ(0x77, replyInt(call(0, registerBody(false, false)))) << c.what;
  }
}

TEST_F(ProxyServer, RegisterSubnodeGivesTerminatedCopies) {
  Bytes b;
  // The 33 't's pad to 34 bytes before the lengths. A length of 3 over the four bytes "a,bX" gives
  // the manager "a,b", without the 'X'.
  b.text(std::string(33, 't')).align(2).u16(3).u16(8).u16(4).text("a,bX");
  // These fixed fields arrive at the manager as terminated copies of 45, 9, 11 and 2 characters.
  b.text(std::string(45, 'A')).text("ppppppppp").text("vvvvvvvvvvv").text("YY");
  EXPECT_EQ(0, replyInt(call(3, b)));
  Seen s = seen();
  EXPECT_EQ((std::vector<std::string>{std::string(33, 't'), "a,b", std::string(45, 'A'),
                                      std::string(9, 'p'), std::string(11, 'v'), "YY"}),
            s.texts);
  EXPECT_EQ(3, s.ints.at(0));
}

TEST_F(ProxyServer, NodeLookupSendsLastPlusOneEntries) {
  Bytes b;
  // Cursor 5, key "key", second "two", a 45-byte text starting with "xyz", value 7 and m = 0.
  b.u32(5).str("key").align(2).str("two").text("xyz" + std::string(42, ' ')).align(4).u32(7).u16(0);
  std::vector<uint8_t> r = call(4, b);
  Seen s = seen();
  EXPECT_EQ((std::vector<std::string>{"key", "two", "xyz"}), s.texts);
  EXPECT_EQ((std::vector<int32_t>{5, 7, 0}), s.ints);
  Decode d{r};
  EXPECT_EQ(6u, d.u32());  // cursor moved on
  EXPECT_EQ(0, d.u16());   // last
  EXPECT_EQ(1, d.u16());   // m + 1
  EXPECT_EQ(1, d.u16());   // last + 1
  // The one entry: node string, 2-aligned second string, 45-byte text, then its 4-aligned value,
  // 40 from the manager.
  EXPECT_EQ("node-a", d.str());
  d.align(2);
  EXPECT_EQ("", d.str());
  EXPECT_EQ(0, d.raw(45).compare(0, 3, "aff"));
  d.align(4);
  EXPECT_EQ(40u, d.u32());
  d.align(4);
  // The manager's return value, after which the reply ends.
  EXPECT_EQ(0u, d.u32());
  EXPECT_EQ(r.size(), d.at);

  // m = 3, the manager fills one entry and reports last 2: untouched entries go empty.
  reset();
  // With m = 3 the reply reports last 2, m + 1 = 4 and last + 1 = 3 entries; only the first entry
  // was filled.
  g_lookupLast = 2;
  Bytes three;
  three.u32(0).str("k").align(2).str("").text(std::string(45, ' ')).align(4).u32(0).u16(3);
  Decode d3{call(4, three)};
  d3.at = 4;
  EXPECT_EQ(2, d3.u16());
  EXPECT_EQ(4, d3.u16());
  EXPECT_EQ(3, d3.u16());
  EXPECT_EQ("node-a", d3.str());
  for (int i = 0; i < 2; ++i) {
    d3.align(2);
    d3.str();
    d3.raw(45);
    d3.align(4);
    d3.u32();
    // Entries the manager left untouched go back with an empty node.
    EXPECT_EQ("", d3.str());
  }

  // A manager's last above m, and a name of 128 characters, fault.
  for (auto [last, name, status] :
       {std::tuple{1, std::string("n"), OGX_NCS_INVALID_BOUND},
        std::tuple{-2, std::string("n"), OGX_NCS_INVALID_BOUND},
        std::tuple{0, std::string(128, 'x'), OGX_NCS_STRING_TOO_LONG}}) {
    reset();
    // A last of 1 exceeds m = 0 and -2 is negative; both give OGX_NCS_INVALID_BOUND. The
    // 128-character name gives OGX_NCS_STRING_TOO_LONG.
    g_lookupLast = last;
    setLookupName(name);
    Bytes zero;
    zero.u32(0).str("k").align(2).str("").text(std::string(45, ' ')).align(4).u32(0).u16(0);
    uint32_t fault = 0;
    call(4, zero, &fault);
    EXPECT_EQ(status, fault) << last;
  }
}

TEST_F(ProxyServer, RegisterExSendsTheWordsAndS2PlusOneBytes) {
  Bytes b;
  b.big = true;
  b.str("first").align(2).str("second").align(4);
  for (uint32_t w : {1u, 2u, 3u, 4u, 5u, 6u}) b.u32(w);
  // s1 of 4, s2 of 1, a byte maximum of 8 and a count of 2, then "xy".
  b.u16(4).u16(1).u16(8).u16(2).raw({'x', 'y'});
  Decode d{call(5, b)};
  Seen s = seen();
  EXPECT_EQ((std::vector<std::string>{"first", "second"}), s.texts);
  EXPECT_EQ((std::vector<int32_t>{1, 2, 3, 4, 5, 6, 4, 1}), s.ints);
  // out1 to out3, io1 and io2, all zeroed by the manager.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(0u, d.u32());
  EXPECT_EQ(4, d.u16());
  EXPECT_EQ(1, d.u16());
  EXPECT_EQ(5, d.u16());
  EXPECT_EQ(2, d.u16());
  // Two bytes (s2 + 1) go back, the first one zeroed by the manager.
  EXPECT_EQ(std::string("\0y", 2), d.raw(2));
  d.align(4);
  EXPECT_EQ(0x21020001u, d.u32());

  // The manager raising s2 past the buffer faults after it ran.
  reset();
  // An s2 of 8 needs 9 bytes, above the maximum of 8, so the stub faults after the manager's one
  // call.
  g_registerExS2 = 8;
  uint32_t fault = 0;
  call(5, b, &fault);
  EXPECT_EQ(OGX_NCS_INVALID_BOUND, fault);
  EXPECT_EQ(1, seen().calls);
}

TEST_F(ProxyServer, RequestListsReturnTheirRecordsFromTheirOwnSlots) {
  for (uint32_t op : {6u, 7u}) {
    reset();
    Bytes b;
    b.ebcdic = true;
    // EBCDIC text, with a maximum of 2 and one record.
    b.str("node").align(4).u32(0).u16(2).u16(1);
    // Handle words 11 and 12, then three more words that the reply check skips as 12 bytes.
    b.align(4).u32(11).u32(12).u32(1).u32(3).u32(4);
    for (const char* s : {"YPZ", "T", "sit1", "2026", "", ""}) b.str(s).align(2);
    Decode d{call(op, b)};
    Seen s = seen();
    EXPECT_EQ("node", s.texts.at(0));
    EXPECT_EQ(int32_t(op), s.ints.at(0));
    // The first two u16 words both read 1 for the one record sent.
    EXPECT_EQ(1, d.u16());
    EXPECT_EQ(1, d.u16());
    d.align(4);
    // Operation 6's manager wrote 99; operation 7 returns the 11 that was sent.
    EXPECT_EQ(op == 6 ? 99u : 11u, d.u32());
    EXPECT_EQ(12u, d.u32());
    d.at += 12;
    EXPECT_EQ("YPZ", d.str());
    d.align(2);
    EXPECT_EQ("T", d.str());
    d.align(2);
    EXPECT_EQ("sit1", d.str());
    for (int i = 0; i < 3; ++i) d.align(2), d.str();
    d.align(4);
    EXPECT_EQ(op == 6 ? 0x21020001u : 0x21020002u, d.u32());
    if (op == 6) {
      EXPECT_EQ("sit1", s.texts.at(1));
      EXPECT_EQ(11, s.ints.at(2));
    }
  }
}

// This process's peak resident memory in KiB since the last reset (the
// listener threads run the stubs here).
long peakKib(bool reset) {
  // Writing "5" to clear_refs resets the kernel's peak resident size, so VmHWM afterwards measures
  // only what follows. The result is -1 if the status cannot be read.
  if (reset) {
    FILE* f = fopen("/proc/self/clear_refs", "w");
    if (f) fputs("5", f), fclose(f);
  }
  FILE* f = fopen("/proc/self/status", "r");
  char line[256];
  long kib = -1;
  while (f && fgets(line, sizeof line, f))
    if (strncmp(line, "VmHWM:", 6) == 0) kib = strtol(line + 6, nullptr, 10);
  if (f) fclose(f);
  return kib;
}

TEST_F(ProxyServer, RequestListStorageFollowsTheRecordsNotTheMaximum) {
#if defined(__SANITIZE_THREAD__) || defined(SUITE_TSAN)
  GTEST_SKIP() << "ThreadSanitizer's shadow memory makes the resident size no measure of what a call allocates";
#endif
  for (uint32_t op : {6u, 7u}) {
    for (uint16_t count : {0, 1}) {
      SCOPED_TRACE(std::to_string(op) + " with " + std::to_string(count) + " records");
      reset();
      Bytes b;
      // A maximum of 65535 with 0 or 1 record. last is count - 1, so the empty list sends -1.
      b.str("node").align(4).u32(uint32_t(count) - 1).u16(0xffff).u16(count);
      if (count == 1) {
        b.align(4).u32(11).u32(12).u32(1).u32(3).u32(4);
        for (const char* s : {"YPZ", "T", "sit1", "", "", ""}) b.str(s).align(2);
      }
      const long before = peakKib(true);
      ASSERT_GT(before, 0);
      // A maximum of 65535 records would take 10.7 MB.
      Decode d{call(op, b)};
      // The peak may grow by less than 2048 KiB during the call, far below what storage for the
      // maximum would take.
      EXPECT_LT(peakKib(false) - before, 2048);
      EXPECT_EQ(count, d.u16());
      EXPECT_EQ(count, d.u16());
      EXPECT_EQ(1, seen().calls);
    }
  }
}

TEST_F(ProxyServer, RegisterExV1ConvertsTheWorkArrayBothWays) {
  Bytes b;
  b.str("first").align(2).str("second").align(4);
  for (uint32_t w : {1u, 2u, 3u, 4u, 5u, 6u}) b.u32(w);
  // Maximum 9, size 8, length 6 and count 6, then six bytes whose fifth and sixth are "hi".
  b.u16(9).u16(8).u16(6).u16(6).raw({1, 2, 2, 0, 'h', 'i'});
  Decode d{call(8, b)};
  Seen s = seen();
  EXPECT_EQ("hi", s.texts.at(2));
  EXPECT_EQ((std::vector<int32_t>{8, 6}), s.ints);
  for (uint32_t want : {1u, 2u, 3u, 4u, 5u}) EXPECT_EQ(want, d.u32());
  EXPECT_EQ(9, d.u16());
  EXPECT_EQ(8, d.u16());
  EXPECT_EQ(6, d.u16());
  // The reply count is 7, the six bytes plus a NUL after them, as the raw read below shows.
  EXPECT_EQ(7, d.u16());
  EXPECT_EQ(std::string("\1\2\2\0hi\0", 7), d.raw(7));
  d.align(4);
  EXPECT_EQ(0x21020001u, d.u32());
}

}  // namespace
