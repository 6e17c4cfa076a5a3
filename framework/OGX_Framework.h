// Process-wide set-up of the framework, run once per process: the time-zone
// offset, the dump settings, the class memory pools and the default code
// page and language.
//
// Every list constructor, QYOGX_Lock::InitLock and the scalar new of
// QYOGX_Lock enter the once-gate first, so whichever runs first initialises
// the framework. The pools and settings then live until the process ends.
#pragma once

#include <ctime>

class MemPool;

// Runs the set-up through the once-gate LinkedList::_only_once; every later
// call (from any thread) returns at once, after the set-up has finished.
// A pool that cannot be created is reported and raises QYOGX_NO_MEMORY
// inside the gate, which the gate traces.
void OGX_InitializeFramework();

// Pool of timer elements (16-byte elements, 20 per block).
extern MemPool* QYGW_timer_elmt_pool;

// Default code page and language from the thread locale (code page 943 is
// replaced by 932). Both are traced at the flow level.
void QYOGX_Set_DefaultCodepage();
int OGX_GetDefaultCodePage();  // 37 until set
int OGX_GetDefaultLanguage();  // 1 until set

// Recomputes the time-zone offset (UTC minus local time in whole hours, as
// seconds), the daylight flag and the expiry from `*when`. Takes no lock:
// callers hold the time-zone lock or run before other threads can call
// OGX_GetTimeZoneOffset. The local hour at which the offset expires comes
// from OGX_DAYLIGHT_ADJUST_HOUR (read on the first call; default 2).
void OGX_SetTimeZoneOffset(const time_t* when);

// The offset in seconds, recomputed under the time-zone lock once the
// current time (QKV1_GetTime) has reached its expiry.
// REQUIRES: the framework is initialised.
int OGX_GetTimeZoneOffset();

// When the current offset expires (seconds since 1970), and the daylight
// flag it was computed with.
time_t OGX_GetTimeZoneExpiry();
int OGX_GetTimeZoneDaylight();

// The dump settings OGX_DUMP_DATA (1 when it begins with 'Y', default "N")
// and OGX_DUMP_MAX_ROWS (default 5), kept for the framework's users.
int OGX_GetDumpData();
int OGX_GetDumpMaxRows();
