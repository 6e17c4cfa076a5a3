// The exerciser under load: one real yrpexed (embedded brokers), its client
// stubs driven from 1 and 32 threads without pass sleeps, against a plain UDP
// request-response echo on loopback with the same bodies (4-byte answers).
// Each case runs in three rounds, exerciser and echo in turn, and the best
// round of each counts: other load on the machine slows single rounds.
// Every goal is printed as met or NOT met; the exit code is 1 only when calls
// failed or yrpexed could not be measured.
#include <algorithm>
#include <arpa/inet.h>
#include <csignal>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "ExerInterface.h"
#include "Program.h"

namespace {

using Clock = std::chrono::steady_clock;

// perSecond counts calls completed by all threads together over the whole run.
struct Result {
  double perSecond = 0, p50 = 0, p99 = 0;  // latencies in microseconds
};

// Runs `calls` calls on each of `threads` threads; `call(thread)` is one.
template <typename F>
Result measure(uint32_t threads, uint32_t calls, F call) {
  std::vector<std::vector<double>> lat(threads);
  std::vector<std::thread> ts;
  // The clock starts before the threads are created, so thread start-up counts against the rate.
  auto start = Clock::now();
  for (uint32_t t = 0; t < threads; ++t)
    ts.emplace_back([&, t] {
      // Reserving the space up front keeps push_back from allocating inside the timed loop.
      lat[t].reserve(calls);
      for (uint32_t i = 0; i < calls; ++i) {
        auto a = Clock::now();
        call(t);
        lat[t].push_back(std::chrono::duration<double, std::micro>(Clock::now() - a).count());
      }
    });
  for (auto& t : ts) t.join();
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  std::vector<double> all;
  for (auto& l : lat) all.insert(all.end(), l.begin(), l.end());
  std::sort(all.begin(), all.end());
  Result r;
  // Percentiles are taken by index into the sorted latencies: 2000 calls give p50 at index 1000
  // and p99 at 1980, and 32 × 300 = 9600 calls give index 9504.
  r.perSecond = all.size() / seconds;
  r.p50 = all[all.size() / 2];
  r.p99 = all[all.size() * 99 / 100];
  return r;
}

// The echo server: answers every datagram with 4 bytes.
struct Echo {
  int fd = -1;
  uint16_t port = 0;
  std::atomic<bool> stop{false};
  std::thread thread;
  Echo() {
    fd = socket(AF_INET, SOCK_DGRAM, 0);
    // Asks for an 8 MiB receive buffer so that bursts from 32 concurrent senders queue rather than
    // drop.
    int size = 8 << 20;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof(size));
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(sin);
    // The zeroed port lets the kernel choose one, and getsockname reads the chosen port back.
    bind(fd, reinterpret_cast<sockaddr*>(&sin), sizeof(sin));
    getsockname(fd, reinterpret_cast<sockaddr*>(&sin), &len);
    port = ntohs(sin.sin_port);
    // The 100 ms receive timeout makes the loop recheck stop, so the destructor's join returns
    // even when no traffic arrives.
    timeval tv{0, 100000};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    thread = std::thread([this] {
      std::vector<uint8_t> buf(65536);
      while (!stop) {
        sockaddr_in from{};
        socklen_t fl = sizeof(from);
        ssize_t n = recvfrom(fd, buf.data(), buf.size(), 0, reinterpret_cast<sockaddr*>(&from), &fl);
        // Always answers with the first 4 bytes, whatever the request size, to match the
        // exerciser's 4-byte sum reply.
        if (n > 0) sendto(fd, buf.data(), 4, 0, reinterpret_cast<sockaddr*>(&from), fl);
      }
    });
  }
  ~Echo() {
    // The thread must be joined before the socket is closed, so it never receives on a closed
    // descriptor.
    stop = true;
    thread.join();
    close(fd);
  }
};

