// The server side: registrations, sockets, rpc__listen with its receiver,
// acceptor, connection and worker threads, at-most-once bookkeeping.
#include <arpa/inet.h>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "internal.h"
#include "qtr1.h"
#include "yrp_test.h"

QTR1_UNIT("yrp", "01.00");

using namespace yrp;

namespace {

// kOfferedReplySize is the stack buffer each call offers its stub for the reply; kMaxQueuedCalls
// caps the calls waiting for a slot.
enum : uint32_t { kOfferedReplySize = 1024, kMaxQueuedCalls = 4096 };

// An empty body still takes one fragment; a body of 2×kFragmentSize+1 bytes takes 3.
uint32_t fragmentCount(uint32_t n) { return n == 0 ? 1 : (n + kFragmentSize - 1) / kFragmentSize; }
// Fragment f carries kFragmentSize bytes, except the last, which carries the rest, and any
// fragment past the end, which carries 0. The 64-bit start keeps f×kFragmentSize from overflowing.
uint32_t fragmentBytes(uint32_t total, uint32_t f) {
  uint64_t start = static_cast<uint64_t>(f) * kFragmentSize;
  uint64_t left = total > start ? total - start : 0;
  return static_cast<uint32_t>(left < kFragmentSize ? left : uint64_t{kFragmentSize});
}

// ---- Registrations ----

struct Manager {
  // One manager: the stub table and entry vector for objects of `type`.
  uuid__t type;
  const rpc__server_stub_t* stubs;
  void* epv;
};
struct Interface {
  const rpc__if_spec_t* spec;
  uuid__t id;
  uint32_t vers;
  uint16_t opcnt;
  std::vector<Manager> managers;
};

// Guards the interface and object tables.
std::mutex g_regMutex;
std::vector<Interface> g_interfaces;
std::vector<std::pair<uuid__t, uuid__t>> g_objects;  // object, type

// A nonzero reject is the status the caller gets instead of a run; otherwise stub and epv are what
// runCall invokes.
struct Dispatch {
  status__t reject = 0;
  rpc__server_stub_t stub = nullptr;
  void* epv = nullptr;
};

// The object's registered type selects the manager, and an unregistered object uses the nil type.
// A wrong version or an opnum at or past opcnt is rejected. A missing manager gives
// rpc__s_unknown_if, and a null stub gives rpc__s_op_rng_error.
Dispatch lookup(const Header& h) {
  Dispatch d;
  std::lock_guard<std::mutex> lock(g_regMutex);
  uuid__t type = uuid__nil;
  for (auto& o : g_objects)
    if (uuid__equal(&o.first, &h.object)) type = o.second;
  for (Interface& i : g_interfaces) {
    if (!uuid__equal(&i.id, &h.interfaceId)) continue;
    if (i.vers != h.interfaceVersion) {
      d.reject = rpc__s_wrong_version;
      return d;
    }
    if (h.opnum >= i.opcnt) {
      d.reject = rpc__s_op_rng_error;
      return d;
    }
    for (Manager& m : i.managers) {
      if (uuid__equal(&m.type, &type)) {
        d.stub = m.stubs[h.opnum];
        d.epv = m.epv;
        if (d.stub == nullptr) d.reject = rpc__s_op_rng_error;
        return d;
      }
    }
  }
  d.reject = rpc__s_unknown_if;
  return d;
}

// ---- Sockets ----

struct OpenSocket {
  // A bound socket of one family, with the address it is bound to.
  uint32_t family;
  int fd;
  socket__addr_t addr;
};
// Sockets stay in this list; rpc__listen serves a copy of it.
std::mutex g_sockMutex;
std::vector<OpenSocket> g_sockets;

// Opens and binds one socket: socket__ip_pipe gives a listening TCP socket, and any other valid
// family a UDP socket.
void openSocket(uint32_t family, uint32_t port, socket__addr_t* addr, uint32_t* addrLength,
                status__t* st) {
  *st = 0;
  if (!socket__valid_family(family)) {
    *st = socket__s_bad_family;
    return;
  }
  bool stream = family == socket__ip_pipe;
  int fd = socket(AF_INET, (stream ? SOCK_STREAM : SOCK_DGRAM) | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    *st = socket__s_bind_failed;
    return;
  }
  if (stream) {
    int one = 1;
    // Lets a well-known port be bound again while old connections on it linger.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
  } else {
    // An 8 MiB receive buffer (8 << 20 bytes) holds bursts of fragments.
    int size = 8 << 20;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof(size));
  }
  sockaddr_in sin{};
  sin.sin_family = AF_INET;
  sin.sin_port = htons(static_cast<uint16_t>(port));
  sin.sin_addr.s_addr = settings().bindAddress;
  if (bind(fd, reinterpret_cast<sockaddr*>(&sin), sizeof(sin)) < 0 ||
      (stream && listen(fd, 128) < 0)) {
    *st = errno == EADDRINUSE ? socket__s_port_in_use : socket__s_bind_failed;
    // Closes only after errno has been read into the status.
    close(fd);
    return;
  }
  socklen_t len = sizeof(sin);
  // Reads the port back, since the kernel picks it when `port` is 0.
  getsockname(fd, reinterpret_cast<sockaddr*>(&sin), &len);
  OpenSocket s{family, fd, {}};
  fromSockaddr(family, sin, &s.addr, nullptr);
  {
    std::lock_guard<std::mutex> lock(g_sockMutex);
    g_sockets.push_back(s);
  }
  if (addr != nullptr) *addr = s.addr;
  if (addrLength != nullptr) *addrLength = socket__addr_len;
}

