// Attribute values: storing, resets, running averages, the data record.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "agentSettings.h"
#include "applSpaceList.h"
#include "qkv1.h"
#include "qtr1.h"
#include "yqz0.h"

namespace {

// One field of a data record: its code, the type tag that came with it, and its raw value bytes.
struct RecordField {
  int code;
  char tag;
  std::string value;
};

// Skips the first 4 bytes of the record, then lets YQZ0_ExtractDataField advance pos field by
// field, never past record + length. A returned code of 0 ends the loop.
std::vector<RecordField> decode(const char* record, int length) {
  std::vector<RecordField> out;
  char* pos = const_cast<char*>(record) + 4;
  char* value;
  int n;
  char tag;
  while (uint16_t code = YQZ0_ExtractDataField(&pos, &value, &n, record + length, &tag))
    out.push_back({code, tag, std::string(value, static_cast<size_t>(n))});
  return out;
}

// The bytes are copied in the machine's own order, the form setAttrValue is given and
// YQZ0_FieldInt16/Int32 read back.
std::string i16(int16_t v) { return std::string(reinterpret_cast<char*>(&v), 2); }
std::string i32(int32_t v) { return std::string(reinterpret_cast<char*>(&v), 4); }

class ValuesTest : public ::testing::Test {
 protected:
  // A fixed test clock keeps time values the same from run to run.
  void SetUp() override {
    resetAgentSettings();
    QTR1_InstallMemorySink();
    QKV1_SetTestClock(1700000000);
  }
  void TearDown() override {
    QKV1_ClearTestClock();
    QTR1_RemoveMemorySink();
  }
  // Each call allocates a fresh application, APP1, APP2 and so on, so groups of one test never
  // share a handle. The first call looks up the source name "APP1_0", which the record test sees
  // as its source name.
  uint32_t group(const std::string& text, char type, char clear = 'N') {
    const std::string appl = "APP" + std::to_string(++_apps);
    EXPECT_EQ(list.allocApplicationSpace(appl.c_str(), "GRP", type, 0, text.c_str(), 1, clear, 0), 0);
    return list.getHandle(appl.c_str(), "GRP", (appl + "_" + std::to_string(_apps - 1)).c_str());
  }
  void set(uint32_t h, const char* name, const std::string& value, short control = 0x11) {
    ASSERT_EQ(list.setAttrValue(h, control, name, value.data(), static_cast<int>(value.size())), 0);
  }
  // Only getDataLength bytes are read, so a shorter text shows as stored, without the buffer's
  // padding.
  std::string stored(uint32_t h, const char* name) {
    const attrInfoEntry* a = list.findByHandle(h)->findAttr(name);
    return std::string(a->getValue(), static_cast<size_t>(a->getDataLength()));
  }
  // A null buffer lets getData allocate the record, which is freed here after decoding.
  std::vector<RecordField> record(uint32_t h, bool withSource = false) {
    char* buffer = nullptr;
    const int n = list.getData(&buffer, 8192, h, withSource);
    EXPECT_GT(n, 0);
    std::vector<RecordField> out = n > 0 ? decode(buffer, n) : std::vector<RecordField>{};
    free(buffer);
    return out;
  }
  applSpaceList list;
  int _apps = 0;
};

TEST_F(ValuesTest, AveragesOfAPlainGroup) {
  const uint32_t h = group("LOAD,A,2, , ,l;", 'P');
  std::vector<int16_t> seen;
  for (int16_t v : {10, 20, 30}) {
    set(h, "LOAD", i16(v));
    seen.push_back(YQZ0_FieldInt16(stored(h, "LOAD").data()));
  }
  // Running average of the samples so far: 10, then (10+20)/2 = 15, then (10+20+30)/3 = 20.
  EXPECT_EQ(seen, (std::vector<int16_t>{10, 15, 20}));
}

TEST_F(ValuesTest, ANegativeSumRestartsFromTheAverage) {
  const uint32_t h = group("LOAD,A,2, , ,l;", 'P');
  for (int16_t v : {10, 10, -100}) set(h, "LOAD", i16(v));
  const attrInfoEntry* a = list.findByHandle(h)->findAttr("LOAD");
  // The sum 10+10-100 = -80 is negative, and the test expects a count of 2 and a value of
  // (10-100)/2 = -45.
  EXPECT_EQ(a->getNumberOfSamples(), 2);
  EXPECT_EQ(YQZ0_FieldInt16(a->getValue()), (10 - 100) / 2);
}

TEST_F(ValuesTest, KeyedGroupsAverageEachKeyCombination) {
  const uint32_t h = group("@KEY,D,8, , ,k;AVG,A,4, , ,a;", 'N');
  auto sample = [&](const char* key, int32_t v) {
    set(h, "KEY", key);
    set(h, "AVG", i32(v));
    return YQZ0_FieldInt32(stored(h, "AVG").data());
  };
  // Each key keeps its own average: X gives 10, then (10+20)/2 = 15; Y gives 100, then 150; Z
  // starts fresh. That makes three entries.
  EXPECT_EQ(sample("X", 10), 10);
  EXPECT_EQ(sample("Y", 100), 100);
  EXPECT_EQ(sample("X", 20), 15);
  EXPECT_EQ(sample("Y", 200), 150);
  EXPECT_EQ(sample("Z", 1), 1);
  int entries = 0;
  for (auto* e = list.findByHandle(h)->findAttr("AVG")->getAverages(); e; e = e->pNext) ++entries;
  EXPECT_EQ(entries, 3);
}

// The average entry of a key combination is found the same way whether the
// search is traced (entry by entry) or not (by its index): same averages,
// same entries. Keys that only split differently ("A"+"BC", "AB"+"C") and a
// row whose second key is missing are different combinations.
TEST_F(ValuesTest, KeyCombinationsAreFoundAlikeTracedOrNot) {
  struct Row {
    const char* key1;
    const char* key2;  // null: reset first, so that only key1 is set
    int32_t value;
    int32_t average;
  };
  // Traced: "A"+"BC" gives 10, 15, then (10+20+30)/3 = 20; "AB"+"C" gives 100, then 200; "A" alone
  // gives 7, then 8; "Q"+"R" gives 5. Those are four combinations, so four entries.
  const std::vector<Row> rows = {
      {"A", "BC", 10, 10}, {"AB", "C", 100, 100}, {"A", "BC", 20, 15},  {"A", nullptr, 7, 7},
      {"AB", "C", 300, 200}, {"A", nullptr, 9, 8}, {"Q", "R", 5, 5},     {"A", "BC", 30, 20},
  };
  for (const char* masks : {"0x80", "0x90"}) {
    SCOPED_TRACE(masks);
    ASSERT_TRUE(QTR1_SetMasks(masks));
    // A new group on each pass keeps the first pass's averages out of the second.
    const uint32_t h = group("@K1,D,4, , ,a;@K2,D,4, , ,b;AVG,A,4, , ,c;", 'K');
    std::vector<int32_t> seen;
    for (const Row& r : rows) {
      if (!r.key2) {
        ASSERT_EQ(list.resetValues(h), 0);
      }
      set(h, "K1", r.key1);
      if (r.key2) set(h, "K2", r.key2);
      set(h, "AVG", i32(r.value));
      seen.push_back(YQZ0_FieldInt32(stored(h, "AVG").data()));
    }
    std::vector<int32_t> expected;
    for (const Row& r : rows) expected.push_back(r.average);
    EXPECT_EQ(seen, expected);
    int entries = 0;
    for (auto* e = list.findByHandle(h)->findAttr("AVG")->getAverages(); e; e = e->pNext) ++entries;
    EXPECT_EQ(entries, 4);
    // Dropping the traced lines keeps them from piling up in the sink; the mask is set back
    // afterwards.
    QTR1_TakeLines();
  }
  QTR1_SetMasks("0x80");
}

TEST_F(ValuesTest, TextsAreCutOrPaddedAndOddIntegersNotStored) {
  const uint32_t h = group("NAME,D,4, , ,n;CNT,C,4, , ,c;", 'P');
  set(h, "NAME", "ABCDEFG");
  // NAME holds 4 bytes: a longer text is cut to its first 4, and a shorter one is stored at its
  // own length with zero bytes after it.
  EXPECT_EQ(stored(h, "NAME"), "ABCD");
  set(h, "NAME", "XY");
  EXPECT_EQ(stored(h, "NAME"), "XY");
  EXPECT_EQ(std::string(list.findByHandle(h)->findAttr("NAME")->getValue(), 5), std::string("XY\0\0\0", 5));
  set(h, "CNT", i32(7));
  set(h, "CNT", std::string("\x01\x02\x03", 3));  // neither 2 nor 4 bytes
  // The 3-byte value is refused, so the earlier 7 stays.
  EXPECT_EQ(YQZ0_FieldInt32(stored(h, "CNT").data()), 7);
  // A 4-byte value never lands in a 2-byte buffer.
  const uint32_t small = group("CNT,C,2, , ,c;", 'P');
  set(small, "CNT", i32(0x7FFFFFFF));
  EXPECT_EQ(stored(small, "CNT"), std::string(2, '\0'));
}

TEST_F(ValuesTest, RecordOfAPlainGroupCarriesValuesAndDefaults) {
  const uint32_t h = group("HOST,D,4, , ,h;LOAD,A,2, , ,l;WHEN,T,16, , ,w;", 'P');
  set(h, "HOST", "ab", 0x11);
  const auto fields = record(h, true);
  // The fields come in order: source name, control field, then one value per attribute in
  // definition order with its type tag. Unset attributes carry defaults: 2 zero bytes for A, and
  // 16 bytes for T.
  ASSERT_EQ(fields.size(), 5u);
  EXPECT_EQ(fields[0].code, DCH_sourceName);
  EXPECT_EQ(fields[0].value, "APP1_0");
  EXPECT_EQ(fields[1].code, DCH_controlField);
  EXPECT_EQ(YQZ0_FieldInt16(fields[1].value.data()), 0x11);
  EXPECT_EQ(fields[2].code, DCH_value);
  EXPECT_EQ(fields[2].tag, 'D');
  EXPECT_EQ(fields[2].value, "ab");
  EXPECT_EQ(fields[3].tag, 'A');
  EXPECT_EQ(fields[3].value, std::string(2, '\0'));
  EXPECT_EQ(fields[4].tag, 'T');
  EXPECT_EQ(fields[4].value.size(), 16u);
}

TEST_F(ValuesTest, ResetKeyGroupSendsEmptyValuesUntilSetAgain) {
  const uint32_t h = group("@KEY,D,4, , ,k;CNT,C,4, , ,c;", 'K');
  set(h, "KEY", "K1");
  set(h, "CNT", i32(5));
  ASSERT_EQ(list.resetValues(h), 0);
  auto fields = record(h);
  // The record has no source here: control field, KEY and CNT, with both values empty after the
  // reset of a 'K' group.
  ASSERT_EQ(fields.size(), 3u);
  EXPECT_EQ(fields[1].value, "");
  EXPECT_EQ(fields[2].value, "");
  // A value that is not stored still makes the attribute count as set.
  set(h, "CNT", std::string("\x01\x02\x03", 3));
  fields = record(h);
  EXPECT_EQ(YQZ0_FieldInt32(fields[2].value.data()), 5);
}

TEST_F(ValuesTest, ResetPlainGroupRestoresTypeDefaults) {
  const uint32_t h = group("NAME,D,3, , ,n;CNT,C,4, , ,c;", 'P', 'Y');
  set(h, "NAME", "abc");
  set(h, "CNT", i32(9));
  ASSERT_EQ(list.resetValues(h), 0);
  // With clear 'Y' in a plain group, the reset fills D with spaces to its length of 3 and sets C
  // to 0.
  EXPECT_EQ(stored(h, "NAME"), "   ");
  EXPECT_EQ(YQZ0_FieldInt32(stored(h, "CNT").data()), 0);
  EXPECT_EQ(list.getClearValues(h), 'Y');
}

TEST_F(ValuesTest, TheRecordNeverOutgrowsTheCallersBuffer) {
  std::string text;
  for (int i = 0; i < 64; ++i) text += "S" + std::to_string(i) + ",S,2, , ,s;";
  const uint32_t h = group(text, 'P');
  // 4 + 9 + 64 x (7 + 2) bytes: more than the customary estimate of 416.
  std::vector<char> buffer(600, 'X');
  char* p = buffer.data();
  // Here p already points at a buffer, so the given size is the limit: 589 = 4 + 9 + 64 × 9 does
  // not fit in 500 and fits in 600.
  EXPECT_EQ(list.getData(&p, 500, h, false), -1);
  EXPECT_EQ(list.getData(&p, 600, h, false), 589);
}

TEST_F(ValuesTest, UnknownHandlesAreRefused) {
  // An unknown handle gets 2 from setAttrValue and -1 from resetValues and getData, and getData
  // leaves the null buffer untouched.
  EXPECT_EQ(list.setAttrValue(99, 0x11, "X", "1", 1), 2);
  EXPECT_EQ(list.resetValues(99), -1);
  char* buffer = nullptr;
  EXPECT_EQ(list.getData(&buffer, 100, 99, false), -1);
  EXPECT_EQ(buffer, nullptr);
}

TEST_F(ValuesTest, TheControlFieldIsKeptEvenWithoutAnAttribute) {
  const uint32_t h = group("X,D,2, , ,x;", 'P');
  // With no attribute name and no value, the control byte 0xFF is still recorded for the group.
  ASSERT_EQ(list.setAttrValue(h, 0xFF, nullptr, nullptr, 0), 0);
  EXPECT_EQ(list.findByHandle(h)->getCntlField(), 0xFF);
}

}  // namespace
