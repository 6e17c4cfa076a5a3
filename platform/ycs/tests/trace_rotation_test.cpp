// The trace file rotates within its bound while threads and processes keep
// writing to it.
#include "qtr1.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <grp.h>
#include <map>
#include <mutex>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

QTR1_UNIT("tracerot", "01.00");

// One numbered line of a writer; its padding length follows from the number,
// so that a cut or a split line shows.
void writeNumbered(char who, int writer, int n) {
  QTR1_FUNCTION("write");
  std::string pad(static_cast<size_t>(n % 37), 'x');
  QTR1_TRACE_IF(QTR1_ERROR, "%c%d n%06d %s.", who, writer, n, pad.c_str());
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

bool exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// A process that opens the trace file read-only and keeps LOCK_EX on it, and
// on each file the name names after a rotation, until it is stopped. Where
// the test runs as root it does so as another user (nobody), as anyone who
// can read the file could.
class ForeignLockHolder {
 public:
  ~ForeignLockHolder() { stop(); }

  // True once the holder has the lock of the file at `path`.
  bool start(const std::string& path) {
    int ready[2];
    if (pipe(ready) != 0) return false;
    _pid = fork();
    if (_pid < 0) return false;
    if (_pid == 0) {
      ::close(ready[0]);
      holdForEver(path.c_str(), ready[1]);
    }
    ::close(ready[1]);
    struct pollfd p = {ready[0], POLLIN, 0};
    char byte = 0;
    bool holding = poll(&p, 1, 20 * 1000) == 1 && read(ready[0], &byte, 1) == 1;
    ::close(ready[0]);
    return holding;
  }

  // Still running: it held its locks all along.
  bool running() const {
    int status = 0;
    return _pid > 0 && waitpid(_pid, &status, WNOHANG) == 0;
  }

  void stop() {
    if (_pid <= 0) return;
    kill(_pid, SIGKILL);
    int status = 0;
    waitpid(_pid, &status, 0);
    _pid = -1;
  }

 private:
  // In the forked child: only calls that are safe after a fork.
  [[noreturn]] static void holdForEver(const char* path, int ready) {
    constexpr uid_t kNobody = 65534;
    if (getuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 ||
                          setuid(kNobody) != 0))
      _exit(2);
    ino_t last = 0;
    bool told = false;
    for (;;) {
      struct stat named;
      if (stat(path, &named) == 0 && named.st_ino != last) {
        int fd = ::open(path, O_RDONLY | O_NOFOLLOW);  // kept open: the lock stays
        struct stat mine;
        if (fd >= 0 && flock(fd, LOCK_EX) == 0 && fstat(fd, &mine) == 0) {
          last = mine.st_ino;
          if (!told && write(ready, "h", 1) == 1) told = true;
        } else if (fd >= 0) {
          ::close(fd);
        }
      }
      struct timespec interval = {0, 200 * 1000};
      nanosleep(&interval, nullptr);
    }
  }

  pid_t _pid = -1;
};

class TraceRotationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/ycs-rotate-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    _dir = tmpl;
    _file = _dir + "/trace.log";
    setenv("QTR1_TRACE", "0x80", 1);
    setenv("QTR1_TRACE_FILE", _file.c_str(), 1);
  }
  void TearDown() override {
    unsetenv("QTR1_TRACE_FILE");
    unsetenv("QTR1_TRACE_MAX_BYTES");
    unsetenv("QTR1_TRACE_KEEP");
    QTR1_Reload();  // closes the file
    std::string command = "rm -rf '" + _dir + "'";
    ASSERT_EQ(system(command.c_str()), 0);
  }

  void configure(const char* maxBytes, const char* keep) {
    if (maxBytes != nullptr) setenv("QTR1_TRACE_MAX_BYTES", maxBytes, 1);
    else unsetenv("QTR1_TRACE_MAX_BYTES");
    if (keep != nullptr) setenv("QTR1_TRACE_KEEP", keep, 1);
    else unsetenv("QTR1_TRACE_KEEP");
    QTR1_Reload();
  }

  std::string rotated(unsigned n) const {
    return n == 0 ? _file : _file + "." + std::to_string(n);
  }

  // Checks the files as they are now: none beyond the kept ones, none above
  // the limit. Each file is looked at once, so a rotation between two looks
  // cannot make a sound state look wrong.
  void checkBound(unsigned keep, off_t maxBytes) const {
    for (unsigned n = 0; n <= keep; ++n) {
      struct stat st;
      if (lstat(rotated(n).c_str(), &st) != 0) continue;
      ASSERT_LE(st.st_size, maxBytes) << rotated(n);
    }
    ASSERT_FALSE(exists(rotated(keep + 1)));
  }

  // Every line of the files, oldest file first; each must be a whole line
  // of writeNumbered. Sequence numbers per writer ("t0", "p2") in order.
  std::map<std::string, std::vector<int>> readSequences(unsigned keep) const {
    std::map<std::string, std::vector<int>> seen;
    for (int n = static_cast<int>(keep); n >= 0; --n) {
      std::string text = readFile(rotated(static_cast<unsigned>(n)));
      EXPECT_TRUE(text.empty() || text.back() == '\n') << rotated(n);
      std::istringstream lines(text);
      std::string line;
      while (std::getline(lines, line)) {
        const std::string head = " tracerot write: ";
        size_t at = line.find(head);
        EXPECT_NE(at, std::string::npos) << line;
        if (at == std::string::npos) continue;
        // <time>Z <thread> before the unit.
        EXPECT_TRUE(at > 24 && line[10] == 'T' && line[23] == 'Z') << line;
        char who = 0;
        int writer = -1, number = -1, used = 0;
        std::string text = line.substr(at + head.size());
        EXPECT_EQ(sscanf(text.c_str(), "%c%d n%d %n", &who, &writer, &number, &used), 3) << line;
        std::string expected = std::string(1, who) + std::to_string(writer) + " n";
        char digits[16];
        snprintf(digits, sizeof digits, "%06d", number);
        expected += digits;
        expected += " " + std::string(static_cast<size_t>(number % 37), 'x') + ".";
        EXPECT_EQ(text, expected) << rotated(n);
        seen[std::string(1, who) + std::to_string(writer)].push_back(number);
      }
    }
    return seen;
  }

  std::string _dir, _file;
};

// Consecutive numbers ending at last - 1: nothing lost inside what is kept
// and nothing lost at its end.
void expectRunEndingAt(const std::vector<int>& numbers, int last, const std::string& who) {
  ASSERT_FALSE(numbers.empty()) << who;
  for (size_t i = 1; i < numbers.size(); ++i)
    ASSERT_EQ(numbers[i], numbers[i - 1] + 1) << who << " after " << numbers[i - 1];
  EXPECT_EQ(numbers.back(), last - 1) << who;
}

TEST_F(TraceRotationTest, WritersThatNeverStopRotateWithinTheBound) {
  constexpr unsigned kKeep = 3;
  constexpr off_t kMax = 4096;
  configure("4096", "3");
  constexpr int kWriters = 4;
  std::atomic<bool> stop{false};
  std::atomic<int> written[kWriters];
  std::vector<std::thread> writers;
  for (int t = 0; t < kWriters; ++t) {
    written[t] = 0;
    writers.emplace_back([&, t] {
      for (int n = 0; !stop.load(); ++n) {
        writeNumbered('t', t, n);
        written[t] = n + 1;
      }
    });
  }
  // Checked while the writers go on, until the name has moved on many times.
  ino_t last = 0;
  int rotations = 0;
  while (rotations < 40 && !HasFatalFailure()) {
    checkBound(kKeep, kMax);
    struct stat st;
    if (stat(_file.c_str(), &st) == 0 && st.st_ino != last) {
      last = st.st_ino;
      ++rotations;
    }
  }
  stop = true;
  for (auto& w : writers) w.join();
  ASSERT_FALSE(HasFatalFailure());
  checkBound(kKeep, kMax);
  // A writer's lines leave the kept files oldest first, so a writer that
  // slept while the others filled them may have none left; any other has
  // every line from its first kept one to its last.
  auto seen = readSequences(kKeep);
  ASSERT_FALSE(seen.empty());
  size_t kept = 0, total = 0;
  for (int t = 0; t < kWriters; ++t) {
    std::string who = "t" + std::to_string(t);
    total += static_cast<size_t>(written[t].load());
    if (seen.count(who) == 0) continue;
    expectRunEndingAt(seen[who], written[t], who);
    kept += seen[who].size();
  }
  EXPECT_LT(kept, total) << "the oldest lines are removed";
}

