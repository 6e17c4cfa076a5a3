// The predicate filter: a compiled plan and its literals, sent as one block
// of the 8-byte header followed by the plan bytes and then the literal bytes.
#pragma once

#include <cstdint>

#include "OGX_Predicate.h"

enum : uint32_t { OGX_FILTER_MAX_PART = 32767 };

class Proxy_PredicateFilter : public OGX_NCS_Thresholds {
 public:
  /// Copies plan and literals when both are given and both lengths lie in
  /// 1..32767; otherwise (or without memory) the filter has no block, which
  /// is traced at error level.
  Proxy_PredicateFilter(const void* plan, int32_t planLength, const void* literals,
                        int32_t literalLength, uint16_t type);
  ~Proxy_PredicateFilter() override;
  Proxy_PredicateFilter(const Proxy_PredicateFilter&) = delete;
  Proxy_PredicateFilter& operator=(const Proxy_PredicateFilter&) = delete;

  /// The block, or null when the filter has none. Only the header and
  /// lastByte + 1 data bytes are allocated.
  const OGX_NCS_Thresholds_xmit* TransmitBlock() const override;
  /// The header and the data bytes: plan length + literal length + 8 (0
  /// without a block).
  uint32_t BlockSize() const;

 private:
  uint8_t* _block = nullptr;
};
