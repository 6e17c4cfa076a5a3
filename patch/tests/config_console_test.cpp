// Shares the CTest resource lock "ycz_console" with every test that starts a
// process named like the configuration console.
#include <signal.h>

#include <filesystem>
#include <gtest/gtest.h>

#include "Util.h"
#include "patch_test_env.h"
#include "win_process.h"
#include "win_proclist.h"

namespace {

class ListedSource : public win::ProcessSource {
 public:
  explicit ListedSource(std::vector<std::string> names, bool readable = true)
      : _names(std::move(names)), _readable(readable) {}
  bool listPids(std::vector<pid_t>& pids) override {
    pids.clear();
    for (size_t i = 0; i < _names.size(); ++i) pids.push_back(static_cast<pid_t>(100 + i));
    return _readable;
  }
  bool readFile(pid_t pid, const char* name, std::string& content) override {
    if (std::string(name) != "stat") return false;
    content = std::to_string(pid) + " (short) S 1";
    for (int i = 0; i < 20; ++i) content += " 0";
    return true;
  }
  bool readExeLink(pid_t pid, std::string& target) override {
    target = "/some/folder/" + _names[static_cast<size_t>(pid - 100)];
    return true;
  }
  int probe(pid_t) override { return 0; }

 private:
  std::vector<std::string> _names;
  bool _readable;
};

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
  win::setProcessSource(nullptr);
}

TEST(ConfigConsole, AnUnreadableListSaysSoAndAnswersFalse) {
  ListedSource source({"YUZCONFG.EXE"}, false);
  win::setProcessSource(&source);
  testing::internal::CaptureStdout();
  bool running = Util::isConfigConsoleRunning();
  std::string out = testing::internal::GetCapturedStdout();
  win::setProcessSource(nullptr);
  EXPECT_FALSE(running);
  EXPECT_EQ(out, "Unable to determine if the Manage Zestro Enterpirse Monitoring Services is active.\n");
}

TEST(ConfigConsole, ARealProcessNamedLikeTheConsoleIsFound) {
  TempDir dir;
  std::string console = dir.file("YUZCONFG.EXE");
  std::filesystem::copy_file(WIN_TEST_CHILD, console);
  EXPECT_FALSE(Util::isConfigConsoleRunning());
  win::ChildProcess child;
  ASSERT_TRUE(child.start(win::quoteArgument(console) + " sleep 20000", {}));
  EXPECT_TRUE(Util::isConfigConsoleRunning());
  EXPECT_TRUE(child.kill());
  EXPECT_TRUE(child.wait(5000));
  EXPECT_FALSE(Util::isConfigConsoleRunning());
}

}  // namespace
