// Shared parts of the RPC fuzz harnesses: an interface of their own (an
// echo, a raise and a label conversion, none of which waits), a call of it,
// and a reader of the chunks an input is cut into.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "yrp_internal.h"
#include "yrp.h"

enum : uint32_t { kFuzzEchoOp = 0, kFuzzRaiseOp = 1, kFuzzLabelOp = 2, kFuzzOpCount = 3 };
extern const rpc__if_spec_t kFuzzIf;
extern const rpc__server_stub_t kFuzzStubs[kFuzzOpCount];

// Registers kFuzzIf for the nil type (once per process).
void registerFuzzInterface();

// One call of kFuzzIf at `h`: 0 and the reply body, or the status raised.
status__t fuzzCall(handle_t h, uint32_t op, const std::string& body, std::string* reply,
                   uint32_t options = rpc__at_most_once);

// Waits up to `ms` for `fd` to be readable; true when it is. Signals (the
// fuzzer's time-out alarm among them) do not end the wait.
bool fuzzWaitReadable(int fd, int ms);

// A free port on 127.0.0.1 for both UDP and TCP (0 when none was found).
uint16_t freeDualPort();

// Cuts an input into chunks: two bytes of length (big-endian, modulo
// `maxChunk + 1`), one control byte, then that many bytes (or what is left).
struct FuzzChunk {
  uint8_t control;
  std::string bytes;
};
std::vector<FuzzChunk> fuzzChunks(const uint8_t* data, size_t size, size_t maxChunk);

// A header of this run time's wire format from the first bytes of `seed`
// (zeros past its end): type, flags, label (one of the three supported),
// operation, sequence, fragment taken from them; interface and version
// from `spec`; the body length and fragment byte count those of `body`.
yrp::Header fuzzHeader(const std::string& seed, const rpc__if_spec_t& spec, const uuid__t& activity,
                       uint32_t bodyLength);
// Header then body, as one datagram or (with `frame`) one stream frame.
std::string fuzzPacket(const yrp::Header& h, const std::string& body, bool frame);
// True when `bytes` (a datagram, or a stream frame without its length) is
// a well-formed answer of a server: it decodes, is no request, a fault or
// reject carries its status, a reply as many bytes as it announces.
bool fuzzWellFormed(const std::string& bytes, bool datagram, std::string* why);
