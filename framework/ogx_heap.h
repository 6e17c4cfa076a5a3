// The general heap as the framework's pools and arrays obtain it, with a
// fault injector so that tests can reach the out-of-memory paths.
#pragma once

#include <cstddef>

namespace ogx {

// malloc and free, unless a failure is injected.
void* heapAlloc(size_t size);
void heapFree(void* p);

// Tests: the next `count` heapAlloc calls return null (a negative count: all
// of them until the next call); 0 ends the injection.
void failHeapAllocations(int count);

}  // namespace ogx
