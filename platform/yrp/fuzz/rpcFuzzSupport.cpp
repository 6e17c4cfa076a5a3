/*
 * Provides the RPC fuzz harnesses' own interface and helpers. Three server stubs (echo, raise and
 * label conversion) are registered once for the nil type, and a client call turns raised
 * exceptions into a status. Socket waiting, port finding, input cutting, and building and checking
 * packets round it out. fuzzChunks splits an input, fuzzHeader and fuzzPacket turn a chunk into
 * wire bytes, and fuzzWellFormed judges bytes a server sent. The stubs and fuzzCall both keep
 * bodies at rpc__data_offset within their packets.
 */
#include "rpcFuzzSupport.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>

const rpc__if_spec_t kFuzzIf = {1, {0}, kFuzzOpCount, {0x5f0e2a01, 0x0001, 0, 2, {0x7f, 0, 0, 1, 0, 0, 0}}, 0};

namespace {

// The parameter list shared by the three stubs, which kFuzzStubs stores as rpc__server_stub_t.
#define STUB_ARGS                                                                       \
  handle_t h, void *rqst, uint32_t rqstLength, void *buf, uint32_t size, uint32_t drep, \
      void *, void **reply, uint32_t *len, uint8_t *fr, status__t *st

// Uses the caller's buffer when the body plus rpc__data_offset fits in size. Otherwise it takes a
// fresh packet and sets a nonzero free flag, which fuzzCall and the benchmark answer with
// rpc__free_pkt. The return value is where the body goes.
uint8_t* replyRoom(void* buf, uint32_t size, uint32_t n, void** reply, uint8_t* freeReply) {
  if (n + rpc__data_offset <= size) {
    *reply = buf;
    return static_cast<uint8_t*>(buf) + rpc__data_offset;
  }
  *reply = rpc__alloc_pkt(n);
  *freeReply = 255;
  return static_cast<uint8_t*>(*reply) + rpc__data_offset;
}

void echoStub(STUB_ARGS) {
  (void)h;
  (void)drep;
  uint8_t* out = replyRoom(buf, size, rqstLength, reply, fr);
  if (rqstLength) memcpy(out, static_cast<uint8_t*>(rqst) + rpc__data_offset, rqstLength);
  *len = rqstLength;
  *st = 0;
}

// Raises the body's first four bytes as a status (in the sender's form).
void raiseStub(STUB_ARGS) {
  (void)h, (void)buf, (void)size, (void)reply, (void)len, (void)fr, (void)st;
  // A body under four bytes holds no status to raise.
  if (rqstLength < 4) QXE1__Raise(QXE1_Thread(), rpc__s_invalid_bound);
  uint32_t v;
  // The first word is converted from the sender's representation drep; a value of zero becomes
  // rpc__s_server_fault.
  YRPR1_ConvertArray(drep, YRPR1_KIND_INT32, static_cast<uint8_t*>(rqst) + rpc__data_offset, &v, 1);
  QXE1__Raise(QXE1_Thread(), v ? v : rpc__s_server_fault);
}

// The body's 16-bit and 32-bit words and its text converted to the local form.
void labelStub(STUB_ARGS) {
  (void)h;
  const uint8_t* in = static_cast<uint8_t*>(rqst) + rpc__data_offset;
  // Reserves one extra byte for the terminating zero written after the body.
  uint8_t* out = replyRoom(buf, size, rqstLength + 1, reply, fr);
  if (rqstLength) memcpy(out, in, rqstLength);
  // Converts whole 32-bit words first, then at most one 16-bit word from the remainder: 7 bytes
  // give one word and one 16-bit word, leaving the last byte unconverted.
  const uint32_t words = rqstLength / 4;
  if (YRPR1_ConvertArray(drep, YRPR1_KIND_INT32, out, out, words) != 0 ||
      YRPR1_ConvertArray(drep, YRPR1_KIND_INT16, out + words * 4, out + words * 4, (rqstLength % 4) / 2) != 0) {
    *st = rpc__s_bad_label;
    return;
  }
  out[rqstLength] = 0;
  char text[64];
  // Text conversion applies only to bodies short enough to leave text room for its terminator;
  // strlen(text) bytes are copied back, and the reply length stays rqstLength.
  if (rqstLength < sizeof text) {
    rpc__cvt_string(drep, rpc__local_label, reinterpret_cast<const char*>(out), text);
    memcpy(out, text, strlen(text));
  }
  *len = rqstLength;
  *st = 0;
}

}  // namespace

const rpc__server_stub_t kFuzzStubs[kFuzzOpCount] = {echoStub, raiseStub, labelStub};

void registerFuzzInterface() {
  static std::once_flag once;
  // call_once makes repeated registration from any number of harness threads a no-op.
  std::call_once(once, [] {
    status__t st = 0;
    rpc__register_mgr(&uuid__nil, &kFuzzIf, kFuzzStubs, nullptr, &st);
  });
}

status__t fuzzCall(handle_t h, uint32_t op, const std::string& body, std::string* reply, uint32_t options) {
  std::vector<uint8_t> packet(rpc__data_offset + body.size());
  if (!body.empty()) memcpy(packet.data() + rpc__data_offset, body.data(), body.size());
  uint8_t replyBuf[1024];
  void* answer = nullptr;
  uint32_t replyLength = 0, drep = 0;
  uint8_t release = 0;
  status__t st = 0;
  try {
    QXE1_Frame frame;
    rpc__sar(h, options, &kFuzzIf, op, packet.data(), static_cast<uint32_t>(body.size()), replyBuf, sizeof replyBuf,
             &answer, &replyLength, &drep, &release, &st);
  } catch (const QXE1_Exception& e) {
    // An exception with status 0 is reported as rpc__s_server_fault, so a raised failure never
    // reads as success.
    return e.status() ? e.status() : rpc__s_server_fault;
  }
  // The reply body also starts at rpc__data_offset, in whichever packet the call returned.
  if (reply) reply->assign(static_cast<char*>(answer) + rpc__data_offset, replyLength);
  if (release) rpc__free_pkt(answer);
  return st;
}

