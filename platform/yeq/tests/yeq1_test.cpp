// The address translation: the same address back, in the same form, and a
// refusal when the answer has no room.
#include <gtest/gtest.h>

#include <cstring>

#include "yeq1.h"

namespace {

// Parses the text through socket__from_name with the length set to the full record and returns the
// length it wrote. A nonzero status fails the calling test.
socket__addr_t address(const char* text, uint32_t* length) {
  socket__addr_t a;
  *length = sizeof a;
  status__t st = 0;
  socket__from_name(0, text, uint32_t(strlen(text)), 0, &a, length, &st);
  EXPECT_EQ(0u, st) << text;
  return a;
}

TEST(YEQ1QueryAddress, GivesTheAddressBackInItsForm) {
  // Both the "ip" and the "ip.pipe" forms must come back byte for byte.
  for (const char* text : {"ip:127.0.0.1[4000]", "ip.pipe:127.0.0.1[65535]"}) {
    uint32_t length = 0;
    socket__addr_t in = address(text, &length);
    socket__addr_t out;
    // Filling out with 0xee shows which bytes the call wrote.
    memset(&out, 0xee, sizeof out);
    uint32_t outLength = sizeof out;
    ASSERT_EQ(0u, YEQ1_QueryAddress(&in, length, &out, &outLength)) << text;
    EXPECT_EQ(length, outLength);
    EXPECT_TRUE(socket__equal(&in, length, &out, outLength, socket__eq_netaddr | socket__eq_port))
        << text;
    EXPECT_EQ(0, memcmp(&in, &out, length));
    // Bytes beyond the address's length are not the translation's.
    EXPECT_EQ(0xee, reinterpret_cast<uint8_t*>(&out)[length]);
  }
}

TEST(YEQ1QueryAddress, InPlaceAndRefusals) {
  uint32_t length = 0;
  socket__addr_t a = address("ip:127.0.0.1[7]", &length);
  socket__addr_t copy = a;
  uint32_t outLength = sizeof a;
  // When in and out are the same record, the copy is skipped and the bytes stay as they were.
  EXPECT_EQ(0u, YEQ1_QueryAddress(&a, length, &a, &outLength));
  EXPECT_EQ(0, memcmp(&copy, &a, length));

  socket__addr_t out;
  uint32_t small = length - 1;
  // Room one byte short is refused, and outLength is left as it was.
  EXPECT_EQ(socket__s_bad_length, YEQ1_QueryAddress(&a, length, &out, &small));
  EXPECT_EQ(length - 1, small);
  uint32_t room = sizeof out;
  EXPECT_EQ(socket__s_bad_length, YEQ1_QueryAddress(nullptr, length, &out, &room));
  // An inLength above the record's size is refused even when there is room for it.
  EXPECT_EQ(socket__s_bad_length, YEQ1_QueryAddress(&a, sizeof a + 1, &out, &room));
}

}  // namespace
