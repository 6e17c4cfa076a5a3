// How fast the hub takes TCP connections that connect and leave, against a
// plain listener with the same backlog of 5 measured in the same run (the
// two take turns).
//
// In one process: the real hub on a free loopback port, and a plain
// listener thread that accepts and closes. A client connects and closes at
// once, again and again, for a few seconds; it counts cycles per second
// and the slowest single connect. Runs with no other connection and with
// 10 idle connections held open on the hub (each has sent one request, so
// that it keeps its slot).
//
//   hub_connect_bench [--seconds S]
//
// Goal per run: the hub's rate at least 0.3 of the plain listener's, and
// no connect over 100 ms; printed as met or NOT met. The slow columns count
// the connects over 100 ms: each is a connect the kernel turned away while
// the backlog was full, sent again after a second, so on a loaded machine
// the plain listener has them too. Exit code 0 when
// every run completed, 1 when a connect failed, 2 when the hub did not
// start.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "DCHserver.h"
#include "hubWire.h"
#include "qtr1.h"

namespace {

using Clock = std::chrono::steady_clock;
using hubtest::freePort;
using hubtest::loopback;
using hubtest::Message;

// A listener that accepts and closes, nothing else: the baseline.
class PlainListener {
 public:
  PlainListener() {
    _fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    setsockopt(_fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a = loopback(0);
    if (bind(_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(_fd, 5) != 0) return;
    socklen_t len = sizeof a;
    getsockname(_fd, reinterpret_cast<sockaddr*>(&a), &len);
    _port = ntohs(a.sin_port);
    _thread = std::thread([this] {
      for (;;) {
        const int c = accept4(_fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (c >= 0) {
          close(c);
        } else if (_stop || (errno != EINTR && errno != ECONNABORTED)) {
          break;
        }
      }
    });
  }
  ~PlainListener() {
    _stop = true;
    shutdown(_fd, SHUT_RDWR);  // ends the blocking accept
    if (_thread.joinable()) _thread.join();
    close(_fd);
  }
  uint16_t port() const { return _port; }

 private:
  int _fd = -1;
  uint16_t _port = 0;
  std::atomic<bool> _stop{false};
  std::thread _thread;
};

constexpr int kTurns = 4;

struct Rate {
  double perSecond = 0;
  double worstMs = 0;
  long cycles = 0;
  long slow = 0;  // connects over 100 ms (a dropped SYN is sent again after 1 s)
  double seconds = 0;
  bool failed = false;
};

// Connects and closes at once until `seconds` have passed.
Rate connectLoop(uint16_t port, double seconds) {
  Rate r;
  const sockaddr_in to = loopback(port);
  const auto start = Clock::now();
  const auto end = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  while (Clock::now() < end) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const auto before = Clock::now();
    const int rc = connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - before).count();
    close(fd);
    if (rc != 0) {
      r.failed = true;
      break;
    }
    r.worstMs = std::max(r.worstMs, ms);
    if (ms > 100) ++r.slow;
    ++r.cycles;
  }
  r.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  r.perSecond = r.cycles / r.seconds;
  return r;
}

// A connection that has sent one request and got its answer: it keeps its
// slot while it stays quiet.
int idleConnection(uint16_t port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const sockaddr_in to = loopback(port);
  if (connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
    close(fd);
    return -1;
  }
  const std::string ask = Message().request(DCH_dp_unregister).text(DCH_applName, "NOSUCHAPPL").bytes();
  if (!hubtest::sendAll(fd, ask) || hubtest::readMessage(fd, 10000).empty()) {
    close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = 8;
  for (int i = 1; i + 1 < argc; ++i)
    if (strcmp(argv[i], "--seconds") == 0) seconds = atof(argv[++i]);
  const uint16_t port = freePort();
  setenv("YQZA_DCH_PORT", std::to_string(port).c_str(), 1);
  if (!getenv("QTR1_TRACE")) setenv("QTR1_TRACE", "0x80", 1);
  QTR1_Reload();
  auto hub = std::make_unique<DCHserver>();
  if (hub->waitForReady(30000) != 0) {
    fprintf(stderr, "the hub did not start\n");
    return 2;
  }
  PlainListener plain;
  if (plain.port() == 0) {
    fprintf(stderr, "the plain listener did not start\n");
    return 2;
  }

  printf("connect and close at once, %.1f s per run, backlog 5 on both\n", seconds);
  printf("%-28s %9s %9s %13s %15s %9s %11s %7s  %s\n", "run", "hub/s", "plain/s", "hub worst ms", "plain worst ms",
         "hub slow", "plain slow", "ratio", "goal (>= 0.3, no connect > 100 ms)");
  bool failed = false;
  std::vector<int> held;
  for (int idle : {0, 10}) {
    while (static_cast<int>(held.size()) < idle) {
      const int fd = idleConnection(port);
      if (fd < 0) {
        fprintf(stderr, "an idle connection was not answered\n");
        return 1;
      }
      held.push_back(fd);
    }
    // Turns: plain, hub, plain, hub, ...; each rate over all its turns.
    Rate hubRate, plainRate;
    double hubSeconds = 0, plainSeconds = 0;
    for (int turn = 0; turn < kTurns; ++turn) {
      const Rate p = connectLoop(plain.port(), seconds / kTurns);
      const Rate h = connectLoop(port, seconds / kTurns);
      failed = failed || p.failed || h.failed;
      plainRate.cycles += p.cycles;
      hubRate.cycles += h.cycles;
      plainRate.slow += p.slow;
      hubRate.slow += h.slow;
      plainSeconds += p.seconds;
      hubSeconds += h.seconds;
      plainRate.worstMs = std::max(plainRate.worstMs, p.worstMs);
      hubRate.worstMs = std::max(hubRate.worstMs, h.worstMs);
    }
    plainRate.perSecond = plainSeconds > 0 ? plainRate.cycles / plainSeconds : 0;
    hubRate.perSecond = hubSeconds > 0 ? hubRate.cycles / hubSeconds : 0;
    const double ratio = plainRate.perSecond > 0 ? hubRate.perSecond / plainRate.perSecond : 0;
    const bool met = ratio >= 0.3 && hubRate.worstMs <= 100;
    char name[64];
    snprintf(name, sizeof name, "%d idle connections held", idle);
    printf("%-28s %9.0f %9.0f %13.1f %15.1f %9ld %11ld %7.2f  %s\n", name, hubRate.perSecond, plainRate.perSecond,
           hubRate.worstMs, plainRate.worstMs, hubRate.slow, plainRate.slow, ratio, met ? "met" : "NOT met");
    fflush(stdout);
  }
  for (int fd : held) close(fd);
  hub.reset();
  if (failed) fprintf(stderr, "a connect failed\n");
  return failed ? 1 : 0;
}
