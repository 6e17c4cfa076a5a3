/*
 * Tests File against an emulated platform layer. Each FileTest gets its own temporary folder, a
 * lock list named by WIN_LOCKED_FILES and a registry root named by WIN_REGISTRY_ROOT. Locking a
 * path means appending a line to the list, and delete-at-reboot requests land in that registry's
 * PendingFileRenameOperations value. LogWatch notes the log's length when it is built and searches
 * only the text written after that, so each check sees just the step under test. The cases cover
 * path parts, listings, removal, moves and copies onto locked targets, mkdir and rmdir trees, and
 * the queue with its 2048-byte limit.
 */
#include "patch/File.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>

#include "patch/Util.h"
#include "patch_test_env.h"
#include "win_file.h"
#include "win_registry.h"

namespace {

// Key under HKLM whose PendingFileRenameOperations value the queueing code writes and these tests
// read back.
const char kSessionManager[] = "SYSTEM\\CurrentControlSet\\Control\\Session Manager";

class LogWatch {
 public:
  // The length at construction marks where this watch's text begins; earlier messages are ignored.
  LogWatch() : _start(readText(testLogFile()).size()) {}
  std::string added() const { return readText(testLogFile()).substr(_start); }
  bool has(const std::string& message) const {
    // The message must follow "): " and end its line, so a shorter message that only starts a
    // longer line does not match.
    return added().find("): " + message + "\n") != std::string::npos;
  }

 private:
  size_t _start;
};

// access follows links, so a dangling link counts as absent; the link test checks links with
// fs::is_symlink instead.
bool present(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

// Every test has its own folder, lock list and registry.
class FileTest : public ::testing::Test {
 protected:
  // The lock list is emptied and both variables are overwritten for each test, so nothing carries
  // over from the previous test's folder.
  void SetUp() override {
    _locks = _dir.file("locked.list");
    writeFile(_locks, "");
    setenv("WIN_LOCKED_FILES", _locks.c_str(), 1);
    setenv("WIN_REGISTRY_ROOT", _dir.file("registry").c_str(), 1);
    // Ends in a slash so that w(name) can simply append.
    _work = _dir.file("work") + "/";
    std::filesystem::create_directory(_work);
  }
  void TearDown() override {
    unsetenv("WIN_LOCKED_FILES");
    unsetenv("WIN_REGISTRY_ROOT");
    win::testing::failRegistrySets(0, 0);
  }
  std::string w(const std::string& name) { return _work + name; }
  // Rewrites the whole list with one more line; writing "" to it frees every file.
  void lock(const std::string& path) { writeFile(_locks, readText(_locks) + path + "\n"); }
  // The queued value's bytes and type; empty when there is none.
  std::string pending(DWORD* type = nullptr) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kSessionManager, 0, KEY_READ, &key) != ERROR_SUCCESS) {
      return "";
    }
    // 4096 bytes also holds the 3000-byte value that one queue case stores.
    uint8_t data[4096];
    DWORD size = sizeof data;
    LONG rc = RegQueryValueExA(key, "PendingFileRenameOperations", nullptr, type, data, &size);
    RegCloseKey(key);
    // The returned size counts the trailing NULs, which stay in the string so tests can compare
    // the exact multi-string layout.
    return rc == ERROR_SUCCESS ? std::string(reinterpret_cast<char*>(data), size) : "";
  }
  void setPending(const std::string& bytes, DWORD type) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, kSessionManager, 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &key, nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExA(key, "PendingFileRenameOperations", 0, type,
                             reinterpret_cast<const uint8_t*>(bytes.data()),
                             static_cast<DWORD>(bytes.size())),
              ERROR_SUCCESS);
    RegCloseKey(key);
  }
  static std::string entry(const std::string& path) { return "\\??\\" + path + std::string(2, '\0'); }

  TempDir _dir;
  std::string _locks, _work;
};

