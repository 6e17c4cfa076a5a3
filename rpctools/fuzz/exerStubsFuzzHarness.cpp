// Request bodies as real calls of the exerciser interface (stubFuzzServer.h
// from the agent interface's fuzzing), answered by the server's own managers
// with their statistics call-backs to the caller. What must hold: an accepted
// body gives the sum of the array its runs (operation 0) or its 5,000
// integers (operation 1) describe, read in the sender's byte order; any
// other body is refused with rpc__s_invalid_bound.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "ExerInterface.h"
#include "fuzzTarget.h"
#include "stubFuzzServer.h"

const size_t kFuzzMaxInput = 65536;
const char kFuzzTargetName[] = "exer_stubs_fuzzer";

namespace {

uint32_t word(const uint8_t* p, bool bigEndian) {
  return bigEndian ? (uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3])
                   : (uint32_t{p[3]} << 24 | uint32_t{p[2]} << 16 | uint32_t{p[1]} << 8 | p[0]);
}

// The sum the body describes, or false when the stub must refuse it.
bool expectedSum(uint32_t op, const uint8_t* body, size_t n, bool bigEndian, int32_t* sum) {
  std::vector<int32_t> array(kExerElements, 0);
  if (op == 1) {
    if (n != kExerArrayBytes) return false;
    for (size_t i = 0; i < kExerElements; ++i) array[i] = static_cast<int32_t>(word(body + 4 * i, bigEndian));
  } else {
    if (n < kExerRunsHeader) return false;
    const int32_t last = static_cast<int32_t>(word(body, bigEndian));
    const uint32_t count = bigEndian ? (uint32_t{body[4]} << 8 | body[5]) : (uint32_t{body[5]} << 8 | body[4]);
    if (count > kExerMaxCount || (n - kExerRunsHeader) / 4 < count) return false;
    const uint32_t entries = last < 0 ? 0 : std::min<uint32_t>(static_cast<uint32_t>(last) + 1, count);
    size_t at = 0;
    for (uint32_t j = 0; j + 1 < entries && at < kExerElements; j += 2) {
      const int32_t length = static_cast<int32_t>(word(body + kExerRunsHeader + 4 * j, bigEndian));
      const int32_t value = static_cast<int32_t>(word(body + kExerRunsHeader + 4 * (j + 1), bigEndian));
      for (int32_t k = 0; k < length && at < kExerElements; ++k) array[at++] = value;
    }
  }
  *sum = exerSum(array.data(), kExerElements);
  return true;
}

}  // namespace

bool fuzzRunOne(const uint8_t* data, size_t size, std::string* failure) {
  StubOutcome outcome;
  StubFuzzServer& server = stubFuzzServer([] {
    return new StubFuzzServer(yrpexe_ifspec, kExerServerStubs, const_cast<ExerManagers*>(&kExerManagers));
  });
  if (!server.call(2, data, size, &outcome, failure)) return false;
  if (size < 2) return true;
  const uint32_t op = data[0] % 2;
  const bool bigEndian = (data[1] & 0x0f) % 3 != 0;
  int32_t want = 0;
  const bool accepted = expectedSum(op, data + 2, size - 2, bigEndian, &want);
  if (!accepted) {
    if (!outcome.raised || outcome.status != rpc__s_invalid_bound) {
      *failure = "operation " + std::to_string(op) + " did not refuse a body of " + std::to_string(size - 2) + " bytes";
      return false;
    }
    return true;
  }
  if (outcome.raised || outcome.status != 0 || outcome.reply.size() != 4) {
    *failure = "operation " + std::to_string(op) + " refused a well-formed body: status " + std::to_string(outcome.status);
    return false;
  }
  int32_t got;
  memcpy(&got, outcome.reply.data(), 4);
  if (got != want) {
    *failure = "operation " + std::to_string(op) + " answered " + std::to_string(got) + ", the body sums to " +
               std::to_string(want);
    return false;
  }
  return true;
}
