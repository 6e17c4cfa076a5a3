/* The ARM 4.0 calls. Each takes the library's mutex for its whole run, so
 * the registry, the handle counter and the data file change together. */
#include "arm4.h"

#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "arm4_ident.h"
#include "arm4_record.h"
#include "arm4_registry.h"
#include "arm4_settings.h"
#include "arm4_testing.h"
#include "arm4_writer.h"

/* Held for the whole run of every public call and by the fork handlers, so the registry, the
   handle counter, the settings and the data file are touched by one thread at a time. */
static pthread_mutex_t g_lock = PTHREAD_MUTEX_INITIALIZER;
/* Makes loadOnce run at the first call of any thread, before the mutex is taken. */
static pthread_once_t g_once = PTHREAD_ONCE_INIT;
/* Filled by loadOnce and again by arm4_test_reset. Its fail array, indexed by call, holds 0 or the
   code that call returns before doing anything. */
static struct arm4_settings g_settings;

/* A child of fork has its own process id, hence its own handles and file;
 * it never appends to its parent's file. */
static void beforeFork(void) { pthread_mutex_lock(&g_lock); }
static void afterForkParent(void) { pthread_mutex_unlock(&g_lock); }
/* In the child the writer's file is closed and arm4_ident_init runs again, giving the child its
   new process id, seed and host values. Only then is the mutex taken in beforeFork released. */
static void afterForkChild(void) {
  arm4_writer_close();
  arm4_ident_init();
  pthread_mutex_unlock(&g_lock);
}

/* pthread_once runs this a single time per process, so the fork handlers are registered once,
   after the settings and identity exist. */
static void loadOnce(void) {
  arm4_settings_load(&g_settings);
  arm4_ident_init();
  pthread_atfork(beforeFork, afterForkParent, afterForkChild);
}

/* Every public entry and test seam starts here, so the settings are loaded before the first lock. */
static void enter(void) {
  pthread_once(&g_once, loadOnce);
  pthread_mutex_lock(&g_lock);
}

static arm_error_t leave(arm_error_t rc) {
  pthread_mutex_unlock(&g_lock);
  return rc;
}

/* The shape of an optional buffer: a count of 0 or more, and an array
 * when the count is above 0. */
static arm_error_t checkBuffer(const arm_buffer4_t* buffer4) {
  /* A null buffer means no optional data and is accepted; a count of 0 needs no array. */
  if (buffer4 == NULL) return 0;
  if (buffer4->count < 0 || (buffer4->count > 0 && buffer4->subbuffer_array == NULL))
    return ARM4_ERR_BAD_BUFFER;
  return 0;
}

/* The character set a registration's buffer names; UTF-8 without one. */
static arm_error_t charsetOf(const arm_buffer4_t* buffer4, int32_t* charset) {
  *charset = ARM_CHARSET_UTF8;
  /* Every charset sub-buffer is read and the last one wins: sub-buffers of 3 then 106 give 106.
     Null entries and other formats are skipped. Only the final value is checked, so with 999 last
     the call fails even after a valid one. */
  const arm_error_t rc = checkBuffer(buffer4);
  if (rc != 0 || buffer4 == NULL) return rc;
  for (int32_t i = 0; i < buffer4->count; ++i) {
    const arm_subbuffer_t* sub = buffer4->subbuffer_array[i];
    if (sub == NULL || sub->format != ARM_SUBBUFFER_CHARSET) continue;
    *charset = ((const arm_subbuffer_charset_t*)(const void*)sub)->mibenum;
  }
  return *charset == ARM_CHARSET_ASCII || *charset == ARM_CHARSET_UTF8 ? 0 : ARM4_ERR_BAD_CHARSET;
}

/* Compares all 16 bytes, whatever union view the identifiers were written through. */
static int sameId(const arm_id_t* a, const arm_id_t* b) {
  return memcmp(a->id_u.uint8, b->id_u.uint8, sizeof a->id_u.uint8) == 0;
}

/* One clock reading serves each record, so the record's time and the seconds handed to the writer
   agree; the test clock can fix them. */
static int64_t nowSeconds(struct timespec* now) {
  arm4_clock_now(now);
  return (int64_t)now->tv_sec;
}

static arm_error_t writeRecord(const struct arm4_record* r, int64_t seconds) {
  return arm4_writer_append(&g_settings, r->text, r->length, seconds);
}

/* --- applications ----------------------------------------------------------- */