TEST_F(FileTest, StatusOfFoldersFilesAndMissingPaths) {
  writeFile(w("f.txt"), "12345");
  // The folder is given without its slash; getPath adds one because it is a folder, and the parent
  // is the temporary folder with a slash.
  File folder(_work.substr(0, _work.size() - 1));
  EXPECT_TRUE(folder.exists());
  EXPECT_TRUE(folder.isDirectory());
  EXPECT_FALSE(folder.isFile());
  EXPECT_EQ(folder.getPath(), _work);
  EXPECT_EQ(folder.getName(), "work");
  EXPECT_EQ(folder.getParent(), _dir.path() + "/");
  File file(w("f.txt"));
  EXPECT_TRUE(file.isFile());
  EXPECT_EQ(file.length(), 5);
  EXPECT_GT(file.lastModified(), 0);
  File child(folder, "f.txt");
  EXPECT_EQ(child.getPath(), w("f.txt"));
  EXPECT_TRUE(child.isFile());
  File missing(w("none"));
  EXPECT_FALSE(missing.exists());
  EXPECT_FALSE(missing.isFile());
  EXPECT_FALSE(missing.isDirectory());
  // A missing path reports 0 for both size and time rather than failing.
  EXPECT_EQ(missing.length(), 0);
  EXPECT_EQ(missing.lastModified(), 0);
}

// A trailing slash on an existing folder is left out of its name. "/" is its own parent and name.
// The relative "missing/", which does not exist, is returned whole as both parent and name.
TEST_F(FileTest, NamesParentsAndAbsolutePaths) {
  struct Case {
    std::string path;
    std::string parent, name;
    bool absolute;
  } cases[] = {
      {"/tmp", "/", "tmp", true},  // a folder directly below the root
      {"/tmp/", "/", "tmp", true},
      {"/", "/", "/", true},
      {"name.txt", "", "name.txt", false},
      {"/a/b.txt", "/a/", "b.txt", true},
      {"rel/b.txt", "rel/", "b.txt", false},
      {"missing/", "missing/", "missing/", false},
  };
  for (const auto& c : cases) {
    File f(c.path);
    EXPECT_EQ(f.getParent(), c.parent) << c.path;
    EXPECT_EQ(f.getName(), c.name) << c.path;
    EXPECT_EQ(f.isAbsolute(), c.absolute) << c.path;
  }
  std::string cwd = Util::getCwd();
  // A relative path is joined to the cwd with one slash; a cwd of "/" gives "/rel/b.txt".
  EXPECT_EQ(File("rel/b.txt").getAbsolutePath(), (cwd == "/" ? "/" : cwd + "/") + "rel/b.txt");
  EXPECT_EQ(File("/a/b.txt").getAbsolutePath(), "/a/b.txt");
}

TEST_F(FileTest, ListingsAreSortedWithoutDotEntriesAndCopiedDeeply) {
  for (const char* name : {"b.ver", "B.ver", "a.ver"}) writeFile(w(name), "");
  std::filesystem::create_directory(w("zsub"));
  std::filesystem::create_directory(w("Asub"));
  writeFile(w("zsub/inner"), "");
  File folder(_work);
  std::vector<std::string> names;
  for (const File& f : folder.getFiles()) names.push_back(f.getName());
  // Sorted by byte value, so "B.ver" precedes "a.ver". Folders are not included in the file list.
  EXPECT_EQ(names, (std::vector<std::string>{"B.ver", "a.ver", "b.ver"}));
  names.clear();
  for (const File& f : folder.getDirectories()) names.push_back(f.getPath());
  EXPECT_EQ(names, (std::vector<std::string>{w("Asub/"), w("zsub/")}));
  File copy(folder);
  ASSERT_EQ(copy.getFiles().size(), 3u);
  // The copy holds its own listing: same paths at different addresses.
  EXPECT_NE(&copy.getFiles()[0], &folder.getFiles()[0]);
  EXPECT_EQ(copy.getFiles()[0].getPath(), folder.getFiles()[0].getPath());
  // A plain file has no listing.
  EXPECT_TRUE(File(w("a.ver")).getFiles().empty());
}

