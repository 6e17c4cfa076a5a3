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
#include "ipcSock.h"
#include "qtr1.h"
#include "yqz0.h"

namespace {

// Bound on every wait for the hub: far above any honest answer time, even
// on a loaded machine under the sanitizers.
constexpr int kAnswerWaitMs = 20000;

void noSleep(unsigned) {}

// An offline request without its handle: refused with a status reply, and
// changes nothing in the hub.
const std::string kPing = [] {
  const int16_t type = static_cast<int16_t>(DCH_dp_offline);
  char message[32] = {};
  YQZ0_FormatDataField(message, message + 4, DCH_requestType, &type, 2, 0);
  return std::string(message, YQZ0_MessageLength(message));
}();

sockaddr_in loopback(uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  return a;
}

// A loopback port free for both TCP and UDP at the moment of asking.
uint16_t freePort() {
  for (int attempt = 0; attempt < 100; ++attempt) {
    const int t = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = loopback(0);
    socklen_t len = sizeof a;
    const bool bound = bind(t, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
                       getsockname(t, reinterpret_cast<sockaddr*>(&a), &len) == 0;
    const int u = socket(AF_INET, SOCK_DGRAM, 0);
    const bool both = bound && bind(u, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(t);
    close(u);
    if (both) return ntohs(a.sin_port);
  }
  return 0;
}

int udpSocket() {
  const int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in a = loopback(0);
  if (s >= 0 && bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(s);
    return -1;
  }
  return s;
}

int msLeft(std::chrono::steady_clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

bool waitReadable(int fd, int timeoutMs) {
  pollfd p = {fd, POLLIN, 0};
  return poll(&p, 1, timeoutMs) > 0;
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
  if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&hub), sizeof hub) != 0) {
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
