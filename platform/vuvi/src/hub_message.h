// Building requests and reading replies with the utility library's field
// coder. Internal to the hub client library.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vuvi {

// Requests must stay under 4,096 bytes: the hub reads one datagram into a
// 4,096-byte buffer.
enum : size_t { kMaxRequestBytes = 4095 };

// A request under construction: its request type first, then the fields in
// the order they are added. Once a field does not fit, ok() is false and
// nothing more is added.
class RequestBuilder {
 public:
  explicit RequestBuilder(uint16_t requestType);

  void addText(uint16_t code, const char* text);  // null: an empty text
  void addBytes(uint16_t code, const void* value, int length);
  void addInt16(uint16_t code, int16_t value);
  void addInt32(uint16_t code, int32_t value);
  // Appends fields that were coded already (a row built by dp_formatData).
  void addCoded(const char* fields, size_t length);

  bool ok() const { return _ok; }
  uint16_t requestType() const { return _requestType; }
  const char* data() const { return _buffer; }
  size_t size() const;

 private:
  void add(uint16_t code, const void* value, int length, int typeLetter);

  uint16_t _requestType;
  bool _ok = true;
  char* _pos;
  char _buffer[kMaxRequestBytes + 1];
};

// One field of a received message.
struct Field {
  uint16_t code = 0;  // 0: no further field
  const char* value = nullptr;
  int length = 0;
};

// Reads the fields of a received message in order, never past its bytes.
class FieldReader {
 public:
  // `message` starts with the 4-byte length; `received` is the number of
  // bytes there; fields beyond the announced length are not read either.
  FieldReader(const char* message, size_t received);

  Field next();
  // The next field when it has `code`, else a field with code 0 (the read
  // position then stays where it was).
  Field expect(uint16_t code);

 private:
  char* _pos;
  const char* _end;
};

int32_t fieldInt32(const Field& field);   // 0 unless 4 bytes
int16_t fieldInt16(const Field& field);   // 0 unless 2 bytes
uint32_t fieldUInt32(const Field& field); // 0 unless 4 bytes

}  // namespace vuvi
