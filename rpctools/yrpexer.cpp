// yrpexer: calls the exerciser server from N threads, or shuts it down (0).
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <pthread.h>
#include <vector>

#include "ExerClient.h"
#include "ExerInterface.h"
#include "qkv1.h"
#include "qtr1.h"
#include "yrp.h"

QTR1_UNIT("yrpexer", "01.05");

namespace {

ExerWork g_work;
ExerCounters g_counters;

// The status line's lock, spinner and last second.
QKV1_Lock g_statusLock;
uint32_t g_spinnerStep = 0;
time_t g_lastSecond = 0;

class RealSeam : public ExerSeam {
 public:
  int32_t call(uint32_t, uint32_t, uint32_t op, handle_t h, const int32_t* array) override {
    return op == 1 ? sum_array(h, array) : sum_runs(h, array);
  }
  void sleep(unsigned seconds) override { QKV1_Sleep(seconds); }
  // The basic-services clock, so that YGW_TEST_CLOCK can fix a pass's
  // elapsed time (and with it the sleep that follows) for tests.
  uint64_t nowSeconds() override { return static_cast<uint64_t>(QKV1_GetTime()); }
  void status(bool force) override {
    QKV1_GetLock(&g_statusLock);
    time_t now = time(nullptr);
    if (force || now != g_lastSecond) {
      g_lastSecond = now;
      fputs(exerStatusLine(exerSpinner(g_spinnerStep++), g_counters).c_str(), stderr);
      fflush(stderr);
    }
    QKV1_ReleaseLock(&g_statusLock);
  }
};

struct ThreadRecord {
  pthread_t id{};
  ExerWork* work = nullptr;
  uint32_t number = 0;
  handle_t handle = nullptr;  // the shared one, or null: the thread binds its own
  bool started = false;
};

void* runThread(void* arg) {
  auto* t = static_cast<ThreadRecord*>(arg);
  char text[200];
  handle_t h = t->handle;
  bool own = h == nullptr;
  if (own) {
    status__t st = 0;
    h = rpc__bind(&uuid__nil, &t->work->addr, t->work->addrLength, &st);
    if (st != 0) {
      fprintf(stderr, "%04u: Can't bind - %s\n", t->number, error__c_text(st, text, sizeof(text)));
      return nullptr;
    }
  }
  RealSeam seam;
  exerRunPasses(t->number, h, *t->work, g_counters, seam);
  if (own) {
    status__t ignored;
    rpc__free_handle(h, &ignored);
  }
  return nullptr;
}

void* guardedThread(void* arg) { return QXE1_RunGuarded(runThread, arg); }

// An optional sign and decimal digits, nothing else, within int range.
bool readPasses(const char* text, int* out) {
  const char* digits = (*text == '-' || *text == '+') ? text + 1 : text;
  if (*digits == '\0') return false;
  for (const char* c = digits; *c != '\0'; ++c)
    if (*c < '0' || *c > '9') return false;
  errno = 0;
  char* end = nullptr;
  long n = strtol(text, &end, 10);
  if (errno == ERANGE || n > INT_MAX || n < INT_MIN) return false;
  *out = static_cast<int>(n);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  QKV1_Main(&argc, &argv, "yrpexer");
  QTR1_FUNCTION("main");
  // Only a decimal number is a pass count: a mistyped word must not be read
  // as 0, which asks the server to shut down.
  int passes = 0;
  if (argc != 2 || !readPasses(argv[1], &passes)) {
    fputs("usage: yrpexer PASSES   (PASSES threads call the server; 0 or less shuts it down)\n",
          stderr);
    QTR1_RETURN(1);
  }
  QKV1_InitializeLock(&g_statusLock);
  char text[200];

  // The first entry on a family this run time supports.
  lb__entry_t entry{};
  uint32_t position = 0;
  bool found = false;
  for (int guard = 0; guard < 100000 && !found; ++guard) {
    uint32_t count = 0;
    status__t st = 0;
    lb__lookup_interface(&yrpexe_ifspec.id, &position, 1, &count, &entry, &st);
    if (st != 0) {
      fprintf(stderr, "Can't lookup object - %s\n", error__c_text(st, text, sizeof(text)));
      QTR1_RETURN(1);
    }
    if (count == 0) break;
    found = socket__valid_family(entry.saddr.family);
  }
  if (!found) {
    fputs("interface on valid family not found in lb lookup\n", stderr);
    QTR1_RETURN(1);
  }
  g_work.addr = entry.saddr;
  g_work.addrLength = entry.saddr_len;

  char name[100] = {};
  uint32_t nameLength = sizeof(name);
  uint32_t port = 0;
  status__t st = 0;
  socket__to_numeric_name(&entry.saddr, entry.saddr_len, name, &nameLength, &port, &st);
  if (st != 0) {
    fprintf(stderr, "Can't convert sockaddr to name - %s\n", error__c_text(st, text, sizeof(text)));
    QTR1_RETURN(1);
  }
  printf("Bound to port %ld at host %s\n", static_cast<long>(port), name);
  fflush(stdout);
  handle_t shared = rpc__bind(&uuid__nil, &entry.saddr, entry.saddr_len, &st);
  if (st != 0) {
    fprintf(stderr, "Can't bind - %s\n", error__c_text(st, text, sizeof(text)));
    QTR1_RETURN(1);
  }

  if (passes <= 0) {
    handle_t h = rpc__bind(&uuid__nil, &entry.saddr, entry.saddr_len, &st);
    if (st != 0) {
      fprintf(stderr, "Can't bind - %s\n", error__c_text(st, text, sizeof(text)));
      QTR1_RETURN(1);
    }
    status__t shutdownStatus = 0;
    rrpc__shutdown(h, &shutdownStatus);
    rpc__free_handle(h, &st);
    rpc__free_handle(shared, &st);
    printf("server shutdown status: %08lX\n", static_cast<unsigned long>(shutdownStatus));
    fflush(stdout);
    QTR1_RETURN(0);
  }

  printf("Generating %d element sparse array...\n", 5000);
  fflush(stdout);
  exerGenerate(&g_work);

  std::vector<ThreadRecord> threads(static_cast<size_t>(passes));
  for (int i = 0; i < passes; ++i) {
    ThreadRecord& t = threads[i];
    t.work = &g_work;
    t.number = static_cast<uint32_t>(i) + 1;
    t.handle = exerSharesHandle(static_cast<uint32_t>(i)) ? shared : nullptr;
    t.started = pthread_create(&t.id, nullptr, guardedThread, &t) == 0;
  }
  for (ThreadRecord& t : threads)
    if (t.started) pthread_join(t.id, nullptr);
  // The status lines end with a carriage return: the last one keeps its
  // counts on screen once the output ends with a line end.
  QKV1_GetLock(&g_statusLock);
  if (g_spinnerStep != 0) {
    fputs("\n", stderr);
    fflush(stderr);
  }
  QKV1_ReleaseLock(&g_statusLock);
  rpc__free_handle(shared, &st);
  QTR1_RETURN(0);
}
