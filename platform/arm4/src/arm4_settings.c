/*
 * Fills the settings from the environment. The data folder comes from ARM4_DATA_DIR, or else from
 * BRENWICK_HOME with the agent's folder appended. The file age comes from ARM4_FILE_SECONDS, and
 * an injected error code per call from ARM4_FAIL. Each loader first sets its default, keeps it
 * when a value is unusable and reports that on standard error, so loading itself never fails.
 */
#include "arm4_settings.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* The order follows enum arm4_call, so s->fail[call] belongs to the name at the same index. */
static const char* const kCallNames[ARM4_CALL_COUNT] = {
    "arm_register_application", "arm_destroy_application", "arm_start_application",
    "arm_stop_application",     "arm_register_transaction", "arm_start_transaction",
    "arm_stop_transaction",     "arm_get_error_message"};

/* The agent's ARM folder under the home folder: where it reads. */
static const char kAgentArmFolder[] = "agtqorm6/arm/log/yz6";

static int parseInt(const char* text, long* value) {
  char* end = NULL;
  errno = 0;
  *value = strtol(text, &end, 10);
  /* Accepts only a whole decimal string that fits a long: "" and "12x" fail, and so does an
     overflow that strtol reports through errno. */
  return errno == 0 && end != text && *end == '\0';
}

static void loadDataDir(struct arm4_settings* s) {
  const char* dir = getenv("ARM4_DATA_DIR");
  s->data_dir[0] = '\0';
  /* A set ARM4_DATA_DIR wins even when it is too long: then there is no data folder, and
     BRENWICK_HOME is not consulted. */
  if (dir != NULL && dir[0] != '\0') {
    if ((size_t)snprintf(s->data_dir, sizeof s->data_dir, "%s", dir) >= sizeof s->data_dir) {
      fprintf(stderr, "arm4: ARM4_DATA_DIR is longer than %d characters; no data folder\n",
              PATH_MAX - 1);
      s->data_dir[0] = '\0';
    }
    return;
  }
  const char* home = getenv("BRENWICK_HOME");
  if (home == NULL || home[0] == '\0') return;
  /* One pair of surrounding quotes is stripped, as the agent does. */
  size_t length = strlen(home);
  if (length >= 2 && home[0] == '"' && home[length - 1] == '"') {
    ++home;
    length -= 2;
  }
  while (length > 1 && home[length - 1] == '/') --length;
  if (length == 0) return;
  const char* separator = home[length - 1] == '/' ? "" : "/";
  if ((size_t)snprintf(s->data_dir, sizeof s->data_dir, "%.*s%s%s", (int)length, home, separator,
                       kAgentArmFolder) >= sizeof s->data_dir) {
    fprintf(stderr, "arm4: the ARM folder under BRENWICK_HOME is longer than %d characters; "
            "no data folder\n", PATH_MAX - 1);
    s->data_dir[0] = '\0';
  }
}

static void loadFileSeconds(struct arm4_settings* s) {
  const char* text = getenv("ARM4_FILE_SECONDS");
  long value = 0;
  s->file_seconds = ARM4_DEFAULT_FILE_SECONDS;
  if (text == NULL || text[0] == '\0') return;
  /* Anything that is not a number from 1 to ARM4_MAX_FILE_SECONDS keeps the default of
     ARM4_DEFAULT_FILE_SECONDS. */
  if (!parseInt(text, &value) || value < 1 || value > ARM4_MAX_FILE_SECONDS) {
    fprintf(stderr, "arm4: ARM4_FILE_SECONDS \"%s\" is not 1 to %d; %d is used\n", text,
            ARM4_MAX_FILE_SECONDS, ARM4_DEFAULT_FILE_SECONDS);
    return;
  }
  s->file_seconds = (int32_t)value;
}

/* One "name" or "name=code" of ARM4_FAIL, `length` bytes at `item`. */
static void loadFailItem(struct arm4_settings* s, const char* item, size_t length) {
  while (length > 0 && (*item == ' ' || *item == '\t')) ++item, --length;
  while (length > 0 && (item[length - 1] == ' ' || item[length - 1] == '\t')) --length;
  if (length == 0) return;
  const char* equals = memchr(item, '=', length);
  size_t nameLength = equals != NULL ? (size_t)(equals - item) : length;
  while (nameLength > 0 && (item[nameLength - 1] == ' ' || item[nameLength - 1] == '\t')) --nameLength;
  /* Without "=code" the call fails with ARM4_ERR_INJECTED. " arm_stop_transaction = -5 " is
     trimmed to the name arm_stop_transaction with code -5. */
  arm_error_t code = ARM4_ERR_INJECTED;
  if (equals != NULL) {
    char number[32];
    const char* digits = equals + 1;
    size_t numberLength = length - (size_t)(digits - item);
    while (numberLength > 0 && (*digits == ' ' || *digits == '\t')) ++digits, --numberLength;
    long value = 0;
    snprintf(number, sizeof number, "%.*s", (int)numberLength, digits);
    /* Zero is refused because 0 in fail means the call works. A number of 32 or more characters is
       refused instead of being cut by snprintf. */
    if (numberLength >= sizeof number || !parseInt(number, &value) || value == 0 ||
        value < INT32_MIN || value > INT32_MAX) {
      fprintf(stderr, "arm4: ARM4_FAIL code \"%.*s\" is not a nonzero number; %d is used\n",
              (int)numberLength, digits, ARM4_ERR_INJECTED);
    } else {
      code = (arm_error_t)value;
    }
  }
  for (int call = 0; call < ARM4_CALL_COUNT; ++call) {
    /* When a name appears again, its later code replaces the earlier one. */
    if (strlen(kCallNames[call]) == nameLength && memcmp(kCallNames[call], item, nameLength) == 0) {
      s->fail[call] = code;
      return;
    }
  }
  fprintf(stderr, "arm4: ARM4_FAIL names no call of this library: \"%.*s\"\n", (int)nameLength,
          item);
}

static void loadFail(struct arm4_settings* s) {
  memset(s->fail, 0, sizeof s->fail);
  const char* list = getenv("ARM4_FAIL");
  if (list == NULL) return;
  /* Items are split at commas. Empty items, as in "a,,b" or after a trailing comma, trim to length
     0 and are skipped. */
  while (*list != '\0') {
    const char* comma = strchr(list, ',');
    const size_t length = comma != NULL ? (size_t)(comma - list) : strlen(list);
    loadFailItem(s, list, length);
    list += length;
    if (*list == ',') ++list;
  }
}

void arm4_settings_load(struct arm4_settings* settings) {
  loadDataDir(settings);
  loadFileSeconds(settings);
  loadFail(settings);
}
