/*
 * Tests the UUID generator, status texts and packet allocation. A global environment points
 * YRP_UUID_DIR at a fresh temporary folder before any test. The fixture does the same with a
 * folder of its own and restores the binary's folder afterwards, and each change of the variable
 * is followed by a generator reset. The state tests check that 48-bit time values are unique and
 * increasing across threads and processes, and that the state file holds the last value handed
 * out. They also check that the file is created 0600, and that an unusable file falls back to the
 * clock with one trace line.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <algorithm>
#include <chrono>
#include <cctype>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "qtr1.h"
#include "yrp.h"
#include "yrp_test.h"
#include "yrp_uuid_test.h"

namespace {

namespace fs = std::filesystem;

std::string makeTempDir(const char* prefix) {
  std::string pattern = std::string("/tmp/") + prefix + "XXXXXX";
  // mkdtemp replaces the XXXXXX in place in pattern's buffer, so pattern then names the created
  // folder; failure gives an empty string.
  return mkdtemp(pattern.data()) != nullptr ? pattern : std::string();
}

// Every generation of this binary uses a state folder of its own, so that
// the tests neither see nor disturb other programs of the machine.
class UuidStateEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    dir = makeTempDir("yrp_uuid_env");
    setenv("YRP_UUID_DIR", dir.c_str(), 1);
    YRP_TestResetUuidGenerator();
  }
  void TearDown() override { fs::remove_all(dir); }
  static std::string dir;
};
std::string UuidStateEnvironment::dir;
// The framework owns the environment; the pointer exists only so that registration runs during
// static initialisation.
[[maybe_unused]] auto* const gUuidEnvironment =
    ::testing::AddGlobalTestEnvironment(new UuidStateEnvironment);

// Joins time_high as the upper 32 bits with the 16-bit time_low; time_high 0x7367a437 and time_low
// 0 give 0x7367a4370000.
uint64_t timeOf(const uuid__t& u) { return static_cast<uint64_t>(u.time_high) << 16 | u.time_low; }

constexpr uint64_t kLow48 = 0xffffffffffffull;

// The generator's clock: 4 us ticks since 1970, as the state file holds them.
uint64_t fullTicksNow() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  // For example, 1 s and 6000 ns give 1000006 us, which is 250001 ticks.
  uint64_t us = static_cast<uint64_t>(now.tv_sec) * 1000000u + static_cast<uint64_t>(now.tv_nsec) / 1000u;
  return us / 4;
}

// Their low 48 bits, as a UUID carries them.
uint64_t ticksNow() { return fullTicksNow() & kLow48; }

uint64_t generateTime() {
  uuid__t u;
  uuid__gen(&u);
  return timeOf(u);
}

std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A state folder of the test's own; the binary's folder comes back after.
class UuidStateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = makeTempDir("yrp_uuid");
    ASSERT_FALSE(dir.empty());
    state = dir + "/yrp_uuid.state";
    useStateDir(dir);
  }
  void TearDown() override {
    QTR1_RemoveMemorySink();
    useStateDir(UuidStateEnvironment::dir);
    fs::remove_all(dir);
  }
  static void useStateDir(const std::string& folder) {
    setenv("YRP_UUID_DIR", folder.c_str(), 1);
    YRP_TestResetUuidGenerator();
  }
  // The file holds decimal text; strtoull takes the leading digits, and a missing file reads as 0.
  uint64_t stored() const { return strtoull(readAll(state).c_str(), nullptr, 10); }

  std::string dir, state;
};

TEST_F(UuidStateTest, SixteenThreadsNeverShareATimeValueAndEachSortsByTime) {
  constexpr int kThreads = 16, kEach = 10000;
  std::vector<std::vector<uint64_t>> times(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&times, i] {
      times[i].reserve(kEach);
      for (int n = 0; n < kEach; ++n) times[i].push_back(generateTime());
    });
  }
  for (auto& t : threads) t.join();
  std::set<uint64_t> all;
  uint64_t highest = 0;
  for (const auto& own : times) {
    // adjacent_find with greater_equal finds the first pair not strictly rising, so finding none
    // means each thread's values rose strictly.
    EXPECT_TRUE(std::adjacent_find(own.begin(), own.end(), std::greater_equal<uint64_t>()) ==
                own.end());
    all.insert(own.begin(), own.end());
    highest = std::max(highest, own.back());
  }
  // 16 × 10000 = 160000 distinct values means no value was handed to two threads.
  EXPECT_EQ(all.size(), static_cast<size_t>(kThreads * kEach));
  // The state file holds the last value handed out.
  EXPECT_EQ(stored() & kLow48, highest);
  EXPECT_EQ(readAll(state).size(), 21u);
}

TEST_F(UuidStateTest, TheStateFileIsCreated0600WhateverTheUmask) {
  // With mask 0 a file created with wider permissions would show them, and with 077 a narrower
  // result would show; each mask must give exactly 0600.
  for (mode_t mask : {0, 022, 077}) {
    SCOPED_TRACE(mask);
    // The file is removed and the generator reset so that each mask sees a fresh creation.
    fs::remove(state);
    useStateDir(dir);
    mode_t former = umask(mask);
    generateTime();
    umask(former);
    struct stat st {};
    ASSERT_EQ(lstat(state.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0600u);
  }
}

// A state file an earlier version left 0644, on which another user holds a
// read lock (any user who can read it can): it is taken over by a fresh
// 0600 file with its value, said once, and no call waits for that lock.
TEST_F(UuidStateTest, AnOpenStateFileOfAnEarlierVersionIsTakenOverAndAnotherUsersLockIsNotWaitedFor) {
  // Only root can switch the child to user 65534.
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run a process as another user";
  // 250000000 ticks of 4 us are 1000 s, far enough ahead that the next values must follow the file
  // rather than the clock.
  uint64_t ahead = fullTicksNow() + 250000000u;  // about 17 minutes on
  {
    std::ofstream out(state, std::ios::trunc);
    out << ahead << "\n";
  }
  ASSERT_EQ(chmod(state.c_str(), 0644), 0);
  // The folder is opened to 0755 so the other user can reach the file.
  ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
  struct stat before {};
  ASSERT_EQ(stat(state.c_str(), &before), 0);
  int ready[2], hold[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(hold), 0);
  pid_t holder = fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) {
    close(ready[0]);
    close(hold[1]);
    // setgid comes first because once setuid has dropped root the group can no longer be changed.
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
    int fd = open(state.c_str(), O_RDONLY);
    struct flock lock {};
    lock.l_type = F_RDLCK;
    lock.l_whence = SEEK_SET;
    // F_SETLK does not block; exit codes 2 to 4 tell which step failed.
    if (fd < 0 || fcntl(fd, F_SETLK, &lock) != 0) _exit(3);
    if (write(ready[1], "x", 1) != 1) _exit(4);
    char c;
    (void)!read(hold[0], &c, 1);  // until the test ends
    _exit(0);
  }
  close(ready[1]);
  close(hold[0]);
  char c = 0;
  // The parent generates only once the lock is in place.
  ASSERT_EQ(read(ready[0], &c, 1), 1) << "the other user's read lock";
  close(ready[0]);
  QTR1_InstallMemorySink();
  // Earlier trace lines are discarded so that only the generations below are counted.
  QTR1_TakeLines();
  auto started = std::chrono::steady_clock::now();
  uint64_t first = generateTime();
  uint64_t second = generateTime();
  auto took = std::chrono::steady_clock::now() - started;
  std::vector<std::string> lines = QTR1_TakeLines();
  close(hold[1]);
  int status = 0;
  ASSERT_EQ(waitpid(holder, &status, 0), holder);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // Not waited for (a wait is 2 s): the values follow the file's.
  EXPECT_LT(took, std::chrono::seconds(1));
  // The UUID carries only the low 48 bits, while the file keeps the full value ahead + 2.
  EXPECT_EQ(first, (ahead + 1) & kLow48);
  EXPECT_EQ(second, (ahead + 2) & kLow48);
  EXPECT_EQ(stored(), ahead + 2);
  struct stat after {};
  ASSERT_EQ(lstat(state.c_str(), &after), 0);
  EXPECT_EQ(after.st_mode & 07777, 0600u);
  EXPECT_EQ(after.st_uid, 0u);
  // A new inode shows the file was replaced rather than changed in place; owner 0 is the root user
  // running the test.
  EXPECT_NE(after.st_ino, before.st_ino);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find(state + " was open to other users (0644): it was replaced by a fresh 0600 file"),
            std::string::npos)
      << lines[0];
}

TEST_F(UuidStateTest, AValueAnotherProcessHandedOutIsNeverTakenAgain) {
  // Another process's last value, ahead of the clock: the next one follows it.
  uint64_t ahead = fullTicksNow() + 250000000u;  // about 17 minutes on
  // The first generation creates the state file, which is then overwritten with the other
  // process's value.
  generateTime();
  {
    std::ofstream out(state, std::ios::trunc);
    out << ahead << "\n";
  }
  EXPECT_EQ(generateTime(), (ahead + 1) & kLow48);
  EXPECT_EQ(stored(), ahead + 1);

  // Processes generating at the same time: every value once.
  constexpr int kChildren = 4, kEach = 3000;
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  std::vector<pid_t> children;
  for (int c = 0; c < kChildren; ++c) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      close(fds[0]);
      std::vector<uint64_t> own(kEach);
      for (auto& t : own) t = generateTime();
      ssize_t bytes = static_cast<ssize_t>(own.size() * sizeof own[0]);
      // Each child sends its 3000 values, 24000 bytes, and exits 0 only if the whole write
      // succeeded.
      _exit(write(fds[1], own.data(), static_cast<size_t>(bytes)) == bytes ? 0 : 1);
    }
    children.push_back(pid);
  }
  close(fds[1]);
  std::vector<uint64_t> mine(kEach);
  for (auto& t : mine) t = generateTime();
  std::multiset<uint64_t> all(mine.begin(), mine.end());
  std::vector<uint64_t> received;
  uint64_t buffer[1024];
  ssize_t got;
  // End of file comes once every child has exited, since the parent closed its own write end
  // before reading.
  while ((got = read(fds[0], buffer, sizeof buffer)) > 0) {
    ASSERT_EQ(got % static_cast<ssize_t>(sizeof buffer[0]), 0);
    received.insert(received.end(), buffer, buffer + got / static_cast<ssize_t>(sizeof buffer[0]));
  }
  close(fds[0]);
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  all.insert(received.begin(), received.end());
  // The 5 × 3000 = 15000 values are kept in a multiset so that the set built next shrinks if any
  // value repeats.
  ASSERT_EQ(all.size(), static_cast<size_t>((kChildren + 1) * kEach));
  EXPECT_EQ(std::set<uint64_t>(all.begin(), all.end()).size(), all.size());
  // Every value must come after the one handed out following the planted file.
  EXPECT_GT(*all.begin(), (ahead + 1) & kLow48);
}

TEST_F(UuidStateTest, AStateFileThatCannotBeUsedFallsBackToTheClockWithOneTraceLine) {
  std::string outside = dir + "/outside.txt";
  struct Case {
    const char* what;
    std::function<void()> plant;
  } cases[] = {
      {"no state folder", [&] { useStateDir(dir + "/missing"); }},
      {"a link at the state file", [&] {
         std::ofstream(outside) << "kept";
         fs::create_symlink(outside, state);
       }},
      {"a dangling link at the state file", [&] { fs::create_symlink(dir + "/none", state); }},
      {"a folder at the state file", [&] { fs::create_directory(state); }},
      {"a pipe at the state file", [&] { ASSERT_EQ(mkfifo(state.c_str(), 0644), 0); }},
      {"a state file others can write", [&] {
         std::ofstream(state) << "00000000000000000001";
         ASSERT_EQ(chmod(state.c_str(), 0666), 0);
       }},
      // Needs root to give the file away; as another user the case is the
      // one above.
      {"another user's state file", [&] {
         std::ofstream(state) << "00000000000000000001";
         ASSERT_EQ(chmod(state.c_str(), 0644), 0);
         // Giving the file to 65534 needs root; otherwise 0666 makes this case the same as the
         // previous one.
         if (geteuid() == 0) ASSERT_EQ(chown(state.c_str(), 65534, 65534), 0);
         else ASSERT_EQ(chmod(state.c_str(), 0666), 0);
       }},
  };
  // Each case starts from a removed state path and a reset generator, then plants its obstacle
  // before generating.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(state);
    fs::remove(outside);
    useStateDir(dir);
    c.plant();
    QTR1_InstallMemorySink();
    QTR1_TakeLines();
    uint64_t previous = 0;
    for (int i = 0; i < 2000; ++i) {
      uint64_t before = ticksNow();
      uint64_t t = generateTime();
      uint64_t after = ticksNow();
      ASSERT_GT(t, previous);
      // The clock's own value, waited for: neither behind nor ahead of it.
      ASSERT_GE(t, before);
      ASSERT_LE(t, after);
      previous = t;
    }
    std::vector<std::string> lines = QTR1_TakeLines();
    QTR1_RemoveMemorySink();
    // 2000 generations against an unusable file must produce exactly one trace line.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("UUID state file "), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("time values are unique within this process only"), std::string::npos);
    // Neither the dangling link's target nor the linked file may be created or changed.
    EXPECT_FALSE(fs::exists(dir + "/none"));
    if (fs::exists(outside)) {
      EXPECT_EQ(readAll(outside), "kept");
    }
  }
}

TEST(Uuid, NilAndEqual) {
  uuid__t a{}, b{};
  EXPECT_TRUE(uuid__equal(&a, &uuid__nil));
  // host[6] is the last host byte, so equality must cover the whole host.
  b.host[6] = 1;
  EXPECT_FALSE(uuid__equal(&a, &b));
  a.host[6] = 1;
  EXPECT_TRUE(uuid__equal(&a, &b));
}

TEST(Uuid, GeneratedAreIncreasingAndEncoded) {
  uuid__t last{};
  uuid__gen(&last);
  std::set<std::string> texts;
  // "^[0-9a-f]{12}(\.[0-9a-f]{2}){8}$"
  auto wellFormed = [](const char* t) {
    if (strlen(t) != 36) return false;
    for (int i = 0; i < 36; ++i) {
      // Dots sit at 12, 15, …, 33, giving 12 hex digits plus 8 groups of three characters, which
      // is 36.
      bool dot = i >= 12 && (i - 12) % 3 == 0;
      if (dot ? t[i] != '.' : !isxdigit(static_cast<unsigned char>(t[i])) || isupper(t[i]))
        return false;
    }
    return true;
  };
  for (int i = 0; i < 1000; ++i) {
    uuid__t u;
    uuid__gen(&u);
    uint64_t prev = static_cast<uint64_t>(last.time_high) << 16 | last.time_low;
    uint64_t now = static_cast<uint64_t>(u.time_high) << 16 | u.time_low;
    ASSERT_GT(now, prev);
    EXPECT_EQ(0, u.reserved);
    EXPECT_EQ(2, u.family);
    char text[40];
    uuid__encode(&u, text);
    ASSERT_TRUE(wellFormed(text)) << text;
    texts.insert(text);
    last = u;
  }
  EXPECT_EQ(1000u, texts.size());
}

TEST(Uuid, EncodeLayout) {
  // The third initialiser, 0x1234, does not appear in the text; time_high and time_low form the 12
  // digits, followed by family 2 and the seven host bytes.
  uuid__t u{0x7367a437, 0x0000, 0x1234, 2, {0xc6, 0xd2, 0x3a, 0xec, 0, 0, 0}};
  char text[40];
  uuid__encode(&u, text);
  EXPECT_STREQ("7367a4370000.02.c6.d2.3a.ec.00.00.00", text);
}

TEST(StatusText, EveryStatusHasItsOwnText) {
  const status__t all[] = {
      rpc__s_comm_failure, rpc__s_not_listening, rpc__s_timeout, rpc__s_unknown_if,
      rpc__s_wrong_version, rpc__s_op_rng_error, rpc__s_body_too_big, rpc__s_connection_closed,
      rpc__s_bad_label, rpc__s_server_busy, rpc__s_protocol_error, rpc__s_server_fault,
      rpc__s_string_too_long, rpc__s_invalid_bound, socket__s_bad_family, socket__s_bad_name,
      socket__s_bad_port, socket__s_port_in_use, socket__s_bind_failed, socket__s_bad_length,
      socket__s_cannot_use_family,
      rpc__s_if_not_registered, rpc__s_no_sockets,
      rpc__s_already_listening, rpc__s_bad_handle, rpc__s_no_wk_port, rpc__s_no_memory,
      rpc__s_bad_label_local, lb__s_database_full, lb__s_not_registered, pfm__s_cleanup_set,
      rpc__s_shutdown_refused, rpc__s_received_signal};
  std::set<std::string> texts;
  for (status__t st : all) {
    char buf[200];
    std::string t = error__c_text(st, buf, sizeof(buf));
    EXPECT_EQ(std::string::npos, t.find("unknown status")) << std::hex << st;
    texts.insert(t);
  }
  // The number of distinct texts must equal the number of statuses, so no two statuses share a
  // text.
  EXPECT_EQ(sizeof(all) / sizeof(all[0]), texts.size());
  char buf[200];
  EXPECT_STREQ("invalid array bound", error__c_text(0x1c000007, buf, sizeof(buf)));
  EXPECT_STREQ("string too long", error__c_text(0x1c010015, buf, sizeof(buf)));
  EXPECT_STREQ("success", error__c_text(0, buf, sizeof(buf)));
  EXPECT_STREQ("unknown status code 0x12345678", error__c_text(0x12345678, buf, sizeof(buf)));
  char small[8];
  // An 8-byte buffer keeps 7 characters and the terminator, cutting "invalid array bound" to
  // "invalid".
  EXPECT_STREQ("invalid", error__c_text(0x1c000007, small, sizeof(small)));
}

TEST(Packets, AllocCountsAndSizes) {
  uint64_t before = YRP_TestGetCounters().allocPktCalls;
  void* p = rpc__alloc_pkt(10);
  // rpc__data_offset + 10 bytes are written to show the whole packet is usable.
  memset(p, 1, rpc__data_offset + 10);  // D + n bytes are usable
  rpc__free_pkt(p);
  EXPECT_EQ(before + 1, YRP_TestGetCounters().allocPktCalls);
  EXPECT_EQ(pfm__s_cleanup_set, pfm___cleanup(QXE1_Thread()));
}

}  // namespace