static arm_error_t registerApplication(const arm_char_t* name, const arm_id_t* input,
                                       const arm_buffer4_t* buffer4, arm_id_t* out) {
  if (name == NULL || out == NULL) return ARM4_ERR_NULL_ARGUMENT;
  int32_t charset = 0;
  arm_error_t rc = charsetOf(buffer4, &charset);
  if (rc == 0) rc = arm4_check_name(name, charset, 0);
  if (rc != 0) return rc;
  arm_id_t id;
  /* A caller-chosen identifier is used as given. Otherwise it is hashed from the name, so
     registering the same name again gives the same identifier. */
  if (input != NULL)
    id = *input;
  else
    arm4_app_id(name, &id);
  struct arm4_app* app = arm4_find_app(&id);
  /* A repeat registration only raises the count and keeps the charset of the first one. The same
     identifier standing for another name is refused. */
  if (app != NULL) {
    if (strcmp(app->name, name) != 0) return ARM4_ERR_UNKNOWN_APP_ID;
    ++app->registrations;
  } else if (arm4_add_app(&id, name, charset) == NULL) {
    return ARM4_ERR_NO_MEMORY;
  }
  *out = id;
  return 0;
}

arm_error_t arm_register_application(const arm_char_t* app_name, const arm_id_t* input_app_id,
                                     arm_int32_t flags, const arm_buffer4_t* buffer4,
                                     arm_id_t* output_app_id) {
  (void)flags;
  enter();
  /* A nonzero injected code is returned before any argument is looked at. */
  arm_error_t rc = g_settings.fail[ARM4_CALL_REGISTER_APPLICATION];
  if (rc == 0) rc = registerApplication(app_name, input_app_id, buffer4, output_app_id);
  return leave(rc);
}

static arm_error_t destroyApplication(const arm_id_t* id, const arm_buffer4_t* buffer4) {
  if (id == NULL) return ARM4_ERR_NULL_ARGUMENT;
  const arm_error_t rc = checkBuffer(buffer4);
  if (rc != 0) return rc;
  struct arm4_app* app = arm4_find_app(id);
  if (app == NULL) return ARM4_ERR_UNKNOWN_APP_ID;
  /* Each register must be matched by a destroy; the entry leaves the registry only when its count
     reaches 0. */
  if (--app->registrations == 0) arm4_remove_app(id);
  return 0;
}

arm_error_t arm_destroy_application(const arm_id_t* app_id, arm_int32_t flags,
                                    const arm_buffer4_t* buffer4) {
  (void)flags;
  enter();
  arm_error_t rc = g_settings.fail[ARM4_CALL_DESTROY_APPLICATION];
  if (rc == 0) rc = destroyApplication(app_id, buffer4);
  return leave(rc);
}

static arm_error_t startApplication(const arm_id_t* id, const char* group, const char* instance,
                                    const arm_buffer4_t* buffer4, arm_app_start_handle_t* out) {
  if (id == NULL || out == NULL) return ARM4_ERR_NULL_ARGUMENT;
  arm_error_t rc = checkBuffer(buffer4);
  if (rc != 0) return rc;
  const struct arm4_app* app = arm4_find_app(id);
  if (app == NULL) return ARM4_ERR_UNKNOWN_APP_ID;
  /* Group and instance are checked with a third argument of 1 (application and transaction names
     use 0), against the charset the application was registered with. */
  if (group != NULL && (rc = arm4_check_name(group, app->charset, 1)) != 0) return rc;
  if (instance != NULL && (rc = arm4_check_name(instance, app->charset, 1)) != 0) return rc;
  /* Application and transaction handles draw from one counter, so they stay distinct from each
     other until the 32-bit counter wraps. */
  const int64_t handle = arm4_next_handle();
  struct arm4_instance* started = arm4_add_instance(handle);
  if (started == NULL) return ARM4_ERR_NO_MEMORY;
  started->app_id = app->id;
  started->charset = app->charset;
  /* The instance keeps its own copies of the names, and its transactions' records read them from
     here rather than from the registration. */
  strcpy(started->app_name, app->name);
  strcpy(started->group, group != NULL ? group : "");
  strcpy(started->instance, instance != NULL ? instance : "");
  *out = handle;
  return 0;
}

arm_error_t arm_start_application(const arm_id_t* app_id, const arm_char_t* app_group,
                                  const arm_char_t* app_instance, arm_int32_t flags,
                                  const arm_buffer4_t* buffer4,
                                  arm_app_start_handle_t* app_handle) {
  (void)flags;
  enter();
  arm_error_t rc = g_settings.fail[ARM4_CALL_START_APPLICATION];
  if (rc == 0) rc = startApplication(app_id, app_group, app_instance, buffer4, app_handle);
  return leave(rc);
}

