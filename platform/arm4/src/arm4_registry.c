/*
 * Remembers registered applications, transactions and started instances in growable arrays that
 * are searched in order, and open transactions in an open-addressing hash table keyed by start
 * handle. Adding copies the ids and names into the arrays. Removing compacts an array in place, so
 * a pointer returned earlier may afterwards name a different entry. arm4_reserve_open must make
 * room before arm4_add_open is called, because adding only places the entry and never grows the
 * table.
 */
#include "arm4_registry.h"

#include <stdlib.h>
#include <string.h>

/* Applications, transactions and instances are few: arrays searched in
 * order. Open transactions may be many: a hash table by handle with linear
 * probing, kept at most half full. */

static struct arm4_app* g_apps;
static size_t g_appCount, g_appCapacity;
static struct arm4_tran* g_trans;
static size_t g_tranCount, g_tranCapacity;
static struct arm4_instance* g_instances;
static size_t g_instanceCount, g_instanceCapacity;

static struct arm4_open* g_open;
/* A handle of 0 marks a free slot, so no open transaction may have handle 0. Keeping the table at
   most half full means every probe reaches a free slot. */
static size_t g_openCount, g_openCapacity; /* capacity: 0 or a power of two */

static int sameId(const arm_id_t* a, const arm_id_t* b) {
  return memcmp(a->id_u.uint8, b->id_u.uint8, sizeof a->id_u.uint8) == 0;
}

static void copyName(char (*out)[ARM4_NAME_MAX + 1], const char* name) {
  /* A null name gives an empty string, and a longer name is cut to ARM4_NAME_MAX bytes; the array
     keeps room for the terminator. */
  const size_t n = name != NULL ? strnlen(name, ARM4_NAME_MAX) : 0;
  if (n > 0) memcpy(*out, name, n);
  (*out)[n] = '\0';
}

/* Makes room for one more element of `size` bytes in *array. */
static int grow(void** array, size_t* capacity, size_t count, size_t size) {
  if (count < *capacity) return 1;
  /* Capacity goes 0, 8, 16, 32 and so on. When realloc fails, the old array and its capacity stay
     as they were. */
  const size_t wanted = *capacity == 0 ? 8 : *capacity * 2;
  void* bigger = realloc(*array, wanted * size);
  if (bigger == NULL) return 0;
  *array = bigger;
  *capacity = wanted;
  return 1;
}

void arm4_registry_clear(void) {
  free(g_apps);
  free(g_trans);
  free(g_instances);
  free(g_open);
  g_apps = NULL;
  g_trans = NULL;
  g_instances = NULL;
  g_open = NULL;
  g_appCount = g_appCapacity = g_tranCount = g_tranCapacity = 0;
  g_instanceCount = g_instanceCapacity = g_openCount = g_openCapacity = 0;
}

struct arm4_app* arm4_find_app(const arm_id_t* id) {
  for (size_t i = 0; i < g_appCount; ++i)
    if (sameId(&g_apps[i].id, id)) return &g_apps[i];
  return NULL;
}

struct arm4_app* arm4_add_app(const arm_id_t* id, const char* name, int32_t charset) {
  if (!grow((void**)&g_apps, &g_appCapacity, g_appCount, sizeof *g_apps)) return NULL;
  struct arm4_app* app = &g_apps[g_appCount++];
  app->id = *id;
  copyName(&app->name, name);
  app->charset = charset;
  app->registrations = 1;
  return app;
}

void arm4_remove_app(const arm_id_t* id) {
  /* The application's transactions are removed first, then the application itself. Both loops
     compact while keeping order, so later entries shift down. */
  size_t kept = 0;
  for (size_t i = 0; i < g_tranCount; ++i)
    if (!sameId(&g_trans[i].app_id, id)) g_trans[kept++] = g_trans[i];
  g_tranCount = kept;
  kept = 0;
  for (size_t i = 0; i < g_appCount; ++i)
    if (!sameId(&g_apps[i].id, id)) g_apps[kept++] = g_apps[i];
  g_appCount = kept;
}

struct arm4_tran* arm4_find_tran(const arm_id_t* id) {
  for (size_t i = 0; i < g_tranCount; ++i)
    if (sameId(&g_trans[i].id, id)) return &g_trans[i];
  return NULL;
}

struct arm4_tran* arm4_add_tran(const arm_id_t* id, const arm_id_t* app_id, const char* name) {
  if (!grow((void**)&g_trans, &g_tranCapacity, g_tranCount, sizeof *g_trans)) return NULL;
  struct arm4_tran* tran = &g_trans[g_tranCount++];
  tran->id = *id;
  tran->app_id = *app_id;
  copyName(&tran->name, name);
  return tran;
}

struct arm4_instance* arm4_find_instance(int64_t handle) {
  for (size_t i = 0; i < g_instanceCount; ++i)
    if (g_instances[i].handle == handle) return &g_instances[i];
  return NULL;
}

