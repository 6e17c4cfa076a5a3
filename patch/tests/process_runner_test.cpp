/*
 * Tests runCommand against a helper child program whose argument words (err, out, exit, signal,
 * argfile, cat, print, hold) ask it for the behaviour each test checks. Each test checks the
 * captured output, the exit code and the trace lines runCommand writes to the shared test log,
 * which LogWatch follows. The process-start-failed flag is global, so the fixture resets it before
 * and after every test.
 */
#include "patch/ProcessRunner.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <gtest/gtest.h>

#include "patch/Log.h"
#include "patch/Util.h"
#include "patch_test_env.h"
#include "win_proclist.h"

namespace {

// The log text written since construction.
class LogWatch {
 public:
  // Remembers the log size at construction; added() re-reads the whole file and returns only the
  // tail past that offset, so it relies on the log only growing while watched.
  LogWatch() : _start(readText(testLogFile()).size()) {}
  std::string added() const { return readText(testLogFile()).substr(_start); }
  // True when a line ends with "): " + message.
  bool has(const std::string& message) const {
    // The trailing newline anchors the match to a line end, so "cmdArray[6]: 3" would not match a
    // line ending "cmdArray[6]: 30".
    return added().find("): " + message + "\n") != std::string::npos;
  }

 private:
  size_t _start;
};

// Only words closed by a zero byte count: "a\0b\0" gives {a, b}, while "a\0b" gives {a}.
std::vector<std::string> argvOf(const std::string& file) {
  std::string bytes = readText(file);
  std::vector<std::string> words;
  size_t start = 0;
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] == '\0') {
      words.push_back(bytes.substr(start, i - start));
      start = i + 1;
    }
  }
  return words;
}

const std::string kChild = WIN_TEST_CHILD;

class RunCommandTest : public ::testing::Test {
 protected:
  void SetUp() override { resetProcessStartFailed(); }
  void TearDown() override { resetProcessStartFailed(); }
};

TEST_F(RunCommandTest, CapturesBothStreamsInFullAndTracesTheCommand) {
  LogWatch log;
  int code = -1;
  std::string out, err;
  // 100 KiB on each stream, stderr first, is more than a pipe commonly buffers, so a runner that
  // read one stream to its end before the other could stall the child.
  ASSERT_TRUE(runCommand({kChild, "err", "102400", "out", "102400", "exit", "3"}, &code, &out, &err));
  EXPECT_EQ(err, std::string(102400, 'e'));
  EXPECT_EQ(out, std::string(102400, 'o'));
  EXPECT_EQ(code, 3);
  EXPECT_TRUE(log.has("runCommand entry"));
  // The program path is traced with quotes added, and index 6 is the last of the seven words.
  EXPECT_TRUE(log.has("Adding quotes to cmdArray[0]: \"" + kChild + "\""));
  EXPECT_TRUE(log.has("cmdArray[0]: \"" + kChild + "\""));
  EXPECT_TRUE(log.has("cmdArray[6]: 3"));
  EXPECT_TRUE(log.has("createPipeOut entry"));
  EXPECT_TRUE(log.has("createChildProcess exit"));
  EXPECT_TRUE(log.has("runCommand exit"));
  EXPECT_FALSE(processStartFailed());
}

TEST_F(RunCommandTest, AProgramPathWithABlankArrivesAsOneArgument) {
  TempDir dir;
  std::string folder = dir.file("with blank");
  std::filesystem::create_directory(folder);
  std::string program = folder + "/child prog";
  std::filesystem::copy_file(kChild, program);
  std::string argfile = dir.file("args");
  int code = -1;
  ASSERT_TRUE(runCommand({program, "argfile", argfile, "two words", "exit", "0"}, &code));
  // The line "\"<program>\" argfile <file> two words exit 0 " is split again
  // by the Windows rules: the quoted path stays whole, the argument does not.
  EXPECT_EQ(argvOf(argfile),
            (std::vector<std::string>{program, "argfile", argfile, "two", "words", "exit", "0"}));
}

