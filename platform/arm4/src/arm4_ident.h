/* Identifiers, handles, correlators and the local host's identity.
 * REQUIRES: the library's mutex, for the functions with state. */
#ifndef ARM4_IDENT_H
#define ARM4_IDENT_H

#include <stdint.h>

#include "arm4.h"

/* 32 hexadecimal characters and a terminator. */
#define ARM4_CORRELATOR_TEXT 33

/* The identifier of an application name, and of a transaction name in an
 * application: the same text always gives the same identifier. */
void arm4_app_id(const char* name, arm_id_t* id);
void arm4_tran_id(const arm_id_t* app_id, const char* name, arm_id_t* id);

/* Learns the process id, a seed for correlators and the host's name and
 * address; again in a child after fork. */
void arm4_ident_init(void);
/* A new start handle: the process id above a counter, so that handles of
 * two processes never meet. Never 0. */
int64_t arm4_next_handle(void);
/* The own correlator text of the transaction `handle`. */
void arm4_own_correlator(int64_t handle, char out[ARM4_CORRELATOR_TEXT]);

/* The host name, and the local IPv4 address text (at most 15 characters,
 * "127.0.0.1" when no other is known without asking DNS). */
const char* arm4_host_name(void);
const char* arm4_host_address(void);

/* What a correlator of this library carries. */
struct arm4_correlation {
  char root[ARM4_CORRELATOR_TEXT];
  char own[ARM4_CORRELATOR_TEXT];
  int64_t instance_root; /* start handle of the root transaction */
};

void arm4_correlator_encode(const struct arm4_correlation* c, arm_correlator_t* out);
/* 0, or ARM4_ERR_BAD_CORRELATOR when `in` is not a correlator of this
 * library. */
arm_error_t arm4_correlator_decode(const arm_correlator_t* in, struct arm4_correlation* c);

#endif /* ARM4_IDENT_H */
