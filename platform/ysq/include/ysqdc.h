// Host name of the general library.
#pragma once

#include <cstddef>

// The host name, terminated within `size`: 0, or -1 when it cannot be read or
// does not fit.
int YSQDC_GetHostName(char* buffer, size_t size);
