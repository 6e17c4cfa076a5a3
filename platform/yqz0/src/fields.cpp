// Coded data fields of hub messages.
#include <arpa/inet.h>

#include <cstring>

#include "yqz0.h"

namespace {

// Value forms that decide a field's tag letter and, when the caller passes length 0, the width to
// write.
enum FieldForm { kBytes, kText, kInt16, kInt32 };

// Maps a field code to its form; any code not listed here is written as raw bytes.
FieldForm formOf(int code) {
  switch (code) {
    case DCH_requestType:
    case DCH_controlField:
    case DCH_actionType:
    case DCH_actionUTF8:
      return kInt16;
    case DCH_status:
    case DCH_TTL:
    case DCH_handle:
    case DCH_actionID:
    case DCH_time:
      return kInt32;
    case DCH_infoText:
    case DCH_applName:
    case DCH_applKey:
    case DCH_sourceName:
    case DCH_attrGroup:
    case DCH_tableName:
    case DCH_hostAddr:
    case DCH_hostInfo:
    case DCH_attributesType:
    case DCH_clearValues:
    case DCH_attrName:
    case DCH_attrRegister:
    case DCH_helpText:
    case DCH_actionName:
    case DCH_actionParms:
    case DCH_actionResult:
    case DCH_actionOwner:
    case DCH_dpType:
    case DCH_applNameList:
      return kText;
    default:
      return kBytes;
  }
}

void putBE16(char* p, uint16_t v) {
  p[0] = static_cast<char>(v >> 8);
  p[1] = static_cast<char>(v & 0xFF);
}

void putBE32(char* p, uint32_t v) {
  p[0] = static_cast<char>(v >> 24);
  p[1] = static_cast<char>((v >> 16) & 0xFF);
  p[2] = static_cast<char>((v >> 8) & 0xFF);
  p[3] = static_cast<char>(v & 0xFF);
}

uint32_t getBE32(const char* p) {
  const auto* u = reinterpret_cast<const unsigned char*>(p);
  return (uint32_t(u[0]) << 24) | (uint32_t(u[1]) << 16) | (uint32_t(u[2]) << 8) | u[3];
}

}  // namespace

// Appends one field at writePos as code (2 bytes, big-endian), tag letter, value length (4 bytes,
// big-endian) and value, then rewrites the 4-byte big-endian total at the start of message. The
// first 4 bytes of message hold that total, so writePos must lie at least 4 bytes past message,
// and the caller must leave room for the header plus the value. Returns the bytes written, or 0
// with nothing written, so a caller that adds the result to its position stays put on failure.
int YQZ0_FormatDataField(char* message, char* writePos, int code, const void* value,
                         int valueLength, int typeLetter) {
  if (!message || !writePos || writePos < message + 4 || valueLength < 0) return 0;
  const FieldForm form = formOf(code);
  char tag = 'B';
  // For DCH_value the caller's letter becomes the tag; a letter of 0 falls back to 'B'.
  if (code == DCH_value) {
    tag = typeLetter ? static_cast<char>(typeLetter) : 'B';
  } else if (form == kText) {
    tag = 'T';
  } else if (form == kInt16 || form == kInt32) {
    tag = 'I';
  }
  // Length 0 with a value asks for the natural width: 2 or 4 for integers, strlen for text; other
  // forms keep 0.
  if (valueLength == 0 && value) {
    if (form == kInt16) valueLength = 2;
    else if (form == kInt32) valueLength = 4;
    else if (form == kText) valueLength = static_cast<int>(strlen(static_cast<const char*>(value)));
  }
  // A positive length needs a value; length 0 with no value writes just a header.
  if (valueLength > 0 && !value) return 0;

  putBE16(writePos, static_cast<uint16_t>(code));
  writePos[2] = tag;
  putBE32(writePos + 3, static_cast<uint32_t>(valueLength));
  char* out = writePos + YQZ0_FIELD_HEADER;
  // Integers of their own width are written little-endian whatever the host.
  if (tag == 'I' && valueLength == 2) {
    int16_t v;
    memcpy(&v, value, 2);
    const uint16_t u = static_cast<uint16_t>(v);
    out[0] = static_cast<char>(u & 0xFF);
    out[1] = static_cast<char>(u >> 8);
  } else if (tag == 'I' && valueLength == 4) {
    int32_t v;
    memcpy(&v, value, 4);
    const uint32_t u = static_cast<uint32_t>(v);
    for (int i = 0; i < 4; ++i) out[i] = static_cast<char>((u >> (8 * i)) & 0xFF);
  } else if (valueLength > 0) {
    memcpy(out, value, static_cast<size_t>(valueLength));
  }
  const int written = YQZ0_FIELD_HEADER + valueLength;
  // The total counts from message to the end of this field, so fields must be appended in order: a
  // first 2-byte integer at message+4 gives 4 + 7 + 2 = 13.
  putBE32(message, static_cast<uint32_t>((writePos - message) + written));
  return written;
}

// Reads the field at *readPos and advances past it; on success returns its code, with value
// pointing into the buffer rather than to a copy. Any output pointer may be null. Returns 0, with
// the outputs cleared and *readPos unchanged, when the header or the value would pass end.
uint16_t YQZ0_ExtractDataField(char** readPos, char** value, int* valueLength,
                               const char* end, char* tag) {
  if (value) *value = nullptr;
  if (valueLength) *valueLength = 0;
  if (tag) *tag = 0;
  if (!readPos || !*readPos || !end || *readPos >= end) return 0;
  const char* p = *readPos;
  const size_t available = static_cast<size_t>(end - p);
  if (available < YQZ0_FIELD_HEADER) return 0;
  const auto* u = reinterpret_cast<const unsigned char*>(p);
  const uint16_t code = static_cast<uint16_t>((u[0] << 8) | u[1]);
  const uint32_t length = getBE32(p + 3);
  // Checked only after the header test, so available minus the header cannot wrap; a 19-byte
  // message whose length field claims 0x7F000008 bytes reads as missing.
  if (length > available - YQZ0_FIELD_HEADER) return 0;
  if (value) *value = *readPos + YQZ0_FIELD_HEADER;
  if (valueLength) *valueLength = static_cast<int>(length);
  if (tag) *tag = p[2];
  *readPos += YQZ0_FIELD_HEADER + length;
  return code;
}

// Decodes the little-endian 2-byte form that YQZ0_FormatDataField writes; value must hold at least
// 2 bytes.
int16_t YQZ0_FieldInt16(const char* value) {
  const auto* u = reinterpret_cast<const unsigned char*>(value);
  return static_cast<int16_t>(u[0] | (u[1] << 8));
}

// Same for the 4-byte form: bytes 04 03 02 01 give 0x01020304.
int32_t YQZ0_FieldInt32(const char* value) {
  const auto* u = reinterpret_cast<const unsigned char*>(value);
  return static_cast<int32_t>(uint32_t(u[0]) | (uint32_t(u[1]) << 8) | (uint32_t(u[2]) << 16) |
                              (uint32_t(u[3]) << 24));
}

// Big-endian total read from the first 4 bytes; the total includes those 4 bytes.
uint32_t YQZ0_MessageLength(const char* message) { return getBE32(message); }
