/*
 * Tests the file calls (delete, move, copy, create and remove folder) and the win helpers over a
 * scratch folder. "In use" is a list file named by WIN_LOCKED_FILES, one path per line; listed
 * paths refuse deletion and overwriting with ERROR_SHARING_VIOLATION. Each test starts with
 * d/a.txt, d/b.txt and a listed d/inuse.dll.
 */
#include "win_file.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <gtest/gtest.h>

#include "stand_in_test_util.h"

namespace {

class FileOps : public ::testing::Test {
 protected:
  void SetUp() override {
    _locks = _dir.file("locked.list");
    writeFileBytes(_locks, "");
    // The third argument replaces any value left by an earlier test.
    setenv("WIN_LOCKED_FILES", _locks.c_str(), 1);
    ASSERT_EQ(mkdir(p("d").c_str(), 0755), 0);
    writeFileBytes(p("d/a.txt"), "A");
    writeFileBytes(p("d/b.txt"), "B");
    writeFileBytes(p("d/inuse.dll"), "LOCKED");
    lock(p("d/inuse.dll"));
  }
  void TearDown() override { unsetenv("WIN_LOCKED_FILES"); }
  std::string p(const std::string& name) { return _dir.file(name); }
  void lock(const std::string& path) {
    // It appends the path and a newline to the list, keeping earlier entries.
    writeFileBytes(_locks, readFileBytes(_locks) + path + "\n");
  }
  ScratchDir _dir;
  std::string _locks;
};

TEST_F(FileOps, CallsAndTheirLastErrors) {
  struct Case {
    const char* what;
    std::function<BOOL()> call;
    DWORD error;
  } cases[] = {
      {"delete missing", [&] { return DeleteFileA(p("d/none").c_str()); }, ERROR_FILE_NOT_FOUND},
      {"delete a folder", [&] { return DeleteFileA(p("d").c_str()); }, ERROR_ACCESS_DENIED},
      {"delete in use", [&] { return DeleteFileA(p("d/inuse.dll").c_str()); }, ERROR_SHARING_VIOLATION},
      {"delete in use by another spelling",
       [&] { return DeleteFileA((p("d/../d/./inuse.dll")).c_str()); }, ERROR_SHARING_VIOLATION},
      {"move onto existing", [&] { return MoveFileA(p("d/a.txt").c_str(), p("d/b.txt").c_str()); },
       ERROR_ALREADY_EXISTS},
      {"move missing", [&] { return MoveFileA(p("d/none").c_str(), p("d/new").c_str()); },
       ERROR_FILE_NOT_FOUND},
      {"copy fail-if-exists", [&] { return CopyFileA(p("d/a.txt").c_str(), p("d/b.txt").c_str(), TRUE); },
       ERROR_FILE_EXISTS},
      {"copy over in use",
       [&] { return CopyFileA(p("d/a.txt").c_str(), p("d/inuse.dll").c_str(), FALSE); },
       ERROR_SHARING_VIOLATION},
      {"copy missing", [&] { return CopyFileA(p("d/none").c_str(), p("d/c").c_str(), FALSE); },
       ERROR_FILE_NOT_FOUND},
      {"mkdir existing", [&] { return CreateDirectoryA(p("d").c_str(), nullptr); }, ERROR_ALREADY_EXISTS},
      {"mkdir without parent", [&] { return CreateDirectoryA(p("x/y").c_str(), nullptr); },
       ERROR_PATH_NOT_FOUND},
      {"rmdir not empty", [&] { return RemoveDirectoryA(p("d").c_str()); }, ERROR_DIR_NOT_EMPTY},
      {"rmdir a file", [&] { return RemoveDirectoryA(p("d/a.txt").c_str()); }, ERROR_DIRECTORY},
      {"delete empty path", [&] { return DeleteFileA(""); }, ERROR_INVALID_PARAMETER},
  };
  for (const auto& c : cases) {
    // The error is cleared first, so a value left by an earlier case cannot pass the check.
    SetLastError(0);
    EXPECT_FALSE(c.call()) << c.what;
    EXPECT_EQ(GetLastError(), c.error) << c.what;
  }
  // Nothing was changed by the refused calls.
  EXPECT_EQ(readFileBytes(p("d/a.txt")), "A");
  EXPECT_EQ(readFileBytes(p("d/b.txt")), "B");
  EXPECT_EQ(readFileBytes(p("d/inuse.dll")), "LOCKED");
}

TEST_F(FileOps, SuccessfulCalls) {
  EXPECT_TRUE(CopyFileA(p("d/a.txt").c_str(), p("d/b.txt").c_str(), FALSE));
  EXPECT_EQ(readFileBytes(p("d/b.txt")), "A");
  EXPECT_TRUE(CopyFileA(p("d/a.txt").c_str(), p("d/c.txt").c_str(), TRUE));
  EXPECT_EQ(readFileBytes(p("d/c.txt")), "A");
  // Copying a listed file is allowed, and the copy is not listed: the lock goes with the path, not
  // with the content.
  EXPECT_TRUE(CopyFileA(p("d/inuse.dll").c_str(), p("d/copy.dll").c_str(), TRUE));
  EXPECT_FALSE(win::isFileLocked(p("d/copy.dll")));
  EXPECT_TRUE(MoveFileA(p("d/c.txt").c_str(), p("d/moved.txt").c_str()));
  EXPECT_FALSE(exists(p("d/c.txt")));
  EXPECT_TRUE(DeleteFileA(p("d/moved.txt").c_str()));
  EXPECT_TRUE(CreateDirectoryA(p("d/sub").c_str(), nullptr));
  EXPECT_TRUE(RemoveDirectoryA(p("d/sub").c_str()));
  // The last successful call leaves ERROR_SUCCESS.
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
}

// A run as root beside a user who can write the target's folder: links
// planted at every name the copy's temporary could once be guessed by
// (the target plus ".copy" and a process id) are never written through,
// and the copy lands as a regular file.
TEST_F(FileOps, CopyNeverWritesThroughPlantedLinks) {
  writeFileBytes(p("victim"), "precious", 0600);
  const std::string to = p("d/product.exe");
  // Links cover pids from getpid()-50 (never below 1) to getpid()+49; e.g. pid 1000 gives 950 to
  // 1049, 100 links.
  for (pid_t pid = getpid() > 50 ? getpid() - 50 : 1; pid < getpid() + 50; ++pid)
    ASSERT_EQ(symlink(p("victim").c_str(), (to + ".copy" + std::to_string(pid)).c_str()), 0);
  ASSERT_EQ(symlink(p("victim").c_str(), (to + ".tmp").c_str()), 0);
  writeFileBytes(p("d/source.exe"), "NEW", 0755);
  // TRUE runs first while the target is still missing, so it succeeds; FALSE then replaces the
  // copy.
  for (BOOL failIfExists : {TRUE, FALSE}) {
    SCOPED_TRACE(failIfExists);
    ASSERT_TRUE(CopyFileA(p("d/source.exe").c_str(), to.c_str(), failIfExists));
    struct stat st;
    ASSERT_EQ(lstat(to.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    // The copy takes the source's 0755 permissions.
    EXPECT_EQ(st.st_mode & 0777, 0755u);
    EXPECT_EQ(readFileBytes(to), "NEW");
    EXPECT_EQ(readFileBytes(p("victim")), "precious");
  }
  // Nothing but the planted links, the source and the copy in the folder.
  DIR* folder = opendir(p("d").c_str());
  ASSERT_NE(folder, nullptr);
  size_t count = 0;
  while (struct dirent* entry = readdir(folder)) {
    std::string name = entry->d_name;
    if (name == "." || name == ".." || name.find(".copy") != std::string::npos ||
        name == "product.exe.tmp")
      continue;
    EXPECT_TRUE(name == "a.txt" || name == "b.txt" || name == "inuse.dll" ||
                name == "source.exe" || name == "product.exe")
        << name;
    ++count;
  }
  closedir(folder);
  // Five names: a.txt, b.txt, inuse.dll, source.exe and product.exe; a leftover temporary file
  // would raise the count.
  EXPECT_EQ(count, 5u);
}

TEST_F(FileOps, RenamingCarriesTheLock) {
  // Renaming a listed file moves its lock to the new name and frees the old one.
  ASSERT_TRUE(MoveFileA(p("d/inuse.dll").c_str(), p("d/inuse.dlx").c_str()));
  EXPECT_TRUE(win::isFileLocked(p("d/inuse.dlx")));
  EXPECT_FALSE(win::isFileLocked(p("d/inuse.dll")));
  EXPECT_FALSE(DeleteFileA(p("d/inuse.dlx").c_str()));
  EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
  // A new file under the old name is free.
  writeFileBytes(p("d/inuse.dll"), "NEW");
  EXPECT_TRUE(DeleteFileA(p("d/inuse.dll").c_str()));
  // Renaming the folder carries the lock of the file inside it.
  ASSERT_TRUE(MoveFileA(p("d").c_str(), p("e").c_str()));
  EXPECT_TRUE(win::isFileLocked(p("e/inuse.dlx")));
  EXPECT_FALSE(DeleteFileA(p("e/inuse.dlx").c_str()));
}

TEST_F(FileOps, NoLockListMeansNothingIsInUse) {
  // Without the variable, nothing counts as in use, even a path the list names.
  unsetenv("WIN_LOCKED_FILES");
  EXPECT_FALSE(win::isFileLocked(p("d/inuse.dll")));
  EXPECT_TRUE(DeleteFileA(p("d/inuse.dll").c_str()));
}

TEST_F(FileOps, ListingIsSortedWithoutDotEntries) {
  ASSERT_EQ(mkdir(p("l").c_str(), 0755), 0);
  for (const char* name : {"cmd2", "a", "B", "cmd10", ".hidden"}) writeFileBytes(p("l/") + name, "");
  ASSERT_EQ(mkdir(p("l/Sub").c_str(), 0755), 0);
  std::vector<win::DirectoryEntry> entries;
  ASSERT_TRUE(win::listDirectory(p("l"), entries));
  std::vector<std::string> names;
  for (auto& e : entries) names.push_back(e.name + (e.isDirectory ? "/" : ""));
  // Names sort bytewise: '.' before uppercase before lowercase, and "cmd10" before "cmd2" since
  // '1' < '2'. "." and ".." are left out, ".hidden" is not, and the test marks folders with "/".
  EXPECT_EQ(names, (std::vector<std::string>{".hidden", "B", "Sub/", "a", "cmd10", "cmd2"}));
  // A missing folder fails with ERROR_FILE_NOT_FOUND.
  EXPECT_FALSE(win::listDirectory(p("none"), entries));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST(NormalizePath, ResolvesDotsAsText) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {{"/a/b/", "/a/b"}, {"/a//b/./c/../d", "/a/b/d"}, {"/..", "/"}, {"/", "/"}};
  for (const auto& c : cases) EXPECT_EQ(win::normalizePath(c.in), c.out) << c.in;
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  EXPECT_EQ(win::normalizePath("rel/x"), std::string(cwd) + "/rel/x");
}

}  // namespace
