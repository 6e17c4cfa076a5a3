// Field coder: layout, round trips of every value form, bounds.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "yqz0.h"

namespace {

// Builds a message in a zeroed 4 KB buffer; pos starts after the 4-byte total.
struct Built {
  std::vector<char> buf = std::vector<char>(4096, 0);
  char* pos = buf.data() + 4;
  // A failed format returns 0, so pos stays where it was.
  void add(int code, const void* value, int length, int letter = 0) {
    pos += YQZ0_FormatDataField(buf.data(), pos, code, value, length, letter);
  }
  uint32_t total() const { return YQZ0_MessageLength(buf.data()); }
  const char* end() const { return buf.data() + total(); }
};

TEST(FieldCoder, LayoutIsCodeTagLengthValue) {
  Built m;
  int16_t type = 0x1015;
  m.add(DCH_requestType, &type, 0);
  m.add(DCH_applName, "MYAPP", 0);
  const unsigned char* u = reinterpret_cast<const unsigned char*>(m.buf.data());
  // The 4-byte total, two 7-byte headers, a 2-byte integer and the 5 bytes of "MYAPP" give 25.
  EXPECT_EQ(m.total(), 4u + 7 + 2 + 7 + 5);
  // Code 16, big-endian, at bytes 4 and 5.
  EXPECT_EQ(u[4], 0x00);
  EXPECT_EQ(u[5], 0x10);
  EXPECT_EQ(u[6], 'I');
  // Length bytes 7 to 10 hold 2, big-endian: the width chosen for length 0.
  EXPECT_EQ(std::vector<unsigned char>(u + 7, u + 11), (std::vector<unsigned char>{0, 0, 0, 2}));
  EXPECT_EQ(u[11], 0x15);  // little-endian value
  EXPECT_EQ(u[12], 0x10);
  EXPECT_EQ(u[13], 0x00);
  // The second field starts at byte 13 with code 32, big-endian, then tag 'T'; its length is at 16
  // to 19 and its text at 20.
  EXPECT_EQ(u[14], 0x20);
  EXPECT_EQ(u[15], 'T');
  EXPECT_EQ(std::string(m.buf.data() + 20, 5), "MYAPP");
}

// One field to format and read back; letter is the type letter passed for DCH_value.
struct Case {
  int code;
  std::vector<char> value;
  int passedLength;   // 0: dictionary width or strlen
  char expectedTag;
  int letter;
};

TEST(FieldCoder, RoundTripsEveryValueForm) {
  auto bytes = [](const void* p, size_t n) {
    const char* c = static_cast<const char*>(p);
    return std::vector<char>(c, c + n);
  };
  int16_t i16 = -2;
  int32_t i32 = -123456789;
  uint32_t handle = 0xFEDCBA98u;
  int16_t ctl = 0x11;
  int32_t time = 1700000000;
  const char text[] = "SOURCE_A";
  const char result[257] = "result text";
  unsigned char raw[4] = {0xDE, 0xAD, 0x00, 0x01};
  // Covers default widths, explicit widths, an 'I' field whose 257 bytes are copied raw, a
  // 5000-byte text, raw bytes, the caller's letter for DCH_value and an empty text.
  const std::vector<Case> cases = {
      {DCH_requestType, bytes(&i16, 2), 0, 'I', 0},
      {DCH_status, bytes(&i32, 4), 0, 'I', 0},
      {DCH_status, bytes(result, 257), 257, 'I', 0},  // results text of 257 bytes
      {DCH_handle, bytes(&handle, 4), 0, 'I', 0},
      {DCH_controlField, bytes(&ctl, 2), 0, 'I', 0},
      {DCH_actionType, bytes(&i16, 2), 2, 'I', 0},
      {DCH_actionID, bytes(&i32, 4), 4, 'I', 0},
      {DCH_time, bytes(&time, 4), 4, 'I', 0},
      {DCH_TTL, bytes(&i32, 4), 4, 'I', 0},
      {DCH_sourceName, bytes(text, strlen(text)), 0, 'T', 0},
      {DCH_attrRegister, std::vector<char>(5000, 'r'), 5000, 'T', 0},
      {DCH_attrValue, bytes(raw, 4), 4, 'B', 0},
      {DCH_objectPtr, bytes(raw, 4), 4, 'B', 0},
      {DCH_value, bytes(raw, 4), 4, 'C', 'C'},
      {DCH_value, bytes(text, 3), 3, 'D', 'D'},
      {DCH_infoText, {}, 0, 'T', 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    // Each case gets a fresh 8 KB buffer, large enough for the 5000-byte text.
    std::vector<char> buf(8192, 0);
    std::vector<char> in = c.value;
    in.push_back('\0');  // strlen stops here for texts of length 0
    // The field goes at offset 4, after the message total.
    const int n = YQZ0_FormatDataField(buf.data(), buf.data() + 4, c.code, in.data(),
                                       c.passedLength, c.letter);
    // The header is 7 bytes, so each result is 7 plus the value size.
    ASSERT_EQ(n, 7 + static_cast<int>(c.value.size()));
    char* pos = buf.data() + 4;
    char* value = nullptr;
    int length = -1;
    char tag = 0;
    // end comes from the total that the format step wrote, so the total is checked too.
    const char* end = buf.data() + YQZ0_MessageLength(buf.data());
    EXPECT_EQ(YQZ0_ExtractDataField(&pos, &value, &length, end, &tag), c.code);
    EXPECT_EQ(tag, c.expectedTag);
    ASSERT_EQ(length, static_cast<int>(c.value.size()));
    EXPECT_EQ(std::vector<char>(value, value + length), c.value);
    // The single field ends exactly at the message end.
    EXPECT_EQ(pos, end);
  }
  EXPECT_EQ(YQZ0_FieldInt16(reinterpret_cast<char*>(&i16)), -2);
}

TEST(FieldCoder, IntegersAreLittleEndianOnTheWire) {
  std::vector<char> buf(64, 0);
  int32_t v = 0x01020304;
  // Length 0 on DCH_status picks the 4-byte width.
  YQZ0_FormatDataField(buf.data(), buf.data() + 4, DCH_status, &v, 0, 0);
  // The value occupies bytes 11 to 14, after the 4-byte total and the 7-byte header: 04 comes
  // first and 01 last.
  EXPECT_EQ(buf[11], 0x04);
  EXPECT_EQ(buf[14], 0x01);
  EXPECT_EQ(YQZ0_FieldInt32(buf.data() + 11), 0x01020304);
}

TEST(FieldCoder, TruncatedOrOverrunningFieldsReadAsMissing) {
  Built m;
  // 4 + 7 + 8 = 19 bytes in total.
  m.add(DCH_applName, "ABCDEFGH", 0);
  const uint32_t total = m.total();
  // Every end from the field's first byte up to one byte short of its last must read as missing.
  for (uint32_t cut = 4; cut < total; ++cut) {
    SCOPED_TRACE(cut);
    char* pos = m.buf.data() + 4;
    // Non-null and nonzero start values show that a failure clears the outputs.
    char* value = reinterpret_cast<char*>(1);
    int length = 99;
    EXPECT_EQ(YQZ0_ExtractDataField(&pos, &value, &length, m.buf.data() + cut), 0);
    EXPECT_EQ(value, nullptr);
    EXPECT_EQ(length, 0);
    // A failure leaves the read position unchanged.
    EXPECT_EQ(pos, m.buf.data() + 4);
  }
  // A length that points far beyond the received bytes.
  m.buf[7] = 0x7F;
  char* pos = m.buf.data() + 4;
  char* value;
  int length;
  EXPECT_EQ(YQZ0_ExtractDataField(&pos, &value, &length, m.buf.data() + total), 0);
  // No end given: nothing is read.
  EXPECT_EQ(YQZ0_ExtractDataField(&pos, &value, &length, nullptr), 0);
}

TEST(FieldCoder, ReadsFieldsInOrderUntilTheEnd) {
  Built m;
  int16_t type = DCH_dp_register;
  m.add(DCH_requestType, &type, 0);
  m.add(DCH_applName, "APP", 0);
  m.add(DCH_attrGroup, "GRP", 0);
  char* pos = m.buf.data() + 4;
  char* value;
  int length;
  std::vector<int> codes;
  while (uint16_t code = YQZ0_ExtractDataField(&pos, &value, &length, m.end())) codes.push_back(code);
  // 16, 32 and 35 are the codes the test expects for DCH_requestType, DCH_applName and
  // DCH_attrGroup, in the order they were written.
  EXPECT_EQ(codes, (std::vector<int>{16, 32, 35}));
}

}  // namespace
