// Predicates: what operations 0 and 2 of the agent interface send to tell an
// agent which rows to select. The stubs know a predicate only by its
// transmit block (OGX_NCS_Thresholds_to_xmit_rep), which the predicate owns
// and keeps alive as long as itself.
#pragma once

#include <cstdint>

#include "OGX_AgentInterface.h"

// Statuses of the predicates.
enum : uint32_t {
  OGX_THRESHOLDS_FULL = 0x210102c0,
  OGX_THRESHOLD_VALUE_TOO_LONG = 0x21020009,
};

// The abstract predicate (the stubs' name for it).
class OGX_NCS_Thresholds {
 public:
  virtual ~OGX_NCS_Thresholds() = default;
  /// The block that is sent: the 8-byte header, then lastByte + 1 data bytes
  /// (none when the predicate has no block). Owned by the predicate.
  virtual const OGX_NCS_Thresholds_xmit* TransmitBlock() const = 0;
};
