/*
 * Checks the process layer on a real POSIX system: Windows-style command-line splitting and
 * quoting, program lookup, and starting, draining, waiting on and stopping children. Most tests go
 * through run, which captures both output streams, drains them fully and only then waits, so a
 * child cannot stall on a full pipe. Children are steered by step words given to the program from
 * childProgram, such as exit, signal, out, err, cat and sleep. ProgramLookup restores the working
 * folder and PATH after tests that change both.
 */
#include "win_process.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <gtest/gtest.h>

#include "stand_in_test_util.h"
#include "win_errors.h"

namespace {

using win::ChildProcess;
using win::InputMode;
using win::OutputMode;
using win::ProcessOptions;

// The result of run. On a failed start, status stays -1 and both strings stay empty.
struct Captured {
  bool started = false;
  DWORD error = 0;
  int status = -1;
  std::string out, err;
};

// Forces both outputs to capture, whatever the caller set. Draining before wait is needed: a child
// that writes more than a pipe holds would block, and wait would never return.
Captured run(const std::string& line, ProcessOptions options = {}) {
  options.output = OutputMode::kCapture;
  options.error = OutputMode::kCapture;
  Captured c;
  ChildProcess child;
  c.started = child.start(line, options, &c.error);
  if (!c.started) return c;
  child.drain([&](const char* d, size_t n) { c.out.append(d, n); },
              [&](const char* d, size_t n) { c.err.append(d, n); });
  EXPECT_TRUE(child.wait(INFINITE));
  c.status = child.status();
  return c;
}

// Quoted so that a helper path with blanks stays one word when steps follow it.
std::string child() { return win::quoteArgument(childProgram()); }

// Backslashes are literal unless a quote follows them. Two n of them before a quote give n, and
// the quote toggles quoting. Two n plus one give n and a literal quote. An unterminated quote runs
// to the end, and an empty line gives no words.
TEST(CommandLine, SplitsByTheWindowsRules) {
  struct Case {
    const char* line;
    std::vector<std::string> words;
  } cases[] = {
      {"a b  c", {"a", "b", "c"}},
      {"  \ta\t ", {"a"}},
      {"\"a b\" c", {"a b", "c"}},
      {"a\"b c\"d", {"ab cd"}},
      {"\"\"", {""}},
      {"a \"\" b", {"a", "", "b"}},
      {"a\\b", {"a\\b"}},
      {"a\\\\b", {"a\\\\b"}},
      {"a\\\"b", {"a\"b"}},           // 1 backslash + quote: literal quote
      {"a\\\\\"b c\"", {"a\\b c"}},   // 2 backslashes + quote: one, toggles
      {"a\\\\\\\"b", {"a\\\"b"}},     // 3 + quote: one and a literal quote
      {"\"a\\\\\"", {"a\\"}},
      {"\"unterminated x", {"unterminated x"}},
      {"", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(win::splitCommandLine(c.line), c.words) << c.line;
  }
}

// Quoting must round-trip every word. A trailing backslash in a quoted word is doubled before the
// closing quote, so that quote is not read as a literal one.
TEST(CommandLine, QuotingGivesTheWordsBack) {
  std::vector<std::string> words = {"plain", "", "two words", "tab\there", "q\"uote",
                                    "trailing\\", "back\\\\slash\" end\\", "\\\"", "a\\b"};
  EXPECT_EQ(win::quoteArgument("plain"), "plain");
  EXPECT_EQ(win::quoteArgument(""), "\"\"");
  EXPECT_EQ(win::quoteArgument("a b\\"), "\"a b\\\\\"");
  for (const auto& w : words) {
    EXPECT_EQ(win::splitCommandLine(win::quoteArgument(w)), std::vector<std::string>{w}) << w;
  }
  EXPECT_EQ(win::splitCommandLine(win::buildCommandLine(words)), words);
}

class ProgramLookup : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(getcwd(_cwd, sizeof _cwd), nullptr);
    const char* path = getenv("PATH");
    _path = path ? path : "";
  }
  void TearDown() override {
    ASSERT_EQ(chdir(_cwd), 0);
    setenv("PATH", _path.c_str(), 1);
  }
  ScratchDir _dir;
  char _cwd[4096];
  std::string _path;
};

