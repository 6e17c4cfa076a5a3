/*
 * Tests the patch log: its header block, the layout of ERROR, INFO and TRACE lines, appending
 * across reopens, PATCH_DEBUG sending output to standard output, literal percent signs, the report
 * on standard error when the file cannot be written, and the conversion of compiler dates. Each
 * LogTest points BRENWICK_HOME at its own temporary folder and calls initLog. TearDown restores
 * the shared test log so that later tests write where they expect. Lines are checked with POSIX
 * extended regular expressions through regcomp and regexec.
 */
#include <gtest/gtest.h>
#include <regex.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "patch/IniFile.h"
#include "patch/Log.h"
#include "patch/Util.h"
#include "patch_test_env.h"

namespace {

// A line starts with a five-character level (INFO padded with one space) and a time as HH:MM:SS,
// then "(file,line): " with no whitespace in the file part; the message follows.
const char kLinePattern[] =
    "^(ERROR|INFO |TRACE) [0-9][0-9]:[0-9][0-9]:[0-9][0-9] \\([^[:space:]]+,[0-9]+\\): ";

// POSIX extended regular expression search.
bool matches(const std::string& text, const std::string& pattern) {
  regex_t compiled;
  // REG_NOSUB is enough because only whether a match exists is needed, not where it lies.
  if (regcomp(&compiled, pattern.c_str(), REG_EXTENDED | REG_NOSUB) != 0) {
    ADD_FAILURE() << "bad pattern " << pattern;
    return false;
  }
  bool found = regexec(&compiled, text.c_str(), 0, nullptr, 0) == 0;
  regfree(&compiled);
  return found;
}

// Splitting with getline keeps a last line that has no line feed and adds no empty line after a
// final one.
std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Checks the header block at the start of `text`.
void expectHeader(const std::string& text) {
  // System and user name are inserted into the pattern as they are; the build date is checked only
  // for its shape of digits and separators.
  std::string pattern =
      "^=+\n QORM Patch Log File\n"
      "   System Name: " + Util::getComputerName() + "\n"
      "   User Name:   " + Util::getUserName() + "\n"
      "   Process ID:  " + std::to_string(getpid()) + "\n"
      "   Build Date:  [0-9]{2}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}\n=+\n";
  EXPECT_TRUE(matches(text, pattern)) << text;
  EXPECT_FALSE(Util::getComputerName().empty());
  EXPECT_EQ(Util::getUserName(), "root");  // the tests run as root
}

class LogTest : public ::testing::Test {
 protected:
  void useHome(const std::string& home) {
    setenv("BRENWICK_HOME", (home + "/").c_str(), 1);
    initLog();
  }
  void TearDown() override { restoreTestLog(); }

  TempDir home_{"qormpatch_log"};
};

TEST_F(LogTest, FileStartsWithHeaderAndLinesCarryLevelTimeFileAndLine) {
  useHome(home_.path());
  const std::string log = home_.file("patchlogs/qormpatch.log");
  EXPECT_EQ(logPath(), log);

  // Taken just before the three log calls, so the expected "(log_test.cpp,N)" is errorLine plus
  // the call's index; a line inserted between the calls breaks the check.
  int errorLine = __LINE__ + 1;
  PATCH_LOG_ERROR("failed: %d", 7);
  PATCH_LOG_INFO("progress %s", "half");
  PATCH_LOG_TRACE("step %s", "exit");

  std::string text = readText(log);
  expectHeader(text);
  std::vector<std::string> lines = linesOf(text);
  ASSERT_GE(lines.size(), 3u);
  // Only the last three lines are checked, because the header comes before them.
  std::vector<std::string> last(lines.end() - 3, lines.end());
  const char* levels[] = {"ERROR ", "INFO  ", "TRACE "};
  const char* messages[] = {"failed: 7", "progress half", "step exit"};
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(matches(last[i], kLinePattern)) << last[i];
    // rfind with start position 0 matches only at the front, which makes it a starts-with test.
    EXPECT_EQ(last[i].rfind(levels[i], 0), 0u) << last[i];
    EXPECT_EQ(last[i].substr(last[i].find("): ") + 3), messages[i]);
    std::string place = "(log_test.cpp," + std::to_string(errorLine + i) + "): ";
    EXPECT_NE(last[i].find(place), std::string::npos) << last[i];
  }
  // INFO is padded so that all messages start in one column.
  EXPECT_FALSE(matches("INFO 09:05:03 (log_test.cpp,42): x", kLinePattern));
  // The messages start in the same column because the level is padded and the time has a fixed
  // width.
  EXPECT_EQ(last[0].find("): "), last[1].find("): "));
}

