// The listen: call slots, the queue of calls waiting for one, running a
// call's stub, and the orderly stop.
#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <cerrno>
#include <csignal>
#include <poll.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "qtr1.h"
#include "server_internal.h"
#include "yrp_test.h"

QTR1_UNIT("yrp", "01.00");

using namespace yrp;

namespace {

enum : uint32_t { kOfferedReplySize = 1024, kMaxQueuedCalls = 4096 };

void runCall(Call& call) {
  ServerHandle handle{};
  handle.data_offset = kHeaderSize;
  handle.magic = kServerMagic;
  fromSockaddr(call.family, call.peer, &handle.peer, &handle.peerLength);
  if (call.conn) streamCallbackTarget(call, &handle);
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
    reply = nullptr;
  } catch (...) {
    st = rpc__s_server_fault;
    reply = nullptr;
  }
  uint32_t label = takeReplyLabel();
  bool own = reply != nullptr && freeReply == 255 && reply != offered;
  if (st == 0 && replyLength > settings().maxBody) st = rpc__s_body_too_big;
  if (st != 0 || reply == nullptr) {
    if (own) rpc__free_pkt(reply);
    uint8_t body[4];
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
    answerDatagram(call, kReply, label, body, replyLength, own);
  }
}

// Calls run on the thread that received them while a slot is free; when
// none is, they queue and the thread that frees a slot runs them first.
struct ListenState {
  std::mutex mutex;
  std::condition_variable slotFree;  // a slot came free, or stopping
  std::condition_variable idle;      // every slot free and nothing queued
  uint32_t slots = 0, freeSlots = 0;
  std::atomic<bool> exiting{false};  // datagram threads end
  std::condition_variable connsDone;  // the last stream connection ended
  std::deque<std::unique_ptr<Call>> queue;
  bool stopping = false;
  bool listening = false;
  int stopFd = -1;  // stop taking calls
  int connections = 0;  // stream connections being read
} g_listen;

// SIGINT and SIGTERM during a main-thread listen: an orderly stop. Those the
// caller leaves unblocked, the listening thread and the threads it starts
// block, and the listen reads them from a signalfd: the stop does not hang on
// when and where a handler gets to run. The handler serves the threads the
// program started before the listen.
// Lock-free atomics: the handler may run in any thread the program started.
std::atomic<int> g_signalled{0};
std::atomic<int> g_signalFd{-1};  // the stop eventfd, set before the handlers go in
static_assert(std::atomic<int>::is_always_lock_free, "used in a signal handler");
void onStopSignal(int) {
  int saved = errno;
  g_signalled = 1;
  uint64_t one = 1;
  ssize_t r = write(g_signalFd.load(), &one, sizeof(one));
  (void)r;
  errno = saved;
}

std::once_flag g_fdOnce;
void makeFds() {
  g_listen.stopFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
}
void signalFd(int fd) {
  uint64_t one = 1;
  ssize_t r = write(fd, &one, sizeof(one));
  (void)r;
}
void drainFd(int fd) {
  uint64_t v;
  while (read(fd, &v, sizeof(v)) > 0) {
  }
}
// True when a stop signal was waiting on `fd`, a non-blocking signalfd.
bool takeStopSignals(int fd) {
  bool taken = false;
  signalfd_siginfo info;
  while (fd >= 0 && read(fd, &info, sizeof(info)) == static_cast<ssize_t>(sizeof(info)))
    taken = true;
  return taken;
}

// Runs the queued calls, then frees the caller's slot.
void finishCall() {
  for (;;) {
    std::unique_lock<std::mutex> lock(g_listen.mutex);
    if (g_listen.queue.empty()) {
      ++g_listen.freeSlots;
      g_listen.slotFree.notify_one();
      if (g_listen.freeSlots == g_listen.slots) g_listen.idle.notify_all();
      return;
    }
    std::unique_ptr<Call> next = std::move(g_listen.queue.front());
    g_listen.queue.pop_front();
    lock.unlock();
    runCall(*next);
  }
}

}  // namespace

bool yrp::startCall(std::unique_ptr<Call> call, bool wait) {
  {
    std::unique_lock<std::mutex> lock(g_listen.mutex);
    if (g_listen.stopping) return false;
    if (g_listen.freeSlots == 0 && !wait) {
      if (g_listen.queue.size() >= kMaxQueuedCalls) return false;
      g_listen.queue.push_back(std::move(call));
      return true;
    }
    g_listen.slotFree.wait(lock, [] { return g_listen.freeSlots > 0 || g_listen.stopping; });
    if (g_listen.freeSlots == 0) return false;
    --g_listen.freeSlots;
  }
  runCall(*call);
  call.reset();
  finishCall();
  return true;
}

void yrp::runCallNow(Call& call) { runCall(call); }

bool yrp::listenStopping() {
  std::lock_guard<std::mutex> lock(g_listen.mutex);
  return g_listen.stopping;
}

bool yrp::listenExiting() { return g_listen.exiting; }

int yrp::listenStopFd() { return g_listen.stopFd; }

