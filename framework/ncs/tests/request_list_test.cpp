// Request-list copies and prints, work arrays to and from their transmit form.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "OGX_NcsWire.h"
#include "OGX_RequestList.h"
#include "ncs_test_util.h"
#include "ogx_heap.h"
#include "qtr1.h"

namespace {

// Fixture for tests that check trace text: lines go to an in-memory sink only for the test's span,
// and the masks return to 0x80 afterwards so each test starts from that setting.
class TraceSink : public ::testing::Test {
 protected:
  void SetUp() override {
    QTR1_InstallMemorySink();
    ASSERT_TRUE(QTR1_SetMasks("0x81"));
  }
  void TearDown() override {
    QTR1_SetMasks("0x80");
    QTR1_RemoveMemorySink();
  }
  // Drains the captured lines and looks for an exact match, so a second search for the same line
  // needs it traced again.
  bool traced(const std::string& line) {
    for (const std::string& l : QTR1_TakeLines())
      if (l == line) return true;
    return false;
  }
};

// Builds a record whose name fields hold their capacity less one character, with 'z' in the
// remaining bytes, so a copy that reads past a terminator or drops the last character shows.
// handle[1] lies above the signed 32-bit range and state is negative.
OGX_NCS_RequestList_t fullRecord() {
  OGX_NCS_RequestList_t r;
  memset(&r, 'z', sizeof r);  // garbage behind every terminator
  r.handle[0] = 7;
  r.handle[1] = 4000000000u;
  r.state = -2;
  r.type = 3;
  r.snapshotUpdates = 9;
  // Fills size - 1 characters and terminates, e.g. the 12-byte application field gets 11 'a'
  // characters and a NUL.
  auto put = [](char* field, size_t size, char c) {
    memset(field, c, size - 1);
    field[size - 1] = 0;
  };
  put(r.application, sizeof r.application, 'a');
  put(r.table, sizeof r.table, 't');
  put(r.situation, sizeof r.situation, 's');
  put(r.lastDate, sizeof r.lastDate, 'd');
  put(r.ruleRoot, sizeof r.ruleRoot, 'r');
  put(r.ruleName, sizeof r.ruleName, 'n');
  return r;
}

using StoredRequest = TraceSink;

// A count of zero or below, or a null list, yields null; the count is traced before either check,
// so each case leaves exactly two lines.
TEST_F(StoredRequest, NothingToCopyGivesNull) {
  OGX_NCS_RequestList_t one = fullRecord();
  struct Case {
    const OGX_NCS_RequestList_t* records;
    int count;
    const char* line;
  } cases[] = {{&one, 0, "Nothing to do"},
               {&one, -1, "Nothing to do"},
               {nullptr, 1, "Input list pointer is NULL"}};
  for (const Case& c : cases) {
    EXPECT_EQ(nullptr, OGX_NcsToStoredRequest(c.records, c.count)) << c.count;
    // The exact count of two relies on each take returning only lines not yet taken.
    std::vector<std::string> lines = QTR1_TakeLines();
    EXPECT_EQ(2u, lines.size());
    EXPECT_EQ("Creating array for " + std::to_string(c.count) + " items", lines.at(0));
    EXPECT_EQ(c.line, lines.at(1));
  }
}

TEST_F(StoredRequest, CopiesNamesOfMaximumLength) {
  OGX_NCS_RequestList_t in[2] = {fullRecord(), fullRecord()};
  // strcpy leaves the 's' fill after the NUL, so an exact "short" in the copy shows it stops at
  // the terminator.
  strcpy(in[1].situation, "short");
  OGX_NCS_RequestList_t* copy = OGX_NcsToStoredRequest(in, 2);
  ASSERT_NE(nullptr, copy);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(in[i].handle[1], copy[i].handle[1]);
    EXPECT_EQ(-2, copy[i].state);
    EXPECT_EQ(std::string(11, 'a'), copy[i].application);
    EXPECT_EQ(std::string(11, 't'), copy[i].table);
    EXPECT_EQ(std::string(16, 'd'), copy[i].lastDate);
    EXPECT_EQ(std::string(33, 'r'), copy[i].ruleRoot);
    EXPECT_EQ(std::string(33, 'n'), copy[i].ruleName);
  }
  EXPECT_EQ(std::string(33, 's'), copy[0].situation);
  EXPECT_STREQ("short", copy[1].situation);
  // The caller owns the returned array and releases it with heapFree.
  ogx::heapFree(copy);
}

