// Throughput of the transaction analyzer:
//  1. ARM parsing: one monitor reads a prepared file of start/stop pairs into
//     a queue that another thread drains, beside a baseline that only reads
//     the file in the monitor's windows and finds the record frames.
//  2. processTransaction with 0, 10 and 100 transaction patterns over 10,
//     1,000 and 10,000 distinct keys.
//  3. The ARM road (arm_road_bench.cpp): records written through the ARM 4.0
//     library, parsed, and carried end to end from writer processes to the
//     analyzer's table rows.
// Prints figures, the ratio to the baseline and the peak resident memory.
//
// analyzer_bench [pairs [parse|process|road [transactions [patterns keys]]]]
//   (default 1,000,000 pairs, all parts; processTransaction runs 200,000
//   transactions per configuration unless `transactions` says otherwise;
//   `patterns keys` runs that one configuration alone, e.g. for a profiler)
// analyzer_bench arm4-writer COUNT              (a writer process of part 3)
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "AnalyzerSettings.h"
#include "CARMAnalyzer.h"
#include "CARMDataFileMonitor.h"
#include "CAnalyzer.h"
#include "HostRoutines.h"
#include "bench_common.h"

namespace {


// Writes `pairs` start/stop record pairs, each stop right after its start,
// so the active-transaction tree stays small. Returns the file size.
int64_t writeArmFile(const std::string& path, long pairs, int32_t now) {
  FILE* out = fopen(path.c_str(), "wb");
  if (out == nullptr) {
    perror(path.c_str());
    exit(1);
  }
  for (long i = 1; i <= pairs; ++i) {
    fprintf(out,
            "<BOR>start^%ld^app%ld^x^x^10.9.9.9^server1^tran%ld^0^x^%d^%ld^root^^c%ld^7</EOR>\r\n",
            i, i % 10, i % 100, now, (i * 7919) % 1000000000L, i);
    fprintf(out, "<BOR>stop^%ld^0^%d^%ld</EOR>\r\n", i, now, ((i * 7919) % 1000000000L + 5000000) % 1000000000L);
  }
  fclose(out);
  struct stat st;
  stat(path.c_str(), &st);
  return st.st_size;
}

// Reads the file in the monitor's windows and counts complete frames,
// carrying a partial record over to the next window as the monitor does.
long baselineFrames(const std::string& path, int64_t size) {
  FILE* in = fopen(path.c_str(), "rb");
  if (in == nullptr) return -1;
  std::vector<char> window(ARM_READ_WINDOW + 1);
  int64_t offset = 0;
  long frames = 0;
  while (offset < size) {
    fseeko(in, offset, SEEK_SET);
    size_t got = fread(window.data(), 1, ARM_READ_WINDOW, in);
    if (got == 0) break;
    window[got] = '\0';
    const char* cursor = window.data();
    const char* end = window.data() + got;
    const char* consumed = cursor;
    for (;;) {
      const char* bor = static_cast<const char*>(memmem(cursor, end - cursor, "<BOR>", 5));
      if (bor == nullptr) break;
      const char* eor = static_cast<const char*>(memmem(bor, end - bor, "</EOR>", 6));
      if (eor == nullptr) break;
      ++frames;
      cursor = eor + 6;
      while (cursor < end && (*cursor == '\r' || *cursor == '\n')) ++cursor;
      consumed = cursor;
    }
    if (consumed == window.data()) break;  // no complete frame: give up
    offset += consumed - window.data();
  }
  fclose(in);
  return frames;
}

}  // namespace

double threadCpuSeconds() {
  struct timespec t;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + t.tv_nsec / 1e9;
}

