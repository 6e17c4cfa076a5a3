/*
 * Fills a fixed-size transmit block in place. The constructor zeroes it and fixes the type and
 * entry size. Each accepted AddThreshold call writes the next 78-byte entry and advances the entry
 * count (planLen) and the last-byte index, so the header always describes exactly the filled
 * entries.
 */
#include "Proxy_ThresholdArray.h"

#include <cstring>

#include "qtr1.h"

QTR1_UNIT("ypzthres", "01.00");

Proxy_ThresholdArray::Proxy_ThresholdArray() {
  memset(&_block, 0, sizeof _block);
  _block.type = 1;
  _block.litLen = OGX_THRESHOLD_ENTRY_SIZE;
}

uint32_t Proxy_ThresholdArray::AddThreshold(const char* column, int16_t op, const char* value) {
  QTR1_FUNCTION("Proxy_ThresholdArray::AddThreshold");
  if (column == nullptr) column = "";
  if (value == nullptr) value = "";
  // Capacity is checked first, so a full array reports OGX_THRESHOLDS_FULL even when the value is
  // also too long.
  if (_block.planLen >= OGX_THRESHOLD_MAX_ENTRIES) {
    QTR1_TRACE_IF(QTR1_FLOW, "Unable to add new triplet, exceeded max thresholds(%d)",
                  OGX_THRESHOLD_MAX_ENTRIES);
    QTR1_RETURN(uint32_t{OGX_THRESHOLDS_FULL});
  }
  size_t length = strlen(value);
  if (length > OGX_THRESHOLD_VALUE_FIELD - 1) {
    QTR1_TRACE_IF(QTR1_FLOW, "Threshold value too long, can't add to array filter.");
    QTR1_TRACE_IF(QTR1_FLOW, "Threshold: %s oper %d, len %d, %s", column, op,
                  static_cast<int>(length), value);
    QTR1_RETURN(uint32_t{OGX_THRESHOLD_VALUE_TOO_LONG});
  }
  QTR1_TRACE_IF(QTR1_DETAIL, "Adding Threshold: %s %d %s", column, op, value);
  uint8_t* entry = _block.entries + size_t{_block.planLen} * OGX_THRESHOLD_ENTRY_SIZE;
  // Zeroing first terminates column and value, since each copy stops short of its field's last
  // byte.
  memset(entry, 0, OGX_THRESHOLD_ENTRY_SIZE);
  memcpy(entry, &op, sizeof op);
  memcpy(entry + OGX_THRESHOLD_COLUMN_OFFSET, column,
         strnlen(column, OGX_THRESHOLD_COLUMN_FIELD - 1));
  memcpy(entry + OGX_THRESHOLD_VALUE_OFFSET, value, length);
  ++_block.planLen;
  // After three entries lastByte is 3 * 78 - 1 = 233.
  _block.lastByte = static_cast<uint16_t>(_block.planLen * OGX_THRESHOLD_ENTRY_SIZE - 1);
  QTR1_RETURN(uint32_t{0});
}