TEST_F(StoredRequest, NoMemoryGivesNull) {
  OGX_NCS_RequestList_t one = fullRecord();
  // One injected failure makes the single array allocation fail; resetting to 0 before the
  // assertion keeps the injection from reaching later allocations.
  ogx::failHeapAllocations(1);
  EXPECT_EQ(nullptr, OGX_NcsToStoredRequest(&one, 1));
  ogx::failHeapAllocations(0);
  EXPECT_TRUE(traced("Unable to allocate StoredRequest array."));
}

TEST_F(StoredRequest, PrintsEveryRecordWhateverTheMask) {
  // PrintRequestList writes with every mask bit clear and returns the number of records printed.
  ASSERT_TRUE(QTR1_SetMasks("0"));
  OGX_NCS_RequestList_t in[2] = {fullRecord(), fullRecord()};
  strcpy(in[1].application, "YPZ");
  EXPECT_EQ(2, PrintRequestList(in, 2));
  std::vector<std::string> lines = QTR1_TakeLines();
  // One header line, then three per record: 1 + 2 * 3 = 7.
  ASSERT_EQ(7u, lines.size());
  EXPECT_EQ("2 request list entries: ", lines[0]);
  EXPECT_EQ("APPL: " + std::string(11, 'a') + ", TABLE: " + std::string(11, 't') +
                ", SIT: " + std::string(33, 's'),
            lines[1]);
  EXPECT_EQ("RuleRoot: " + std::string(33, 'r') + ", RuleName: " + std::string(33, 'n'),
            lines[2]);
  // The handle pair prints unsigned, so 4000000000 appears unchanged.
  EXPECT_EQ("ST: -2, TYPE: 3, LSTDATE: " + std::string(16, 'd') + " <7, 4000000000> SNUPD: 9",
            lines[3]);
  // Position 0 for rfind makes this a starts-with test; the second record differs only in its
  // application name.
  EXPECT_EQ(0u, lines[4].rfind("APPL: YPZ, TABLE: ", 0));
}

// The leading byte puts the record at offset 1; the written size, less that byte, is checked only
// as an upper bound against OGX_NcsRequestRecordSize.
TEST(RequestRecordWire, RoundTripAndSizeBound) {
  OGX_NCS_RequestList_t in = fullRecord(), out;
  memset(&out, 0, sizeof out);
  uint8_t body[400];
  OGX_NcsWriter w(body, sizeof body);
  w.Bytes("x", 1);  // the record aligns itself
  OGX_NcsWriteRequestRecord(w, in);
  EXPECT_LE(w.Length() - 1, OGX_NcsRequestRecordSize(in));
  OGX_NcsReader r(body, w.Length(), rpc__local_label);
  r.Take(1);
  OGX_NcsReadRequestRecord(r, out);
  // Nothing left over means reader and writer agree on every field and padding byte.
  EXPECT_EQ(0u, r.Left());
  // Members before application compare bytewise; names compare as strings because out holds zeros
  // after each terminator where in holds 'z'.
  EXPECT_EQ(0, memcmp(&in, &out, offsetof(OGX_NCS_RequestList_t, application)));
  EXPECT_STREQ(in.ruleName, out.ruleName);
  EXPECT_STREQ(in.situation, out.situation);
  // A situation of 34 characters has no room in its field.
  in.situation[33] = 's';
  OGX_NcsWriter w2(body, sizeof body);
  // The situation field is 34 bytes, so 33 characters fit with the NUL; overwriting that NUL gives
  // 34 characters, which the writer raises as OGX_NCS_STRING_TOO_LONG.
  EXPECT_EQ(OGX_NCS_STRING_TOO_LONG, raisedBy([&] { OGX_NcsWriteRequestRecord(w2, in); }));
}

// ---- work arrays --------------------------------------------------------------

using WorkArray = TraceSink;

