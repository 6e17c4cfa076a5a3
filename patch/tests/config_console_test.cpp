// Shares the CTest resource lock "ycz_console" with every test that starts a
// process named like the configuration console.
#include <signal.h>
#include <unistd.h>

#include <cstdlib>

#include <filesystem>
#include <gtest/gtest.h>

#include "patch/Util.h"
#include "patch_test_env.h"
#include "win_process.h"
#include "win_proclist.h"

namespace {

// A listed process: its executable's name, its folder (empty: the test
// home) and its real and effective user.
struct Listed {
  std::string name;
  std::string folder;
  uid_t real;
  uid_t effective;
};

// Fake process list handed to win::setProcessSource. A pid is 100 plus the entry's index, so pid
// 101 is the second entry. Status and stat give every entry the same name "short", so only the
// executable link carries the listed name.
class ListedSource : public win::ProcessSource {
 public:
  explicit ListedSource(std::vector<Listed> listed, bool readable = true)
      : _listed(std::move(listed)), _readable(readable) {}
  // Each name becomes an entry in the test home's bin folder, owned by the current user as both
  // real and effective uid.
  explicit ListedSource(const std::vector<std::string>& names, bool readable = true)
      : _readable(readable) {
    for (const std::string& name : names) _listed.push_back({name, "", getuid(), getuid()});
  }
  // The pids are filled even when the list is unreadable, so only the false return marks the
  // failure.
  bool listPids(std::vector<pid_t>& pids) override {
    pids.clear();
    for (size_t i = 0; i < _listed.size(); ++i) pids.push_back(static_cast<pid_t>(100 + i));
    return _readable;
  }
  bool readFile(pid_t pid, const char* name, std::string& content) override {
    // Maps the pid back to its entry by subtracting 100, the base that listPids used.
    const Listed& listed = _listed[static_cast<size_t>(pid - 100)];
    if (std::string(name) == "status") {
      // The Uid line holds real, effective, saved and filesystem uid as in /proc status; only the
      // first two vary here.
      content = "Name:\tshort\nUid:\t" + std::to_string(listed.real) + "\t" +
                std::to_string(listed.effective) + "\t0\t0\nGid:\t0\t0\t0\t0\n";
      return true;
    }
    // Any file other than status and stat reads as missing.
    if (std::string(name) != "stat") return false;
    // Shaped like /proc stat: pid, command in parentheses, state S, parent pid 1, then twenty zero
    // fields.
    content = std::to_string(pid) + " (short) S 1";
    for (int i = 0; i < 20; ++i) content += " 0";
    return true;
  }
  bool readExeLink(pid_t pid, std::string& target) override {
    const Listed& listed = _listed[static_cast<size_t>(pid - 100)];
    // An empty folder means the resolved test home's bin folder. A given folder must end in a
    // slash, because the name is appended directly: "/tmp/planted/" + "yuzconfg.exe".
    target = (listed.folder.empty() ? home() + "bin/" : listed.folder) + listed.name;
    return true;
  }
  int probe(pid_t) override { return 0; }

  // The test home as the process list shows it: links resolved.
  static std::string home() {
    // realpath resolves links so the home compares equal to the paths the process list reports;
    // with a null buffer it allocates the result, which is freed below. If it fails, the
    // unresolved test home is used.
    char* real = realpath(testHome().c_str(), nullptr);
    std::string path = real != nullptr ? std::string(real) + "/" : testHome();
    free(real);
    return path;
  }

