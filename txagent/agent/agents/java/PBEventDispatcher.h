// The Z6PBEVENT event dispatcher thread.
#pragma once

#include <pthread.h>

// The thread's routine: pushes every event of a PBEventRequest worker to the
// open Z6PBEVENT requests until its next() yields nothing. Returns 0.
int EventDispatcherThread();

// Whether the dispatcher was started; its handle when it was (tests join it).
bool pbEventDispatcherHandle(pthread_t* handle);