// A received transmit form: the two fields, then the data bytes.
struct Received {
  // Two 16-bit fields copied raw in host byte order, then the received bytes.
  std::vector<uint8_t> bytes;
  Received(uint16_t size, uint16_t length, std::vector<uint8_t> data) {
    bytes.resize(4 + data.size());
    memcpy(bytes.data(), &size, 2);
    memcpy(bytes.data() + 2, &length, 2);
    std::copy(data.begin(), data.end(), bytes.begin() + 4);
  }
  // The view stays valid only while bytes is not resized.
  const OGX_NCS_RegEx_WorkA_xmit_t* form() const {
    return reinterpret_cast<const OGX_NCS_RegEx_WorkA_xmit_t*>(bytes.data());
  }
  // Counts the received bytes after the 4-byte header.
  uint32_t dataBytes() const { return static_cast<uint32_t>(bytes.size() - 4); }
};

TEST_F(WorkArray, LengthZeroGivesNoArea) {
  Received in(500, 0, {});
  // Nonzero fields and a non-null pointer prove that the call writes every field, even with length
  // 0 and size 500.
  OGX_NCS_RegEx_WorkA_t out{9, 9, reinterpret_cast<uint8_t*>(&out)};
  OGX_NCS_RegEx_WorkA_t_from_xmit_rep(rpc__local_label, in.form(), in.dataBytes(), &out);
  EXPECT_EQ(0, out.workArray_size);
  EXPECT_EQ(0, out.workArray_len);
  EXPECT_EQ(nullptr, out.workArray);
  EXPECT_TRUE(traced("Input xmit_workA->workArray_len is 0 bytes"));
}

TEST_F(WorkArray, SameLabelIsCopiedByteForByte) {
  // Bytes 2 and 3 look like a reserve length, but under the local label they are copied as they
  // stand.
  Received in(8, 6, {0xc1, 0xc2, 0x00, 0x02, 0xc3, 0xc4});
  OGX_NCS_RegEx_WorkA_t out{};
  OGX_NCS_RegEx_WorkA_t_from_xmit_rep(rpc__local_label, in.form(), in.dataBytes(), &out);
  ASSERT_NE(nullptr, out.workArray);
  EXPECT_EQ(8, out.workArray_size);
  EXPECT_EQ(6, out.workArray_len);
  EXPECT_EQ(0, memcmp(in.bytes.data() + 4, out.workArray, 6));
  EXPECT_EQ(0, out.workArray[6]);  // the area is size + 8 bytes, zeroed
  OGX_NCS_RegEx_WorkA_t_free(&out);
  // Freeing also nulls the pointer.
  EXPECT_EQ(nullptr, out.workArray);
}

TEST_F(WorkArray, OtherByteOrderReadsTheReserveLengthAfterConversion) {
  const uint32_t bigEbcdic = rpc__label_int_be | rpc__label_char_ebcdic;
  // Reserve length 2 sent big-endian; reserve data "AB" in EBCDIC; a trailing byte.
  Received in(8, 7, {0x11, 0x22, 0x00, 0x02, 0xc1, 0xc2, 0xc3});
  OGX_NCS_RegEx_WorkA_t out{};
  // Under this label, bytes 2 and 3 hold the reserve length 0x0002 big-endian, converted to host
  // order in place; the two bytes it counts turn from 0xc1, 0xc2 into 'A', 'B', while bytes 0 and
  // 1 stay as sent.
  OGX_NCS_RegEx_WorkA_t_from_xmit_rep(bigEbcdic, in.form(), in.dataBytes(), &out);
  ASSERT_NE(nullptr, out.workArray);
  int16_t reserve;
  memcpy(&reserve, out.workArray + 2, 2);
  EXPECT_EQ(2, reserve);
  EXPECT_EQ(0x11, out.workArray[0]);
  EXPECT_EQ(0x22, out.workArray[1]);
  EXPECT_EQ('A', out.workArray[4]);
  EXPECT_EQ('B', out.workArray[5]);
  EXPECT_EQ(0, out.workArray[6]);  // beyond the reserve data nothing is converted
  EXPECT_TRUE(traced("Data length from local data is 2"));
  OGX_NCS_RegEx_WorkA_t_free(&out);
}