 private:
  std::vector<Listed> _listed;
  bool _readable;
};

// Each case lists processes by name only, so each one runs as this user from the test home's bin
// folder. Matching ignores case and accepts the " (deleted)" suffix that /proc adds for an
// unlinked executable. A name without the extension, with a backup suffix or with a prefix does
// not count, and neither does an empty list. The message printed with each expectation names the
// last listed entry.
TEST(ConfigConsole, NamesCompareWithoutRegardToCase) {
  struct Case {
    std::vector<std::string> names;
    bool running;
  } cases[] = {
      {{"init", "YUZCONFG.EXE", "bash"}, true},
      {{"yuzconfg.exe"}, true},
      {{"YuzConfg.Exe (deleted)"}, true},
      {{"init", "yuzconfg", "yuzconfg.exe.bak", "xyuzconfg.exe"}, false},
      {{}, false},
  };
  for (const auto& c : cases) {
    ListedSource source(c.names);
    win::setProcessSource(&source);
    EXPECT_EQ(Util::isConfigConsoleRunning(), c.running) << (c.names.empty() ? "" : c.names.back());
  }
  // The source lived only inside the loop, so the pointer is cleared before the test ends.
  win::setProcessSource(nullptr);
}

// Any user can start a program named like the console: it counts only when
// it is root's or this user's and its executable lies under the home.
TEST(ConfigConsole, OnlyRootsOrOwnConsoleUnderTheHomeCounts) {
  const uid_t me = getuid();
  // Any uid other than this user's and root's serves; the offset only makes it differ.
  const uid_t other = me + 4242;
  struct Case {
    const char* what;
    Listed process;
    bool running;
  } cases[] = {
      {"own, under the home", {"yuzconfg.exe", "", me, me}, true},
      {"root's, under the home", {"yuzconfg.exe", "", 0, 0}, true},
      {"another user's, under the home", {"yuzconfg.exe", "", other, other}, false},
      {"another user's, set-user to this one", {"yuzconfg.exe", "", other, me}, false},
      {"own, outside the home", {"yuzconfg.exe", "/tmp/planted/", me, me}, false},
      {"own, in a folder named like the home", {"yuzconfg.exe", ListedSource::home().substr(
           0, ListedSource::home().size() - 1) + "x/", me, me}, false},
  };
  for (const auto& c : cases) {
    // An unrelated root process comes first, so the match must be found past the first pid.
    ListedSource source(std::vector<Listed>{{"init", "/sbin/", 0, 0}, c.process});
    win::setProcessSource(&source);
    EXPECT_EQ(Util::isConfigConsoleRunning(), c.running) << c.what;
  }
  win::setProcessSource(nullptr);
}

TEST(ConfigConsole, AnUnreadableListSaysSoAndAnswersFalse) {
  // listPids returns false here, so the console-named entry must be ignored and a notice printed
  // instead.
  ListedSource source({"YUZCONFG.EXE"}, false);
  win::setProcessSource(&source);
  // Stdout is captured before the call so that the notice is caught.
  testing::internal::CaptureStdout();
  bool running = Util::isConfigConsoleRunning();
  std::string out = testing::internal::GetCapturedStdout();
  win::setProcessSource(nullptr);
  EXPECT_FALSE(running);
  EXPECT_EQ(out, "Unable to determine if the Manage Zestro Enterpirse Monitoring Services is active.\n");
}

// Copies the test child binary under the console's name into the home's InstallQORM folder and
// into an unrelated temporary folder. Only the copy under the home, while running, counts. Real
// processes are visible to other tests, hence the shared resource lock noted above.
TEST(ConfigConsole, ARealProcessNamedLikeTheConsoleIsFoundUnderTheHomeOnly) {
  std::filesystem::create_directories(testHome() + "InstallQORM");
  std::string console = testHome() + "InstallQORM/YUZCONFG.EXE";
  std::filesystem::copy_file(WIN_TEST_CHILD, console,
                             std::filesystem::copy_options::overwrite_existing);
  TempDir outside;
  std::string planted = outside.file("yuzconfg.exe");
  std::filesystem::copy_file(WIN_TEST_CHILD, planted);
  EXPECT_FALSE(Util::isConfigConsoleRunning());
  {
    // The planted child is killed and waited for inside this scope, so it is gone before the home
    // copy is checked.
    win::ChildProcess child;
    ASSERT_TRUE(child.start(win::quoteArgument(planted) + " sleep 20000", {}));
    EXPECT_FALSE(Util::isConfigConsoleRunning());
    EXPECT_TRUE(child.kill());
    EXPECT_TRUE(child.wait(5000));
  }
  win::ChildProcess child;
  ASSERT_TRUE(child.start(win::quoteArgument(console) + " sleep 20000", {}));
  EXPECT_TRUE(Util::isConfigConsoleRunning());
  EXPECT_TRUE(child.kill());
  EXPECT_TRUE(child.wait(5000));
  // Once the child is reaped, the check turns false again.
  EXPECT_FALSE(Util::isConfigConsoleRunning());
  // The test home outlives the test, so the copied console is removed.
  std::filesystem::remove(console);
}

}  // namespace