static arm_error_t stopApplication(arm_app_start_handle_t handle, const arm_buffer4_t* buffer4) {
  arm_error_t rc = checkBuffer(buffer4);
  if (rc != 0) return rc;
  if (arm4_find_instance(handle) == NULL) return ARM4_ERR_UNKNOWN_APP_HANDLE;
  /* arm4_open_of hands back an array of the instance's open transaction handles, which this
     function frees. */
  int64_t* open = NULL;
  size_t count = 0;
  if ((rc = arm4_open_of(handle, &open, &count)) != 0) return rc;
  struct timespec now;
  /* The loop stops at the first failed write; the discards before it stay written and their
     transactions closed. */
  for (size_t i = 0; i < count && rc == 0; ++i) {
    struct arm4_record r;
    arm4_record_begin(&r, "discard");
    arm4_record_int(&r, open[i]);
    arm4_record_end(&r);
    /* A transaction whose discard could not be written stays open, and so
     * does the instance, so that a later stop can try again. */
    if ((rc = writeRecord(&r, nowSeconds(&now))) == 0) arm4_remove_open(open[i]);
  }
  free(open);
  if (rc == 0) arm4_remove_instance(handle);
  return rc;
}

arm_error_t arm_stop_application(arm_app_start_handle_t app_handle, arm_int32_t flags,
                                 const arm_buffer4_t* buffer4) {
  (void)flags;
  enter();
  arm_error_t rc = g_settings.fail[ARM4_CALL_STOP_APPLICATION];
  if (rc == 0) rc = stopApplication(app_handle, buffer4);
  return leave(rc);
}

/* --- transactions ----------------------------------------------------------- */

static arm_error_t registerTransaction(const arm_id_t* appId, const char* name,
                                       const arm_id_t* input, const arm_buffer4_t* buffer4,
                                       arm_id_t* out) {
  if (appId == NULL || name == NULL || out == NULL) return ARM4_ERR_NULL_ARGUMENT;
  arm_error_t rc = checkBuffer(buffer4);
  if (rc != 0) return rc;
  const struct arm4_app* app = arm4_find_app(appId);
  if (app == NULL) return ARM4_ERR_UNKNOWN_APP_ID;
  if ((rc = arm4_check_name(name, app->charset, 0)) != 0) return rc;
  arm_id_t id;
  if (input != NULL)
    id = *input;
  else
    arm4_tran_id(appId, name, &id);
  const struct arm4_tran* tran = arm4_find_tran(&id);
  if (tran != NULL) {
    /* An existing id is accepted only for the same application and name, and then nothing changes. */
    if (!sameId(&tran->app_id, appId) || strcmp(tran->name, name) != 0)
      return ARM4_ERR_UNKNOWN_TRAN_ID;
  } else if (arm4_add_tran(&id, appId, name) == NULL) {
    return ARM4_ERR_NO_MEMORY;
  }
  *out = id;
  return 0;
}

arm_error_t arm_register_transaction(const arm_id_t* app_id, const arm_char_t* tran_name,
                                     const arm_id_t* input_tran_id, arm_int32_t flags,
                                     const arm_buffer4_t* buffer4, arm_id_t* output_tran_id) {
  (void)flags;
  enter();
  arm_error_t rc = g_settings.fail[ARM4_CALL_REGISTER_TRANSACTION];
  if (rc == 0) rc = registerTransaction(app_id, tran_name, input_tran_id, buffer4, output_tran_id);
  return leave(rc);
}

