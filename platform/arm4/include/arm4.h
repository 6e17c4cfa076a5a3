/* ARM 4.0 client library: the calls an instrumented application makes to
 * report its transactions. Every transaction event becomes one record in an
 * ARM data file that the transaction analyzer reads:
 *
 *   "<BOR>" fields joined by "^" "</EOR>\r\n"
 *
 * written with one write() on an O_APPEND descriptor under the library's
 * mutex, so records of several threads never interleave. Files are
 * "ARM_<process id>_<creation seconds>.dat" in the data folder, made with
 * their first record; a new file is begun once the current one is
 * ARM4_FILE_SECONDS old.
 *
 * Settings (environment, read once at the first call):
 *   ARM4_DATA_DIR      data folder; default $BRENWICK_HOME/agtqorm6/arm/log/yz6
 *   ARM4_FILE_SECONDS  age in seconds (1..600) at which a new file is begun; 300
 *   ARM4_FAIL          test seam: "name[=code],..." makes the named calls fail
 *
 * Every call returns 0 or a negative ARM4_ERR_* code. A failed call leaves
 * no part of a record in the file and changes nothing, except that a failing
 * arm_stop_application keeps the discards it wrote before. All calls are
 * thread-safe. Only the C library and POSIX are used. */
#ifndef ARM4_H
#define ARM4_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef int8_t arm_int8_t;
typedef int16_t arm_int16_t;
typedef int32_t arm_int32_t;
typedef int64_t arm_int64_t;
typedef uint8_t arm_uint8_t;
typedef uint32_t arm_uint32_t;
typedef uint64_t arm_uint64_t;
typedef char arm_char_t;

typedef arm_int32_t arm_error_t;
typedef arm_int32_t arm_status_t;
typedef arm_int32_t arm_charset_t;
typedef arm_int64_t arm_app_start_handle_t;
typedef arm_int64_t arm_tran_start_handle_t;

/* Application and transaction identifiers: a registration of the same name
 * (of a transaction: in the same application) gives the same identifier. */
typedef struct arm_id {
  union {
    arm_uint8_t uint8[16];
    arm_uint32_t uint32[4];
    arm_uint64_t uint64[2];
  } id_u;
} arm_id_t;

/* A correlator: opaque to callers. arm_start_transaction returns the
 * correlator of the started transaction; passed as the parent of another
 * start, it makes that transaction a child (same root and instance root). */
#define ARM_CORR_MAX_LENGTH 512
typedef struct arm_correlator {
  arm_char_t opaque[ARM_CORR_MAX_LENGTH];
} arm_correlator_t;

/* Optional data of a call: `count` sub-buffers, each starting with its
 * format number. Formats this library reads: ARM_SUBBUFFER_CHARSET, to
 * arm_register_application; others are ignored. */
typedef struct arm_subbuffer {
  arm_int32_t format;
} arm_subbuffer_t;

typedef struct arm_buffer4 {
  arm_int32_t count;
  arm_subbuffer_t** subbuffer_array;
} arm_buffer4_t;

#define ARM_SUBBUFFER_CHARSET 107
/* The character set of every name of the application: an IANA MIBenum. */
typedef struct arm_subbuffer_charset {
  arm_subbuffer_t header; /* format ARM_SUBBUFFER_CHARSET */
  arm_int32_t mibenum;
  arm_int32_t flags;
} arm_subbuffer_charset_t;

#define ARM_CHARSET_ASCII 3  /* US-ASCII */
#define ARM_CHARSET_UTF8 106 /* UTF-8, the default */

#define ARM_STATUS_GOOD 0
#define ARM_STATUS_ABORTED 1
#define ARM_STATUS_FAILED 2
#define ARM_STATUS_UNKNOWN 3

#define ARM_FLAG_NONE 0

#define ARM_MSG_BUFFER_LENGTH 256
typedef arm_char_t arm_message_buffer_t[ARM_MSG_BUFFER_LENGTH];

/* Names (application, transaction, group, instance): 1 to 255 bytes in the
 * application's character set, without "^", "<", ">" or control
 * characters. Group and instance may be null or empty. */