TEST_F(WorkArray, ReserveLengthAboveTheSizeIsIgnored) {
  const uint32_t big = rpc__label_int_be;
  // Size 8 and length 6 leave 2 bytes after the reserve-length field, so 9 exceeds the size and 4
  // exceeds what arrived; both are traced and the area is still returned.
  for (uint8_t reserve : {9, 4}) {  // above the size; above the bytes that arrived
    Received in(8, 6, {1, 2, 0x00, reserve, 'a', 'b'});
    OGX_NCS_RegEx_WorkA_t out{};
    OGX_NCS_RegEx_WorkA_t_from_xmit_rep(big, in.form(), in.dataBytes(), &out);
    ASSERT_NE(nullptr, out.workArray);
    EXPECT_TRUE(traced("Invalid reserve data length found (" + std::to_string(reserve) +
                       ")! Ignoring reserve data!"));
    EXPECT_EQ(1, out.workArray[0]);
    EXPECT_EQ(0, out.workArray[4]);
    OGX_NCS_RegEx_WorkA_t_free(&out);
  }
}

// Each case must raise OGX_NCS_INVALID_BOUND before out gets an area; the 16-bit fields count as
// signed, so 0x8000 is a negative size and 0xffff is -1.
TEST_F(WorkArray, HostileLengthsAreRefused) {
  struct Case {
    const char* what;
    uint16_t size, length;
    size_t carried;
  } cases[] = {
      {"length above the size", 4, 5, 5},
      {"length above the bytes carried", 100, 50, 10},
      {"negative size", 0x8000, 3, 3},
      {"length above a negative size", 0xffff, 2, 2},
  };
  for (const Case& c : cases) {
    Received in(c.size, c.length, std::vector<uint8_t>(c.carried, 1));
    OGX_NCS_RegEx_WorkA_t out{};
    EXPECT_EQ(OGX_NCS_INVALID_BOUND, raisedBy([&] {
                OGX_NCS_RegEx_WorkA_t_from_xmit_rep(rpc__local_label, in.form(), in.dataBytes(),
                                                    &out);
              }))
        << c.what;
    EXPECT_EQ(nullptr, out.workArray) << c.what;
  }
}

// Size 6 and length 4 copy only the first four bytes of area; the rest of the data, checked over 8
// bytes, is zero.
TEST_F(WorkArray, ToTransmitFormCopiesLengthBytes) {
  uint8_t area[6] = {1, 2, 3, 4, 5, 6};
  OGX_NCS_RegEx_WorkA_xmit_t* x = nullptr;
  OGX_NCS_RegEx_WorkA_t_to_xmit_rep({6, 4, area}, &x);
  ASSERT_NE(nullptr, x);
  EXPECT_EQ(6, x->workArray_size);
  EXPECT_EQ(4, x->workArray_len);
  const uint8_t want[8] = {1, 2, 3, 4, 0, 0, 0, 0};
  EXPECT_EQ(0, memcmp(want, x->data(), 8));
  OGX_NCS_RegEx_WorkA_t_free_xmit_rep(x);
  // The trace names the transmit form's address; x still holds that value after the free and
  // serves here only as text.
  EXPECT_TRUE(traced("Allocated 12 bytes @0x" + [&] {
    char t[32];
    snprintf(t, sizeof t, "%p", static_cast<void*>(x));
    return std::string(t);
  }()));

  // Length 0 accepts a null area and leaves the data zeroed.
  OGX_NCS_RegEx_WorkA_t_to_xmit_rep({3, 0, nullptr}, &x);
  EXPECT_EQ(0, x->workArray_len);
  const uint8_t zeros[5] = {};
  EXPECT_EQ(0, memcmp(zeros, x->data(), 5));
  OGX_NCS_RegEx_WorkA_t_free_xmit_rep(x);

  // Refused: length above size, negative size, negative length.
  for (OGX_NCS_RegEx_WorkA_t bad : {OGX_NCS_RegEx_WorkA_t{2, 3, area},
                                    OGX_NCS_RegEx_WorkA_t{-1, 0, area},
                                    OGX_NCS_RegEx_WorkA_t{4, -1, area}})
    EXPECT_EQ(OGX_NCS_INVALID_BOUND,
              raisedBy([&] { OGX_NCS_RegEx_WorkA_t_to_xmit_rep(bad, &x); }));

  ogx::failHeapAllocations(1);
  // 0x21020002 is QYOGX_NO_MEMORY, raised when the transmit form cannot be allocated.
  EXPECT_EQ(0x21020002u, raisedBy([&] { OGX_NCS_RegEx_WorkA_t_to_xmit_rep({6, 4, area}, &x); }));
  ogx::failHeapAllocations(0);
}

}  // namespace
