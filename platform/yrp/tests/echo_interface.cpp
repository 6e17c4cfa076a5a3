/*
 * Serves and calls the echo interface used by the run time's tests. Each stub reads its body
 * rpc__data_offset bytes into the request and writes its answer through replyRoom, either into the
 * buffer the run time offers or into a fresh packet. File-wide atomics count slow calls, their
 * peak concurrency, call-back outcomes and barrier state. Later operations and the echoSlowCalls
 * functions read these back across calls. echoCall builds the request, runs rpc__sar, copies the
 * reply out and frees any packet the run time allocated; echoStatus turns a raised status into a
 * return value.
 */
#include "echo_interface.h"

#include <atomic>
#include <cstring>
#include <ctime>
#include <unistd.h>

#include "yrp_test.h"

// The operation count is kEchoOpCount, so every entry of kEchoStubs is reachable.
const rpc__if_spec_t kEchoIf = {
    3, {0}, kEchoOpCount, {0x5e0c0a11, 0x0001, 0, 2, {0x7f, 0, 0, 1, 0, 0, 0}}, 0x50};

namespace {

// The number of slow calls that ran to their end, also answered by countStub.
std::atomic<uint32_t> g_slowRuns{0};
// g_inside is how many slow calls are in their manager now. g_peak is the most seen at once, and
// peakStub resets it.
std::atomic<uint32_t> g_inside{0}, g_peak{0};

// Converts one u32 from the sender's data label into local form.
uint32_t readU32(uint32_t label, const uint8_t* p) {
  uint32_t v;
  YRPR1_ConvertArray(label, YRPR1_KIND_INT32, p, &v, 1);
  return v;
}

// Puts `n` reply bytes where the run time offers room, else in a packet.
uint8_t* replyRoom(void* buf, uint32_t size, uint32_t n, void** reply, uint8_t* freeReply) {
  // The reply fits behind the header in the offered buffer. Otherwise a packet is allocated, and
  // the nonzero flag makes echoCall free it with rpc__free_pkt.
  if (n + rpc__data_offset <= size) {
    *reply = buf;
    return static_cast<uint8_t*>(buf) + rpc__data_offset;
  }
  *reply = rpc__alloc_pkt(n);
  *freeReply = 255;
  return static_cast<uint8_t*>(*reply) + rpc__data_offset;
}

void answerU32(uint32_t v, void* buf, uint32_t size, void** reply, uint32_t* len, uint8_t* fr) {
  memcpy(replyRoom(buf, size, 4, reply, fr), &v, 4);
  *len = 4;
}

// The parameter list every stub below shares. The trailing unnamed pointer is unused by all of
// them.
#define STUB_ARGS                                                                       \
  handle_t h, void *rqst, uint32_t rqstLength, void *buf, uint32_t size, uint32_t drep, \
      void *, void **reply, uint32_t *len, uint8_t *fr, status__t *st

void echoStub(STUB_ARGS) {
  (void)h;
  (void)drep;
  // Replies as long as the request. Bodies too long for the offered buffer come back in their own
  // packet.
  uint8_t* out = replyRoom(buf, size, rqstLength, reply, fr);
  rpc__block_copy(static_cast<uint8_t*>(rqst) + rpc__data_offset, out, rqstLength);
  *len = rqstLength;
  *st = 0;
}

void slowStub(STUB_ARGS) {
  (void)h;
  // A body shorter than the u32 it must hold raises rpc__s_invalid_bound instead of being read
  // past its end.
  if (rqstLength < 4) QXE1__Raise(QXE1_Thread(), rpc__s_invalid_bound);
  uint32_t inside = ++g_inside, peak = g_peak;
  // compare_exchange_weak reloads peak when it fails. The loop ends once this thread stores its
  // count, or once another thread has stored one at least as large.
  while (inside > peak && !g_peak.compare_exchange_weak(peak, inside)) {
  }
  usleep(readU32(drep, static_cast<uint8_t*>(rqst) + rpc__data_offset) * 1000u);
  // The run is counted before g_inside drops. A watcher that sees no slow call inside therefore
  // already sees the finished call in g_slowRuns.
  const uint32_t runs = ++g_slowRuns;
  --g_inside;
  answerU32(runs, buf, size, reply, len, fr);
  *st = 0;
}

void raiseStub(STUB_ARGS) {
  (void)h, (void)buf, (void)size, (void)reply, (void)len, (void)fr, (void)st;
  if (rqstLength < 4) QXE1__Raise(QXE1_Thread(), rpc__s_invalid_bound);
  // The body's u32 is raised as the status, so this stub never returns normally.
  QXE1__Raise(QXE1_Thread(), readU32(drep, static_cast<uint8_t*>(rqst) + rpc__data_offset));
}

void countStub(STUB_ARGS) {
  (void)h, (void)rqst, (void)rqstLength, (void)drep;
  answerU32(g_slowRuns.load(), buf, size, reply, len, fr);
  *st = 0;
}

void labelStub(STUB_ARGS) {
  (void)h;
  // The body holds a u32 followed by 8 characters, 12 bytes in all. The reply is the raw label,
  // then the u32 and the characters, both converted with that label.
  if (rqstLength < 12) QXE1__Raise(QXE1_Thread(), rpc__s_invalid_bound);
  const uint8_t* in = static_cast<uint8_t*>(rqst) + rpc__data_offset;
  uint8_t* out = replyRoom(buf, size, 16, reply, fr);
  memcpy(out, &drep, 4);
  YRPR1_ConvertArray(drep, YRPR1_KIND_INT32, in, out + 4, 1);
  YRPR1_ConvertArray(drep, YRPR1_KIND_CHAR, in + 4, out + 8, 8);
  *len = 16;
  *st = 0;
}

void ebcdicStub(STUB_ARGS) {
  (void)h, (void)rqst, (void)rqstLength, (void)drep;
  const uint32_t label = rpc__label_int_be | rpc__label_char_ebcdic;
  // The reply is labelled big-endian with EBCDIC characters, and its bytes are written already in
  // that form. A caller with another local form must then convert them.
  YRP_TestSetReplyLabel(label);
  uint8_t* out = replyRoom(buf, size, 12, reply, fr);
  const uint8_t be[4] = {1, 2, 3, 4};
  memcpy(out, be, 4);
  // The 8-byte array pads "HELLO" with three zero bytes, and those are converted too.
  const char text[8] = "HELLO";
  for (int i = 0; i < 8; ++i)
    out[4 + i] = YRPR1_StaticData()->asciiToEbcdic[static_cast<uint8_t>(text[i])];
  *len = 12;
  *st = 0;
}

void peerStub(STUB_ARGS) {
  (void)rqst, (void)rqstLength, (void)drep;
  socket__addr_t addr;
  uint32_t alen = 0;
  // The status of rpc__inq_binding is left as the call's status.
  rpc__inq_binding(h, &addr, &alen, st);
  uint8_t* out = replyRoom(buf, size, 8, reply, fr);
  // Both values are sent in native byte order with no conversion.
  uint32_t fam = addr.family, port = socket__inq_port(&addr, alen);
  memcpy(out, &fam, 4);
  memcpy(out + 4, &port, 4);
  *len = 8;
}

// State from call-backs, read back by lastCallbackStub. started minus ended is how many call-backs
// are still in progress.
std::atomic<uint32_t> g_callbackStatus{0}, g_callbackMs{0}, g_callbacksEnded{0},
    g_callbacksStarted{0};
std::atomic<uint32_t> g_barrierInside{0}, g_barrierPeak{0};
std::atomic<bool> g_barrierReached{false};

uint32_t elapsedMs(const timespec& from) {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  // Seconds and nanoseconds are combined before dividing, so a negative nanosecond difference
  // still gives the right whole milliseconds.
  return static_cast<uint32_t>((now.tv_sec - from.tv_sec) * 1000 + (now.tv_nsec - from.tv_nsec) / 1000000);
}

void callbackStub(STUB_ARGS) {
  if (rqstLength < 4) QXE1__Raise(QXE1_Thread(), rpc__s_invalid_bound);
  g_callbacksStarted++;
  usleep(readU32(drep, static_cast<uint8_t*>(rqst) + rpc__data_offset) * 1000u);
  uint32_t values[10] = {}, count = 0;
  status__t callback = 0;
  timespec start;
  clock_gettime(CLOCK_MONOTONIC, &start);
  // Asks the caller for its statistics over the same handle while that caller is waiting on this
  // call. The status is collected rather than raised, then timed and answered.
  rrpc__inq_stats(h, 10, values, &count, &callback);
  g_callbackMs = elapsedMs(start);
  g_callbackStatus = callback;
  g_callbacksEnded++;
  uint8_t* out = replyRoom(buf, size, 8, reply, fr);
  memcpy(out, &callback, 4);
  memcpy(out + 4, &count, 4);
  *len = 8;
  *st = 0;
}

void lastCallbackStub(STUB_ARGS) {
  (void)h, (void)rqst, (void)rqstLength, (void)drep;
  uint32_t v[4] = {g_callbackStatus, g_callbackMs, g_callbacksEnded, g_callbacksStarted};
  memcpy(replyRoom(buf, size, 16, reply, fr), v, 16);
  *len = 16;
  *st = 0;
}

void barrierStub(STUB_ARGS) {
  if (rqstLength < 4) QXE1__Raise(QXE1_Thread(), rpc__s_invalid_bound);
  uint32_t target = readU32(drep, static_cast<uint8_t*>(rqst) + rpc__data_offset);
  uint32_t inside = ++g_barrierInside, peak = g_barrierPeak;
  // Same peak update as in slowStub, kept for the barrier calls.
  while (inside > peak && !g_barrierPeak.compare_exchange_weak(peak, inside)) {
  }
  uint32_t values[10], count = 0;
  status__t callback = 0;
  // The call-back is made before waiting, so it runs while the other barrier calls are also
  // inside.
  rrpc__inq_stats(h, 10, values, &count, &callback);
  timespec start;
  clock_gettime(CLOCK_MONOTONIC, &start);
  while (!g_barrierReached && elapsedMs(start) < 5000) {
    // The first call to see the target inside sets the flag, and that ends the wait for every call
    // still looping. Without a target it ends after 5000 ms.
    if (g_barrierInside >= target) g_barrierReached = true;
    usleep(1000);
  }
  --g_barrierInside;
  uint32_t v[3] = {g_barrierReached ? 1u : 0u, g_barrierPeak, callback};
  memcpy(replyRoom(buf, size, 12, reply, fr), v, 12);
  *len = 12;
  *st = 0;
}

void peakStub(STUB_ARGS) {
  (void)h, (void)rqst, (void)rqstLength, (void)drep;
  // exchange reads and resets in one step, so a concurrent update cannot fall between the read and
  // the reset.
  answerU32(g_peak.exchange(0), buf, size, reply, len, fr);
  *st = 0;
}

void growStub(STUB_ARGS) {
  (void)h;
  if (rqstLength < 4) QXE1__Raise(QXE1_Thread(), rpc__s_invalid_bound);
  uint32_t n = readU32(drep, static_cast<uint8_t*>(rqst) + rpc__data_offset);
  // Large counts go out in their own packet, which tests replies bigger than the offered buffer.
  memset(replyRoom(buf, size, n, reply, fr), 0x5a, n);
  *len = n;
  *st = 0;
}

}  // namespace

