// The exerciser's coding, stubs and client passes against an in-process
// server on both families.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <thread>
#include <tuple>
#include <vector>

#include "ExerClient.h"
#include "ExerInterface.h"
#include "ExerServer.h"
#include "yrp_test.h"

namespace {

// Reverses the byte order of a 32-bit value, for example 0x11223344 becomes 0x44332211; it builds
// big-endian bodies and reads replies whose integer label is not the local one.
uint32_t swap32(uint32_t v) {
  return (v >> 24) | ((v >> 8) & 0xff00) | ((v << 8) & 0xff0000) | (v << 24);
}

std::vector<int32_t> zeros() { return std::vector<int32_t>(kExerElements, 0); }
// Odd indexes hold their own index and even ones 0, so no two neighbours are equal: every element
// is a run of one, giving 5000 runs or 10000 entries, which is exactly the count limit.
std::vector<int32_t> everySecond() {
  std::vector<int32_t> a(kExerElements, 0);
  for (uint32_t i = 1; i < kExerElements; i += 2) a[i] = static_cast<int32_t>(i);
  return a;
}
// Every 97th element gets a nonzero value (i % 1000) + 1 between long zero runs; 4999 is not a
// multiple of 97, so -7 forms a run of one at the end.
std::vector<int32_t> sparse() {
  std::vector<int32_t> a(kExerElements, 0);
  for (uint32_t i = 0; i < kExerElements; i += 97) a[i] = static_cast<int32_t>(i % 1000) + 1;
  a[4999] = -7;
  return a;
}

// A manager pair whose reply claims big-endian and holds the sum that way.
int32_t bigEndianReply(handle_t, const int32_t* array) {
  // The reply is labelled big-endian and the sum is stored byte-reversed, so a reader that honours
  // the label gets back the true sum.
  YRP_TestSetReplyLabel(rpc__label_int_be);
  return static_cast<int32_t>(swap32(static_cast<uint32_t>(exerSum(array, kExerElements))));
}
const ExerManagers kBigEndianManagers = {bigEndianReply, bigEndianReply};
// Differs from the exerciser interface only in time_low, so it registers as a separate interface
// whose requests reach the big-endian managers.
const rpc__if_spec_t kBigEndianIf = [] {
  rpc__if_spec_t s = yrpexe_ifspec;
  s.id.time_low = 0x0001;
  return s;
}();

class Exerciser : public ::testing::TestWithParam<uint32_t> {
 public:
  // Runs once for both parameter values: each family's address and length are stored at the slot
  // indexed by the family value, so those values must stay below 64. Both interfaces are
  // registered before the listener thread starts.
  static void SetUpTestSuite() {
    for (uint32_t family : {socket__internet, socket__ip_pipe}) {
      uint32_t length = socket__addr_size;
      status__t st = 0;
      rpc__use_family(family, &addrs_[family], &length, &st);
      ASSERT_EQ(0u, st);
      lengths_[family] = length;
    }
    status__t st = 0;
    rpc__register_mgr(&uuid__nil, &yrpexe_ifspec, kExerServerStubs,
                      const_cast<ExerManagers*>(&kExerManagers), &st);
    ASSERT_EQ(0u, st);
    rpc__register_mgr(&uuid__nil, &kBigEndianIf, kExerServerStubs,
                      const_cast<ExerManagers*>(&kBigEndianManagers), &st);
    ASSERT_EQ(0u, st);
    // rpc__listen runs on its own thread so the tests can call the in-process server;
    // TearDownTestSuite calls YRP_StopListen before joining it.
    listener_ = std::thread([] {
      status__t s = 0;
      rpc__listen(32, &s);
    });
  }
  static void TearDownTestSuite() {
    YRP_StopListen();
    if (listener_.joinable()) listener_.join();
  }
  void SetUp() override {
    status__t st = 0;
    // Each test binds a fresh handle to the family it is instantiated for, using the address
    // stored in SetUpTestSuite.
    h_ = rpc__bind(&uuid__nil, &addrs_[GetParam()], lengths_[GetParam()], &st);
    ASSERT_EQ(0u, st);
  }
  void TearDown() override {
    status__t st;
    rpc__free_handle(h_, &st);
  }

