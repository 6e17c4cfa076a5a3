// Provider-to-row throughput of the hub, against a plain TCP echo baseline
// measured in the same run (the two take turns).
//
// In one process: the real hub on a free loopback port, TCP providers that
// send data requests in lockstep (each waits for its status reply), and a
// data client thread that waits on the group's records through the hub
// client library, as the agent's provider data thread does. Reports
// requests per second, p50 and p99 round trip, the process's CPU time per
// request, whether every row reached the data client, the process's
// resident memory before and after a long run, and for a keyed group with
// 1,000 and 10,000 keys the rows per second in (provider requests) and the
// sample rows per second out (records received by the data client, timed
// to the last arrival, with the number of distinct keys they carried).
//
// The process's threads share the machine: on a machine with few cores
// the providers, the data client and the echo server compete with the
// hub's two threads, so 8 providers can only gain where cores are idle;
// compare with the echo baseline's own 1-to-8 scaling.
//
//   hub_throughput_bench [--requests N] [--long N] [--keyed-rows N]
//
// Each goal on the ratio to the baseline is printed as met or NOT met.
// Exit code 0 when every run completed without loss, 1 otherwise, 2 when
// the hub refused the set-up (for example without its provider handlers).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "DCHserver.h"
#include "hubWire.h"
#include "ipcSock.h"
#include "qtr1.h"
#include "vuvi.h"
#include "yqz0.h"

