// Bytes a server sends back into a client call of the RPC run time: a
// stand-in server in this process (a TCP listener or a UDP socket) reads the
// call's request and answers with the input. The first byte picks the family
// (bit 0); the rest is cut into chunks (rpcFuzzSupport.h), each sent as it
// stands or (control bit 1) behind a header built for the call's activity,
// sequence and interface, its type and fields from the chunk's first bytes.
// Over ip.pipe the server then closes the connection; over ip it ends with
// a reject carrying kEndStatus, so that no call waits for a time-out.
//
// What must hold: the call returns; a success carries a reply whose bytes
// were sent as one body; a failure is a communication status of the run time
// or a status the answers carried.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "fuzzTarget.h"
#include "rpcFuzzSupport.h"

const size_t kFuzzMaxInput = 32768;
const char kFuzzTargetName[] = "yrp_reply_fuzzer";

namespace {

constexpr status__t kEndStatus = 0x1c01fff1;

class StandIn {
 public:
  StandIn() {
    setenv("YRP_COMM_TIMEOUT", "1", 1);
    setenv("YRP_MAX_BODY", "262144", 1);
    setenv("YRP_FAMILIES", "ip,ip.pipe", 1);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    _tcp = socket(AF_INET, SOCK_STREAM, 0);
    _udp = socket(AF_INET, SOCK_DGRAM, 0);
    if (bind(_tcp, reinterpret_cast<sockaddr*>(&a), len) != 0 || listen(_tcp, 4) != 0 ||
        getsockname(_tcp, reinterpret_cast<sockaddr*>(&_tcpAddress), &len) != 0)
      return;
    len = sizeof a;
    if (bind(_udp, reinterpret_cast<sockaddr*>(&a), len) != 0 ||
        getsockname(_udp, reinterpret_cast<sockaddr*>(&_udpAddress), &len) != 0)
      return;
    _ready = true;
  }
  bool ready() const { return _ready; }
  bool runOne(const uint8_t* data, size_t size, std::string* failure);

 private:
  // The stand-in's side of one call; what it sent goes to *sent.
  void serveStream(const std::vector<FuzzChunk>& chunks, std::string* sent);
  void serveDatagram(const std::vector<FuzzChunk>& chunks, std::string* sent);
  std::string answer(const FuzzChunk& c, const yrp::Header& request, bool frame);

  int _tcp = -1, _udp = -1;
  sockaddr_in _tcpAddress{}, _udpAddress{};
  bool _ready = false;
};

std::string StandIn::answer(const FuzzChunk& c, const yrp::Header& request, bool frame) {
  if (!(c.control & 0x02)) return c.bytes;
  const std::string seed = c.bytes.substr(0, 8);
  const std::string body = c.bytes.size() > 8 ? c.bytes.substr(8) : std::string();
  rpc__if_spec_t spec = kFuzzIf;
  yrp::Header h = fuzzHeader(seed, spec, request.activity, static_cast<uint32_t>(body.size()));
  // Mostly the call's own sequence and operation; sometimes another.
  if (!(c.control & 0x04)) h.sequence = request.sequence;
  if (!(c.control & 0x08)) h.opnum = request.opnum;
  if (c.control & 0x10) h.fragment = 0;
  return fuzzPacket(h, body, frame);
}

bool readExactly(int fd, void* out, size_t n) {
  for (size_t got = 0; got < n;) {
    if (!fuzzWaitReadable(fd, 5000)) return false;
    const ssize_t r = recv(fd, static_cast<char*>(out) + got, n - got, 0);
    if (r <= 0) return false;
    got += static_cast<size_t>(r);
  }
  return true;
}

void StandIn::serveStream(const std::vector<FuzzChunk>& chunks, std::string* sent) {
  if (!fuzzWaitReadable(_tcp, 5000)) return;
  const int c = accept(_tcp, nullptr, nullptr);
  if (c < 0) return;
  uint8_t head[4 + yrp::kHeaderSize];
  yrp::Header request;
  if (readExactly(c, head, sizeof head) && yrp::decodeHeader(head + 4, yrp::kHeaderSize, &request)) {
    std::vector<char> body(request.bodyLength);
    if (readExactly(c, body.data(), body.size()))
      for (const FuzzChunk& chunk : chunks) {
        const std::string bytes = answer(chunk, request, true);
        sent->append(bytes);
        if (send(c, bytes.data(), bytes.size(), MSG_NOSIGNAL) < 0) break;
      }
  }
  shutdown(c, SHUT_WR);
  close(c);
}

void StandIn::serveDatagram(const std::vector<FuzzChunk>& chunks, std::string* sent) {
  char buffer[yrp::kHeaderSize + yrp::kFragmentSize + 64];
  sockaddr_in from{};
  socklen_t len = sizeof from;
  if (!fuzzWaitReadable(_udp, 5000)) return;
  const ssize_t n = recvfrom(_udp, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &len);
  yrp::Header request;
  if (n <= 0 || !yrp::decodeHeader(reinterpret_cast<uint8_t*>(buffer), static_cast<size_t>(n), &request)) return;
  for (const FuzzChunk& chunk : chunks) {
    const std::string bytes = answer(chunk, request, false);
    sent->append(bytes);
    sendto(_udp, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&from), len);
  }
  yrp::Header end = request;
  end.type = yrp::kReject;
  end.fragment = 0;
  end.bodyLength = end.extra = 4;
  uint8_t status[4];
  yrp::putStatus(kEndStatus, status);
  const std::string bytes = fuzzPacket(end, std::string(reinterpret_cast<char*>(status), 4), false);
  sendto(_udp, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&from), len);
}