// The order must follow the EchoOp values, since an operation number indexes this array.
const rpc__server_stub_t kEchoStubs[kEchoOpCount] = {
    echoStub, slowStub, raiseStub, countStub, labelStub, ebcdicStub, peerStub, growStub, peakStub,
    callbackStub, lastCallbackStub, barrierStub};

void registerEcho(status__t* st) { rpc__register_mgr(&uuid__nil, &kEchoIf, kEchoStubs, nullptr, st); }

EchoReply echoCall(handle_t h, uint32_t op, const void* body, uint32_t length,
                   const rpc__if_spec_t* ifspec, uint32_t options) {
  // The header bytes come first, so the body starts at rpc__data_offset. When the length is 0,
  // memcpy is skipped because body may be null, as kPeakOp callers pass.
  std::vector<uint8_t> packet(rpc__data_offset + length);
  if (length != 0) memcpy(packet.data() + rpc__data_offset, body, length);
  uint8_t replyBuf[1024];
  void* reply = nullptr;
  uint32_t replyLength = 0, drep = 0;
  uint8_t release = 0;
  status__t st = 0;
  rpc__sar(h, options, ifspec, op, packet.data(), length, replyBuf, sizeof(replyBuf), &reply,
           &replyLength, &drep, &release, &st);
  EchoReply r;
  // The reply is either in replyBuf or in a packet of its own, and the body sits behind the header
  // in both cases.
  const uint8_t* b = static_cast<uint8_t*>(reply) + rpc__data_offset;
  r.body.assign(b, b + replyLength);
  r.label = drep;
  r.released = release != 0;
  // Only packets the run time allocated are freed; replyBuf lives on this stack.
  if (release) rpc__free_pkt(reply);
  return r;
}

status__t echoStatus(handle_t h, uint32_t op, const void* body, uint32_t length,
                     const rpc__if_spec_t* ifspec) {
  // A status raised inside rpc__sar is caught as a QXE1_Exception while the frame is live, and its
  // status is returned.
  try {
    QXE1_Frame frame;
    echoCall(h, op, body, length, ifspec);
    return 0;
  } catch (const QXE1_Exception& e) {
    return e.status();
  }
}

uint32_t u32At(const std::vector<uint8_t>& body, size_t offset) {
  uint32_t v = 0;
  // A body too short for a u32 at that offset gives 0.
  if (offset + 4 <= body.size()) memcpy(&v, body.data() + offset, 4);
  return v;
}

uint32_t echoSlowCallsInside() { return g_inside.load(); }
uint32_t echoSlowCallsEnded() { return g_slowRuns.load(); }