// ---- Listening ----

struct DgSocket;
struct Conn;

// A complete request waiting for or running in a worker.
struct Call {
  Header header;
  uint8_t* packet = nullptr;  // body at + D; owned
  Dispatch dispatch;
  sockaddr_in peer{};
  // Stream calls set socket__ip_pipe; the peer address is reported in this family.
  uint32_t family = socket__internet;
  // Datagram calls set dg and entry, and stream calls set conn; runCall answers on the stream when
  // conn is set, else on the datagram socket.
  DgSocket* dg = nullptr;
  // Shared, so an entry evicted while its call runs stays alive for the answer.
  std::shared_ptr<struct Entry> entry;
  std::shared_ptr<Conn> conn;
  ~Call() { free(packet); }
};

// What a datagram socket remembers of one activity.
struct Entry {
  // Receiving: the current call's fragments are arriving. Running: a worker has the call. Done: it
  // was answered or rejected, or reset so that a retransmission starts afresh.
  enum State { kReceiving, kRunning, kDone } state = kReceiving;
  // The activity's current call number; newer numbers are found by signed difference, so it may
  // wrap.
  uint32_t sequence = 0;
  Header header;
  uint8_t* packet = nullptr;  // reassembly, body at + D
  // Counts toward the socket's reassemblyBytes only while packet is held.
  uint32_t bodyLength = 0;
  std::vector<bool> have;
  // count is how many distinct fragments arrived; gapFree is the first missing one, with every
  // fragment below it in.
  uint32_t count = 0, gapFree = 0;
  sockaddr_in peer{};
  // Milliseconds of the last datagram for this entry; sweeping and eviction go by it.
  uint64_t touched = 0;
  // The kept answer: its header and body.
  bool kept = false;
  Header answer;
  std::vector<uint8_t> answerBody;
  bool bigActive = false;  // a multi-fragment reply is being sent
  // Acknowledgements of that reply.
  uint32_t acked = 0, ackBits = 0;
  bool superseded = false;  // forgotten: its sender stops
  ~Entry() { free(packet); }
  // Bit i tells that fragment gapFree+1+i arrived, for up to 32 fragments. With have =
  // 1,1,0,1,0,1, gapFree is 2, and fragments 3 and 5 set bits 0 and 2, giving 5.
  uint32_t bitmap() const {
    uint32_t bits = 0;
    for (uint32_t i = 0; i < 32 && gapFree + 1 + i < have.size(); ++i)
      if (have[gapFree + 1 + i]) bits |= 1u << i;
    return bits;
  }
};

// One accepted stream connection, shared by its reader and the calls it started; the descriptor
// closes when the last of them lets go.
struct Conn {
  int fd;
  sockaddr_in peer{};
  // Serializes the writing of whole frames on the stream.
  std::mutex writeMutex;
  explicit Conn(int f) : fd(f) {
    socklen_t len = sizeof(peer);
    // The peer address is read once, at acceptance.
    getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len);
  }
  ~Conn() { close(fd); }
};

// Calls run on the thread that received them while a slot is free; when
// none is, they queue and the thread that frees a slot runs them first.
struct ListenState {
  std::mutex mutex;
  std::condition_variable slotFree;  // a slot came free, or stopping
  std::condition_variable idle;      // every slot free and nothing queued
  // slots is maxCalls; freeSlots is how many of them are not running a call.
  uint32_t slots = 0, freeSlots = 0;
  std::atomic<bool> exiting{false};  // datagram threads end
  std::condition_variable connsDone;  // the last stream connection ended
  // Only datagram readers queue; stream readers wait for a slot instead.
  std::deque<std::unique_ptr<Call>> queue;
  // Set once stop is signalled: startCall refuses, and datagram requests are dropped.
  bool stopping = false;
  // Only one rpc__listen runs at a time.
  bool listening = false;
  int stopFd = -1;  // stop taking calls
  int connections = 0;  // stream connections being read
} g_listen;

// The stop descriptor is made once, by whichever of rpc__listen and YRP_StopListen comes first, so
// a stop asked for before listening still counts.
std::once_flag g_fdOnce;
void makeFds() {
  g_listen.stopFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
}
// Adds 1 to the eventfd counter, making it readable until drained; a failed write is ignored.
void signalFd(int fd) {
  uint64_t one = 1;
  ssize_t r = write(fd, &one, sizeof(one));
  (void)r;
}
// The eventfd is non-blocking: one read takes the whole counter and the next fails, which ends the
// loop.
void drainFd(int fd) {
  uint64_t v;
  while (read(fd, &v, sizeof(v)) > 0) {
  }
}

void runCall(Call& call);

// Runs the queued calls, then frees the caller's slot.
void finishCall() {
  // The slot stays taken while queued calls run. Each call is taken off the queue under the mutex
  // and run without it, and the slot is freed only once the queue is empty.
  for (;;) {
    std::unique_lock<std::mutex> lock(g_listen.mutex);
    if (g_listen.queue.empty()) {
      ++g_listen.freeSlots;
      g_listen.slotFree.notify_one();
      // The queue is empty here, so all slots free means idle.
      if (g_listen.freeSlots == g_listen.slots) g_listen.idle.notify_all();
      return;
    }
    std::unique_ptr<Call> next = std::move(g_listen.queue.front());
    g_listen.queue.pop_front();
    lock.unlock();
    runCall(*next);
  }
}

