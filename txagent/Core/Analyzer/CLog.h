// Trace lines of the analyzer, written through the trace unit "CLog".
//
// The unit's level is the trace mask of the unit "CLog" (setting QTR1_TRACE,
// e.g. "CLog=0x52"). Lines longer than 16 KB are cut.
#pragma once

#define CLOG_PRINTF(f, a) __attribute__((format(printf, f, a)))

class CLog {
 public:
  // Printed when mask & level != 0: "ENTER, " + text, "EXIT, " + text, and
  // the plain text for message and trace.
  static void enter(unsigned mask, const char* format, ...) CLOG_PRINTF(2, 3);
  static void exit(unsigned mask, const char* format, ...) CLOG_PRINTF(2, 3);
  static void message(unsigned mask, const char* format, ...) CLOG_PRINTF(2, 3);
  static void trace(unsigned mask, const char* format, ...) CLOG_PRINTF(2, 3);
  // Always printed; bracketed by entry and exit events at level bit 64.
  static void min(const char* format, ...) CLOG_PRINTF(1, 2);
  // Printed at level bit 16.
  static void med(const char* format, ...) CLOG_PRINTF(1, 2);
  // Printed at level bit 2.
  static void max(const char* format, ...) CLOG_PRINTF(1, 2);
  // Always printed, whatever the level.
  static void error(const char* format, ...) CLOG_PRINTF(1, 2);
  // Printed at level bit 1.
  static void debug(const char* format, ...) CLOG_PRINTF(1, 2);
};
