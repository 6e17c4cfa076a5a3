/*
 * Writes the installer's log lines, or prints them to standard output in debug mode; otherwise
 * each line opens the file through QSF1_OpenStream, appends and closes it again. One
 * function-local LogState holds the mode, the file path and the source line that the PATCH_LOG_
 * macros store before each call. writeLine builds the "LEVEL hh:mm:ss (file,line): " prefix,
 * vformat builds the message, and writeRaw sends both. initLog must run first: before it the path
 * is empty, so every line becomes a LOG_CANT_WRITE notice on standard error.
 */
#include "patch/Log.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "patch/MessageCatalog.h"
#include "qsf1.h"
#include "patch/Util.h"

namespace {

struct LogState {
  bool debug = false;
  std::string path;  // empty until initLog; unused in debug mode
  int line = 0;
};

LogState& state() {
  static LogState log;
  return log;
}

void reportCantWrite() {
  fprintf(stderr, "%s\n", formatMessage("LOG_CANT_WRITE", state().path.c_str()).c_str());
}

// Writes `text` as it stands to the log's destination.
void writeRaw(const std::string& text) {
  if (state().debug) {
    fputs(text.c_str(), stdout);
    fflush(stdout);
    return;
  }
  QSF1_TakeOver tookOver;
  FILE* file = state().path.empty() ? nullptr
                                    : QSF1_OpenStream(state().path.c_str(), "a", 0644, &tookOver);
  if (file == nullptr) {
    reportCantWrite();
    return;
  }
  fputs(text.c_str(), file);
  fflush(file);
  fclose(file);
  // Said after the line that opened it; the next open finds it as made.
  if (tookOver.happened)
    logInfo(__FILE_NAME__, "%s", QSF1_TakeOverText(state().path.c_str(), tookOver).c_str());
}

// Every other file the installer took over is said in the log.
void logTakeOver(const char* path, const QSF1_TakeOver& what) {
  PATCH_LOG_INFO("%s", QSF1_TakeOverText(path, what).c_str());
}

std::string vformat(const char* format, va_list args) {
  va_list copy;
  va_copy(copy, args);
  // The first pass only measures, and it runs on a copy because vsnprintf consumes a va_list. For
  // example, "%d" with 42 measures 2; the string gets 3 bytes for the terminator and is then cut
  // back to 2.
  int length = vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  if (length < 0) return std::string();
  std::string text(static_cast<size_t>(length) + 1, '\0');
  vsnprintf(text.data(), text.size(), format, args);
  text.resize(static_cast<size_t>(length));
  return text;
}

void writeLine(const char* level, const char* file, const char* format, va_list args) {
  time_t now = time(nullptr);
  struct tm local {};
  localtime_r(&now, &local);
  char clock[16];
  strftime(clock, sizeof clock, "%H:%M:%S", &local);

  char prefix[512];
  // A prefix reads like "TRACE 14:03:07 (IniFile.cpp,215): ". "INFO " carries a blank so the three
  // levels line up, and the line number is whatever logSetLine stored last.
  snprintf(prefix, sizeof prefix, "%s %s (%s,%d): ", level, clock, file, state().line);
  writeRaw(prefix + vformat(format, args) + "\n");
}

}  // namespace

std::string formatBuildDate(const std::string& compilerDate) {
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // "Mmm dd yyyy", the day padded with a blank.
  if (compilerDate.size() != 11) return compilerDate;
  int month = 0;
  for (int i = 0; i < 12; ++i) {
    if (compilerDate.compare(0, 3, kMonths[i]) == 0) month = i + 1;
  }
  // A blank-padded day such as " 5" still reads as 5 because atoi skips leading white space,
  // giving "05". Characters 9 and 10 are the year's last two digits.
  int day = atoi(compilerDate.substr(4, 2).c_str());
  if (month == 0 || day == 0) return compilerDate;
  char text[16];
  snprintf(text, sizeof text, "%02d/%02d/%s", month, day, compilerDate.substr(9, 2).c_str());
  return text;
}

void initLog() {
  QSF1_SetTakeOverReporter(logTakeOver);
  LogState& log = state();
  log.debug = getenv("PATCH_DEBUG") != nullptr;
  // Cleared on every call, so a repeat call in debug mode keeps no path from an earlier one and
  // logPath returns empty.
  log.path.clear();
  if (!log.debug) {
    std::string folder = Util::getHomeDir() + "patchlogs";
    log.path = folder + "/qormpatch.log";
    // May exist already; a failure shows when writing. A folder made here
    // gets its mode whatever the umask.
    if (mkdir(folder.c_str(), 0755) == 0) chmod(folder.c_str(), 0755);
  }

  char header[2048];
  snprintf(header, sizeof header,
           "==============================================================================\n"
           " QORM Patch Log File\n"
           "   System Name: %s\n"
           "   User Name:   %s\n"
           "   Process ID:  %d\n"
           "   Build Date:  %s %s\n"
           "==============================================================================\n",
           Util::getComputerName().c_str(), Util::getUserName().c_str(), static_cast<int>(getpid()),
           formatBuildDate(__DATE__).c_str(), __TIME__);
  // The header goes through writeRaw like any line, so outside debug mode it is appended below an
  // earlier run's lines.
  writeRaw(header);
}

void logSetLine(int line) { state().line = line; }

std::string logPath() { return state().path; }

void logError(const char* file, const char* format, ...) {
  va_list args;
  va_start(args, format);
  writeLine("ERROR", file, format, args);
  va_end(args);
}

void logInfo(const char* file, const char* format, ...) {
  va_list args;
  va_start(args, format);
  writeLine("INFO ", file, format, args);
  va_end(args);
}

void logTrace(const char* file, const char* format, ...) {
  va_list args;
  va_start(args, format);
  writeLine("TRACE", file, format, args);
  va_end(args);
}
