/*
 * Makes the identities the ARM calls hand out and write: 16-byte application and transaction
 * identifiers hashed from names, start handles built from the process id and a counter,
 * 32-character hex correlator texts, and the host name and IPv4 address learned once.
 * arm4_ident_init must run before any handle or correlator is made, since it sets the process id,
 * seed and host values those read; the ARM calls run it at first load and again in a forked child.
 * Correlators travel between calls packed into the first 76 bytes of an arm_correlator_t and are
 * checked when read back.
 */
#include "arm4_ident.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "arm4_record.h"

/* Shifted into the upper 32 bits of each handle, so handles of processes with different ids
   differ. */
static int64_t g_pid;
/* arm4_ident_init does not reset this, so a forked child continues its parent's count under its
   own process id. */
static uint32_t g_counter;
/* Mixed from the start time and the process id, it varies the second half of correlator texts
   between runs. */
static uint64_t g_seed;
static char g_hostName[ARM4_NAME_MAX + 1];
static char g_hostAddress[INET_ADDRSTRLEN];

static uint64_t mix(uint64_t x) {
  x += 0x9E3779B97F4A7C15u;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9u;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBu;
  return x ^ (x >> 31);
}

static uint64_t fnv1a(uint64_t hash, const void* data, size_t n) {
  const unsigned char* p = data;
  for (size_t i = 0; i < n; ++i) hash = (hash ^ p[i]) * 0x100000001B3u;
  return hash;
}

static void makeId(const void* prefix, size_t prefixLength, const char* name, arm_id_t* id) {
  /* Two differently started hashes of the same text fill the 16 bytes. */
  uint64_t a = fnv1a(0xCBF29CE484222325u, prefix, prefixLength);
  uint64_t b = fnv1a(0x84222325CBF29CE4u, prefix, prefixLength);
  a = fnv1a(a, name, strlen(name));
  b = fnv1a(b, name, strlen(name));
  id->id_u.uint64[0] = mix(a);
  id->id_u.uint64[1] = mix(b ^ a);
}

void arm4_app_id(const char* name, arm_id_t* id) { makeId("app", 3, name, id); }

void arm4_tran_id(const arm_id_t* app_id, const char* name, arm_id_t* id) {
  /* The application's 16 id bytes serve as the prefix, so one transaction name in two applications
     gives two ids; application ids use the prefix "app" instead. */
  makeId(app_id->id_u.uint8, sizeof app_id->id_u.uint8, name, id);
}

static void learnHostName(void) {
  char name[ARM4_NAME_MAX + 2];
  if (gethostname(name, sizeof name) != 0) name[0] = '\0';
  /* gethostname may leave a cut name unterminated, so the last byte is forced to end it. An empty
     name, or one too long for a name, then fails the check. */
  name[sizeof name - 1] = '\0';
  /* A host name that cannot stand in a record is not written. */
  if (arm4_check_name(name, ARM_CHARSET_ASCII, 0) != 0) strcpy(name, "localhost");
  strcpy(g_hostName, name);
}

/* The first IPv4 address of an interface that is up and not the loopback,
 * from the interface list: no name lookup. */
static void learnHostAddress(void) {
  /* The loopback address stays when the interface list cannot be read or holds no fitting address. */
  strcpy(g_hostAddress, "127.0.0.1");
  struct ifaddrs* list = NULL;
  if (getifaddrs(&list) != 0) return;
  for (const struct ifaddrs* a = list; a != NULL; a = a->ifa_next) {
    if (a->ifa_addr == NULL || a->ifa_addr->sa_family != AF_INET) continue;
    if ((a->ifa_flags & IFF_UP) == 0 || (a->ifa_flags & IFF_LOOPBACK) != 0) continue;
    const struct sockaddr_in* in = (const struct sockaddr_in*)(const void*)a->ifa_addr;
    char text[INET_ADDRSTRLEN];
    if (inet_ntop(AF_INET, &in->sin_addr, text, sizeof text) != NULL) {
      strcpy(g_hostAddress, text);
      break;
    }
  }
  freeifaddrs(list);
}

