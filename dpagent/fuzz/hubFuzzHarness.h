// Delivers arbitrary bytes to an in-process hub the way its peers do: over a
// TCP connection as a stream of length-prefixed messages, and as one raw
// datagram on the UDP port (HubFuzzHarness), or straight to the dispatcher's
// message handling (HubSeamHarness). Used by the libFuzzer targets and by the
// corpus replay test, so that both run exactly the same paths.
//
// Every delivery ends at a point where the dispatcher has provably finished
// with the input (the hub closed the connection after its "DP-DISCONNECT";
// a sentinel datagram sent after the input was answered), so inputs never
// overlap and a hub that stops answering is detected within a bounded wait.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

class DCHserver;

// What one input produced.
struct HubFuzzOutcome {
  std::vector<std::string> tcpReplies;  // messages received on the connection
  std::vector<std::string> udpReplies;  // datagrams received for the raw datagram
  int requestsExpectingReply = 0;       // TCP messages whose type the dispatcher answers
  std::string failure;                  // empty when the hub answered as it must
};

class HubFuzzHarness {
 public:
  // Starts a hub on a free loopback port with settings that keep it serving
  // bad input (errors never stop the dispatcher; pauses are skipped; trace
  // goes to /dev/null at every level unless QTR1_TRACE* are set).
  HubFuzzHarness();
  ~HubFuzzHarness();

  HubFuzzHarness(const HubFuzzHarness&) = delete;
  HubFuzzHarness& operator=(const HubFuzzHarness&) = delete;

  bool ready() const { return _ready; }
  uint16_t port() const { return _port; }

  // Runs one input. False, with outcome->failure set, when the field walk
  // broke an invariant or the hub did not answer within the bound.
  bool runOne(const uint8_t* data, size_t size, HubFuzzOutcome* outcome);

  // Inputs longer than this are cut: a TCP message of four read buffers
  // (the hub reads 4,096 bytes at a time) crosses every buffer seam; longer
  // ones add nothing but time. A datagram is read up to its first 4,096.
  static constexpr size_t kMaxInput = 16384;
  // Handle value in an input's field 128 that stands for the handle of the
  // last successful online reply on the same connection.
  static constexpr uint32_t kLastHandle = 0xFFFFFFFFu;

 private:
  bool deliverTcp(const uint8_t* data, size_t size, HubFuzzOutcome* outcome);
  bool deliverUdp(const uint8_t* data, size_t size, HubFuzzOutcome* outcome);

  std::unique_ptr<DCHserver> _hub;
  uint16_t _port = 0;
  int _udpInput = -1;     // sends the raw datagrams, receives their replies
  int _udpSentinel = -1;  // sends the sentinel request after each datagram
  bool _ready = false;
};

// Hands arbitrary bytes straight to DCHserver::processMessage of a hub
// without transport, replies going to a recording endpoint: first the
// input's messages (split as hubFuzzSplitMessages does) in turn as one TCP
// peer sends them, then the whole input as one datagram, then that peer's
// disconnect. Every input gets a fresh hub, so that what it does depends on
// it alone. Each message is an exact-size heap copy, so that a read past the
// received bytes is a sanitizer report.
//
// Checked after every message: each reply is a well-formed message for the
// peer that can receive it (the TCP peer, or the datagram's sender), and a
// request that the dispatcher answers got a status reply as its last one.
class HubSeamHarness {
 public:
  // Settings as HubFuzzHarness. The action table's own calls of the hub
  // client library (when an input brings its group online) go to a stand-in
  // that refuses each at once, instead of to a hub.
  HubSeamHarness();
  ~HubSeamHarness();

  HubSeamHarness(const HubSeamHarness&) = delete;
  HubSeamHarness& operator=(const HubSeamHarness&) = delete;

  bool ready() const { return true; }
  bool runOne(const uint8_t* data, size_t size, HubFuzzOutcome* outcome);

  static constexpr size_t kMaxInput = HubFuzzHarness::kMaxInput;
  // Connection number of the simulated TCP peer.
  static constexpr int kPeerSock = 9;

 private:
  void refuseClientRequests();

  int _refuser = -1;  // UDP socket on the hub client library's port
  std::atomic<bool> _stopping{false};
  std::thread _refuserThread;
  bool _setTimeout = false;
};

// Walks the coded fields of `size` bytes held in a buffer of exactly that
// size and checks the extractor's promises: every value lies inside the
// bytes, the read position moves by exactly header plus value, and the walk
// ends. False with *failure set otherwise.
bool hubFuzzCheckFieldWalk(const uint8_t* data, size_t size, std::string* failure);

// Splits a byte stream into messages by their length prefixes, as a peer
// writes them one after another: a prefix below 5 or beyond the remaining
// bytes is replaced by the remaining bytes. Each piece keeps at least 5 bytes.
std::vector<std::string> hubFuzzSplitMessages(const uint8_t* data, size_t size);