// One echo round trip per call from a connected socket of the thread.
struct EchoClient {
  int fd;
  explicit EchoClient(uint16_t port) {
    fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sin.sin_port = htons(port);
    // Connecting fixes the peer, so send and recv need no address and only the echo's replies are
    // received.
    connect(fd, reinterpret_cast<sockaddr*>(&sin), sizeof(sin));
    // With a one-second timeout, a lost datagram stalls a call for at most a second instead of
    // hanging the thread.
    timeval tv{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
  }
  ~EchoClient() { close(fd); }
  void call(const std::vector<uint8_t>& body) {
    uint8_t answer[16];
    send(fd, body.data(), body.size(), 0);
    // The result is ignored: a timed-out call still counts as one call in the measurement.
    ssize_t r = recv(fd, answer, sizeof(answer), 0);
    (void)r;
  }
};

// Reads the process's peak resident size (VmHWM) in kB. atol skips the spaces after the tag and
// stops at " kB". Returns -1 when no such line is read.
long peakKb(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return atol(line.c_str() + 6);
  return -1;
}

}  // namespace

int main() {
  const uint32_t llb = freePort();
  // The broker ports are placed in the environment before yrpexed is started.
  setenv("YRP_LLB_PORT", std::to_string(llb).c_str(), 1);
  setenv("YRP_GLB_PORT", std::to_string(freePort(llb)).c_str(), 1);
  Program server(YRPEXED, {});
  // A server that never prints its ready message ends the run with exit code 1.
  if (!server.waitForError("YRPEXED08I Ready", 10000)) {
    fprintf(stderr, "yrpexed did not start\n%s", server.err().c_str());
    return 1;
  }
  lb__entry_t entry{};
  uint32_t position = 0, count = 0;
  status__t st = 0;
  // Only the first registered entry is fetched. It must be an IP address so the same address can
  // be bound for every handle below.
  lb__lookup_interface(&yrpexe_ifspec.id, &position, 1, &count, &entry, &st);
  if (st != 0 || count == 0 || entry.saddr.family != socket__internet) {
    fprintf(stderr, "no ip entry of yrpexed\n");
    return 1;
  }
  std::vector<int32_t> sparse(kExerElements, 0), dense(kExerElements, 0);
  // sparse holds i % 1000 at every hundredth index and 0 elsewhere. dense alternates 0 and 1, so
  // every run has length 1.
  for (uint32_t i = 0; i < kExerElements; i += 100) sparse[i] = static_cast<int32_t>(i % 1000);
  for (uint32_t i = 1; i < kExerElements; i += 2) dense[i] = 1;
  std::vector<int32_t> runs(kExerMaxCount + 1);
  // The body sum_runs sends is 8 header bytes plus 4 per entry, and 4 * last + 12 is that total.
  // For dense, 10000 entries give last 9999 and 40008 bytes.
  const uint32_t sparseBytes = 4 * static_cast<uint32_t>(exerCodeRuns(sparse.data(), runs.data())) + 12;
  const uint32_t denseBytes = 4 * static_cast<uint32_t>(exerCodeRuns(dense.data(), runs.data())) + 12;
  struct Case {
    const char* name;
    uint32_t op;
    const std::vector<int32_t>* array;
    uint32_t bytes;
    double goal;
  };
  // Each goal is the lowest acceptable ratio of the exerciser's call rate to the echo's rate for
  // the same body size.
  const Case cases[] = {{"sum_runs sparse", 0, &sparse, sparseBytes, 0.15},
                        {"sum_runs dense", 0, &dense, denseBytes, 0.1},
                        {"sum_array", 1, &sparse, kExerArrayBytes, 0.1}};
  Echo echo;
  bool failed = false;
  std::vector<std::string> goals;
  auto goal = [&](bool met, const std::string& text) {
    goals.push_back(text + ": " + (met ? "met" : "NOT met"));
  };
  printf("%-16s %7s %8s %12s %9s %9s %12s %9s %9s %7s\n", "case", "threads", "bytes", "exer/s",
         "p50 us", "p99 us", "echo/s", "p50 us", "p99 us", "ratio");
  const uint32_t kRounds = 3;
  for (const Case& c : cases) {
    double one = 0;
    for (uint32_t threads : {1u, 32u}) {
      // 32 threads make 300 calls each, 9600 in total, against 2000 for a single thread.
      const uint32_t calls = threads == 1 ? 2000 : 300;
      // The echo body has the same size as the exerciser's request, so both carry the same bytes
      // per call.
      std::vector<uint8_t> body(c.bytes, 1);
      Result exer, base;
      uint32_t failures = 0;
      for (uint32_t round = 0; round < kRounds; ++round) {
        // Fresh handles are bound each round, one per thread so that threads do not share a
        // handle, and they are freed before the echo round.
        std::vector<handle_t> handles(threads);
        for (auto& h : handles) h = rpc__bind(&uuid__nil, &entry.saddr, entry.saddr_len, &st);
        std::atomic<uint32_t> roundFailures{0};
        Result e = measure(threads, calls, [&](uint32_t t) {
          try {
            QXE1_Frame frame;
            c.op == 1 ? sum_array(handles[t], c.array->data()) : sum_runs(handles[t], c.array->data());
          } catch (const QXE1_Exception&) {
            roundFailures++;
          }
        });
        for (auto& h : handles) rpc__free_handle(h, &st);
        failures += roundFailures;
        std::vector<EchoClient*> clients;
        for (uint32_t t = 0; t < threads; ++t) clients.push_back(new EchoClient(echo.port));
        Result b = measure(threads, calls, [&](uint32_t t) { clients[t]->call(body); });
        for (auto* client : clients) delete client;
        // The fastest round is kept whole, so its latencies stay with its rate.
        if (e.perSecond > exer.perSecond) exer = e;
        if (b.perSecond > base.perSecond) base = b;
      }
      double ratio = exer.perSecond / base.perSecond;
      printf("%-16s %7u %8u %12.0f %9.0f %9.0f %12.0f %9.0f %9.0f %7.3f%s\n", c.name, threads, c.bytes,
             exer.perSecond, exer.p50, exer.p99, base.perSecond, base.p50, base.p99, ratio,
             failures ? " (failures)" : "");
      if (failures) failed = true;
      char text[160];
      snprintf(text, sizeof(text), "%s, %u caller%s: ratio %.3f (goal >= %.2f)", c.name, threads,
               threads == 1 ? "" : "s", ratio, c.goal);
      goal(ratio >= c.goal, text);
      // Threads run 1 then 32, so one holds the single-caller rate before the 32-caller comparison
      // uses it.
      if (threads == 1) {
        one = exer.perSecond;
      } else {
        snprintf(text, sizeof(text), "%s: 32 callers at %.2f times one caller's rate (goal >= 1.5)",
                 c.name, exer.perSecond / one);
        goal(exer.perSecond >= 1.5 * one, text);
      }
    }
  }
  // Peak memory of yrpexed after 10,000 and after 100,000 calls.
  handle_t h = rpc__bind(&uuid__nil, &entry.saddr, entry.saddr_len, &st);
  long after10k = 0;
  uint32_t memoryFailures = 0;
  // One handle makes 100,000 sequential calls, and the peak is sampled when the 10,000th call
  // returns.
  for (uint32_t i = 1; i <= 100000; ++i) {
    try {
      QXE1_Frame frame;
      sum_runs(h, sparse.data());
    } catch (const QXE1_Exception&) {
      memoryFailures++;
    }
    if (i == 10000) after10k = peakKb(server.pid());
  }
  long after100k = peakKb(server.pid());
  rpc__free_handle(h, &st);
  printf("yrpexed peak resident: %ld kB after 10,000 calls, %ld kB after 100,000%s\n", after10k,
         after100k, memoryFailures ? " (failures)" : "");
  // A non-positive peak means the status file could not be read.
  if (after10k <= 0 || after100k <= 0 || memoryFailures) failed = true;
  // For example, 20000 kB after 10,000 calls allows up to 20000 + 1000 + 512 = 21512 kB after
  // 100,000.
  goal(after100k <= after10k + after10k / 20 + 512,
       "yrpexed peak resident after 100,000 calls no higher than after 10,000 (5% + 512 kB margin)");
  // SIGTERM asks yrpexed to stop, and the wait gives it time to exit before the goals are printed.
  server.signal(SIGTERM);
  server.wait(10000);
  for (const std::string& g : goals) printf("goal %s\n", g.c_str());
  return failed ? 1 : 0;
}
