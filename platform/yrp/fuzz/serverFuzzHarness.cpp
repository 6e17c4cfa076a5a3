// Datagrams and stream frames into a listening server of the RPC run time in
// this process: it serves the harness's own interface, hosts both location
// brokers and answers remote management (shutdown refused). An input is cut
// into chunks (rpcFuzzSupport.h); the control byte of each picks datagram or
// stream (bit 0), raw bytes or a header built by the run time's coder with
// the chunk's bytes as body (bit 1), the endpoint (bits 2-4) and, for a
// built header, the interface: the harness's, the local or global broker's
// or management (bits 5-6), and one of two activities (bit 7).
//
// What must hold: every answer the server sends is a well-formed packet (a
// stream answer a whole frame), and after the input, with the connections
// closed, the server still answers a call over each family at once. Request
// bodies reach the stubs in exact-size packets, so that a stub reading past
// what arrived is a sanitizer report.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "fuzzTarget.h"
#include "rpcFuzzSupport.h"
#include "yrp_test.h"

const size_t kFuzzMaxInput = 32768;
const char kFuzzTargetName[] = "yrp_server_fuzzer";

namespace {

const rpc__if_spec_t kManagementIf = {1, {0}, 2, {0x5c0b1f21, 0x0000, 0, 2, {0x7f, 0x00, 0x00, 0x01, 0, 0, 0}}, 0};

struct Endpoint {
  uint32_t family;
  sockaddr_in address;
};

class Server {
 public:
  Server() {
    setenv("YRP_MAX_BODY", "262144", 1);
    setenv("YRP_COMM_TIMEOUT", "5", 1);
    setenv("YRP_FAMILIES", "ip,ip.pipe", 1);
    const std::string llb = std::to_string(freeDualPort()), glb = std::to_string(freeDualPort());
    setenv("YRP_LLB_PORT", llb.c_str(), 1);
    setenv("YRP_GLB_PORT", glb.c_str(), 1);
    registerFuzzInterface();
    status__t st = 0;
    for (uint32_t family : {socket__internet, socket__ip_pipe}) {
      socket__addr_t a;
      uint32_t len = sizeof a;
      rpc__use_family(family, &a, &len, &st);
      if (st != 0) return;
      add(family, a, len);
      _handles.push_back(rpc__bind(&uuid__nil, &a, len, &st));
    }
    uint32_t count = 8, lengths[8];
    socket__addr_t addrs[8];
    if (YRPL1_CreateBrokers(YRPL1_BOTH, &count, lengths, addrs) == 0)
      for (uint32_t i = 0; i < count; ++i) add(addrs[i].family, addrs[i], lengths[i]);
    _thread = std::thread([] {
      status__t listenStatus = 0;
      rpc__listen(8, &listenStatus);
    });
    _sender = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    _ready = _sender >= 0 && bind(_sender, reinterpret_cast<sockaddr*>(&any), sizeof any) == 0;
  }
  ~Server() {
    YRP_StopListen();
    if (_thread.joinable()) _thread.join();
    status__t st = 0;
    for (handle_t h : _handles) rpc__free_handle(h, &st);
    if (_sender >= 0) close(_sender);
  }

  bool runOne(const uint8_t* data, size_t size, std::string* failure);

 private:
  void add(uint32_t family, const socket__addr_t& a, uint32_t len) {
    Endpoint e{family, {}};
    if (yrp::toSockaddr(&a, len, &e.address)) (family == socket__internet ? _datagram : _stream).push_back(e);
  }
  bool drainDatagrams(std::string* failure);
  bool finishStream(int fd, std::string* failure);

  std::vector<Endpoint> _datagram, _stream;
  std::vector<handle_t> _handles;  // ip, ip.pipe at the harness's interface
  std::thread _thread;
  int _sender = -1;
  bool _ready = false;
  uint64_t _round = 0;

