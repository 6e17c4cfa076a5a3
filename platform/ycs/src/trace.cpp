// Trace services: masks per unit, line formatting, file/stderr/memory output.
#include "qtr1.h"

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <strings.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "ycs_internal.h"
#include "qkv1.h"
#include "qsf1.h"
#include "trace_file.h"

namespace {

constexpr unsigned kDefaultMask = QTR1_ERROR;
constexpr uint64_t kDefaultMaxBytes = 16u << 20;
constexpr unsigned kDefaultKeep = 4;
// More rotated files than anyone keeps by hand; a bound on the renames one
// rotation makes.
constexpr unsigned kMaxKeep = 999;

struct MaskRule {
  std::string unit;
  unsigned mask;
};

struct MaskTable {
  unsigned rest = kDefaultMask;  // mask of units without a rule of their own
  std::vector<MaskRule> rules;
};

// Entries cache their mask together with the generation it was computed in;
// a reload bumps the generation so every cache misses once. Never 0, which
// is the generation of an entry that was never synced. Written only while
// the config lock is held.
std::atomic<unsigned> g_generation{1};

struct TraceState {
  std::mutex configLock;  // guards masks
  MaskTable masks;
  std::mutex outputLock;  // guards the rest
  ycs_internal::TraceFile file;  // closed: standard error
  std::string path;
  bool failureReported = false;  // one report per load of the settings
  bool memoryInstalled = false;
  std::vector<std::string> memoryText;
  std::vector<std::string> memoryFull;
  std::once_flag loadOnce;
};

// Never destroyed: threads may still trace while the process exits.
TraceState& S() {
  static TraceState* state = new TraceState;
  return *state;
}

std::string trim(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  return s.substr(b, e - b);
}

// A number: hex with 0x/0X, else decimal; the whole text must be the number
// and at most `limit`.
bool parseCount(const char* text, uint64_t limit, uint64_t* out) {
  std::string t = trim(text);
  int base = 10;
  size_t start = 0;
  if (t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X')) {
    base = 16;
    start = 2;
  }
  if (start >= t.size()) return false;
  for (size_t i = start; i < t.size(); ++i) {
    if (base == 16 ? !isxdigit(static_cast<unsigned char>(t[i]))
                   : !isdigit(static_cast<unsigned char>(t[i])))
      return false;
  }
  errno = 0;
  unsigned long long v = strtoull(t.c_str() + start, nullptr, base);
  if (errno == ERANGE || v > limit) return false;
  *out = v;
  return true;
}

// A mask: a number that fits in 32 bits.
bool parseMask(const std::string& text, unsigned* out) {
  uint64_t v = 0;
  if (!parseCount(text.c_str(), 0xFFFFFFFFull, &v)) return false;
  *out = static_cast<unsigned>(v);
  return true;
}

// A count setting, or its default when unset; a bad value is said on
// standard error and keeps the default.
uint64_t countSetting(const char* name, uint64_t limit, uint64_t fallback) {
  const char* text = getenv(name);
  if (text == nullptr) return fallback;
  uint64_t value = 0;
  if (parseCount(text, limit, &value)) return value;
  fprintf(stderr, "Error: %s \"%s\" is not valid; using %llu\n", name, text,
          static_cast<unsigned long long>(fallback));
  return fallback;
}

bool parseMaskText(const char* text, MaskTable* out) {
  if (text == nullptr) return false;
  std::string all(text);
  MaskTable table;
  if (all.find('=') == std::string::npos) {
    if (!parseMask(all, &table.rest)) return false;
    *out = table;
    return true;
  }
  size_t pos = 0;
  while (pos <= all.size()) {
    size_t comma = all.find(',', pos);
    if (comma == std::string::npos) comma = all.size();
    std::string item = all.substr(pos, comma - pos);
    size_t eq = item.find('=');
    if (eq == std::string::npos) return false;
    std::string unit = trim(item.substr(0, eq));
    unsigned mask = 0;
    if (unit.empty() || !parseMask(item.substr(eq + 1), &mask)) return false;
    if (unit == "*")
      table.rest = mask;
    else
      table.rules.push_back({unit, mask});
    pos = comma + 1;
  }
  *out = table;
  return true;
}

// The unit's name for masks and lines: its component, else the base name of
// its source file without extension. Writes into `buf`.
const char* unitName(const QTR1_Unit* unit, char* buf, size_t size) {
  if (unit == nullptr) return "?";
  if (unit->component != nullptr && unit->component[0] != '\0') return unit->component;
  const char* file = unit->file != nullptr ? unit->file : "?";
  const char* base = strrchr(file, '/');
  base = base != nullptr ? base + 1 : file;
  size_t n = strcspn(base, ".");
  if (n >= size) n = size - 1;
  memcpy(buf, base, n);
  buf[n] = '\0';
  return buf;
}

bool unitMatches(const std::string& rule, const QTR1_Unit* unit) {
  if (unit == nullptr) return false;
  if (unit->component != nullptr && strcasecmp(rule.c_str(), unit->component) == 0) return true;
  char buf[256];
  QTR1_Unit fileOnly = *unit;
  fileOnly.component = nullptr;
  return strcasecmp(rule.c_str(), unitName(&fileOnly, buf, sizeof buf)) == 0;
}

// REQUIRES: the config lock held.
unsigned maskFor(const QTR1_Unit* unit) {
  for (const MaskRule& r : S().masks.rules)
    if (unitMatches(r.unit, unit)) return r.mask;
  return S().masks.rest;
}

void bumpGeneration() {
  unsigned next = g_generation.load(std::memory_order_relaxed) + 1;
  if (next == 0) next = 1;
  g_generation.store(next, std::memory_order_release);
}

void sayTakeOver();

void loadSettings() {
  MaskTable table;
  const char* text = getenv("QTR1_TRACE");
  bool bad = text != nullptr && !parseMaskText(text, &table);
  {
    std::lock_guard<std::mutex> hold(S().configLock);
    S().masks = table;  // default when unset or bad
    bumpGeneration();
  }
  const char* path = getenv("QTR1_TRACE_FILE");
  uint64_t maxBytes = countSetting("QTR1_TRACE_MAX_BYTES", INT64_MAX, kDefaultMaxBytes);
  unsigned keep = static_cast<unsigned>(countSetting("QTR1_TRACE_KEEP", kMaxKeep, kDefaultKeep));
  int openErr = 0;
  {
    std::lock_guard<std::mutex> hold(S().outputLock);
    S().file.close();
    S().path.clear();
    S().failureReported = false;
    // Never appended through a link planted at the name.
    if (path != nullptr && path[0] != '\0') {
      if (S().file.open(path, maxBytes, keep)) {
        S().path = path;
        sayTakeOver();
      } else {
        openErr = errno;
      }
    }
  }
  if (openErr != 0)
    fprintf(stderr, "Error: cannot open trace file %s: %s; tracing to standard error\n", path,
            QSF1_ErrorText(openErr));
  if (bad) fprintf(stderr, "Error: QTR1_TRACE \"%s\" is not valid; using 0x80\n", text);
}

long threadId() {
  static thread_local long tid = static_cast<long>(syscall(SYS_gettid));
  return tid;
}

const QTR1_Unit kTraceUnit = {"trace", __DATE__, __TIME__, "trace", nullptr};
QTR1_Entry g_traceEntry = {"QTR1_Open", 9, __LINE__, &kTraceUnit, 0u, 0u};

std::string formatLine(const QTR1_Entry* entry, const char* text, size_t length);

// Says in the file, once, that opening it took it over. REQUIRES: the
// output lock.
void sayTakeOver() {
  std::string notice;
  if (!S().file.takeTakeOverNotice(&notice)) return;
  std::string line = formatLine(&g_traceEntry, notice.data(), notice.size()) + "\n";
  int error = 0;
  const char* what = "";
  if (!S().file.append(line.data(), line.size(), &error, &what))
    fwrite(line.data(), 1, line.size(), stderr);
}

void writeLine(const QTR1_Entry* entry, const char* text, size_t length) {
  ycs_internal::ensureTraceLoaded();
  std::string line = formatLine(entry, text, length);
  if (line.empty()) return;
  while (length > 0 && (text[length - 1] == '\n' || text[length - 1] == '\r')) --length;

  std::lock_guard<std::mutex> hold(S().outputLock);
  if (S().memoryInstalled) {
    S().memoryText.emplace_back(text, length);
    S().memoryFull.push_back(line);
    return;
  }
  line.push_back('\n');
  if (S().file.isOpen()) {
    int error = 0;
    const char* what = "";
    bool written = S().file.append(line.data(), line.size(), &error, &what);
    sayTakeOver();  // a reopen may have taken the file over
    if (error != 0 && !S().failureReported) {
      S().failureReported = true;
      fprintf(stderr, "Error: %s %s: %s%s\n", what, S().path.c_str(), QSF1_ErrorText(error),
              written ? "" : "; tracing to standard error");
    }
    if (S().file.takeLockHeldNotice())
      fprintf(stderr,
              "Error: the lock of trace file %s is held elsewhere; lines are written without "
              "it\n",
              S().path.c_str());
    if (written) return;
  }
  fwrite(line.data(), 1, line.size(), stderr);
  fflush(stderr);
}

// One line without its line end.
std::string formatLine(const QTR1_Entry* entry, const char* text, size_t length) {
  while (length > 0 && (text[length - 1] == '\n' || text[length - 1] == '\r')) --length;

  int64_t ms = QKV1_GetTimeMs();
  time_t secs = static_cast<time_t>(ms / 1000);
  struct tm tm;
  gmtime_r(&secs, &tm);
  char unitBuf[256];
  const char* unit = unitName(entry != nullptr ? entry->unit : nullptr, unitBuf, sizeof unitBuf);
  const char* function = entry != nullptr && entry->name != nullptr ? entry->name : "?";
  char head[512];
  int n = snprintf(head, sizeof head, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ %ld %s %s: ",
                   tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min,
                   tm.tm_sec, static_cast<int>(ms % 1000), threadId(), unit, function);
  if (n < 0) return std::string();
  std::string line(head, static_cast<size_t>(n) < sizeof head ? n : sizeof head - 1);
  line.append(text, length);
  return line;
}

}  // namespace

