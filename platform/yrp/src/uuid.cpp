// UUIDs: generation, comparison and the text form.
//
// Time values are 4 us ticks since 1970; a UUID carries their low 48 bits.
// No time value is handed out twice on one machine: every process keeps the
// last value handed out in one small state file, <YRP_UUID_DIR>/yrp_uuid.state
// (default /tmp), which it reads and rewrites under an advisory lock, and a
// new value is the clock's, or one more than that last value when the clock
// has not passed it. When the state file cannot be used (no folder, not
// writable, a link or no regular file at its name, a lock held too long), the
// value is the clock's once it has passed the last value of this process
// (waiting for the next tick), and the trace says so once.
#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <thread>

#include "qsf1.h"
#include "qtr1.h"
#include "yrp.h"
#include "yrp_uuid_test.h"

QTR1_UNIT("yrp", "01.00");

const uuid__t uuid__nil{};

bool uuid__equal(const uuid__t* a, const uuid__t* b) { return memcmp(a, b, sizeof(uuid__t)) == 0; }

namespace {

const char kStateDirSetting[] = "YRP_UUID_DIR";
const char kDefaultStateDir[] = "/tmp";
const char kStateName[] = "yrp_uuid.state";
// One record: the last value in 20 decimal digits and a line feed.
constexpr size_t kRecordSize = 21;
// Longest wait for another process's lock on the state file.
constexpr auto kLockWait = std::chrono::seconds(2);
// A clock this far behind the last value went back: the fallback takes the
// next value at once instead of waiting for the clock.
constexpr uint64_t kLongestTickWait = 2500;  // 10 ms

// This machine's seven host bytes: its first IPv4 address that is not
// loopback, else four bytes of the machine id; then zeros.
void hostBytes(uint8_t out[7]) {
  memset(out, 0, 7);
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) == 0) {
    for (ifaddrs* i = list; i != nullptr; i = i->ifa_next) {
      if (i->ifa_addr == nullptr || i->ifa_addr->sa_family != AF_INET) continue;
      in_addr a = reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr;
      if ((ntohl(a.s_addr) >> 24) == 127) continue;
      memcpy(out, &a, 4);
      freeifaddrs(list);
      return;
    }
    freeifaddrs(list);
  }
  if (FILE* f = fopen("/etc/machine-id", "r")) {
    char hex[9] = {};
    if (fread(hex, 1, 8, f) == 8)
      for (int i = 0; i < 4; ++i) {
        unsigned v = 0;
        sscanf(hex + 2 * i, "%2x", &v);
        out[i] = static_cast<uint8_t>(v);
      }
    fclose(f);
  }
}

uint64_t clockTicks() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  uint64_t us = static_cast<uint64_t>(now.tv_sec) * 1000000u + static_cast<uint64_t>(now.tv_nsec) / 1000u;
  return us / 4;
}

// The generator of the process. Every field is guarded by `mutex`, which is
// also held across fork so that a child never inherits it locked.
struct Generator {
  std::mutex mutex;
  bool configured = false;  // setting read and host bytes known
  std::string statePath;
  int fd = -1;              // the open state file; -1 until it could be opened
  bool fallbackTraced = false;
  uint64_t last = 0;        // the last value this process handed out
  uint8_t host[7] = {};
};

// Never destroyed: a thread may generate while the process exits.
Generator& generator() {
  static Generator* g = new Generator;
  return *g;
}

void configure(Generator& g) {
  const char* dir = getenv(kStateDirSetting);
  g.statePath = std::string(dir != nullptr && *dir != '\0' ? dir : kDefaultStateDir) + "/" + kStateName;
  hostBytes(g.host);
  if (!g.configured) {
    pthread_atfork([] { generator().mutex.lock(); }, [] { generator().mutex.unlock(); },
                   [] { generator().mutex.unlock(); });
  }
  g.configured = true;
}

// Opens (creating it with mode 0600) the state file, never through a link.
// A file that already exists is used only when it is the running user's own
// regular file without group or other write access: another user who made
// it first could otherwise hand out the same values to every run. One that
// others may only read (0644, left by an earlier version) is taken over by a
// fresh 0600 file: another user could hold a read lock on it and so make
// every call wait. False with errno when it cannot be used.
bool openState(Generator& g) {
  // A value another user could have written (a file others may write) is
  // not taken over: one far back would hand out values again.
  if (QSF1_OthersMayWrite(g.statePath.c_str())) {
    errno = QSF1_EMODE;
    return false;
  }
  int fd = QSF1_OpenTrusted(g.statePath.c_str(), O_RDWR | O_CREAT, 077, 0600);
  if (fd < 0) return false;
  g.fd = fd;
  return true;
}

