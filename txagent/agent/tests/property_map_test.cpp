// The property map read from its file, and the table Z6AGNTDTS that
// publishes it, through the framework's in-process API.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

#include "PropertyFileMap.h"
#include "RowText.h"
#include "Z6RowHelpers.h"
#include "Z6TestHooks.h"
#include "qkv1.h"
#include "qtr1.h"
#include "ygw_test.h"
#include "yz2state.h"

namespace {

using Entries = std::vector<std::pair<std::string, std::string>>;
using z6test::field;
using z6test::padded;

// Copies the map into plain strings in the order getAgentPropertyNames gives, so the tests can
// compare the file's order and contents with a single EXPECT_EQ.
Entries mapEntries() {
  Entries out;
  YCQ::Array<YCQ::String> names = getAgentPropertyNames();
  for (unsigned i = 0; i < names.getSize(); i++)
    out.emplace_back(names[i].str(), getAgentProperty(names[i]).str());
  return out;
}

class PropertyMapTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp rewrites the XXXXXX in place, so the pattern has to be a writable array.
    char pattern[] = "/tmp/z6props_XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(pattern));
    _dir = pattern;
    _path = _dir + "/z6details.properties";
    // Points the agent's details path at the file that writeFile creates, so createAgentProperties
    // and load() read the file of this test.
    YZ2_DetailsPath = _path;
    resetAgentPropertiesForTest();
    YGW_TestReset();
  }
  // Undoes everything a test may have installed: the memory trace sink and its masks, the test
  // clock, the framework state and the map. It then removes the file and the directory that SetUp
  // created.
  void TearDown() override {
    QTR1_RemoveMemorySink();
    QTR1_Reload();
    QKV1_ClearTestClock();
    YGW_TestReset();
    resetAgentPropertiesForTest();
    unlink(_path.c_str());
    rmdir(_dir.c_str());
  }
  // Binary mode keeps "\r\n" as it is written; the temporary stream is flushed and closed at the
  // end of the statement, before the next call reads the file.
  void writeFile(const std::string& contents) { std::ofstream(_path, std::ios::binary) << contents; }

  // Opens Z6AGNTDTS with the given sample type, takes one sample and closes it. Failures are only
  // EXPECTed, so the rows gathered so far are still returned.
  std::vector<std::string> sampleDetails(int sampleType) {
    YGW_OpenParams spec;
    spec.table = "Z6AGNTDTS";
    spec.sampleType = sampleType;
    unsigned long h = 0;
    std::string err;
    EXPECT_EQ(0, YGW_Open(spec, &h, &err)) << err;
    std::vector<std::string> rows;
    EXPECT_EQ(0, YGW_Sample(h, &rows, &err, 10000)) << err;
    EXPECT_EQ(0, YGW_Close(h, &err)) << err;
    return rows;
  }

  std::string _dir, _path;
};

TEST_F(PropertyMapTest, LinesOfThePropertyFile) {
  // 5000 characters plus the key is longer than a line may be, so this whole line must be dropped.
  const std::string longLine = "long=" + std::string(5000, 'x') + "=tail";
  const std::string edgeValue(4090, 'y');  // "edge=" + 4090 characters: 4095 in all
  // Shows the parsing rules: a line is split at its first '='; a repeated key keeps its first
  // position but takes the last value; an empty key and the blanks around '=' are kept; '#' starts
  // no comment; lines without '=' and blank lines are dropped; a trailing "\r" is removed; and a
  // last line without a line end still counts.
  writeFile(
      "two=a=b\n"
      "=lead\n"
      "key = value\n"
      "#comment=x\n"
      "no equals sign\n"
      "\n"
      "crlf=v\r\n" +
      longLine + "\r\n" +
      "edge=" + edgeValue + "\r\n"
      "after=1\n"
      "two=replaced\n"
      "last=no line end");
  // Installed before createAgentProperties, so the trace about the over-long line is captured.
  QTR1_InstallMemorySink();
  createAgentProperties();
  ASSERT_NE(nullptr, agentProperties);
  EXPECT_EQ((Entries{{"two", "replaced"},
                     {"", "lead"},
                     {"key ", " value"},
                     {"#comment", "x"},
                     {"crlf", "v"},
                     {"edge", edgeValue},
                     {"after", "1"},
                     {"last", "no line end"}}),
            mapEntries());
  bool traced = false;
  for (const std::string& l : QTR1_TakeLines())
    if (l.find("line 8") != std::string::npos && l.find("longer than 4095") != std::string::npos) traced = true;
  EXPECT_TRUE(traced) << "the over-long line is traced";
}

