// Locks, settings lock, IPC type and instance name.
#include "yqza.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "qkv1.h"
#include "qtr1.h"

QTR1_UNIT("vuvi", "06.10");

namespace {

pthread_mutex_t envVarsInitLock = PTHREAD_MUTEX_INITIALIZER;

std::mutex instanceLock;
char instanceName[256];

}  // namespace

// Returns the pthread error code, 0 when the lock is taken, or EINVAL for a null mutex. `owner`
// only appears in the traces.
int YQZA_GetLock(pthread_mutex_t* mutex, const void* owner) {
  QTR1_FUNCTION("YQZA_GetLock");
  if (!mutex) {
    QTR1_TRACE_IF(QTR1_ERROR, "Error: no mutex given, owner @%p", owner);
    QTR1_RETURN(EINVAL);
  }
  const int rc = pthread_mutex_lock(mutex);
  if (rc != 0) {
    QTR1_TRACE_IF(QTR1_ERROR, "Error: pthread_mutex_lock failed for @%p owner @%p rc=%d",
                  static_cast<void*>(mutex), owner, rc);
  } else {
    QTR1_TRACE_IF(QTR1_DETAIL, "Lock @%p taken for owner @%p", static_cast<void*>(mutex), owner);
  }
  QTR1_RETURN(rc);
}

int YQZA_ReleaseLock(pthread_mutex_t* mutex, const void* owner) {
  QTR1_FUNCTION("YQZA_ReleaseLock");
  if (!mutex) QTR1_RETURN(EINVAL);
  const int rc = pthread_mutex_unlock(mutex);
  if (rc != 0) {
    QTR1_TRACE_IF(QTR1_ERROR, "Error: pthread_mutex_unlock failed for @%p owner @%p rc=%d",
                  static_cast<void*>(mutex), owner, rc);
  } else {
    QTR1_TRACE_IF(QTR1_DETAIL, "Lock @%p released for owner @%p", static_cast<void*>(mutex), owner);
  }
  QTR1_RETURN(rc);
}

// Every caller gets the same static mutex, so setting up the environment variables is done by one
// thread at a time.
pthread_mutex_t* YQZA_GetEnvVarsInitLock() { return &envVarsInitLock; }

// An unset or empty variable gives 1; a text atoi cannot read gives 0.
int YQZA_GetIPCtype() {
  const char* text = QKV1_GetEnv("YQZA_DCH_IPCTYPE", 0);
  if (!text || !*text) return 1;
  return atoi(text);
}

// The pointer leads into one buffer shared by all threads, so a later YQZA_SetInstanceName changes
// what it shows.
const char* YQZA_GetInstanceName() {
  std::lock_guard<std::mutex> hold(instanceLock);
  return instanceName;
}

// A null name empties the text. Longer names are cut to 255 characters so the buffer always ends
// in a zero byte.
void YQZA_SetInstanceName(const char* name) {
  std::lock_guard<std::mutex> hold(instanceLock);
  if (!name) {
    instanceName[0] = '\0';
    return;
  }
  strncpy(instanceName, name, sizeof instanceName - 1);
  instanceName[sizeof instanceName - 1] = '\0';
}
