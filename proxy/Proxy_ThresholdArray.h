// The threshold array: up to ten (operator, column, value) triplets, kept in
// their transmit form.
#pragma once

#include <cstdint>

#include "OGX_Predicate.h"

// One 78-byte entry as sent: operator (int16, this machine's byte order),
// column (at most 11 characters, terminated), value (at most 63, terminated).
enum : uint32_t {
  OGX_THRESHOLD_ENTRY_SIZE = 78,
  OGX_THRESHOLD_MAX_ENTRIES = 10,
  OGX_THRESHOLD_COLUMN_FIELD = 12,
  OGX_THRESHOLD_VALUE_FIELD = 64,
  OGX_THRESHOLD_COLUMN_OFFSET = 2,
  OGX_THRESHOLD_VALUE_OFFSET = 14,
};
static_assert(OGX_THRESHOLD_VALUE_OFFSET + OGX_THRESHOLD_VALUE_FIELD == OGX_THRESHOLD_ENTRY_SIZE,
              "value ends the entry");
static_assert(sizeof(OGX_NCS_Thresholds_xmit) ==
                  8 + OGX_THRESHOLD_MAX_ENTRIES * OGX_THRESHOLD_ENTRY_SIZE,
              "header and ten entries");

class Proxy_ThresholdArray : public OGX_NCS_Thresholds {
 public:
  /// Empty: type 1, no entries, entry size 78, last byte 0.
  Proxy_ThresholdArray();

  /// Appends an entry: 0; OGX_THRESHOLDS_FULL with ten entries there;
  /// OGX_THRESHOLD_VALUE_TOO_LONG for a value over 63 characters. A longer
  /// column is cut to 11 characters. A refused entry changes nothing.
  [[nodiscard]] uint32_t AddThreshold(const char* column, int16_t op, const char* value);

  const OGX_NCS_Thresholds_xmit* TransmitBlock() const override { return &_block; }

 private:
  OGX_NCS_Thresholds_xmit _block;
};
