/* The ARM data files of this process and the clock their records read.
 * REQUIRES: the library's mutex, for every function. */
#ifndef ARM4_WRITER_H
#define ARM4_WRITER_H

#include <stddef.h>
#include <stdint.h>
#include <time.h>

#include "arm4.h"
#include "arm4_settings.h"

/* The real-time clock, or the time fixed by the test seam. */
void arm4_clock_now(struct timespec* now);
void arm4_clock_fix(int64_t seconds, int32_t nanoseconds);
void arm4_clock_release(void);

/* Appends one whole record with one write(). `now` is the record's time: a
 * file is begun with the first record and after the current one has
 * reached `file_seconds` of age. 0, ARM4_ERR_NO_DATA_DIR or
 * ARM4_ERR_WRITE_FAILED; after a failure the file holds no part of the
 * record. */
arm_error_t arm4_writer_append(const struct arm4_settings* settings, const char* record,
                               size_t length, int64_t now);
/* Closes the current file; the next record begins a new one. */
void arm4_writer_close(void);
/* The current file's path ("" when none). */
const char* arm4_writer_path(void);

#endif /* ARM4_WRITER_H */
