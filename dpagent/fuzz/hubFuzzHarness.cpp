#include "hubFuzzHarness.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "DCHserver.h"
#include "dchProcess.h"
#include "dchRecordingEndpoint.h"
#include "hubWire.h"
#include "ipcSock.h"
#include "qtr1.h"
#include "yqz0.h"

namespace {

using hubtest::freePort;
using hubtest::loopback;
using hubtest::msLeft;
using hubtest::waitReadable;

// Bound on every wait for the hub: far above any honest answer time, even
// on a loaded machine under the sanitizers.
constexpr int kAnswerWaitMs = 20000;

void noSleep(unsigned) {}

// An offline request without its handle: refused with a status reply, and
// changes nothing in the hub.
const std::string kPing = hubtest::Message().request(DCH_dp_offline).bytes();

int udpSocket() {
  const int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in a = loopback(0);
  if (s >= 0 && bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(s);
    return -1;
  }
  return s;
}

// Connects a stream socket; an interrupted connect goes on in the
// background, so its end is waited for.
bool connectWithin(int fd, const sockaddr_in& to, int timeoutMs) {
  if (connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0) return true;
  if (errno != EINTR) return false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    pollfd p = {fd, POLLOUT, 0};
    const int count = poll(&p, 1, msLeft(deadline));
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) return false;
    int error = 0;
    socklen_t length = sizeof error;
    return getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
  }
}

// Reads one length-prefixed message from a connection. 1 with *message set,
// 0 at the end of the stream, -1 when the bound passed or the bytes do not
// form a message (*why says which, with the bytes that came).
int readMessage(int fd, std::chrono::steady_clock::time_point deadline, std::string* message, std::string* why) {
  message->clear();
  size_t want = 4;
  auto fail = [&](const char* reason) {
    *why = std::string(reason) + " after " + std::to_string(message->size()) + " bytes:";
    for (size_t i = 0; i < message->size() && i < 32; ++i) {
      char hex[4];
      snprintf(hex, sizeof hex, " %02x", static_cast<unsigned char>((*message)[i]));
      *why += hex;
    }
    return -1;
  };
  while (message->size() < want) {
    if (!waitReadable(fd, msLeft(deadline))) return fail("no answer in time");
    char buf[8192];
    const size_t room = want - message->size() < sizeof buf ? want - message->size() : sizeof buf;
    const ssize_t n = recv(fd, buf, room, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n == 0) return message->empty() ? 0 : fail("end of stream inside a message");
    if (n < 0) return fail(errno == ECONNRESET ? "connection reset" : "receive failed");
    message->append(buf, static_cast<size_t>(n));
    if (want == 4 && message->size() == 4) {
      want = YQZ0_MessageLength(message->data());
      if (want < 4) return fail("length prefix below 4");
    }
  }
  return 1;
}

// The request type of a message, or -1 when its first field is not one.
int requestTypeOf(std::string& message) {
  if (message.size() < 4) return -1;
  char* pos = &message[4];
  char* value = nullptr;
  int length = 0;
  const uint16_t code = YQZ0_ExtractDataField(&pos, &value, &length, message.data() + message.size());
  return code == DCH_requestType && length == 2 ? static_cast<uint16_t>(YQZ0_FieldInt16(value)) : -1;
}

// Puts `handle` into every 4-byte field 128 that holds kLastHandle.
void substituteHandle(std::string& message, uint32_t handle) {
  char* pos = &message[4];
  const char* end = message.data() + message.size();
  char* value = nullptr;
  int length = 0;
  while (uint16_t code = YQZ0_ExtractDataField(&pos, &value, &length, end)) {
    if (code == DCH_handle && length == 4 &&
        static_cast<uint32_t>(YQZ0_FieldInt32(value)) == HubFuzzHarness::kLastHandle)
      memcpy(value, &handle, 4);  // little-endian hosts only, as the field coder
  }
}

bool isStatusReply(std::string& reply) {
  char* pos = &reply[4];
  char* value = nullptr;
  int length = 0;
  return YQZ0_ExtractDataField(&pos, &value, &length, reply.data() + reply.size()) == DCH_status;
}

