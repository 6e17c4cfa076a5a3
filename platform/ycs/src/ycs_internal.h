// Hooks between the files of the basic-services library; not for callers.
#pragma once

#include <cstddef>

#include <sys/stat.h>

namespace ycs_internal {

// Room a dump line needs: "%08zx ", 16 times " xx", "  |", 16 characters, "|".
constexpr size_t kDumpLineSize = 80;

// Formats the dump line of the `count` (1 to 16) bytes at `p`, which stand at
// `offset` in the data, into `line` (kDumpLineSize bytes); returns its length,
// without terminator.
size_t formatDumpLine(const unsigned char* p, size_t offset, size_t count, char* line);

// Test seam of the safe-file routine: while set, called before each call
// of a commit or take-over that changes a file ("write", "fsync", "close",
// "rename", "fchmod", "unlink"), with the path it acts on; a non-zero return
// fails that call with that errno. Null removes it.
using SafeFileHook = int (*)(const char* call, const char* path);
void setSafeFileHook(SafeFileHook hook);

// Whether a live process of the running user holds a lock on the file `st`
// describes, as /proc/locks lists them; true when that cannot be told.
bool lockHeldByOwnProcess(const struct stat& st);

// Reads QTR1_TRACE and QTR1_TRACE_FILE unless they were read already.
void ensureTraceLoaded();

}  // namespace ycs_internal