// Runs `call` on this thread in a free slot; without one it waits (`wait`)
// or queues it. False when the call was refused: stopping, or a full queue.
bool startCall(std::unique_ptr<Call> call, bool wait) {
  {
    std::unique_lock<std::mutex> lock(g_listen.mutex);
    if (g_listen.stopping) return false;
    // Datagram readers (wait false) queue when no slot is free, up to kMaxQueuedCalls; stream
    // readers block until a slot is free.
    if (g_listen.freeSlots == 0 && !wait) {
      if (g_listen.queue.size() >= kMaxQueuedCalls) return false;
      g_listen.queue.push_back(std::move(call));
      return true;
    }
    g_listen.slotFree.wait(lock, [] { return g_listen.freeSlots > 0 || g_listen.stopping; });
    // Woken by stopping with no slot free: refused.
    if (g_listen.freeSlots == 0) return false;
    --g_listen.freeSlots;
  }
  runCall(*call);
  // The call is freed before the queue is served, which releases its packet and its hold on the
  // entry or connection.
  call.reset();
  finishCall();
  return true;
}

// One datagram socket's state, shared by all its reader threads and by the workers answering its
// calls.
struct DgSocket {
  int fd;
  std::mutex mutex;  // guards entries and every Entry in it
  std::condition_variable acks;  // reply senders: an ack or a new call arrived
  // Activities by UUID, with the UUID split into two 64-bit halves as the key.
  std::map<std::pair<uint64_t, uint64_t>, std::shared_ptr<Entry>> entries;
  // Sum of bodyLength over entries holding a reassembly buffer, kept under kReassemblyBodies ×
  // maxBody.
  uint64_t reassemblyBytes = 0;
  // When the last sweep ran; the compare-exchange lets only one thread sweep per second.
  std::atomic<uint64_t> lastSweep{0};
};

// Ports and addresses are both in network order, so they compare as they are.
bool samePeer(const sockaddr_in& a, const sockaddr_in& b) {
  return a.sin_port == b.sin_port && a.sin_addr.s_addr == b.sin_addr.s_addr;
}

// The halves are taken in memory order; the map needs only a consistent order, not a meaningful
// one.
std::pair<uint64_t, uint64_t> key(const uuid__t& u) {
  std::pair<uint64_t, uint64_t> k;
  memcpy(&k.first, &u, 8);
  memcpy(&k.second, reinterpret_cast<const uint8_t*>(&u) + 8, 8);
  return k;
}

// Answers with the request's header and a single-fragment body holding one 4-byte status.
void sendStatusPacket(int fd, const sockaddr_in& to, const Header& req, uint8_t type,
                      status__t st) {
  Header h = req;
  h.type = type;
  h.label = rpc__local_label;
  h.fragment = 0;
  h.bodyLength = h.extra = 4;
  uint8_t body[4];
  putStatus(st, body);
  sendDatagram(fd, &to, h, body, 4);
}

// The fragment field carries gapFree, the count of fragments received from 0 without a gap, and
// extra carries the bitmap above it.
void sendAckPacket(int fd, const Entry& e) {
  Header h = e.header;
  h.type = kAck;
  h.label = rpc__local_label;
  h.fragment = e.gapFree;
  h.extra = e.bitmap();
  sendDatagram(fd, &e.peer, h, nullptr, 0);
}

void resendKept(int fd, const Entry& e) {
  sendDatagram(fd, &e.peer, e.answer, e.answerBody.data(), e.answerBody.size());
}

// Returns the buffer's bytes to the socket's budget; does nothing when there is no buffer.
void dropReassembly(DgSocket* s, Entry& e) {
  if (e.packet != nullptr) {
    s->reassemblyBytes -= e.bodyLength;
    free(e.packet);
    e.packet = nullptr;
  }
}

// Makes room for a new activity: forgets the one untouched the longest that
// is not running.
bool evictOne(DgSocket* s) {
  auto victim = s->entries.end();
  for (auto it = s->entries.begin(); it != s->entries.end(); ++it) {
    // Running entries are skipped, since a worker will still answer through them.
    if (it->second->state == Entry::kRunning) continue;
    if (victim == s->entries.end() || it->second->touched < victim->second->touched) victim = it;
  }
  // Every entry is running, so nothing can be forgotten and the new activity is dropped.
  if (victim == s->entries.end()) return false;
  dropReassembly(s, *victim->second);
  // superseded and the notify stop any sendBigReply still sending for this entry.
  victim->second->superseded = true;
  s->acks.notify_all();
  s->entries.erase(victim);
  return true;
}

