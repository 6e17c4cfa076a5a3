// Basic services: settings, once-gates, locks, sleep, clock, tokenising,
// pattern match, process start-up.
#pragma once

#include <cstddef>
#include <cstdio>
#include <cstdint>
#include <ctime>
#include <pthread.h>

// The value of an environment setting, or null when unset. The second
// argument is accepted for the callers' form and ignored.
const char* QKV1_GetEnv(const char* name, int flags = 0);

// Once-gate: QKV1_InitializeOnce runs `routine(arg)` exactly once per gate per
// process, however many threads enter at once; the others wait until it has
// finished. A routine that throws counts as run (the exception is traced and
// does not leave the gate). Returns 0, or EINVAL for a null gate or routine.
struct QKV1_Once {
  pthread_once_t once = PTHREAD_ONCE_INIT;
  void (*routine)(void*) = nullptr;
  void* arg = nullptr;
};
int QKV1_InitializeOnce(QKV1_Once* gate, void (*routine)(void*), void* arg);

// Non-recursive lock. A thread that takes a lock it holds deadlocks, as on
// the platform. All return 0 on success.
struct QKV1_Lock {
  pthread_mutex_t mutex;
};
int QKV1_InitializeLock(QKV1_Lock* lock);
int QKV1_GetLock(QKV1_Lock* lock);
int QKV1_ReleaseLock(QKV1_Lock* lock);
int QKV1_DestroyLock(QKV1_Lock* lock);

// Sleeps whole seconds.
void QKV1_Sleep(unsigned seconds);

// Seconds since 1970. Fixed by the setting YGW_TEST_CLOCK, or in-process by
// QKV1_SetTestClock; QKV1_ClearTestClock returns to the real clock.
time_t QKV1_GetTime();
void QKV1_SetTestClock(time_t seconds);
void QKV1_AdvanceTestClock(long seconds);
void QKV1_ClearTestClock();
// Milliseconds since 1970 on the same (possibly fixed) clock.
int64_t QKV1_GetTimeMs();

// strsep-like tokenizer: returns the text at *cursor up to the next character
// of `delimiters`, terminates it in place and moves *cursor past the
// delimiter (to null after the last token). Adjacent delimiters give empty
// tokens (""), so fields keep their positions. Returns null when *cursor is
// null.
char* QKV1_Tokenize(char** cursor, const char* delimiters);

// Information items. Item 7: the task name (the program's invocation name
// without folder, not cut). Item 5: the user name. Item 25: the service-point
// base name (the host name). Returns 0, or -1 for an unknown item or a
// buffer too small.
int QKV1_Info(int item, char* buffer, size_t size);

// Process start-up of the basic services: remembers the task name (used by
// QKV1_Info(7)) and reads the trace settings. Returns 0.
int QKV1_Main(int* argc, char*** argv, const char* taskName);

// Compares `length` characters of `a` and `b` without regard to letter case;
// 0 when equal, otherwise <0 or >0 as strncasecmp.
int QKV1_Match(const char* a, const char* b, size_t length);

// printf to standard output.
int QKV1_PrintFormat(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Hex dump of `length` bytes to `handle` (null: standard output), 16 bytes a
// line: the offset, the bytes in hex and as text ('.' for what is not
// printable ASCII), as QTR1_Dump writes them. 0, or -1 when the data is null
// or a write fails.
int QKV1_Dump(FILE* handle, const void* data, size_t length);