struct arm4_instance* arm4_add_instance(int64_t handle) {
  if (!grow((void**)&g_instances, &g_instanceCapacity, g_instanceCount, sizeof *g_instances))
    return NULL;
  struct arm4_instance* instance = &g_instances[g_instanceCount++];
  /* Zeroing leaves empty strings and a zero app_id and charset until the caller fills them in. */
  memset(instance, 0, sizeof *instance);
  instance->handle = handle;
  return instance;
}

void arm4_remove_instance(int64_t handle) {
  size_t kept = 0;
  for (size_t i = 0; i < g_instanceCount; ++i)
    if (g_instances[i].handle != handle) g_instances[kept++] = g_instances[i];
  g_instanceCount = kept;
}

/* --- open transactions ---------------------------------------------------- */

static size_t slotOf(int64_t handle, size_t capacity) {
  uint64_t h = (uint64_t)handle * 0x9E3779B97F4A7C15u;
  /* Takes the bits of the product above the lowest 17 and masks them to the table size. The mask
     works only because the capacity is a power of two. */
  return (size_t)(h >> 17) & (capacity - 1);
}

static void place(struct arm4_open* table, size_t capacity, int64_t handle, int64_t app_handle) {
  size_t i = slotOf(handle, capacity);
  while (table[i].handle != 0) i = (i + 1) & (capacity - 1);
  table[i].handle = handle;
  table[i].app_handle = app_handle;
}

arm_error_t arm4_reserve_open(void) {
  /* Grows when one more entry would make the table more than half full. At capacity 64, 31 entries
     pass (32·2 = 64), but 32 entries force a table of 128. Every entry is placed again there,
     because a slot depends on the capacity. */
  if ((g_openCount + 1) * 2 <= g_openCapacity) return 0;
  const size_t capacity = g_openCapacity == 0 ? 64 : g_openCapacity * 2;
  struct arm4_open* table = calloc(capacity, sizeof *table);
  if (table == NULL) return ARM4_ERR_NO_MEMORY;
  for (size_t i = 0; i < g_openCapacity; ++i)
    if (g_open[i].handle != 0) place(table, capacity, g_open[i].handle, g_open[i].app_handle);
  free(g_open);
  g_open = table;
  g_openCapacity = capacity;
  return 0;
}

void arm4_add_open(int64_t handle, int64_t app_handle) {
  place(g_open, g_openCapacity, handle, app_handle);
  ++g_openCount;
}

static struct arm4_open* findSlot(int64_t handle) {
  if (g_openCapacity == 0 || handle == 0) return NULL;
  /* The loop ends because a half-full table always has a free slot. Reaching a free slot before
     the handle means the handle is absent. */
  for (size_t i = slotOf(handle, g_openCapacity);; i = (i + 1) & (g_openCapacity - 1)) {
    if (g_open[i].handle == handle) return &g_open[i];
    if (g_open[i].handle == 0) return NULL;
  }
}

const struct arm4_open* arm4_find_open(int64_t handle) { return findSlot(handle); }

void arm4_remove_open(int64_t handle) {
  struct arm4_open* slot = findSlot(handle);
  if (slot == NULL) return;
  const size_t mask = g_openCapacity - 1;
  size_t hole = (size_t)(slot - g_open);
  g_open[hole].handle = 0;
  --g_openCount;
  /* Backward shift: every entry after the hole whose home slot does not lie
   * between the hole and itself moves into the hole. */
  for (size_t i = (hole + 1) & mask; g_open[i].handle != 0; i = (i + 1) & mask) {
    const size_t home = slotOf(g_open[i].handle, g_openCapacity);
    /* An entry stays when its home slot lies cyclically in (hole, i]. Without wrap, with hole 2
       and i 4, home 3 stays and home 1 moves into 2. With wrap at capacity 8, hole 6 and i 0, home
       7 stays and home 5 moves into 6. This keeps every entry reachable from its home with no free
       slot in between. */
    const int stays = hole <= i ? (hole < home && home <= i) : (hole < home || home <= i);
    if (stays) continue;
    g_open[hole] = g_open[i];
    g_open[i].handle = 0;
    hole = i;
  }
}

arm_error_t arm4_open_of(int64_t app_handle, int64_t** handles, size_t* count) {
  *handles = NULL;
  *count = 0;
  size_t n = 0;
  /* Counts first so the array is allocated at its exact size. With no match nothing is allocated
     and *handles stays null. The result follows slot order, not the order of adding. */
  for (size_t i = 0; i < g_openCapacity; ++i)
    n += g_open[i].handle != 0 && g_open[i].app_handle == app_handle;
  if (n == 0) return 0;
  int64_t* list = malloc(n * sizeof *list);
  if (list == NULL) return ARM4_ERR_NO_MEMORY;
  for (size_t i = 0; i < g_openCapacity; ++i)
    if (g_open[i].handle != 0 && g_open[i].app_handle == app_handle) list[(*count)++] = g_open[i].handle;
  *handles = list;
  return 0;
}
