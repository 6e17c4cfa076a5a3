// The ARM road: transactions written through the ARM 4.0 library, all in
// one run of N transactions (2N records) each:
//  - writer only: N start/stop pairs from this process into a file nobody
//    reads while it is written;
//  - parse only: the analyzer's parse measurement over that file;
//  - end to end: the analyzer thread on a temporary base with one "*"
//    pattern, fed by 1, then 4, writer processes (this program again, one
//    file each). Each writer writes one transaction and waits; once every
//    first transaction is counted the clock starts and the writers go; it
//    stops when the Z6TXOT getter's totreq sum has grown by N. The one-writer
//    goal compares it with a lone writer process (nobody reads its file)
//    run just before and just after it.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "AnalyzerSettings.h"
#include "CARMAnalyzer.h"
#include "arm4.h"
#include "bench_common.h"

extern char** environ;

namespace {

// One application with one transaction in this process's ARM library.
class ArmWriter {
 public:
  bool begin() {
    arm_error_t rc = arm_register_application("BenchApp", nullptr, 0, nullptr, &_app);
    if (rc == 0) rc = arm_start_application(&_app, nullptr, nullptr, 0, nullptr, &_handle);
    if (rc == 0) rc = arm_register_transaction(&_app, "BenchTrans", nullptr, 0, nullptr, &_tran);
    return report(rc);
  }
  bool one() {
    arm_tran_start_handle_t handle = 0;
    arm_error_t rc = arm_start_transaction(_handle, &_tran, nullptr, 0, nullptr, &handle, nullptr);
    if (rc == 0) rc = arm_stop_transaction(handle, ARM_STATUS_GOOD, 0, nullptr);
    return report(rc);
  }
  void end() {
    (void)report(arm_stop_application(_handle, 0, nullptr));
    (void)report(arm_destroy_application(&_app, 0, nullptr));
  }

 private:
  static bool report(arm_error_t rc) {
    if (rc == 0) return true;
    arm_message_buffer_t message;
    if (arm_get_error_message(ARM_CHARSET_ASCII, rc, message) != 0) message[0] = '\0';
    fprintf(stderr, "ARM call failed: %d %s\n", rc, message);
    return false;
  }
  arm_id_t _app{};
  arm_id_t _tran{};
  arm_app_start_handle_t _handle = 0;
};

// A started writer process: `go` is the write end of its standard input.
struct WriterProcess {
  pid_t pid = -1;
  int go = -1;
};

std::string ownPath() {
  char path[4096];
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return "";
  path[n] = '\0';
  return path;
}

bool spawnWriter(const std::string& armDir, long transactions, WriterProcess* writer) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[0], 0);  // the copy stays open across exec
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e)
    if (strncmp(*e, "ARM4_", 5) != 0) env.emplace_back(*e);
  env.push_back("ARM4_DATA_DIR=" + armDir);
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(&e[0]);
  envp.push_back(nullptr);
  std::string self = ownPath();
  std::string argument = ARM_WRITER_ARGUMENT;
  std::string count = std::to_string(transactions);
  char* argv[] = {&self[0], &argument[0], &count[0], nullptr};
  // A session of its own, as an instrumented application has: with
  // scheduler autogroups the writer does not share the benchmark's
  // processor share with the analyzer's threads on a busy machine (the
  // writer-only run has that share to itself).
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
  const int rc = posix_spawn(&writer->pid, self.c_str(), &actions, &attributes, argv, envp.data());
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  close(fds[0]);
  if (rc != 0) {
    close(fds[1]);
    return false;
  }
  writer->go = fds[1];
  return true;
}

void checkWriterStatus(pid_t pid, int status) {
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    fprintf(stderr, "writer %d ended with status %d\n", static_cast<int>(pid), status);
}

