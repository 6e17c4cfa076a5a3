/*
 * Checks the process list: parsing a stat line, taking pid-sorted snapshots with image names, and
 * classifying a pid as open, denied or gone. ProcessListSource installs FakeSource through
 * setProcessSource in SetUp and clears it in TearDown, so those tests see only the table they
 * build. The other tests use the live system with helper children to cover long names, parent
 * chains, double forks and zombies.
 */
#include "win_proclist.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>

#include "stand_in_test_util.h"
#include "win_process.h"

namespace {

// A process table written by the test.
class FakeSource : public win::ProcessSource {
 public:
  // probe is the errno the fake returns for the pid, and 0 means reachable.
  struct Proc {
    std::string stat, exe, cmdline;
    int probe = 0;
  };
  std::map<pid_t, Proc> procs;
  bool readable = true;

  // Pids are listed in descending order, so the snapshot has to sort them itself. The list is
  // filled even when readable is false.
  bool listPids(std::vector<pid_t>& pids) override {
    pids.clear();
    for (auto it = procs.rbegin(); it != procs.rend(); ++it) pids.push_back(it->first);
    return readable;
  }
  // Any name other than stat reads cmdline. An empty cmdline counts as a failed read, but an empty
  // stat does not.
  bool readFile(pid_t pid, const char* name, std::string& content) override {
    auto it = procs.find(pid);
    if (it == procs.end()) return false;
    content = std::string(name) == "stat" ? it->second.stat : it->second.cmdline;
    return std::string(name) == "stat" || !content.empty();
  }
  bool readExeLink(pid_t pid, std::string& target) override {
    auto it = procs.find(pid);
    if (it == procs.end() || it->second.exe.empty()) return false;
    target = it->second.exe;
    return true;
  }
  // Pids not in the table answer ESRCH.
  int probe(pid_t pid) override { return procs.count(pid) ? procs[pid].probe : ESRCH; }
};

// Builds pid, comm in parentheses, state and parent, then zeros for fields 5 to 21, then 4242 as
// field 22. Field 22 is the start time that parseProcStat must return.
std::string stat(pid_t pid, const std::string& comm, char state, pid_t parent) {
  std::string s = std::to_string(pid) + " (" + comm + ") " + state + " " + std::to_string(parent);
  for (int field = 5; field <= 21; ++field) s += " 0";
  return s + " 4242 0 0\n";
}

class ProcessListSource : public ::testing::Test {
 protected:
  void SetUp() override { win::setProcessSource(&_fake); }
  void TearDown() override { win::setProcessSource(nullptr); }
  FakeSource _fake;
};

// The name a b) (c shows that comm runs to the last closing parenthesis, not the first.
TEST(ProcStat, ParsesNamesWithBlanksAndParentheses) {
  struct Case {
    std::string text;
    pid_t pid, parent;
    char state;
    std::string comm;
  } cases[] = {
      {stat(12, "plain", 'S', 1), 12, 1, 'S', "plain"},
      {stat(13, "a b) (c", 'R', 12), 13, 12, 'R', "a b) (c"},
      {stat(14, "", 'Z', 13), 14, 13, 'Z', ""},
  };
  for (const auto& c : cases) {
    win::ProcessEntry e;
    std::string comm;
    ASSERT_TRUE(win::parseProcStat(c.text, e, comm)) << c.text;
    EXPECT_EQ(e.pid, c.pid);
    EXPECT_EQ(e.parentPid, c.parent);
    EXPECT_EQ(e.state, c.state);
    EXPECT_EQ(e.startTime, 4242u);
    EXPECT_EQ(comm, c.comm);
  }
  win::ProcessEntry e;
  std::string comm;
  EXPECT_FALSE(win::parseProcStat("12 no parentheses S 1", e, comm));
  EXPECT_FALSE(win::parseProcStat("12 (short) S", e, comm));
}

// The cases rank image names: the basename of the exe link with (deleted) removed, else the
// basename of argv0, else comm. The explicit length 22 keeps the embedded NULs that a plain
// literal would drop.
TEST_F(ProcessListSource, ImageNamesInAscendingPidOrder) {
  _fake.procs[30] = {stat(30, "comm-only", 'S', 1), "", ""};
  _fake.procs[7] = {stat(7, "short", 'S', 1), "/opt/bin/Real Name.exe (deleted)", "argv0\0x\0"};
  _fake.procs[12] = {stat(12, "short", 'S', 7), "", std::string("/usr/bin/from-argv\0-x\0", 22)};
  std::vector<win::ProcessEntry> list;
  ASSERT_TRUE(win::snapshotProcesses(list));
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].pid, 7);
  EXPECT_EQ(list[0].imageName, "Real Name.exe");
  EXPECT_EQ(list[1].pid, 12);
  EXPECT_EQ(list[1].parentPid, 7);
  EXPECT_EQ(list[1].imageName, "from-argv");
  EXPECT_EQ(list[2].pid, 30);
  EXPECT_EQ(list[2].imageName, "comm-only");
}

// Probe 0 gives kOpen, EPERM gives kDenied, and ESRCH or an absent pid gives kGone. A zombie gives
// kGone even though its probe is 0.
TEST_F(ProcessListSource, AccessOpenDeniedAndGone) {
  _fake.procs[5] = {stat(5, "open", 'S', 1), "", ""};
  _fake.procs[6] = {stat(6, "denied", 'S', 1), "", "", EPERM};
  _fake.procs[8] = {stat(8, "zombie", 'Z', 1), "", ""};
  _fake.procs[9] = {stat(9, "vanished", 'S', 1), "", "", ESRCH};
  struct Case {
    pid_t pid;
    win::ProcessAccess access;
  } cases[] = {
      {5, win::ProcessAccess::kOpen}, {6, win::ProcessAccess::kDenied},
      {8, win::ProcessAccess::kGone}, {9, win::ProcessAccess::kGone},
      {10, win::ProcessAccess::kGone}, {0, win::ProcessAccess::kGone},
  };
  for (const auto& c : cases) EXPECT_EQ(win::openProcess(c.pid), c.access) << c.pid;
}

