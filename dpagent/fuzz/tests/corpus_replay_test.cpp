// Replays the fuzzers' seed corpus through their own entry paths in the
// ordinary build, straight into the dispatcher's message handling and
// through the sockets: the hub answers every seed as a peer expects, and
// keeps serving afterwards.
#include <gtest/gtest.h>

#include "fuzzCorpus.h"

#include <sys/time.h>

#include <csignal>

#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "hubFuzzHarness.h"
#include "yqz0.h"

namespace {

std::vector<std::string> corpusFiles() { return fuzzCorpusFiles(HUB_FUZZ_CORPUS); }

std::string readFile(const std::string& path) { return fuzzReadFile(path); }

// Counts replies whose first field is a status field: the four-byte length prefix is skipped and
// one field extracted within the reply's bytes. Replies too short for a prefix and one field
// header are not counted.
int statusReplies(const std::vector<std::string>& replies) {
  int n = 0;
  for (const std::string& r : replies) {
    if (r.size() < 4 + YQZ0_FIELD_HEADER) continue;
    char* pos = const_cast<char*>(r.data()) + 4;
    char* value = nullptr;
    int length = 0;
    if (YQZ0_ExtractDataField(&pos, &value, &length, r.data() + r.size()) == DCH_status) ++n;
  }
  return n;
}

// The first field and its value of each reply, for failure messages.
std::string describe(const std::vector<std::string>& replies) {
  std::string out;
  for (const std::string& r : replies) {
    // Extraction is bounded by the reply's end pointer.
    char* pos = const_cast<char*>(r.data()) + 4;
    char* value = nullptr;
    int length = 0;
    const uint16_t code = YQZ0_ExtractDataField(&pos, &value, &length, r.data() + r.size());
    out += " [" + std::to_string(code);
    // Only a four-byte status value is decoded, so a status of 5 shows as "=5" after its code.
    if (code == DCH_status && length == 4) out += "=" + std::to_string(YQZ0_FieldInt32(value));
    out += "]";
  }
  return out;
}

template <typename Harness>
class CorpusReplay : public ::testing::Test {
 protected:
  // One harness per typed suite, shared by its tests; the sockets harness's hub therefore keeps
  // state from one test into the next.
  static void SetUpTestSuite() { harness = new Harness; }
  static void TearDownTestSuite() {
    delete harness;
    harness = nullptr;
  }
  static bool run(const std::string& bytes, HubFuzzOutcome* outcome) {
    return harness->runOne(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), outcome);
  }
  static Harness* harness;
};
template <typename Harness>
Harness* CorpusReplay<Harness>::harness = nullptr;

class HarnessNames {
 public:
  template <typename T>
  static std::string GetName(int) {
    // Names the typed instances "Seam" and "Sockets" in test output.
    return std::is_same<T, HubSeamHarness>::value ? "Seam" : "Sockets";
  }
};
using Harnesses = ::testing::Types<HubSeamHarness, HubFuzzHarness>;
TYPED_TEST_SUITE(CorpusReplay, Harnesses, HarnessNames);

// A seed must pass runOne, and its TCP replies must hold at least as many status replies as
// requests expecting one; the second pass checks only runOne.
TYPED_TEST(CorpusReplay, EverySeedIsAnsweredAndTheHubKeepsServing) {
  auto* harness = TestFixture::harness;
  auto run = [](const std::string& bytes, HubFuzzOutcome* outcome) { return TestFixture::run(bytes, outcome); };
  ASSERT_TRUE(harness->ready());
  const std::vector<std::string> files = corpusFiles();
  ASSERT_FALSE(files.empty()) << "no seeds in " << HUB_FUZZ_CORPUS;
  for (const std::string& name : files) {
    SCOPED_TRACE(name);
    const std::string bytes = readFile(std::string(HUB_FUZZ_CORPUS) + "/" + name);
    ASSERT_FALSE(bytes.empty());
    // The harness cuts longer inputs, so a larger seed would not be replayed whole.
    ASSERT_LE(bytes.size(), HubFuzzHarness::kMaxInput) << "seeds beyond the fuzzer's input limit are cut";
    HubFuzzOutcome outcome;
    ASSERT_TRUE(run(bytes, &outcome)) << outcome.failure;
    // Every request that the dispatcher answers got its status reply.
    EXPECT_GE(statusReplies(outcome.tcpReplies), outcome.requestsExpectingReply) << describe(outcome.tcpReplies);
  }
  // The corpus twice over: state left by the first pass changes nothing.
  for (const std::string& name : files) {
    HubFuzzOutcome outcome;
    ASSERT_TRUE(run(readFile(std::string(HUB_FUZZ_CORPUS) + "/" + name), &outcome)) << name << ": "
                                                                                    << outcome.failure;
  }
}

