// The remote file table: demand requests that name a definition file through
// their ORIGINNODE and RMTFILE filters, driven through the framework's
// in-process API.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "agentSettings.h"
#include "applicationProbeList.h"
#include "providerTableFixture.h"
#include "q9srv_rmtfile.h"
#include "userDataList.h"

namespace {

// Stands in for the application's definitions: the table only looks the
// pointer up, it never uses the object.
alignas(userDataList) unsigned char g_udlStandIn[sizeof(userDataList)];

class RmtfileTest : public tabletest::ProviderTableTest {
 protected:
  void SetUp() override {
    ProviderTableTest::SetUp();
    ASSERT_TRUE(QTR1_SetMasks("0x80"));
    probes = new applicationProbeList();
    setApplicationProbeList(probes);
    ASSERT_EQ(q9srv_rmtfile_register(), 0UL);
  }
  void TearDown() override {
    YGW_TestReset();
    setApplicationProbeList(nullptr);
    // Entries hold stores that belong to probe threads; none run here.
    for (const char* name : {"ABCAPP"}) {
      if (applDataStore* s = probes->getApplDataStore(name)) {
        probes->cleanUp(name, nullptr, nullptr, nullptr);
        deleteApplDataStore(s);
      }
    }
    delete probes;
    YGW_SetInternationalized(1);
    ProviderTableTest::TearDown();
  }

  void definitionsLoaded() {
    ASSERT_EQ(probes->addEntry(makeApplDataStore(
                  "ABCAPP", PROBE_STARTED, reinterpret_cast<userDataList*>(g_udlStandIn))),
              0);
  }
  void writeFile(const std::string& name, const std::string& text) {
    FILE* f = fopen((workDir + "/" + name).c_str(), "w");
    ASSERT_NE(f, nullptr);
    fwrite(text.data(), 1, text.size(), f);
    fclose(f);
  }
  unsigned long open(const std::string& origin, const std::string& selector) {
    YGW_RequestSpec spec;
    spec.table = "RMTFILE";
    spec.where = {{"ORIGINNODE", "EQ", origin}, {"RMTFILE", "EQ", selector}};
    unsigned long h = 0;
    std::string err;
    EXPECT_EQ(YGW_Open(spec, &h, &err), 0) << err;
    return h;
  }
  std::vector<std::string> sample(unsigned long h) {
    std::vector<std::string> rows;
    std::string err;
    EXPECT_EQ(YGW_Sample(h, &rows, &err), 0) << err;
    return rows;
  }
  // The row's text column without its padding.
  static std::string text(const std::string& row, bool utf8 = false) {
    const q9srv_rmtfile_row* r = reinterpret_cast<const q9srv_rmtfile_row*>(row.data());
    std::string s = utf8 ? std::string(r->filerowU8, strnlen(r->filerowU8, sizeof r->filerowU8))
                         : std::string(r->filerow, sizeof r->filerow);
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
  }
  q9srv_rmtfile_agent* agent(unsigned long h) {
    qyogx* q = qyogx::UseHandle(h);
    if (q == nullptr) return nullptr;
    q->Drop();
    return dynamic_cast<q9srv_rmtfile_agent*>(q);
  }