// A real procfs source over a missing root also fails and leaves the list empty. TearDown still
// clears the source afterwards.
TEST_F(ProcessListSource, UnreadableListFails) {
  _fake.readable = false;
  std::vector<win::ProcessEntry> list;
  EXPECT_FALSE(win::snapshotProcesses(list));
  win::ProcfsSource missing("/nonexistent-proc-root");
  win::setProcessSource(&missing);
  EXPECT_FALSE(win::snapshotProcesses(list));
  EXPECT_TRUE(list.empty());
}

// The copy's 20-character name is found in full, so the image name does not come from the kernel's
// short name. The loop also requires pids to be strictly ascending.
TEST(ProcessList, FindsARunningChildByItsLongImageName) {
  ScratchDir dir;
  std::string name = "abcdefghij0123456789";  // longer than the kernel's short name
  ASSERT_EQ(name.size(), 20u);
  std::filesystem::copy_file(childProgram(), dir.file(name));
  win::ChildProcess c;
  ASSERT_TRUE(c.start(win::quoteArgument(dir.file(name)) + " sleep 20000", {}));
  std::vector<win::ProcessEntry> list;
  ASSERT_TRUE(win::snapshotProcesses(list));
  bool found = false;
  for (size_t i = 0; i < list.size(); ++i) {
    if (i > 0) {
      EXPECT_LT(list[i - 1].pid, list[i].pid);
    }
    if (list[i].pid == c.pid()) {
      found = true;
      EXPECT_EQ(list[i].imageName, name);
      EXPECT_EQ(list[i].parentPid, getpid());
    }
  }
  EXPECT_TRUE(found);
  EXPECT_EQ(win::openProcess(c.pid()), win::ProcessAccess::kOpen);
  EXPECT_TRUE(c.kill());
  EXPECT_TRUE(c.wait(5000));
  EXPECT_EQ(win::openProcess(c.pid()), win::ProcessAccess::kGone);
}

// If a pid appeared twice, its later entry would win.
std::map<pid_t, win::ProcessEntry> byPid() {
  std::vector<win::ProcessEntry> list;
  EXPECT_TRUE(win::snapshotProcesses(list));
  std::map<pid_t, win::ProcessEntry> map;
  for (auto& e : list) map[e.pid] = e;
  return map;
}

// The helper forks a chain of three and a fan-out of three, and writes their pids to the two
// files. Polling for up to 30 s waits for all six. The descendants are killed before the helper is
// reaped.
TEST(ProcessList, ShowsTheChildProgramsChainAndFanOut) {
  ScratchDir dir;
  std::string chainFile = dir.file("chain"), fanFile = dir.file("fan");
  win::ChildProcess c;
  ASSERT_TRUE(c.start(win::buildCommandLine({childProgram(), "chain", "3", chainFile, "fanout", "2",
                                             fanFile, "sleep", "20000"}),
                      {}));
  std::vector<int> chain, fan;
  for (int i = 0; i < 3000 && (chain.size() < 3 || fan.size() < 3); ++i) {
    usleep(10000);
    chain = readPids(chainFile);
    fan = readPids(fanFile);
  }
  ASSERT_EQ(chain.size(), 3u);
  ASSERT_EQ(fan.size(), 3u);
  auto processes = byPid();
  // chain: the helper -> chain[0] -> chain[1] -> chain[2]
  pid_t parent = c.pid();
  for (int pid : chain) {
    ASSERT_EQ(processes.count(pid), 1u) << pid;
    EXPECT_EQ(processes[pid].parentPid, parent);
    EXPECT_EQ(processes[pid].imageName, processes[c.pid()].imageName);
    parent = pid;
  }
  EXPECT_EQ(processes[fan[0]].parentPid, c.pid());
  EXPECT_EQ(processes[fan[1]].parentPid, c.pid());
  // The double-forked one lost its parent.
  ASSERT_EQ(processes.count(fan[2]), 1u);
  EXPECT_NE(processes[fan[2]].parentPid, c.pid());
  EXPECT_EQ(win::openProcess(fan[2]), win::ProcessAccess::kOpen);
  std::vector<int> all = chain;
  all.insert(all.end(), fan.begin(), fan.end());
  killAndForget(all);
  EXPECT_TRUE(c.kill());
  EXPECT_TRUE(c.wait(5000));
}

// The child exits at once but is not reaped, so it becomes a zombie. openProcess reports it as
// kGone, yet kill(pid, 0) still succeeds until waitpid runs.
TEST(ProcessList, AnUnreapedChildIsGone) {
  pid_t pid = fork();
  if (pid == 0) _exit(0);
  ASSERT_GT(pid, 0);
  // Until the child has become a zombie it may still be open.
  for (int i = 0; i < 3000 && win::openProcess(pid) != win::ProcessAccess::kGone; ++i) usleep(10000);
  EXPECT_EQ(win::openProcess(pid), win::ProcessAccess::kGone);
  EXPECT_EQ(kill(pid, 0), 0);  // the zombie still exists for the kernel
  waitpid(pid, nullptr, 0);
}

}  // namespace
