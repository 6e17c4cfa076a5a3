// Benchmark: 64-byte echo calls to a server process over ip and ip.pipe with
// 1 and 8 concurrent callers, against a plain UDP echo and a length-prefixed
// TCP echo of the same size in the same run. Prints round trips per second,
// p50, p99, the ratio RPC/echo and both processes' resident memory.
//   yrp_bench [seconds per case, default 1]
#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <netinet/tcp.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "echo_interface.h"
#include "server_process.h"

namespace {

using Clock = std::chrono::steady_clock;
// The body size of every round trip; each transport checks the reply against exactly this many
// bytes.
constexpr uint32_t kSize = 64;

// Round-trip times in 1 us buckets up to 100 ms (the last bucket: longer).
struct Histogram {
  // Buckets 0 through 99999 hold whole microseconds, and bucket 100000 takes every time of 100 ms
  // or more.
  static constexpr size_t kBuckets = 100001;
  std::vector<uint64_t> counts = std::vector<uint64_t>(kBuckets, 0);
  uint64_t total = 0;
  void add(double us) {
    // Truncates to the bucket: 3.7 us goes to bucket 3, and 250000 us goes to the last bucket.
    size_t b = us < kBuckets - 1 ? static_cast<size_t>(us) : kBuckets - 1;
    ++counts[b];
    ++total;
  }
  void merge(const Histogram& o) {
    for (size_t i = 0; i < kBuckets; ++i) counts[i] += o.counts[i];
    total += o.total;
  }
  double percentile(double p) const {
    // With 1000 samples and p 0.99, want is 990; the bucket whose running sum first exceeds 990
    // holds the 991st sample, and its midpoint is reported, so bucket 42 gives 42.5 us.
    uint64_t want = static_cast<uint64_t>(p * total), seen = 0;
    for (size_t i = 0; i < kBuckets; ++i)
      if ((seen += counts[i]) > want) return static_cast<double>(i) + 0.5;
    // Reached only when no bucket passes want, as with an empty histogram.
    return kBuckets;
  }
};

struct Result {
  double perSecond = 0, p50 = 0, p99 = 0;  // microseconds
  uint64_t failures = 0;
};

// A kind of echo: opens a per-thread connection and makes one round trip.
struct Transport {
  virtual ~Transport() = default;
  virtual bool roundTrip(const uint8_t* body) = 0;
};

struct RpcTransport : Transport {
  handle_t h;
  explicit RpcTransport(handle_t handle) : h(handle) {}
  bool roundTrip(const uint8_t* body) override {
    // The body is placed at rpc__data_offset within the packet; a nonzero release means the reply
    // r must go back through rpc__free_pkt.
    uint8_t packet[rpc__data_offset + kSize], reply[1024];
    memcpy(packet + rpc__data_offset, body, kSize);
    void* r = nullptr;
    uint32_t len = 0, drep = 0;
    uint8_t release = 0;
    status__t st = 0;
    // A raised failure counts as a failed round trip rather than ending the caller thread.
    try {
      QXE1_Frame frame;
      rpc__sar(h, 0, &kEchoIf, kEchoOp, packet, kSize, reply, sizeof(reply), &r, &len, &drep,
               &release, &st);
    } catch (const QXE1_Exception&) {
      return false;
    }
    bool ok = len == kSize && memcmp(static_cast<uint8_t*>(r) + rpc__data_offset, body, kSize) == 0;
    if (release) rpc__free_pkt(r);
    return ok;
  }
};

int connectTo(int type, uint16_t port) {
  int fd = socket(AF_INET, type, 0);
  sockaddr_in sin{};
  sin.sin_family = AF_INET;
  sin.sin_port = htons(port);
  sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Any connect failure ends the whole benchmark.
  if (connect(fd, reinterpret_cast<sockaddr*>(&sin), sizeof(sin)) != 0) {
    perror("connect");
    exit(1);
  }
  if (type == SOCK_STREAM) {
    int one = 1;
    // Without TCP_NODELAY, Nagle's algorithm could hold back the small writes and inflate
    // round-trip times.
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
  }
  // A one-second receive time-out turns a lost UDP datagram or a stalled TCP reply into a failed
  // trip instead of a hang.
  timeval tv{1, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
  return fd;
}

struct UdpTransport : Transport {
  int fd;
  explicit UdpTransport(uint16_t port) : fd(connectTo(SOCK_DGRAM, port)) {}
  ~UdpTransport() override { close(fd); }
  bool roundTrip(const uint8_t* body) override {
    uint8_t buf[kSize];
    if (send(fd, body, kSize, 0) != kSize) return false;
    return recv(fd, buf, sizeof(buf), 0) == kSize && memcmp(buf, body, kSize) == 0;
  }
};

struct TcpTransport : Transport {
  int fd;
  explicit TcpTransport(uint16_t port) : fd(connectTo(SOCK_STREAM, port)) {}
  ~TcpTransport() override { close(fd); }
  bool roundTrip(const uint8_t* body) override {
    // The frame is a 4-byte big-endian length followed by the body; the echo must return the
    // identical frame, so the whole frame is compared.
    uint8_t frame[4 + kSize], back[4 + kSize];
    uint32_t len = htonl(kSize);
    memcpy(frame, &len, 4);
    memcpy(frame + 4, body, kSize);
    if (write(fd, frame, sizeof(frame)) != static_cast<ssize_t>(sizeof(frame))) return false;
    size_t got = 0;
    // read may return only part of the frame, so this loops until all 68 bytes have arrived; a
    // close or an error (0 or less) fails the trip.
    while (got < sizeof(back)) {
      ssize_t n = read(fd, back + got, sizeof(back) - got);
      if (n <= 0) return false;
      got += static_cast<size_t>(n);
    }
    return memcmp(back, frame, sizeof(frame)) == 0;
  }
};

// One histogram per caller thread, made once: the benchmark's own memory
// does not grow from case to case.
std::vector<Histogram> g_histograms(8);

template <typename Make>
Result run(int threads, double seconds, Make make) {
  // The histograms are reset rather than reallocated, so the benchmark's memory stays flat between
  // cases.
  for (Histogram& h : g_histograms) {
    std::fill(h.counts.begin(), h.counts.end(), 0);
    h.total = 0;
  }
  std::atomic<uint64_t> failures{0};
  std::atomic<bool> go{false};
  std::vector<std::thread> pool;
  const auto duration = std::chrono::duration<double>(seconds);
  for (int t = 0; t < threads; ++t) {
    // Each caller builds its own transport inside its thread, so connection set-up and the 50
    // warm-up trips happen before timing starts.
    pool.emplace_back([&, t] {
      std::unique_ptr<Transport> tr = make(t);
      uint8_t body[kSize];
      // Byte i is i + t, so the bodies differ per thread and a reply crossed between callers fails
      // the comparison.
      for (uint32_t i = 0; i < kSize; ++i) body[i] = static_cast<uint8_t>(i + t);
      for (int i = 0; i < 50; ++i) tr->roundTrip(body);  // warm up
      while (!go) std::this_thread::yield();
      // Timing starts only after go is set; each caller then runs for the whole duration, measured
      // from its own start.
      auto end = Clock::now() + duration;
      // The timestamp taken after a trip becomes the next trip's start, so each trip is timed
      // exactly once; failed trips are counted but kept out of the histogram.
      for (auto now = Clock::now(); now < end;) {
        bool ok = tr->roundTrip(body);
        auto after = Clock::now();
        if (ok)
          g_histograms[t].add(std::chrono::duration<double, std::micro>(after - now).count());
        else
          failures++;
        now = after;
      }
    });
  }
  go = true;
  for (auto& t : pool) t.join();
  Histogram all;
  for (int t = 0; t < threads; ++t) all.merge(g_histograms[t]);
  Result r;
  r.failures = failures;
  if (all.total == 0) return r;
  // Only successful trips count, over the nominal seconds: 50000 trips in 2 s gives 25000 per
  // second.
  r.perSecond = all.total / seconds;
  r.p50 = all.percentile(0.50);
  r.p99 = all.percentile(0.99);
  return r;
}

// Returns the number after the first line that starts with field, so "VmRSS:   1234 kB" gives 1234
// because atol stops at " kB"; gives -1 when the field or the file is absent.
long statusField(const std::string& path, const char* field) {
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(field, 0) == 0) return atol(line.c_str() + strlen(field));
  return -1;
}

void printMemory(const char* when, pid_t server) {
  // VmHWM is the peak resident size and VmRSS the current one, for this process and for the
  // server.
  std::string s = "/proc/" + std::to_string(server) + "/status";
  printf("memory %-14s client peak %6ld KiB rss %6ld KiB | server peak %6ld KiB rss %6ld KiB\n",
         when, statusField("/proc/self/status", "VmHWM:"), statusField("/proc/self/status", "VmRSS:"),
         statusField(s, "VmHWM:"), statusField(s, "VmRSS:"));
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = argc > 1 ? atof(argv[1]) : 1.0;
  // A non-numeric or non-positive argument falls back to 1 second.
  if (seconds <= 0) seconds = 1.0;
  ServerProcess server;
  if (!server.start({"--family", "ip", "--family", "ip.pipe", "--threads", "16", "--plain"})) {
    fprintf(stderr, "server did not start\n");
    return 1;
  }
  printf("64-byte echo, %.1f s per case, server pid %d\n", seconds, server.pid());
  printf("%-8s %-8s %7s %12s %9s %9s %12s %9s %9s %7s\n", "family", "callers", "", "rpc/s",
         "p50 us", "p99 us", "echo/s", "p50 us", "p99 us", "ratio");
  bool ok = true;
  // Runs the same cases twice; the memory printed after each round shows whether the second round
  // grew either process.
  for (int round = 0; round < 2; ++round) {
    for (size_t f = 0; f < 2; ++f) {
      socket__addr_t addr = server.address(f);
      // ip.pipe runs are compared with the length-prefixed TCP echo, and ip runs with the UDP
      // echo.
      bool stream = addr.family == socket__ip_pipe;
      for (int threads : {1, 8}) {
        std::vector<std::unique_ptr<Binding>> handles;
        // Gives each RPC caller its own binding, so no handle is shared; the bindings live through
        // both runs of the case.
        for (int t = 0; t < threads; ++t) handles.push_back(std::make_unique<Binding>(addr));
        Result rpc = run(threads, seconds, [&](int t) {
          return std::unique_ptr<Transport>(new RpcTransport(handles[t]->h));
        });
        Result echo = run(threads, seconds, [&](int) {
          return stream ? std::unique_ptr<Transport>(new TcpTransport(server.plainTcp()))
                        : std::unique_ptr<Transport>(new UdpTransport(server.plainUdp()));
        });
        // The ratio divides the RPC rate by the echo rate, so 30000 over 40000 gives 0.75; it is 0
        // when the echo made no successful trip.
        double ratio = echo.perSecond > 0 ? rpc.perSecond / echo.perSecond : 0;
        printf("%-8s %-8d %7s %12.0f %9.1f %9.1f %12.0f %9.1f %9.1f %7.2f%s\n",
               stream ? "ip.pipe" : "ip", threads, round == 0 ? "" : "again", rpc.perSecond,
               rpc.p50, rpc.p99, echo.perSecond, echo.p50, echo.p99, ratio,
               rpc.failures + echo.failures ? " (failures)" : "");
        // The exit status depends only on the RPC runs: any RPC failure, or a zero RPC rate, makes
        // it 1. Echo failures are only flagged in the output.
        ok = ok && rpc.failures == 0 && rpc.perSecond > 0;
      }
    }
    printMemory(round == 0 ? "after round 1" : "after round 2", server.pid());
  }
  server.stop();
  return ok ? 0 : 1;
}