// load() replaces the whole map: the built-in put and a=1 are gone after it. Once the file is
// unlinked, load() reports false and leaves the map empty.
TEST_F(PropertyMapTest, LoadStartsFromAnEmptyMap) {
  writeFile("a=1\n");
  createAgentProperties();
  setAgentProperty("built-in", "x");
  writeFile("b=2\n");
  EXPECT_TRUE(agentProperties->load());
  EXPECT_EQ((Entries{{"b", "2"}}), mapEntries());
  unlink(_path.c_str());
  EXPECT_FALSE(agentProperties->load());
  EXPECT_TRUE(mapEntries().empty());
}

// Without a file the map still exists and takes puts, and a second put of the same key replaces
// the value and adds no second entry.
TEST_F(PropertyMapTest, MissingFileLeavesAnEmptyMapThatTakesPuts) {
  createAgentProperties();
  ASSERT_NE(nullptr, agentProperties);
  EXPECT_TRUE(mapEntries().empty());
  setAgentProperty("AgentType", "built-in");
  setAgentProperty("AgentType", "replaced");
  EXPECT_EQ((Entries{{"AgentType", "replaced"}}), mapEntries());
}

// Before createAgentProperties, reads give an empty value and no names, and a put is dropped
// without creating the map. Keys are case-sensitive, so "PRESENT" is absent.
TEST_F(PropertyMapTest, ReadsBeforeTheMapExistsAndAbsentKeysAreEmpty) {
  EXPECT_EQ("", getAgentProperty("anything").str());
  EXPECT_EQ(0u, getAgentPropertyNames().getSize());
  setAgentProperty("ignored", "x");
  EXPECT_EQ(nullptr, agentProperties);
  writeFile("present=1\n");
  createAgentProperties();
  EXPECT_EQ("", getAgentProperty("absent").str());
  EXPECT_EQ("", getAgentProperty("PRESENT").str());
  EXPECT_EQ("1", getAgentProperty("present").str());
}

// A key is secret when it ends in "password" in any letter case; an empty key, a longer word, a
// key that only contains it, and shorter spellings are not.
TEST_F(PropertyMapTest, SecretKeysEndInPasswordInAnyCase) {
  for (const char* key : {"Password", "PASSWORD", "dbPassWord", "x.password"})
    EXPECT_TRUE(isSecretProperty(key)) << key;
  for (const char* key : {"", "PASSWORDS", "PASSWORD.file", "passwd", "WORD"})
    EXPECT_FALSE(isSecretProperty(key)) << key;
}

// Every sample type gives one row per map entry, in map order. A 300-character value is cut to the
// 255 bytes of its column, the Password value is shown as eight asterisks, and an empty value
// still makes a row.
TEST_F(PropertyMapTest, DetailsTableHasOneRowPerEntryForEverySampleType) {
  const std::string longValue = std::string(255, 'v') + std::string(45, 'w');
  writeFile("first=1\nPassword=x\nlong=" + longValue + "\nempty=\nlast=5\n");
  createAgentProperties();
  OGX_SetHostname("detailhost");
  OGX_SetNodeType("Z6");
  QKV1_SetTestClock(1234567890);
  // The stamp is compared over the whole array, with no terminating NUL assumed, as
  // formatTimestamp fills the fixed-width column with the test clock's time.
  char stamp[ROW_TIMESTAMP_LENGTH];
  formatTimestamp(1234567890, stamp);
  const std::string when(stamp, sizeof stamp);
  ASSERT_EQ(0u, yz6_z6agntdts_register());

  const Entries shown = {{"first", "1"},
                         {"Password", "********"},
                         {"long", longValue.substr(0, 255)},
                         {"empty", ""},
                         {"last", "5"}};
  const Z6TableLayout& t = kZ6AGNTDTSLayout;
  for (int sampleType : {IntfSampleType_exception, IntfSampleType_interval, IntfSampleType_demand,
                         IntfSampleType_event}) {
    SCOPED_TRACE("sample type " + std::to_string(sampleType));
    std::vector<std::string> rows = sampleDetails(sampleType);
    ASSERT_EQ(shown.size(), rows.size());
    for (size_t i = 0; i < rows.size(); i++) {
      EXPECT_EQ(padded(OGX_GetOriginnode(), 32), field(rows[i], t, "originnode"));
      EXPECT_EQ(padded(shown[i].first, 255), field(rows[i], t, "property"));
      EXPECT_EQ(padded(shown[i].second, 255), field(rows[i], t, "value"));
      EXPECT_EQ(when, field(rows[i], t, "timestamp"));
      EXPECT_EQ(field(rows[i], t, "timestamp"), field(rows[i], t, "sampletime"));
    }
  }
  EXPECT_EQ("x", getAgentProperty("Password").str()) << "the map keeps the value";
}

// An empty map gives a sample with no rows, not an error.
TEST_F(PropertyMapTest, DetailsTableWithoutEntriesHasNoRows) {
  createAgentProperties();
  ASSERT_EQ(0u, yz6_z6agntdts_register());
  EXPECT_TRUE(sampleDetails(IntfSampleType_demand).empty());
}

}  // namespace