// The handle of a successful online reply, or 0.
uint32_t handleOfReply(std::string& reply) {
  char* pos = &reply[4];
  const char* end = reply.data() + reply.size();
  char* value = nullptr;
  int length = 0;
  if (YQZ0_ExtractDataField(&pos, &value, &length, end) != DCH_status || length != 4 ||
      YQZ0_FieldInt32(value) != 0)
    return 0;
  if (YQZ0_ExtractDataField(&pos, &value, &length, end) != DCH_handle || length != 4) return 0;
  return static_cast<uint32_t>(YQZ0_FieldInt32(value));
}

void setDefault(const char* name, const char* value) {
  if (!getenv(name)) setenv(name, value, 1);
}

}  // namespace

bool hubFuzzCheckFieldWalk(const uint8_t* data, size_t size, std::string* failure) {
  // An exact-size copy, so that a read past the bytes is a sanitizer report.
  std::unique_ptr<char[]> copy(new char[size ? size : 1]);
  if (size) memcpy(copy.get(), data, size);
  char* const begin = copy.get();
  const char* const end = begin + size;
  char* pos = size >= 4 ? begin + 4 : begin;
  for (size_t fields = 0;; ++fields) {
    char* value = nullptr;
    int length = -1;
    char tag = 0;
    char* const before = pos;
    const uint16_t code = YQZ0_ExtractDataField(&pos, &value, &length, end, &tag);
    if (code == 0 && pos == before) {
      if (value != nullptr || length != 0) {
        *failure = "a missing field left a value";
        return false;
      }
      return true;
    }
    if (length < 0 || value != before + YQZ0_FIELD_HEADER || value + length > end ||
        pos != value + length) {
      *failure = "field " + std::to_string(code) + " reaches outside the received bytes";
      return false;
    }
    // A field coded 0 reads like the end to every caller.
    if (code == 0) return true;
    if (fields > size) {
      *failure = "the field walk does not end";
      return false;
    }
  }
}

std::vector<std::string> hubFuzzSplitMessages(const uint8_t* data, size_t size) {
  std::vector<std::string> out;
  size_t at = 0;
  while (size - at >= 5) {
    const size_t left = size - at;
    uint32_t announced = 0;
    memcpy(&announced, data + at, 4);
    announced = ntohl(announced);
    const size_t piece = announced < 5 || announced > left ? left : announced;
    std::string message(reinterpret_cast<const char*>(data + at), piece);
    const uint32_t prefix = htonl(static_cast<uint32_t>(piece));
    memcpy(&message[0], &prefix, 4);
    out.push_back(std::move(message));
    at += piece;
  }
  return out;
}

HubFuzzHarness::HubFuzzHarness() {
  _port = freePort();
  if (_port == 0) return;
  setenv("YQZA_DCH_PORT", std::to_string(_port).c_str(), 1);
  setenv("YQZA_IGNORE_DCH_ERRORS", "y", 1);
  unsetenv("YQZA_DCH_IPCTYPE");
  setDefault("QTR1_TRACE", "0x9F");
  setDefault("QTR1_TRACE_FILE", "/dev/null");
  QTR1_Reload();
  ipcSock::resetEnvVariables();
  // UDP replies of several datagrams pause a second between them.
  dchSetSleepHook(noSleep);

  _hub = std::make_unique<DCHserver>();
  _udpInput = udpSocket();
  _udpSentinel = udpSocket();
  _ready = _hub->waitForReady(kAnswerWaitMs) == 0 && _udpInput >= 0 && _udpSentinel >= 0;
}

HubFuzzHarness::~HubFuzzHarness() {
  _hub.reset();
  if (_udpInput >= 0) close(_udpInput);
  if (_udpSentinel >= 0) close(_udpSentinel);
  dchSetSleepHook(nullptr);
}

bool HubFuzzHarness::runOne(const uint8_t* data, size_t size, HubFuzzOutcome* outcome) {
  *outcome = HubFuzzOutcome();
  if (!_ready) {
    outcome->failure = "the hub did not start";
    return false;
  }
  if (size > kMaxInput) size = kMaxInput;
  if (!hubFuzzCheckFieldWalk(data, size, &outcome->failure)) return false;
  if (size == 0) return true;
  return deliverTcp(data, size, outcome) && deliverUdp(data, size, outcome);
}

