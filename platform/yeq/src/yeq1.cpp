/*
 * Hands an address back unchanged: checks the lengths, copies inLength bytes unless out is the
 * same record as in, and reports that length.
 */
#include "yeq1.h"

#include <cstring>

status__t YEQ1_QueryAddress(const socket__addr_t* in, uint32_t inLength, socket__addr_t* out,
                            uint32_t* outLength) {
  if (in == nullptr || out == nullptr || outLength == nullptr || inLength > sizeof *in ||
      *outLength < inLength)
    return socket__s_bad_length;
  if (out != in) memmove(out, in, inLength);
  *outLength = inLength;
  return 0;
}
