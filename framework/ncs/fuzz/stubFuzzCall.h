// What a stub fuzz call answered, and a check the harnesses share. An
// input's first byte picks the operation, the second the sender's data
// representation (little-endian ASCII, big-endian ASCII, big-endian
// EBCDIC); the rest is the request body (see stubFuzzServer.h).
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

#include "qxe1.h"
#include "yrp.h"

struct StubOutcome {
  bool raised = false;
  status__t status = 0;  // raised or set by the stub
  std::string reply;     // the reply body when the stub answered
};

// True when `text` ends within `field` bytes.
inline bool terminatedWithin(const char* text, size_t field) { return text != nullptr && strnlen(text, field) < field; }