static arm_error_t startTransaction(arm_app_start_handle_t appHandle, const arm_id_t* tranId,
                                    const arm_correlator_t* parent, const arm_buffer4_t* buffer4,
                                    arm_tran_start_handle_t* out, arm_correlator_t* current) {
  if (tranId == NULL || out == NULL) return ARM4_ERR_NULL_ARGUMENT;
  arm_error_t rc = checkBuffer(buffer4);
  if (rc != 0) return rc;
  const struct arm4_instance* instance = arm4_find_instance(appHandle);
  if (instance == NULL) return ARM4_ERR_UNKNOWN_APP_HANDLE;
  const struct arm4_tran* tran = arm4_find_tran(tranId);
  /* The transaction must be registered under the application this instance was started from. */
  if (tran == NULL || !sameId(&tran->app_id, &instance->app_id)) return ARM4_ERR_UNKNOWN_TRAN_ID;
  struct arm4_correlation up;
  /* The parent is decoded before anything changes, so a foreign correlator fails the call with no
     effect. */
  if (parent != NULL && (rc = arm4_correlator_decode(parent, &up)) != 0) return rc;
  /* Room for the open entry is reserved before the record is written, so a lack of memory is
     reported while the file is still untouched. */
  if ((rc = arm4_reserve_open()) != 0) return rc;

  const int64_t handle = arm4_next_handle();
  struct arm4_correlation self;
  arm4_own_correlator(handle, self.own);
  /* A child takes its parent's root and instance root; a transaction without a parent is its own
     root. Example: A starts with no parent as handle H, so its root is own(H) and its instance
     root is H. B, started with A's correlator, gets root own(H), instance root H, and A's own text
     as its parent field. */
  if (parent != NULL) {
    memcpy(self.root, up.root, sizeof self.root);
    self.instance_root = up.instance_root;
  } else {
    memcpy(self.root, self.own, sizeof self.root);
    self.instance_root = handle;
  }
  struct timespec now;
  const int64_t seconds = nowSeconds(&now);
  struct arm4_record r;
  /* The fields are positional: handle, application, group, instance, host address, host name,
     transaction, flags, an empty field, seconds, nanoseconds, root, parent, own, instance root.
     Reordering them changes what a reader of the file sees. */
  arm4_record_begin(&r, "start");
  arm4_record_int(&r, handle);
  arm4_record_text(&r, instance->app_name);
  arm4_record_text(&r, instance->group);
  arm4_record_text(&r, instance->instance);
  arm4_record_text(&r, arm4_host_address());
  arm4_record_text(&r, arm4_host_name());
  arm4_record_text(&r, tran->name);
  arm4_record_int(&r, 0);  /* flags */
  arm4_record_text(&r, "");
  arm4_record_int(&r, seconds);
  arm4_record_int(&r, now.tv_nsec);
  arm4_record_text(&r, self.root);
  arm4_record_text(&r, parent != NULL ? up.own : "");
  arm4_record_text(&r, self.own);
  arm4_record_int(&r, self.instance_root);
  arm4_record_end(&r);
  /* On a failed write nothing is added, so the handle stays unknown to stop and the caller's
     outputs are untouched. */
  if ((rc = writeRecord(&r, seconds)) != 0) return rc;

  arm4_add_open(handle, appHandle);
  *out = handle;
  /* The correlator is encoded only on success, from the same values the record was written with. */
  if (current != NULL) arm4_correlator_encode(&self, current);
  return 0;
}

arm_error_t arm_start_transaction(arm_app_start_handle_t app_handle, const arm_id_t* tran_id,
                                  const arm_correlator_t* parent_correlator, arm_int32_t flags,
                                  const arm_buffer4_t* buffer4,
                                  arm_tran_start_handle_t* tran_handle,
                                  arm_correlator_t* current_correlator) {
  (void)flags;
  enter();
  arm_error_t rc = g_settings.fail[ARM4_CALL_START_TRANSACTION];
  if (rc == 0)
    rc = startTransaction(app_handle, tran_id, parent_correlator, buffer4, tran_handle,
                          current_correlator);
  return leave(rc);
}

static arm_error_t stopTransaction(arm_tran_start_handle_t handle, arm_status_t status,
                                   const arm_buffer4_t* buffer4) {
  arm_error_t rc = checkBuffer(buffer4);
  if (rc != 0) return rc;
  /* The status must lie between ARM_STATUS_GOOD and ARM_STATUS_UNKNOWN, 0 to 3, and is checked
     before the handle. */
  if (status < ARM_STATUS_GOOD || status > ARM_STATUS_UNKNOWN) return ARM4_ERR_BAD_STATUS;
  if (arm4_find_open(handle) == NULL) return ARM4_ERR_UNKNOWN_TRAN_HANDLE;
  struct timespec now;
  const int64_t seconds = nowSeconds(&now);
  struct arm4_record r;
  arm4_record_begin(&r, "stop");
  arm4_record_int(&r, handle);
  arm4_record_int(&r, status);
  arm4_record_int(&r, seconds);
  arm4_record_int(&r, now.tv_nsec);
  arm4_record_end(&r);
  if ((rc = writeRecord(&r, seconds)) != 0) return rc;
  /* Removal right after the write makes a second stop of the same handle fail with
     ARM4_ERR_UNKNOWN_TRAN_HANDLE. */
  arm4_remove_open(handle);
  return 0;
}

