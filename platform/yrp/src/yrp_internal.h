// Shared internals of the RPC run time: settings, counters, the packet header
// and socket helpers.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>
#include <netinet/in.h>
#include <string>

#include "yrp.h"

namespace yrp {

// Settings, read once.
struct Settings {
  uint32_t commTimeoutMs;    // YRP_COMM_TIMEOUT seconds
  uint64_t maxBody;          // YRP_MAX_BODY bytes
  uint32_t bindAddress;      // YRP_BIND_ADDRESS, network order
  uint32_t families[socket__max_families];  // YRP_FAMILIES in order
  uint32_t familyCount;
};
const Settings& settings();

enum : uint32_t {
  kHeaderSize = rpc__data_offset,
  kFragmentSize = 8192,
  kWindow = 32,              // fragments in flight beyond the acked ones
  kFirstRetransmitMs = 200,
  kMaxRetransmitMs = 1000,
  kWorkingCapMs = 300000,    // "working" answers hold a call this long
  kKeptReplyMs = 60000,
  kMaxActivities = 4096,     // remembered per datagram socket
  kMaxStreamConnections = 256,
  // Answers a stream connection may have waiting for its peer to read them;
  // a caller that waits for each reply never has more than one.
  kMaxUnsentAnswers = 4,
  kMaxUnsentBytes = 1u << 20,  // in the answers behind the first
};
// Bodies being reassembled per datagram socket: eight of the largest.
constexpr uint64_t kReassemblyBodies = 8;

enum PacketType : uint8_t {
  kRequest = 0,
  kReply = 1,
  kFault = 2,
  kReject = 3,
  kWorking = 4,
  kAck = 5,
};
enum : uint8_t { kWireVersion = 1, kFlagIdempotent = 0x01 };

inline uint32_t fragmentCount(uint32_t bodyLength) {
  return bodyLength == 0 ? 1 : (bodyLength + kFragmentSize - 1) / kFragmentSize;
}
// The bytes of fragment `f` of a body of `total` bytes.
inline uint32_t fragmentBytes(uint32_t total, uint32_t f) {
  uint64_t start = static_cast<uint64_t>(f) * kFragmentSize;
  uint64_t left = total > start ? total - start : 0;
  return static_cast<uint32_t>(left < kFragmentSize ? left : uint64_t{kFragmentSize});
}

// Whether the receiver of a fragment acknowledges it: for every half window,
// and for a fragment that shows a loss (a gap, a filled gap or a repeat). A
// fragment that only extends what came in order needs none, so a body of a
// few fragments does not wake its sender once per fragment.
inline bool acknowledges(bool fresh, uint32_t gapFreeBefore, uint32_t gapFree) {
  return !fresh || gapFree != gapFreeBefore + 1 || gapFree % (kWindow / 2) == 0;
}

struct Header {
  uint8_t type = kRequest;
  uint8_t flags = 0;
  uint32_t label = rpc__local_label;
  uuid__t interfaceId{};
  uint32_t interfaceVersion = 0;
  uint16_t opnum = 0;
  // In a request: how many seconds its caller goes on sending it without an
  // answer (0: not said).
  uint16_t callerTimeoutS = 0;
  uuid__t object{};
  uuid__t activity{};
  uint32_t sequence = 0;
  uint32_t fragment = 0;
  uint32_t bodyLength = 0;
  uint32_t extra = 0;  // fragment byte count, or ack bitmap
};
void encodeHeader(const Header& h, uint8_t* out);
// False when the bytes cannot be a header of this wire version.
bool decodeHeader(const uint8_t* in, size_t length, Header* h);

// Counters behind YRP_TestGetCounters.
struct Counters {
  std::atomic<uint64_t> sent{0}, received{0}, dropped{0}, hostile{0}, allocPkt{0}, callsRun{0},
      noRoom{0}, callsReceived{0}, callsSent{0};
};
Counters& counters();

// Sends one datagram of header + body unless the drop hook eats it. Returns
// false on a socket error (errno set); a dropped datagram counts as sent.
bool sendDatagram(int fd, const sockaddr_in* to, const Header& h, const void* body,
                  size_t bodyLength);
// Writes a whole stream frame; false on error. With `timeoutMs` the whole
// frame must go within that many milliseconds (false, errno ETIMEDOUT,
// otherwise; what went is lost with the connection); 0 waits for ever. With
// `fromProgress` the time counts from the last bytes the socket took.
bool sendFrame(int fd, const Header& h, const void* body, size_t bodyLength,
               uint32_t timeoutMs = 0, bool fromProgress = false);
// Reads exactly n bytes from a socket whose SO_RCVTIMEO is set, allowing
// `waits` of its time-outs in a row; after each, `stop` (may be null) is asked
// (0: ok, 1: closed, 2: timeout, 3: error, 4: stopped).
int readFull(int fd, void* buffer, size_t n, int waits, bool (*stop)() = nullptr);
void setReceiveTimeout(int fd, uint32_t ms);

// Address conversions.
bool toSockaddr(const socket__addr_t* addr, uint32_t length, sockaddr_in* out);
void fromSockaddr(uint32_t family, const sockaddr_in& in, socket__addr_t* out, uint32_t* length);

uint64_t nowMs();  // monotonic
void randomUuid(uuid__t* out);

// Status of a fault or reject body; rpc__s_protocol_error when it is short.
status__t bodyStatus(const uint8_t* body, size_t length);
void putStatus(status__t st, uint8_t* out);

bool failWkPort(uint32_t port);
uint32_t takeReplyLabel();  // the label the current stub asked for (resets)
void beginStubCall();

}  // namespace yrp

namespace yrp {

enum : uint32_t { kClientMagic = 0x59525043, kServerMagic = 0x59525053 };

// What every handle the run time gives out begins with.
struct HandleBase : rpc__handle_rec {
  uint32_t magic;
};

struct Conn;

// The handle a manager receives: the caller's address.
struct ServerHandle : HandleBase {
  socket__addr_t peer;
  uint32_t peerLength;
  // A stream call: its connection's socket and the connection, over which
  // call-backs go. -1 and null for a datagram call.
  int streamFd = -1;
  Conn* streamConn = nullptr;
};

// A call-back request that reached a waiting caller: true for the management
// statistics, with the reply body (16 bytes) in `body`; false otherwise, with
// the status of the reject in *reject.
bool answerCallback(const Header& h, uint8_t* body, uint32_t* length, status__t* reject);

}  // namespace yrp
