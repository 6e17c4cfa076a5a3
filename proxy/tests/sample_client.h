// Samples as an agent sends them to the proxy (operation 2), written in a
// chosen data representation, with rows made to a known pattern.
#pragma once

#include <cstdint>
#include <string>

#include "yrp.h"

// `rowCount` rows of `rowSize` bytes in the form of `label`: row r holds the
// int32 r + 1 at offset 0 (when the row has room) and then the letter
// 'A' + r % 26 in every further byte (in EBCDIC for an EBCDIC label).
std::string ProxySampleRows(uint32_t rowSize, uint32_t rowCount, uint32_t label);

// Sends `data` as ceil(size / 512) zero-padded chunks with the row size and
// count given (which may claim more than the chunks carry). The body is
// written in the form of `label`; the caller sets the handle's send label to
// match (YRP_TestSetSendLabel). 0 when a reply arrived, else the status
// raised; the manager's status in *status.
uint32_t ProxyCallSampleRows(handle_t h, uint32_t word0, uint32_t word1, int32_t rowSize,
                             int32_t rowCount, const std::string& data, uint32_t label,
                             int32_t* status);
