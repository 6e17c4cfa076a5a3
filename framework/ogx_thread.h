// Thread creation as the framework's pools obtain it, with a fault injector
// so that tests can reach the paths where workers cannot be started.
#pragma once

#include <pthread.h>

namespace ogx {

// pthread_create with default attributes, unless a failure is injected:
// then EAGAIN and no thread.
int createThread(pthread_t* thread, void* (*start)(void*), void* arg);

// Tests: the next `count` createThread calls fail (a negative count: all of
// them until the next call); 0 ends the injection.
void failThreadCreations(int count);

}  // namespace ogx
