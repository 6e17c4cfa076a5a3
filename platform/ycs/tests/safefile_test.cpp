#include "qsf1.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <pwd.h>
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

TEST_F(SafeFileTest, TrustedFilesAreOwnRegularAndClosed) {
  struct Case {
    const char* name;
    mode_t mode;
    mode_t forbidden;
    int error;  // 0: used
  };
  const Case cases[] = {
      {"own0600", 0600, 077, 0},
      {"own0644", 0644, 022, 0},
      {"group-writable", 0664, 022, QSF1_EMODE},
      {"other-writable", 0646, 022, QSF1_EMODE},
      {"group-readable-key", 0640, 077, QSF1_EMODE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string file = path(c.name);
    writeFile(file, "k", c.mode);
    errno = 0;
    int fd = QSF1_OpenTrusted(file.c_str(), O_RDWR, c.forbidden);
    EXPECT_EQ(fd >= 0, c.error == 0);
    if (fd >= 0) close(fd);
    if (c.error != 0) {
      EXPECT_EQ(errno, c.error) << QSF1_ErrorText(errno);
    }
  }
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

TEST(SafeFileText, RefusalsReadPlainly) {
  EXPECT_STREQ(QSF1_ErrorText(ELOOP), "is a symbolic link");
  EXPECT_STREQ(QSF1_ErrorText(EISDIR), "is a folder");
  EXPECT_STREQ(QSF1_ErrorText(QSF1_ENOTREGULAR), "is not a regular file");
  EXPECT_STREQ(QSF1_ErrorText(QSF1_EMODE), "is open to other users");
  EXPECT_STREQ(QSF1_ErrorText(ENOENT), strerror(ENOENT));
}

}  // namespace
