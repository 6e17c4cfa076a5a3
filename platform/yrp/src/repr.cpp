// Data representation: labels, the EBCDIC tables from ICU and conversions
// into the local form.
#include <unicode/ucnv.h>

#include "yrp_internal.h"

namespace {

// Each integer order paired with each character set; no other label is supported.
const uint32_t kSupportedLabels[] = {
    rpc__label_int_le | rpc__label_char_ascii, rpc__label_int_be | rpc__label_char_ascii,
    rpc__label_int_le | rpc__label_char_ebcdic, rpc__label_int_be | rpc__label_char_ebcdic};

// Reverses the bytes of each element of `size` bytes (at most 8); copying through tmp lets `in`
// and `out` be the same buffer.
void swapElements(const uint8_t* in, uint8_t* out, uint32_t count, uint32_t size) {
  for (uint32_t i = 0; i < count; ++i, in += size, out += size) {
    uint8_t tmp[8];
    for (uint32_t b = 0; b < size; ++b) tmp[b] = in[size - 1 - b];
    memcpy(out, tmp, size);
  }
}

}  // namespace

bool rpc__label_supported(uint32_t label) {
  for (uint32_t l : kSupportedLabels)
    if (l == label) return true;
  return false;
}

// Each EBCDIC byte is converted to one UTF-16 unit, and a byte that gives no single Latin-1
// character maps to 0x1a. The ASCII-to-EBCDIC table is the inverse. It is zeroed first, so an
// ASCII value that no byte reaches maps to 0. Where several bytes reach the same value, the
// highest of them is kept.
status__t YRPR1_InitData(YRPR1_Data* data) {
  UErrorCode err = U_ZERO_ERROR;
  UConverter* cnv = ucnv_open("ebcdic-cp-us", &err);
  if (U_FAILURE(err) || cnv == nullptr) return rpc__s_no_memory;
  data->localLabel = rpc__local_label;
  memset(data->asciiToEbcdic, 0, sizeof(data->asciiToEbcdic));
  for (int b = 0; b < 256; ++b) {
    char in = static_cast<char>(b);
    UChar out[4];
    err = U_ZERO_ERROR;
    int32_t n = ucnv_toUChars(cnv, out, 4, &in, 1, &err);
    // The code page maps its 256 bytes one to one onto Latin-1.
    uint8_t latin = (U_SUCCESS(err) && n == 1 && out[0] < 256) ? static_cast<uint8_t>(out[0]) : 0x1a;
    data->ebcdicToAscii[b] = latin;
    data->asciiToEbcdic[latin] = static_cast<uint8_t>(b);
  }
  ucnv_close(cnv);
  return 0;
}

const YRPR1_Data* YRPR1_StaticData() {
  // Built once, on first use; if ICU fails, both tables are the identity.
  static YRPR1_Data data = [] {
    YRPR1_Data d{};
    if (YRPR1_InitData(&d) != 0) {
      d.localLabel = rpc__local_label;
      for (int b = 0; b < 256; ++b) d.asciiToEbcdic[b] = d.ebcdicToAscii[b] = static_cast<uint8_t>(b);
    }
    return d;
  }();
  return &data;
}

status__t YRPR1_ConvertArray(uint32_t label, uint32_t kind, const void* source, void* destination,
                             uint32_t count) {
  if (!rpc__label_supported(label)) return rpc__s_bad_label_local;
  const uint8_t* in = static_cast<const uint8_t*>(source);
  uint8_t* out = static_cast<uint8_t*>(destination);
  // Multi-byte elements are reversed when the label's integer order differs from the local one:
  // four INT32 values become 16 bytes, with each group of 4 reversed.
  bool swap = rpc__label_int(label) != rpc__label_int(rpc__local_label);
  uint32_t size = 0;
  switch (kind) {
    case YRPR1_KIND_BYTE:
      memmove(out, in, count);
      return 0;
    case YRPR1_KIND_CHAR:
      if (rpc__label_char(label) == rpc__label_char(rpc__local_label)) {
        memmove(out, in, count);
      } else {
        // Characters of the other set go through the EBCDIC-to-ASCII table.
        const uint8_t* table = YRPR1_StaticData()->ebcdicToAscii;
        for (uint32_t i = 0; i < count; ++i) out[i] = table[in[i]];
      }
      return 0;
    case YRPR1_KIND_INT16: size = 2; break;
    case YRPR1_KIND_INT32: size = 4; break;
    case YRPR1_KIND_FLOAT: size = 4; break;
    case YRPR1_KIND_DOUBLE: size = 8; break;
    default: return rpc__s_bad_label_local;
  }
  if (swap)
    swapElements(in, out, count, size);
  else
    memmove(out, in, static_cast<size_t>(count) * size);
  return 0;
}

void rpc__cvt_string(uint32_t sourceLabel, uint32_t destLabel, const char* source,
                     char* destination) {
  uint32_t from = rpc__label_char(sourceLabel), to = rpc__label_char(destLabel);
  const YRPR1_Data* d = YRPR1_StaticData();
  size_t i = 0;
  for (; source[i] != '\0'; ++i) {
    uint8_t c = static_cast<uint8_t>(source[i]);
    // A nonzero character field counts as EBCDIC. The string is converted up to its NUL, and
    // destination must also hold the terminator.
    if (from != to) c = from != 0 ? d->ebcdicToAscii[c] : d->asciiToEbcdic[c];
    destination[i] = static_cast<char>(c);
  }
  destination[i] = '\0';
}
