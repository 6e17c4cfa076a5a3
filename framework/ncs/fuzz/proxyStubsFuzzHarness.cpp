// Request bodies into the proxy interface's server stubs (stubFuzzCall.h),
// over managers that check what the stubs hand them: texts terminated within
// their fields, the sample conversion given only chunks that arrived.
#include <cstdio>
#include <cstring>
#include <string>

#include "OGX_ProxyInterface.h"
#include "fuzzTarget.h"
#include "stubFuzzCall.h"

const size_t kFuzzMaxInput = 16384;
const char kFuzzTargetName[] = "ncs_proxy_stubs_fuzzer";

namespace {

std::string g_failure;

void expect(bool ok, const char* what) {
  if (!ok && g_failure.empty()) g_failure = what;
}

int32_t registerEx(handle_t, const char* first, const char* second, int32_t, int32_t, int32_t, int32_t, int32_t* out1,
                   int32_t* out2, int32_t* out3, int32_t* inOut1, int32_t* inOut2) {
  expect(terminatedWithin(first, 128) && terminatedWithin(second, 128), "Register_Ex names not terminated");
  *out1 = 1;
  *out2 = 2;
  *out3 = 3;
  // Changed as words, so that no value sent overflows.
  *inOut1 = static_cast<int32_t>(static_cast<uint32_t>(*inOut1) + 1);
  *inOut2 = static_cast<int32_t>(static_cast<uint32_t>(*inOut2) - 1);
  return 0;
}

OGX_ProxyManagerEpv g_managers = {
    [](handle_t, const char* node, const char* affinity, int32_t, int32_t, int32_t) -> int32_t {
      expect(terminatedWithin(node, 128) && terminatedWithin(affinity, 128), "Register texts not terminated");
      return 0x77;
    },
    [](handle_t, OGX_NCS_RequestId*, int32_t, int32_t* status) { *status = 0; },
    [](handle_t, OGX_NCS_RequestId*, OGX_NCS_Sample_Data_t* rows, int32_t* status) {
      if (rows->rows != nullptr) expect(strlen(rows->rows) <= static_cast<size_t>(rows->totalBytes), "rows overrun");
      *status = 0;
    },
    [](handle_t, const char* through, int16_t listLength, const char* list, const char* affinity, const char* p,
       const char* v, const char* r) -> int32_t {
      // Fixed fields of 33, 45, 9, 11 and 2 bytes, each copied with a NUL behind.
      expect(terminatedWithin(through, 34) && terminatedWithin(affinity, 46) && terminatedWithin(p, 10) &&
                 terminatedWithin(v, 12) && terminatedWithin(r, 3),
             "Register_Subnode fields not terminated");
      expect(listLength < 0 || strlen(list) <= static_cast<size_t>(listLength), "subnode list not terminated at its length");
      return 0;
    },
    [](handle_t, int32_t* cursor, OGX_NCS_NodeEntry* key, int16_t m, int16_t* last, OGX_NCS_NodeEntry* entries) -> int32_t {
      expect(terminatedWithin(key->node, sizeof key->node) && terminatedWithin(key->second, sizeof key->second),
             "NodeLookup key not terminated");
      const int16_t n = m < 3 ? m : 3;
      for (int16_t i = 0; i <= n; ++i) {
        snprintf(entries[i].node, sizeof entries[i].node, "node-%d", i);
        memcpy(entries[i].text, "aff", 3);
        entries[i].value = i;
      }
      *last = n;
      ++*cursor;
      return 0;
    },
    [](handle_t h, const char* first, const char* second, int32_t port, int32_t version, int32_t word, int32_t situations,
       int32_t* out1, int32_t* out2, int32_t* out3, int32_t* inOut1, int32_t* inOut2, int16_t* s1, int16_t* s2,
       uint8_t* bytes) -> int32_t {
      *s1 = 1;
      *s2 = 2;
      (void)bytes;
      return registerEx(h, first, second, port, version, word, situations, out1, out2, out3, inOut1, inOut2);
    },
    [](handle_t, const char* node, int32_t, OGX_NCS_RequestList_t*) -> int32_t {
      expect(terminatedWithin(node, 128), "RequestList node not terminated");
      return 0;
    },
    [](handle_t, const char* node, int32_t, OGX_NCS_RequestList_t*) -> int32_t {
      expect(terminatedWithin(node, 128), "RequestList_Ack node not terminated");
      return 0;
    },
    [](handle_t h, const char* first, const char* second, int32_t port, int32_t version, int32_t word, int32_t situations,
       int32_t* out1, int32_t* out2, int32_t* out3, int32_t* inOut1, int32_t* inOut2, OGX_NCS_RegEx_WorkA_t*) -> int32_t {
      return registerEx(h, first, second, port, version, word, situations, out1, out2, out3, inOut1, inOut2);
    },
};

}  // namespace

// The program's conversion of sample rows: reads the chunks that arrived,
// every byte of them.
void OGX_NCS_Sample_Data_t_from_xmit_rep(uint32_t, OGX_NCS_Sample_xmit* xmit, uint32_t chunkCount,
                                         OGX_NCS_Sample_Data_t* rows) {
  rows->requestNumber = static_cast<uint32_t>(xmit->requestNumber);
  rows->rowSize = xmit->rowSize;
  rows->rowCount = xmit->rowCount;
  rows->totalBytes = static_cast<int32_t>(chunkCount * OGX_NCS_SAMPLE_CHUNK);
  rows->rows = new char[size_t{chunkCount} * OGX_NCS_SAMPLE_CHUNK + 1];
  if (chunkCount) memcpy(rows->rows, xmit->chunks(), size_t{chunkCount} * OGX_NCS_SAMPLE_CHUNK);
  rows->rows[size_t{chunkCount} * OGX_NCS_SAMPLE_CHUNK] = 0;
}

void Sample_Data_t_free(OGX_NCS_Sample_Data_t* rows) {
  delete[] rows->rows;
  rows->rows = nullptr;
}

bool fuzzRunOne(const uint8_t* data, size_t size, std::string* failure) {
  g_failure.clear();
  StubOutcome outcome;
  if (!fuzzStubCall(GetProxyServerEpv(), OGX_PROXY_IF_OPERATIONS, &g_managers, data, size, &outcome, failure))
    return false;
  if (!g_failure.empty()) {
    *failure = g_failure;
    return false;
  }
  return true;
}
