/*
 * Keeps the analyzer's process-wide settings as atomics with fixed defaults, and its directory
 * paths as fixed 260-byte buffers. Three setters replace zero with their default, and the pattern
 * wait turns negatives into zero. setBaseDir copies the base, empties every derived path, then
 * builds each one through derive and creates it. A path that comes out too long stays empty, and
 * so does every path built on it. The getters hand out the buffers themselves.
 */
#include "AnalyzerSettings.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "CLog.h"
#include "FileRoutines.h"

namespace {

constexpr size_t PATH_WIDTH = 260;  // 259 characters and the terminator

std::atomic<int32_t> g_overtimeMinutes{5};
std::atomic<int32_t> g_summaryHours{24};
std::atomic<int32_t> g_maxThreads{40};
std::atomic<int32_t> g_patternWaitSeconds{120};

// Each stays empty until setBaseDir derives it, and an empty buffer is what the getters return for
// a directory that was not made.
char g_baseDir[PATH_WIDTH];
char g_logsDir[PATH_WIDTH];
char g_odiDir[PATH_WIDTH];
char g_armDataDir[PATH_WIDTH];
char g_armDeleteDir[PATH_WIDTH];
char g_qrwOdiDir[PATH_WIDTH];
char g_catOdiDir[PATH_WIDTH];
char g_armOdiDir[PATH_WIDTH];
char g_catDataDir[PATH_WIDTH];

// out := parent + suffix. An empty parent or a result longer than 259
// characters leaves `out` empty (with an error line for the latter), so
// nothing is ever derived from a missing directory.
bool derive(char (&out)[PATH_WIDTH], const char* parent, const char* suffix) {
  out[0] = '\0';
  if (parent[0] == '\0') return false;
  // snprintf returns the length it would have written, so n of 260 or more means the text was cut;
  // e.g. a 255-character parent with "/logs/" gives 261 and is refused.
  int n = snprintf(out, sizeof out, "%s%s", parent, suffix);
  if (n < 0 || static_cast<size_t>(n) >= sizeof out) {
    CLog::error("Error: directory %s%s is longer than %d characters; not created", parent,
                suffix, static_cast<int>(PATH_WIDTH - 1));
    out[0] = '\0';
    return false;
  }
  return true;
}

}  // namespace

void setOvertimeInterval(int32_t minutes) {
  // Only zero is replaced; a negative value is stored and logged like any other.
  if (minutes == 0) {
    CLog::error("Invalid Overtime Interval %d", minutes);
    minutes = 5;
  }
  g_overtimeMinutes = minutes;
  CLog::min("Overtime Interval set to %d", minutes);
}

int32_t getOvertimeInterval() { return g_overtimeMinutes; }

void setSummaryInterval(int32_t hours) {
  if (hours == 0) {
    CLog::error("Invalid Summary Interval %d", hours);
    hours = 24;
  }
  g_summaryHours = hours;
  CLog::min("Summary Interval set to %d", hours);
}

int32_t getSummaryInterval() { return g_summaryHours; }

void setMaxThreads(int32_t threads) {
  if (threads == 0) {
    CLog::error("Invalid Max Threads %d", threads);
    threads = 40;
  }
  g_maxThreads = threads;
  CLog::min("Max Threads set to %d", threads);
}

int32_t getMaxThreads() { return g_maxThreads; }

void setPatternWait(int32_t seconds) {
  // A wait of -7 is stored and logged as 0.
  g_patternWaitSeconds = seconds < 0 ? 0 : seconds;
  CLog::min("Pattern Wait set to %d", static_cast<int>(g_patternWaitSeconds));
}

int32_t getPatternWait() { return g_patternWaitSeconds; }

void setBaseDir(const char* path) {
  if (path == nullptr) return;
  snprintf(g_baseDir, sizeof g_baseDir, "%s", path);
  // Cleared before anything is derived, so a later call with another or an empty base keeps no
  // path of the earlier base.
  g_logsDir[0] = g_odiDir[0] = g_armDataDir[0] = g_armDeleteDir[0] = '\0';
  g_qrwOdiDir[0] = g_catOdiDir[0] = g_armOdiDir[0] = g_catDataDir[0] = '\0';
  if (g_baseDir[0] == '\0') {
    // Everything below would otherwise land at the root of the file system.
    CLog::error("Error: the base directory is empty; no analyzer directories are made");
    return;
  }

  if (derive(g_logsDir, g_baseDir, "/logs/")) makeDirectory(g_logsDir);
  CLog::trace(2, "Base dir=%s\n", g_baseDir);

  if (derive(g_odiDir, g_baseDir, "/odi")) makeDirectory(g_odiDir);

  char armDir[PATH_WIDTH];
  char armLogDir[PATH_WIDTH];
  // Made before the collector folder beneath them; neither is kept in a global.
  if (derive(armDir, g_baseDir, "/arm")) makeDirectory(armDir);
  if (derive(armLogDir, g_baseDir, "/arm/log")) makeDirectory(armLogDir);

  const char* collector = getenv("QORM_COLLECTOR");
  char suffix[PATH_WIDTH + 16];
  // %.*s caps the collector name at 260 characters, so suffix (276 bytes) cannot overflow; a full
  // path that is still too long is refused by derive.
  snprintf(suffix, sizeof suffix, "/arm/log/%.*s", static_cast<int>(PATH_WIDTH),
           collector != nullptr ? collector : "cat");
  if (derive(g_armDataDir, g_baseDir, suffix)) makeDirectory(g_armDataDir);
  CLog::trace(2, "ARM data dir=%s\n", g_armDataDir);

  // Built on g_armDataDir, not the base: if that came out empty, this stays empty too.
  if (derive(g_armDeleteDir, g_armDataDir, "/delete")) makeDirectory(g_armDeleteDir);
  CLog::trace(2, "ARM data delete dir=%s\n", g_armDeleteDir);

  if (derive(g_qrwOdiDir, g_odiDir, "/qrw/")) makeDirectory(g_qrwOdiDir);
  CLog::trace(2, "QRW ODI dir=%s\n", g_qrwOdiDir);

  if (derive(g_catOdiDir, g_odiDir, "/cat/")) makeDirectory(g_catOdiDir);
  CLog::trace(2, "CAT ODI dir=%s\n", g_catOdiDir);

  if (derive(g_armOdiDir, g_odiDir, "/arm/")) makeDirectory(g_armOdiDir);
  CLog::trace(2, "ARM ODI dir=%s\n", g_armOdiDir);

  // Only this folder goes through makeDirectories, and only when getFileSize64 gives false for it.
  if (derive(g_catDataDir, g_baseDir, "/cat/Mgmt/Log") && !getFileSize64(g_catDataDir, nullptr))
    (void)makeDirectories(g_catDataDir);
  CLog::trace(2, "CAT data dir=[%s]\n", g_catDataDir);
}

// A pointer to the buffer itself, so a later setBaseDir changes what a caller already holds.
const char* getBaseDir() { return g_baseDir; }
const char* getODIDir() { return g_odiDir; }
const char* getARMDataDir() { return g_armDataDir; }
const char* getARMODIDir() { return g_armOdiDir; }
const char* getCATODIDir() { return g_catOdiDir; }
