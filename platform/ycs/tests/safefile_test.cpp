#include "qsf1.h"

#include <gtest/gtest.h>
#include <grp.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <vector>

#include "../src/ycs_internal.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <pwd.h>
#include <algorithm>
#include <csignal>
#include <set>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void writeFile(const std::string& path, const std::string& text, mode_t mode = 0644) {
  std::ofstream(path, std::ios::binary) << text;
  ASSERT_EQ(chmod(path.c_str(), mode), 0);
}

// The uid of a second local user, made with useradd when the test runs as
// root; -1 when there is none (the caller skips).
uid_t otherUser() {
  const char* name = "brenwickprobe";
  if (struct passwd* pw = getpwnam(name)) return pw->pw_uid;
  if (geteuid() != 0) return static_cast<uid_t>(-1);
  // Another suite may be making it at the same moment; its result counts.
  (void)system("useradd --system --no-create-home --shell /usr/sbin/nologin brenwickprobe "
               ">/dev/null 2>&1");
  struct passwd* pw = getpwnam(name);
  return pw != nullptr ? pw->pw_uid : static_cast<uid_t>(-1);
}

// A fresh folder per case, with a victim file outside the names written.
class SafeFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/qsf1testXXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir = pattern;
    victim = dir + "/victim";
    writeFile(victim, "precious\n", 0600);
  }
  void TearDown() override { ASSERT_EQ(system(("rm -rf " + dir).c_str()), 0); }

  std::string path(const char* name) const { return dir + "/" + name; }
  std::set<std::string> names() const {
    std::set<std::string> found;
    DIR* d = opendir(dir.c_str());
    while (struct dirent* e = readdir(d))
      if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") found.insert(e->d_name);
    closedir(d);
    return found;
  }

  std::string dir;
  std::string victim;
};

// What stands where the program writes: a planted link, a folder, a fifo
// with and without a reader. None is written through; the victim keeps its
// text and the call does not block.
TEST_F(SafeFileTest, OpenRefusesLinksFoldersAndFifosInEveryWriteMode) {
  enum Kind { kLink, kFolder, kFifo, kFifoWithReader };
  struct Case {
    Kind kind;
    int error;
  };
  const Case cases[] = {{kLink, ELOOP},
                        {kFolder, EISDIR},
                        {kFifo, QSF1_ENOTREGULAR},
                        {kFifoWithReader, QSF1_ENOTREGULAR}};
  const char* modes[] = {"a", "a+", "w", "w+", "r+", "r"};
  for (const Case& c : cases) {
    for (const char* how : modes) {
      SCOPED_TRACE(std::string("kind ") + std::to_string(c.kind) + " mode " + how);
      std::string target = path("out");
      int reader = -1;
      switch (c.kind) {
        case kLink: ASSERT_EQ(symlink(victim.c_str(), target.c_str()), 0); break;
        case kFolder: ASSERT_EQ(mkdir(target.c_str(), 0755), 0); break;
        case kFifo: ASSERT_EQ(mkfifo(target.c_str(), 0644), 0); break;
        case kFifoWithReader:
          ASSERT_EQ(mkfifo(target.c_str(), 0644), 0);
          reader = open(target.c_str(), O_RDONLY | O_NONBLOCK);
          ASSERT_GE(reader, 0);
          break;
      }
      errno = 0;
      FILE* file = QSF1_OpenStream(target.c_str(), how);
      int error = errno;
      if (file != nullptr) fclose(file);
      EXPECT_EQ(file, nullptr);
      // "r" on a fifo with a reader is no write, yet still refused.
      EXPECT_EQ(error, c.error) << QSF1_ErrorText(error);
      int fd = QSF1_Open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC);
      EXPECT_EQ(fd, -1);
      if (fd >= 0) close(fd);
      if (reader >= 0) close(reader);
      EXPECT_EQ(readFile(victim), "precious\n");
      struct stat st;
      ASSERT_EQ(lstat(target.c_str(), &st), 0);  // left in place
      if (c.kind == kFolder) {
        ASSERT_EQ(rmdir(target.c_str()), 0);
      } else {
        ASSERT_EQ(unlink(target.c_str()), 0);
      }
    }
  }
}

