#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "qsf1.h"
#include "ycq_util.h"

namespace {

std::vector<std::string> g_said;

void record(const char* path, const QSF1_TakeOver& what) { g_said.push_back(QSF1_TakeOverText(path, what)); }

std::string contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

mode_t modeOf(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0;
}

// An own file others may write gets the mode it is created with, its bytes
// kept, said once; anything else is left as it is and nothing is said.
TEST(TakeOverOwnFile, OnlyAnOwnFileOthersMayWriteIsTakenOver) {
  char pattern[] = "/tmp/ycq-takeover-XXXXXX";
  const std::string dir = mkdtemp(pattern);
  QSF1_TakeOverReporter former = QSF1_SetTakeOverReporter(record);
  struct Case {
    const char* name;
    mode_t before;
    mode_t after;
    bool said;
  } cases[] = {
      {"open.ini", 0666, 0644, true},
      {"group.ini", 0664, 0644, true},
      {"closed.ini", 0644, 0644, false},
      {"private.ini", 0600, 0600, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir + "/" + c.name;
    std::ofstream(path) << "[ServiceAccount]\nAccount=svcuser\n";
    ASSERT_EQ(0, chmod(path.c_str(), c.before));
    g_said.clear();
    EXPECT_TRUE(YCQ::Util::takeOverOwnFile(path, 0644));
    EXPECT_EQ(c.after, modeOf(path));
    EXPECT_EQ("[ServiceAccount]\nAccount=svcuser\n", contents(path));
    ASSERT_EQ(c.said ? 1u : 0u, g_said.size());
    if (c.said) {
      EXPECT_NE(std::string::npos, g_said[0].find(path)) << g_said[0];
    }
    g_said.clear();
    EXPECT_TRUE(YCQ::Util::takeOverOwnFile(path, 0644));  // once taken over, nothing more
    EXPECT_TRUE(g_said.empty());
  }
  // A link and a missing file: left alone.
  const std::string target = dir + "/target", link = dir + "/link.ini";
  std::ofstream(target) << "x";
  ASSERT_EQ(0, chmod(target.c_str(), 0666));
  ASSERT_EQ(0, symlink(target.c_str(), link.c_str()));
  EXPECT_TRUE(YCQ::Util::takeOverOwnFile(link, 0644));
  EXPECT_TRUE(YCQ::Util::takeOverOwnFile(dir + "/none.ini", 0644));
  EXPECT_EQ(0666u, modeOf(target));
  // Another user's file (only root can make one here).
  if (geteuid() == 0) {
    ASSERT_EQ(0, chown(target.c_str(), 65534, 65534));
    EXPECT_TRUE(YCQ::Util::takeOverOwnFile(target, 0644));
    EXPECT_EQ(0666u, modeOf(target));
  }
  EXPECT_TRUE(g_said.empty());
  QSF1_SetTakeOverReporter(former);
  ASSERT_EQ(0, system(("rm -rf " + dir).c_str()));
}

}  // namespace