#define ARM4_NAME_MAX 255

/* Error codes; arm_get_error_message has a text for each of these and for
 * no other code. */
#define ARM4_ERR_NULL_ARGUMENT (-101)  /* a required pointer is null */
#define ARM4_ERR_UNKNOWN_APP_ID (-102)
#define ARM4_ERR_UNKNOWN_TRAN_ID (-103)
#define ARM4_ERR_UNKNOWN_APP_HANDLE (-104)
#define ARM4_ERR_UNKNOWN_TRAN_HANDLE (-105)
#define ARM4_ERR_BAD_NAME (-106)
#define ARM4_ERR_BAD_CHARSET (-107)
#define ARM4_ERR_BAD_CORRELATOR (-108) /* not a correlator of this library */
#define ARM4_ERR_BAD_STATUS (-109)     /* not 0..3 */
#define ARM4_ERR_BAD_BUFFER (-110)     /* negative count, or no array */
#define ARM4_ERR_NO_DATA_DIR (-111)    /* no data folder set, or not a folder */
#define ARM4_ERR_WRITE_FAILED (-112)   /* a record could not be written whole */
#define ARM4_ERR_NO_MEMORY (-113)
#define ARM4_ERR_INJECTED (-114)       /* ARM4_FAIL named the call without a code */
#define ARM4_ERR_NO_MESSAGE (-115)     /* arm_get_error_message: no text for the code */

/* Registers `app_name`; the identifier is written to *output_app_id. With
 * `input_app_id` the caller chooses the identifier (refused when it already
 * stands for another name). Writes nothing to the data file. */
arm_error_t arm_register_application(const arm_char_t* app_name, const arm_id_t* input_app_id,
                                     arm_int32_t flags, const arm_buffer4_t* buffer4,
                                     arm_id_t* output_app_id);
/* Undoes one registration; at the last one the application's transaction
 * registrations go too. */
arm_error_t arm_destroy_application(const arm_id_t* app_id, arm_int32_t flags,
                                    const arm_buffer4_t* buffer4);
/* Starts an instance of a registered application; group and instance name
 * it in the records of its transactions. Writes nothing. */
arm_error_t arm_start_application(const arm_id_t* app_id, const arm_char_t* app_group,
                                  const arm_char_t* app_instance, arm_int32_t flags,
                                  const arm_buffer4_t* buffer4,
                                  arm_app_start_handle_t* app_handle);
/* Writes a "discard" for each transaction of the instance still open, then
 * ends the instance. */
arm_error_t arm_stop_application(arm_app_start_handle_t app_handle, arm_int32_t flags,
                                 const arm_buffer4_t* buffer4);
arm_error_t arm_register_transaction(const arm_id_t* app_id, const arm_char_t* tran_name,
                                     const arm_id_t* input_tran_id, arm_int32_t flags,
                                     const arm_buffer4_t* buffer4, arm_id_t* output_tran_id);
/* Writes a "start" record. Start handles are unique across the processes of
 * the host. `parent_correlator` may be null; `current_correlator` may be
 * null when the caller needs none. */
arm_error_t arm_start_transaction(arm_app_start_handle_t app_handle, const arm_id_t* tran_id,
                                  const arm_correlator_t* parent_correlator, arm_int32_t flags,
                                  const arm_buffer4_t* buffer4,
                                  arm_tran_start_handle_t* tran_handle,
                                  arm_correlator_t* current_correlator);
/* Writes a "stop" record with `tran_status` (ARM_STATUS_*). On failure the
 * transaction stays open. */
arm_error_t arm_stop_transaction(arm_tran_start_handle_t tran_handle, arm_status_t tran_status,
                                 arm_int32_t flags, const arm_buffer4_t* buffer4);
/* The text of `code` in `charset` (3 or 106). ARM4_ERR_NO_MESSAGE, with an
 * empty text, for a code without one. */
arm_error_t arm_get_error_message(arm_charset_t charset, arm_error_t code,
                                  arm_message_buffer_t msg);

#ifdef __cplusplus
}
#endif

#endif /* ARM4_H */
