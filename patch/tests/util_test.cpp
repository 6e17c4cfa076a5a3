/*
 * Table-driven tests for the Util helpers of the patch installer: tokenizing, trimming, reading
 * files whole or by lines, checking paths, reading the home from BRENWICK_HOME and the paths built
 * on it, naming version files, changing folders, and reading the host and user names. Tests that
 * change BRENWICK_HOME use UtilHomeTest, whose TearDown restores the shared test home and log.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "patch/PatchConstants.h"
#include "patch/Util.h"
#include "patch_test_env.h"

namespace {

using Lines = std::vector<std::string>;

TEST(UtilTest, Tokenize) {
  struct Case {
    const char* text;
    const char* delimiters;
    Lines pieces;
  } cases[] = {
      {",a,,b,", ",", {"a", "b"}},
      {"x, y", ", ", {"x", "y"}},
      {"yez__winnt_qhub_fp0001.cab", "_", {"yez", "winnt", "qhub", "fp0001.cab"}},
      {"", ",", {}},
      {",,,", ",", {}},
      {"one", ",", {"one"}},
      {"a b\tc", " ", {"a", "b\tc"}},
  };
  // Each character of delimiters separates on its own, and empty pieces are dropped, so ",a,,b,"
  // gives {a, b}, and "" or ",,," gives no pieces.
  for (const Case& c : cases) {
    EXPECT_EQ(Util::tokenize(c.text, c.delimiters), c.pieces) << "'" << c.text << "'";
  }
}

TEST(UtilTest, Trim) {
  struct Case {
    const char* text;
    const char* trimmed;
  } cases[] = {
      {"  \t", ""},
      {"", ""},
      {"\r\n key = v \t\r\n", "key = v"},
      {"inner  blanks", "inner  blanks"},
      {"\vx\v", "\vx\v"},  // only CR, LF, tab and blank are removed
  };
  // trim changes its argument in place, so each case works on a copy.
  for (const Case& c : cases) {
    std::string text = c.text;
    Util::trim(text);
    EXPECT_EQ(text, c.trimmed) << "'" << c.text << "'";
  }
}

TEST(UtilTest, ReadFileByLines) {
  TempDir dir;
  struct Case {
    std::string bytes;
    Lines lines;
  } cases[] = {
      {"a\r\n\r\nb\n", {"a", "b", ""}},
      {"a\rb", {"a\rb"}},
      {"", {""}},
      {"one\ntwo", {"one", "two"}},
      {"\n\nx\r\n", {"x", ""}},
      {std::string("a\nb\0c\nd", 7), {"a", "b"}},  // the text ends at a zero byte
  };
  // CRLF ends a line but a lone CR does not, blank lines inside the text are skipped, and text
  // ending in a line break adds a final empty line; for example, "a\r\n\r\nb\n" gives a, b and "".
  // An empty file gives one empty line.
  for (const Case& c : cases) {
    writeFile(dir.file("f.txt"), c.bytes);
    // The list starts non-empty to show that readFileByLines replaces its contents instead of
    // appending to them.
    Lines lines = {"left over"};
    EXPECT_EQ(Util::readFileByLines(dir.file("f.txt"), lines), 0);
    EXPECT_EQ(lines, c.lines) << "'" << c.bytes << "'";
  }
}

TEST(UtilTest, ReadFileFailures) {
  TempDir dir;
  std::unique_ptr<char[]> buffer(new char[1]);
  // An empty path or a folder returns 22, and a missing file returns ENOENT; the buffer is null
  // after these failures.
  EXPECT_EQ(Util::readFile("", buffer), 22);
  EXPECT_EQ(buffer, nullptr);
  EXPECT_EQ(Util::readFile(dir.file("missing"), buffer), ENOENT);
  EXPECT_EQ(Util::readFile(dir.path(), buffer), 22);  // a folder
  EXPECT_EQ(buffer, nullptr);

  Lines lines = {"left over"};
  EXPECT_EQ(Util::readFileByLines(dir.file("missing"), lines), ENOENT);
  // On failure, the line list is cleared.
  EXPECT_TRUE(lines.empty());
}

TEST(UtilTest, ReadFileHoldsEveryByteAndATerminator) {
  TempDir dir;
  std::string bytes("x\0y\r\n", 5);
  writeFile(dir.file("bin"), bytes);
  std::unique_ptr<char[]> buffer;
  size_t length = 0;
  ASSERT_EQ(Util::readFile(dir.file("bin"), buffer, &length), 0);
  ASSERT_EQ(length, bytes.size());
  EXPECT_EQ(std::string(buffer.get(), length), bytes);
  // The buffer holds one byte past length, set to zero, so it can also be read as a C string,
  // while the embedded zero byte is still counted in length.
  EXPECT_EQ(buffer[length], '\0');
}

TEST(UtilTest, PathExists) {
  TempDir dir;
  writeFile(dir.file("f"), "");
  EXPECT_TRUE(Util::pathExists(dir.path()));
  EXPECT_TRUE(Util::pathExists(dir.file("f")));
  EXPECT_FALSE(Util::pathExists(dir.file("g")));
  // An empty path counts as absent.
  EXPECT_FALSE(Util::pathExists(""));
}

class UtilHomeTest : public ::testing::Test {
 protected:
  void TearDown() override { restoreTestLog(); }
  static void setHome(const char* value) { setenv("BRENWICK_HOME", value, 1); }
};

TEST_F(UtilHomeTest, GetHomeDirRemovesOnePairOfSurroundingQuotes) {
  struct Case {
    const char* value;
    const char* home;
  } cases[] = {
      {"\"/opt/my home/\"", "/opt/my home/"},
      {"\"/opt/my home/", "\"/opt/my home/"},  // only begins with a quote
      {"/opt/home/\"", "/opt/home/\""},
      {"/opt/home/", "/opt/home/"},
      {"\"\"\"x\"\"\"", "\"\"x\"\""},
      {"\"", "\""},
      {"", ""},
  };
  // A quote is removed only from each end of a value that both opens and closes with one, and only
  // once: "\"\"x\"\"" loses just its outer pair, and a lone quote is kept.
  for (const Case& c : cases) {
    setHome(c.value);
    EXPECT_EQ(Util::getHomeDir(), c.home) << c.value;
  }
  unsetenv("BRENWICK_HOME");
  // With the variable unset, the home is empty.
  EXPECT_EQ(Util::getHomeDir(), "");
}

TEST_F(UtilHomeTest, TempDirAndVersionFilesLieUnderTheHome) {
  TempDir home;
  // The home is set with quotes to show that derived paths use the unquoted value; getTempDir
  // appends temp/<name> to it.
  setHome(("\"" + home.path() + "/\"").c_str());
  EXPECT_EQ(Util::getTempDir("yez_patch"), home.path() + "/temp/yez_patch");

  EXPECT_FALSE(Util::hubServerVerFileExists());
  EXPECT_FALSE(Util::portalServerVerFileExists());
  EXPECT_FALSE(Util::portalClientVerFileExists());
  std::filesystem::create_directories(home.file("InstallQORM/ver"));
  struct Case {
    const char* file;
    bool (*check)();
  } cases[] = {
      {"yhz_hubsrv.ver", &Util::hubServerVerFileExists},
      {"yvz_prtsrv.ver", &Util::portalServerVerFileExists},
      {"ygz_prtcli.ver", &Util::portalClientVerFileExists},
  };
  // Each check stays false until its own file exists, so files written for earlier cases do not
  // satisfy later checks.
  for (const Case& c : cases) {
    EXPECT_FALSE(c.check()) << c.file;
    writeFile(home.file(std::string("InstallQORM/ver/") + c.file), "[COMPONENT INFO]\n");
    EXPECT_TRUE(c.check()) << c.file;
  }
}

TEST(UtilTest, VersionFileNamesCarryTheSuffixOfTheirType) {
  // The number selects the suffix: 0 agent, 1 hubsrv, 2 prtsrv, 3 prtcli and 4 cli.
  EXPECT_EQ(versionFileName("yez", 0), "yez_agent.ver");
  EXPECT_EQ(versionFileName("yhz", 1), "yhz_hubsrv.ver");
  EXPECT_EQ(versionFileName("yvz", 2), "yvz_prtsrv.ver");
  EXPECT_EQ(versionFileName("ygz", 3), "ygz_prtcli.ver");
  EXPECT_EQ(versionFileName("yui", 4), "yui_cli.ver");
}

TEST(UtilTest, CwdAndChangeDir) {
  TempDir dir;
  std::string before = Util::getCwd();
  ASSERT_FALSE(before.empty());
  ASSERT_TRUE(Util::changeDir(dir.path()));
  // getCwd returns the resolved path, so it is compared with the canonical form of the temporary
  // folder.
  EXPECT_EQ(Util::getCwd(), std::filesystem::canonical(dir.path()).string());
  EXPECT_FALSE(Util::changeDir(dir.file("missing")));
  // The original folder is restored so that later tests run where they started.
  ASSERT_TRUE(Util::changeDir(before));
  EXPECT_EQ(Util::getCwd(), before);
}

TEST(UtilTest, RemoveDotSegmentReducesTheFirstOnly) {
  struct Case {
    const char* path;
    const char* reduced;
  } cases[] = {
      {"/opt/qorm/./bin", "/opt/qorm/bin"},
      {"/a/./b/./c", "/a/b/./c"},
      {"/opt/qorm/bin", "/opt/qorm/bin"},
      {"./bin", "./bin"},
      {"/a/../b", "/a/../b"},
  };
  // Only the first "/./" is reduced, and a leading "./" or a ".." segment is left alone.
  for (const Case& c : cases) EXPECT_EQ(Util::removeDotSegment(c.path), c.reduced) << c.path;
}

TEST(UtilTest, ComputerAndUserNames) {
  char host[256] = {};
  // One byte is held back so that host stays zero-terminated even if the name fills the buffer.
  ASSERT_EQ(gethostname(host, sizeof host - 1), 0);
  EXPECT_EQ(Util::getComputerName(), host);
  EXPECT_EQ(Util::getUserName(), "root");  // the tests run as root
}

}  // namespace