// Takes one request datagram; returns the call once its body is complete.
std::unique_ptr<Call> onRequest(DgSocket* s, const Header& h, const uint8_t* data,
                                uint32_t dataLength, const sockaddr_in& from) {
  const Settings& cfg = settings();
  // A bad label or an oversized body is refused at once, before any entry exists.
  if (!rpc__label_supported(h.label)) {
    sendStatusPacket(s->fd, from, h, kReject, rpc__s_bad_label);
    return nullptr;
  }
  if (h.bodyLength > cfg.maxBody) {
    sendStatusPacket(s->fd, from, h, kReject, rpc__s_body_too_big);
    return nullptr;
  }
  uint32_t nfrag = fragmentCount(h.bodyLength);
  // Each fragment must be in range, claim exactly its expected size and carry that many bytes. A
  // body of kFragmentSize+10 bytes has 2 fragments, and fragment 1 must have an extra and data of
  // 10.
  if (h.fragment >= nfrag || h.extra != fragmentBytes(h.bodyLength, h.fragment) ||
      dataLength != h.extra) {
    counters().hostile++;
    return nullptr;
  }
  std::lock_guard<std::mutex> lock(s->mutex);
  auto k = key(h.activity);
  auto it = s->entries.find(k);
  if (it == s->entries.end()) {
    // A full table forgets its oldest idle activity. With none to forget, the datagram is dropped
    // and the caller's retransmission tries again.
    if (s->entries.size() >= kMaxActivities && !evictOne(s)) {
      counters().noRoom++;
      return nullptr;  // it retries
    }
    it = s->entries.emplace(k, std::make_shared<Entry>()).first;
    // A new entry starts done and one sequence behind, so the incoming call counts as new below.
    it->second->sequence = h.sequence - 1;
    it->second->state = Entry::kDone;
  }
  Entry& e = *it->second;
  // While a call is in progress, only its own peer may send for the activity; once it is done, any
  // address may start the next call.
  if (e.state != Entry::kDone && !samePeer(e.peer, from)) {
    counters().hostile++;  // another sender claims the activity
    return nullptr;
  }
  e.touched = nowMs();
  // The signed difference copes with wrap: an entry at 7 and a datagram at 5 give -2, an old call
  // that is ignored; an entry at 0xFFFFFFFF and a datagram at 0 give 1, a new one.
  if (static_cast<int32_t>(h.sequence - e.sequence) < 0) return nullptr;  // an old call
  if (h.sequence == e.sequence) {
    // A repeat of a running call gets a working packet once every fragment is in, so the caller
    // keeps waiting.
    if (e.state == Entry::kRunning) {
      if (e.count == e.have.size()) {
        Header w = h;
        w.type = kWorking;
        w.label = rpc__local_label;
        w.bodyLength = w.extra = 0;
        sendDatagram(s->fd, &from, w, nullptr, 0);
      }
      return nullptr;
    }
    // A repeat of a finished call gets the kept answer. With nothing kept, an idempotent call that
    // is not still sending a big reply falls through and runs again; anything else is ignored.
    if (e.state == Entry::kDone) {
      if (e.kept) resendKept(s->fd, e);
      if (e.kept || !(h.flags & kFlagIdempotent) || e.bigActive) return nullptr;
    }
  }
  // Reached for a newer sequence or a rerun of a done call; the entry is reset to receive the new
  // call from this peer.
  if (h.sequence != e.sequence || e.state == Entry::kDone) {
    // A new call on the activity ends what was kept of the last one.
    dropReassembly(s, e);
    e.kept = false;
    e.answerBody.clear();
    e.bigActive = false;
    e.sequence = h.sequence;
    s->acks.notify_all();  // a sender of the last reply stops
    e.state = Entry::kReceiving;
    e.header = h;
    e.peer = from;
    e.bodyLength = h.bodyLength;
    e.have.assign(nfrag, false);
    e.count = e.gapFree = 0;
    e.acked = e.ackBits = 0;
    // Over the reassembly budget, the entry goes back to done and one sequence behind, so a
    // retransmission is taken as new.
    if (s->reassemblyBytes + h.bodyLength > kReassemblyBodies * cfg.maxBody) {
      counters().noRoom++;
      e.state = Entry::kDone;  // no room now; the caller's retransmission tries again
      e.sequence = h.sequence - 1;
      return nullptr;
    }
    e.packet = static_cast<uint8_t*>(malloc(static_cast<size_t>(kHeaderSize) + h.bodyLength));
    if (e.packet == nullptr) {
      e.state = Entry::kDone;
      e.sequence = h.sequence - 1;
      return nullptr;
    }
    s->reassemblyBytes += h.bodyLength;
  }
  // Every fragment must agree with the first one on body length, interface and operation.
  if (e.header.bodyLength != h.bodyLength || !uuid__equal(&e.header.interfaceId, &h.interfaceId) ||
      e.header.opnum != h.opnum) {
    counters().hostile++;  // a fragment that lies about its call
    return nullptr;
  }
  // A duplicate fragment is not copied again.
  if (!e.have[h.fragment]) {
    e.have[h.fragment] = true;
    ++e.count;
    while (e.gapFree < e.have.size() && e.have[e.gapFree]) ++e.gapFree;
    // Fragment f goes at f × kFragmentSize into the body, which starts after room for a header.
    if (dataLength != 0)
      memcpy(e.packet + kHeaderSize + static_cast<size_t>(h.fragment) * kFragmentSize, data,
             dataLength);
  }
  // Every fragment of a multi-fragment request is acknowledged, duplicates included, so the caller
  // learns what to resend.
  if (nfrag > 1) sendAckPacket(s->fd, e);
  if (e.count != e.have.size()) return nullptr;
  auto call = std::make_unique<Call>();
  call->header = e.header;
  // The buffer moves to the call and leaves the reassembly budget.
  call->packet = e.packet;
  call->peer = e.peer;
  call->dg = s;
  call->entry = it->second;
  s->reassemblyBytes -= e.bodyLength;
  e.packet = nullptr;
  call->dispatch = lookup(e.header);
  // A rejection is kept as the answer, so repeats of the call get it again.
  if (call->dispatch.reject != 0) {
    e.state = Entry::kDone;
    e.kept = true;
    e.answer = e.header;
    e.answer.type = kReject;
    e.answer.label = rpc__local_label;
    e.answer.fragment = 0;
    e.answer.bodyLength = e.answer.extra = 4;
    e.answerBody.assign(4, 0);
    putStatus(call->dispatch.reject, e.answerBody.data());
    resendKept(s->fd, e);
    return nullptr;
  }
  e.state = Entry::kRunning;
  return call;
}