namespace {

using Clock = std::chrono::steady_clock;
using hubtest::freePort;
using hubtest::loopback;
using hubtest::Message;
using hubtest::registration;
using hubtest::sendAll;

constexpr int kAnswerWaitMs = 30000;
constexpr long kTurns = 6;  // hub and baseline alternate this many times a comparison
constexpr int kAttributes = 10;
const char* const kAppl = "BENCH";
const char* const kPeriodic = "P10";
const char* const kKeyed = "K10";

// ---------------------------------------------------------------------------
// Wire helpers (messages and ports: hubWire.h)
// ---------------------------------------------------------------------------

// A peer's TCP connection; one message out, one message back.
class Connection {
 public:
  explicit Connection(uint16_t port) {
    _fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = loopback(port);
    _ok = _fd >= 0 && connect(_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    const int one = 1;
    if (_ok) setsockopt(_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  }
  ~Connection() {
    if (_fd >= 0) close(_fd);
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  bool ok() const { return _ok; }
  bool send(const std::string& bytes) { return sendAll(_fd, bytes); }
  // One length-prefixed message into *out; false on time-out or close.
  // Bytes beyond the message are kept for the next call. The same code
  // serves the hub and the echo baseline: one receive per message when the
  // reply arrives whole.
  bool receive(std::string* out) {
    for (;;) {
      if (_pending.size() >= 4) {
        const size_t want = YQZ0_MessageLength(_pending.data());
        if (want < 4) return false;
        if (_pending.size() >= want) {
          out->assign(_pending, 0, want);
          _pending.erase(0, want);
          return true;
        }
      }
      pollfd p = {_fd, POLLIN, 0};
      if (poll(&p, 1, kAnswerWaitMs) <= 0) return false;
      char buf[4096];
      const ssize_t n = recv(_fd, buf, sizeof buf, 0);
      if (n <= 0) return false;
      _pending.append(buf, static_cast<size_t>(n));
    }
  }
  int fd() const { return _fd; }

 private:
  int _fd = -1;
  bool _ok = false;
  std::string _pending;
};

struct Reply {
  int32_t status = INT32_MIN;
  uint32_t handle = 0;
};

Reply parseReply(std::string& r) {
  Reply out;
  char* pos = &r[4];
  const char* end = r.data() + r.size();
  char* value = nullptr;
  int length = 0;
  if (YQZ0_ExtractDataField(&pos, &value, &length, end) == DCH_status && length == 4)
    out.status = YQZ0_FieldInt32(value);
  if (YQZ0_ExtractDataField(&pos, &value, &length, end) == DCH_handle && length == 4)
    out.handle = static_cast<uint32_t>(YQZ0_FieldInt32(value));
  return out;
}

bool call(Connection& c, const std::string& request, Reply* reply) {
  std::string bytes;
  if (!c.send(request) || !c.receive(&bytes)) return false;
  *reply = parseReply(bytes);
  return true;
}

// ---------------------------------------------------------------------------
// Set-up of the application
// ---------------------------------------------------------------------------

std::string registerText(bool keyed) {
  std::string t = keyed ? "@KEY,D,16, , ,Key;" : "";
  t += "SEQ,G,4, , ,Sequence;";
  for (int i = 1; i < kAttributes - (keyed ? 1 : 0); ++i)
    t += "V" + std::to_string(i) + (i == 1 ? ",A,4" : ",G,4") + ", , ,Value;";
  return t;
}

std::string benchRegistration() {
  return registration(kAppl, "Benchmark",
                      {{kPeriodic, "Ten attributes", "P", 60, "APIS", "N", registerText(false)},
                       {kKeyed, "Ten attributes", "K", 60, "APIS", "N", registerText(true)}});
}

std::string onlineRequest(const char* group, const std::string& source) {
  return Message()
      .request(DCH_dp_online)
      .text(DCH_applName, kAppl)
      .text(DCH_attrGroup, group)
      .text(DCH_sourceName, source)
      .text(DCH_hostAddr, "ip:#127.0.0.1[0]")
      .text(DCH_hostInfo, "bench~")
      .bytes();
}

// A data request of the group's ten attributes; `key` empty for the
// periodic group.
std::string dataRequest(uint32_t handle, int32_t seq, const std::string& key) {
  Message m;
  m.request(DCH_dp_data).int32(DCH_handle, static_cast<int32_t>(handle)).int16(DCH_controlField, 0x11);
  if (!key.empty()) m.text(DCH_attrName, "KEY").text(DCH_attrValue, key);
  m.text(DCH_attrName, "SEQ").int32(DCH_attrValue, seq);
  for (int i = 1; i < kAttributes - (key.empty() ? 0 : 1); ++i)
    m.text(DCH_attrName, "V" + std::to_string(i)).int32(DCH_attrValue, seq + i);
  return m.bytes();
}

// ---------------------------------------------------------------------------
// The waiting data client
// ---------------------------------------------------------------------------

// Counts the records of one group per source, and sequence numbers that do
// not follow their predecessor.
class DataClient {
 public:
  DataClient(const char* group) : _group(group) {}
  ~DataClient() { stop(); }

  bool start() {
    _client = dc_waitOnDataInitialize(kAppl, _group);
    if (!_client) return false;
    _thread = std::thread([this] { loop(); });
    return true;
  }
  void stop() {
    if (_thread.joinable()) {
      _stopping = true;
      dc_waitOnDataCancel(_client);
      _thread.join();
    }
    if (_client) dc_waitOnDataDestroy(_client);
    _client = nullptr;
  }
  long received() const { return _received.load(); }
  long outOfOrder() const { return _outOfOrder.load(); }
  // Waits until `expected` records have arrived, at most `ms`.
  bool waitFor(long expected, int ms) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
    while (_received.load() < expected && Clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return _received.load() >= expected;
  }
  void reset() {
    std::lock_guard<std::mutex> hold(_lock);
    _received = 0;
    _outOfOrder = 0;
    _lastSeq.clear();
    _keys.clear();
  }
  // When the latest record arrived, and how many distinct keys the records
  // since reset carried: the rows a sample of a keyed table then returns.
  Clock::time_point lastArrival() {
    std::lock_guard<std::mutex> hold(_lock);
    return _lastAt;
  }
  size_t distinctKeys() {
    std::lock_guard<std::mutex> hold(_lock);
    return _keys.size();
  }

 private:
  void loop() {
    std::vector<char> buf(65536);
    while (!_stopping) {
      const int rc = dc_waitOnData(_client, buf.data(), static_cast<int>(buf.size()));
      if (rc != 0) {
        if (rc < 0 || _stopping) break;
        continue;
      }
      record(buf.data());
    }
  }
  void record(char* rec) {
    char* pos = rec + 4;
    const char* end = rec + YQZ0_MessageLength(rec);
    char* value = nullptr;
    int length = 0;
    if (YQZ0_ExtractDataField(&pos, &value, &length, end) != DCH_sourceName) return;
    const std::string source(value, static_cast<size_t>(length));
    if (YQZ0_ExtractDataField(&pos, &value, &length, end) != DCH_controlField) return;
    // SEQ is the first value of the periodic group; the keyed group's
    // first value is its key, SEQ the second.
    int32_t seq = -1;
    std::string key;
    for (int i = 0; i < 2; ++i) {
      if (YQZ0_ExtractDataField(&pos, &value, &length, end) != DCH_value) return;
      if (length == 4) {
        seq = YQZ0_FieldInt32(value);
        break;
      }
      key.assign(value, static_cast<size_t>(length));
    }
    std::lock_guard<std::mutex> hold(_lock);
    auto it = _lastSeq.find(source);
    if (it != _lastSeq.end() && seq != it->second + 1) ++_outOfOrder;
    _lastSeq[source] = seq;
    if (!key.empty()) _keys.insert(key);
    _lastAt = Clock::now();
    ++_received;
  }

  const char* _group;
  DCdataClient* _client = nullptr;
  std::thread _thread;
  std::atomic<bool> _stopping{false};
  std::atomic<long> _received{0};
  std::atomic<long> _outOfOrder{0};
  std::mutex _lock;
  std::map<std::string, int32_t> _lastSeq;
  std::set<std::string> _keys;
  Clock::time_point _lastAt{};
};

// ---------------------------------------------------------------------------
// Echo baseline: one thread serving every connection, as the hub's server
// thread does; each length-prefixed request is answered with a reply of the
// hub's status-reply size.
// ---------------------------------------------------------------------------

class EchoServer {
 public:
  EchoServer() {
    _listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = loopback(0);
    socklen_t len = sizeof a;
    bind(_listener, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(_listener, 16);
    getsockname(_listener, reinterpret_cast<sockaddr*>(&a), &len);
    _port = ntohs(a.sin_port);
    if (pipe(_wake) != 0) _wake[0] = _wake[1] = -1;
    _thread = std::thread([this] { serve(); });
  }
  ~EchoServer() {
    const char b = 1;
    const ssize_t ignored = write(_wake[1], &b, 1);
    (void)ignored;
    _thread.join();
    for (int fd : _conns) close(fd);
    close(_listener);
    close(_wake[0]);
    close(_wake[1]);
  }
  uint16_t port() const { return _port; }

 private:
  void serve() {
    const int32_t status = 0;
    char reply[64] = {};
    YQZ0_FormatDataField(reply, reply + 4, DCH_status, &status, 4, 0);
    const size_t replyLength = YQZ0_MessageLength(reply);
    std::map<int, std::string> pending;
    for (;;) {
      std::vector<pollfd> fds = {{_wake[0], POLLIN, 0}, {_listener, POLLIN, 0}};
      for (int fd : _conns) fds.push_back({fd, POLLIN, 0});
      if (poll(fds.data(), fds.size(), -1) <= 0) continue;
      if (fds[0].revents) return;
      if (fds[1].revents & POLLIN) {
        const int c = accept4(_listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (c >= 0) {
          const int one = 1;
          setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
          _conns.push_back(c);
        }
      }
      for (size_t i = 2; i < fds.size(); ++i) {
        if (!(fds[i].revents & (POLLIN | POLLHUP))) continue;
        const int fd = fds[i].fd;
        char buf[4096];
        const ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n <= 0) {
          close(fd);
          _conns.erase(std::find(_conns.begin(), _conns.end(), fd));
          pending.erase(fd);
          continue;
        }
        std::string& in = pending[fd];
        in.append(buf, static_cast<size_t>(n));
        while (in.size() >= 4 && in.size() >= YQZ0_MessageLength(in.data())) {
          in.erase(0, std::max<size_t>(4, YQZ0_MessageLength(in.data())));
          if (::send(fd, reply, replyLength, MSG_NOSIGNAL) < 0) break;
        }
      }
    }
  }

  int _listener = -1;
  int _wake[2] = {-1, -1};
  uint16_t _port = 0;
  std::vector<int> _conns;  // server thread only
  std::thread _thread;
};

// ---------------------------------------------------------------------------
// Lockstep runs
// ---------------------------------------------------------------------------

struct RunResult {
  long requests = 0;
  long failures = 0;
  double seconds = 0;
  double p50us = 0, p99us = 0;
  double cpuSeconds = 0;  // of the whole process (servers and clients) during the run
  std::vector<uint32_t> latencies;  // ns, sorted
  double rate() const { return seconds > 0 ? requests / seconds : 0; }
  // CPU per request: less dependent on what else the machine runs than the rate.
  double cpuUsPerRequest() const { return requests > 0 ? cpuSeconds * 1e6 / requests : 0; }
};

double processCpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

void setPercentiles(RunResult* r) {
  auto& all = r->latencies;
  if (all.empty()) return;
  std::sort(all.begin(), all.end());
  r->p50us = all[all.size() / 2] / 1000.0;
  r->p99us = all[std::min(all.size() - 1, all.size() * 99 / 100)] / 1000.0;
}

// Each connection sends `perConnection` requests made by `make(conn, i)`,
// waiting for each reply; a reply status other than 0 counts as a failure.
// Without `keepLatencies` nothing is stored per request (memory runs), and
// the result has no percentiles.
template <typename Make>
RunResult lockstep(std::vector<std::unique_ptr<Connection>>& conns, long perConnection, Make make,
                   bool keepLatencies = true) {
  std::vector<std::vector<uint32_t>> latencies(conns.size());
  std::atomic<long> failures{0};
  std::atomic<long> completed{0};
  std::atomic<int> ready{0};
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (size_t c = 0; c < conns.size(); ++c) {
    threads.emplace_back([&, c] {
      if (keepLatencies) latencies[c].reserve(static_cast<size_t>(perConnection));
      long done = 0;
      ++ready;
      while (!go) std::this_thread::yield();
      std::string reply;
      for (long i = 0; i < perConnection; ++i) {
        const std::string request = make(c, i);
        const auto t0 = Clock::now();
        if (!conns[c]->send(request) || !conns[c]->receive(&reply)) {
          failures += perConnection - i;
          completed += done;
          return;
        }
        const auto t1 = Clock::now();
        if (parseReply(reply).status != 0) ++failures;
        ++done;
        if (keepLatencies)
          latencies[c].push_back(static_cast<uint32_t>(
              std::chrono::duration_cast<std::chrono::nanoseconds>(t1 - t0).count()));
      }
      completed += done;
    });
  }
  while (ready.load() < static_cast<int>(conns.size())) std::this_thread::yield();
  const auto start = Clock::now();
  const double cpuStart = processCpuSeconds();
  go = true;
  for (auto& t : threads) t.join();
  RunResult r;
  r.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  r.cpuSeconds = processCpuSeconds() - cpuStart;
  for (auto& l : latencies) r.latencies.insert(r.latencies.end(), l.begin(), l.end());
  r.requests = completed.load();
  r.failures = failures.load();
  setPercentiles(&r);
  return r;
}

// Adds a slice of a run to its total; its percentiles are set once the
// last slice is in.
void add(RunResult* total, RunResult&& slice) {
  total->requests += slice.requests;
  total->failures += slice.failures;
  total->seconds += slice.seconds;
  total->cpuSeconds += slice.cpuSeconds;
  total->latencies.insert(total->latencies.end(), slice.latencies.begin(), slice.latencies.end());
}

long residentKb() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.compare(0, 6, "VmRSS:") == 0) return atol(line.c_str() + 6);
  return -1;
}

void printRun(const char* name, const RunResult& r) {
  printf("  %-28s %9ld req %8.0f req/s  p50 %7.1f us  p99 %7.1f us  cpu %5.1f us/req  failures %ld\n", name,
         r.requests, r.rate(), r.p50us, r.p99us, r.cpuUsPerRequest(), r.failures);
}

struct Options {
  long requests = 200000;
  long longRun = 1000000;
  long keyedRows = 100000;
};

bool parseOptions(int argc, char** argv, Options* o) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    long* target = a == "--requests" ? &o->requests : a == "--long" ? &o->longRun
                                                   : a == "--keyed-rows" ? &o->keyedRows : nullptr;
    if (!target || i + 1 >= argc) return false;
    char* end = nullptr;
    *target = strtol(argv[++i], &end, 10);
    if (*end || *target < 0) return false;
  }
  return o->requests > 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options opt;
  if (!parseOptions(argc, argv, &opt)) {
    fprintf(stderr, "usage: %s [--requests N] [--long N] [--keyed-rows N]\n", argv[0]);
    return 2;
  }
  const uint16_t port = freePort();
  if (port == 0) {
    fprintf(stderr, "no free loopback port\n");
    return 2;
  }
  setenv("YQZA_DCH_PORT", std::to_string(port).c_str(), 1);
  if (!getenv("QTR1_TRACE")) setenv("QTR1_TRACE", "0x80", 1);
  QTR1_Reload();
  ipcSock::resetEnvVariables();

