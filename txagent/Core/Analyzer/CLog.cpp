/*
 * Implements CLog's static trace functions. Each function owns a static trace entry record and
 * asks QTR1_Sync for the unit's current level bits. When the wanted bit is set, it formats the
 * variadic text into a 16 KB stack buffer and prints it with an optional prefix. enter, exit,
 * message and trace test a mask the caller passes; med, max and debug test fixed level bits; min
 * and error print without a level test.
 */
#include "CLog.h"

#include <cstdarg>
#include <cstdio>

#include "qtr1.h"

QTR1_UNIT("CLog", "06.10");

namespace {

constexpr size_t LINE_BUFFER = 16 * 1024;

void writeLine(QTR1_Entry* entry, const char* prefix, const char* format, va_list args) {
  char line[LINE_BUFFER];
  // vsnprintf writes at most LINE_BUFFER - 1 characters plus the terminator, so a longer line is
  // cut rather than overrunning the buffer.
  vsnprintf(line, sizeof line, format, args);
  QTR1_Printf(entry, "%s%s", prefix, line);
}

}  // namespace

// Each function keeps its own entry record, so the trace names it.
#define CLOG_ENTRY(name) \
  static QTR1_Entry entry = {name, (int)sizeof(name) - 1, __LINE__, &qtr1_unit, 0u, 0u}

// Expands inside a void function whose last named parameter is `format`, because va_start needs
// that parameter and the early `return` leaves the enclosing function when no bit of `mask` is
// enabled.
#define CLOG_MASKED(name, prefix)               \
  CLOG_ENTRY(name);                             \
  if ((QTR1_Sync(&entry) & mask) == 0) return;  \
  va_list args;                                 \
  va_start(args, format);                       \
  writeLine(&entry, prefix, format, args);      \
  va_end(args)

// Same as CLOG_MASKED, but the level bit is fixed per function rather than passed by the caller,
// and no prefix is added.
#define CLOG_LEVEL(name, bit)                   \
  CLOG_ENTRY(name);                             \
  if ((QTR1_Sync(&entry) & (bit)) == 0) return; \
  va_list args;                                 \
  va_start(args, format);                       \
  writeLine(&entry, "", format, args);          \
  va_end(args)

void CLog::enter(unsigned mask, const char* format, ...) { CLOG_MASKED("CLog::enter", "ENTER, "); }
void CLog::exit(unsigned mask, const char* format, ...) { CLOG_MASKED("CLog::exit", "EXIT, "); }
void CLog::message(unsigned mask, const char* format, ...) { CLOG_MASKED("CLog::message", ""); }
void CLog::trace(unsigned mask, const char* format, ...) { CLOG_MASKED("CLog::trace", ""); }

void CLog::min(const char* format, ...) {
  CLOG_ENTRY("CLog::min");
  // Sync is read once, so the entry and exit events stay paired even if the level changes while
  // the line is written.
  bool events = (QTR1_Sync(&entry) & QTR1_EVENTS) != 0;
  if (events) QTR1_Event(&entry, QTR1_ENTRY_EVENT, 0);
  va_list args;
  va_start(args, format);
  writeLine(&entry, "", format, args);
  va_end(args);
  if (events) QTR1_Event(&entry, QTR1_EXIT_EVENT, 0);
}

void CLog::med(const char* format, ...) { CLOG_LEVEL("CLog::med", QTR1_FLOW); }
void CLog::max(const char* format, ...) { CLOG_LEVEL("CLog::max", QTR1_STORAGE); }
void CLog::debug(const char* format, ...) { CLOG_LEVEL("CLog::debug", QTR1_DETAIL); }

// No QTR1_Sync test here, so the line is written whatever the unit's level.
void CLog::error(const char* format, ...) {
  CLOG_ENTRY("CLog::error");
  va_list args;
  va_start(args, format);
  writeLine(&entry, "", format, args);
  va_end(args);
}
