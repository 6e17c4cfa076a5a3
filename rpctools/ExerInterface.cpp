#include "ExerInterface.h"

#include <algorithm>
#include <cstring>

#include "qkv1.h"
#include "qtr1.h"
#include "qxe1.h"

QTR1_UNIT("yrpexe", "01.05");

const rpc__if_spec_t yrpexe_ifspec = {
    1, {}, 2, {0x7367a437, 0x0000, 0x0000, 2, {0xc6, 0xd2, 0x3a, 0xec, 0x00, 0x00, 0x00}}, 2};
const char kExerAnnotation[] = "yrpexe array example";

namespace {

[[noreturn]] void raise(status__t st) { QXE1__Raise(QXE1_Thread(), st); }

uint32_t swap32(uint32_t v) {
  return (v >> 24) | ((v >> 8) & 0xff00) | ((v << 8) & 0xff0000) | (v << 24);
}
uint16_t swap16(uint16_t v) { return static_cast<uint16_t>((v >> 8) | (v << 8)); }

int32_t read32(const uint8_t* p, bool reverse) {
  uint32_t v;
  memcpy(&v, p, 4);
  return static_cast<int32_t>(reverse ? swap32(v) : v);
}

// The data conversion record, filled once per stub module.
QKV1_Once g_dataOnce;
YRPR1_Data g_data;
void initData(void*) { YRPR1_InitData(&g_data); }
const YRPR1_Data& data() {
  QKV1_InitializeOnce(&g_dataOnce, initData, nullptr);
  return g_data;
}

bool reversedInts(uint32_t drep) {
  return rpc__label_int(drep) != rpc__label_int(data().localLabel);
}

// The reply's sum, turned into the local representation.
int32_t readResult(const void* reply, uint32_t length, uint32_t drep) {
  if (length < 4) raise(rpc__s_protocol_error);
  const uint8_t* body = static_cast<const uint8_t*>(reply) + rpc__data_offset;
  return read32(body, (drep & 0x0f) != (data().localLabel & 0x0f));
}

// One call: the request packet (body at + D) in, the sum out; releases what
// the run time handed over, also when the call raises.
int32_t call(handle_t h, uint32_t opnum, void* request, uint32_t length) {
  uint8_t replyBuf[kExerStubBuffer];
  void* reply = nullptr;
  uint32_t replyLength = 0, drep = 0;
  uint8_t freeReply = 0;
  status__t st = 0;
  rpc__sar(h, 0, &yrpexe_ifspec, opnum, request, length, replyBuf, sizeof(replyBuf), &reply,
           &replyLength, &drep, &freeReply, &st);
  struct Release {
    void* p;
    bool own;
    ~Release() {
      if (own) rpc__free_pkt(p);
    }
  } release{reply, freeReply != 0};
  return readResult(reply, replyLength, drep);
}

// A request packet: the stub's own 1024 bytes when header and body fit,
// else one from rpc__alloc_pkt (released at the end, also on a raise).
struct RequestBuffer {
  uint8_t own[kExerStubBuffer];
  uint8_t* packet = nullptr;
  bool allocated = false;
  explicit RequestBuffer(uint32_t bodyLength) {
    if (rpc__data_offset + bodyLength < kExerStubBuffer + 1) {
      packet = own;
    } else {
      packet = static_cast<uint8_t*>(rpc__alloc_pkt(bodyLength));
      if (packet == nullptr) raise(rpc__s_no_memory);
      allocated = true;
    }
  }
  ~RequestBuffer() {
    if (allocated) rpc__free_pkt(packet);
  }
  uint8_t* body() { return packet + rpc__data_offset; }
};

}  // namespace

namespace {

// Four lanes of 32 bits (one SSE register), two of them per step: the run
// search, the fill and the sum go eight elements at a time. The lanes are
// unsigned, so the sum wraps around as the 32-bit sum does.
typedef uint32_t Lanes __attribute__((vector_size(16)));
constexpr uint32_t kLanes = sizeof(Lanes) / sizeof(uint32_t);
constexpr uint32_t kStep = 2 * kLanes;

Lanes loadLanes(const int32_t* p) {
  Lanes v;
  memcpy(&v, p, sizeof(v));
  return v;
}

Lanes splat(int32_t value) {
  const uint32_t u = static_cast<uint32_t>(value);
  return Lanes{u, u, u, u};
}

uint32_t addLanes(Lanes v) { return v[0] + v[1] + v[2] + v[3]; }

bool anyLane(Lanes v) {
  typedef uint64_t Halves __attribute__((vector_size(16)));
  const Halves h = reinterpret_cast<Halves>(v);
  return (h[0] | h[1]) != 0;
}

bool differs(const int32_t* p, Lanes v) { return anyLane(loadLanes(p) ^ v); }

// The end of the run of `value` that goes on at `j`: the index of the first
// element from `j` on that differs, or kExerElements. Sixteen elements a
// step, then four, then one.
uint32_t runEnd(const int32_t* array, uint32_t j, int32_t value) {
  if (j < kExerElements && array[j] != value) return j;  // a dense array's run of 1
  const Lanes v = splat(value);
  while (j + 4 * kLanes <= kExerElements &&
         !anyLane((loadLanes(array + j) ^ v) | (loadLanes(array + j + kLanes) ^ v) |
                  (loadLanes(array + j + 2 * kLanes) ^ v) |
                  (loadLanes(array + j + 3 * kLanes) ^ v)))
    j += 4 * kLanes;
  while (j + kLanes <= kExerElements && !differs(array + j, v)) j += kLanes;
  while (j < kExerElements && array[j] == value) ++j;
  return j;
}

void storeStep(int32_t* at, Lanes v) {
  memcpy(at, &v, sizeof(v));
  memcpy(at + kLanes, &v, sizeof(v));
}

// Zeros, the bulk of a sparse array, are the C library's fastest fill; other
// runs of eight or more end with a step that may overlap the one before.
void fillRun(int32_t* at, uint32_t n, int32_t value) {
  if (value == 0) {
    memset(at, 0, 4u * n);
    return;
  }
  if (n < kStep) {
    for (uint32_t i = 0; i < n; ++i) at[i] = value;
    return;
  }
  const Lanes v = splat(value);
  for (uint32_t i = 0; i + kStep <= n; i += kStep) storeStep(at + i, v);
  storeStep(at + n - kStep, v);
}

}  // namespace

