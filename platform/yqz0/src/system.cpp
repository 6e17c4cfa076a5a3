// Threads, mutexes, dumps, the time text and the checksum.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "qkv1.h"
#include "qtr1.h"
#include "yqz0.h"

QTR1_UNIT("yqz0", "06.10");

// Uses default attributes; returns the pthread result, 0 on success, or -1 for a null mutex.
int YQZ0_InitializeMutex(pthread_mutex_t* mutex) {
  if (!mutex) return -1;
  return pthread_mutex_init(mutex, nullptr);
}

int YQZ0_InitializeCondVar(pthread_cond_t* cond) {
  if (!cond) return -1;
  return pthread_cond_init(cond, nullptr);
}

// Starts routine(arg) as a detached or joinable thread. Returns 0 and stores the thread id in id
// when one is given; returns the pthread_create error number on failure, or -1 for a null routine
// or an attribute failure.
int YQZ0_CreateThread(void* (*routine)(void*), void* arg, int detached, pthread_t* id) {
  QTR1_FUNCTION("YQZ0_CreateThread");
  if (!routine) QTR1_RETURN(-1);
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) QTR1_RETURN(-1);
  pthread_attr_setdetachstate(&attr, detached ? PTHREAD_CREATE_DETACHED : PTHREAD_CREATE_JOINABLE);
  pthread_t thread;
  const int rc = pthread_create(&thread, &attr, routine, arg);
  // The attribute object is no longer needed once creation has been tried, whether or not it
  // worked.
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    QTR1_TRACE_IF(QTR1_ERROR, "Error: pthread_create failed. rc=%d", rc);
    QTR1_RETURN(rc);
  }
  if (id) *id = thread;
  QTR1_RETURN(0);
}

void YQZ0_PrintDump(const void* data, int offset, int length) {
  QTR1_FUNCTION("YQZ0_PrintDump");
  // Traces length bytes starting offset bytes into data, titled with the length and start address;
  // nothing is traced for a negative offset or an empty length.
  if (!data || offset < 0 || length <= 0) return;
  char title[64];
  snprintf(title, sizeof title, "Dump of %d bytes @%p", length,
           static_cast<const char*>(data) + offset);
  QTR1_Dump(&qtr1_entry, title, static_cast<const char*>(data) + offset, static_cast<size_t>(length));
  (void)qtr1_mask;
}

// Writes the local time as the year modulo 1000 in 3 digits, then month, day, hour, minute and
// second in 2 digits each, then "000". 1700000000 in UTC gives "1231114221320000", since tm_year
// 123 counts from 1900. size must exceed YQZ0_TIME_TEXT.
int YQZ0_BrenwickTimeToString(time_t seconds, char* buffer, int size) {
  if (!buffer || size < YQZ0_TIME_TEXT + 1) return -1;
  struct tm t;
  if (!localtime_r(&seconds, &t)) return -1;
  snprintf(buffer, static_cast<size_t>(size), "%03d%02d%02d%02d%02d%02d000", t.tm_year % 1000,
           t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
  return 0;
}

// The text is malloc'd and the caller frees it; the clock is QKV1_GetTime, which tests can set.
// Returns null on failure.
char* YQZ0_GetBrenwickTime(int) {
  char* text = static_cast<char*>(malloc(YQZ0_TIME_TEXT + 1));
  if (!text) return nullptr;
  if (YQZ0_BrenwickTimeToString(QKV1_GetTime(), text, YQZ0_TIME_TEXT + 1) != 0) {
    free(text);
    return nullptr;
  }
  return text;
}

// CRC-16 with polynomial 0x1021, start value 0xFFFF, most significant bit first and no final XOR;
// "123456789" gives 0x29B1. Null bytes or a length of 0 or less return 0xFFFF. The third argument
// is ignored.
uint16_t YQZ0_ComputeCheckSum(const void* bytes, int length, int) {
  uint16_t crc = 0xFFFF;
  const auto* p = static_cast<const unsigned char*>(bytes);
  for (int i = 0; p && i < length; ++i) {
    crc = static_cast<uint16_t>(crc ^ (p[i] << 8));
    for (int bit = 0; bit < 8; ++bit)
      crc = (crc & 0x8000) ? static_cast<uint16_t>((crc << 1) ^ 0x1021) : static_cast<uint16_t>(crc << 1);
  }
  return crc;
}