long peakRssKb() {
  struct rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

std::string makeTempDir() {
  char pattern[] = "/tmp/z6benchXXXXXX";
  if (mkdtemp(pattern) == nullptr) {
    perror("mkdtemp");
    exit(1);
  }
  return pattern;
}

void removeTree(const std::string& path) {
  const std::string command = "rm -rf '" + path + "'";
  if (system(command.c_str()) != 0) fprintf(stderr, "cannot remove %s\n", path.c_str());
}

double measureParse(const char* title, const std::string& path, int64_t size, long pairs) {
  const long records = pairs * 2;
  printf("file: %lld bytes, %ld records\n", static_cast<long long>(size), records);

  // Warm the page cache so both runs read from memory.
  baselineFrames(path, size);
  auto start = Clock::now();
  double cpuStart = threadCpuSeconds();
  long frames = baselineFrames(path, size);
  const double baseSeconds = secondsSince(start);
  const double baseCpu = threadCpuSeconds() - cpuStart;
  if (frames != records) printf("baseline found %ld frames (expected %ld)\n", frames, records);

  const long rssBefore = peakRssKb();
  CAnalyzer analyzer;
  std::atomic<bool> draining{true};
  std::atomic<long> drained{0};
  // The parse counts as done when the last transaction has been taken off
  // the queue, not when the monitor has handed it over.
  std::atomic<Clock::rep> lastTaken{0};
  std::thread drainer([&] {
    TYPED_TRANSACTION item{};
    for (;;) {
      if (analyzer.getQueue()->Get(item, 50) == 0) {
        delete item.transaction;
        if (++drained == pairs) lastTaken = Clock::now().time_since_epoch().count();
      } else if (!draining) {
        break;
      }
    }
  });
  char host[128];
  char ip[16];
  getLocalHostName(host, sizeof(host));
  if (getLocalIP(ip, sizeof(ip)) != 0) ip[0] = '\0';
  CARMDataFileMonitor monitor(path.c_str(), 0);
  start = Clock::now();
  cpuStart = threadCpuSeconds();
  while (monitor.getOffset() < size) {
    if (!monitor.readAvailable(host, ip)) break;
  }
  const double parseCpu = threadCpuSeconds() - cpuStart;
  double parseSeconds = secondsSince(start);
  while (drained < pairs && secondsSince(start) < 60)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  draining = false;
  drainer.join();
  if (drained == pairs)
    parseSeconds = std::chrono::duration<double>(
                       Clock::time_point(Clock::duration(lastTaken.load())) - start)
                       .count();

  const double baseRate = records / baseSeconds;
  const double parseRate = records / parseSeconds;
  printf("\n%s\n", title);
  printf("  baseline (read + find frames): %8.3f s  %12.0f records/s  %8.1f MB/s\n", baseSeconds,
         baseRate, size / baseSeconds / 1e6);
  printf("  monitor parse (until drained): %8.3f s  %12.0f records/s  %8.1f MB/s\n", parseSeconds,
         parseRate, size / parseSeconds / 1e6);
  printf("  ratio parse / baseline      : %8.3f   (goal >= 0.25; goal >= 1,000,000 records/s)\n",
         parseRate / baseRate);
  printf("  CPU of the reading thread    : baseline %.3f s, monitor %.3f s (ratio %.3f)\n",
         baseCpu, parseCpu, parseCpu > 0 ? baseCpu / parseCpu : 0.0);
  printf("  transactions queued         : %ld of %ld\n", drained.load(), pairs);
  printf("  peak RSS                    : %ld KB before, %ld KB after (file %lld KB)\n", rssBefore,
         peakRssKb(), static_cast<long long>(size / 1024));
  return parseRate;
}

namespace {

void benchParse(const std::string& dataDir, long pairs) {
  const int32_t now = static_cast<int32_t>(time(nullptr));
  const std::string path = dataDir + "/ARM_1_" + std::to_string(now) + ".dat";
  printf("preparing %ld start/stop pairs ...\n", pairs);
  const int64_t size = writeArmFile(path, pairs, now);
  measureParse("ARM parse, one monitor, draining queue", path, size, pairs);
  unlink(path.c_str());
}

// `onlyPatterns` and `onlyKeys` above 0 pick one configuration.
void benchProcess(long transactions, int onlyPatterns, int onlyKeys) {
  printf("\nprocessTransaction, %ld transactions per run\n", transactions);
  printf("  %8s %8s %14s %12s\n", "patterns", "keys", "tx/s", "peak RSS KB");
  for (int patterns : {0, 10, 100}) {
    for (int keys : {10, 1000, 10000}) {
      if (onlyKeys > 0 && (patterns != onlyPatterns || keys != onlyKeys)) continue;
      CARMAnalyzer analyzer;
      // Patterns that do not match sort before the catch-all (longer
      // patterns are more specific), so each one is tried first.
      for (int i = 1; i < patterns; ++i) {
        const std::string situation = "miss" + std::to_string(i);
        const std::string pattern = "nomatch" + std::to_string(i) + "*";
        analyzer.newTransactionPattern(situation.c_str(), "", pattern.c_str(), "", pattern.c_str(),
                                       1, 1, 0, 100, 1000, 0);
      }
      if (patterns > 0) analyzer.newTransactionPattern("all", "", "*", "", "*", 1, 1, 0, 100, 1000, 0);
      analyzer.startPeriods();
      std::vector<std::string> names;
      for (int k = 0; k < keys; ++k) names.push_back("application" + std::to_string(k));
      const int32_t now = static_cast<int32_t>(time(nullptr));
      CARMTransaction t;
      auto start = Clock::now();
      for (long i = 0; i < transactions; ++i) {
        t.setAppName(names[i % keys].c_str());
        t.setTranName("checkout");
        t.setStartSec(now);
        t.setStopSec(now);
        t.setResponseOverrideMs(static_cast<int32_t>(i % 2000));
        t.setStatus(static_cast<int8_t>(i % 17 == 0));
        analyzer.processTransaction(t);
      }
      const double seconds = secondsSince(start);
      const double rate = transactions / seconds;
      printf("  %8d %8d %14.0f %12ld%s\n", patterns, keys, rate, peakRssKb(),
             patterns == 0 ? "  (no pattern: every transaction ignored)"
             : patterns == 10 ? (rate >= 500000 ? "  goal >= 500,000 tx/s: met"
                                                : "  goal >= 500,000 tx/s: NOT met")
                              : "");
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 2 && strcmp(argv[1], ARM_WRITER_ARGUMENT) == 0) return runArmWriter(atol(argv[2]));
  long pairs = argc > 1 ? atol(argv[1]) : 1000000;
  if (pairs <= 0) pairs = 1000000;
  const std::string part = argc > 2 ? argv[2] : "";
  const std::string base = makeTempDir();
  unsetenv("QORM_COLLECTOR");
  setBaseDir(base.c_str());
  if (part.empty() || part == "parse") benchParse(getARMDataDir(), pairs);
  const long transactions = argc > 3 && atol(argv[3]) > 0 ? atol(argv[3]) : 200000;
  const int onlyPatterns = argc > 5 ? atoi(argv[4]) : 0;
  const int onlyKeys = argc > 5 ? atoi(argv[5]) : 0;
  if (part.empty() || part == "process") benchProcess(transactions, onlyPatterns, onlyKeys);
  removeTree(base);
  if (part.empty() || part == "road") benchArmRoad(pairs);
  return 0;
}