  // A crafted request: `body` behind the header, operation `op`; the sum or
  // the status raised.
  status__t craft(uint32_t op, const std::vector<uint8_t>& body, int32_t* sum,
                  const rpc__if_spec_t* spec = &yrpexe_ifspec) {
    // The packet reserves rpc__data_offset bytes of header ahead of the body, but only the body
    // length is passed to rpc__sar.
    std::vector<uint8_t> packet(rpc__data_offset + body.size());
    // The guard keeps memcpy from being given an empty vector's data pointer with a zero size.
    if (!body.empty()) memcpy(packet.data() + rpc__data_offset, body.data(), body.size());
    uint8_t replyBuf[1024];
    void* reply = nullptr;
    uint32_t replyLength = 0, drep = 0;
    uint8_t release = 0;
    status__t st = 0;
    try {
      QXE1_Frame frame;
      rpc__sar(h_, 0, spec, op, packet.data(), static_cast<uint32_t>(body.size()), replyBuf,
               sizeof(replyBuf), &reply, &replyLength, &drep, &release, &st);
      uint32_t v = 0;
      // The sum is the first four bytes after the header of the reply, which may sit in replyBuf
      // or in a separate packet that release says must be freed.
      memcpy(&v, static_cast<uint8_t*>(reply) + rpc__data_offset, 4);
      // A reply labelled differently from the local order is swapped, which is how
      // BigEndianRequestAndReplyGiveTheSameSum reads the big-endian managers' answer.
      if (rpc__label_int(drep) != rpc__local_label) v = swap32(v);
      *sum = static_cast<int32_t>(v);
      if (release) rpc__free_pkt(reply);
      return 0;
    } catch (const QXE1_Exception& e) {
      // On a raise, *sum is left untouched and the raised status is returned in place of 0.
      return e.status();
    }
  }
  // A run-length body: last, count, fill, entries; all byte-reversed when `reverse`.
  static std::vector<uint8_t> runsBody(int32_t last, uint16_t count, const std::vector<int32_t>& entries,
                                       bool reverse = false) {
    // Layout: 4 bytes last, 2 bytes count, 2 zero fill bytes, then 4 bytes per entry. For example,
    // runsBody(9, 10, five entries) is 28 bytes although a count of 10 claims 48.
    std::vector<uint8_t> b(8 + 4 * entries.size(), 0);
    uint32_t l = static_cast<uint32_t>(last);
    uint16_t c = count;
    if (reverse) {
      l = swap32(l);
      // The 16-bit count is swapped on its own, as its two bytes exchanged.
      c = static_cast<uint16_t>((c >> 8) | (c << 8));
    }
    memcpy(b.data(), &l, 4);
    memcpy(b.data() + 4, &c, 2);
    for (size_t i = 0; i < entries.size(); ++i) {
      uint32_t v = static_cast<uint32_t>(entries[i]);
      if (reverse) v = swap32(v);
      memcpy(b.data() + 8 + 4 * i, &v, 4);
    }
    return b;
  }

