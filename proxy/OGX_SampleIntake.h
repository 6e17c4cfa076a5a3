// Intake of sampled rows: the receive conversion that the proxy interface's
// Sample stub calls, and the column-wise translation of rows sent in another
// data representation.
#pragma once

#include <cstdint>

#include "OGX_ProxyInterface.h"

class DSTable;

enum : uint32_t {
  // Rows that arrive together are cut below this many bytes.
  OGX_SAMPLE_MAX_BYTES = 16777216,
  OGX_SAMPLE_CUT_BYTES = 16776704,
};

// Translates `rowCount` rows of `sourceRowSize` bytes, sent in the form of
// `label`, into `destination` rows of the larger of the source and the
// table's row size, column by column: a column that lies wholly inside the
// source row and holds its converted items is converted (copied as is for
// an internationalised node's UTF-8 columns); any other column gets its
// fill. Bytes outside every column are left as they are.
void OGX_NCS_TranslateSample(uint32_t label, const char* source, char* destination,
                             uint32_t rowCount, uint32_t sourceRowSize, const DSTable* table,
                             bool international);