TEST_F(FileTest, RemoveRefusesFoldersAndFilesInUse) {
  writeFile(w("free"), "");
  writeFile(w("held"), "");
  lock(w("held"));
  File free(w("free")), held(w("held")), folder(_work), none(w("none"));
  LogWatch log;
  EXPECT_TRUE(free.remove());
  EXPECT_FALSE(free.exists());
  EXPECT_FALSE(present(w("free")));
  // The lock list makes the emulated delete fail with a sharing violation; the file stays and the
  // error text is logged.
  EXPECT_FALSE(held.remove());
  EXPECT_TRUE(held.exists());
  EXPECT_TRUE(log.has("Unable to delete file [" + w("held") + "]: " +
                      win::errorText(ERROR_SHARING_VIOLATION)));
  // Neither a folder nor a missing path can be removed.
  EXPECT_FALSE(folder.remove());
  EXPECT_FALSE(none.remove());
}

TEST_F(FileTest, MovingOntoALockedTargetRenamesItAwayAndQueuesIt) {
  writeFile(w("lib.dll"), "old");
  lock(w("lib.dll"));
  writeFile(w("new1"), "new1");
  LogWatch log;
  File first(w("new1"));
  // lib.dll is locked, so it is first renamed to lib.dlx (last character replaced by 'x'). lib.dlx
  // is queued for deletion at reboot, and then new1 takes the name. The File now refers to the
  // target path.
  ASSERT_TRUE(first.moveFile(w("lib.dll"), true));
  EXPECT_EQ(first.getPath(), w("lib.dll"));
  EXPECT_EQ(readText(w("lib.dll")), "new1");
  EXPECT_EQ(readText(w("lib.dlx")), "old");
  EXPECT_TRUE(log.has("replacing existing target: " + w("lib.dll")));
  EXPECT_TRUE(log.has("Rename " + w("lib.dll") + " to " + w("lib.dlx") + " to replace file."));
  EXPECT_TRUE(log.has("Rename succeeded, queue " + w("lib.dlx") +
                      " for reboot delete. File will not be removed until next reboot."));
  EXPECT_TRUE(log.has("File " + w("lib.dlx") + " queued for deletion."));
  DWORD type = 0;
  EXPECT_EQ(pending(&type), entry(w("lib.dlx")) + '\0');
  EXPECT_EQ(type, static_cast<DWORD>(REG_MULTI_SZ));
  // The lock went with the old file; the new one is in use too.
  EXPECT_TRUE(win::isFileLocked(w("lib.dlx")));
  // The emulated lock follows the renamed file, so the new lib.dll is locked by hand to force the
  // second move down the same path.
  lock(w("lib.dll"));

  writeFile(w("new2"), "new2");
  LogWatch second;
  File next(w("new2"));
  // lib.dlx is taken now, so one more 'x' is appended: lib.dlxx. The queue grows by a second entry
  // before the list terminator.
  ASSERT_TRUE(next.moveFile(w("lib.dll"), true));
  EXPECT_TRUE(second.has("Rename failed for " + w("lib.dlx") + "."));
  EXPECT_TRUE(second.has("Choosing another value for renaming the file."));
  EXPECT_TRUE(second.has("Rename " + w("lib.dll") + " to " + w("lib.dlxx") + " to replace file."));
  EXPECT_EQ(readText(w("lib.dlxx")), "new1");
  EXPECT_EQ(readText(w("lib.dll")), "new2");
  EXPECT_EQ(pending(), entry(w("lib.dlx")) + entry(w("lib.dlxx")) + '\0');
}