arm_error_t arm_stop_transaction(arm_tran_start_handle_t tran_handle, arm_status_t tran_status,
                                 arm_int32_t flags, const arm_buffer4_t* buffer4) {
  (void)flags;
  enter();
  arm_error_t rc = g_settings.fail[ARM4_CALL_STOP_TRANSACTION];
  if (rc == 0) rc = stopTransaction(tran_handle, tran_status, buffer4);
  return leave(rc);
}

/* --- messages --------------------------------------------------------------- */

static const struct {
  arm_error_t code;
  const char* text;
} kMessages[] = {
    {ARM4_ERR_NULL_ARGUMENT, "A required pointer argument is null"},
    {ARM4_ERR_UNKNOWN_APP_ID, "The application identifier is not registered, or stands for another name"},
    {ARM4_ERR_UNKNOWN_TRAN_ID, "The transaction identifier is not registered in this application, or stands for another name"},
    {ARM4_ERR_UNKNOWN_APP_HANDLE, "The application start handle is not of a started application"},
    {ARM4_ERR_UNKNOWN_TRAN_HANDLE, "The transaction start handle is not of an open transaction"},
    {ARM4_ERR_BAD_NAME, "A name is empty, longer than 255 bytes, not in its character set, or holds ^, <, > or a control character"},
    {ARM4_ERR_BAD_CHARSET, "The character set is neither 3 (US-ASCII) nor 106 (UTF-8)"},
    {ARM4_ERR_BAD_CORRELATOR, "The parent correlator was not made by this library"},
    {ARM4_ERR_BAD_STATUS, "The transaction status is not 0, 1, 2 or 3"},
    {ARM4_ERR_BAD_BUFFER, "The buffer has a negative count or no sub-buffer array"},
    {ARM4_ERR_NO_DATA_DIR, "No ARM data folder: set ARM4_DATA_DIR or BRENWICK_HOME to an existing folder"},
    {ARM4_ERR_WRITE_FAILED, "The record could not be written whole to the ARM data file"},
    {ARM4_ERR_NO_MEMORY, "Not enough memory"},
    {ARM4_ERR_INJECTED, "The call failed because ARM4_FAIL names it"},
    {ARM4_ERR_NO_MESSAGE, "The library has no message for that code"},
};

static arm_error_t errorMessage(arm_charset_t charset, arm_error_t code, arm_char_t* msg) {
  if (msg == NULL) return ARM4_ERR_NULL_ARGUMENT;
  /* The text is emptied first, so every failure after the null check leaves an empty text. */
  msg[0] = '\0';
  if (charset != ARM_CHARSET_ASCII && charset != ARM_CHARSET_UTF8) return ARM4_ERR_BAD_CHARSET;
  for (size_t i = 0; i < sizeof kMessages / sizeof kMessages[0]; ++i) {
    if (kMessages[i].code == code) {
      /* snprintf cuts a text to 255 bytes plus the terminator, the size of arm_message_buffer_t. */
      snprintf(msg, ARM_MSG_BUFFER_LENGTH, "%s", kMessages[i].text);
      return 0;
    }
  }
  return ARM4_ERR_NO_MESSAGE;
}

arm_error_t arm_get_error_message(arm_charset_t charset, arm_error_t code,
                                  arm_message_buffer_t msg) {
  enter();
  /* Even this call can be made to fail by ARM4_FAIL. */
  arm_error_t rc = g_settings.fail[ARM4_CALL_GET_ERROR_MESSAGE];
  if (rc == 0) rc = errorMessage(charset, code, msg);
  return leave(rc);
}

/* --- test seams ------------------------------------------------------------- */

void arm4_test_reset(void) {
  /* Identity is not set again: the process id, seed, host values and handle counter carry over, so
     handles keep rising across resets. */
  enter();
  arm4_writer_close();
  arm4_registry_clear();
  arm4_settings_load(&g_settings);
  leave(0);
}

void arm4_test_set_clock(int64_t seconds, int32_t nanoseconds) {
  enter();
  arm4_clock_fix(seconds, nanoseconds);
  leave(0);
}

void arm4_test_clear_clock(void) {
  enter();
  arm4_clock_release();
  leave(0);
}

size_t arm4_test_current_file(char* buffer, size_t size) {
  enter();
  const char* path = arm4_writer_path();
  const size_t length = strlen(path);
  /* As with snprintf, the full path length is returned even when the copy is cut, and a size of 0
     only asks for the length. */
  if (size > 0) snprintf(buffer, size, "%s", path);
  leave(0);
  return length;
}
