/*
 * Checks the data-representation routines. The character tables built by YRPR1_InitData must be
 * exact inverses over all 256 byte values and must equal the static copy byte for byte. Labels
 * 0x01, 0x02, 0x11 and 0x12 are accepted and the others tried are refused. Numeric arrays of every
 * kind must convert from either byte order, including in place. Character arrays and strings are
 * translated under an EBCDIC label, while byte arrays are copied unchanged.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "yrp.h"

namespace {

TEST(Representation, EbcdicTablesFromIcu) {
  YRPR1_Data d{};
  ASSERT_EQ(0u, YRPR1_InitData(&d));
  EXPECT_EQ(rpc__local_label, d.localLabel);
  const struct {
    char ascii;
    uint8_t ebcdic;
  } cases[] = {{'A', 0xC1}, {'0', 0xF0}, {' ', 0x40}, {'a', 0x81}, {'Z', 0xE9}, {'9', 0xF9}};
  for (const auto& c : cases) {
    EXPECT_EQ(c.ebcdic, d.asciiToEbcdic[static_cast<uint8_t>(c.ascii)]) << c.ascii;
    EXPECT_EQ(static_cast<uint8_t>(c.ascii), d.ebcdicToAscii[c.ebcdic]) << c.ascii;
  }
  // Each table is checked against the other at every index, so both must be permutations of
  // 0..255; a missing or repeated entry fails at least one index.
  for (int b = 0; b < 256; ++b) {
    EXPECT_EQ(b, d.ebcdicToAscii[d.asciiToEbcdic[b]]) << b;
    EXPECT_EQ(b, d.asciiToEbcdic[d.ebcdicToAscii[b]]) << b;
  }
  // YRPR1_StaticData must hold exactly what a fresh initialisation produces.
  EXPECT_EQ(0, memcmp(&d, YRPR1_StaticData(), sizeof(d)));
}

TEST(Representation, LabelsOtherThanTheFourAreRefused) {
  for (uint32_t l : {0x01u, 0x02u, 0x11u, 0x12u}) EXPECT_TRUE(rpc__label_supported(l)) << l;
  for (uint32_t l : {0x00u, 0x03u, 0x21u, 0x101u}) {
    EXPECT_FALSE(rpc__label_supported(l)) << l;
    uint8_t b = 0;
    // A refused label gives rpc__s_bad_label_local even for a byte array, which an accepted label
    // copies untouched.
    EXPECT_EQ(rpc__s_bad_label_local, YRPR1_ConvertArray(l, YRPR1_KIND_BYTE, &b, &b, 1));
  }
}

struct KindCase {
  uint32_t kind;
  size_t size;
};

TEST(Representation, ConvertArrayPerKindInBothByteOrders) {
  const KindCase kinds[] = {{YRPR1_KIND_INT16, 2}, {YRPR1_KIND_INT32, 4}, {YRPR1_KIND_FLOAT, 4},
                            {YRPR1_KIND_DOUBLE, 8}};
  uint16_t s[2] = {0x1234, 0xfffe};
  uint32_t i[2] = {0x01020304, 0x80000000};
  float f[2] = {1.5f, -2.25f};
  double d[2] = {3.25, -1e300};
  const void* values[] = {s, i, f, d};
  for (size_t k = 0; k < 4; ++k) {
    SCOPED_TRACE(kinds[k].kind);
    const size_t size = kinds[k].size;
    uint8_t little[16], big[16], out[16];
    // The test treats the native layout of the values as little-endian, so little holds them as
    // they are in memory.
    memcpy(little, values[k], 2 * size);
    for (size_t e = 0; e < 2; ++e)
      for (size_t b = 0; b < size; ++b) big[e * size + b] = little[e * size + size - 1 - b];
    ASSERT_EQ(0u, YRPR1_ConvertArray(rpc__label_int_le, kinds[k].kind, little, out, 2));
    EXPECT_EQ(0, memcmp(out, values[k], 2 * size));
    ASSERT_EQ(0u, YRPR1_ConvertArray(rpc__label_int_be, kinds[k].kind, big, out, 2));
    EXPECT_EQ(0, memcmp(out, values[k], 2 * size));
    // Source and destination are the same buffer, so the conversion must work when they alias, and
    // the EBCDIC character bit must leave numeric kinds alone.
    memcpy(out, big, 2 * size);  // in place
    ASSERT_EQ(0u, YRPR1_ConvertArray(rpc__label_int_be | rpc__label_char_ebcdic, kinds[k].kind,
                                     out, out, 2));
    EXPECT_EQ(0, memcmp(out, values[k], 2 * size));
  }
}

TEST(Representation, BytesAndCharacters) {
  const uint8_t ebcdic[] = {0xC8, 0xC5, 0xD3, 0xD3, 0xD6, 0x40, 0xF1};
  char out[8] = {};
  // Label 0x12 translates characters from EBCDIC; out has an eighth, zeroed byte so the result can
  // be compared as a string.
  ASSERT_EQ(0u, YRPR1_ConvertArray(0x12, YRPR1_KIND_CHAR, ebcdic, out, 7));
  EXPECT_STREQ("HELLO 1", out);
  memset(out, 0, sizeof(out));
  ASSERT_EQ(0u, YRPR1_ConvertArray(0x12, YRPR1_KIND_BYTE, ebcdic, out, 7));
  EXPECT_EQ(0, memcmp(out, ebcdic, 7));  // bytes are never translated
  ASSERT_EQ(0u, YRPR1_ConvertArray(0x02, YRPR1_KIND_CHAR, "abc", out, 3));
  EXPECT_EQ(0, memcmp(out, "abc", 3));
  // An unknown kind such as 99 is reported with the same status as a bad label.
  EXPECT_EQ(rpc__s_bad_label_local, YRPR1_ConvertArray(0x01, 99, out, out, 1));
}

TEST(Representation, CvtStringBothWays) {
  char ebcdic[8], back[8];
  // Converts from the local label to label 0x11; the terminator at index 4 must survive the
  // conversion.
  rpc__cvt_string(rpc__local_label, 0x11, "A0 z", ebcdic);
  EXPECT_EQ(0xC1, static_cast<uint8_t>(ebcdic[0]));
  EXPECT_EQ(0xF0, static_cast<uint8_t>(ebcdic[1]));
  EXPECT_EQ(0x40, static_cast<uint8_t>(ebcdic[2]));
  EXPECT_EQ('\0', ebcdic[4]);
  rpc__cvt_string(0x12, rpc__local_label, ebcdic, back);
  EXPECT_STREQ("A0 z", back);
  rpc__cvt_string(0x02, rpc__local_label, "same", back);
  EXPECT_STREQ("same", back);
}

}  // namespace
