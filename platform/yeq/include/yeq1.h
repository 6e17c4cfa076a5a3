// Transport endpoints. For now one call: the translation of an RPC socket
// address that a gateway configuration may redirect. Without such a
// configuration every address is its own translation.
#pragma once

#include <cstdint>

#include "yrp.h"

// Translates `in` (`inLength` bytes) into `out` (capacity *outLength in,
// length out). The translation has the form of the input: same family and
// length. 0, or socket__s_bad_length when `out` has no room for it or the
// input is missing.
status__t YEQ1_QueryAddress(const socket__addr_t* in, uint32_t inLength, socket__addr_t* out,
                            uint32_t* outLength);