int32_t exerCodeRuns(const int32_t* array, int32_t* runs) {
  uint32_t n = 0;
  for (uint32_t i = 0; i < kExerElements;) {
    const uint32_t j = runEnd(array, i + 1, array[i]);
    runs[n++] = static_cast<int32_t>(j - i);
    runs[n++] = array[i];
    i = j;
  }
  return static_cast<int32_t>(n) - 1;
}

void exerExpandRuns(const int32_t* runs, uint32_t entries, int32_t* array) {
  uint32_t at = 0;
  for (uint32_t j = 0; j + 1 < entries && at < kExerElements; j += 2) {
    int32_t length = runs[j];
    if (length <= 0) continue;
    const uint32_t room = kExerElements - at;
    const uint32_t n = static_cast<uint32_t>(length) < room ? static_cast<uint32_t>(length) : room;
    const int32_t value = runs[j + 1];
    if (n == 1) {  // the common run of a dense array: no loop set-up
      array[at++] = value;
      continue;
    }
    fillRun(array + at, n, value);
    at += n;
  }
  // Runs fill the array from its start: what none reached is the rest.
  memset(array + at, 0, 4u * (kExerElements - at));
}

int32_t exerSum(const int32_t* array, uint32_t n) {
  Lanes a{}, b{}, c{}, d{};  // four chains of additions, sixteen elements a step
  uint32_t i = 0;
  for (; i + 4 * kLanes <= n; i += 4 * kLanes) {
    a += loadLanes(array + i);
    b += loadLanes(array + i + kLanes);
    c += loadLanes(array + i + 2 * kLanes);
    d += loadLanes(array + i + 3 * kLanes);
  }
  uint32_t sum = addLanes((a + b) + (c + d));
  for (; i < n; ++i) sum += static_cast<uint32_t>(array[i]);
  return static_cast<int32_t>(sum);
}

int32_t exerSendRuns(handle_t h, int32_t last, const int32_t* runs) {
  QTR1_FUNCTION("sum_runs");
  int64_t count = static_cast<int64_t>(last) + 1;
  if (count > kExerMaxCount || count < 0) raise(rpc__s_invalid_bound);
  uint32_t bodyLength = 4 * static_cast<uint32_t>(count) + kExerRunsHeader;
  RequestBuffer buffer(bodyLength);
  uint8_t* body = buffer.body();
  uint16_t count16 = static_cast<uint16_t>(count);
  memcpy(body, &last, 4);
  memcpy(body + 4, &count16, 2);
  memset(body + 6, 0, 2);
  rpc__block_copy(runs, body + kExerRunsHeader, 4 * static_cast<uint32_t>(count));
  return call(h, 0, buffer.packet, bodyLength);
}

namespace {

int32_t clientSumRuns(handle_t h, const int32_t* array) {
  int32_t runs[kExerMaxCount + 1];  // the coder writes `last` + 1 of them
  int32_t last = exerCodeRuns(array, runs);
  return exerSendRuns(h, last, runs);
}

int32_t clientSumArray(handle_t h, const int32_t* array) {
  QTR1_FUNCTION("sum_array");
  uint8_t* packet = static_cast<uint8_t*>(rpc__alloc_pkt(kExerArrayBytes));
  if (packet == nullptr) raise(rpc__s_no_memory);
  struct Release {
    void* p;
    ~Release() { rpc__free_pkt(p); }
  } release{packet};
  rpc__block_copy(array, packet + rpc__data_offset, kExerArrayBytes);
  return call(h, 1, packet, kExerArrayBytes);
}

// The client stub table, set up once per process.
struct ClientEpv {
  int32_t (*sum_runs)(handle_t, const int32_t*);
  int32_t (*sum_array)(handle_t, const int32_t*);
};
QKV1_Once g_clientOnce;
ClientEpv g_client;
void bindClient(void*) { g_client = {clientSumRuns, clientSumArray}; }
const ClientEpv& client() {
  QKV1_InitializeOnce(&g_clientOnce, bindClient, nullptr);
  return g_client;
}

}  // namespace

