/* Seams of the ARM 4.0 library for tests. Not for applications. */
#ifndef ARM4_TESTING_H
#define ARM4_TESTING_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Reads the settings from the environment again and forgets every
 * registration, instance and open transaction; the current file is closed
 * (the next record begins a new one). */
void arm4_test_reset(void);

/* Fixes the real-time clock the library reads (record times, file names
 * and their age) until arm4_test_clear_clock. */
void arm4_test_set_clock(int64_t seconds, int32_t nanoseconds);
void arm4_test_clear_clock(void);

/* The path of the file records are appended to now; empty before the first
 * record. Returns the path's length. */
size_t arm4_test_current_file(char* buffer, size_t size);

#ifdef __cplusplus
}
#endif

#endif /* ARM4_TESTING_H */