// A call that was not started: a retransmission may try it again.
void abandon(DgSocket* s, const std::shared_ptr<Entry>& e, uint32_t sequence) {
  std::lock_guard<std::mutex> lock(s->mutex);
  // Acts only if the entry still holds that call, not yet started; the sequence is set back so the
  // retransmission is taken as a new call.
  if (e->sequence == sequence && e->state == Entry::kRunning) {
    e->state = Entry::kDone;
    e->sequence = sequence - 1;
  }
}

void onAck(DgSocket* s, const Header& h, const sockaddr_in& from) {
  std::lock_guard<std::mutex> lock(s->mutex);
  auto it = s->entries.find(key(h.activity));
  // Ignores acknowledgements for unknown activities, other calls or other peers.
  if (it == s->entries.end() || it->second->sequence != h.sequence ||
      !samePeer(it->second->peer, from))
    return;
  Entry& e = *it->second;
  e.touched = nowMs();
  // Acknowledgements only move forward: an equal one may bring new bits, and an older one is
  // stale.
  if (h.fragment >= e.acked) {
    e.acked = h.fragment;
    e.ackBits = h.extra;
  }
  s->acks.notify_all();
}

void sweep(DgSocket* s) {
  const uint64_t now = nowMs();
  std::lock_guard<std::mutex> lock(s->mutex);
  for (auto it = s->entries.begin(); it != s->entries.end();) {
    Entry& e = *it->second;
    // Done entries are forgotten after kKeptReplyMs and receiving ones after the communication
    // time-out; running entries and those still sending a big reply stay.
    bool old = (e.state == Entry::kDone && now - e.touched >= kKeptReplyMs) ||
               (e.state == Entry::kReceiving && now - e.touched >= settings().commTimeoutMs);
    if (old && !e.bigActive) {
      dropReassembly(s, e);
      it = s->entries.erase(it);
    } else {
      ++it;
    }
  }
}

// One of the threads that read a datagram socket: blocking reads (one thread
// woken per datagram), each with a short time-out to see the exit flag.
void datagramThread(DgSocket* s) {
  // One byte more than the largest valid datagram: with MSG_TRUNC, a length that reaches the
  // buffer's size marks an oversized datagram.
  std::vector<uint8_t> buffer(kHeaderSize + kFragmentSize + 1);
  while (!g_listen.exiting) {
    uint64_t now = nowMs(), last = s->lastSweep;
    // At most one sweep per second per socket, run by the only thread whose compare-exchange
    // succeeds.
    if (now - last >= 1000 && s->lastSweep.compare_exchange_strong(last, now)) sweep(s);
    sockaddr_in from{};
    socklen_t fromLength = sizeof(from);
    ssize_t n = recvfrom(s->fd, buffer.data(), buffer.size(), MSG_TRUNC,
                         reinterpret_cast<sockaddr*>(&from), &fromLength);
    // A read time-out (200 ms, set by rpc__listen) lands here, and the loop rechecks the exit
    // flag.
    if (n < 0) continue;
    counters().received++;
    Header h;
    if (static_cast<size_t>(n) >= buffer.size() || !decodeHeader(buffer.data(), n, &h)) {
      counters().hostile++;
      continue;
    }
    uint32_t dataLength = static_cast<uint32_t>(n) - kHeaderSize;
    if (h.type == kRequest) {
      bool stopping;
      {
        std::lock_guard<std::mutex> lock(g_listen.mutex);
        stopping = g_listen.stopping;
      }
      // While stopping, requests are dropped but acknowledgements are still handled, so replies
      // being sent can finish.
      if (stopping) continue;
      std::unique_ptr<Call> call = onRequest(s, h, buffer.data() + kHeaderSize, dataLength, from);
      if (call) {
        std::shared_ptr<Entry> entry = call->entry;
        uint32_t sequence = call->header.sequence;
        // A refused call is abandoned so that a retransmission can try it again.
        if (!startCall(std::move(call), false)) abandon(s, entry, sequence);
      }
    } else if (h.type == kAck) {
      onAck(s, h, from);
    } else {
      counters().hostile++;
    }
  }
}