  auto hub = std::make_unique<DCHserver>();
  if (hub->waitForReady(kAnswerWaitMs) != 0) {
    fprintf(stderr, "the hub did not become ready\n");
    return 2;
  }
  DCH_api_init();

  // Providers: connection 0 registers the application; each brings its own
  // source of both groups online.
  constexpr int kMaxProviders = 8;
  std::vector<std::unique_ptr<Connection>> providers;
  std::vector<uint32_t> periodicHandles, keyedHandles;
  Reply reply;
  for (int p = 0; p < kMaxProviders; ++p) {
    providers.push_back(std::make_unique<Connection>(port));
    if (!providers.back()->ok()) {
      fprintf(stderr, "cannot connect to the hub\n");
      return 2;
    }
  }
  if (!call(*providers[0], benchRegistration(), &reply) || reply.status != 0) {
    fprintf(stderr, "the hub refused the registration (status %d)\n", reply.status);
    return 2;
  }
  for (int p = 0; p < kMaxProviders; ++p) {
    for (const char* group : {kPeriodic, kKeyed}) {
      if (!call(*providers[p], onlineRequest(group, "SRC" + std::to_string(p)), &reply) || reply.status != 0 ||
          reply.handle == 0) {
        fprintf(stderr, "the hub refused online of %s for SRC%d (status %d)\n", group, p, reply.status);
        return 2;
      }
      (group == kPeriodic ? periodicHandles : keyedHandles).push_back(reply.handle);
    }
  }
  DataClient client(kPeriodic);
  if (!client.start()) {
    fprintf(stderr, "the data client could not wait on %s/%s\n", kAppl, kPeriodic);
    return 2;
  }
  // The waiter is made by a datagram; a first row shows that it is in place.
  {
    const auto t0 = Clock::now();
    while (client.received() == 0 && Clock::now() - t0 < std::chrono::seconds(10)) {
      call(*providers[0], dataRequest(periodicHandles[0], -1, ""), &reply);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (client.received() == 0) {
      fprintf(stderr, "no record reached the data client\n");
      return 2;
    }
  }

  EchoServer echo;
  std::vector<std::unique_ptr<Connection>> echoConns;
  for (int p = 0; p < kMaxProviders; ++p) echoConns.push_back(std::make_unique<Connection>(echo.port()));

  bool allGood = true;
  printf("hub throughput: P group of %d attributes, lockstep TCP providers, %ld requests a run\n", kAttributes,
         opt.requests);
  double hubRate[2] = {0, 0};
  std::vector<std::string> goals;
  int slot = 0;
  for (int n : {1, kMaxProviders}) {
    std::vector<std::unique_ptr<Connection>> hubSet, echoSet;
    for (int p = 0; p < n; ++p) {
      hubSet.push_back(std::move(providers[p]));
      echoSet.push_back(std::move(echoConns[p]));
    }
    const long per = opt.requests / n / kTurns;
    client.reset();
    // Hub and baseline take turns, so that a change in the machine's speed
    // during the run reaches both alike. Every provider's first sequence
    // number follows -1 of the probe row, each turn goes on from the last.
    RunResult h, e;
    bool complete = true;
    for (long turn = 0; turn < kTurns; ++turn) {
      const long first = turn * per;
      add(&h, lockstep(hubSet, per, [&](size_t c, long i) {
        return dataRequest(periodicHandles[c], static_cast<int32_t>(first + i), "");
      }));
      complete = client.waitFor(h.requests, 10000) && complete;
      add(&e, lockstep(echoSet, per, [&](size_t c, long i) {
        return dataRequest(periodicHandles[c], static_cast<int32_t>(first + i), "");
      }));
    }
    setPercentiles(&h);
    setPercentiles(&e);
    printf("%d provider%s:\n", n, n == 1 ? "" : "s");
    printRun("hub", h);
    printRun("echo baseline", e);
    printf("  ratio hub/baseline %.2f; rows at the data client %ld of %ld (%s), out of order %ld\n",
           e.rate() > 0 ? h.rate() / e.rate() : 0.0, client.received(), h.requests,
           complete ? "none lost" : "LOST", client.outOfOrder());
    allGood = allGood && complete && h.failures == 0 && client.outOfOrder() == 0;
    // The goals need answered requests: a run that answered none meets nothing.
    const double ratio = e.rate() > 0 ? h.rate() / e.rate() : 0.0;
    const double target = n == 1 ? 0.7 : 0.5;
    char text[160];
    snprintf(text, sizeof text, "%d provider%s: ratio hub/baseline %.2f (goal >= %.1f)", n, n == 1 ? "" : "s", ratio,
             target);
    goals.push_back(std::string(text) + (h.requests > 0 && ratio >= target ? ": met" : ": NOT met"));
    hubRate[slot++] = h.rate();
    for (int p = 0; p < n; ++p) {
      providers[p] = std::move(hubSet[p]);
      echoConns[p] = std::move(echoSet[p]);
    }
  }
  printf("scaling: %d providers / 1 provider = %.2f\n", kMaxProviders, hubRate[0] > 0 ? hubRate[1] / hubRate[0] : 0.0);

  if (opt.longRun > 0) {
    std::vector<std::unique_ptr<Connection>> set;
    for (int p = 0; p < kMaxProviders; ++p) set.push_back(std::move(providers[p]));
    const long before = residentKb();
    client.reset();
    const long per = opt.longRun / kMaxProviders;
    const RunResult r = lockstep(
        set, per, [&](size_t c, long i) { return dataRequest(periodicHandles[c], static_cast<int32_t>(per + i), ""); },
        false);
    const bool complete = client.waitFor(r.requests, 10000);
    const long after = residentKb();
    printf("long run: %ld requests by %d providers, %.0f req/s; resident memory %ld KB before, %ld KB after "
           "(%+ld KB); rows %s\n",
           r.requests, kMaxProviders, r.rate(), before, after, after - before, complete ? "none lost" : "LOST");
    allGood = allGood && complete && r.failures == 0;
    for (int p = 0; p < kMaxProviders; ++p) providers[p] = std::move(set[p]);
  }

  if (opt.keyedRows > 0) {
    DataClient keyedClient(kKeyed);
    if (!keyedClient.start()) {
      fprintf(stderr, "the data client could not wait on %s/%s\n", kAppl, kKeyed);
      return 1;
    }
    std::vector<std::unique_ptr<Connection>> set;
    set.push_back(std::move(providers[0]));
    char key[17];
    // Make the waiter take effect before the measured rows.
    call(*set[0], dataRequest(keyedHandles[0], -1, "K00000"), &reply);
    keyedClient.waitFor(1, 5000);
    int32_t seq = 0;
    for (int keys : {1000, 10000}) {
      keyedClient.reset();
      const auto started = Clock::now();
      const RunResult r = lockstep(set, opt.keyedRows, [&](size_t, long i) {
        snprintf(key, sizeof key, "K%05ld", i % keys);
        return dataRequest(keyedHandles[0], seq++, key);
      });
      const bool complete = keyedClient.waitFor(r.requests, 10000);
      // Rows out: the records the data client received, over the time from
      // the start of the run to the last arrival (not the providers' time).
      const double outSeconds = std::chrono::duration<double>(keyedClient.lastArrival() - started).count();
      const long out = keyedClient.received();
      printf("keyed group, %5d keys: %ld rows in at %.0f rows/s (p50 %.1f us, p99 %.1f us); %ld sample rows out "
             "at %.0f rows/s to the data client, %zu distinct keys (%s)\n",
             keys, r.requests, r.rate(), r.p50us, r.p99us, out, outSeconds > 0 ? out / outSeconds : 0.0,
             keyedClient.distinctKeys(), complete ? "none lost" : "LOST");
      allGood = allGood && complete && r.failures == 0 && keyedClient.outOfOrder() == 0 &&
                keyedClient.distinctKeys() == static_cast<size_t>(std::min<long>(keys, opt.keyedRows));
    }
    providers[0] = std::move(set[0]);
  }

  for (const std::string& g : goals) printf("goal %s\n", g.c_str());
  client.stop();
  DCH_api_destroy();
  providers.clear();
  hub.reset();
  return allGood ? 0 : 1;
}
