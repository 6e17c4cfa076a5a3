// Body writer and reader: alignment, strings, conversion by label, bounds.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "OGX_NcsWire.h"
#include "ncs_test_util.h"

namespace {

// Label of a sender with big-endian integers and EBCDIC characters, the foreign case below.
const uint32_t kBigEbcdic = rpc__label_int_be | rpc__label_char_ebcdic;

// Scalars are written little-endian; String puts a 16-bit length, the characters and a NUL.
// Offsets: 2 bytes, string to 8, aligned 8, word to 12, 'q' to 13, padding to 14, 16-bit value to
// 16.
TEST(NcsWriter, LaysOutScalarsStringsAndAlignment) {
  uint8_t body[32];
  memset(body, 0xee, sizeof body);
  OGX_NcsWriter w(body, sizeof body);
  w.Bytes("ab", 2);
  w.String("xyz", 4);  // at 2: length 3, "xyz", NUL
  w.Align(4);          // 8 -> 8
  w.U32(0x01020304);
  w.Bytes("q", 1);
  w.Align(2);          // 13 -> 14, the padding byte zero
  w.U16(0x0506);
  EXPECT_EQ(16u, w.Length());
  const uint8_t want[16] = {'a', 'b', 3, 0, 'x', 'y', 'z', 0, 4, 3, 2, 1, 'q', 0, 6, 5};
  EXPECT_EQ(0, memcmp(want, body, 16));
  // Bytes past the writer's length keep their fill.
  EXPECT_EQ(0xee, body[16]);
}

// Room advances without writing; Align rounds up as (at + n - 1) / n * n, e.g. 5 with n = 4 gives
// 8 and zeroes bytes 5 to 7, while the byte at 8 keeps its fill.
TEST(NcsWriter, PaddingBytesAreWrittenAsZero) {
  for (size_t at = 0; at < 8; ++at) {
    for (size_t n : {2u, 4u}) {
      SCOPED_TRACE("offset " + std::to_string(at) + " align " + std::to_string(n));
      uint8_t body[16];
      memset(body, 0xaa, sizeof body);
      OGX_NcsWriter w(body, sizeof body);
      w.Room(at);
      w.Align(n);
      size_t next = (at + n - 1) / n * n;
      EXPECT_EQ(next, w.Length());
      for (size_t i = at; i < next; ++i) EXPECT_EQ(0, body[i]) << "byte " << i;
      EXPECT_EQ(0xaa, body[next]);
    }
  }
}

// Capacity counts the NUL. A refused write leaves the length where the failing step found it: a
// too-long string writes nothing, and "abcdef" needs 2 + 6 + 1 = 9 of the 8 bytes, so it fails
// after its 2-byte length is in.
TEST(NcsWriter, RefusesWhatDoesNotFit) {
  uint8_t body[8] = {};
  struct Case {
    const char* what;
    std::function<void(OGX_NcsWriter&)> write;
    uint32_t status;
    size_t lengthAfter;
  } cases[] = {
      {"string of capacity characters", [](OGX_NcsWriter& w) { w.String("abcd", 4); },
       OGX_NCS_STRING_TOO_LONG, 0},
      {"string one below capacity", [](OGX_NcsWriter& w) { w.String("abc", 4); }, 0, 6},
      {"null string is empty", [](OGX_NcsWriter& w) { w.String(nullptr, 4); }, 0, 3},
      {"string past the buffer", [](OGX_NcsWriter& w) { w.String("abcdef", 20); },
       OGX_NCS_INVALID_BOUND, 2},
      {"third word", [](OGX_NcsWriter& w) { w.U32(1), w.U32(2), w.U32(3); },
       OGX_NCS_INVALID_BOUND, 8},
      {"bytes exactly filling", [](OGX_NcsWriter& w) { w.Bytes("12345678", 8); }, 0, 8},
      {"one byte more", [](OGX_NcsWriter& w) { w.Bytes("123456789", 9); }, OGX_NCS_INVALID_BOUND,
       0},
  };
  for (const Case& c : cases) {
    OGX_NcsWriter w(body, sizeof body);
    EXPECT_EQ(c.status, raisedBy([&] { c.write(w); })) << c.what;
    EXPECT_EQ(c.lengthAfter, w.Length()) << c.what;
  }
}

// Both bodies hold the same values; the reader converts lengths, characters and words by label, so
// every read yields the local value.
TEST(NcsReader, ReadsLocalAndForeignRepresentations) {
  // "AB" fixed, string "hi", (align 4) 0x01020304, 0x0506: little-endian ASCII.
  const uint8_t local[] = {'A', 'B', 2, 0, 'h', 'i', 0, 0, 4, 3, 2, 1, 6, 5};
  // The same values from a big-endian EBCDIC sender.
  const uint8_t foreign[] = {0xc1, 0xc2, 0, 2, 0x88, 0x89, 0, 0, 1, 2, 3, 4, 5, 6};
  for (auto [body, label] : {std::pair{local, uint32_t{rpc__local_label}},
                             std::pair{foreign, kBigEbcdic}}) {
    // Both arrays are 14 bytes, so sizeof local serves for either.
    OGX_NcsReader r(body, sizeof local, label);
    char fixed[3] = {};
    char text[8];
    r.Chars(fixed, 2);
    EXPECT_STREQ("AB", fixed);
    EXPECT_EQ(2u, r.String(text, sizeof text));
    EXPECT_STREQ("hi", text);
    r.Align(4);
    EXPECT_EQ(0x01020304u, r.U32());
    EXPECT_EQ(0x0506, r.U16());
    EXPECT_EQ(0u, r.Left());
    EXPECT_EQ(label == rpc__local_label, r.SameLabel());
  }
}

// 3 characters fit a capacity of 4 but 4 do not. The hostile 0xffff length fits the 0x10000
// capacity, so only the 4 bytes that arrived refuse it.
TEST(NcsReader, RaisesRatherThanReadPastWhatArrived) {
  struct Case {
    const char* what;
    std::vector<uint8_t> body;
    size_t capacity;  // of the string field; 0 reads a word instead
    uint32_t status;
  } cases[] = {
      {"empty body, word", {}, 0, OGX_NCS_INVALID_BOUND},
      {"three bytes, word", {1, 2, 3}, 0, OGX_NCS_INVALID_BOUND},
      {"four bytes, word", {1, 2, 3, 4}, 0, 0},
      {"one byte of a string length", {3}, 8, OGX_NCS_INVALID_BOUND},
      {"string shorter than its length", {3, 0, 'a', 'b'}, 8, OGX_NCS_INVALID_BOUND},
      {"string without its NUL byte", {3, 0, 'a', 'b', 'c'}, 8, OGX_NCS_INVALID_BOUND},
      {"string with NUL", {3, 0, 'a', 'b', 'c', 0}, 8, 0},
      {"string of field size", {4, 0, 'a', 'b', 'c', 'd', 0}, 4, OGX_NCS_STRING_TOO_LONG},
      {"string one below field size", {3, 0, 'a', 'b', 'c', 0}, 4, 0},
      {"hostile length", {0xff, 0xff, 'a', 0}, 0x10000, OGX_NCS_INVALID_BOUND},
  };
  for (const Case& c : cases) {
    OGX_NcsReader r(c.body.data(), c.body.size(), rpc__local_label);
    // On success the read must terminate the string, or STREQ against the 'x' fill fails.
    std::vector<char> field(c.capacity + 1, 'x');
    uint32_t st = raisedBy([&] {
      if (c.capacity == 0)
        r.U32();
      else
        r.String(field.data(), c.capacity);
    });
    EXPECT_EQ(c.status, st) << c.what;
    if (st == 0 && c.capacity != 0) {
      EXPECT_STREQ("abc", field.data()) << c.what;
    }
  }
}

// Aligning from 1 to 4 in a 3-byte body stops at the end rather than passing it, so Left is 0 and
// the next read raises.
TEST(NcsReader, AlignPastTheEndLeavesNothingToRead) {
  const uint8_t body[] = {1, 2, 3};
  OGX_NcsReader r(body, sizeof body, rpc__local_label);
  r.Take(1);
  r.Align(4);
  EXPECT_EQ(0u, r.Left());
  EXPECT_EQ(OGX_NCS_INVALID_BOUND, raisedBy([&] { r.U16(); }));
}

}  // namespace