// Sends a reply of several fragments, resending what the caller has not
// acknowledged; gives up when the caller falls silent or starts a new call.
void sendBigReply(DgSocket* s, const std::shared_ptr<Entry>& entry, const sockaddr_in& to,
                  const Header& answer, const uint8_t* body) {
  const uint32_t nfrag = fragmentCount(answer.bodyLength);
  auto sendOne = [&](uint32_t f) {
    Header h = answer;
    h.fragment = f;
    h.extra = fragmentBytes(answer.bodyLength, f);
    sendDatagram(s->fd, &to, h, body + static_cast<size_t>(f) * kFragmentSize, h.extra);
  };
  // next is the first fragment never sent; rto is the wait before resending, doubled after each
  // silence up to kMaxRetransmitMs.
  uint32_t next = 0, rto = kFirstRetransmitMs;
  uint64_t lastHeard = nowMs();
  const uint32_t seq = answer.sequence;
  std::unique_lock<std::mutex> lock(s->mutex);
  auto gone = [&] { return entry->superseded || entry->sequence != seq; };
  // Done once the caller has every fragment from 0 without a gap.
  while (!gone() && entry->acked < nfrag) {
    uint32_t acked = entry->acked, bits = entry->ackBits;
    // Sends up to kWindow fragments past the acknowledged point.
    uint32_t until = acked + kWindow < nfrag ? acked + kWindow : nfrag;
    std::vector<uint32_t> toSend;
    while (next < until) toSend.push_back(next++);
    lock.unlock();
    for (uint32_t f : toSend) sendOne(f);
    lock.lock();
    uint32_t before = entry->acked;
    // Any change in the acknowledgement, or the call being gone, counts as hearing from the caller
    // and resets the wait.
    bool heard = s->acks.wait_for(lock, std::chrono::milliseconds(rto), [&] {
      return gone() || entry->acked != before || entry->ackBits != bits;
    });
    if (heard) {
      lastHeard = nowMs();
      rto = kFirstRetransmitMs;
      continue;
    }
    // Gives up when the caller has been silent for the communication time-out.
    if (nowMs() - lastHeard >= settings().commTimeoutMs) break;
    // Resend every unacknowledged fragment already sent in the window.
    acked = entry->acked;
    bits = entry->ackBits;
    std::vector<uint32_t> again;
    // Bit f-acked-1 of the bitmap says fragment f arrived, the same layout as Entry::bitmap, and
    // fragment acked itself is always resent. With acked 4, bits 0b10 and next 8, fragments 4, 5
    // and 7 go again, and 6 does not.
    for (uint32_t f = acked; f < next; ++f) {
      uint32_t bit = f - acked - 1;
      if (f > acked && bit < 32 && (bits & (1u << bit))) continue;
      again.push_back(f);
    }
    lock.unlock();
    for (uint32_t f : again) sendOne(f);
    lock.lock();
    // Each silence doubles the wait, up to the cap.
    rto = rto * 2 > kMaxRetransmitMs ? kMaxRetransmitMs : rto * 2;
  }
}

void answerDatagram(Call& call, uint8_t type, uint32_t label, uint8_t* body, uint32_t length,
                    bool ownBody) {
  DgSocket* s = call.dg;
  Header answer = call.header;
  answer.type = type;
  answer.label = label;
  answer.fragment = 0;
  answer.bodyLength = length;
  answer.extra = fragmentBytes(length, 0);
  // Idempotent calls keep no answer, so a repeat runs them again.
  bool idempotent = (call.header.flags & kFlagIdempotent) != 0;
  std::shared_ptr<Entry> e = call.entry;
  // A single-fragment answer is recorded and sent once; repeats of a non-idempotent call get it
  // from the entry.
  if (length <= kFragmentSize) {
    {
      std::lock_guard<std::mutex> lock(s->mutex);
      e->state = Entry::kDone;
      e->touched = nowMs();
      e->answer = answer;
      e->kept = !idempotent;
      e->answerBody.assign(body, body + length);
    }
    sendDatagram(s->fd, &call.peer, answer, body, length);
    // An owned body lies kHeaderSize bytes into its packet, and that packet is what gets freed.
    if (ownBody) free(body - kHeaderSize);
    return;
  }
  // A multi-fragment answer must outlive the caller's buffer: an owned packet is used as it is,
  // and anything else is copied.
  uint8_t* packet = body - kHeaderSize;
  if (!ownBody) {
    packet = static_cast<uint8_t*>(malloc(static_cast<size_t>(kHeaderSize) + length));
    if (packet == nullptr) return;
    memcpy(packet + kHeaderSize, body, length);
  }
  {
    std::lock_guard<std::mutex> lock(s->mutex);
    e->state = Entry::kDone;
    e->kept = false;  // repeats meanwhile are answered by the sender's resends
    e->bigActive = true;
    e->acked = e->ackBits = 0;
  }
  sendBigReply(s, e, call.peer, answer, packet + kHeaderSize);
  {
    std::lock_guard<std::mutex> lock(s->mutex);
    // A new call on the activity has already cleared the flag, so only the same call clears it
    // here.
    if (e->sequence == answer.sequence) e->bigActive = false;
  }
  free(packet);
}

void answerStream(Call& call, uint8_t type, uint32_t label, const uint8_t* body,
                  uint32_t length) {
  Header answer = call.header;
  answer.type = type;
  answer.label = label;
  answer.bodyLength = answer.extra = length;
  // Whole frames go out one at a time; a failed send shuts the connection so its reader ends.
  std::lock_guard<std::mutex> lock(call.conn->writeMutex);
  if (!sendFrame(call.conn->fd, answer, body, length)) shutdown(call.conn->fd, SHUT_RDWR);
}

void runCall(Call& call) {
  ServerHandle handle{};
  // Tells the stub that request and reply bodies start kHeaderSize bytes into their packets.
  handle.data_offset = kHeaderSize;
  handle.magic = kServerMagic;
  fromSockaddr(call.family, call.peer, &handle.peer, &handle.peerLength);
  // The stub may answer in this stack buffer or in a packet of its own.
  uint8_t offered[kOfferedReplySize];
  void* reply = offered;
  uint32_t replyLength = 0;
  uint8_t freeReply = 0;
  status__t st = 0;
  beginStubCall();
  counters().callsRun++;
  try {
    QXE1_Frame frame;
    call.dispatch.stub(&handle, call.packet, call.header.bodyLength, offered, sizeof(offered),
                       call.header.label, call.dispatch.epv, &reply, &replyLength, &freeReply, &st);
  } catch (const QXE1_Exception& ex) {
    // The stub's clean-up releases what it took; the run time touches nothing.
    st = ex.status() != 0 ? ex.status() : rpc__s_server_fault;
    // The exception's own status, or rpc__s_server_fault without one, goes back as a fault, and no
    // reply is used.
    reply = nullptr;
  } catch (...) {
    st = rpc__s_server_fault;
    reply = nullptr;
  }
  uint32_t label = takeReplyLabel();
  // A separate packet marked with freeReply 255 is the run time's to release once the answer is
  // sent.
  bool own = reply != nullptr && freeReply == 255 && reply != offered;
  // A reply over maxBody becomes a fault.
  if (st == 0 && replyLength > settings().maxBody) st = rpc__s_body_too_big;
  if (st != 0 || reply == nullptr) {
    if (own) rpc__free_pkt(reply);
    uint8_t body[4];
    // A null reply with status 0 is also reported as a server fault.
    putStatus(st != 0 ? st : rpc__s_server_fault, body);
    if (call.conn)
      answerStream(call, kFault, rpc__local_label, body, 4);
    else
      answerDatagram(call, kFault, rpc__local_label, body, 4, false);
    return;
  }
  uint8_t* body = static_cast<uint8_t*>(reply) + kHeaderSize;
  if (call.conn) {
    answerStream(call, kReply, label, body, replyLength);
    if (own) rpc__free_pkt(reply);
  } else {
    // answerDatagram takes over an owned packet.
    answerDatagram(call, kReply, label, body, replyLength, own);
  }
}