  // Shared by every test of the suite and indexed by family value; filled only in SetUpTestSuite.
  static socket__addr_t addrs_[64];
  static uint32_t lengths_[64];
  static std::thread listener_;
  handle_t h_ = nullptr;
};
socket__addr_t Exerciser::addrs_[64];
uint32_t Exerciser::lengths_[64];
std::thread Exerciser::listener_;

// All zeros code to the single pair (5000, 0), so last is 1. The sparse array is expanded into a
// buffer prefilled with 99, so any element the expansion misses would show.
TEST(RunLengthCode, ZerosEverySecondAndSparse) {
  std::vector<int32_t> runs(kExerMaxCount + 1);
  std::vector<int32_t> a = zeros();
  int32_t last = exerCodeRuns(a.data(), runs.data());
  EXPECT_EQ(1, last);
  EXPECT_EQ(5000, runs[0]);
  EXPECT_EQ(0, runs[1]);

  a = everySecond();
  last = exerCodeRuns(a.data(), runs.data());
  EXPECT_EQ(9999, last);  // count 10000, the limit
  EXPECT_EQ(1, runs[0]);
  EXPECT_EQ(0, runs[1]);
  EXPECT_EQ(1, runs[2]);
  EXPECT_EQ(1, runs[3]);

  a = sparse();
  last = exerCodeRuns(a.data(), runs.data());
  std::vector<int32_t> back(kExerElements, 99);
  exerExpandRuns(runs.data(), static_cast<uint32_t>(last) + 1, back.data());
  EXPECT_EQ(a, back);
}

// Element by element, as the coder, the expansion and the sum are defined.
std::vector<int32_t> referenceRuns(const std::vector<int32_t>& a) {
  // Emits a (length, value) pair for each maximal run of equal values, for example {3, 3, 0} gives
  // {2, 3, 1, 0}.
  std::vector<int32_t> runs;
  for (size_t i = 0; i < a.size();) {
    size_t j = i + 1;
    while (j < a.size() && a[j] == a[i]) ++j;
    runs.push_back(static_cast<int32_t>(j - i));
    runs.push_back(a[i]);
    i = j;
  }
  return runs;
}
int32_t referenceSum(const std::vector<int32_t>& a, size_t n) {
  // Adds in uint32_t so that overflow wraps with defined results before the final conversion back
  // to int32_t.
  uint32_t sum = 0;
  for (size_t i = 0; i < n; ++i) sum += static_cast<uint32_t>(a[i]);
  return static_cast<int32_t>(sum);
}

// Runs of every length from 1 to 40 (zeros and other values), single changes
// at each offset, runs that end on the last element and sums that wrap around:
// the coder finds every run end, the expansion rebuilds the array and the sum
// wraps as a 32-bit sum, whatever the run lengths and offsets.
TEST(RunLengthCode, EveryRunLengthAndOffsetCodesExpandsAndSums) {
  struct Case {
    const char* name;
    std::vector<int32_t> array;
  };
  std::vector<Case> cases;
  {
    std::vector<int32_t> a(kExerElements);
    uint32_t at = 0, length = 1;
    // Run lengths cycle 1, 2, …, 40, 1 through length % 40 + 1, and the value changes with each
    // run. Multiples of 3 become 0, and since two consecutive values are never both multiples of
    // 3, neighbouring runs always differ.
    for (int32_t value = 0; at < kExerElements; ++value, length = length % 40 + 1)
      for (uint32_t k = 0; k < length && at < kExerElements; ++k)
        a[at++] = value % 3 == 0 ? 0 : value;  // zero runs between others
    cases.push_back({"lengths 1 to 40", a});
  }
  for (uint32_t offset = 0; offset < 33; ++offset) {
    // 4998 elements of 0x7fffffff wrap the 32-bit sum many times; at offset 0 the change falls on
    // the first and the last element.
    std::vector<int32_t> a(kExerElements, 0x7fffffff);  // its sum wraps
    a[offset] = -1;
    a[kExerElements - 1 - offset] = 5;
    cases.push_back({"single changes at an offset", a});
  }
  {
    std::vector<int32_t> a(kExerElements, 3);
    a[kExerElements - 1] = 0;
    cases.push_back({"a run of one at the end", a});
    // Nine 4s followed by 4991 elements of -2, so the long run reaches the last element.
    a.assign(kExerElements, -2);
    for (uint32_t i = 0; i < 9; ++i) a[i] = 4;
    cases.push_back({"one long run to the end", a});
  }
  for (const Case& c : cases) {
    // The runs buffer is prefilled with a pattern, and only the first last + 1 entries are
    // compared.
    std::vector<int32_t> runs(kExerMaxCount + 1, 0x5a5a5a5a);
    const int32_t last = exerCodeRuns(c.array.data(), runs.data());
    const std::vector<int32_t> expected = referenceRuns(c.array);
    ASSERT_EQ(static_cast<int32_t>(expected.size()) - 1, last) << c.name;
    ASSERT_EQ(expected, std::vector<int32_t>(runs.begin(), runs.begin() + last + 1)) << c.name;
    // The 16 guard slots past 5000 must keep their pattern, which shows the expansion writes
    // nothing beyond the array.
    std::vector<int32_t> back(kExerElements + 16, 0x5a5a5a5a);
    exerExpandRuns(runs.data(), static_cast<uint32_t>(last) + 1, back.data());
    ASSERT_EQ(c.array, std::vector<int32_t>(back.begin(), back.begin() + kExerElements)) << c.name;
    for (uint32_t i = kExerElements; i < back.size(); ++i)
      ASSERT_EQ(0x5a5a5a5a, back[i]) << c.name << " wrote past the array";
    // Prefix lengths 0, 1, 15, 17, 4999 and 5000 check the sum for an empty prefix, for short
    // counts and for the full array.
    for (size_t n : {size_t{0}, size_t{1}, size_t{15}, size_t{17}, size_t{4999}, size_t{5000}})
      ASSERT_EQ(referenceSum(c.array, n), exerSum(c.array.data(), static_cast<uint32_t>(n)))
          << c.name << ", " << n << " elements";
  }
}

TEST(RunLengthCode, ExpansionStaysInsideTheArray) {
  struct Case {
    const char* name;
    std::vector<int32_t> runs;
    int32_t sum;
    int32_t lastElement;
  };
  // {4000, 1, 3000, 2} gives 4000 ones, then only 1000 of the twos fit, so the sum is 6000. {10,
  // 3} sums to 30 and leaves a last element of 0 even over the prefilled guard, so unreached
  // elements are zeroed.
  const Case cases[] = {
      {"overrun cut at the end", {4000, 1, 3000, 2}, 4000 + 2 * 1000, 2},
      {"one run too long", {6000, 1}, 5000, 1},
      {"negative length writes nothing", {-5, 7, 5000, 1}, 5000, 1},
      {"elements no run reaches stay 0", {10, 3}, 30, 0},
      {"odd entry count ignores the lone length", {10, 3, 20}, 30, 0},
  };
  for (const Case& c : cases) {
    std::vector<int32_t> guard(kExerElements + 16, 0x5a5a5a5a);
    exerExpandRuns(c.runs.data(), static_cast<uint32_t>(c.runs.size()), guard.data());
    EXPECT_EQ(c.sum, exerSum(guard.data(), kExerElements)) << c.name;
    EXPECT_EQ(c.lastElement, guard[kExerElements - 1]) << c.name;
    for (uint32_t i = kExerElements; i < guard.size(); ++i)
      ASSERT_EQ(0x5a5a5a5a, guard[i]) << c.name << " wrote past the array";
  }
}

TEST_P(Exerciser, BothOperationsSumWithCallBacks) {
  for (const std::vector<int32_t>& a : {zeros(), everySecond(), sparse()}) {
    int32_t expected = exerSum(a.data(), kExerElements);
    YRP_TestCounters before = YRP_TestGetCounters();
    EXPECT_EQ(expected, sum_runs(h_, a.data()));
    EXPECT_EQ(expected, sum_array(h_, a.data()));
    YRP_TestCounters after = YRP_TestGetCounters();
    // Two calls, each with two statistics call-backs answered by this caller.
    EXPECT_EQ(before.callsSent + 2 + 4, after.callsSent);
  }
}

TEST_P(Exerciser, ClientStubRefusesCountAboveTheLimitBeforeSending) {
  // Sized to the limit plus two entries, so a last of 10000 (a count of 10001) can be passed. The
  // unchanged callsSent counter shows the stub refuses it before sending.
  std::vector<int32_t> runs(kExerMaxCount + 2, 1);
  YRP_TestCounters before = YRP_TestGetCounters();
  status__t st = 0;
  try {
    QXE1_Frame frame;
    exerSendRuns(h_, 10000, runs.data());  // count 10001
  } catch (const QXE1_Exception& e) {
    st = e.status();
  }
  EXPECT_EQ(rpc__s_invalid_bound, st);
  EXPECT_EQ(before.callsSent, YRP_TestGetCounters().callsSent);
  // 10000 entries are sent and summed.
  std::vector<int32_t> limit(kExerMaxCount);
  // 5000 pairs of length 1 and value 2, which sum to 5000 × 2 = 10000.
  for (uint32_t i = 0; i < kExerMaxCount; i += 2) limit[i] = 1, limit[i + 1] = 2;
  int32_t sum = 0;
  try {
    QXE1_Frame frame;
    sum = exerSendRuns(h_, 9999, limit.data());
  } catch (const QXE1_Exception& e) {
    ADD_FAILURE() << std::hex << e.status();
  }
  EXPECT_EQ(10000, sum);
}

TEST_P(Exerciser, ServerStubRefusesWhatItCannotReadWhole) {
  struct Case {
    const char* name;
    uint32_t op;
    std::vector<uint8_t> body;
    status__t status;
    int32_t sum;
  };
  std::vector<int32_t> tooMany(10001, 1);
  // sum_array needs exactly 20000 bytes (5000 × 4), so 4 bytes fewer or more are refused. 20000
  // bytes of 0x01 give 5000 elements of 0x01010101, whose sum wraps. A last of 1 means only the
  // pair {2, 4} is read, for a sum of 8.
  const Case cases[] = {
      {"count 10001 with its entries", 0, runsBody(10000, 10001, tooMany), rpc__s_invalid_bound, 0},
      {"body shorter than its count", 0, runsBody(9, 10, {5000, 1, 0, 0, 0}), rpc__s_invalid_bound, 0},
      {"body shorter than the header", 0, std::vector<uint8_t>(6, 0), rpc__s_invalid_bound, 0},
      {"array of 19996 bytes", 1, std::vector<uint8_t>(19996, 0), rpc__s_invalid_bound, 0},
      {"array of 20004 bytes", 1, std::vector<uint8_t>(20004, 0), rpc__s_invalid_bound, 0},
      {"array of 20000 bytes", 1, std::vector<uint8_t>(20000, 1), 0, static_cast<int32_t>(5000u * 0x01010101u)},
      {"overrunning runs are cut", 0, runsBody(3, 4, {4000, 1, 3000, 2}), 0, 6000},
      {"negative run writes nothing", 0, runsBody(3, 4, {-1, 9, 2, 4}), 0, 8},
      {"entries beyond last are not read", 0, runsBody(1, 4, {2, 4, 100, 100}), 0, 8},
  };
  for (const Case& c : cases) {
    // The sum is preset to -1 and compared only when the case expects status 0.
    int32_t sum = -1;
    status__t st = craft(c.op, c.body, &sum);
    EXPECT_EQ(c.status, st) << c.name;
    if (c.status == 0) {
      EXPECT_EQ(c.sum, sum) << c.name;
    }
  }
  // The server goes on.
  std::vector<int32_t> a = sparse();
  // A real call after the refused requests shows that none of them stopped the server.
  EXPECT_EQ(exerSum(a.data(), kExerElements), sum_runs(h_, a.data()));
}

TEST_P(Exerciser, SmallRunListUsesTheStubBufferLargerBodiesAPacket) {
  struct Case {
    const char* name;
    std::vector<int32_t> array;
    uint32_t op;
    uint64_t packets;
  };
  // The zeros run list is two entries and fits the stub buffer with no packet allocated, while
  // 10000 entries or a 20000-byte array each take one packet.
  const Case cases[] = {
      {"sparse sum_runs", zeros(), 0, 0},
      {"dense sum_runs", everySecond(), 0, 1},
      {"sum_array", zeros(), 1, 1},
  };
  for (const Case& c : cases) {
    uint64_t before = YRP_TestGetCounters().allocPktCalls;
    int32_t sum = c.op == 0 ? sum_runs(h_, c.array.data()) : sum_array(h_, c.array.data());
    EXPECT_EQ(exerSum(c.array.data(), kExerElements), sum) << c.name;
    EXPECT_EQ(before + c.packets, YRP_TestGetCounters().allocPktCalls) << c.name;
  }
}

TEST_P(Exerciser, BigEndianRequestAndReplyGiveTheSameSum) {
  std::vector<int32_t> a = sparse();
  std::vector<int32_t> runs(kExerMaxCount + 1);
  int32_t last = exerCodeRuns(a.data(), runs.data());
  // The runs are trimmed to last + 1 entries so that runsBody writes exactly the coded list.
  runs.resize(static_cast<size_t>(last) + 1);
  const int32_t expected = exerSum(a.data(), kExerElements);
  std::vector<uint8_t> array(kExerArrayBytes);
  for (uint32_t i = 0; i < kExerElements; ++i) {
    uint32_t v = swap32(static_cast<uint32_t>(a[i]));
    memcpy(array.data() + 4 * i, &v, 4);
  }
  // Labels this handle's requests big-endian, so the server has to reverse the byte-swapped runs
  // and array; the label is reset afterwards for the later tests.
  YRP_TestSetSendLabel(h_, rpc__label_int_be);
  int32_t sum = 0;
  EXPECT_EQ(0u, craft(0, runsBody(last, static_cast<uint16_t>(last + 1), runs, true), &sum));
  EXPECT_EQ(expected, sum);
  EXPECT_EQ(0u, craft(1, array, &sum));
  EXPECT_EQ(expected, sum);
  YRP_TestSetSendLabel(h_, rpc__local_label);
  // Replies in big-endian: the client stubs reverse them.
  status__t st = 0;
  handle_t h = rpc__bind(&uuid__nil, &addrs_[GetParam()], lengths_[GetParam()], &st);
  // A local-order array sent to kBigEndianIf comes back in a big-endian reply, which craft swaps
  // back.
  std::vector<uint8_t> local(kExerArrayBytes);
  memcpy(local.data(), a.data(), kExerArrayBytes);
  EXPECT_EQ(0u, craft(1, local, &sum, &kBigEndianIf));
  EXPECT_EQ(expected, sum);
  rpc__free_handle(h, &st);
}

// Runs each parameterised test once per family, named ip and pipe.
INSTANTIATE_TEST_SUITE_P(Families, Exerciser,
                         ::testing::Values(uint32_t{socket__internet}, uint32_t{socket__ip_pipe}),
                         [](const ::testing::TestParamInfo<uint32_t>& p) {
                           return p.param == socket__internet ? std::string("ip") : std::string("pipe");
                         });

// Records the calls and sleeps; never sleeps.
class RecordingSeam : public ExerSeam {
 public:
  struct Pass {
    // 99 marks a pass with no calls yet; mixed records that a single pass used two operations.
    uint32_t op = 99;
    uint32_t calls = 0;
    bool mixed = false;
  };
  std::map<std::pair<uint32_t, uint32_t>, Pass> passes;  // (thread, pass)
  std::vector<unsigned> sleeps;
  uint64_t clock = 100;
  int32_t answer = 0;
  int32_t call(uint32_t thread, uint32_t pass, uint32_t op, handle_t, const int32_t*) override {
    Pass& p = passes[{thread, pass}];
    if (p.calls != 0 && p.op != op) p.mixed = true;
    p.op = op;
    ++p.calls;
    // The clock advances 2 s once a pass reaches its full call count, so every pass measures an
    // elapsed time of 2 s.
    if (p.calls == kExerCallsPerPass) clock += 2;  // each pass lasts 2 s
    return answer;
  }
  void sleep(unsigned seconds) override { sleeps.push_back(seconds); }
  uint64_t nowSeconds() override { return clock; }
  void status(bool) override {}
};

TEST(ClientPasses, ThreeThreadsRunTwoFourAndSixAlternatingPasses) {
  ExerWork work;
  work.expected = 0;
  ExerCounters counters;
  RecordingSeam seam;
  // The threads run one after another here, all sharing the same counters and seam.
  for (uint32_t number = 1; number <= 3; ++number) exerRunPasses(number, nullptr, work, counters, seam);
  const uint32_t expectedPasses[] = {0, 2, 4, 6};
  for (uint32_t number = 1; number <= 3; ++number) {
    uint32_t n = 0;
    for (const auto& [key, pass] : seam.passes) {
      if (key.first != number) continue;
      ++n;
      EXPECT_EQ(kExerCallsPerPass, pass.calls);
      EXPECT_FALSE(pass.mixed);
      // (pass ^ number) & 1 alternates the operation within each thread and starts odd and even
      // threads on different operations.
      EXPECT_EQ((key.second ^ number) & 1u, pass.op) << number << "/" << key.second;
    }
    EXPECT_EQ(expectedPasses[number], n);
  }
  EXPECT_EQ(1u, (seam.passes[{1, 0}].op));  // thread 1 starts with sum_array
  EXPECT_EQ(0u, (seam.passes[{2, 0}].op));  // thread 2 with sum_runs
  // 2 + 4 + 6 passes give 12 sleeps, one per pass; indexes 0, 2 and 6 are the first sleeps of
  // threads 1, 2 and 3.
  EXPECT_EQ(12u, seam.sleeps.size());
  // Elapsed 2 s: thread 1 sleeps 2 % 13 * 17 + 1, thread 2 1 * 17 + 2, thread 3 0 * 17 + 3.
  EXPECT_EQ(35u, seam.sleeps[0]);
  EXPECT_EQ(19u, seam.sleeps[2]);
  EXPECT_EQ(3u, seam.sleeps[6]);
  // 12 passes of 1000 calls split evenly between the two operations give 6000 each.
  EXPECT_EQ(6000u, counters.good0.load());
  EXPECT_EQ(6000u, counters.good1.load());
  EXPECT_EQ(0u, counters.bad0 + counters.bad1 + counters.failed + counters.calling + counters.sleeping);
  // The four cases shown give odd numbers a shared handle and even numbers none.
  EXPECT_FALSE(exerSharesHandle(0));
  EXPECT_TRUE(exerSharesHandle(1));
  EXPECT_FALSE(exerSharesHandle(2));
  EXPECT_TRUE(exerSharesHandle(3));
}

TEST(ClientPasses, BadResultsAndRaisesAreCounted) {
  ExerWork work;
  work.expected = 5;
  ExerCounters counters;
  RecordingSeam seam;
  // An answer of 4 against an expected 5 makes every call bad: thread 1 runs one pass of each
  // operation, so 1000 of each.
  seam.answer = 4;
  exerRunPasses(1, nullptr, work, counters, seam);
  EXPECT_EQ(1000u, counters.bad0.load());
  EXPECT_EQ(1000u, counters.bad1.load());
  struct Raising : RecordingSeam {
    int32_t call(uint32_t, uint32_t, uint32_t, handle_t, const int32_t*) override {
      // Each call raises rpc__s_timeout, so the two passes of 1000 calls count 2000 failures.
      QXE1__Raise(QXE1_Thread(), rpc__s_timeout);
    }
  } raising;
  exerRunPasses(1, nullptr, work, counters, raising);
  EXPECT_EQ(2000u, counters.failed.load());
}

TEST(ClientPasses, SleepFormulaTable) {
  struct Case {
    uint64_t elapsed;
    uint32_t number;
    unsigned seconds;
  };
  // The cases fit (elapsed / number) % 13 × 17 + number. For example, elapsed 100 on thread 7
  // gives 100 / 7 = 14, 14 % 13 = 1, and 17 + 7 = 24.
  const Case cases[] = {{0, 1, 1},   {1, 1, 18},  {12, 1, 205}, {13, 1, 1},  {14, 1, 18},
                        {5, 2, 36},  {5, 3, 20},  {2, 3, 3},    {26, 2, 2},  {28, 2, 19},
                        {100, 7, 24}, {0, 32, 32}};
  for (const Case& c : cases)
    EXPECT_EQ(c.seconds, exerSleepSeconds(c.elapsed, c.number)) << c.elapsed << "/" << c.number;
}

TEST(StatusLine, FormatAndSpinnerOrder) {
  ExerCounters c;
  c.calling = 3;
  c.sleeping = 12;
  c.good0 = 1000;
  c.good1 = 123456789;
  c.bad0 = 0;
  c.bad1 = 7;
  c.failed = 4294967295u;
  // The fields are the spinner, then calling, sleeping, good 0, good 1, bad 0, bad 1 and failed.
  // The line ends in a carriage return so the next line overwrites it, and failed is shown at the
  // 32-bit maximum.
  EXPECT_EQ("|    3   12       1000  123456789          0          7  4294967295\r",
            exerStatusLine('|', c));
  std::string order;
  for (uint32_t i = 0; i < 8; ++i) order += exerSpinner(i);
  // The spinner repeats its four characters in this order as the index grows.
  EXPECT_EQ("-\\|/-\\|/", order);
}

TEST(ServerExit, StatusToExitCode) {
  const std::pair<status__t, int> cases[] = {
      {0, 0}, {rpc__s_if_not_registered, 2}, {0x1c030100, 1}, {0x00000100, 1}, {0x000000ff, 255},
      {0x1c010001, 1}};
  for (const auto& [st, code] : cases) EXPECT_EQ(code, exerServerExitCode(st)) << std::hex << st;
}

}  // namespace