TEST_F(FileTest, TenNamesTakenLeaveTheTargetAndTheMoveFails) {
  writeFile(w("lib.dll"), "old");
  lock(w("lib.dll"));
  std::string taken = w("lib.dl");
  // Takes lib.dlx through lib.dl plus ten x's, every candidate the retries can reach.
  for (int i = 0; i < 10; ++i) {
    taken += 'x';
    writeFile(taken, "");
  }
  writeFile(w("new"), "new");
  LogWatch log;
  File file(w("new"));
  // After the tenth name fails the move gives up. The target keeps its content, the File keeps its
  // old path and nothing is queued.
  EXPECT_FALSE(file.moveFile(w("lib.dll"), true));
  EXPECT_TRUE(log.has("Rename failed for " + taken + "."));
  EXPECT_TRUE(log.has("Exceeded the maximum number of retries."));
  EXPECT_TRUE(log.has("unable to rename: " + w("new") + " to " + w("lib.dll") + ". " +
                      win::errorText(ERROR_ALREADY_EXISTS)));
  EXPECT_EQ(readText(w("lib.dll")), "old");
  EXPECT_EQ(file.getPath(), w("new"));
  EXPECT_EQ(pending(), "");
}

TEST_F(FileTest, MoveWithoutOverwriteKeepsTheTarget) {
  writeFile(w("src"), "src");
  writeFile(w("dst"), "dst");
  LogWatch log;
  File file(w("src"));
  // Without overwrite, an existing target fails the move and both files stay as they were.
  EXPECT_FALSE(file.moveFile(w("dst"), false));
  EXPECT_TRUE(log.has("unable to rename: " + w("src") + " to " + w("dst") + ". " +
                      win::errorText(ERROR_ALREADY_EXISTS)));
  EXPECT_EQ(readText(w("dst")), "dst");
  EXPECT_EQ(readText(w("src")), "src");
  File folder(_work);
  // A folder cannot be moved.
  EXPECT_FALSE(folder.moveFile(w("elsewhere"), true));
  EXPECT_TRUE(log.has(_work + " does not exist or is not a file"));
  // An unlocked target is replaced in one rename: a link kept to the old
  // file still reads it whole, nothing else was written at the name.
  ASSERT_EQ(link(w("dst").c_str(), w("dst.old").c_str()), 0);
  EXPECT_TRUE(file.moveFile(w("dst"), true));
  EXPECT_EQ(readText(w("dst")), "src");
  EXPECT_EQ(readText(w("dst.old")), "dst");
  EXPECT_FALSE(present(w("src")));
  EXPECT_FALSE(log.has("deleting existing target: " + w("dst")));
}

TEST_F(FileTest, CopyCases) {
  writeFile(w("src"), "src");
  writeFile(w("dst"), "dst");
  writeFile(w("held"), "held");
  lock(w("held"));
  File file(w("src"));
  {
    LogWatch log;
    // For copyFile the flag refuses an existing target: true fails with ERROR_FILE_EXISTS, false
    // replaces it. This is the opposite sense to moveFile's flag.
    EXPECT_FALSE(file.copyFile(w("dst"), true));
    EXPECT_TRUE(log.has("Unable to copy: " + w("src") + " to " + w("dst") + ". " +
                        win::errorText(ERROR_FILE_EXISTS)));
    EXPECT_EQ(readText(w("dst")), "dst");
  }
  {
    LogWatch log;
    // Replaced by the copy's rename: the target is never deleted first.
    EXPECT_TRUE(file.copyFile(w("dst"), false));
    EXPECT_FALSE(log.has("deleting existing target: " + w("dst")));
    EXPECT_TRUE(log.has("Successful copy of: " + w("src") + " to " + w("dst") + "."));
    EXPECT_EQ(readText(w("dst")), "src");
  }
  {
    LogWatch log;
    // A locked target fails the copy with a sharing violation and keeps its content.
    EXPECT_FALSE(file.copyFile(w("held"), false));
    EXPECT_TRUE(log.has("Unable to copy: " + w("src") + " to " + w("held") + ". " +
                        win::errorText(ERROR_SHARING_VIOLATION)));
    EXPECT_EQ(readText(w("held")), "held");
  }
  File none(w("none"));
  // A missing source cannot be copied.
  EXPECT_FALSE(none.copyFile(w("x"), false));
}