// Reads frames from one stream connection: a 4-byte big-endian total length, then that many bytes,
// header first.
void connectionReader(std::shared_ptr<Conn> conn) {
  const Settings& cfg = settings();
  for (;;) {
    uint8_t head[4];
    // No time-out between frames; the stop descriptor ends the wait.
    if (readFull(conn->fd, head, 4, -1, g_listen.stopFd) != 0) break;
    uint32_t total;
    memcpy(&total, head, 4);
    total = ntohl(total);
    counters().received++;
    // A total of kHeaderSize+100 gives a 100-byte body; a total below the header size, or a body
    // over maxBody, ends the connection.
    if (total < kHeaderSize || total - kHeaderSize > cfg.maxBody) {
      counters().hostile++;
      break;  // the stream cannot be followed past a lying length
    }
    auto call = std::make_unique<Call>();
    call->packet = static_cast<uint8_t*>(malloc(total));
    if (call->packet == nullptr) break;
    // Once a frame has started, the rest must arrive within the communication time-out.
    int timeout = static_cast<int>(cfg.commTimeoutMs);
    if (readFull(conn->fd, call->packet, total, timeout, g_listen.stopFd) != 0) break;
    Header& h = call->header;
    if (!decodeHeader(call->packet, total, &h) || h.type != kRequest ||
        h.bodyLength != total - kHeaderSize) {
      counters().hostile++;
      break;
    }
    call->family = socket__ip_pipe;
    call->conn = conn;
    call->peer = conn->peer;
    if (!rpc__label_supported(h.label)) {
      call->dispatch.reject = rpc__s_bad_label;
    } else {
      call->dispatch = lookup(h);
    }
    // Rejections are answered on the stream, and reading goes on.
    if (call->dispatch.reject != 0) {
      uint8_t body[4];
      putStatus(call->dispatch.reject, body);
      answerStream(*call, kReject, rpc__local_label, body, 4);
      continue;
    }
    // The call runs on this thread once a slot is free, and queued datagram calls may follow it
    // here. Meanwhile no more of the stream is read, so a connection has one call at a time. A
    // refusal while stopping ends the connection.
    if (!startCall(std::move(call), true)) break;
  }
  std::lock_guard<std::mutex> lock(g_listen.mutex);
  // The last reader to end wakes rpc__listen.
  if (--g_listen.connections == 0) g_listen.connsDone.notify_all();
}

void acceptor(int fd) {
  for (;;) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {g_listen.stopFd, POLLIN, 0}};
    int r = poll(fds, 2, -1);
    if (r < 0 && errno == EINTR) continue;
    // The stop descriptor stays readable until drained, so every acceptor sees it.
    if (r < 0 || (fds[1].revents & POLLIN)) return;
    int c = accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) continue;
    bool full;
    {
      std::lock_guard<std::mutex> lock(g_listen.mutex);
      full = g_listen.connections >= static_cast<int>(kMaxStreamConnections);
    }
    // Past kMaxStreamConnections, a new connection is closed at once.
    if (full) {
      close(c);
      continue;
    }
    int one = 1;
    // Replies are small frames written whole, so they are not held back.
    setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    {
      std::lock_guard<std::mutex> lock(g_listen.mutex);
      g_listen.connections++;
    }
    // Counted before the thread starts, so rpc__listen waits for it.
    std::thread(connectionReader, std::make_shared<Conn>(c)).detach();
  }
}

}  // namespace

// Registering an object again only changes its type.
void rpc__register_object(const uuid__t* object, const uuid__t* type, status__t* st) {
  *st = 0;
  std::lock_guard<std::mutex> lock(g_regMutex);
  for (auto& o : g_objects) {
    if (uuid__equal(&o.first, object)) {
      o.second = *type;
      return;
    }
  }
  g_objects.emplace_back(*object, *type);
}

// A null spec or stub table gives rpc__s_bad_handle.
void rpc__register_mgr(const uuid__t* type, const rpc__if_spec_t* ifspec,
                       const rpc__server_stub_t* stubs, void* mgrEpv, status__t* st) {
  *st = 0;
  if (ifspec == nullptr || stubs == nullptr) {
    *st = rpc__s_bad_handle;
    return;
  }
  std::lock_guard<std::mutex> lock(g_regMutex);
  Interface* found = nullptr;
  for (Interface& i : g_interfaces)
    if (uuid__equal(&i.id, &ifspec->id)) found = &i;
  if (found == nullptr) {
    g_interfaces.push_back(Interface{ifspec, ifspec->id, ifspec->vers, ifspec->opcnt, {}});
    found = &g_interfaces.back();
  }
  // Registering an interface and type again replaces their manager.
  for (Manager& m : found->managers) {
    if (uuid__equal(&m.type, type)) {
      m.stubs = stubs;
      m.epv = mgrEpv;
      found->spec = ifspec;
      return;
    }
  }
  found->managers.push_back(Manager{*type, stubs, mgrEpv});
}

