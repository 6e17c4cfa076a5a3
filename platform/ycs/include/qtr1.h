// Trace services of the basic-services library.
//
// Every traced source file holds one unit record and every traced function
// one entry record. A function asks QTR1_Sync for its mask once per call and
// tests the level bits below against it before it formats anything, so a
// function costs one relaxed load and a compare while its unit is not traced.
//
// Masks come from the setting QTR1_TRACE: one number for every unit, or a list
// "UNIT=mask,..." where "*" names the rest; numbers in hex (0x80) or decimal.
// Bad text keeps the default 0x80 (errors only). A unit is named by its
// component name, or by the base name of its source file without extension.
// Lines go to the file named by QTR1_TRACE_FILE, else to standard error, or to
// the in-memory sink while a test has installed it. The file rotates at
// QTR1_TRACE_MAX_BYTES (default 16 MiB, 0: no limit) into <file>.1 up to
// <file>.<QTR1_TRACE_KEEP> (default 4), the oldest removed, so that a trace
// holds at most (keep + 1) x the limit; each line is one whole append, also
// when several processes share the file. A line reads
//   <UTC time, ms> <thread id> <unit> <function>: <text>
// with the time taken from QKV1_GetTimeMs (so a fixed test clock holds).
// Entry events read "Entry", exit events "Exit, result=<n>".
#pragma once

#include <cstdarg>
#include <cstddef>
#include <string>
#include <vector>

// Level bits.
enum : unsigned {
  QTR1_DETAIL = 0x01,   // fine detail
  QTR1_STORAGE = 0x02,  // allocation and deletion of objects
  QTR1_HEXDUMP = 0x04,  // hex dumps
  QTR1_DATADUMP = 0x08, // dumps of received data
  QTR1_FLOW = 0x10,     // flow detail
  QTR1_EVENTS = 0x40,   // entry and exit events
  QTR1_ERROR = 0x80,    // errors
};

struct QTR1_Unit {
  const char* file;       // source-file name
  const char* date;       // build date
  const char* time;       // build time
  const char* component;  // component name; may be null
  const char* version;    // version text; may be null
};

struct QTR1_Entry {
  const char* name;        // function name
  int nameLength;          // its length
  int line;                // line where the function starts
  const QTR1_Unit* unit;   // the function's unit
  // Filled in by QTR1_Sync; zero-initialised by the macros below.
  unsigned cachedMask;
  unsigned generation;
};

// Event kinds of QTR1_Event.
enum { QTR1_ENTRY_EVENT = 1, QTR1_EXIT_EVENT = 2 };

// The mask that applies to the entry's unit. Cheap after the first call: the
// mask is cached in the entry until the settings change (QTR1_Reload).
unsigned QTR1_Sync(QTR1_Entry* entry);

// Writes an entry or exit event; `result` is shown on exit events.
void QTR1_Event(QTR1_Entry* entry, int kind, long result);

// One trace line per call; a trailing line end in the text is dropped.
void QTR1_Printf(QTR1_Entry* entry, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
void QTR1_Format(QTR1_Entry* entry, const char* format, va_list args);

// Hex dump of `length` bytes under a title line.
void QTR1_Dump(QTR1_Entry* entry, const char* title, const void* data, size_t length);

// Re-reads QTR1_TRACE, QTR1_TRACE_FILE and the rotation settings (tests, and
// programs that change their settings at run time). Every cached mask is
// refreshed on next use.
void QTR1_Reload();

// Sets the masks from a text in the QTR1_TRACE form; returns false and keeps
// the current masks when the text is not valid.
bool QTR1_SetMasks(const char* text);

// In-memory sink for tests: while installed, every line goes there (and
// nowhere else). QTR1_TakeLines returns the lines written so far and empties
// the sink. Each line is the message text only, without time, thread, unit
// and function, so that tests can compare it; QTR1_TakeFullLines keeps them.
void QTR1_InstallMemorySink();
void QTR1_RemoveMemorySink();
std::vector<std::string> QTR1_TakeLines();
std::vector<std::string> QTR1_TakeFullLines();

// Unit and entry records for the calling source file and function:
//
//   QTR1_UNIT("yqza610", "06.10");           // once per source file
//   int f() {
//     QTR1_FUNCTION("f");                      // declares qtr1_entry, qtr1_mask
//     if (qtr1_mask & QTR1_FLOW) QTR1_Printf(&qtr1_entry, "x=%d", x);
//     QTR1_RETURN(rc);                         // exit event, then return
//   }
#define QTR1_UNIT(component, version) \
  [[maybe_unused]] static const QTR1_Unit qtr1_unit = {__FILE__, __DATE__, __TIME__, component, version}

#define QTR1_FUNCTION(fname)                                                  \
  static QTR1_Entry qtr1_entry = {fname, (int)sizeof(fname) - 1, __LINE__,    \
                                  &qtr1_unit, 0u, 0u};                        \
  const unsigned qtr1_mask = QTR1_Sync(&qtr1_entry);                          \
  if (qtr1_mask & QTR1_EVENTS) QTR1_Event(&qtr1_entry, QTR1_ENTRY_EVENT, 0)

#define QTR1_RETURN(value)                                                    \
  do {                                                                        \
    auto qtr1_rc = (value);                                                   \
    if (qtr1_mask & QTR1_EVENTS)                                              \
      QTR1_Event(&qtr1_entry, QTR1_EXIT_EVENT, (long)qtr1_rc);                \
    return qtr1_rc;                                                           \
  } while (0)

#define QTR1_RETURN_VOID()                                                    \
  do {                                                                        \
    if (qtr1_mask & QTR1_EVENTS) QTR1_Event(&qtr1_entry, QTR1_EXIT_EVENT, 0); \
    return;                                                                   \
  } while (0)

// Writes one line when `bits` are enabled in the function's mask.
#define QTR1_TRACE_IF(bits, ...)                                             \
  do {                                                                       \
    if (qtr1_mask & (bits)) QTR1_Printf(&qtr1_entry, __VA_ARGS__);           \
  } while (0)