struct KeepCase {
  const char* keep;  // null: the default
  unsigned files;    // rotated files that remain besides the current one
};

TEST_F(TraceRotationTest, OnlyTheKeptFilesRemainAndTheOldestGoes) {
  const KeepCase cases[] = {{"0", 0}, {"1", 1}, {"2", 2}, {nullptr, 4}};
  for (const KeepCase& c : cases) {
    SCOPED_TRACE(c.keep != nullptr ? c.keep : "default");
    configure("1024", c.keep);
    // Enough lines for several rotations past the kept ones.
    const int lines = 1024 / 40 * static_cast<int>(c.files + 4);
    for (int n = 0; n < lines; ++n) writeNumbered('s', 0, n);
    checkBound(c.files, 1024);
    for (unsigned n = 0; n <= c.files; ++n) EXPECT_TRUE(exists(rotated(n))) << rotated(n);
    auto seen = readSequences(c.files);
    expectRunEndingAt(seen["s0"], lines, "s0");
    EXPECT_GT(seen["s0"].front(), 0);
    for (unsigned n = 0; n <= c.files + 1; ++n) unlink(rotated(n).c_str());
  }
}

TEST_F(TraceRotationTest, BadSettingsAreSaidAndKeepTheDefaults) {
  struct Case {
    const char* maxBytes;
    const char* keep;
    const char* said;
  };
  const Case cases[] = {
      {"lots", nullptr, "QTR1_TRACE_MAX_BYTES \"lots\" is not valid; using 16777216"},
      {"-1", nullptr, "QTR1_TRACE_MAX_BYTES \"-1\" is not valid; using 16777216"},
      {"4096", "1000", "QTR1_TRACE_KEEP \"1000\" is not valid; using 4"},
      {"4096", "two", "QTR1_TRACE_KEEP \"two\" is not valid; using 4"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.said);
    ::testing::internal::CaptureStderr();
    configure(c.maxBytes, c.keep);
    EXPECT_NE(::testing::internal::GetCapturedStderr().find(c.said), std::string::npos);
  }
  // The default keep with a valid limit: four rotated files at most.
  configure("1024", "x");
  for (int n = 0; n < 200; ++n) writeNumbered('s', 0, n);
  checkBound(4, 1024);
  EXPECT_TRUE(exists(rotated(4)));
}

TEST_F(TraceRotationTest, ZeroMeansNoLimit) {
  configure("0", "2");
  const int lines = 2000;  // some 100 KB
  for (int n = 0; n < lines; ++n) writeNumbered('s', 0, n);
  EXPECT_FALSE(exists(rotated(1)));
  struct stat st;
  ASSERT_EQ(stat(_file.c_str(), &st), 0);
  EXPECT_GT(st.st_size, 64 * 1024);
  auto seen = readSequences(0);
  expectRunEndingAt(seen["s0"], lines, "s0");
  EXPECT_EQ(seen["s0"].front(), 0);
}

TEST_F(TraceRotationTest, ALineLongerThanTheLimitIsCutToIt) {
  configure("256", "1");
  QTR1_FUNCTION("write");
  std::string big(1000, 'y');
  QTR1_TRACE_IF(QTR1_ERROR, "%s", big.c_str());
  QTR1_TRACE_IF(QTR1_ERROR, "after");
  std::string before = readFile(rotated(1));
  ASSERT_EQ(before.size(), 256u);
  EXPECT_EQ(before.back(), '\n');
  EXPECT_EQ(before.find('\n'), 255u);
  std::string now = readFile(_file);
  EXPECT_NE(now.find(" tracerot write: after\n"), std::string::npos) << now;
}