int32_t sum_runs(handle_t h, const int32_t* array) { return client().sum_runs(h, array); }
int32_t sum_array(handle_t h, const int32_t* array) { return client().sum_array(h, array); }

// ---- Server side ------------------------------------------------------------

namespace {

int32_t manage(handle_t h, const int32_t* array) {
  uint32_t values[10];
  uint32_t count = 0;
  status__t st = 0;
  rrpc__inq_stats(h, 10, values, &count, &st);  // the answer does not matter
  int32_t sum = exerSum(array, kExerElements);
  rrpc__inq_stats(h, 10, values, &count, &st);
  return sum;
}

// Writes the 4-byte sum in the run time's buffer, or a packet it releases.
void writeReply(int32_t sum, void* replyBuf, uint32_t replyBufSize, void** reply,
                uint32_t* replyLength, uint8_t* freeReply, status__t* st) {
  uint8_t* packet = static_cast<uint8_t*>(replyBuf);
  if (replyBuf == nullptr || replyBufSize < rpc__data_offset + 4u) {
    packet = static_cast<uint8_t*>(rpc__alloc_pkt(4));
    if (packet == nullptr) raise(rpc__s_no_memory);
    *freeReply = 255;
  }
  memcpy(packet + rpc__data_offset, &sum, 4);
  *reply = packet;
  *replyLength = 4;
  *st = 0;
}

bool sameLabel(uint32_t drep) {
  const uint32_t local = data().localLabel;
  return rpc__label_int(drep) == rpc__label_int(local) &&
         rpc__label_char(drep) == rpc__label_char(local) &&
         rpc__label_float(drep) == rpc__label_float(local);
}

// Operation 0. Reads only what arrived and what `count` covers.
void serverSumRuns(handle_t h, void* rqst, uint32_t rqstLength, void* replyBuf,
                   uint32_t replyBufSize, uint32_t drep, void* mgrEpv, void** reply,
                   uint32_t* replyLength, uint8_t* freeReply, status__t* st) {
  QTR1_FUNCTION("sum_runs_ss");
  const uint8_t* body = static_cast<const uint8_t*>(rqst) + h->data_offset;
  if (rqstLength < kExerRunsHeader) raise(rpc__s_invalid_bound);
  const bool reverse = reversedInts(drep);
  int32_t last = read32(body, reverse);
  uint16_t count;
  memcpy(&count, body + 4, 2);
  if (reverse) count = swap16(count);
  if (count > kExerMaxCount || (rqstLength - kExerRunsHeader) / 4 < count)
    raise(rpc__s_invalid_bound);
  // Runs below `last` within `count`: a `last` that disagrees reads less.
  uint32_t entries = last < 0 ? 0u : static_cast<uint32_t>(last) + 1 < count ? static_cast<uint32_t>(last) + 1 : count;
  int32_t runs[kExerMaxCount];  // only the first `count` are written and read
  const uint8_t* at = body + kExerRunsHeader;
  if (sameLabel(drep)) {
    rpc__block_copy(at, runs, 4u * count);
  } else {
    for (uint32_t i = 0; i < count; ++i) runs[i] = read32(at + 4 * i, reverse);
  }
  int32_t array[kExerElements];
  exerExpandRuns(runs, entries, array);
  int32_t sum = static_cast<const ExerManagers*>(mgrEpv)->sum_runs(h, array);
  writeReply(sum, replyBuf, replyBufSize, reply, replyLength, freeReply, st);
}

// Operation 1: exactly 5000 integers.
void serverSumArray(handle_t h, void* rqst, uint32_t rqstLength, void* replyBuf,
                    uint32_t replyBufSize, uint32_t drep, void* mgrEpv, void** reply,
                    uint32_t* replyLength, uint8_t* freeReply, status__t* st) {
  QTR1_FUNCTION("sum_array_ss");
  if (rqstLength != kExerArrayBytes) raise(rpc__s_invalid_bound);
  uint8_t* body = static_cast<uint8_t*>(rqst) + h->data_offset;
  int32_t local[kExerElements];
  const int32_t* array = local;
  if (sameLabel(drep) && reinterpret_cast<uintptr_t>(body) % alignof(int32_t) == 0) {
    array = reinterpret_cast<const int32_t*>(body);  // in place
  } else {
    const bool reverse = reversedInts(drep);
    for (uint32_t i = 0; i < kExerElements; ++i) local[i] = read32(body + 4 * i, reverse);
  }
  int32_t sum = static_cast<const ExerManagers*>(mgrEpv)->sum_array(h, array);
  writeReply(sum, replyBuf, replyBufSize, reply, replyLength, freeReply, st);
}

}  // namespace

const ExerManagers kExerManagers = {manage, manage};
const rpc__server_stub_t kExerServerStubs[2] = {serverSumRuns, serverSumArray};