bool HubFuzzHarness::deliverTcp(const uint8_t* data, size_t size, HubFuzzOutcome* outcome) {
  std::vector<std::string> messages = hubFuzzSplitMessages(data, size);
  if (messages.empty()) return true;
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in hub = loopback(_port);
  if (fd < 0 || !connectWithin(fd, hub, kAnswerWaitMs)) {
    if (fd >= 0) close(fd);
    outcome->failure = "cannot connect to the hub";
    return false;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kAnswerWaitMs);
  bool ok = true;
  uint32_t lastHandle = 0;
  for (std::string& message : messages) {
    if (lastHandle) substituteHandle(message, lastHandle);
    const int type = requestTypeOf(message);
    const dchDispatchEntry* entry = type >= 0 ? dchFindDispatchEntry(static_cast<uint16_t>(type)) : nullptr;
    if (send(fd, message.data(), message.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(message.size())) {
      outcome->failure = "the hub closed the connection while a message was sent";
      ok = false;
      break;
    }
    if (!entry || entry->reply == dchReply::None) {
      // Nothing tells when the hub has read a message it does not answer;
      // a request that is always refused follows it, and its status (or the
      // resend status of both, when the hub read them together) is the
      // sign. Without it the next message could join this one in a read.
      if (send(fd, kPing.data(), kPing.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(kPing.size())) {
        outcome->failure = "the hub closed the connection while a message was sent";
        ok = false;
        break;
      }
    } else {
      ++outcome->requestsExpectingReply;
    }
    // A peer waits for the status reply before it sends the next message;
    // records and events for a waiter on the same connection come first.
    for (;;) {
      std::string reply, why;
      const int got = readMessage(fd, deadline, &reply, &why);
      if (got != 1) {
        char hex[8];
        snprintf(hex, sizeof hex, "%x", type);
        outcome->failure = std::string("no status reply to request 0x") + hex + ": " +
                           (got == 0 ? "the hub closed the connection" : why);
        ok = false;
        break;
      }
      const bool isStatus = isStatusReply(reply);
      if (isStatus && type == DCH_dp_online) {
        if (const uint32_t h = handleOfReply(reply)) lastHandle = h;
      }
      outcome->tcpReplies.push_back(std::move(reply));
      if (isStatus) break;
    }
    if (!ok) break;
  }
  // The hub closes its end once the dispatcher has processed the
  // connection's "DP-DISCONNECT", which it queues after everything sent.
  shutdown(fd, SHUT_WR);
  while (ok) {
    std::string more, why;
    const int rc = readMessage(fd, deadline, &more, &why);
    if (rc == 0) break;
    if (rc < 0) {
      outcome->failure = "no clean end of the connection after its peer's: " + why;
      ok = false;
      break;
    }
    outcome->tcpReplies.push_back(std::move(more));
  }
  // No TIME_WAIT: a long run would otherwise use up the ephemeral ports.
  linger abortive = {1, 0};
  setsockopt(fd, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
  close(fd);
  return ok;
}

bool HubFuzzHarness::deliverUdp(const uint8_t* data, size_t size, HubFuzzOutcome* outcome) {
  sockaddr_in hub = loopback(_port);
  const auto* to = reinterpret_cast<const sockaddr*>(&hub);
  if (sendto(_udpInput, data, size, 0, to, sizeof hub) != static_cast<ssize_t>(size)) {
    outcome->failure = "the datagram could not be sent";
    return false;
  }
  // The server endpoint queues datagrams in arrival order, so the sentinel's
  // answer comes after everything the input made the dispatcher send.
  const int16_t offline = static_cast<int16_t>(DCH_dp_offline);
  char sentinel[64] = {};
  YQZ0_FormatDataField(sentinel, sentinel + 4, DCH_requestType, &offline, 2, 0);
  const size_t sentinelLength = YQZ0_MessageLength(sentinel);
  if (sendto(_udpSentinel, sentinel, sentinelLength, 0, to, sizeof hub) != static_cast<ssize_t>(sentinelLength)) {
    outcome->failure = "the sentinel could not be sent";
    return false;
  }
  std::vector<char> buf(65536);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kAnswerWaitMs);
  for (;;) {
    if (!waitReadable(_udpSentinel, msLeft(deadline))) {
      outcome->failure = "the hub stopped answering datagrams";
      return false;
    }
    const ssize_t n = recv(_udpSentinel, buf.data(), buf.size(), 0);
    if (n >= 4 + YQZ0_FIELD_HEADER) {
      std::string reply(buf.data(), static_cast<size_t>(n));
      char* pos = &reply[4];
      char* value = nullptr;
      int length = 0;
      if (YQZ0_ExtractDataField(&pos, &value, &length, reply.data() + reply.size()) == DCH_status) break;
    }
  }
  for (;;) {
    const ssize_t n = recv(_udpInput, buf.data(), buf.size(), MSG_DONTWAIT);
    if (n < 0) break;
    outcome->udpReplies.emplace_back(buf.data(), static_cast<size_t>(n));
  }
  return true;
}

namespace {

// What a reply must be: its length prefix counts exactly its bytes, and its
// fields lie inside them.
bool wellFormedReply(const std::string& reply, std::string* why) {
  if (reply.size() < 4 || YQZ0_MessageLength(reply.data()) != reply.size()) {
    *why = "a reply of " + std::to_string(reply.size()) + " bytes announces another length";
    return false;
  }
  return hubFuzzCheckFieldWalk(reinterpret_cast<const uint8_t*>(reply.data()), reply.size(), why);
}

// The request type as the dispatcher reads it: within the bytes and the
// length the message announces. -1 when there is none.
int announcedRequestType(const std::string& message) {
  if (message.size() < 4) return -1;
  const size_t announced = YQZ0_MessageLength(message.data());
  std::string usable = message.substr(0, announced < message.size() ? announced : message.size());
  return usable.size() > 4 ? requestTypeOf(usable) : -1;
}

std::string hexType(int type) {
  char hex[16];
  snprintf(hex, sizeof hex, "0x%x", type);
  return hex;
}

// The two peers of an input and what they received.
class SeamSession {
 public:
  explicit SeamSession(HubFuzzOutcome* outcome) : _outcome(outcome) {
    _udpPeer = loopback(40000);
    _hub.setReplyPause(false);
  }

  // One message from the TCP peer (datagram false) or the datagram sender.
  bool deliver(std::string message, bool datagram, bool control = false) {
    if (_lastHandle && message.size() >= 4) substituteHandle(message, _lastHandle);
    const int type = control ? -1 : announcedRequestType(message);
    const dchDispatchEntry* entry = type >= 0 ? dchFindDispatchEntry(static_cast<uint16_t>(type)) : nullptr;
    const bool answered = entry && entry->reply != dchReply::None;
    if (answered && !datagram) ++_outcome->requestsExpectingReply;

    dchMessageOrigin from;
    from.address = datagram ? static_cast<const void*>(&_udpPeer) : static_cast<const void*>(&_tcpPeer);
    from.addressLength = sizeof(sockaddr_in);
    from.clientName = control ? nullptr : "127.0.0.1";
    from.connectedSockFD = datagram ? 0 : HubSeamHarness::kPeerSock;
    from.control = control;
    // An exact-size copy: nothing beyond the received bytes is readable.
    const size_t size = message.size();
    std::unique_ptr<char[]> bytes(new char[size ? size : 1]);
    if (size) memcpy(bytes.get(), message.data(), size);
    const size_t before = _replies.sent.size();
    {
      DCHserver::dispatchLock lock(_hub);
      _hub.processMessage(bytes.get(), static_cast<int>(size), from, _replies);
    }
    return check(before, type, answered, datagram);
  }

 private:
  bool check(size_t from, int type, bool answered, bool datagram) {
    const std::string udpAddress(reinterpret_cast<const char*>(&_udpPeer), sizeof _udpPeer);
    const std::string tcpAddress(reinterpret_cast<const char*>(&_tcpPeer), sizeof _tcpPeer);
    const dchRecordingEndpoint::Sent* last = nullptr;
    for (size_t i = from; i < _replies.sent.size(); ++i) {
      const dchRecordingEndpoint::Sent& s = _replies.sent[i];
      std::string why;
      if (!wellFormedReply(s.bytes, &why)) return fail(type, why);
      if (s.connectedSock == HubSeamHarness::kPeerSock) {
        _outcome->tcpReplies.push_back(s.bytes);
      } else if (s.connectedSock == 0 && (s.address.compare(0, 8, udpAddress, 0, 8) == 0 ||
                                          s.address.compare(0, 8, tcpAddress, 0, 8) == 0)) {
        // Family, port and IPv4 address. A status waiter gets the current
        // status by datagram, also when it asked over its connection.
        _outcome->udpReplies.push_back(s.bytes);
      } else {
        return fail(type, "a reply went to connection " + std::to_string(s.connectedSock) +
                              " or an address that sent nothing");
      }
      last = &s;
    }
    if (!answered) return true;
    const int requester = datagram ? 0 : HubSeamHarness::kPeerSock;
    if (!last || last->connectedSock != requester) return fail(type, "no status reply to the requester");
    std::string reply = last->bytes;
    if (!isStatusReply(reply)) return fail(type, "the last reply is not a status reply");
    if (type == DCH_dp_online && !datagram)
      if (const uint32_t h = handleOfReply(reply)) _lastHandle = h;
    return true;
  }

  bool fail(int type, const std::string& why) {
    _outcome->failure = "request " + hexType(type) + ": " + why;
    return false;
  }

  HubFuzzOutcome* _outcome;
  DCHserver _hub{dchNoTransport{}};
  dchRecordingEndpoint _replies;
  sockaddr_in _tcpPeer = loopback(40001);
  sockaddr_in _udpPeer{};
  uint32_t _lastHandle = 0;
};

}  // namespace

HubSeamHarness::HubSeamHarness() {
  setenv("YQZA_IGNORE_DCH_ERRORS", "y", 1);
  unsetenv("YQZA_DCH_IPCTYPE");
  setDefault("QTR1_TRACE", "0x9F");
  setDefault("QTR1_TRACE_FILE", "/dev/null");
  _refuser = udpSocket();
  sockaddr_in bound{};
  socklen_t length = sizeof bound;
  if (_refuser >= 0 && getsockname(_refuser, reinterpret_cast<sockaddr*>(&bound), &length) == 0) {
    setenv("YQZA_DCH_PORT", std::to_string(ntohs(bound.sin_port)).c_str(), 1);
    _refuserThread = std::thread([this] { refuseClientRequests(); });
  }
  // Should a call still find no answer, it gives up soon.
  if (!getenv("YQZA_DCH_TIMEOUT")) {
    setenv("YQZA_DCH_TIMEOUT", "1", 1);
    _setTimeout = true;
  }
  QTR1_Reload();
  dchSetSleepHook(noSleep);
}

HubSeamHarness::~HubSeamHarness() {
  _stopping = true;
  if (_refuserThread.joinable()) _refuserThread.join();
  if (_refuser >= 0) close(_refuser);
  if (_setTimeout) unsetenv("YQZA_DCH_TIMEOUT");
  dchSetSleepHook(nullptr);
}

void HubSeamHarness::refuseClientRequests() {
  const int32_t refused = -1;
  char reply[32] = {};
  YQZ0_FormatDataField(reply, reply + 4, DCH_status, &refused, 4, 0);
  const size_t replyLength = YQZ0_MessageLength(reply);
  std::vector<char> buf(65536);
  while (!_stopping) {
    if (!waitReadable(_refuser, 100)) continue;
    sockaddr_in from{};
    socklen_t fromLength = sizeof from;
    const ssize_t n = recvfrom(_refuser, buf.data(), buf.size(), MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from),
                               &fromLength);
    if (n > 0) sendto(_refuser, reply, replyLength, 0, reinterpret_cast<sockaddr*>(&from), fromLength);
  }
}

bool HubSeamHarness::runOne(const uint8_t* data, size_t size, HubFuzzOutcome* outcome) {
  *outcome = HubFuzzOutcome();
  if (size > kMaxInput) size = kMaxInput;
  if (!hubFuzzCheckFieldWalk(data, size, &outcome->failure)) return false;
  if (size == 0) return true;
  SeamSession session(outcome);
  for (std::string& message : hubFuzzSplitMessages(data, size))
    if (!session.deliver(std::move(message), false)) return false;
  if (!session.deliver(std::string(reinterpret_cast<const char*>(data), size), true)) return false;
  return session.deliver(std::string(DCH_DISCONNECT, DCH_CONTROL_LENGTH(DCH_DISCONNECT)), false, true);
}
