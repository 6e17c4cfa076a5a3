/*
 * Builds a descriptor whose entries point into per-column buffers held in the descriptor's own
 * storage, then copies values between those entries and cells. cellToEntry fills an entry's buffer
 * and entryToCell reads it back. Both rely on the type, maxLength and data that buildDescriptor
 * set. Both also rely on storage not being reassigned afterwards, because each data pointer aims
 * into it.
 */
#include "descriptor.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace yhb {

namespace {

// Types above 383 have their low bit cleared, so 453 and 452 share the base 452; types of 383 and
// below pass unchanged.
uint16_t baseType(uint16_t type) { return type > 383 ? static_cast<uint16_t>(type & ~1u) : type; }

bool blankFilled(uint16_t type) {
  uint16_t t = baseType(type);
  return t == YHB_CHAR || t == YHB_NCHAR;
}

// Higher bytes are dropped: 70000 (0x11170) written into 2 bytes keeps 0x1170, which reads back as
// 4464.
void putLittle(unsigned char* to, int64_t value, size_t bytes) {
  for (size_t i = 0; i < bytes; ++i) to[i] = static_cast<unsigned char>((static_cast<uint64_t>(value) >> (8 * i)) & 0xff);
}

int64_t getLittle(const unsigned char* from, size_t bytes) {
  uint64_t v = 0;
  for (size_t i = 0; i < bytes; ++i) v |= static_cast<uint64_t>(from[i]) << (8 * i);
  // Sign-extends from the top bit read, so the two bytes FF FF give -1, not 65535.
  if (bytes < 8 && bytes > 0 && (v >> (8 * bytes - 1)) & 1) v |= ~uint64_t(0) << (8 * bytes);
  return static_cast<int64_t>(v);
}

}  // namespace

void buildDescriptor(const std::vector<YHB_Column>& columns, YHB_Descriptor* out) {
  out->allocated = out->used = static_cast<uint16_t>(columns.size());
  out->entry.assign(columns.size(), YHB_Entry());
  out->storage.assign(columns.size(), {});
  for (size_t i = 0; i < columns.size(); ++i) {
    const YHB_Column& c = columns[i];
    YHB_Entry& e = out->entry[i];
    e.type = c.type;
    uint16_t base = baseType(c.type);
    // Integer widths come from the type, whatever length the column declares.
    e.maxLength = base == YHB_INTEGER ? 4 : base == YHB_SMALLINT ? 2 : c.length;
    // At least one byte, so that data points into a real buffer even for a zero-length column.
    out->storage[i].assign(std::max<size_t>(e.maxLength, 1), blankFilled(c.type) ? ' ' : 0);
    e.data = out->storage[i].data();
    e.length = blankFilled(c.type) ? e.maxLength : 0;
    // The name is cut to the size of the name array and is not zero-terminated.
    e.nameLength = static_cast<uint16_t>(std::min<size_t>(c.name.size(), sizeof(e.name)));
    std::memcpy(e.name, c.name.data(), e.nameLength);
  }
}

void cellToEntry(const YHB_Cell& cell, YHB_Entry* e) {
  uint16_t base = baseType(e->type);
  bool blanks = blankFilled(e->type);
  // The whole buffer is cleared first, so a shorter value leaves no bytes of the one before it.
  std::memset(e->data, blanks ? ' ' : 0, e->maxLength);
  if (cell.kind == YHB_Cell::kNull) {
    e->length = 0;
    return;
  }
  if (base == YHB_INTEGER || base == YHB_SMALLINT) {
    // A text cell is parsed in base 10; text that is not a number gives 0.
    int64_t v = cell.kind == YHB_Cell::kInteger ? cell.integer : std::strtoll(cell.bytes.c_str(), nullptr, 10);
    putLittle(e->data, v, e->maxLength);
    e->length = e->maxLength;
    return;
  }
  std::string bytes = cell.kind == YHB_Cell::kInteger ? std::to_string(cell.integer) : cell.bytes;
  size_t n = std::min<size_t>(bytes.size(), e->maxLength);
  std::memcpy(e->data, bytes.data(), n);
  // Blank-filled types report their full width, padding included.
  e->length = blanks ? e->maxLength : static_cast<uint16_t>(n);
}

YHB_Cell entryToCell(const YHB_Entry& e) {
  uint16_t base = baseType(e.type);
  if (base == YHB_INTEGER || base == YHB_SMALLINT) {
    return YHB_Cell::Integer(getLittle(e.data, base == YHB_INTEGER ? 4 : 2));
  }
  // The length is capped at maxLength, so an oversized length never reads past the buffer.
  size_t n = std::min(e.length, e.maxLength);
  std::string bytes(reinterpret_cast<const char*>(e.data), n);
  if (blankFilled(e.type)) {
    size_t end = bytes.find_last_not_of(' ');
    // When every byte is a blank, npos empties the string.
    bytes.erase(end == std::string::npos ? 0 : end + 1);
  }
  return YHB_Cell::Bytes(bytes);
}

}  // namespace yhb
