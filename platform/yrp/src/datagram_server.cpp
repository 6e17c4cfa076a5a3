// The datagram server: fragments, acknowledgements, at-most-once
// bookkeeping of activities and the threads that read a socket.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <mutex>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <vector>

#include "server_internal.h"

using namespace yrp;

namespace yrp {

// What a datagram socket remembers of one activity.
struct Entry {
  enum State { kReceiving, kRunning, kDone } state = kReceiving;
  uint32_t sequence = 0;
  Header header;
  uint8_t* packet = nullptr;  // reassembly, body at + D
  uint32_t bodyLength = 0;
  std::vector<bool> have;
  uint32_t count = 0, gapFree = 0;
  sockaddr_in peer{};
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
  uint32_t bitmap() const {
    uint32_t bits = 0;
    for (uint32_t i = 0; i < 32 && gapFree + 1 + i < have.size(); ++i)
      if (have[gapFree + 1 + i]) bits |= 1u << i;
    return bits;
  }
};

struct DgSocket {
  int fd;
  std::mutex mutex;  // guards entries and every Entry in it
  std::condition_variable acks;  // reply senders: an ack or a new call arrived
  std::map<std::pair<uint64_t, uint64_t>, std::shared_ptr<Entry>> entries;
  uint64_t reassemblyBytes = 0;
  std::atomic<uint64_t> lastSweep{0};

  // Who reads: a thread that answered a call reads on (its caches are warm);
  // while every reader is inside a call, a standby thread starts reading after
  // kTakeOverMs, so repeats and acknowledgements are still answered.
  std::mutex roleMutex;
  std::condition_variable standbyCv;   // the standby thread
  std::condition_variable followerCv;  // the others
  int readers = 0;                     // threads in the read loop
  int busy = 0;                        // of them inside a call
  uint64_t allBusySince = 0;           // when the last free reader went into a call
  uint64_t lastCall = 0;
  bool standbyTaken = false;
  bool standbyIdle = false;            // the standby waits without a time-out
};

}  // namespace yrp