namespace ycs_internal {
void ensureTraceLoaded() { std::call_once(S().loadOnce, loadSettings); }
}  // namespace ycs_internal

unsigned QTR1_Sync(QTR1_Entry* entry) {
  if (entry == nullptr) return 0;
  unsigned gen = g_generation.load(std::memory_order_acquire);
  if (__atomic_load_n(&entry->generation, __ATOMIC_ACQUIRE) == gen)
    return __atomic_load_n(&entry->cachedMask, __ATOMIC_RELAXED);
  ycs_internal::ensureTraceLoaded();
  std::lock_guard<std::mutex> hold(S().configLock);
  // Under the lock the generation cannot move, so mask and generation stored
  // here always belong together.
  unsigned mask = maskFor(entry->unit);
  __atomic_store_n(&entry->cachedMask, mask, __ATOMIC_RELAXED);
  __atomic_store_n(&entry->generation, g_generation.load(std::memory_order_relaxed),
                   __ATOMIC_RELEASE);
  return mask;
}

void QTR1_Event(QTR1_Entry* entry, int kind, long result) {
  char text[96];
  if (kind == QTR1_ENTRY_EVENT)
    snprintf(text, sizeof text, "Entry");
  else
    snprintf(text, sizeof text, "Exit, result=%ld", result);
  writeLine(entry, text, strlen(text));
}