// A second line that fills the file up to the bound exactly still goes into
// it; one byte more and the file rotates first.
TEST_F(TraceRotationTest, TheFileRotatesWhenALineWouldPassTheBoundNotReachIt) {
  QTR1_FUNCTION("write");
  struct Case {
    const char* name;
    long overBound;  // the two lines' length less the bound
    bool rotates;
  };
  const Case cases[] = {{"one short of the bound", -1, false},
                        {"exactly at the bound", 0, false},
                        {"one over the bound", 1, true},
                        {"two over the bound", 2, true}};
  const long bound = 400;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    unlink(_file.c_str());
    unlink(rotated(1).c_str());
    configure(std::to_string(bound).c_str(), "1");
    QTR1_TRACE_IF(QTR1_ERROR, "first");
    const long first = static_cast<long>(readFile(_file).size());
    // Every line has the same head (time, thread, unit, function): the
    // second's text is sized from the first's.
    const long head = first - static_cast<long>(strlen("first\n"));
    const long text = bound + c.overBound - first - head - 1;
    ASSERT_GT(text, 0);
    QTR1_TRACE_IF(QTR1_ERROR, "%s", std::string(static_cast<size_t>(text), 's').c_str());
    const std::string now = readFile(_file);
    EXPECT_EQ(exists(rotated(1)), c.rotates);
    if (c.rotates) {
      EXPECT_EQ(readFile(rotated(1)).size(), static_cast<size_t>(first));
      EXPECT_EQ(now.size(), static_cast<size_t>(bound + c.overBound - first));
    } else {
      EXPECT_EQ(now.size(), static_cast<size_t>(bound + c.overBound));
      EXPECT_EQ(now.find(" first\n"), now.find('\n') - 6);
    }
  }
}

// A trace file of the running user's own that a umask of 000 left 0666 is
// set to the mode the trace creates it with, and the trace says so once.
TEST_F(TraceRotationTest, ATraceFileOpenToOthersIsTightenedAndSaysSoOnce) {
  std::ofstream(_file) << "earlier line\n";
  ASSERT_EQ(chmod(_file.c_str(), 0666), 0);
  configure(nullptr, nullptr);
  QTR1_FUNCTION("write");
  QTR1_TRACE_IF(QTR1_ERROR, "one");
  configure(nullptr, nullptr);  // opened again: nothing more to say
  QTR1_TRACE_IF(QTR1_ERROR, "two");
  struct stat st;
  ASSERT_EQ(stat(_file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  const std::string text = readFile(_file);
  const std::string said = _file + " was open to other users (0666): its mode is now 0644\n";
  ASSERT_NE(text.find(said), std::string::npos) << text;
  EXPECT_EQ(text.find(said), text.rfind(said)) << text;
  EXPECT_EQ(text.rfind("earlier line\n", 0), 0u);
  EXPECT_NE(text.find(" tracerot write: two\n"), std::string::npos) << text;
}

TEST_F(TraceRotationTest, LinksAtRotatedNamesAreNotFollowed) {
  const std::string victim = _dir + "/victim";
  std::ofstream(victim) << "precious\n";
  for (unsigned n = 1; n <= 2; ++n) ASSERT_EQ(symlink(victim.c_str(), rotated(n).c_str()), 0);
  configure("512", "2");
  const int lines = 200;
  for (int n = 0; n < lines; ++n) writeNumbered('s', 0, n);
  EXPECT_EQ(readFile(victim), "precious\n");
  for (unsigned n = 0; n <= 2; ++n) {
    struct stat st;
    ASSERT_EQ(lstat(rotated(n).c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode)) << rotated(n);
  }
  auto seen = readSequences(2);
  expectRunEndingAt(seen["s0"], lines, "s0");

  // A link put at the name itself is not written through either: the
  // lines go to standard error.
  ASSERT_EQ(unlink(_file.c_str()), 0);
  ASSERT_EQ(symlink(victim.c_str(), _file.c_str()), 0);
  ::testing::internal::CaptureStderr();
  writeNumbered('s', 0, lines);
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(readFile(victim), "precious\n");
  EXPECT_NE(err.find("is a symbolic link"), std::string::npos) << err;
  EXPECT_NE(err.find(" tracerot write: s0 n000200"), std::string::npos) << err;
}

// A folder planted at the rotated name stops the rotation: the lines still
// go to the file, and the failure is said once.
TEST_F(TraceRotationTest, AFileThatCannotRotateKeepsItsLinesAndSaysSo) {
  ASSERT_EQ(mkdir(rotated(1).c_str(), 0755), 0);
  configure("512", "1");
  const int lines = 40;
  ::testing::internal::CaptureStderr();
  for (int n = 0; n < lines; ++n) writeNumbered('s', 0, n);
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("cannot rotate the trace file " + _file), std::string::npos) << err;
  EXPECT_EQ(err.find("cannot rotate", err.find("cannot rotate") + 1), std::string::npos) << err;
  EXPECT_EQ(err.find("tracerot write"), std::string::npos) << "no line went elsewhere";
  auto seen = readSequences(0);
  expectRunEndingAt(seen["s0"], lines, "s0");
  EXPECT_EQ(seen["s0"].front(), 0);
}

// Processes forked after the trace file was opened append to the same name
// and rotate it in turn: every line lands whole, once, in order per process.
TEST_F(TraceRotationTest, SeveralProcessesShareOneRotatingFile) {
  constexpr unsigned kKeep = 60;
  constexpr off_t kMax = 8192;
  configure("8192", "60");
  constexpr int kProcesses = 3;
  constexpr int kLines = 1500;  // all of it fits in what is kept
  writeNumbered('p', 9, 0);     // opened before the fork
  std::vector<pid_t> children;
  for (int p = 0; p < kProcesses; ++p) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      for (int n = 0; n < kLines; ++n) writeNumbered('p', p, n);
      _exit(0);
    }
    children.push_back(pid);
  }
  size_t running = children.size();
  while (running > 0) {
    checkBound(kKeep, kMax);
    for (pid_t& pid : children) {
      int status = 0;
      if (pid > 0 && waitpid(pid, &status, WNOHANG) == pid) {
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        pid = 0;
        --running;
      }
    }
  }
  checkBound(kKeep, kMax);
  EXPECT_TRUE(exists(rotated(20))) << "the processes rotated the file";
  auto seen = readSequences(kKeep);
  for (int p = 0; p < kProcesses; ++p) {
    std::string who = "p" + std::to_string(p);
    expectRunEndingAt(seen[who], kLines, who);
    EXPECT_EQ(seen[who].front(), 0) << who;
  }
}