double cpuOf(const struct rusage& usage) {
  return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
         (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Collects the writers that ended since the last call (`block`: waits for
// each), adding their CPU seconds to *cpu; their number.
int reapWriters(std::vector<WriterProcess>& children, bool block, double* cpu) {
  int ended = 0;
  for (WriterProcess& child : children) {
    int status = 0;
    struct rusage usage;
    if (child.pid > 0 && wait4(child.pid, &status, block ? 0 : WNOHANG, &usage) == child.pid) {
      checkWriterStatus(child.pid, status);
      child.pid = -1;
      *cpu += cpuOf(usage);
      ++ended;
    }
  }
  return ended;
}

long totreqSum(CARMAnalyzer& analyzer) {
  int32_t count = 0;
  std::unique_ptr<tbltxot_t[]> rows(analyzer.get_tbltxot(CARMAnalyzer::SAMPLE_TYPE_DEMAND, count));
  long sum = 0;
  for (int32_t i = 0; i < count; ++i) sum += rows[i].totreq;
  return sum;
}

// The peak resident memory can be reset per run through clear_refs; where
// it cannot, VmHWM counts from the start of the process.
bool resetPeakRss() {
  std::ofstream refs("/proc/self/clear_refs");
  refs << "5";
  refs.flush();
  return static_cast<bool>(refs);
}

long vmHwmKb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.compare(0, 6, "VmHWM:") == 0) return atol(line.c_str() + 6);
  return peakRssKb();
}

// CPU seconds of this process (the analyzer and its monitors) so far.
double processCpuSeconds() {
  struct rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  return cpuOf(usage);
}

struct RoadFigures {
  double recordsPerSecond = 0;
  double seconds = 0;
  double cpuSeconds = 0;  // of the analyzer's process while the clock ran
  double writersSeconds = 0;  // until the last writer process ended
  double writersCpuSeconds = 0;  // of all writer processes, whole run
  long lost = 0;
  long extra = 0;
  long peakKb = 0;
  bool peakSinceStart = false;
  bool ok = false;
};

RoadFigures endToEnd(int writers, long transactions) {
  RoadFigures figures;
  const long share = transactions / writers;
  const long target = share * writers;
  const std::string base = makeTempDir();
  setenv("QORM_COLLECTOR", "yz6", 1);
  setBaseDir(base.c_str());
  const std::string armDir = getARMDataDir();

  figures.peakSinceStart = !resetPeakRss();
  auto* analyzer = new CARMAnalyzer;
  analyzer->setQueueWait(50);
  analyzer->newTransactionPattern("all", "", "*", "", "*", 1, 1, 0, 100, 1000, 0);
  if (analyzer->Start() != 0) {
    fprintf(stderr, "the analyzer thread did not start\n");
    delete analyzer;
    removeTree(base);
    return figures;
  }

  std::vector<WriterProcess> children(writers);
  bool spawned = true;
  for (WriterProcess& child : children) spawned = spawned && spawnWriter(armDir, share, &child);
  // The file manager scans every 5 s: the first transactions are counted
  // within a scan or two.
  auto waitFrom = Clock::now();
  while (spawned && totreqSum(*analyzer) < writers && secondsSince(waitFrom) < 60)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const long firsts = totreqSum(*analyzer);
  double seconds = 0;
  long counted = firsts;
  if (spawned && firsts == writers) {
    const auto start = Clock::now();
    const double cpuStart = processCpuSeconds();
    for (WriterProcess& child : children) {
      if (write(child.go, "g", 1) != 1) perror("write to a writer");
    }
    // Ends when all are counted, or after 30 s without progress. The
    // writers' own time shows whether they or the analyzer set the pace.
    auto progress = Clock::now();
    int running = writers;
    while (counted < writers + target && secondsSince(progress) < 30) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      running -= reapWriters(children, false, &figures.writersCpuSeconds);
      if (running == 0 && figures.writersSeconds == 0) figures.writersSeconds = secondsSince(start);
      const long now = totreqSum(*analyzer);
      if (now != counted) progress = Clock::now();
      counted = now;
    }
    seconds = secondsSince(start);
    figures.cpuSeconds = processCpuSeconds() - cpuStart;
    figures.ok = counted >= writers + target;
  } else {
    fprintf(stderr, "%d writer(s): %ld of the first transactions counted\n", writers, firsts);
  }
  for (WriterProcess& child : children) {
    if (child.go >= 0) close(child.go);  // a writer still waiting ends
    child.go = -1;
  }
  (void)reapWriters(children, true, &figures.writersCpuSeconds);
  // Anything counted twice shows after the monitors' next pass.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  counted = totreqSum(*analyzer);
  figures.lost = writers + target > counted ? writers + target - counted : 0;
  figures.extra = counted > writers + target ? counted - writers - target : 0;
  figures.peakKb = vmHwmKb();
  figures.seconds = seconds;
  figures.recordsPerSecond = seconds > 0 ? 2.0 * target / seconds : 0;
  analyzer->requestStop();
  (void)analyzer->Join();
  delete analyzer;
  removeTree(base);
  return figures;
}

std::string onlyArmFile(const std::string& dir) {
  std::string found;
  int count = 0;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d))
      if (strncmp(e->d_name, "ARM_", 4) == 0) found = dir + "/" + e->d_name, ++count;
    closedir(d);
  }
  return count == 1 ? found : "";
}

// Records per second of one writer process that nobody reads: the writer of
// the end-to-end run without the analyzer. 0 when it did not run through.
double lonelyWriterRate(long transactions) {
  const std::string dir = makeTempDir();
  WriterProcess child;
  double rate = 0;
  if (spawnWriter(dir, transactions, &child)) {
    // Its first transaction is written before it waits for the go.
    const auto waitFrom = Clock::now();
    while (onlyArmFile(dir).empty() && secondsSince(waitFrom) < 30)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const auto start = Clock::now();
    const bool went = write(child.go, "g", 1) == 1;
    close(child.go);
    int status = 0;
    const bool ended = waitpid(child.pid, &status, 0) == child.pid;
    const double seconds = secondsSince(start);
    if (ended) checkWriterStatus(child.pid, status);
    if (went && ended && WIFEXITED(status) && WEXITSTATUS(status) == 0 && seconds > 0)
      rate = 2.0 * transactions / seconds;
  }
  removeTree(dir);
  return rate;
}

}  // namespace

