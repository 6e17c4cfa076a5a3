// Transmit forms of the predicates and the instruction block, as the agent
// interface's client stubs call them (declared in OGX_AgentInterface.h).
//
// OGX_NCS_Thresholds_to_xmit_rep hands out the predicate's own block; a null
// predicate, or a filter without a block, is sent as an empty threshold
// array (type 1, no entries, size 78, last byte 0), so a stub never reads
// through a null block.
//
// An instruction block is built by its sender as two reserved bytes, the
// text, its terminator and three zero bytes (OGX_INSTRUCTION_PADDING): the
// stub sends length + 1 bytes from the third byte on, where length is the
// text's length + 3, which OGX_NCS_Instructions_to_xmit_rep writes into the
// two reserved bytes in this machine's byte order. A null block is sent as a
// fixed block of four zero bytes.
#pragma once

#include <cstdint>

#include "OGX_AgentInterface.h"

enum : uint32_t { OGX_INSTRUCTION_PADDING = 3 };

// The fixed block sent for a missing predicate; never written.
const OGX_NCS_Thresholds_xmit* OGX_EmptyThresholdsBlock();