TEST_F(SafeFileTest, OpenWritesRegularFilesAsStdioWould) {
  std::string log = path("log");
  // A created file has the mode asked for, whatever the umask.
  mode_t mask = umask(0);
  FILE* file = QSF1_OpenStream(log.c_str(), "a", 0640);
  umask(mask);
  ASSERT_NE(file, nullptr);
  fputs("one\n", file);
  fclose(file);
  struct stat st;
  ASSERT_EQ(stat(log.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  mask = umask(077);
  int made = QSF1_Open(path("strict").c_str(), O_WRONLY | O_CREAT, 0644);
  umask(mask);
  ASSERT_GE(made, 0);
  close(made);
  ASSERT_EQ(stat(path("strict").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  // An existing file keeps its own mode.
  ASSERT_EQ(chmod(log.c_str(), 0600), 0);
  file = QSF1_OpenStream(log.c_str(), "a+");
  ASSERT_NE(file, nullptr);
  fputs("two\n", file);
  fclose(file);
  ASSERT_EQ(stat(log.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(readFile(log), "one\ntwo\n");

  file = QSF1_OpenStream(log.c_str(), "w");
  ASSERT_NE(file, nullptr);
  fputs("new", file);
  fclose(file);
  EXPECT_EQ(readFile(log), "new");

  file = QSF1_OpenStream(log.c_str(), "r");
  ASSERT_NE(file, nullptr);
  char text[8] = {};
  EXPECT_EQ(fread(text, 1, sizeof text - 1, file), 3u);
  fclose(file);

  int fd = QSF1_Open(path("fresh").c_str(), O_WRONLY | O_CREAT | O_EXCL);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
  EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
  close(fd);

  errno = 0;
  EXPECT_EQ(QSF1_OpenStream(log.c_str(), "x"), nullptr);
  EXPECT_EQ(errno, EINVAL);
  errno = 0;
  EXPECT_EQ(QSF1_OpenStream(path("missing").c_str(), "r"), nullptr);
  EXPECT_EQ(errno, ENOENT);
}

// A link at the name is replaced by the new file, not written through; the
// temporary carries an unpredictable name and never stays behind.
TEST_F(SafeFileTest, ReplaceFileReplacesALinkAndLeavesNoTemporary) {
  std::string target = path("rc.txt");
  ASSERT_EQ(symlink(victim.c_str(), target.c_str()), 0);
  ASSERT_TRUE(QSF1_ReplaceFile(target, "0", 0644));
  struct stat st;
  ASSERT_EQ(lstat(target.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  EXPECT_EQ(readFile(target), "0");
  EXPECT_EQ(readFile(victim), "precious\n");
  EXPECT_EQ(names(), (std::set<std::string>{"rc.txt", "victim"}));

  // A folder in the way: the rename fails, the temporary goes.
  std::string folder = path("busy");
  ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
  writeFile(folder + "/inside", "x");
  EXPECT_FALSE(QSF1_ReplaceFile(folder, "text"));
  EXPECT_EQ(names(), (std::set<std::string>{"busy", "rc.txt", "victim"}));
  // No folder to write beside.
  EXPECT_FALSE(QSF1_ReplaceFile(path("none/file"), "text"));
  EXPECT_EQ(errno, ENOENT);
}

TEST_F(SafeFileTest, TemporariesAreExclusiveUnpredictableAndSynced) {
  std::string target = path("state");
  std::string first, second;
  int a = QSF1_CreateTemporaryBeside(target, first, 0600);
  int b = QSF1_CreateTemporaryBeside(target, second, 0600);
  ASSERT_GE(a, 0);
  ASSERT_GE(b, 0);
  EXPECT_NE(first, second);
  EXPECT_EQ(first.rfind(target + ".tmp", 0), 0u);
  EXPECT_EQ(first.size(), target.size() + 10);
  struct stat st;
  ASSERT_EQ(fstat(a, &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(write(a, "A", 1), 1);
  close(b);
  unlink(second.c_str());
  ASSERT_TRUE(QSF1_CommitTemporary(a, first, target));
  EXPECT_EQ(readFile(target), "A");
  EXPECT_EQ(names(), (std::set<std::string>{"state", "victim"}));

  std::string temporary;
  ASSERT_TRUE(QSF1_WriteTemporaryBeside(target, "B", temporary));
  EXPECT_EQ(readFile(temporary), "B");
  EXPECT_EQ(readFile(target), "A");  // the caller renames
  ASSERT_EQ(rename(temporary.c_str(), target.c_str()), 0);

  FILE* file = QSF1_CreateTemporaryStream(target, temporary, "w+b");
  ASSERT_NE(file, nullptr);
  fputs("C", file);
  ASSERT_TRUE(QSF1_CommitTemporaryStream(file, temporary, target));
  EXPECT_EQ(readFile(target), "C");
  file = QSF1_CreateTemporaryStream(target, temporary, "wb");
  ASSERT_NE(file, nullptr);
  fputs("D", file);
  QSF1_DiscardTemporaryStream(file, temporary);
  EXPECT_EQ(readFile(target), "C");
  EXPECT_EQ(names(), (std::set<std::string>{"state", "victim"}));
  EXPECT_EQ(QSF1_CreateTemporaryStream(target, temporary, "a"), nullptr);
}

// The running user's own file open to others is taken over: a fresh file
// with its content and without the forbidden bits is renamed over it.
TEST_F(SafeFileTest, TrustedFilesAreOwnRegularAndClosed) {
  struct Case {
    const char* name;
    mode_t mode;
    mode_t forbidden;
    int flags;
    mode_t after;  // its mode once opened
    bool replaced;
  };
  const Case cases[] = {
      {"own0600", 0600, 077, O_RDWR, 0600, false},
      {"own0644", 0644, 022, O_RDWR, 0644, false},
      {"group-writable", 0664, 022, O_RDWR, 0644, true},
      {"other-writable", 0646, 022, O_RDONLY, 0644, true},
      {"group-readable-key", 0640, 077, O_RDONLY, 0600, true},
      // Created with 0600 when missing: an existing one gets that mode.
      {"old-lock", 0644, 077, O_RDWR | O_CREAT, 0600, true},
      {"umask-000-journal", 0666, 077, O_RDWR | O_CREAT | O_APPEND, 0600, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string file = path(c.name);
    writeFile(file, "content", c.mode);
    struct stat before, after;
    ASSERT_EQ(stat(file.c_str(), &before), 0);
    QSF1_TakeOver what;
    int fd = QSF1_OpenTrusted(file.c_str(), c.flags, c.forbidden, 0600, &what);
    ASSERT_GE(fd, 0) << QSF1_ErrorText(errno);
    ASSERT_EQ(fstat(fd, &after), 0);
    EXPECT_EQ(after.st_mode & 0777, c.after);
    EXPECT_EQ(what.happened, c.replaced);
    EXPECT_EQ(what.replaced, c.replaced);
    EXPECT_EQ(after.st_ino != before.st_ino, c.replaced);
    if (c.replaced) {
      EXPECT_EQ(what.before, c.mode);
      EXPECT_EQ(what.after, c.after);
    }
    // The descriptor is the file at the name, read from its start.
    struct stat named;
    ASSERT_EQ(lstat(file.c_str(), &named), 0);
    EXPECT_EQ(named.st_ino, after.st_ino);
    char text[16] = {};
    EXPECT_EQ(read(fd, text, sizeof text - 1), 7);
    EXPECT_STREQ(text, "content");
    EXPECT_EQ((fcntl(fd, F_GETFL) & O_APPEND) != 0, (c.flags & O_APPEND) != 0);
    close(fd);
    EXPECT_EQ(readFile(file), "content");
  }
  // Only the files themselves: no temporary stays behind.
  EXPECT_EQ(names().size(), 1 + sizeof cases / sizeof cases[0]);
  std::string link = path("link");
  ASSERT_EQ(symlink(path("own0600").c_str(), link.c_str()), 0);
  EXPECT_EQ(QSF1_OpenTrusted(link.c_str(), O_RDONLY), -1);
  EXPECT_EQ(errno, ELOOP);
  EXPECT_EQ(QSF1_OpenTrusted(dir.c_str(), O_RDONLY), -1);
  EXPECT_EQ(errno, EISDIR);
  // Made by this call: the running user's own.
  int fd = QSF1_OpenTrusted(path("made").c_str(), O_RDWR | O_CREAT, 077, 0600);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(QSF1_CheckTrusted(fd, 077), 0);
  close(fd);
}

TEST_F(SafeFileTest, AnotherUsersFileIsNotTrusted) {
  uid_t other = otherUser();
  if (other == static_cast<uid_t>(-1))
    GTEST_SKIP() << "needs root to create the second user brenwickprobe";
  std::string planted = path("planted");
  writeFile(planted, "their key", 0600);
  ASSERT_EQ(chown(planted.c_str(), other, static_cast<gid_t>(-1)), 0);
  errno = 0;
  EXPECT_EQ(QSF1_OpenTrusted(planted.c_str(), O_RDONLY, 077), -1);
  EXPECT_EQ(errno, QSF1_EOWNER);
  EXPECT_STREQ(QSF1_ErrorText(errno), "is owned by another user");
  // Creating does not turn their file into ours.
  EXPECT_EQ(QSF1_OpenTrusted(planted.c_str(), O_RDWR | O_CREAT, 077), -1);
  EXPECT_EQ(readFile(planted), "their key");
}

// Existing files a write opens: the group and other bits the call would not
// create go (on the descriptor, the same file), and that is said once; a
// read, or a file already as tight, keeps its mode.
TEST_F(SafeFileTest, DataFilesOpenToOthersLoseTheBitsTheyWouldNotBeCreatedWith) {
  struct Case {
    const char* name;
    mode_t mode;    // the file's
    mode_t create;  // the call's
    const char* how;
    mode_t after;
  };
  const Case cases[] = {
      {"umask-000-log", 0666, 0644, "a", 0644},
      {"group-writable", 0664, 0644, "a+", 0644},
      {"group-rw-only", 0660, 0644, "r+", 0640},
      {"kept-private", 0644, 0600, "w", 0600},
      {"tighter-than-asked", 0640, 0644, "a", 0640},
      {"own-choice", 0600, 0644, "a", 0600},
      {"only-read", 0666, 0644, "r", 0666},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string file = path(c.name);
    writeFile(file, "x", c.mode);
    struct stat before, after;
    ASSERT_EQ(stat(file.c_str(), &before), 0);
    QSF1_TakeOver what;
    FILE* stream = QSF1_OpenStream(file.c_str(), c.how, c.create, &what);
    ASSERT_NE(stream, nullptr) << QSF1_ErrorText(errno);
    ASSERT_EQ(fstat(fileno(stream), &after), 0);
    fclose(stream);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mode & 0777, c.after);
    EXPECT_EQ(what.happened, c.after != c.mode);
    EXPECT_FALSE(what.replaced);
    if (what.happened) {
      EXPECT_EQ(what.before, c.mode);
      EXPECT_EQ(what.after, c.after);
    }
  }
}

std::vector<std::string> g_reported;

void recordReport(const char* path, const QSF1_TakeOver& what) {
  g_reported.push_back(QSF1_TakeOverText(path, what));
}

// Without a QSF1_TakeOver the process's reporter says it, once per file.
TEST_F(SafeFileTest, ATakeOverNoCallerAskedForGoesToTheReporterOnce) {
  std::string log = path("log"), lock = path("lock");
  writeFile(log, "", 0666);
  writeFile(lock, "", 0644);
  g_reported.clear();
  QSF1_TakeOverReporter former = QSF1_SetTakeOverReporter(recordReport);
  for (int round = 0; round < 2; ++round) {
    int fd = QSF1_Open(log.c_str(), O_WRONLY | O_APPEND, 0644);
    ASSERT_GE(fd, 0);
    close(fd);
    fd = QSF1_OpenTrusted(lock.c_str(), O_RDWR | O_CREAT, 077, 0600);
    ASSERT_GE(fd, 0);
    close(fd);
  }
  EXPECT_EQ(QSF1_SetTakeOverReporter(former), recordReport);
  EXPECT_EQ(g_reported, (std::vector<std::string>{
                            log + " was open to other users (0666): its mode is now 0644",
                            lock + " was open to other users (0644): it was replaced by a fresh "
                                   "0600 file"}));
}

// Someone else's file is theirs: written where the caller asks, never
// tightened.
TEST_F(SafeFileTest, AnotherUsersDataFileKeepsItsMode) {
  uid_t other = otherUser();
  if (other == static_cast<uid_t>(-1))
    GTEST_SKIP() << "needs root to create the second user brenwickprobe";
  std::string file = path("theirs");
  writeFile(file, "", 0666);
  ASSERT_EQ(chown(file.c_str(), other, static_cast<gid_t>(-1)), 0);
  QSF1_TakeOver what;
  int fd = QSF1_Open(file.c_str(), O_WRONLY | O_APPEND, 0644, &what);
  ASSERT_GE(fd, 0);
  close(fd);
  EXPECT_FALSE(what.happened);
  struct stat st;
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0666u);
}

// A process that opens `path` read-only and holds LOCK_EX on it (as the
// user `uid` when that is not -1) until it is killed.
pid_t holdLock(const std::string& path, uid_t uid) {
  int ready[2];
  if (pipe(ready) != 0) return -1;
  pid_t pid = fork();
  if (pid == 0) {
    close(ready[0]);
    if (uid != static_cast<uid_t>(-1) &&
        (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(uid) != 0))
      _exit(2);
    int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW);
    if (fd < 0 || flock(fd, LOCK_EX) != 0) _exit(3);
    if (write(ready[1], "h", 1) != 1) _exit(4);
    for (;;) pause();
  }
  close(ready[1]);
  struct pollfd p = {ready[0], POLLIN, 0};
  char byte = 0;
  bool holding = poll(&p, 1, 20 * 1000) == 1 && read(ready[0], &byte, 1) == 1;
  close(ready[0]);
  if (!holding && pid > 0) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return -1;
  }
  return pid;
}

void stopHolder(pid_t pid) {
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

// A lock file others could open: another user's lock on it does not hold
// the owner back (the fresh file is free to lock), while a lock of the
// running user's own (a run in progress) is waited for by the caller.
TEST_F(SafeFileTest, AnotherUsersLockOnATooOpenFileIsLeftOnTheOldFile) {
  uid_t other = otherUser();
  if (other == static_cast<uid_t>(-1))
    GTEST_SKIP() << "needs root to create the second user brenwickprobe";
  ASSERT_EQ(chmod(dir.c_str(), 0755), 0);  // the other user reaches it
  std::string lock = path("lock");
  writeFile(lock, "run 1\n", 0644);
  pid_t holder = holdLock(lock, other);
  ASSERT_GT(holder, 0);
  QSF1_TakeOver what;
  int fd = QSF1_OpenTrusted(lock.c_str(), O_RDWR | O_CREAT, 077, 0600, &what);
  int error = errno;
  stopHolder(holder);
  ASSERT_GE(fd, 0) << QSF1_ErrorText(error);
  EXPECT_TRUE(what.replaced);
  EXPECT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
  close(fd);
  EXPECT_EQ(readFile(lock), "run 1\n");
}

TEST_F(SafeFileTest, ALockTheRunningUserHoldsOnATooOpenFileIsBusy) {
  std::string lock = path("lock");
  writeFile(lock, "run 1\n", 0644);
  struct stat before, after;
  ASSERT_EQ(stat(lock.c_str(), &before), 0);
  pid_t holder = holdLock(lock, static_cast<uid_t>(-1));
  ASSERT_GT(holder, 0);
  QSF1_TakeOver what;
  errno = 0;
  int fd = QSF1_OpenTrusted(lock.c_str(), O_RDWR | O_CREAT, 077, 0600, &what);
  int error = errno;
  stopHolder(holder);
  EXPECT_EQ(fd, -1);
  if (fd >= 0) close(fd);
  EXPECT_EQ(error, EWOULDBLOCK);
  EXPECT_FALSE(what.happened);
  ASSERT_EQ(stat(lock.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mode & 0777, 0644u);
  EXPECT_EQ(names(), (std::set<std::string>{"lock", "victim"}));
}

std::vector<std::string> g_calls;
std::string g_failCall;

int recordCall(const char* call, const char* path) {
  std::string name = path;
  name = name.substr(name.rfind('/') + 1);
  // Temporaries read as "<target>.tmp" without their random part.
  size_t tmp = name.find(".tmp");
  if (tmp != std::string::npos) name = name.substr(0, tmp + 4);
  g_calls.push_back(std::string(call) + " " + name);
  return g_failCall == call ? EIO : 0;
}

class SafeFileCallTest : public SafeFileTest {
 protected:
  void SetUp() override {
    SafeFileTest::SetUp();
    g_calls.clear();
    g_failCall.clear();
    ycs_internal::setSafeFileHook(recordCall);
  }
  void TearDown() override {
    ycs_internal::setSafeFileHook(nullptr);
    SafeFileTest::TearDown();
  }
};

// Every way of replacing a file writes and syncs the temporary before the
// rename puts it at the name; a failed sync renames nothing and leaves the
// old file and no temporary.
TEST_F(SafeFileCallTest, TheTemporaryIsSyncedBeforeItIsRenamedOverTheTarget) {
  struct Way {
    const char* name;
    bool (*replace)(const std::string& target);
  };
  const Way ways[] = {
      {"ReplaceFile", [](const std::string& t) { return QSF1_ReplaceFile(t, "new"); }},
      {"CommitTemporary",
       [](const std::string& t) {
         std::string temporary;
         int fd = QSF1_CreateTemporaryBeside(t, temporary);
         return fd >= 0 && write(fd, "new", 3) == 3 && QSF1_CommitTemporary(fd, temporary, t);
       }},
      {"CommitTemporaryStream",
       [](const std::string& t) {
         std::string temporary;
         FILE* file = QSF1_CreateTemporaryStream(t, temporary);
         return file != nullptr && fputs("new", file) >= 0 &&
                QSF1_CommitTemporaryStream(file, temporary, t);
       }},
      {"OpenTrusted take-over",
       [](const std::string& t) {
         // The old file's content, moved to a fresh file.
         if (chmod(t.c_str(), 0644) != 0) return false;
         QSF1_TakeOver what;
         int fd = QSF1_OpenTrusted(t.c_str(), O_RDWR, 077, 0600, &what);
         if (fd < 0) return false;
         bool ok = pwrite(fd, "new", 3, 0) == 3;
         close(fd);
         return ok;
       }},
  };
  for (const Way& way : ways) {
    SCOPED_TRACE(way.name);
    std::string target = path("target");
    writeFile(target, "old", 0600);
    g_calls.clear();
    g_failCall.clear();
    ASSERT_TRUE(way.replace(target)) << QSF1_ErrorText(errno);
    EXPECT_EQ(readFile(target), "new");
    auto at = [](const std::string& call) {
      return std::find(g_calls.begin(), g_calls.end(), call) - g_calls.begin();
    };
    const long count = static_cast<long>(g_calls.size());
    ASSERT_LT(at("fsync target.tmp"), count);
    ASSERT_LT(at("rename target"), count);
    EXPECT_LT(at("fsync target.tmp"), at("rename target"));
    if (at("write target.tmp") < count) {
      EXPECT_LT(at("write target.tmp"), at("fsync target.tmp"));
    }

    writeFile(target, "old", 0600);
    g_calls.clear();
    g_failCall = "fsync";
    errno = 0;
    EXPECT_FALSE(way.replace(target));
    EXPECT_EQ(errno, EIO);
    EXPECT_EQ(at("rename target"), static_cast<long>(g_calls.size()));
    EXPECT_EQ(readFile(target), "old");
    EXPECT_EQ(names(), (std::set<std::string>{"target", "victim"}));
    ASSERT_EQ(unlink(target.c_str()), 0);
  }
}

// A take-over that cannot put its fresh file in place leaves the old one
// (content, mode, the same file) and no temporary, and says why.
TEST_F(SafeFileCallTest, ATakeOverThatCannotRenameLeavesTheOldFile) {
  std::string lock = path("lock");
  writeFile(lock, "held", 0644);
  struct stat before, after;
  ASSERT_EQ(stat(lock.c_str(), &before), 0);
  g_failCall = "rename";
  QSF1_TakeOver what;
  errno = 0;
  EXPECT_EQ(QSF1_OpenTrusted(lock.c_str(), O_RDWR | O_CREAT, 077, 0600, &what), -1);
  EXPECT_EQ(errno, EIO);
  EXPECT_FALSE(what.happened);
  ASSERT_EQ(stat(lock.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mode & 0777, 0644u);
  EXPECT_EQ(readFile(lock), "held");
  EXPECT_EQ(names(), (std::set<std::string>{"lock", "victim"}));
}

TEST(SafeFileText, RefusalsReadPlainly) {
  EXPECT_STREQ(QSF1_ErrorText(ELOOP), "is a symbolic link");
  EXPECT_STREQ(QSF1_ErrorText(EISDIR), "is a folder");
  EXPECT_STREQ(QSF1_ErrorText(QSF1_ENOTREGULAR), "is not a regular file");
  EXPECT_STREQ(QSF1_ErrorText(QSF1_EMODE), "is open to other users");
  EXPECT_STREQ(QSF1_ErrorText(ENOENT), strerror(ENOENT));
}

}  // namespace