void QTR1_Format(QTR1_Entry* entry, const char* format, va_list args) {
  if (format == nullptr) return;
  char small[1024];
  va_list copy;
  va_copy(copy, args);
  int n = vsnprintf(small, sizeof small, format, copy);
  va_end(copy);
  if (n < 0) return;
  if (static_cast<size_t>(n) < sizeof small) {
    writeLine(entry, small, static_cast<size_t>(n));
    return;
  }
  std::vector<char> big(static_cast<size_t>(n) + 1);
  vsnprintf(big.data(), big.size(), format, args);
  writeLine(entry, big.data(), static_cast<size_t>(n));
}

void QTR1_Printf(QTR1_Entry* entry, const char* format, ...) {
  va_list args;
  va_start(args, format);
  QTR1_Format(entry, format, args);
  va_end(args);
}

void QTR1_Dump(QTR1_Entry* entry, const char* title, const void* data, size_t length) {
  char head[300];
  int n = snprintf(head, sizeof head, "%s (%zu bytes)", title != nullptr ? title : "Dump", length);
  writeLine(entry, head, n > 0 ? strlen(head) : 0);
  if (data == nullptr) return;
  const unsigned char* p = static_cast<const unsigned char*>(data);
  for (size_t off = 0; off < length; off += 16) {
    char line[ycs_internal::kDumpLineSize];
    size_t count = length - off < 16 ? length - off : 16;
    writeLine(entry, line, ycs_internal::formatDumpLine(p + off, off, count, line));
  }
}

void QTR1_Reload() {
  // Marks the once-gate as passed so a later first use does not load again.
  ycs_internal::ensureTraceLoaded();
  loadSettings();
}

bool QTR1_SetMasks(const char* text) {
  ycs_internal::ensureTraceLoaded();
  MaskTable table;
  if (!parseMaskText(text, &table)) return false;
  std::lock_guard<std::mutex> hold(S().configLock);
  S().masks = table;
  bumpGeneration();
  return true;
}

void QTR1_InstallMemorySink() {
  ycs_internal::ensureTraceLoaded();
  std::lock_guard<std::mutex> hold(S().outputLock);
  S().memoryInstalled = true;
  S().memoryText.clear();
  S().memoryFull.clear();
}

void QTR1_RemoveMemorySink() {
  std::lock_guard<std::mutex> hold(S().outputLock);
  S().memoryInstalled = false;
  S().memoryText.clear();
  S().memoryFull.clear();
}

std::vector<std::string> QTR1_TakeLines() {
  std::lock_guard<std::mutex> hold(S().outputLock);
  std::vector<std::string> out;
  out.swap(S().memoryText);
  S().memoryFull.clear();
  return out;
}

std::vector<std::string> QTR1_TakeFullLines() {
  std::lock_guard<std::mutex> hold(S().outputLock);
  std::vector<std::string> out;
  out.swap(S().memoryFull);
  S().memoryText.clear();
  return out;
}
