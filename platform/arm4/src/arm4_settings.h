/* Settings of the ARM 4.0 library, from the environment. */
#ifndef ARM4_SETTINGS_H
#define ARM4_SETTINGS_H

#include <limits.h>
#include <stdint.h>

#include "arm4.h"

/* The calls ARM4_FAIL can name. */
enum arm4_call {
  ARM4_CALL_REGISTER_APPLICATION,
  ARM4_CALL_DESTROY_APPLICATION,
  ARM4_CALL_START_APPLICATION,
  ARM4_CALL_STOP_APPLICATION,
  ARM4_CALL_REGISTER_TRANSACTION,
  ARM4_CALL_START_TRANSACTION,
  ARM4_CALL_STOP_TRANSACTION,
  ARM4_CALL_GET_ERROR_MESSAGE,
  ARM4_CALL_COUNT
};

#define ARM4_DEFAULT_FILE_SECONDS 300
/* The agent takes a file more than 600 s after its name's time as no
 * longer written and disposes of it once read: a later record would be
 * lost. */
#define ARM4_MAX_FILE_SECONDS 600

struct arm4_settings {
  char data_dir[PATH_MAX]; /* empty: no data folder */
  int32_t file_seconds;
  arm_error_t fail[ARM4_CALL_COUNT]; /* 0: the call works */
};

/* Reads ARM4_DATA_DIR (else BRENWICK_HOME), ARM4_FILE_SECONDS and
 * ARM4_FAIL. Values it cannot use are reported on standard error and
 * replaced by the default. */
void arm4_settings_load(struct arm4_settings* settings);

#endif /* ARM4_SETTINGS_H */
