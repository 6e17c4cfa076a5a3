/*
 * Tests the directory listing entries: ysqqpopd opens by environment variable name or by path,
 * ysqqprdd returns names in byte order until YSQ_DIR_END, ysqqpqdr reports the folder opened and
 * ysqqpcld releases it. The fixture builds a temporary root holding an attr folder of four files
 * and a here folder of one, then makes here the current folder so a listing of "." is recognised
 * by its single file. TearDown returns to the saved folder, clears YSQ_TEST_DIR and removes the
 * root.
 */
#include "ysqdir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// A temporary folder holding a few files; the current folder is moved into
// another one so that "." can be told apart.
class ListingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/ysqdirXXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root = tmpl;
    folder = root + "/attr";
    here = root + "/here";
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(here.c_str(), 0755), 0);
    // Mixed case and a leading underscore show the byte-order sort: upper case, then '_', then
    // lower case.
    for (const char* n : {"b.atr", "B.ATR", "a.txt", "_z"}) std::ofstream(folder + "/" + n) << "x";
    std::ofstream(here + "/only_here") << "x";
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    saved = cwd;
    ASSERT_EQ(chdir(here.c_str()), 0);
  }
  void TearDown() override {
    ASSERT_EQ(chdir(saved.c_str()), 0);
    unsetenv("YSQ_TEST_DIR");
    std::string cmd = "rm -rf " + root;
    ASSERT_EQ(system(cmd.c_str()), 0);
  }
  // The names of a listing and its folder, or the open status.
  int list(const char* name, std::vector<std::string>* names, std::string* dirOut) {
    YSQ_Dir dir = nullptr;
    int rc = ysqqpopd(name, YSQ_DIR_BY_NAME, &dir);
    if (rc != 0) return rc;
    char entry[YSQ_DIR_NAME_SIZE];
    while (ysqqprdd(dir, entry) == 0) names->push_back(entry);
    char where[4096];
    EXPECT_EQ(ysqqpqdr(dir, where, sizeof where), 0);
    *dirOut = where;
    EXPECT_EQ(ysqqpcld(dir), 0);
    return 0;
  }
  std::string root, folder, here, saved;
};

TEST_F(ListingTest, OpensBySettingByFolderAndUnsetSettingListsTheCurrentFolder) {
  const std::vector<std::string> attrNames = {"B.ATR", "_z", "a.txt", "b.atr"};  // byte order
  struct Case {
    const char* name;
    bool setSetting;
    std::vector<std::string> names;
    std::string folder;
  };
  // A set variable gives its folder, a plain path is used as given, and the same variable unset
  // falls back to "." and lists only_here.
  const Case cases[] = {
      {"YSQ_TEST_DIR", true, attrNames, folder},
      {folder.c_str(), false, attrNames, folder},
      {"YSQ_TEST_DIR", false, {"only_here"}, "."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + (c.setSetting ? " set" : " unset"));
    if (c.setSetting)
      setenv("YSQ_TEST_DIR", folder.c_str(), 1);
    else
      unsetenv("YSQ_TEST_DIR");
    std::vector<std::string> names;
    std::string where;
    ASSERT_EQ(list(c.name, &names, &where), 0);
    EXPECT_EQ(names, c.names);
    EXPECT_EQ(where, c.folder);
  }
}

TEST_F(ListingTest, AFolderThatCannotBeReadFailsWithTheSystemError) {
  std::vector<std::string> names;
  std::string where;
  EXPECT_EQ(list((root + "/missing").c_str(), &names, &where), ENOENT);
  setenv("YSQ_TEST_DIR", (root + "/missing").c_str(), 1);
  // A set variable naming a missing folder reports opendir's errno rather than falling back to
  // ".".
  EXPECT_EQ(list("YSQ_TEST_DIR", &names, &where), ENOENT);
  EXPECT_EQ(list((folder + "/a.txt").c_str(), &names, &where), ENOTDIR);
}

TEST_F(ListingTest, EndOfListingAndSmallFolderBuffer) {
  YSQ_Dir dir = nullptr;
  ASSERT_EQ(ysqqpopd(folder.c_str(), YSQ_DIR_BY_NAME, &dir), 0);
  char entry[YSQ_DIR_NAME_SIZE];
  // Exactly the four files, since "." and ".." are left out.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(ysqqprdd(dir, entry), 0);
  EXPECT_EQ(ysqqprdd(dir, entry), YSQ_DIR_END);
  char small[4];
  // The 4-byte buffer cannot hold the folder path plus its terminator.
  EXPECT_EQ(ysqqpqdr(dir, small, sizeof small), ERANGE);
  EXPECT_EQ(ysqqpcld(dir), 0);
}

}  // namespace