// The cases expect each path component to match regardless of case and to come back in its real
// spelling. A relative name stays relative. A bare name in the current folder is preferred over
// PATH and comes back as ./here. Any miss comes back empty with ERROR_FILE_NOT_FOUND.
TEST_F(ProgramLookup, FindsAsWrittenThroughCaseAndCurrentFolderFirst) {
  ASSERT_EQ(mkdir(_dir.file("Tools").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(_dir.file("onpath").c_str(), 0755), 0);
  writeFileBytes(_dir.file("Tools/Setup.Sh"), "#!/bin/sh\necho tools \"$@\"\n", 0755);
  writeFileBytes(_dir.file("here"), "#!/bin/sh\necho current\n", 0755);
  writeFileBytes(_dir.file("onpath/here"), "#!/bin/sh\necho path\n", 0755);
  writeFileBytes(_dir.file("onpath/only"), "#!/bin/sh\necho only-on-path\n", 0755);
  setenv("PATH", (_dir.file("onpath") + ":/usr/bin:/bin").c_str(), 1);
  ASSERT_EQ(chdir(_dir.path().c_str()), 0);

  struct Case {
    std::string name, found;
  } cases[] = {
      {_dir.file("Tools/Setup.Sh"), _dir.file("Tools/Setup.Sh")},
      {_dir.file("TOOLS/setup.sh"), _dir.file("Tools/Setup.Sh")},
      {"tools/SETUP.SH", "Tools/Setup.Sh"},
      {"here", "./here"},
      {"only", _dir.file("onpath/only")},
      {"missing", ""},
      {_dir.file("tools/none.sh"), ""},
  };
  for (const auto& c : cases) {
    DWORD error = 0;
    EXPECT_EQ(win::findProgram(c.name, &error), c.found) << c.name;
    if (c.found.empty()) {
      EXPECT_EQ(error, ERROR_FILE_NOT_FOUND) << c.name;
    }
  }
  EXPECT_EQ(run("here").out, "current\n");
  EXPECT_EQ(run("TOOLS/setup.SH \"a b\" c").out, "tools a b c\n");
  // A failed lookup makes start fail, with the error both returned and left as the last error.
  Captured missing = run("missing arg");
  EXPECT_FALSE(missing.started);
  EXPECT_EQ(missing.error, ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

// The script has no #! line, yet it runs under sh. The output ran x y z shows that the quoted path
// and the quoted x y each arrived as one argument.
TEST_F(ProgramLookup, ScriptWithoutInterpreterLineRunsUnderSh) {
  writeFileBytes(_dir.file("plain script"), "echo ran \"$1\" \"$2\"\n", 0755);
  Captured c = run(win::quoteArgument(_dir.file("plain script")) + " \"x y\" z");
  ASSERT_TRUE(c.started);
  EXPECT_EQ(c.out, "ran x y z\n");
  EXPECT_EQ(c.status, 0);
}

// Start problems must show as a failed start with a Windows error code, never as a started child
// exiting with 127. A folder given as the program counts as not found, and a missing working
// folder gives ERROR_DIRECTORY.
TEST(ChildProcessStart, FailuresComeBackAsErrorsNotExitCodes) {
  ScratchDir dir;
  writeFileBytes(dir.file("not-executable"), "#!/bin/sh\nexit 0\n", 0644);
  struct Case {
    std::string line;
    std::string folder;
    DWORD error;
  } cases[] = {
      {"", "", ERROR_INVALID_PARAMETER},
      {"   ", "", ERROR_INVALID_PARAMETER},
      {dir.file("absent"), "", ERROR_FILE_NOT_FOUND},
      {dir.file("not-executable"), "", ERROR_ACCESS_DENIED},
      {dir.path(), "", ERROR_FILE_NOT_FOUND},
      {child(), dir.file("no-such-folder"), ERROR_DIRECTORY},
  };
  for (const auto& c : cases) {
    ProcessOptions options;
    options.workingDirectory = c.folder;
    Captured r = run(c.line, options);
    EXPECT_FALSE(r.started) << c.line;
    EXPECT_EQ(r.error, c.error) << c.line;
  }
  // A program that really exits with 127 is a started program.
  Captured real = run(child() + " exit 127");
  EXPECT_TRUE(real.started);
  EXPECT_EQ(real.status, 127);
}

// A death by signal is reported as 128 plus the signal number, so 9 gives 137 and 15 gives 143.
TEST(ChildProcessStatus, ExitCodesAndSignals) {
  struct Case {
    std::string steps;
    int status;
  } cases[] = {
      {"", 0}, {"exit 3", 3}, {"exit 255", 255}, {"signal 9", 137}, {"signal 15", 143},
  };
  for (const auto& c : cases) {
    Captured r = run(child() + " " + c.steps);
    ASSERT_TRUE(r.started);
    EXPECT_EQ(r.status, c.status) << c.steps;
  }
}

// Each stream gets 100 KB, more than a pipe holds, and stderr is written first. Drain must
// therefore read both streams together, or the child blocks.
TEST(ChildProcessStreams, BothStreamsCapturedInFullWhileTheOtherFills) {
  Captured r = run(child() + " err 102400 out 102400 exit 4");
  ASSERT_TRUE(r.started);
  EXPECT_EQ(r.err, std::string(102400, 'e'));
  EXPECT_EQ(r.out, std::string(102400, 'o'));
  EXPECT_EQ(r.status, 4);
}

TEST(ChildProcessStreams, ChunksAreAtMostOneKilobyte) {
  ChildProcess c;
  ProcessOptions options;
  options.output = OutputMode::kCapture;
  ASSERT_TRUE(c.start(child() + " out 50000", options));
  size_t largest = 0, total = 0;
  c.drain([&](const char*, size_t n) { largest = std::max(largest, n); total += n; }, nullptr);
  ASSERT_TRUE(c.wait(INFINITE));
  EXPECT_EQ(total, 50000u);
  EXPECT_LE(largest, ChildProcess::kChunkSize);
}

// Sending 300000 bytes through cat needs input to be fed while output is read. Sending 4 MiB to a
// child that exits without reading must not fail the run. With default input, cat sees end of
// input at once.
TEST(ChildProcessStreams, InputIsFedAndAVanishedReaderIsNoError) {
  std::string input;
  for (int i = 0; i < 300000; ++i) input += static_cast<char>('a' + i % 26);
  ProcessOptions options;
  options.input = InputMode::kText;
  options.inputText = input;
  Captured echoed = run(child() + " cat", options);
  EXPECT_EQ(echoed.out, input);
  options.inputText = std::string(4 << 20, 'x');
  Captured ignored = run(child() + " exit 6", options);
  ASSERT_TRUE(ignored.started);
  EXPECT_EQ(ignored.status, 6);
  Captured nullInput = run(child() + " cat");
  EXPECT_EQ(nullInput.out, "");
}

TEST(ChildProcessStreams, OnlyTheStandardStreamsAndTheWorkingFolderAreGiven) {
  int leaked = open("/dev/null", O_RDONLY);  // inheritable on purpose
  // The descriptor must be above 2 for the check to mean anything. The child must still list only
  // 0 1 2, so start keeps this descriptor from the child.
  ASSERT_GE(leaked, 3);
  ScratchDir dir;
  ProcessOptions options;
  options.workingDirectory = dir.path();
  Captured r = run(child() + " fds print : cwd", options);
  close(leaked);
  EXPECT_EQ(r.out, "0 1 2:" + dir.path());
}

// The run must last at least about the 1000 ms that the pipes are held, so drain reads until every
// copy is closed. The 5000 ms bound catches a drain that never ends.
TEST(ChildProcessStreams, DrainWaitsForEveryHolderOfThePipes) {
  auto begin = std::chrono::steady_clock::now();
  Captured r = run(child() + " hold 1000 print done");
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::steady_clock::now() - begin).count();
  EXPECT_EQ(r.out, "done");
  EXPECT_GE(ms, 950);
  EXPECT_LT(ms, 5000);
}

TEST(ChildProcessWait, LimitTerminateAndKill) {
  ChildProcess sleeper;
  ProcessOptions quiet;
  // Nothing drains this child, so its output is discarded rather than captured.
  quiet.output = OutputMode::kNull;
  ASSERT_TRUE(sleeper.start(child() + " sleep 20000", quiet));
  auto begin = std::chrono::steady_clock::now();
  EXPECT_FALSE(sleeper.wait(200));
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::steady_clock::now() - begin).count();
  EXPECT_GE(ms, 190);
  EXPECT_LT(ms, 2000);
  EXPECT_TRUE(sleeper.terminate());
  EXPECT_TRUE(sleeper.wait(5000));
  EXPECT_EQ(sleeper.status(), 128 + SIGTERM);

}

// Polling up to 3000 times 10 ms for the marker lets the child set up its SIGTERM handling first.
// After terminate it must still be alive at 300 ms, and only kill ends it.
TEST(ChildProcessWait, StubbornChildOnlyYieldsToKill) {
  ScratchDir dir;
  ChildProcess stubborn;
  ProcessOptions quiet;
  quiet.output = OutputMode::kNull;
  std::string marker = dir.file("ready");
  ASSERT_TRUE(stubborn.start(child() + " ignoreterm argfile " + marker + " sleep 20000", quiet));
  for (int i = 0; i < 3000 && !exists(marker); ++i) usleep(10000);
  ASSERT_TRUE(exists(marker));
  EXPECT_TRUE(stubborn.terminate());
  EXPECT_FALSE(stubborn.wait(300));
  EXPECT_TRUE(stubborn.kill());
  EXPECT_TRUE(stubborn.wait(5000));
  EXPECT_EQ(stubborn.status(), 128 + SIGKILL);
}

// kill(pid, 0) failing with ESRCH after the scope shows that the destructor both ended and reaped
// the child, since a zombie still answers kill(pid, 0).
TEST(ChildProcessWait, DestructionLeavesNoChildBehind) {
  pid_t pid;
  {
    ChildProcess c;
    ASSERT_TRUE(c.start(child() + " sleep 20000", {}));
    pid = c.pid();
    ASSERT_EQ(kill(pid, 0), 0);
  }
  EXPECT_EQ(kill(pid, 0), -1);
  EXPECT_EQ(errno, ESRCH);
}

}  // namespace
