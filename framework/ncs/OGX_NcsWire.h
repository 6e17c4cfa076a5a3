// Body writer and reader of the agent and proxy interface stubs: the
// network data representation of NCS 1.5.1 (sender's label, alignment,
// strings, fixed and conformant arrays).
//
// Offsets and alignment count from the body's first byte (the byte after
// the packet's data offset). Neither class ever touches a byte outside the
// range it was given: a writer raises 0x1c000007 when a value would not fit
// its buffer, a reader raises 0x1c000007 when a field runs past the bytes
// that arrived and 0x1c010015 when a string has no room in its field.
// Raises are QXE1 frame exceptions.
#pragma once

#include <cstddef>
#include <cstdint>

#include "yrp.h"

enum : uint32_t {
  OGX_NCS_STRING_TOO_LONG = 0x1c010015,
  OGX_NCS_INVALID_BOUND = 0x1c000007,
};

// The stubs' representation record: filled once per process by
// YRPR1_InitData under a once-gate; read-only afterwards.
const YRPR1_Data& OGX_NcsRepresentation();

// True when `label` agrees with the local one in all three parts.
bool OGX_NcsSameLabel(uint32_t label);

// Writes in the local representation.
class OGX_NcsWriter {
 public:
  OGX_NcsWriter(uint8_t* body, size_t capacity) : _body(body), _capacity(capacity) {}

  /// Pads with zero bytes to the next multiple of `n` (2 or 4).
  void Align(size_t n);
  void U16(uint16_t value);
  void U32(uint32_t value);
  /// Fixed array: exactly `n` bytes, no length, no alignment.
  void Bytes(const void* data, size_t n);
  /// String of field capacity `capacity`: length n (< capacity), n bytes, NUL.
  /// Raises 0x1c010015 when the text has `capacity` characters or more.
  void String(const char* text, size_t capacity);
  /// `n` bytes of room at the current offset (for callers that fill later).
  uint8_t* Room(size_t n);

  size_t Length() const { return _offset; }

 private:
  uint8_t* _body;
  size_t _capacity;
  size_t _offset = 0;
};

// Reads a body written in `label`'s representation into the local one.
class OGX_NcsReader {
 public:
  OGX_NcsReader(const uint8_t* body, size_t length, uint32_t label);

  void Align(size_t n);
  uint16_t U16();
  uint32_t U32();
  int16_t I16() { return static_cast<int16_t>(U16()); }
  int32_t I32() { return static_cast<int32_t>(U32()); }
  /// Fixed character array: `n` bytes, translated when the character
  /// representation differs.
  void Chars(char* destination, size_t n);
  /// `n` raw bytes, never translated.
  void Bytes(void* destination, size_t n);
  /// The next `n` bytes in place (no copy, no translation).
  const uint8_t* Take(size_t n);
  /// String into a field of `capacity` bytes, always terminated; raises
  /// 0x1c010015 when the sent length leaves no room for the NUL.
  /// Returns the length.
  size_t String(char* destination, size_t capacity);

  bool SameLabel() const { return _same; }
  bool SwapIntegers() const { return _swap; }
  bool TranslateChars() const { return _ebcdic; }
  uint32_t Label() const { return _label; }
  size_t Offset() const { return _offset; }
  size_t Left() const { return _length - _offset; }

 private:
  const uint8_t* _body;
  size_t _length;
  size_t _offset = 0;
  uint32_t _label;
  bool _same, _swap, _ebcdic;
};

// Translates `n` bytes in place from EBCDIC into ASCII.
void OGX_NcsEbcdicToAscii(char* text, size_t n);

// Raises `status` on the calling thread's frame chain.
[[noreturn]] void OGX_NcsRaise(uint32_t status);
