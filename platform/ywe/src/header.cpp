/*
 * Copies a header's name, value and successor into a caller's descriptor; the pointers refer to
 * the header's own strings, not to copies.
 */
#include "header.h"

int YWE1_QueryHeader(uint32_t size, YWE1_HeaderDesc* desc, const YWE1_Header* header) {
  if (desc == nullptr || header == nullptr || size < sizeof *desc)
    return static_cast<int>(YWE1_ERR_ARGUMENT);
  desc->name = header->name.data();
  desc->nameLength = static_cast<uint32_t>(header->name.size());
  desc->value = header->value.data();
  desc->valueLength = static_cast<uint32_t>(header->value.size());
  desc->next = header->next;
  return 0;
}