TEST_F(FileTest, MkdirCreatesMissingLevels) {
  LogWatch log;
  File deep(w("one/two"));
  EXPECT_FALSE(deep.exists());
  // Each missing level is created and logged in turn, and the path gains a trailing slash once it
  // is a folder.
  EXPECT_TRUE(deep.mkdir());
  EXPECT_EQ(deep.getPath(), w("one/two/"));
  EXPECT_TRUE(deep.isDirectory());
  EXPECT_TRUE(present(w("one/two")));
  EXPECT_TRUE(log.has("creating dir: " + w("one/")));
  EXPECT_TRUE(log.has("creating dir: " + w("one/two/")));
  EXPECT_TRUE(log.has("File::mkdir = 1"));
  // Below a file nothing can be made.
  writeFile(w("plain"), "");
  File blocked(w("plain/sub"));
  // Creating a folder below a plain file fails and logs the result 0.
  EXPECT_FALSE(blocked.mkdir());
  EXPECT_FALSE(blocked.isDirectory());
  EXPECT_TRUE(log.has("File::mkdir = 0"));
}

TEST_F(FileTest, RmdirKeepsALockedFileAndTheFoldersAboveIt) {
  std::filesystem::create_directories(w("top/sub1"));
  std::filesystem::create_directories(w("top/sub2/deep/inner"));
  std::filesystem::create_directories(w("top/sub3"));
  for (const char* name : {"top/a.txt", "top/sub1/b.txt", "top/sub2/c.txt", "top/sub2/deep/held.dll",
                           "top/sub2/deep/d.txt", "top/sub2/deep/inner/f.txt", "top/sub3/e.txt"}) {
    writeFile(w(name), name);
  }
  lock(w("top/sub2/deep/held.dll"));
  LogWatch log;
  File top(w("top"));
  // Files in a folder go before its subfolders. deep keeps held.dll, so deep, sub2 and top stay,
  // while every sibling that could be emptied is removed.
  EXPECT_FALSE(top.rmdir());
  EXPECT_TRUE(top.exists());
  EXPECT_TRUE(log.has("Unable to delete file: " + w("top/sub2/deep/held.dll")));
  EXPECT_TRUE(log.has("File::rmdir =0"));
  EXPECT_TRUE(present(w("top/sub2/deep/held.dll")));
  // A folder whose files could not all go is not entered further.
  EXPECT_TRUE(present(w("top/sub2/deep/inner/f.txt")));
  for (const char* gone : {"top/a.txt", "top/sub1", "top/sub2/c.txt", "top/sub2/deep/d.txt", "top/sub3"}) {
    EXPECT_FALSE(present(w(gone))) << gone;
  }
  // Once the file is free the tree goes.
  writeFile(_locks, "");
  // A fresh File is used because the first one's state reflects the failed attempt.
  File again(w("top"));
  EXPECT_TRUE(again.rmdir());
  EXPECT_FALSE(again.exists());
  EXPECT_FALSE(present(w("top")));
  writeFile(w("x"), "");
  File notFolder(w("x"));
  // rmdir on a plain file fails.
  EXPECT_FALSE(notFolder.rmdir());
}

TEST_F(FileTest, RmdirRemovesLinksAndNeverFollowsThem) {
  namespace fs = std::filesystem;
  auto outside = [&] {
    fs::remove_all(w("outside"));
    fs::create_directories(w("outside/sub"));
    writeFile(w("outside/keep.txt"), "keep");
    writeFile(w("outside/sub/keep2.txt"), "keep2");
  };
  auto outsideKept = [&] {
    return readText(w("outside/keep.txt")) == "keep" &&
           readText(w("outside/sub/keep2.txt")) == "keep2";
  };
  // Links of every kind inside the tree: each goes itself.
  outside();
  fs::create_directories(w("top/deep"));
  writeFile(w("top/a.txt"), "a");
  fs::create_directory_symlink(w("outside"), w("top/to_folder"));
  fs::create_directory_symlink(w("outside"), w("top/deep/to_folder"));
  fs::create_symlink(w("outside/keep.txt"), w("top/to_file"));
  fs::create_symlink(w("nowhere"), w("top/dangling"));
  File top(w("top"));
  // Links inside the tree are removed as links, including a dangling one; the folders they point
  // to keep their files.
  EXPECT_TRUE(top.rmdir());
  EXPECT_FALSE(present(w("top")));
  EXPECT_TRUE(outsideKept());

  // The folder given is a link: the link goes, its target stays whole.
  outside();
  fs::create_directory_symlink(w("outside"), w("link"));
  File link(w("link"));
  ASSERT_TRUE(link.isDirectory());
  EXPECT_TRUE(link.rmdir());
  EXPECT_FALSE(link.exists());
  // is_symlink is used because exists() follows the link and would see the target.
  EXPECT_FALSE(fs::is_symlink(w("link")));
  EXPECT_TRUE(outsideKept());
  File again(w("link/"));
  // With the link gone, "link/" names nothing, and the target is still untouched.
  EXPECT_FALSE(again.rmdir());
  EXPECT_TRUE(outsideKept());
}