TYPED_TEST(CorpusReplay, MalformedEnvelopesAreSurvived) {
  ASSERT_TRUE(TestFixture::harness->ready());
  auto run = [](const std::string& bytes, HubFuzzOutcome* outcome) { return TestFixture::run(bytes, outcome); };
  const int16_t data = static_cast<int16_t>(DCH_dp_data);
  // Zeroed, and the field is formatted after the four prefix bytes; `valid` keeps the message up
  // to the length YQZ0_MessageLength gives.
  char request[32] = {};
  YQZ0_FormatDataField(request, request + 4, DCH_requestType, &data, 2, 0);
  const std::string valid(request, YQZ0_MessageLength(request));
  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"one byte", std::string(1, '\x01')},
      {"length only", std::string("\0\0\0\x04", 4)},
      {"length zero", std::string("\0\0\0\0", 4) + valid.substr(4)},
      {"announces 4 GB", std::string("\xff\xff\xff\xff", 4) + valid.substr(4)},
      {"field header cut", valid.substr(0, 8)},
      {"value overruns", valid.substr(0, 4) + std::string("\0\x10I\x7f\xff\xff\xff\x10\x10", 9)},
      {"control text as a request", std::string("DP-DISCONNECT")},
      {"ready text as a request", std::string("IPC-SERVER_READY")},
      {"resend text as a request", std::string("RESEND_MESSAGE")},
      {"all ones", std::string(4096, '\xff')},
  };
  // Only runOne's verdict is checked for these envelopes, not the replies.
  for (const Case& c : cases) {
    HubFuzzOutcome outcome;
    EXPECT_TRUE(run(c.bytes, &outcome)) << c.name << ": " << outcome.failure;
  }
}

// An empty handler, so SIGALRM interrupts waits instead of ending the process by its default
// action.
void ignoreSignal(int) {}

// libFuzzer's -timeout runs an alarm that interrupts the harness's waits;
// an interrupted wait is no missing answer.
TEST(HubSocketHarness, SignalsDoNotEndTheWaitsForTheHub) {
  struct sigaction ignore = {}, previous = {};
  ignore.sa_handler = ignoreSignal;  // no SA_RESTART: polls end with EINTR
  sigemptyset(&ignore.sa_mask);
  ASSERT_EQ(sigaction(SIGALRM, &ignore, &previous), 0);
  // First alarm after 3 ms, then every 3 ms.
  itimerval often = {{0, 3000}, {0, 3000}}, before = {};
  ASSERT_EQ(setitimer(ITIMER_REAL, &often, &before), 0);
  std::string failure;
  {
    // Scoped so the hub is torn down while the alarm still fires; only afterwards is the timer
    // stopped and the old handler restored.
    HubFuzzHarness harness;
    if (!harness.ready()) failure = "the hub did not start";
    // Failures are recorded, not asserted, so that an early return cannot leave the timer and
    // handler in place; the rounds stop at the first failure.
    for (int round = 0; round < 3 && failure.empty(); ++round) {
      for (const std::string& name : corpusFiles()) {
        const std::string bytes = readFile(std::string(HUB_FUZZ_CORPUS) + "/" + name);
        HubFuzzOutcome outcome;
        if (!harness.runOne(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), &outcome)) {
          failure = name + ": " + outcome.failure;
          break;
        }
      }
    }
  }
  const itimerval off = {};
  setitimer(ITIMER_REAL, &off, nullptr);
  sigaction(SIGALRM, &previous, nullptr);
  EXPECT_EQ(failure, "");
}

TEST(HubFuzzSplit, StreamsSplitByTheirPrefixes) {
  const std::string a("\0\0\0\x07xyz", 7);
  const std::string b("\0\0\0\x06pq", 6);
  // Prefix 7 for "xyz" and 6 for "pq". A prefix of 4096 over 8 bytes, or of 1 over 9, makes the
  // rest one piece whose prefix becomes 8 or 9; a 3-byte tail is dropped.
  struct Case {
    const char* name;
    std::string stream;
    std::vector<std::string> pieces;
  } cases[] = {
      {"two messages", a + b, {a, b}},
      {"prefix beyond the bytes takes the rest", std::string("\0\0\x10\0abcd", 8), {std::string("\0\0\0\x08" "abcd", 8)}},
      {"prefix below 5 takes the rest", std::string("\0\0\0\x01" "abcde", 9), {std::string("\0\0\0\x09" "abcde", 9)}},
      {"tail under 5 bytes is dropped", a + "abc", {a}},
  };
  for (const Case& c : cases) {
    const auto pieces = hubFuzzSplitMessages(reinterpret_cast<const uint8_t*>(c.stream.data()), c.stream.size());
    EXPECT_EQ(pieces, c.pieces) << c.name;
  }
}

// Every cut from 0 to the full length of one status field message is walked, covering truncation
// inside the prefix, the field header and the value.
TEST(HubFuzzFieldWalk, HoldsForTruncatedAndOverrunningFields) {
  const int32_t status = 5;
  char message[32] = {};
  YQZ0_FormatDataField(message, message + 4, DCH_status, &status, 4, 0);
  const size_t full = YQZ0_MessageLength(message);
  std::string failure;
  for (size_t cut = 0; cut <= full; ++cut)
    EXPECT_TRUE(hubFuzzCheckFieldWalk(reinterpret_cast<const uint8_t*>(message), cut, &failure))
        << cut << ": " << failure;
}

}  // namespace