namespace {

enum : uint64_t { kKeepMarginMs = 2000 };

bool samePeer(const sockaddr_in& a, const sockaddr_in& b) {
  return a.sin_port == b.sin_port && a.sin_addr.s_addr == b.sin_addr.s_addr;
}

std::pair<uint64_t, uint64_t> key(const uuid__t& u) {
  std::pair<uint64_t, uint64_t> k;
  memcpy(&k.first, &u, 8);
  memcpy(&k.second, reinterpret_cast<const uint8_t*>(&u) + 8, 8);
  return k;
}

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

void dropReassembly(DgSocket* s, Entry& e) {
  if (e.packet != nullptr) {
    s->reassemblyBytes -= e.bodyLength;
    free(e.packet);
    e.packet = nullptr;
  }
}

// How long after the last repeat of an at-most-once call its answer is
// kept: its caller may send it again until its own time-out has passed since
// it last heard from this server, and forgetting the answer before that
// would let a repeat run the call a second time.
uint64_t keepMs(const Entry& e) {
  const uint64_t caller = e.header.callerTimeoutS != 0 ? e.header.callerTimeoutS * uint64_t{1000}
                                                        : settings().commTimeoutMs;
  return caller + kKeepMarginMs;
}

// True while forgetting `e` could make a repeat run its call again.
bool mustKeep(const Entry& e, uint64_t now) {
  if (e.state == Entry::kRunning) return true;
  return e.state == Entry::kDone && !(e.header.flags & kFlagIdempotent) &&
         now - e.touched < keepMs(e);
}

// Makes room for a new activity: forgets the one untouched the longest that
// is neither running nor the kept answer of a call its caller may repeat.
// False when none can go: the newcomer's caller sends again later.
bool evictOne(DgSocket* s) {
  auto victim = s->entries.end();
  const uint64_t now = nowMs();
  for (auto it = s->entries.begin(); it != s->entries.end(); ++it) {
    if (mustKeep(*it->second, now)) continue;
    if (victim == s->entries.end() || it->second->touched < victim->second->touched) victim = it;
  }
  if (victim == s->entries.end()) return false;
  dropReassembly(s, *victim->second);
  victim->second->superseded = true;
  s->acks.notify_all();
  s->entries.erase(victim);
  return true;
}

// Takes one request datagram; returns the call once its body is complete.
std::unique_ptr<Call> onRequest(DgSocket* s, const Header& h, const uint8_t* data,
                                uint32_t dataLength, const sockaddr_in& from) {
  const Settings& cfg = settings();
  if (!rpc__label_supported(h.label)) {
    sendStatusPacket(s->fd, from, h, kReject, rpc__s_bad_label);
    return nullptr;
  }
  if (h.bodyLength > cfg.maxBody) {
    sendStatusPacket(s->fd, from, h, kReject, rpc__s_body_too_big);
    return nullptr;
  }
  uint32_t nfrag = fragmentCount(h.bodyLength);
  if (h.fragment >= nfrag || h.extra != fragmentBytes(h.bodyLength, h.fragment) ||
      dataLength != h.extra) {
    counters().hostile++;
    return nullptr;
  }
  std::lock_guard<std::mutex> lock(s->mutex);
  auto k = key(h.activity);
  auto it = s->entries.find(k);
  if (it == s->entries.end()) {
    if (s->entries.size() >= kMaxActivities && !evictOne(s)) {
      counters().noRoom++;
      return nullptr;  // it retries
    }
    it = s->entries.emplace(k, std::make_shared<Entry>()).first;
    it->second->sequence = h.sequence - 1;
    it->second->state = Entry::kDone;
  }
  Entry& e = *it->second;
  if (e.state != Entry::kDone && !samePeer(e.peer, from)) {
    counters().hostile++;  // another sender claims the activity
    return nullptr;
  }
  e.touched = nowMs();
  if (static_cast<int32_t>(h.sequence - e.sequence) < 0) return nullptr;  // an old call
  if (h.sequence == e.sequence) {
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
    if (e.state == Entry::kDone) {
      if (e.kept) resendKept(s->fd, e);
      if (e.kept || !(h.flags & kFlagIdempotent) || e.bigActive) return nullptr;
    }
  }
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
  if (e.header.bodyLength != h.bodyLength || !uuid__equal(&e.header.interfaceId, &h.interfaceId) ||
      e.header.opnum != h.opnum) {
    counters().hostile++;  // a fragment that lies about its call
    return nullptr;
  }
  const bool fresh = !e.have[h.fragment];
  const uint32_t gapFreeBefore = e.gapFree;
  if (fresh) {
    e.have[h.fragment] = true;
    ++e.count;
    while (e.gapFree < e.have.size() && e.have[e.gapFree]) ++e.gapFree;
    if (dataLength != 0)
      memcpy(e.packet + kHeaderSize + static_cast<size_t>(h.fragment) * kFragmentSize, data,
             dataLength);
  }
  // The end of a request needs no acknowledgement of its own: the reply or
  // "working" answers it, and an acknowledgement now would only wake the
  // caller while its call starts.
  if (nfrag > 1 && acknowledges(fresh, gapFreeBefore, e.gapFree)) sendAckPacket(s->fd, e);
  if (e.count != e.have.size()) return nullptr;
  auto call = std::make_unique<Call>();
  call->header = e.header;
  call->packet = e.packet;
  call->peer = e.peer;
  call->dg = s;
  call->entry = it->second;
  s->reassemblyBytes -= e.bodyLength;
  e.packet = nullptr;
  call->dispatch = lookup(e.header);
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
  if (e->sequence == sequence && e->state == Entry::kRunning) {
    e->state = Entry::kDone;
    e->sequence = sequence - 1;
  }
}

void onAck(DgSocket* s, const Header& h, const sockaddr_in& from) {
  std::lock_guard<std::mutex> lock(s->mutex);
  auto it = s->entries.find(key(h.activity));
  if (it == s->entries.end() || it->second->sequence != h.sequence ||
      !samePeer(it->second->peer, from))
    return;
  Entry& e = *it->second;
  e.touched = nowMs();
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
    bool old = (e.state == Entry::kDone && now - e.touched >= kKeptReplyMs && !mustKeep(e, now)) ||
               (e.state == Entry::kReceiving && now - e.touched >= settings().commTimeoutMs);
    if (old && !e.bigActive) {
      dropReassembly(s, e);
      it = s->entries.erase(it);
    } else {
      ++it;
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
  uint32_t next = 0, rto = kFirstRetransmitMs;
  uint64_t lastHeard = nowMs();
  const uint32_t seq = answer.sequence;
  std::unique_lock<std::mutex> lock(s->mutex);
  auto gone = [&] { return entry->superseded || entry->sequence != seq; };
  while (!gone() && entry->acked < nfrag) {
    uint32_t acked = entry->acked, bits = entry->ackBits;
    uint32_t until = acked + kWindow < nfrag ? acked + kWindow : nfrag;
    std::vector<uint32_t> toSend;
    while (next < until) toSend.push_back(next++);
    lock.unlock();
    for (uint32_t f : toSend) sendOne(f);
    lock.lock();
    uint32_t before = entry->acked;
    bool heard = s->acks.wait_for(lock, std::chrono::milliseconds(rto), [&] {
      return gone() || entry->acked != before || entry->ackBits != bits;
    });
    if (heard) {
      lastHeard = nowMs();
      rto = kFirstRetransmitMs;
      continue;
    }
    if (nowMs() - lastHeard >= settings().commTimeoutMs) break;
    // Resend every unacknowledged fragment already sent in the window.
    acked = entry->acked;
    bits = entry->ackBits;
    std::vector<uint32_t> again;
    for (uint32_t f = acked; f < next; ++f) {
      uint32_t bit = f - acked - 1;
      if (f > acked && bit < 32 && (bits & (1u << bit))) continue;
      again.push_back(f);
    }
    lock.unlock();
    for (uint32_t f : again) sendOne(f);
    lock.lock();
    rto = rto * 2 > kMaxRetransmitMs ? kMaxRetransmitMs : rto * 2;
  }
}

}  // namespace

DgSocket* yrp::newDatagramSocket(int fd) {
  auto* s = new DgSocket;
  s->fd = fd;
  return s;
}

void yrp::deleteDatagramSocket(DgSocket* s) { delete s; }

void yrp::wakeDatagramThreads(DgSocket* s) {
  std::lock_guard<std::mutex> lock(s->roleMutex);
  s->standbyCv.notify_all();
  s->followerCv.notify_all();
}

namespace {

enum : uint64_t { kTakeOverMs = 1, kStandbyIdleMs = 100 };

// Waits until this thread is to read; false when the listen ends.
bool becomeReader(DgSocket* s) {
  std::unique_lock<std::mutex> lock(s->roleMutex);
  bool standby = false;
  for (;;) {
    if (listenExiting()) {
      if (standby) s->standbyTaken = false;
      return false;
    }
    const uint64_t now = nowMs();
    const bool noFreeReader = s->readers - s->busy <= 0;
    if (noFreeReader && (s->readers == 0 || now - s->allBusySince >= kTakeOverMs)) {
      ++s->readers;
      if (standby) s->standbyTaken = false;
      // A follower woken to be the next standby may read at once instead:
      // then it wakes the next one, or no thread would be left to take over.
      if (!s->standbyTaken) s->followerCv.notify_one();
      return true;
    }
    if (!standby && !s->standbyTaken) standby = s->standbyTaken = true;
    if (!standby) {
      s->followerCv.wait(lock);
    } else if (noFreeReader || now - s->lastCall < kStandbyIdleMs) {
      s->standbyCv.wait_for(lock, std::chrono::milliseconds(kTakeOverMs));
    } else {
      s->standbyIdle = true;
      s->standbyCv.wait(lock);
      s->standbyIdle = false;
    }
  }
}

// `pending`: more datagrams wait, so the standby starts reading at once.
void enterCall(DgSocket* s, bool pending) {
  std::lock_guard<std::mutex> lock(s->roleMutex);
  s->lastCall = nowMs();
  if (++s->busy >= s->readers) s->allBusySince = pending ? 0 : s->lastCall;
  if (s->standbyIdle || (pending && s->busy >= s->readers)) s->standbyCv.notify_one();
}

// True when this thread reads on, false when another reader is free.
bool leaveCall(DgSocket* s) {
  std::lock_guard<std::mutex> lock(s->roleMutex);
  --s->busy;
  if (s->readers - 1 - s->busy > 0) {
    --s->readers;
    return false;
  }
  return true;
}

void leaveReading(DgSocket* s) {
  std::lock_guard<std::mutex> lock(s->roleMutex);
  --s->readers;
}

}  // namespace

// One of the threads of a datagram socket: blocking reads, each with a short
// time-out to see the exit flag, by the threads whose turn it is.
void yrp::datagramThread(DgSocket* s) {
  std::vector<uint8_t> buffer(kHeaderSize + kFragmentSize + 1);
  bool reading = false;
  for (;;) {
    if (!reading && !(reading = becomeReader(s))) return;
    if (listenExiting()) {
      leaveReading(s);
      return;
    }
    uint64_t now = nowMs(), last = s->lastSweep;
    if (now - last >= 1000 && s->lastSweep.compare_exchange_strong(last, now)) sweep(s);
    sockaddr_in from{};
    socklen_t fromLength = sizeof(from);
    ssize_t n = recvfrom(s->fd, buffer.data(), buffer.size(), MSG_TRUNC,
                         reinterpret_cast<sockaddr*>(&from), &fromLength);
    if (n < 0) continue;
    counters().received++;
    Header h;
    if (static_cast<size_t>(n) >= buffer.size() || !decodeHeader(buffer.data(), n, &h)) {
      counters().hostile++;
      continue;
    }
    uint32_t dataLength = static_cast<uint32_t>(n) - kHeaderSize;
    if (h.type == kRequest) {
      if (listenStopping()) continue;
      std::unique_ptr<Call> call = onRequest(s, h, buffer.data() + kHeaderSize, dataLength, from);
      if (call) {
        std::shared_ptr<Entry> entry = call->entry;
        uint32_t sequence = call->header.sequence;
        int pending = 0;
        ioctl(s->fd, FIONREAD, &pending);
        enterCall(s, pending > 0);
        if (call->dispatch.outsideSlots)
          runCallNow(*call);
        else if (!startCall(std::move(call), false))
          abandon(s, entry, sequence);
        reading = leaveCall(s);
      }
    } else if (h.type == kAck) {
      onAck(s, h, from);
    } else {
      counters().hostile++;
    }
  }
}

void yrp::answerDatagram(Call& call, uint8_t type, uint32_t label, uint8_t* body,
                         uint32_t length, bool ownBody) {
  DgSocket* s = call.dg;
  Header answer = call.header;
  answer.type = type;
  answer.label = label;
  answer.fragment = 0;
  answer.bodyLength = length;
  answer.extra = fragmentBytes(length, 0);
  bool idempotent = (call.header.flags & kFlagIdempotent) != 0;
  std::shared_ptr<Entry> e = call.entry;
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
    if (ownBody) free(body - kHeaderSize);
    return;
  }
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
    if (e->sequence == answer.sequence) e->bigActive = false;
  }
  free(packet);
}
