// Locks, the settings lock, the IPC type and the instance name of the hub
// client library.
#pragma once

#include <pthread.h>

// Takes or releases a mutex created with YQZ0_InitializeMutex; `owner` names
// the object on whose behalf the lock is taken (traced at fine detail). The
// mutex is an ordinary one, so condition waits may use it. 0 on success,
// else the error number (EINVAL for a null mutex).
int YQZA_GetLock(pthread_mutex_t* mutex, const void* owner);
int YQZA_ReleaseLock(pthread_mutex_t* mutex, const void* owner);

// The process-wide lock under which the transport settings are read once.
// Usable from load time on; start-up may initialise it again before any
// thread uses it.
pthread_mutex_t* YQZA_GetEnvVarsInitLock();

// Transport kind from the setting YQZA_DCH_IPCTYPE: 1 sockets (the default,
// also for an empty value), 2 LPC; any other number is returned as given so
// that the hub can refuse it.
int YQZA_GetIPCtype();

// The agent instance's name, empty when none. The text stays valid until the
// next YQZA_SetInstanceName.
const char* YQZA_GetInstanceName();
// Stores the name unchanged (at most 255 characters); null clears it.
void YQZA_SetInstanceName(const char* name);
