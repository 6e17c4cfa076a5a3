// Source names as the hub keeps them: at most DCH_SOURCENAME_MAX
// characters, cut from the left so that the distinguishing end survives.
#pragma once

#include <string>

#include "qtr1.h"

// Cuts `source` to its last DCH_SOURCENAME_MAX characters, with the two
// warnings (traced under `entry` when `mask` holds QTR1_ERROR).
void keepSourceRight(QTR1_Entry* entry, unsigned mask, std::string* source);

// A provider's source name with the agent's instance name (product item
// 33) and "_" before it, unless it already begins with it, then cut as
// keepSourceRight does; without prefixing, a long name is cut with a single
// warning. `tracePrefixing` adds the flow line that names the prefix.
std::string instanceSourceName(QTR1_Entry* entry, unsigned mask, std::string source, bool tracePrefixing);