bool StandIn::runOne(const uint8_t* data, size_t size, std::string* failure) {
  if (!_ready) {
    *failure = "no stand-in server";
    return false;
  }
  const bool stream = size > 0 && (data[0] & 1);
  const std::vector<FuzzChunk> chunks =
      size > 0 ? fuzzChunks(data + 1, size - 1, yrp::kHeaderSize + yrp::kFragmentSize + 16) : std::vector<FuzzChunk>();
  // Stray datagrams of the last input (retransmissions, acks) go first.
  char scrap[yrp::kHeaderSize + yrp::kFragmentSize + 64];
  while (recv(_udp, scrap, sizeof scrap, MSG_DONTWAIT) > 0) {
  }
  socket__addr_t addr;
  uint32_t addrLength = 0;
  yrp::fromSockaddr(stream ? socket__ip_pipe : socket__internet, stream ? _tcpAddress : _udpAddress, &addr,
                    &addrLength);
  status__t st = 0;
  handle_t h = rpc__bind(&uuid__nil, &addr, addrLength, &st);
  if (st != 0) {
    *failure = "no binding to the stand-in: " + std::to_string(st);
    return false;
  }
  std::string sent;
  std::thread standIn([&] { stream ? serveStream(chunks, &sent) : serveDatagram(chunks, &sent); });
  std::string reply;
  const status__t result = fuzzCall(h, kFuzzEchoOp, "the call's own request body", &reply);
  standIn.join();
  rpc__free_handle(h, &st);
  // A first answer that is a well-formed reply of the call, in one piece, is
  // what the call returns.
  if (!chunks.empty() && (chunks[0].control & 0x02) && !(chunks[0].control & 0x04)) {
    const std::string& c = chunks[0].bytes;
    auto byte = [&](size_t i) { return i < c.size() ? static_cast<uint8_t>(c[i]) : uint8_t{0}; };
    const bool oneFragment = (chunks[0].control & 0x10) || byte(5) % 3 == 0;
    const std::string body = c.size() > 8 ? c.substr(8) : std::string();
    if (byte(0) % 6 == yrp::kReply && oneFragment && !(byte(6) & 1) && (stream || body.size() <= yrp::kFragmentSize)) {
      if (result != 0 || reply != body) {
        *failure = "a well-formed reply of " + std::to_string(body.size()) + " bytes gave status " +
                   std::to_string(result) + " and " + std::to_string(reply.size()) + " bytes";
        return false;
      }
    }
  }
  if (result == 0) {
    if (reply.size() > sent.size() || (!reply.empty() && sent.find(reply) == std::string::npos)) {
      *failure = "a reply of " + std::to_string(reply.size()) + " bytes that were not sent as one body";
      return false;
    }
    return true;
  }
  if ((result & 0xffff0000u) == 0x1c010000u || (result & 0xffff0000u) == 0x1c000000u) return true;
  uint8_t be[4];
  yrp::putStatus(result, be);
  if (sent.find(std::string(reinterpret_cast<char*>(be), 4)) != std::string::npos) return true;
  char text[16];
  snprintf(text, sizeof text, "0x%08x", result);
  *failure = std::string("the call failed with ") + text + ", a status neither of the run time nor sent";
  return false;
}

}  // namespace

bool fuzzRunOne(const uint8_t* data, size_t size, std::string* failure) {
  static StandIn* standIn = new StandIn;
  return standIn->runOne(data, size, failure);
}