// Removes the interface with all its managers; otherwise the status stays
// rpc__s_if_not_registered.
void rpc__unregister(const rpc__if_spec_t* ifspec, status__t* st) {
  *st = rpc__s_if_not_registered;
  if (ifspec == nullptr) return;
  std::lock_guard<std::mutex> lock(g_regMutex);
  for (auto it = g_interfaces.begin(); it != g_interfaces.end(); ++it) {
    if (uuid__equal(&it->id, &ifspec->id)) {
      g_interfaces.erase(it);
      *st = 0;
      return;
    }
  }
}

// With port 0, the kernel picks the port.
void rpc__use_family(uint32_t family, socket__addr_t* addr, uint32_t* addrLength, status__t* st) {
  openSocket(family, 0, addr, addrLength, st);
}

void rpc__use_family_wk(uint32_t family, const rpc__if_spec_t* ifspec, socket__addr_t* addr,
                        uint32_t* addrLength, status__t* st) {
  // The well-known port comes from the spec's entry for this family; 0 there means there is none.
  int slot = rpc__family_slot(family);
  if (ifspec == nullptr || slot < 0 || !socket__valid_family(family)) {
    *st = socket__s_bad_family;
    return;
  }
  uint32_t port = ifspec->port[slot];
  if (port == 0) {
    *st = rpc__s_no_wk_port;
    return;
  }
  // A port that failWkPort names is reported as in use, and no socket is opened.
  if (failWkPort(port)) {
    *st = socket__s_port_in_use;
    return;
  }
  openSocket(family, port, addr, addrLength, st);
}

// May be called from any thread, before or during rpc__listen; the signal waits in the eventfd
// until a listen drains it.
void YRP_StopListen() {
  std::call_once(g_fdOnce, makeFds);
  signalFd(g_listen.stopFd);
}

void rpc__listen(uint32_t maxCalls, status__t* st) {
  QTR1_FUNCTION("rpc__listen");
  *st = 0;
  std::call_once(g_fdOnce, makeFds);
  std::vector<OpenSocket> sockets;
  {
    std::lock_guard<std::mutex> lock(g_sockMutex);
    // Serves the sockets opened so far; later ones wait for the next listen.
    sockets = g_sockets;
  }
  if (sockets.empty()) {
    *st = rpc__s_no_sockets;
    return;
  }
  {
    std::lock_guard<std::mutex> lock(g_listen.mutex);
    if (g_listen.listening) {
      *st = rpc__s_already_listening;
      return;
    }
    g_listen.listening = true;
    g_listen.stopping = false;
    g_listen.exiting = false;
    // A maxCalls of 0 is taken as 1.
    if (maxCalls == 0) maxCalls = 1;
    g_listen.slots = g_listen.freeSlots = maxCalls;
  }
  std::vector<std::unique_ptr<DgSocket>> dgs;
  std::vector<std::thread> receivers, acceptors;
  for (const OpenSocket& s : sockets) {
    if (s.family == socket__ip_pipe) {
      acceptors.emplace_back(acceptor, s.fd);
    } else {
      dgs.push_back(std::make_unique<DgSocket>());
      dgs.back()->fd = s.fd;
      timeval tv{0, 200000};
      // Reads time out every 200 ms so the readers see the exit flag.
      setsockopt(s.fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
      // One more reader than slots, so that someone answers repeats and
      // acknowledgements while every slot runs a call.
      for (uint32_t i = 0; i <= maxCalls; ++i)
        receivers.emplace_back(datagramThread, dgs.back().get());
    }
  }
  QTR1_TRACE_IF(QTR1_FLOW, "listening on %zu sockets with %u call threads", sockets.size(),
                maxCalls);
  for (;;) {
    pollfd p{g_listen.stopFd, POLLIN, 0};
    // Waits for the stop signal; an interrupted poll simply loops.
    if (poll(&p, 1, -1) > 0 && (p.revents & POLLIN)) break;
  }
  // No new calls; the calls queued and running end, then the readers.
  {
    std::lock_guard<std::mutex> lock(g_listen.mutex);
    // From here startCall refuses; readers waiting for a slot are woken, and with no slot free
    // they are refused.
    g_listen.stopping = true;
    g_listen.slotFree.notify_all();
  }
  for (std::thread& t : acceptors) t.join();
  {
    std::unique_lock<std::mutex> lock(g_listen.mutex);
    // First every stream reader ends, then every running and queued call finishes.
    g_listen.connsDone.wait(lock, [] { return g_listen.connections == 0; });
    g_listen.idle.wait(lock, [] {
      return g_listen.freeSlots == g_listen.slots && g_listen.queue.empty();
    });
  }
  // Datagram readers stop within one read time-out.
  g_listen.exiting = true;
  for (std::thread& t : receivers) t.join();
  // Clears the stop signal so the next rpc__listen waits afresh.
  drainFd(g_listen.stopFd);
  {
    std::lock_guard<std::mutex> lock(g_listen.mutex);
    g_listen.queue.clear();
    g_listen.listening = false;
  }
}
