/*
 * Writes and reads stub bodies over a buffer the caller gives, each class keeping one running
 * offset that every field call moves forward through Room or Take, and those two raise before any
 * byte outside the buffer is touched. The reader compares the sender's label with the process
 * representation record, which is filled once on first use, and from that decides for each field
 * whether to swap integers and translate characters. Strings travel as a 16-bit length, the bytes,
 * then a NUL.
 */
#include "OGX_NcsWire.h"

#include <cstring>

#include "qkv1.h"

namespace {

YRPR1_Data g_repr;
QKV1_Once g_reprGate;

void initRepresentation(void*) {
  // The local label comes from rpc__local_label only when YRPR1_InitData returns nonzero; on zero
  // it keeps what InitData filled in.
  if (YRPR1_InitData(&g_repr) != 0) g_repr.localLabel = rpc__local_label;
}

}  // namespace

const YRPR1_Data& OGX_NcsRepresentation() {
  QKV1_InitializeOnce(&g_reprGate, initRepresentation, nullptr);
  return g_repr;
}

bool OGX_NcsSameLabel(uint32_t label) {
  // Only the low 16 bits of each label are compared; higher bits play no part.
  return (label & 0xffff) == (OGX_NcsRepresentation().localLabel & 0xffff);
}

void OGX_NcsRaise(uint32_t status) { QXE1__Raise(QXE1_Thread(), status); }

void OGX_NcsEbcdicToAscii(char* text, size_t n) {
  const uint8_t* table = OGX_NcsRepresentation().ebcdicToAscii;
  for (size_t i = 0; i < n; ++i) text[i] = static_cast<char>(table[static_cast<uint8_t>(text[i])]);
}

// ---- writer ---------------------------------------------------------------

uint8_t* OGX_NcsWriter::Room(size_t n) {
  // Tested as capacity minus offset so that a huge n cannot wrap a sum past the check; offset
  // never exceeds capacity.
  if (n > _capacity - _offset) OGX_NcsRaise(OGX_NCS_INVALID_BOUND);
  uint8_t* at = _body + _offset;
  _offset += n;
  return at;
}

void OGX_NcsWriter::Align(size_t n) {
  // Rounds up: offset 5 with n 4 gives 8, and offset 8 stays 8.
  size_t next = (_offset + n - 1) / n * n;
  if (next > _capacity) OGX_NcsRaise(OGX_NCS_INVALID_BOUND);
  // Padding goes on the wire too: it is written, never left as it was.
  memset(_body + _offset, 0, next - _offset);
  _offset = next;
}

void OGX_NcsWriter::U16(uint16_t value) { memcpy(Room(2), &value, 2); }
void OGX_NcsWriter::U32(uint32_t value) { memcpy(Room(4), &value, 4); }

void OGX_NcsWriter::Bytes(const void* data, size_t n) {
  if (n != 0) memcpy(Room(n), data, n);
}

void OGX_NcsWriter::String(const char* text, size_t capacity) {
  size_t n = text ? strnlen(text, capacity) : 0;
  // strnlen stops at capacity, so any text of capacity characters or more raises here.
  if (n >= capacity) OGX_NcsRaise(OGX_NCS_STRING_TOO_LONG);
  U16(static_cast<uint16_t>(n));
  // The length word leaves out the NUL but the NUL is sent: "abc" in a field of 8 writes 3, then
  // six bytes a, b, c and 0 after the length.
  uint8_t* at = Room(n + 1);
  if (n != 0) memcpy(at, text, n);
  at[n] = 0;
}

// ---- reader ---------------------------------------------------------------

OGX_NcsReader::OGX_NcsReader(const uint8_t* body, size_t length, uint32_t label)
    : _body(body), _length(length), _label(label) {
  uint32_t local = OGX_NcsRepresentation().localLabel;
  _swap = rpc__label_int(label) != rpc__label_int(local);
  _ebcdic = rpc__label_char(label) != rpc__label_char(local);
  _same = OGX_NcsSameLabel(label);
}

const uint8_t* OGX_NcsReader::Take(size_t n) {
  if (n > _length - _offset) OGX_NcsRaise(OGX_NCS_INVALID_BOUND);
  const uint8_t* at = _body + _offset;
  _offset += n;
  return at;
}

void OGX_NcsReader::Align(size_t n) {
  size_t next = (_offset + n - 1) / n * n;
  // Unlike the writer, the reader clamps at the end instead of raising, so the next Take is the
  // call that raises.
  _offset = next < _length ? next : _length;
}

uint16_t OGX_NcsReader::U16() {
  uint16_t v;
  memcpy(&v, Take(2), 2);
  return _swap ? static_cast<uint16_t>((v >> 8) | (v << 8)) : v;
}

uint32_t OGX_NcsReader::U32() {
  uint32_t v;
  memcpy(&v, Take(4), 4);
  return _swap ? __builtin_bswap32(v) : v;
}

void OGX_NcsReader::Bytes(void* destination, size_t n) {
  if (n != 0) memcpy(destination, Take(n), n);
}

void OGX_NcsReader::Chars(char* destination, size_t n) {
  Bytes(destination, n);
  if (_ebcdic) OGX_NcsEbcdicToAscii(destination, n);
}

size_t OGX_NcsReader::String(char* destination, size_t capacity) {
  uint16_t n = U16();
  if (n >= capacity) OGX_NcsRaise(OGX_NCS_STRING_TOO_LONG);
  // The sent NUL is consumed but not trusted; the terminator is written locally.
  const uint8_t* at = Take(size_t{n} + 1);
  memcpy(destination, at, n);
  destination[n] = 0;
  if (_ebcdic) OGX_NcsEbcdicToAscii(destination, n);
  return n;
}
