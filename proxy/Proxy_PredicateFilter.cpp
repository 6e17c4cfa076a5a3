/*
 * Packs a compiled plan and its literals into one heap block: an 8-byte header of four 16-bit
 * fields in this machine's byte order (type, plan length, literal length, index of the last data
 * byte), then the plan bytes, the literal bytes and one zero byte. The constructor builds the
 * block once. TransmitBlock exposes it through the transmit-header type, and BlockSize derives its
 * length from the stored last index.
 */
#include "Proxy_PredicateFilter.h"

#include <cstring>
#include <new>

#include "qtr1.h"

QTR1_UNIT("ypzpfilt", "01.00");

namespace {
enum : uint32_t { kHeader = 8 };

// Keeps the low 16 bits of value; memcpy allows an unaligned destination.
void put16(uint8_t* at, uint32_t value) {
  uint16_t v = static_cast<uint16_t>(value);
  memcpy(at, &v, sizeof v);
}
}  // namespace

Proxy_PredicateFilter::Proxy_PredicateFilter(const void* plan, int32_t planLength,
                                             const void* literals, int32_t literalLength,
                                             uint16_t type) {
  QTR1_FUNCTION("Proxy_PredicateFilter::Proxy_PredicateFilter");
  // Capping each part at 32767 keeps the last index within 16 bits: 32767 + 32767 - 1 = 65533.
  bool valid = plan != nullptr && literals != nullptr && planLength >= 1 &&
               planLength <= static_cast<int32_t>(OGX_FILTER_MAX_PART) && literalLength >= 1 &&
               literalLength <= static_cast<int32_t>(OGX_FILTER_MAX_PART);
  // On a refused or failed construction _block stays null, so TransmitBlock returns null,
  // BlockSize returns 0 and the destructor's delete[] does nothing.
  if (!valid) {
    QTR1_TRACE_IF(QTR1_ERROR,
                  "*ERROR: predicate not created, specification invalid plan %p %d literals %p %d",
                  plan, planLength, literals, literalLength);
    QTR1_RETURN_VOID();
  }
  // One byte more than the header and data, as the block always had.
  uint32_t size = static_cast<uint32_t>(planLength + literalLength) + kHeader + 1;
  _block = new (std::nothrow) uint8_t[size];
  if (_block == nullptr) {
    QTR1_TRACE_IF(QTR1_ERROR, "*ERROR: Unble to allocate predicate info storage, size %d",
                  static_cast<int>(size));
    QTR1_RETURN_VOID();
  }
  // The last data byte is counted from the end of the header: a 5-byte plan and 3 literal bytes
  // give 7.
  uint32_t last = static_cast<uint32_t>(planLength + literalLength - 1);
  put16(_block, type);
  put16(_block + 2, static_cast<uint32_t>(planLength));
  put16(_block + 4, static_cast<uint32_t>(literalLength));
  put16(_block + 6, last);
  memcpy(_block + kHeader, plan, static_cast<size_t>(planLength));
  memcpy(_block + kHeader + planLength, literals, static_cast<size_t>(literalLength));
  _block[size - 1] = 0;
  QTR1_TRACE_IF(QTR1_DETAIL, "Filter type<%d>, planLen<%d> %p, litlen<%d> %p, last<%d>", type,
                planLength, plan, literalLength, literals, static_cast<int>(last));
  QTR1_RETURN_VOID();
}

Proxy_PredicateFilter::~Proxy_PredicateFilter() { delete[] _block; }

const OGX_NCS_Thresholds_xmit* Proxy_PredicateFilter::TransmitBlock() const {
  // The header fields lie where the struct has them; data past the
  // allocation is never read (the stubs read lastByte + 1 bytes).
  return reinterpret_cast<const OGX_NCS_Thresholds_xmit*>(_block);
}

uint32_t Proxy_PredicateFilter::BlockSize() const {
  if (_block == nullptr) return 0;
  uint16_t last;
  memcpy(&last, _block + 6, sizeof last);
  // With last 7 this gives 7 + 1 + 8 = 16, which leaves out the trailing zero byte of the 17
  // allocated.
  return uint32_t{last} + 1 + kHeader;
}