void arm4_ident_init(void) {
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  g_pid = (int64_t)getpid();
  g_seed = mix((uint64_t)now.tv_sec * 1000000000u + (uint64_t)now.tv_nsec) ^ mix((uint64_t)g_pid);
  learnHostName();
  learnHostAddress();
}

int64_t arm4_next_handle(void) {
  /* The counter skips 0 when it wraps, so the low half is never 0. Example: process id 0x10E1 and
     count 1 give handle 0x000010E100000001. */
  if (++g_counter == 0) ++g_counter;
  return (g_pid << 32) | (int64_t)g_counter;
}

static void hex64(uint64_t value, char* out) {
  static const char kDigits[] = "0123456789ABCDEF";
  /* Writes exactly 16 uppercase hex digits, most significant first, with no terminator. */
  for (int i = 15; i >= 0; --i, value >>= 4) out[i] = kDigits[value & 15];
}

void arm4_own_correlator(int64_t handle, char out[ARM4_CORRELATOR_TEXT]) {
  hex64((uint64_t)handle, out);
  /* The handle in hex followed by a seeded hash of it: 32 characters and a terminator. */
  hex64(mix(g_seed ^ (uint64_t)handle), out + 16);
  out[32] = '\0';
}

const char* arm4_host_name(void) { return g_hostName; }
const char* arm4_host_address(void) { return g_hostAddress; }

/* --- correlators ---------------------------------------------------------
 * bytes 0-1  length of what follows the header and the header (76), big-endian
 * bytes 2-3  "A4"
 * 4..35      root correlator text; 36..67 own correlator text
 * 68..75     instance root, big-endian */

enum { kCorrLength = 76, kRootAt = 4, kOwnAt = 36, kInstanceAt = 68 };

void arm4_correlator_encode(const struct arm4_correlation* c, arm_correlator_t* out) {
  unsigned char* p = (unsigned char*)out->opaque;
  /* The whole 512-byte buffer is zeroed, so the bytes past the 76 in use are 0. */
  memset(out->opaque, 0, sizeof out->opaque);
  p[0] = 0;
  p[1] = kCorrLength;
  p[2] = 'A';
  p[3] = '4';
  memcpy(p + kRootAt, c->root, 32);
  memcpy(p + kOwnAt, c->own, 32);
  /* Big-endian: instance root 0x000010E100000001 is stored as 00 00 10 E1 00 00 00 01. */
  for (int i = 0; i < 8; ++i) p[kInstanceAt + i] = (unsigned char)((uint64_t)c->instance_root >> (56 - 8 * i));
}

static int isHexText(const unsigned char* p) {
  for (int i = 0; i < 32; ++i)
    if (!((p[i] >= '0' && p[i] <= '9') || (p[i] >= 'A' && p[i] <= 'F'))) return 0;
  return 1;
}

arm_error_t arm4_correlator_decode(const arm_correlator_t* in, struct arm4_correlation* c) {
  const unsigned char* p = (const unsigned char*)in->opaque;
  if (p[0] != 0 || p[1] != kCorrLength || p[2] != 'A' || p[3] != '4' || !isHexText(p + kRootAt) ||
      !isHexText(p + kOwnAt))
    return ARM4_ERR_BAD_CORRELATOR;
  uint64_t root = 0;
  for (int i = 0; i < 8; ++i) root = (root << 8) | p[kInstanceAt + i];
  /* Handles from arm4_next_handle are above 0 for a positive process id, so 0 or a negative value
     marks a correlator not made here. */
  if ((int64_t)root <= 0) return ARM4_ERR_BAD_CORRELATOR;
  memcpy(c->root, p + kRootAt, 32);
  c->root[32] = '\0';
  memcpy(c->own, p + kOwnAt, 32);
  c->own[32] = '\0';
  c->instance_root = (int64_t)root;
  return 0;
}
