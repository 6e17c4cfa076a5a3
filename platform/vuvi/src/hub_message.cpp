// Requests and replies of the hub client library.
#include "hub_message.h"

#include <cstring>

#include "yqz0.h"

namespace vuvi {

// The first 4 bytes are kept free for the big-endian total length, and the request type always
// goes in as the first field, code 16. A builder therefore never holds fewer than 4 bytes plus
// that field.
RequestBuilder::RequestBuilder(uint16_t requestType) : _requestType(requestType) {
  memset(_buffer, 0, sizeof(_buffer));
  _pos = _buffer + 4;
  addInt16(16 /* DCH_requestType */, static_cast<int16_t>(requestType));
}

size_t RequestBuilder::size() const { return static_cast<size_t>(_pos - _buffer); }

// A failure here is sticky: once _ok is false, every later add and addCoded returns at once, and
// the send path refuses the request. The limit counts the field header too; with size() at 4,000,
// a 100-byte value passes 4,095 whatever the header is.
void RequestBuilder::add(uint16_t code, const void* value, int length, int typeLetter) {
  if (!_ok) return;
  if (length < 0 ||
      size() + YQZ0_FIELD_HEADER + static_cast<size_t>(length) > kMaxRequestBytes) {
    _ok = false;
    return;
  }
  // With a value and a length of 0 the coder would take a dictionary width
  // or a string length; without a value it writes an empty field.
  if (length == 0) value = nullptr;
  int written = YQZ0_FormatDataField(_buffer, _pos, code, value, length, typeLetter);
  if (written <= 0) {
    _ok = false;
    return;
  }
  _pos += written;
}

void RequestBuilder::addText(uint16_t code, const char* text) {
  if (text == nullptr) text = "";
  add(code, text, static_cast<int>(strlen(text)), 0);
}

void RequestBuilder::addBytes(uint16_t code, const void* value, int length) {
  add(code, value, length, 0);
}

void RequestBuilder::addInt16(uint16_t code, int16_t value) { add(code, &value, 2, 0); }

void RequestBuilder::addInt32(uint16_t code, int32_t value) { add(code, &value, 4, 0); }

// The total is written big-endian after the copy; a request of 300 bytes gets 0, 0, 1, 44 in its
// first four bytes.
void RequestBuilder::addCoded(const char* fields, size_t length) {
  if (!_ok) return;
  if (size() + length > kMaxRequestBytes) {
    _ok = false;
    return;
  }
  memcpy(_pos, fields, length);
  _pos += length;
  const uint32_t total = static_cast<uint32_t>(size());
  _buffer[0] = static_cast<char>(total >> 24);
  _buffer[1] = static_cast<char>((total >> 16) & 0xFF);
  _buffer[2] = static_cast<char>((total >> 8) & 0xFF);
  _buffer[3] = static_cast<char>(total & 0xFF);
}

// The end is the smaller of the received and announced lengths, but never before byte 4. With 100
// bytes received announcing 60, fields are read up to byte 60; an announced 2 gives an end of 4,
// so no field is read. Fewer than 4 bytes put the start and the end both at `received`.
FieldReader::FieldReader(const char* message, size_t received) {
  size_t end = received;
  if (received >= 4) {
    uint32_t announced = YQZ0_MessageLength(message);
    if (announced < end) end = announced;
  }
  _pos = const_cast<char*>(message) + (received >= 4 ? 4 : received);
  _end = message + (end >= 4 ? end : (received >= 4 ? 4 : received));
}

// When the coder returns code 0, the value and length keep their defaults, so a caller can test
// the code alone.
Field FieldReader::next() {
  Field f;
  char* value = nullptr;
  int length = 0;
  f.code = YQZ0_ExtractDataField(&_pos, &value, &length, _end);
  if (f.code != 0) {
    f.value = value;
    f.length = length;
  }
  return f;
}

Field FieldReader::expect(uint16_t code) {
  char* saved = _pos;
  Field f = next();
  if (f.code != code) {
    _pos = saved;
    return Field{};
  }
  return f;
}

int32_t fieldInt32(const Field& field) {
  return field.length == 4 ? YQZ0_FieldInt32(field.value) : 0;
}

int16_t fieldInt16(const Field& field) {
  return field.length == 2 ? YQZ0_FieldInt16(field.value) : 0;
}

// The bits of the signed value are kept as they are: -1 on the wire reads as 4294967295.
uint32_t fieldUInt32(const Field& field) {
  return static_cast<uint32_t>(fieldInt32(field));
}

}  // namespace vuvi