// An exclusive lock of the whole file, waited for at most kLockWait. The
// lock belongs to the process (threads are kept apart by the mutex) and is
// not inherited by a child.
bool lockState(int fd) {
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  auto until = std::chrono::steady_clock::now() + kLockWait;
  auto pause = std::chrono::microseconds(10);
  while (fcntl(fd, F_SETLK, &lock) != 0) {
    if (errno != EACCES && errno != EAGAIN && errno != EINTR) return false;
    if (std::chrono::steady_clock::now() >= until) {
      errno = ETIMEDOUT;
      return false;
    }
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::microseconds(1000));
  }
  return true;
}

void unlockState(int fd) {
  struct flock lock {};
  lock.l_type = F_UNLCK;
  lock.l_whence = SEEK_SET;
  fcntl(fd, F_SETLK, &lock);
}

// The next value through the state file; false with errno when the file
// cannot be used for it. REQUIRES: g.mutex held.
bool nextFromState(Generator& g, uint64_t now, uint64_t* value) {
  if (g.fd < 0 && !openState(g)) return false;
  if (!lockState(g.fd)) return false;
  char text[32];
  ssize_t got = pread(g.fd, text, sizeof text - 1, 0);
  uint64_t stored = 0;
  if (got > 0) {
    text[got] = '\0';
    stored = strtoull(text, nullptr, 10);
  }
  uint64_t next = std::max({now, stored + 1, g.last + 1});
  char record[kRecordSize + 1];
  snprintf(record, sizeof record, "%020llu\n", static_cast<unsigned long long>(next));
  bool written = pwrite(g.fd, record, kRecordSize, 0) == static_cast<ssize_t>(kRecordSize);
  int error = errno;
  if (written && got > static_cast<ssize_t>(kRecordSize)) written = ftruncate(g.fd, kRecordSize) == 0;
  unlockState(g.fd);
  errno = error;
  if (!written) return false;
  *value = next;
  return true;
}

// The fallback: the clock's value once it has passed this process's last
// one. REQUIRES: g.mutex held.
uint64_t nextFromClock(const Generator& g, uint64_t now) {
  if (now + kLongestTickWait < g.last) return g.last + 1;
  while (now <= g.last) {
    std::this_thread::yield();
    now = clockTicks();
  }
  return now;
}

}  // namespace

void uuid__gen(uuid__t* uuid) {
  QTR1_FUNCTION("uuid__gen");
  Generator& g = generator();
  std::lock_guard<std::mutex> lock(g.mutex);
  if (!g.configured) configure(g);
  uint64_t now = clockTicks();
  uint64_t t = 0;
  if (!nextFromState(g, now, &t)) {
    int reason = errno;
    if (!g.fallbackTraced) {
      QTR1_TRACE_IF(QTR1_ERROR,
                    "UUID state file %s cannot be used (%s): time values are unique within "
                    "this process only",
                    g.statePath.c_str(), QSF1_ErrorText(reason));
      g.fallbackTraced = true;
    }
    t = nextFromClock(g, now);
  }
  g.last = t;
  t &= 0xffffffffffffull;
  uuid->time_high = static_cast<uint32_t>(t >> 16);
  uuid->time_low = static_cast<uint16_t>(t);
  uuid->reserved = 0;
  uuid->family = 2;
  memcpy(uuid->host, g.host, 7);
}

void YRP_TestResetUuidGenerator() {
  Generator& g = generator();
  std::lock_guard<std::mutex> lock(g.mutex);
  if (g.fd >= 0) close(g.fd);
  g.fd = -1;
  configure(g);
  g.fallbackTraced = false;
  g.last = 0;
}

void uuid__encode(const uuid__t* u, char* text) {
  snprintf(text, 37, "%08x%04x.%02x.%02x.%02x.%02x.%02x.%02x.%02x.%02x", u->time_high, u->time_low,
           u->family, u->host[0], u->host[1], u->host[2], u->host[3], u->host[4], u->host[5],
           u->host[6]);
}
