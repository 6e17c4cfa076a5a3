// Benchmark of cmdreaper's time-out kill of a process tree against a plain
// loop that kills the same tree leaves first (SIGTERM, then a wait on a
// pidfd, for each process). Prints the medians of 5 runs of each, their
// ratio, whether every tree was gone within 1 s after the time-out, and the
// snapshot and forest time over this machine's /proc.
//   cmdreaper_bench CMDREAPER REAPTREE
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "ProcessForest.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kCount = 50;
constexpr int kFanout = 3;
constexpr int kRuns = 5;
// Long enough for the whole tree to have started on a loaded machine: the
// runs measure from the time-out on, so its length changes no figure.
constexpr int kTimeoutMs = 1000;

double millis(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// index -> pid of the tree recorded in `file` so far.
std::map<int, pid_t> readTree(const std::string& file) {
  std::map<int, pid_t> tree;
  std::ifstream in(file);
  int index;
  long pid;
  while (in >> index >> pid) tree[index] = static_cast<pid_t>(pid);
  return tree;
}

std::map<int, pid_t> waitForTree(const std::string& file) {
  auto deadline = Clock::now() + std::chrono::seconds(10);
  std::map<int, pid_t> tree;
  while ((tree = readTree(file)).size() < static_cast<size_t>(kCount) && Clock::now() < deadline) {
    usleep(2000);
  }
  return tree;
}

// True while `pid` runs (a zombie does not).
bool running(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  size_t close = text.rfind(')');
  return close != std::string::npos && close + 2 < text.size() && text[close + 2] != 'Z' &&
         text[close + 2] != 'X';
}

// Kills what is left of a tree (this process is their sub-reaper, so the
// pids stay theirs until reaped below) and reaps every child.
void cleanUp(const std::map<int, pid_t>& tree) {
  for (const auto& entry : tree) {
    if (running(entry.second)) kill(entry.second, SIGKILL);
  }
  auto deadline = Clock::now() + std::chrono::seconds(5);
  while (Clock::now() < deadline) {
    pid_t r = waitpid(-1, nullptr, WNOHANG);
    if (r < 0) break;  // no children left
    if (r == 0) usleep(1000);
  }
}

pid_t spawn(const std::vector<std::string>& args, int* outFd) {
  int out[2] = {-1, -1};
  if (outFd && pipe2(out, O_CLOEXEC) != 0) return -1;
  pid_t pid = fork();
  if (pid == 0) {
    int devNull = open("/dev/null", O_RDWR);
    dup2(devNull, 0);
    dup2(outFd ? out[1] : devNull, 1);
    dup2(devNull, 2);
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  if (outFd) {
    close(out[1]);
    *outFd = out[0];
  }
  return pid;
}

struct ReaperRun {
  bool ok = false;
  double killMs = 0;  // from the time-out line to cmdreaper's exit
  bool goneInTime = false;
  int found = 0;
};

ReaperRun runReaper(const std::string& reaper, const std::string& tree, const std::string& file) {
  ReaperRun run;
  unlink(file.c_str());
  std::string command = tree + " " + std::to_string(kCount) + " " + std::to_string(kFanout) + " " + file;
  int out = -1;
  pid_t pid = spawn({reaper, command, std::to_string(kTimeoutMs), "42"}, &out);
  if (pid < 0) return run;
  std::string pending;
  Clock::time_point timedOut{};
  char buffer[4096];
  std::vector<std::string> lines;
  auto readLines = [&](bool untilTimeOut) {
    for (;;) {
      ssize_t n = read(out, buffer, sizeof buffer);
      if (n <= 0) return;
      pending.append(buffer, static_cast<size_t>(n));
      size_t eol;
      while ((eol = pending.find('\n')) != std::string::npos) {
        lines.push_back(pending.substr(0, eol));
        pending.erase(0, eol + 1);
        if (lines.back() == "Finished command -- timeout") {
          timedOut = Clock::now();
          if (untilTimeOut) return;
        }
      }
    }
  };
  readLines(true);
  // The rest waits in the pipe (a few KB), so that reading it does not wake
  // this process while cmdreaper kills.
  int status = 0;
  waitpid(pid, &status, 0);
  Clock::time_point ended = Clock::now();
  readLines(false);
  close(out);
  for (const std::string& line : lines) {
    if (line.find(" children processes found") != std::string::npos) run.found = atoi(line.c_str());
  }
  std::map<int, pid_t> pids = readTree(file);
  bool allGone = true;
  for (const auto& entry : pids) allGone = allGone && !running(entry.second);
  run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 42 && timedOut != Clock::time_point{} &&
           pids.size() == static_cast<size_t>(kCount);
  run.killMs = millis(ended - timedOut);
  run.goneInTime = allGone && run.killMs <= 1000;
  cleanUp(pids);
  return run;
}

double runBaseline(const std::string& tree, const std::string& file, bool& ok) {
  unlink(file.c_str());
  pid_t root = spawn({tree, std::to_string(kCount), std::to_string(kFanout), file}, nullptr);
  std::map<int, pid_t> pids = waitForTree(file);
  ok = root > 0 && pids.size() == static_cast<size_t>(kCount);
  auto started = Clock::now();
  // A child's index is above its parent's: descending order is leaves first.
  for (auto it = pids.rbegin(); it != pids.rend(); ++it) {
    int fd = static_cast<int>(syscall(SYS_pidfd_open, it->second, 0));
    if (fd < 0) {
      ok = false;
      continue;
    }
    syscall(SYS_pidfd_send_signal, fd, SIGTERM, nullptr, 0);
    struct pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, 5000) != 1) ok = false;
    close(fd);
  }
  double elapsed = millis(Clock::now() - started);
  cleanUp(pids);
  return elapsed;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: cmdreaper_bench CMDREAPER REAPTREE\n");
    return 2;
  }
  // Orphans of the killed trees come here and are reaped, not left to pid 1.
  prctl(PR_SET_CHILD_SUBREAPER, 1);
  char folder[] = "/tmp/cmdreaper-bench-XXXXXX";
  if (!mkdtemp(folder)) return 2;
  std::string file = std::string(folder) + "/tree";

  std::vector<double> reaper, baseline, forest;
  bool ok = true, allInTime = true;
  int found = 0;
  for (int i = 0; i < kRuns; ++i) {
    ReaperRun run = runReaper(argv[1], argv[2], file);
    ok = ok && run.ok;
    allInTime = allInTime && run.goneInTime;
    found = std::max(found, run.found);
    reaper.push_back(run.killMs);
    bool baselineOk = false;
    baseline.push_back(runBaseline(argv[2], file, baselineOk));
    ok = ok && baselineOk;
  }
  size_t processes = 0;
  std::vector<double> namedForest;
  for (int i = 0; i < kRuns; ++i) {
    cmdrun::ProcessForest f;
    auto started = Clock::now();
    if (!f.buildProcessForest(processes, false)) ok = false;
    forest.push_back(millis(Clock::now() - started));
    started = Clock::now();
    if (!f.buildProcessForest(processes, true)) ok = false;
    namedForest.push_back(millis(Clock::now() - started));
  }
  unlink(file.c_str());
  rmdir(folder);

  double r = median(reaper), b = median(baseline);
  printf("tree: %d processes, fan-out %d; time-out %d ms; %d runs each\n", kCount, kFanout,
         kTimeoutMs, kRuns);
  printf("cmdreaper, time-out line to exit: median %.2f ms (%d children processes found)\n", r, found);
  printf("baseline, SIGTERM and pidfd wait leaves first: median %.2f ms\n", b);
  printf("ratio: %.2f (goal at most 2.00: %s)\n", r / b, r <= 2 * b ? "met" : "missed");
  printf("every tree gone within 1 s after the time-out: %s\n", allInTime ? "yes" : "no");
  printf("snapshot and forest over /proc: median %.2f ms for %zu processes (at the time-out), "
         "%.2f ms with executable names (kill by name)\n",
         median(forest), processes, median(namedForest));
  if (!ok) fprintf(stderr, "a run did not go as expected (exit code, tree size or a wait)\n");
  return ok && allInTime ? 0 : 1;
}