// Someone else holding the trace file's lock for ever neither stops the lines
// nor the rotation: every line still arrives whole, in order, within the
// bound, and the program says once that the lock is held elsewhere.
TEST_F(TraceRotationTest, ALockHeldElsewhereNeverStopsTheLines) {
  constexpr unsigned kKeep = 20;
  constexpr off_t kMax = 4096;
  constexpr int kLines = 500;  // some 40 KB: all of it fits in what is kept
  ASSERT_EQ(chmod(_dir.c_str(), 0755), 0);  // the holder may be another user
  configure("4096", "20");
  ForeignLockHolder holder;
  ASSERT_TRUE(holder.start(_file));

  ::testing::internal::CaptureStderr();
  std::mutex lock;
  std::condition_variable changed;
  bool done = false;
  std::thread writer([&] {
    for (int n = 0; n < kLines; ++n) writeNumbered('w', 0, n);
    std::lock_guard<std::mutex> hold(lock);
    done = true;
    changed.notify_all();
  });
  bool finished = false;
  {
    std::unique_lock<std::mutex> hold(lock);
    finished = changed.wait_for(hold, std::chrono::seconds(60), [&] { return done; });
  }
  EXPECT_TRUE(holder.running()) << "the lock was held for the whole test";
  // Letting go frees a writer stuck on the lock, so a failure ends here.
  holder.stop();
  writer.join();
  std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(finished) << "the lines waited on the lock held elsewhere";

  const std::string said = "the lock of trace file " + _file + " is held elsewhere";
  size_t at = err.find(said);
  EXPECT_NE(at, std::string::npos) << err;
  EXPECT_EQ(err.find(said, at + 1), std::string::npos) << "said once: " << err;
  EXPECT_EQ(err.find("tracerot write"), std::string::npos) << "no line went elsewhere";
  checkBound(kKeep, kMax);
  EXPECT_TRUE(exists(rotated(5))) << "the file rotated under the held lock";
  auto seen = readSequences(kKeep);
  expectRunEndingAt(seen["w0"], kLines, "w0");
  EXPECT_EQ(seen["w0"].front(), 0);
}

}  // namespace
