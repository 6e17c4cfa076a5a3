// Adding transaction patterns: n, 10n and 100n definitions (up to 2,000),
// each a CAnalyzer::newTransactionPattern with its overlap test and its save
// of tpatterns.dat, on a fresh analyzer each time:
//  - one by one in list order (each new pattern lands at the end: appended),
//  - one by one in mixed order (most land inside the list: rewritten whole),
//  - mixed order, all in one batch (one situation's definitions).
// Prints the time of each size (the fastest of a few runs; wall and CPU
// time) and the growth ratio of the CPU time per 10 times the patterns, with
// its goal (at most 15) for the first and the last way; the rewrite of a file that must hold the whole sorted
// list after every single definition grows with the list, so the second way
// is shown for comparison.
//
// pattern_bench [n]   (default 20)
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "AnalyzerSettings.h"
#include "CAnalyzer.h"
#include "CPatternList.h"
#include "bench_common.h"

namespace {

constexpr double kGoalRatio = 15.0;

std::string makeBenchDir() {
  char pattern[] = "/tmp/z6patternbenchXXXXXX";
  return mkdtemp(pattern) != nullptr ? pattern : "/tmp";
}

void removeBenchDir(const std::string& path) {
  const std::string command = "rm -rf '" + path + "'";
  if (system(command.c_str()) != 0) fprintf(stderr, "cannot remove %s\n", path.c_str());
}

enum class Way { InListOrder, MixedOrder, MixedBatch };

// Patterns that overlap none of the others: "a<i>-*" and "*t<i>-*", whose
// specificity grows with the number's digits.
struct Definition {
  std::string situation, application, transaction;
};

std::vector<Definition> definitions(int count, Way way) {
  std::vector<Definition> list;
  for (int i = count; i >= 1; --i)  // longest first: each lands at the end
    list.push_back({"S" + std::to_string(i), "a" + std::to_string(i) + "-*",
                    "*t" + std::to_string(i) + "-*"});
  if (way != Way::InListOrder) std::shuffle(list.begin(), list.end(), std::mt19937(count));
  return list;
}

// CPU seconds of the calling thread, the kernel's work for its writes
// included: unlike the wall time, it leaves out the waits of each sync for
// other programs' writes on a shared disk.
double threadCpuSeconds() {
  timespec now {};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + now.tv_nsec / 1e9;
}

struct Times {
  double wall = 0;
  double cpu = 0;
};

Times addAll(const std::string& base, int count, Way way, int round) {
  const std::string dir = base + "/" + std::to_string(count) + "-" +
                          std::to_string(static_cast<int>(way)) + "-" + std::to_string(round);
  mkdir(dir.c_str(), 0755);
  const std::vector<Definition> list = definitions(count, way);
  CAnalyzer analyzer;
  analyzer.getPatternList()->setDirectory(dir.c_str());
  const Clock::time_point start = Clock::now();
  const double cpuStart = threadCpuSeconds();
  {
    std::unique_ptr<CPatternList::Batch> batch;
    if (way == Way::MixedBatch) batch = std::make_unique<CPatternList::Batch>(*analyzer.getPatternList());
    for (const Definition& d : list)
      analyzer.newTransactionPattern(d.situation.c_str(), "App", d.application.c_str(), "Tx",
                                     d.transaction.c_str(), 1, 1, 0, 100, 1000, 0);
  }
  const Times spent{secondsSince(start), threadCpuSeconds() - cpuStart};
  struct stat file {};
  const std::string path = dir + "/tpatterns.dat";
  if (stat(path.c_str(), &file) != 0 ||
      file.st_size != static_cast<off_t>(count * sizeof(TRANSACTION_PATTERN)))
    printf("  ERROR: %s does not hold %d records\n", path.c_str(), count);
  return spent;
}

// Returns true when the goal holds (or the way has none). The goal is
// judged on CPU time; the wall time is shown beside it.
bool run(const std::string& base, const char* title, Way way, int n, bool goal) {
  printf("\n%s\n  %8s %12s %12s %14s\n", title, "patterns", "wall s", "CPU s", "CPU ms each");
  std::vector<double> times;
  for (int count = n; count <= 100 * n; count *= 10) {
    // The fastest of a few runs.
    Times best = addAll(base, count, way, 0);
    const int runs = count < 100 * n ? 5 : way == Way::MixedOrder ? 1 : 2;
    for (int again = 1; again < runs; ++again) {
      const Times next = addAll(base, count, way, again);
      best.wall = std::min(best.wall, next.wall);
      best.cpu = std::min(best.cpu, next.cpu);
    }
    times.push_back(best.cpu);
    printf("  %8d %12.4f %12.4f %14.4f\n", count, best.wall, best.cpu, 1000 * best.cpu / count);
  }
  bool met = true;
  for (size_t i = 1; i < times.size(); ++i) {
    const double ratio = times[i] / std::max(times[i - 1], 1e-9);
    const bool within = ratio <= kGoalRatio;
    met = met && within;
    printf("  growth %d -> %d patterns: %.1f times the CPU time%s\n",
           n * static_cast<int>(std::pow(10, i - 1)), n * static_cast<int>(std::pow(10, i)), ratio,
           !goal ? "" : within ? " (goal <= 15: met)" : " (goal <= 15: NOT met)");
  }
  return met || !goal;
}

}  // namespace

int main(int argc, char** argv) {
  int n = argc > 1 ? atoi(argv[1]) : 20;
  if (n <= 0 || n > 20) n = 20;  // 100n stays within 2,000
  const std::string base = makeBenchDir();
  unsetenv("QORM_COLLECTOR");
  setBaseDir(base.c_str());
  bool met = run(base, "one by one, in list order (appended)", Way::InListOrder, n, true);
  run(base, "one by one, in mixed order (rewritten whole each time)", Way::MixedOrder, n, false);
  met = run(base, "mixed order, one batch (written once)", Way::MixedBatch, n, true) && met;
  printf("\npattern growth goal: %s\n", met ? "met" : "NOT met");
  removeBenchDir(base);
  return 0;
}
