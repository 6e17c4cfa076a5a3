/* What the library remembers between calls: registered applications and
 * transactions, started application instances, and open transactions.
 * REQUIRES: the library's mutex, for every function. Pointers returned stay
 * valid until the next call that adds or removes an entry of that kind. */
#ifndef ARM4_REGISTRY_H
#define ARM4_REGISTRY_H

#include <stddef.h>
#include <stdint.h>

#include "arm4.h"

struct arm4_app {
  arm_id_t id;
  char name[ARM4_NAME_MAX + 1];
  int32_t charset;
  int32_t registrations;
};

struct arm4_tran {
  arm_id_t id;
  arm_id_t app_id;
  char name[ARM4_NAME_MAX + 1];
};

/* A started application; it keeps its own copy of what its records need. */
struct arm4_instance {
  int64_t handle;
  arm_id_t app_id;
  int32_t charset;
  char app_name[ARM4_NAME_MAX + 1];
  char group[ARM4_NAME_MAX + 1];
  char instance[ARM4_NAME_MAX + 1];
};

struct arm4_open {
  int64_t handle; /* 0: free slot */
  int64_t app_handle;
};

/* Forgets everything. */
void arm4_registry_clear(void);

struct arm4_app* arm4_find_app(const arm_id_t* id);
/* Null without memory. */
struct arm4_app* arm4_add_app(const arm_id_t* id, const char* name, int32_t charset);
/* Removes the application and its transactions. */
void arm4_remove_app(const arm_id_t* id);

struct arm4_tran* arm4_find_tran(const arm_id_t* id);
struct arm4_tran* arm4_add_tran(const arm_id_t* id, const arm_id_t* app_id, const char* name);

struct arm4_instance* arm4_find_instance(int64_t handle);
struct arm4_instance* arm4_add_instance(int64_t handle);
void arm4_remove_instance(int64_t handle);

/* Makes room for one more open transaction, so that arm4_add_open after a
 * record was written cannot fail. 0 or ARM4_ERR_NO_MEMORY. */
arm_error_t arm4_reserve_open(void);
void arm4_add_open(int64_t handle, int64_t app_handle);
const struct arm4_open* arm4_find_open(int64_t handle);
void arm4_remove_open(int64_t handle);
/* The handles of the instance's open transactions, in a malloc'd array the
 * caller frees (null when there are none). 0 or ARM4_ERR_NO_MEMORY. */
arm_error_t arm4_open_of(int64_t app_handle, int64_t** handles, size_t* count);

#endif /* ARM4_REGISTRY_H */