bool yrp::connectionOpened() {
  std::lock_guard<std::mutex> lock(g_listen.mutex);
  // Room for the connections the stream server admits and for the readers
  // of those that gave way and are still ending.
  if (g_listen.connections >= static_cast<int>(2 * kMaxStreamConnections)) return false;
  ++g_listen.connections;
  return true;
}

void yrp::connectionClosed() {
  std::lock_guard<std::mutex> lock(g_listen.mutex);
  if (--g_listen.connections == 0) g_listen.connsDone.notify_all();
}

void YRP_StopListen() {
  std::call_once(g_fdOnce, makeFds);
  signalFd(g_listen.stopFd);
}

void rpc__listen(uint32_t maxCalls, status__t* st) {
  QTR1_FUNCTION("rpc__listen");
  *st = 0;
  std::call_once(g_fdOnce, makeFds);
  std::vector<OpenSocket> sockets = openSockets();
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
    if (maxCalls == 0) maxCalls = 1;
    g_listen.slots = g_listen.freeSlots = maxCalls;
  }
  // Before any thread serves: a caller may signal once it was answered.
  const bool mainThread = syscall(SYS_gettid) == getpid();
  struct sigaction oldInt{}, oldTerm{};
  sigset_t stopSignals, callerMask;
  sigemptyset(&stopSignals);
  sigemptyset(&callerMask);
  int stopSignalFd = -1;
  if (mainThread) {
    g_signalled = 0;
    g_signalFd = g_listen.stopFd;
    struct sigaction sa{};
    sa.sa_handler = onStopSignal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, &oldInt);
    sigaction(SIGTERM, &sa, &oldTerm);
    // A stop signal the caller blocks stays the caller's to take.
    pthread_sigmask(SIG_SETMASK, nullptr, &callerMask);
    for (int sig : {SIGINT, SIGTERM})
      if (sigismember(&callerMask, sig) == 0) sigaddset(&stopSignals, sig);
    if (sigisemptyset(&stopSignals) == 0) {
      pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
      stopSignalFd = signalfd(-1, &stopSignals, SFD_NONBLOCK | SFD_CLOEXEC);
    }
  }
  std::vector<DgSocket*> dgs;
  std::vector<std::thread> receivers, acceptors;
  for (const OpenSocket& s : sockets) {
    if (s.family == socket__ip_pipe) {
      acceptors.emplace_back(acceptor, s.fd);
    } else {
      dgs.push_back(newDatagramSocket(s.fd));
      timeval tv{0, 200000};
      setsockopt(s.fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
      // One more reader than slots, so that someone answers repeats and
      // acknowledgements while every slot runs a call.
      for (uint32_t i = 0; i <= maxCalls; ++i)
        receivers.emplace_back(datagramThread, dgs.back());
    }
  }
  QTR1_TRACE_IF(QTR1_FLOW, "listening on %zu sockets with %u call threads", sockets.size(),
                maxCalls);
  for (;;) {
    pollfd p[2] = {{g_listen.stopFd, POLLIN, 0}, {stopSignalFd, POLLIN, 0}};
    if (poll(p, stopSignalFd >= 0 ? 2 : 1, -1) <= 0) continue;
    if (takeStopSignals(stopSignalFd)) g_signalled = 1;
    if (g_signalled || (p[0].revents & POLLIN)) break;
  }
  signalFd(g_listen.stopFd);  // the acceptors look at it, whatever ended the wait
  // No new calls; the calls queued and running end, then the readers.
  {
    std::lock_guard<std::mutex> lock(g_listen.mutex);
    g_listen.stopping = true;
    g_listen.slotFree.notify_all();
  }
  for (std::thread& t : acceptors) t.join();
  {
    std::unique_lock<std::mutex> lock(g_listen.mutex);
    g_listen.connsDone.wait(lock, [] { return g_listen.connections == 0; });
    g_listen.idle.wait(lock, [] {
      return g_listen.freeSlots == g_listen.slots && g_listen.queue.empty();
    });
  }
  g_listen.exiting = true;
  for (DgSocket* s : dgs) wakeDatagramThreads(s);
  for (std::thread& t : receivers) t.join();
  for (DgSocket* s : dgs) deleteDatagramSocket(s);
  drainFd(g_listen.stopFd);
  {
    std::lock_guard<std::mutex> lock(g_listen.mutex);
    g_listen.queue.clear();
    g_listen.listening = false;
  }
  if (mainThread) {
    // A signal of the stop itself still counts; one that comes between the
    // last look and the unblocking meets the handler.
    if (takeStopSignals(stopSignalFd)) g_signalled = 1;
    if (stopSignalFd >= 0) close(stopSignalFd);
    pthread_sigmask(SIG_SETMASK, &callerMask, nullptr);
    sigaction(SIGINT, &oldInt, nullptr);
    sigaction(SIGTERM, &oldTerm, nullptr);
    if (g_signalled) {
      g_signalled = 0;
      QXE1_Context* context = QXE1_Thread();
      if (context->depth > 0) QXE1__Raise(context, rpc__s_received_signal);
      *st = rpc__s_received_signal;
    }
  }
}
