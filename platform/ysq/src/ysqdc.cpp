/*
 * Copies the host name into the caller's buffer, or returns -1 with an emptied buffer when the
 * name is unavailable, empty or does not fit with its terminator.
 */
#include "ysqdc.h"

#include <cstring>
#include <unistd.h>

int YSQDC_GetHostName(char* buffer, size_t size) {
  if (buffer == nullptr || size == 0) return -1;
  char host[256];
  if (gethostname(host, sizeof host) != 0) {
    buffer[0] = '\0';
    return -1;
  }
  host[sizeof host - 1] = '\0';
  size_t n = strlen(host);
  if (n >= size || n == 0) {
    buffer[0] = '\0';
    return -1;
  }
  memcpy(buffer, host, n + 1);
  return 0;
}
