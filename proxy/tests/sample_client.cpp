/*
 * Builds sample rows and sends them to the proxy as operation 2, as an agent would.
 * ProxySampleRows fills each row with a counter and a repeated letter, using the byte order and
 * character set of a label. ProxyCallSampleRows writes the header and the zero-padded chunks
 * through LabelWriter, which uses the same label. It places the body after the handle's data
 * offset, calls rpc__sar, and decodes the manager's int32 status using the reply's own
 * representation. A QXE1_Exception raised during the call becomes the return value instead of
 * escaping.
 */
#include "sample_client.h"

#include <cstring>
#include <vector>

#include "OGX_NcsWire.h"
#include "OGX_ProxyInterface.h"
#include "qxe1.h"

namespace {

// A body in the byte order of a label.
class LabelWriter {
 public:
  // The integer format is fixed here from the label; every later U16 and U32 writes in that order.
  explicit LabelWriter(uint32_t label) : _big(rpc__label_int(label) == rpc__label_int_be) {}
  // Adds zero bytes until the length is a multiple of n; for example, 10 bytes become 12 after
  // Align(4).
  void Align(size_t n) {
    while (_bytes.size() % n != 0) _bytes.push_back(0);
  }
  void U16(uint16_t v) { put(v, 2); }
  void U32(uint32_t v) { put(v, 4); }
  void Bytes(const std::string& b) { _bytes.insert(_bytes.end(), b.begin(), b.end()); }
  const std::vector<uint8_t>& bytes() const { return _bytes; }

 private:
  void put(uint32_t v, int n) {
    for (int i = 0; i < n; ++i) {
      // Big-endian writes the high byte first: for n = 4 the shifts are 24, 16, 8, 0, and
      // little-endian uses 0, 8, 16, 24. So U16(0x0102) writes 01 02 or 02 01.
      int shift = _big ? 8 * (n - 1 - i) : 8 * i;
      _bytes.push_back(static_cast<uint8_t>(v >> shift));
    }
  }
  bool _big;
  std::vector<uint8_t> _bytes;
};

}  // namespace

std::string ProxySampleRows(uint32_t rowSize, uint32_t rowCount, uint32_t label) {
  bool big = rpc__label_int(label) == rpc__label_int_be;
  bool ebcdic = rpc__label_char(label) == rpc__label_char(rpc__label_char_ebcdic);
  const YRPR1_Data* data = YRPR1_StaticData();
  std::string rows;
  // Widening to size_t before multiplying keeps the reserve size from wrapping in 32 bits.
  rows.reserve(size_t{rowSize} * rowCount);
  for (uint32_t r = 0; r < rowCount; ++r) {
    std::string row(rowSize, '\0');
    uint32_t start = 0;
    // Rows shorter than 4 bytes get no counter and hold only the letter.
    if (rowSize >= 4) {
      uint32_t v = r + 1;
      // Row r holds r + 1; for example, row 0 in big-endian starts 00 00 00 01.
      for (int i = 0; i < 4; ++i) row[size_t(i)] = char(v >> (big ? 8 * (3 - i) : 8 * i));
      start = 4;
    }
    // The letter cycles every 26 rows: row 27 gets 'B'.
    unsigned char letter = static_cast<unsigned char>('A' + r % 26);
    char c = static_cast<char>(ebcdic ? data->asciiToEbcdic[letter] : letter);
    for (uint32_t i = start; i < rowSize; ++i) row[i] = c;
    rows += row;
  }
  return rows;
}

uint32_t ProxyCallSampleRows(handle_t h, uint32_t word0, uint32_t word1, int32_t rowSize,
                             int32_t rowCount, const std::string& data, uint32_t label,
                             int32_t* status) {
  // Rounds up to whole chunks; with a 512-byte chunk, 1000 bytes give 2 chunks.
  uint16_t chunks = static_cast<uint16_t>((data.size() + OGX_NCS_SAMPLE_CHUNK - 1) /
                                          OGX_NCS_SAMPLE_CHUNK);
  LabelWriter w(label);
  w.U32(word0);
  w.U32(word1);
  w.U16(chunks);
  // The header is 10 bytes so far, so two pad bytes put the five words that follow on 4-byte
  // boundaries.
  w.Align(4);
  // The five words, in order: 0, word0 again, the row size, the row count, 0.
  for (int32_t x : {0, int32_t(word0), rowSize, rowCount, 0}) w.U32(static_cast<uint32_t>(x));
  w.U16(chunks);
  std::string padded = data;
  // Zero-fills the last chunk so the body carries exactly chunks × chunk-size data bytes.
  padded.resize(size_t{chunks} * OGX_NCS_SAMPLE_CHUNK, '\0');
  w.Bytes(padded);
  try {
    QXE1_Frame frame;
    // The buffer leaves h->data_offset bytes in front of the body; the length passed to rpc__sar
    // counts only the body.
    std::vector<uint8_t> request(h->data_offset + w.bytes().size());
    memcpy(request.data() + h->data_offset, w.bytes().data(), w.bytes().size());
    uint8_t replyBuf[2048];
    void* reply = nullptr;
    uint32_t replyLength = 0, drep = 0;
    uint8_t freeReply = 0;
    status__t st = 0;
    rpc__sar(h, rpc__at_most_once, &OGX_ProxyInterfaceSpec, 2, request.data(),
             static_cast<uint32_t>(w.bytes().size()), replyBuf, sizeof replyBuf, &reply,
             &replyLength, &drep, &freeReply, &st);
    // Frees the reply packet on every exit after the call when freeReply asks for it, including
    // the early return and an exception from the reader.
    struct Guard {
      void* p;
      uint8_t free;
      ~Guard() {
        if (free) rpc__free_pkt(p);
      }
    } guard{reply, freeReply};
    // A transport status is returned as it is, and *status is left unwritten.
    if (st != 0) return st;
    // drep comes from the reply, so the status is decoded in the sender's representation, not in
    // `label`'s.
    OGX_NcsReader in(static_cast<uint8_t*>(reply) + h->data_offset, replyLength, drep);
    *status = in.I32();
    return 0;
  } catch (const QXE1_Exception& e) {
    QXE1_Allow(QXE1_Thread());
    return e.status();
  }
}