  applicationProbeList* probes = nullptr;
};

TEST_F(RmtfileTest, SmallAttributeFileIsOneRow) {
  definitionsLoaded();
  std::string content;
  for (int i = 0; i < 10; ++i) content += "line " + std::to_string(i) + "...\n";  // 10 bytes each
  ASSERT_EQ(content.size(), 100u);
  writeFile("ABCATR01", content);
  unsigned long h = open("SRC:ABCxxxxx01", "*ATTR");
  std::vector<std::string> rows = sample(h);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(text(rows[0]), content.substr(0, 99));
  const auto* r = reinterpret_cast<const q9srv_rmtfile_row*>(rows[0].data());
  EXPECT_EQ(std::string(r->originnode, 32), "SRC:ABCxxxxx01" + std::string(18, ' '));
  EXPECT_EQ(std::string(r->rmtfile, 32), "*ATTR" + std::string(27, ' '));
  ASSERT_NE(agent(h), nullptr);
  EXPECT_EQ(agent(h)->getFileType(), RMTFILE_ATTRIBUTE);
  EXPECT_EQ(std::string(agent(h)->getApplKeyTableName()), "ABCxxxxx");
}

TEST_F(RmtfileTest, LinesJoinedInOrderAndSplitAtChunkSize) {
  definitionsLoaded();
  const std::string a(299, 'a'), b(299, 'b'), c(100, 'c'), d(100, 'd');
  writeFile("ABCCAT01", a + "\n" + b + "\n" + c + "\n" + d + "\n");
  std::vector<std::string> rows = sample(open("SRC:ABC01", "*CAT"));
  // 300-byte lines: two would exceed 511, so a ends the first row; b, c and
  // d (502 bytes) share the second.
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(text(rows[0]), a);
  EXPECT_EQ(text(rows[1]), b + "\n" + c + "\n" + d);
}

TEST_F(RmtfileTest, LastLineWithoutFeedIsKept) {
  definitionsLoaded();
  writeFile("ABCATR01", "first\nlast");
  std::vector<std::string> rows = sample(open("SRC:ABC01", "*ATT"));
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(text(rows[0]), "first\nlast");
}

TEST_F(RmtfileTest, ObjectDefinitionUsesUtf8ColumnWithoutDefinitions) {
  YGW_SetInternationalized(1);
  writeFile("ABCODI01", "x\xc3\xa9y\nsecond\n");
  std::vector<std::string> rows = sample(open("SRC:ABC01", "*ODI"));
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(text(rows[0], true), "x\xc3\xa9y\nsecond");
  EXPECT_EQ(text(rows[0]), "");

  YGW_SetInternationalized(0);
  rows = sample(open("SRC:ABC01", "*ODI"));
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(text(rows[0]), "x\xc3\xa9y\nsecond");
}

TEST_F(RmtfileTest, ErrorFlagCases) {
  definitionsLoaded();
  writeFile("ABCATR01", "");
  writeFile("ABCCAT01", std::string(600, 'z') + "\n");
  struct Case {
    const char* origin;
    const char* selector;
  } cases[] = {
      {"SRC:ABC01", "*ATT"},           // empty file
      {"SRC:ABC01", "*CAT"},           // a line longer than a row
      {"SRC:ABC01", "*XYZ"},           // unknown selector
      {"NOCOLON", "*ATT"},             // no source name
      {":ABC01", "*ATT"},              // empty source name
      {"SRC:", "*ATT"},                // nothing after the colon
      {"SRC:AB01", "*ATT"},            // too short for prefix and release
      {"SRC:../xx", "*ATT"},           // prefix not made of name characters
      {"SRC:A/Bxx01", "*ATT"},
      {"SRC:ABCxxxxxZ1", "*ATT"},      // release not two digits
      {"SRC:ABC01", ""},               // no selector
      {"SRC:XYZ01", "*ATT"},           // no definitions of that application
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.origin) + " " + c.selector);
    YGW_RequestSpec spec;
    spec.table = "RMTFILE";
    spec.where = {{"ORIGINNODE", "EQ", c.origin}};
    if (*c.selector) spec.where.push_back({"RMTFILE", "EQ", c.selector});
    unsigned long h = 0;
    std::string err;
    ASSERT_EQ(YGW_Open(spec, &h, &err), 0) << err;
    EXPECT_TRUE(sample(h).empty());
    ASSERT_NE(agent(h), nullptr);
    EXPECT_NE(agent(h)->getErrorFlag(), 0);
    // Once set, later samples do nothing.
    EXPECT_TRUE(sample(h).empty());
  }
}

TEST_F(RmtfileTest, MissingOriginNode) {
  YGW_RequestSpec spec;
  spec.table = "RMTFILE";
  spec.where = {{"RMTFILE", "EQ", "*ATT"}};
  unsigned long h = 0;
  std::string err;
  ASSERT_EQ(YGW_Open(spec, &h, &err), 0) << err;
  EXPECT_TRUE(sample(h).empty());
  EXPECT_TRUE(traced("Error: ORIGINNODE was NULL."));
}

}  // namespace