TEST_F(FileTest, QueueingAPathWithABlankQuotesIt) {
  File::queueFileDelete("/opt/with blank/file.dll");
  // A path containing a blank is stored in quotes inside the entry.
  EXPECT_EQ(pending(), entry("\"/opt/with blank/file.dll\"") + '\0');
}

TEST_F(FileTest, QueueingKeepsTheValuesTypeAndAppends) {
  std::string old = std::string("\\??\\/old\0\0\0", 11);
  setPending(old, REG_SZ);
  File::queueFileDelete("/new");
  DWORD type = 0;
  EXPECT_EQ(pending(&type), old.substr(0, old.size() - 1) + entry("/new") + '\0');
  EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
}

TEST_F(FileTest, QueueingNeverWritesPast2048Bytes) {
  struct Case {
    size_t existing;
    size_t path;
    bool written;
  } cases[] = {
      // existing - 1 + 4 ("\??\") + path + 3 bytes
      {2000, 2048 - 2000 + 1 - 7, true},
      {2000, 2048 - 2000 + 1 - 7 + 1, false},
      {3000, 1, false},
  };
  for (const auto& c : cases) {
    // existing - 1 letters plus a NUL, so the stored value is exactly c.existing bytes.
    std::string old(c.existing - 1, 'o');
    old += '\0';
    setPending(old, REG_MULTI_SZ);
    // A slash plus c.path - 1 letters, c.path bytes in all.
    std::string path = "/" + std::string(c.path - 1, 'p');
    LogWatch log;
    File::queueFileDelete(path);
    // Mirrors the reported figure: an oversized stored value is reported by its own size,
    // otherwise by the sum above.
    size_t needed = c.existing > 2048 ? c.existing : c.existing - 1 + 4 + c.path + 3;
    if (c.written) {
      EXPECT_EQ(pending().size(), 2048u);
      EXPECT_TRUE(log.has("File " + path + " queued for deletion."));
    } else {
      EXPECT_EQ(pending(), old) << c.existing << " " << c.path;
      EXPECT_TRUE(log.has("Cannot queue delete for " + path + ", need " + std::to_string(needed) +
                          " bytes, buffer overflow."))
          << log.added();
    }
  }
}

TEST_F(FileTest, QueueingFailuresAreTraced) {
  LogWatch log;
  win::testing::failRegistrySets(1, ERROR_ACCESS_DENIED);
  File::queueFileDelete("/f");
  // The injected set failure is reported with its code; ERROR_ACCESS_DENIED is 5. Nothing is
  // stored.
  EXPECT_TRUE(log.has("Failed to update PendingFileRenameOperations value, RC=5"));
  EXPECT_TRUE(log.has("File /f could not be queued for deletion."));
  EXPECT_EQ(pending(), "");
  // Deleting the key makes the next queue attempt fail when opening it.
  ASSERT_EQ(RegDeleteKeyA(HKEY_LOCAL_MACHINE, kSessionManager), ERROR_SUCCESS);
  File::queueFileDelete("/g");
  EXPECT_TRUE(log.has("Cannot open HKLM\\SYSTEM\\CurrentControlset\\Control\\Session Manager, "
                      "cannot queue delete for /g"));
}

}  // namespace
