// Reads the fields of one received hub message in order, never past the
// bytes received nor past the length the message announces.
#pragma once

#include <cstdint>
#include <string>

#include "yqz0.h"

class dchFieldReader {
 public:
  // Positions on the first field after the request type (which the
  // dispatcher has read). `received` is the number of bytes received.
  dchFieldReader(char* message, int received) {
    const uint32_t total = received >= 4 ? YQZ0_MessageLength(message) : 0;
    const uint32_t usable = total < static_cast<uint32_t>(received) ? total : static_cast<uint32_t>(received);
    _pos = message + 4;
    _end = message + (usable > 4 ? usable : 4);
    next();  // the request type
    next();
  }
  // The code of the field at the read position, 0 when none follows.
  uint16_t code() const { return _code; }
  std::string text() const { return std::string(_value, static_cast<size_t>(_length)); }
  const char* value() const { return _value; }
  int length() const { return _length; }
  // The value as a little-endian integer when it has exactly that width.
  bool int16(int16_t* out) const {
    if (_length != 2) return false;
    *out = YQZ0_FieldInt16(_value);
    return true;
  }
  bool int32(int32_t* out) const {
    if (_length != 4) return false;
    *out = YQZ0_FieldInt32(_value);
    return true;
  }
  void next() { _code = YQZ0_ExtractDataField(&_pos, &_value, &_length, _end); }

 private:
  char* _pos;
  const char* _end;
  char* _value = nullptr;
  int _length = 0;
  uint16_t _code = 0;
};