int runArmWriter(long transactions) {
  ArmWriter writer;
  if (!writer.begin() || !writer.one()) return 2;
  char go = 0;
  if (read(0, &go, 1) != 1) {  // the benchmark went away
    writer.end();
    return 3;
  }
  for (long i = 0; i < transactions; ++i)
    if (!writer.one()) return 4;
  writer.end();
  return 0;
}

void benchArmRoad(long transactions) {
  printf("\nARM road, %ld transactions (%ld records) per run\n", transactions, 2 * transactions);
  const std::string writerDir = makeTempDir();
  setenv("ARM4_DATA_DIR", writerDir.c_str(), 1);  // before this process's first ARM call

  ArmWriter writer;
  if (!writer.begin()) return;
  const auto start = Clock::now();
  const double cpuStart = threadCpuSeconds();
  for (long i = 0; i < transactions; ++i)
    if (!writer.one()) return;
  const double writeSeconds = secondsSince(start);
  const double writeCpu = threadCpuSeconds() - cpuStart;
  writer.end();
  const double writerRate = 2.0 * transactions / writeSeconds;
  printf("  writer only, one thread       : %8.3f s  %12.0f records/s  (CPU %.2f us per transaction)\n",
         writeSeconds, writerRate, writeCpu / transactions * 1e6);

  const std::string file = onlyArmFile(writerDir);
  struct stat st;
  if (file.empty() || stat(file.c_str(), &st) != 0) {
    fprintf(stderr, "the writer left no single ARM file in %s\n", writerDir.c_str());
    removeTree(writerDir);
    return;
  }
  const double parseRate = measureParse("  parse only, one monitor over the written file:", file,
                                        st.st_size, transactions);
  removeTree(writerDir);

  const unsigned cores = std::thread::hardware_concurrency();
  for (int writers : {1, 4}) {
    // The one-writer goal compares with a writer process that nobody reads,
    // run just before and just after, so that a change in the machine's
    // speed reaches both sides alike.
    const double lonelyBefore = writers == 1 ? lonelyWriterRate(transactions) : 0;
    const RoadFigures r = endToEnd(writers, transactions);
    const double lonelyAfter = writers == 1 ? lonelyWriterRate(transactions) : 0;
    const double lonelyRate = (lonelyBefore + lonelyAfter) / 2;
    printf("\n  end to end, %d writer process(es)%s\n", writers, r.ok ? "" : " (INCOMPLETE)");
    printf("    records/s                   : %12.0f  (%.3f s)\n", r.recordsPerSecond, r.seconds);
    printf("    analyzer process CPU        : %8.3f s (%.2f cores busy)\n", r.cpuSeconds,
           r.seconds > 0 ? r.cpuSeconds / r.seconds : 0.0);
    if (r.writersSeconds > 0)
      printf("    writers done after          : %8.3f s (%.0f records/s written)\n",
             r.writersSeconds, 2.0 * (transactions / writers) * writers / r.writersSeconds);
    // CPU per transaction does not depend on how busy the machine is.
    const double done = static_cast<double>(transactions / writers) * writers;
    printf("    CPU per transaction         : analyzer process %.2f us, writers %.2f us\n",
           r.cpuSeconds / done * 1e6, r.writersCpuSeconds / done * 1e6);
    printf("    ratio end to end / parse    : %8.3f\n", r.recordsPerSecond / parseRate);
    printf("    ratio end to end / writer   : %8.3f\n", r.recordsPerSecond / writerRate);
    if (writers == 1)
      printf("    lone writer process         : %12.0f records/s before, %.0f after; end to end / its mean %.3f\n",
             lonelyBefore, lonelyAfter, lonelyRate > 0 ? r.recordsPerSecond / lonelyRate : 0.0);
    printf("    transactions lost           : %ld (must be 0)%s\n", r.lost,
           r.extra != 0 ? (", counted twice: " + std::to_string(r.extra)).c_str() : "");
    printf("    analyzer peak RSS           : %ld KB%s\n", r.peakKb,
           r.peakSinceStart ? " (since the start of the process)" : "");
    if (writers == 1)
      printf("    goal end to end / lone writer process >= 0.8: %s\n",
             lonelyBefore > 0 && lonelyAfter > 0 && r.ok && r.lost == 0 && r.recordsPerSecond >= 0.8 * lonelyRate
                 ? "met"
                 : "NOT met");
    else if (cores >= 4)
      printf("    goal end to end / parse >= 0.15 (%u cores): %s\n", cores,
             r.recordsPerSecond >= 0.15 * parseRate ? "met" : "NOT met");
    else
      printf("    goal end to end / parse >= 0.15: not judged with %u cores\n", cores);
  }
}