TEST_F(LogTest, EveryLineIsAppendedAndAReopenAddsAHeader) {
  useHome(home_.path());
  PATCH_LOG_TRACE("first");
  // Reopening the same path appends: the first line must survive, and a second header must follow
  // it.
  initLog();
  PATCH_LOG_TRACE("second");
  std::string text = readText(home_.file("patchlogs/qormpatch.log"));
  size_t first = text.find("): first\n");
  size_t secondHeader = text.find("QORM Patch Log File", first);
  EXPECT_NE(first, std::string::npos);
  EXPECT_NE(secondHeader, std::string::npos);
  EXPECT_NE(text.find("): second\n", secondHeader), std::string::npos);
}

TEST_F(LogTest, DebugSettingWritesToStandardOutputAndMakesNoFolder) {
  setenv("PATCH_DEBUG", "", 1);  // any value, the empty one included
  // Capture begins before useHome because initLog already writes the header.
  testing::internal::CaptureStdout();
  useHome(home_.path());
  PATCH_LOG_INFO("in debug %d", 1);
  std::string out = testing::internal::GetCapturedStdout();

  expectHeader(out);
  std::vector<std::string> lines = linesOf(out);
  ASSERT_FALSE(lines.empty());
  EXPECT_TRUE(matches(lines.back(), kLinePattern)) << lines.back();
  EXPECT_EQ(lines.back().substr(lines.back().find("): ") + 3), "in debug 1");
  EXPECT_FALSE(std::filesystem::exists(home_.file("patchlogs")));
  // In debug mode there is no log file, so logPath is empty.
  EXPECT_EQ(logPath(), "");
}

TEST_F(LogTest, FormattedTextIsLoggedUnchanged) {
  useHome(home_.path());
  // The format is "%s", so the argument's own "%s%n" and "%" must be written as plain text and not
  // read again as a format.
  PATCH_LOG_INFO("%s", "rate %s%n 100%");
  // A path with "%" reaches the log inside a catalogue message.
  std::string missing = home_.file("odd%s%n%d/patch.ini");
  StatusRecord status;
  // The failed parse logs two lines, the read failure and "Unable to parse ini file", and both
  // carry the path containing "%".
  EXPECT_EQ(IniFile::parse(missing, &status), nullptr);

  std::string text = readText(home_.file("patchlogs/qormpatch.log"));
  EXPECT_NE(text.find("): rate %s%n 100%\n"), std::string::npos);
  std::string message = "): Unable to read file [" + missing + "]: No such file or directory\n";
  EXPECT_NE(text.find(message), std::string::npos) << text;
  EXPECT_NE(text.find("): Unable to parse ini file: " + missing + "\n"), std::string::npos);
}

TEST_F(LogTest, UnusableLogReportsOnStandardError) {
  // The tests run as root, so a regular file in the folder's place makes the
  // log unusable where permissions would not.
  writeFile(home_.file("patchlogs"), "not a folder");
  testing::internal::CaptureStderr();
  useHome(home_.path());
  PATCH_LOG_ERROR("lost line");
  std::string err = testing::internal::GetCapturedStderr();
  // The report names the log file path even though its folder could not be used.
  std::string report = "Unable to write to log file: " + home_.file("patchlogs/qormpatch.log") + "\n";
  EXPECT_EQ(err, report + report);  // the header, then the line
}

// A date such as "Jan  5 2027" becomes zero-padded "01/05/27". An unknown month name, or text in
// another shape, comes back unchanged.
TEST(LogBuildDateTest, CompilerDateBecomesMonthDayYear) {
  struct Case {
    const char* given;
    const char* expected;
  } cases[] = {
      {"Dec 16 2026", "12/16/26"},
      {"Jan  5 2027", "01/05/27"},
      {"Sep 30 1999", "09/30/99"},
      {"Foo 16 2026", "Foo 16 2026"},
      {"12/16/26", "12/16/26"},
  };
  for (const Case& c : cases) EXPECT_EQ(formatBuildDate(c.given), c.expected) << c.given;
}

}  // namespace
