// Basic services: settings, once-gates, locks, sleep, tokenising, process
// information and start-up.
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <pwd.h>
#include <string>
#include <strings.h>
#include <unistd.h>

#include "ycs_internal.h"
#include "qkv1.h"
#include "qtr1.h"

QTR1_UNIT("ycs", "01.00");

namespace {

// The gate the calling thread is entering; pthread_once gives its routine
// no argument. Saved and restored so that a routine may enter another gate.
struct PendingGate {
  QKV1_Once* gate;
  void (*routine)(void*);
  void* arg;
};
// Points at a PendingGate on the stack of QKV1_InitializeOnce, so it is valid only while that
// call's pthread_once runs.
thread_local PendingGate* t_pending = nullptr;

void runPendingGate() {
  QTR1_FUNCTION("QKV1_InitializeOnce");
  // pthread_once calls this only from within QKV1_InitializeOnce, after t_pending has been set, so
  // p is not null here.
  PendingGate* p = t_pending;
  // Only the one thread that runs the routine writes the gate's record.
  p->gate->routine = p->routine;
  p->gate->arg = p->arg;
  try {
    p->routine(p->arg);
  } catch (...) {
    // An exception must not unwind through pthread_once.
    QTR1_Printf(&qtr1_entry, "Error: once-routine ended by an exception");
  }
}

// The name given to QKV1_Main; empty until then. Never destroyed, so that
// threads still running at exit may ask for it.
struct TaskName {
  std::mutex lock;
  std::string name;
};
TaskName& task() {
  static TaskName* t = new TaskName;
  return *t;
}

// Copies the value with its terminator and returns 0. It returns -1 for a null buffer, a zero size
// or too little room: "abc" needs size 4, and size 3 leaves an empty string.
int copyOut(const std::string& value, char* buffer, size_t size) {
  if (buffer == nullptr || size == 0) return -1;
  if (value.size() + 1 > size) {
    buffer[0] = '\0';
    return -1;
  }
  memcpy(buffer, value.c_str(), value.size() + 1);
  return 0;
}

std::string baseName(const char* path) {
  if (path == nullptr) return std::string();
  const char* slash = strrchr(path, '/');
  // "/usr/bin/tool" gives "tool", a path ending in '/' gives an empty string, and a path without
  // '/' is returned whole.
  return slash != nullptr ? slash + 1 : path;
}

std::string userName() {
  long sz = sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf gives -1 when the system sets no bound, so 16384 bytes are used then.
  std::string buf(sz > 0 ? static_cast<size_t>(sz) : 16384, '\0');
  struct passwd pw;
  struct passwd* found = nullptr;
  if (getpwuid_r(geteuid(), &pw, &buf[0], buf.size(), &found) == 0 && found != nullptr &&
      found->pw_name != nullptr)
    return found->pw_name;
  // USER and then LOGNAME are used when the password entry cannot be read; with neither set the
  // result is empty.
  const char* env = getenv("USER");
  if (env == nullptr) env = getenv("LOGNAME");
  return env != nullptr ? env : "";
}

}  // namespace

const char* QKV1_GetEnv(const char* name, int /*flags*/) {
  if (name == nullptr) return nullptr;
  return getenv(name);
}

int QKV1_InitializeOnce(QKV1_Once* gate, void (*routine)(void*), void* arg) {
  if (gate == nullptr || routine == nullptr) return EINVAL;
  PendingGate pending = {gate, routine, arg};
  PendingGate* outer = t_pending;
  t_pending = &pending;
  // Only the first caller for this gate runs runPendingGate; later callers wait until it is done.
  // Every call returns 0 whether or not it ran the routine.
  pthread_once(&gate->once, runPendingGate);
  t_pending = outer;
  return 0;
}

int QKV1_InitializeLock(QKV1_Lock* lock) {
  if (lock == nullptr) return EINVAL;
  return pthread_mutex_init(&lock->mutex, nullptr);
}

int QKV1_GetLock(QKV1_Lock* lock) {
  if (lock == nullptr) return EINVAL;
  return pthread_mutex_lock(&lock->mutex);
}

int QKV1_ReleaseLock(QKV1_Lock* lock) {
  if (lock == nullptr) return EINVAL;
  return pthread_mutex_unlock(&lock->mutex);
}

int QKV1_DestroyLock(QKV1_Lock* lock) {
  if (lock == nullptr) return EINVAL;
  return pthread_mutex_destroy(&lock->mutex);
}

void QKV1_Sleep(unsigned seconds) {
  struct timespec left = {static_cast<time_t>(seconds), 0};
  // nanosleep writes the time still left back into left, so a sleep broken by a signal resumes
  // with only the rest; any other error ends the sleep early.
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

char* QKV1_Tokenize(char** cursor, const char* delimiters) {
  if (cursor == nullptr || *cursor == nullptr) return nullptr;
  char* token = *cursor;
  // Unlike strtok, empty tokens are kept: "a,,b" with "," yields "a", "", "b". After the last
  // token the cursor is null, so the next call returns null. Null delimiters return the whole
  // rest.
  char* end = delimiters != nullptr ? strpbrk(token, delimiters) : nullptr;
  if (end != nullptr) {
    *end = '\0';
    *cursor = end + 1;
  } else {
    *cursor = nullptr;
  }
  return token;
}

// On every failure path a usable buffer is left holding an empty string and -1 is returned.
int QKV1_Info(int item, char* buffer, size_t size) {
  switch (item) {
    case 7: {
      std::string name;
      {
        std::lock_guard<std::mutex> hold(task().lock);
        name = task().name;
      }
      // program_invocation_short_name is argv[0] without folder, not the
      // kernel's 15-character command name.
      if (name.empty()) name = program_invocation_short_name;
      return copyOut(name, buffer, size);
    }
    case 5: {
      std::string name = userName();
      if (name.empty()) {
        if (buffer != nullptr && size > 0) buffer[0] = '\0';
        return -1;
      }
      return copyOut(name, buffer, size);
    }
    case 25: {
      char host[256];
      if (gethostname(host, sizeof host) != 0) {
        if (buffer != nullptr && size > 0) buffer[0] = '\0';
        return -1;
      }
      // A name cut short by gethostname may lack its terminator, so the last byte is forced to
      // zero.
      host[sizeof host - 1] = '\0';
      return copyOut(host, buffer, size);
    }
    default:
      if (buffer != nullptr && size > 0) buffer[0] = '\0';
      return -1;
  }
}

int QKV1_Main(int* argc, char*** argv, const char* taskName) {
  // An explicit task name wins over the base name of argv[0]. When both are empty, the stored name
  // is left as it was.
  std::string name = taskName != nullptr ? taskName : "";
  if (name.empty() && argc != nullptr && argv != nullptr && *argv != nullptr && *argc > 0)
    name = baseName((*argv)[0]);
  if (!name.empty()) {
    std::lock_guard<std::mutex> hold(task().lock);
    task().name = name;
  }
  // Trace settings are loaded here rather than at the first trace line.
  ycs_internal::ensureTraceLoaded();
  return 0;
}

int QKV1_Match(const char* a, const char* b, size_t length) {
  // Null sorts before any string and two nulls are equal; otherwise case is ignored and at most
  // length bytes are compared.
  if (a == nullptr || b == nullptr) return (a == b) ? 0 : (a == nullptr ? -1 : 1);
  return strncasecmp(a, b, length);
}

int QKV1_PrintFormat(const char* format, ...) {
  va_list args;
  va_start(args, format);
  int n = vprintf(format, args);
  va_end(args);
  return n;
}