 public:
  bool ready() const { return _ready && _handles.size() == 2 && !_datagram.empty() && !_stream.empty(); }
};

bool Server::drainDatagrams(std::string* failure) {
  char buffer[yrp::kHeaderSize + yrp::kFragmentSize + 64];
  for (;;) {
    const ssize_t n = recv(_sender, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n < 0) return true;
    std::string why;
    if (!fuzzWellFormed(std::string(buffer, static_cast<size_t>(n)), true, &why)) {
      *failure = "datagram answer: " + why;
      return false;
    }
  }
}

// Closes our side and reads the server's answers to the end: whole frames.
bool Server::finishStream(int fd, std::string* failure) {
  shutdown(fd, SHUT_WR);
  std::string in;
  char buffer[16384];
  for (;;) {
    // Longer than any wait of the server's (two of YRP_COMM_TIMEOUT).
    if (!fuzzWaitReadable(fd, 30000)) {
      *failure = "the server kept a closed stream open for 30 s";
      return false;
    }
    const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    in.append(buffer, static_cast<size_t>(n));
  }
  // Closed with a reset once the server has closed its side: a harness that
  // opens thousands of connections a minute must leave no TIME_WAIT behind,
  // or it runs out of local ports.
  const linger reset{1, 0};
  setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
  close(fd);
  size_t at = 0;
  while (at + 4 <= in.size()) {
    uint32_t total;
    memcpy(&total, in.data() + at, 4);
    total = ntohl(total);
    if (total > in.size() - at - 4) {
      *failure = "a stream answer cut short";
      return false;
    }
    std::string why;
    if (!fuzzWellFormed(in.substr(at + 4, total), false, &why)) {
      *failure = "stream answer: " + why;
      return false;
    }
    at += 4 + total;
  }
  if (at != in.size()) {
    *failure = "stray bytes after the stream answers";
    return false;
  }
  return true;
}

bool Server::runOne(const uint8_t* data, size_t size, std::string* failure) {
  if (!ready()) {
    *failure = "the server did not start";
    return false;
  }
  if (!drainDatagrams(failure)) return false;
  uuid__t activities[2];
  uuid__gen(&activities[0]);
  uuid__gen(&activities[1]);
  const rpc__if_spec_t specs[4] = {kFuzzIf, YRP_TestBrokerSpec(YRPL1_LOCAL), YRP_TestBrokerSpec(YRPL1_GLOBAL),
                                   kManagementIf};
  std::map<size_t, int> connections;
  bool ok = true;
  for (const FuzzChunk& c : fuzzChunks(data, size, yrp::kHeaderSize + yrp::kFragmentSize + 16)) {
    const bool stream = c.control & 0x01;
    const std::vector<Endpoint>& endpoints = stream ? _stream : _datagram;
    const size_t which = (c.control >> 2) % 8 % endpoints.size();
    std::string bytes = c.bytes;
    if (c.control & 0x02) {
      const std::string seed = bytes.substr(0, 8);
      const std::string body = bytes.size() > 8 ? bytes.substr(8) : std::string();
      const yrp::Header h = fuzzHeader(seed, specs[(c.control >> 5) & 3], activities[c.control >> 7],
                                       static_cast<uint32_t>(body.size()));
      bytes = fuzzPacket(h, body, stream);
    }
    if (!stream) {
      sendto(_sender, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&endpoints[which].address),
             sizeof(sockaddr_in));
      continue;
    }
    int& fd = connections[which];
    if (fd == 0) {
      fd = socket(AF_INET, SOCK_STREAM, 0);
      int r;
      do {
        r = connect(fd, reinterpret_cast<const sockaddr*>(&endpoints[which].address), sizeof(sockaddr_in));
      } while (r != 0 && errno == EINTR);
      if (r != 0) {
        *failure = std::string("the server refused a connection: ") + strerror(errno);
        ok = false;
        break;
      }
    }
    // The server may have closed the connection after a bad frame.
    (void)send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  }
  for (auto& connection : connections) {
    std::string why;
    if (connection.second > 0 && !finishStream(connection.second, &why) && ok) {
      *failure = why;
      ok = false;
    }
  }
  if (!ok) return false;
  // The server keeps serving, over each family.
  const std::string sentinel = "sentinel " + std::to_string(++_round);
  for (size_t i = 0; i < _handles.size(); ++i) {
    std::string reply;
    const status__t st = fuzzCall(_handles[i], kFuzzEchoOp, sentinel, &reply);
    if (st != 0 || reply != sentinel) {
      *failure = std::string("the server did not answer a call over ") + (i ? "ip.pipe" : "ip") + " after the input: status " +
                 std::to_string(st);
      return false;
    }
  }
  return drainDatagrams(failure);
}

Server& server() {
  static Server* s = new Server;
  static const bool stopAtExit = [] {
    atexit([] { delete s; });
    return true;
  }();
  (void)stopAtExit;
  return *s;
}

}  // namespace

bool fuzzRunOne(const uint8_t* data, size_t size, std::string* failure) { return server().runOne(data, size, failure); }