bool fuzzWaitReadable(int fd, int ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    // Recomputed on each pass, so a poll interrupted by EINTR resumes with only the time left; a
    // time-out or any other error returns false.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    pollfd p{fd, POLLIN, 0};
    const int r = poll(&p, 1, left.count() > 0 ? static_cast<int>(left.count()) : 0);
    if (r > 0) return true;
    if (r == 0 || errno != EINTR) return false;
  }
}

uint16_t freeDualPort() {
  for (int attempt = 0; attempt < 200; ++attempt) {
    // Picks a random port in 20000 to 59999 on which both a UDP bind and a TCP bind succeed; the
    // sockets are closed again before returning.
    const uint16_t port = static_cast<uint16_t>(20000 + (static_cast<unsigned>(rand()) ^ getpid()) % 40000);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    const int u = socket(AF_INET, SOCK_DGRAM, 0), t = socket(AF_INET, SOCK_STREAM, 0);
    const bool ok = bind(u, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
                    bind(t, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(u);
    close(t);
    if (ok) return port;
  }
  return 0;
}

std::vector<FuzzChunk> fuzzChunks(const uint8_t* data, size_t size, size_t maxChunk) {
  std::vector<FuzzChunk> chunks;
  size_t at = 0;
  while (at + 3 <= size) {
    // The length comes from two big-endian bytes modulo maxChunk + 1, so 0x01 0x00 with maxChunk
    // 100 gives 256 % 101 = 55, then clipped to what remains. Fewer than three bytes left ends the
    // cut and drops them.
    size_t n = ((static_cast<size_t>(data[at]) << 8) | data[at + 1]) % (maxChunk + 1);
    const uint8_t control = data[at + 2];
    at += 3;
    n = std::min(n, size - at);
    chunks.push_back({control, std::string(reinterpret_cast<const char*>(data) + at, n)});
    at += n;
  }
  return chunks;
}

yrp::Header fuzzHeader(const std::string& seed, const rpc__if_spec_t& spec, const uuid__t& activity,
                       uint32_t bodyLength) {
  auto byte = [&](size_t i) { return i < seed.size() ? static_cast<uint8_t>(seed[i]) : uint8_t{0}; };
  static const uint32_t kLabels[] = {rpc__label_int_le, rpc__label_int_be, rpc__label_int_be | rpc__label_char_ebcdic};
  yrp::Header h;
  // Each field comes from one seed byte reduced to a small range: every type, sequence 0 to 3,
  // fragment 0 to 2, and an operation that may equal opcnt, one past the last.
  h.type = byte(0) % 6;
  h.flags = byte(1) & yrp::kFlagIdempotent;
  h.label = kLabels[byte(2) % 3];
  h.interfaceId = spec.id;
  h.interfaceVersion = spec.vers;
  h.opnum = static_cast<uint16_t>(byte(3) % (spec.opcnt + 1));
  h.activity = activity;
  h.sequence = byte(4) % 4;
  h.fragment = byte(5) % 3;
  // When bit 0 of byte 6 is set, bodyLength also announces fragment times kFragmentSize bytes
  // while extra keeps the real size; fragment 2 with a 10-byte body announces 10 + 2 *
  // kFragmentSize.
  h.bodyLength = byte(6) & 1 ? bodyLength + h.fragment * yrp::kFragmentSize : bodyLength;
  h.extra = bodyLength;
  return h;
}

std::string fuzzPacket(const yrp::Header& h, const std::string& body, bool frame) {
  std::string out(frame ? 4 : 0, '\0');
  if (frame) {
    // A stream frame begins with the 4-byte big-endian length of header plus body.
    const uint32_t total = htonl(static_cast<uint32_t>(yrp::kHeaderSize + body.size()));
    memcpy(&out[0], &total, 4);
  }
  uint8_t header[yrp::kHeaderSize];
  yrp::encodeHeader(h, header);
  out.append(reinterpret_cast<const char*>(header), sizeof header);
  return out + body;
}

bool fuzzWellFormed(const std::string& bytes, bool datagram, std::string* why) {
  yrp::Header h;
  if (!yrp::decodeHeader(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), &h)) {
    *why = "an answer whose header does not decode (" + std::to_string(bytes.size()) + " bytes)";
    return false;
  }
  const size_t body = bytes.size() - yrp::kHeaderSize;
  if (h.type == yrp::kRequest) {
    *why = "a request in answer to a peer";
    return false;
  }
  if ((h.type == yrp::kFault || h.type == yrp::kReject) && (h.bodyLength != 4 || body != 4)) {
    *why = "a fault or reject without its 4-byte status";
    return false;
  }
  // A datagram reply must carry exactly extra bytes and no more than bodyLength; a stream reply
  // must carry exactly bodyLength bytes.
  if (h.type == yrp::kReply && (datagram ? body != h.extra || body > h.bodyLength : body != h.bodyLength)) {
    *why = "a reply of " + std::to_string(body) + " bytes announcing " + std::to_string(h.bodyLength) + "/" +
           std::to_string(h.extra);
    return false;
  }
  return true;
}
