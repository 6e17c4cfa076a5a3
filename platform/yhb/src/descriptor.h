// Descriptor building and the conversions between cells and typed entries.
#pragma once

#include <vector>

#include "yhb.h"
#include "yhb_backend.h"

namespace yhb {

// A descriptor with one entry per column, data zeroed (blanks for 452, 1022).
void buildDescriptor(const std::vector<YHB_Column>& columns, YHB_Descriptor* out);

// A cell into an entry of the entry's type: texts blank padded (452, 1022)
// or cut to the maximum, integers little-endian, null as length 0.
void cellToEntry(const YHB_Cell& cell, YHB_Entry* entry);

// An input entry as a cell: padded texts lose their trailing blanks.
YHB_Cell entryToCell(const YHB_Entry& entry);

}  // namespace yhb