TEST_F(RunCommandTest, ExitCodesAndSignals) {
  struct Case {
    std::vector<std::string> steps;
    int code;
  } cases[] = {
      {{}, 0}, {{"exit", "7"}, 7}, {{"exit", "255"}, 255},
      {{"signal", "9"}, 128 + 9}, {{"signal", "15"}, 128 + 15},
  };
  // A child killed by signal N is expected to report 128 + N, so signal 9 gives 137 and signal 15
  // gives 143, while a plain exit passes its code through up to 255.
  for (const auto& c : cases) {
    std::vector<std::string> command = {kChild};
    command.insert(command.end(), c.steps.begin(), c.steps.end());
    int code = -1;
    ASSERT_TRUE(runCommand(command, &code));
    EXPECT_EQ(code, c.code) << (c.steps.empty() ? "" : c.steps[0]);
  }
}

TEST_F(RunCommandTest, AChildThatCannotStartReturnsFalseAndSetsTheFlag) {
  LogWatch log;
  int code = -5;
  std::string out = "kept";
  // On a start failure, the code and out parameters keep their old values, and the error trace
  // carries the system error number.
  EXPECT_FALSE(runCommand({"/nonexistent/folder/installer.exe", "-x"}, &code, &out));
  EXPECT_EQ(code, -5);
  EXPECT_EQ(out, "kept");
  EXPECT_TRUE(processStartFailed());
  EXPECT_TRUE(log.has("ERROR: Unable to create process: 2"));
  // The installer goes on and can run the next command.
  ASSERT_TRUE(runCommand({kChild, "exit", "1"}, &code));
  EXPECT_EQ(code, 1);
  // The flag stays set after a later successful run until it is explicitly reset.
  EXPECT_TRUE(processStartFailed());
  resetProcessStartFailed();
  EXPECT_FALSE(processStartFailed());
}

TEST_F(RunCommandTest, InputIsEmptyAndAZeroByteEndsAChunk) {
  std::string out = "x", err;
  int code = -1;
  // The child's input is empty, so cat ends at once, and out keeps its "x" because nothing
  // arrives.
  ASSERT_TRUE(runCommand({kChild, "cat"}, &code, &out, &err));
  EXPECT_EQ(out, "x");
  EXPECT_EQ(code, 0);
  out.clear();
  // printf writes a, b, a zero byte, c and d; only the bytes before the zero byte reach out.
  ASSERT_TRUE(runCommand({"/usr/bin/printf", "ab\\0cd"}, &code, &out));
  EXPECT_EQ(out, "ab");
}

TEST_F(RunCommandTest, OutputNotAskedForIsPassedThrough) {
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  int code = -1;
  // Without out and err pointers, the child's streams go to this process's own stdout and stderr,
  // which gtest captures here; "err 3" gives three e characters.
  bool ran = runCommand({kChild, "print", "to-stdout", "err", "3"}, &code);
  std::string out = testing::internal::GetCapturedStdout();
  std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(ran);
  EXPECT_EQ(out, "to-stdout");
  EXPECT_EQ(err, "eee");
}

TEST_F(RunCommandTest, AGrandchildHoldingThePipesDelaysTheReturn) {
  auto begin = std::chrono::steady_clock::now();
  std::string out;
  // The child prints and returns early while a process it started keeps the pipes open for about
  // 1000 ms, so the call is expected to last until the pipes close. A null code pointer is
  // accepted.
  ASSERT_TRUE(runCommand({kChild, "hold", "1000", "print", "early"}, nullptr, &out));
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::steady_clock::now() - begin).count();
  EXPECT_EQ(out, "early");
  // 950 ms allows for timer slack, and 5000 ms bounds a hang.
  EXPECT_GE(ms, 950);
  EXPECT_LT(ms, 5000);
}

}  // namespace
