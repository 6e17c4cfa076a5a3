// Attribute groups and their column tables: the group token, column types,
// bounds and offsets from attribute texts, the help keywords and
// enumerations, the column limit, the array shrink, the 16-bit row limit,
// and the binding to new, known and retired table managers.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "providerTableFixture.h"
#include "tableManagerList.h"
#include "table_manager.h"
#include "userDataInfo.h"
#include "userDataListEntry.h"
#include "yqz_gravena_manager.h"

using tabletest::ProviderTableTest;

namespace {

// For example, attrs(2) gives "a1,D,4:a2,D,4". Items are joined by ':', and every item uses the
// same type and length.
std::string attrs(int count, const char* type = "D,4") {
  std::string text;
  for (int i = 1; i <= count; ++i) {
    if (i > 1) text += ":";
    text += "a" + std::to_string(i) + "," + type;
  }
  return text;
}

class ColumnTableTest : public ProviderTableTest {
 protected:
  // The entries are deleted first so their column tables unbind before the table manager list they
  // use is deleted.
  void TearDown() override {
    entries.clear();
    if (getTableManagerList() != nullptr) {
      delete getTableManagerList();
      setTableManagerList(nullptr);
    }
    ProviderTableTest::TearDown();
  }
  // The fixture owns each entry through a unique_ptr, so clearing entries deletes them. The
  // application is "APPA01" and both versions are "06.01.00" unless given.
  userDataListEntry* make(const char* token, const char* cvrm = "06.01.00",
                          const char* pvrm = "06.01.00", const char* appl = "APPA01") {
    entries.emplace_back(new userDataListEntry(nullptr, appl, token, cvrm, pvrm));
    return entries.back().get();
  }
  std::vector<std::unique_ptr<userDataListEntry>> entries;
};

TEST_F(ColumnTableTest, GroupTokenGivesNameSampleTypeTtlAndSuffix) {
  // Items 0 and 42 are set before the token is read. With them, type N comes back as 'K' with the
  // SNMP flag set and suffix "_S".
  YQZ0_UpdateProductSpec(0, "x");
  YQZ0_UpdateProductSpec(42, "_S");
  userDataListEntry* e = make("G1,N,60,SNMP");
  EXPECT_EQ(e->getErrorFlag(), 0);
  EXPECT_STREQ(e->getAttrGroup(), "G1");
  EXPECT_EQ(e->getSampleType(), 'K');
  EXPECT_EQ(e->getSNMPflag(), 1);
  EXPECT_EQ(e->getTTL(), 60);
  ASSERT_NE(e->getSubnodeSuffix(), nullptr);
  EXPECT_STREQ(e->getSubnodeSuffix(), "_S");

  // With item 0 cleared, type P stays 'P', the SNMP flag is 0 and there is no suffix.
  YQZ0_UpdateProductSpec(0, nullptr);
  userDataListEntry* p = make("G2,P,30,SNMP");
  EXPECT_EQ(p->getSampleType(), 'P');
  EXPECT_EQ(p->getSNMPflag(), 0);
  EXPECT_EQ(p->getSubnodeSuffix(), nullptr);
}

TEST_F(ColumnTableTest, MissingTokenPartsSetTheErrorFlagAndLeaveTheTableUnusable) {
  // Tokens with zero to three of the four parts set the error flag. The column table still exists,
  // but it refuses to prepare images and returns 1.
  for (const char* token : {"", "G1", "G1,P", "G1,P,10"}) {
    userDataListEntry* e = make(token);
    EXPECT_EQ(e->getErrorFlag(), 1) << token;
    ASSERT_NE(e->getUDI(), nullptr);
    EXPECT_EQ(e->getUDI()->prepareAttributesImages("a,D,4", nullptr), 1) << token;
  }
}

struct ColumnCase {
  const char* item;
  // mini and maxi are compared only for integer columns.
  const char* timestampFormat;  // null: default
  const char* attrName;
  short type;
  const char* typeText;
  short length;
  int32_t mini, maxi;
  short keyed, atomic, unicode;
};

class ColumnTypeTest : public ColumnTableTest,
                       public ::testing::WithParamInterface<ColumnCase> {};

TEST_P(ColumnTypeTest, AttributeItemBecomesColumnOne) {
  const ColumnCase& c = GetParam();
  if (c.timestampFormat) {
    // The format is read only when the settings are re-read, which is why rereadSettings follows
    // setenv.
    setenv("YQZA_TIMESTAMP_FORMAT", c.timestampFormat, 1);
    rereadSettings();
  }
  userDataListEntry* e = make("GROUP1,P,60,ASFS");
  ASSERT_EQ(e->addAttrInfo(c.item, nullptr), 0) << c.item;
  userDataInfo* u = e->getUDI();
  ASSERT_EQ(u->getNoOfColumns(), 2);
  const attrInfo_t* col = u->getColumn(1);
  EXPECT_STREQ(col->attrName, c.attrName);
  EXPECT_STREQ(col->columnName, "QF1");
  EXPECT_EQ(col->type, c.type);
  EXPECT_STREQ(col->typeText, c.typeText);
  EXPECT_EQ(col->length, c.length);
  // Column 0 takes 32 bytes, so the one attribute always starts at offset 32 and the row is 32 +
  // length.
  EXPECT_EQ(col->offset, 32);
  EXPECT_EQ(u->getRowSize(), 32 + c.length);
  if (c.type == UDI_TYPE_INTEGER) {
    EXPECT_EQ(col->mini, c.mini);
    EXPECT_EQ(col->maxi, c.maxi);
  }
  EXPECT_EQ(col->keyed, c.keyed);
  EXPECT_EQ(col->atomic, c.atomic);
  EXPECT_EQ(col->unicode, c.unicode);
  EXPECT_EQ(col->whkey, -1);
  unsetenv("YQZA_TIMESTAMP_FORMAT");
}

// Judging by the cases, '@' sets keyed, '$' sets atomic, and '[' or type U sets unicode. Type G
// keeps I4 even at length 8, and a timestamp read with format "N" has type 2 instead of 9.
INSTANTIATE_TEST_SUITE_P(
    Items, ColumnTypeTest,
    ::testing::Values(
        ColumnCase{"@$[Name,D,64", nullptr, "Name", 10, "U64", 64, 0, 0, 1, 1, 1},
        ColumnCase{"@Name,D,16", nullptr, "Name", 2, "S16", 16, 0, 0, 1, 0, 0},
        ColumnCase{"$[Name,D,16", nullptr, "Name", 10, "U16", 16, 0, 0, 0, 1, 1},
        ColumnCase{"@[Name,U,8", nullptr, "Name", 10, "U8", 8, 0, 0, 1, 0, 1},
        ColumnCase{"Count,A,2", nullptr, "Count", 1, "I2", 2, -32768, 32767, 0, 0, 0},
        ColumnCase{"Count,C,4", nullptr, "Count", 1, "I4", 4, INT32_MIN, INT32_MAX, 0, 0, 0},
        ColumnCase{"Count,G,8", nullptr, "Count", 1, "I4", 8, INT32_MIN, INT32_MAX, 0, 0, 0},
        ColumnCase{"$Count,S,4", nullptr, "Count", 1, "I4", 4, INT32_MIN, INT32_MAX, 0, 1, 0},
        ColumnCase{"When,T,16", nullptr, "When", 9, "T16", 16, 0, 0, 0, 0, 0},
        ColumnCase{"When,T,16", "N", "When", 2, "T16", 16, 0, 0, 0, 0, 0}));

TEST_F(ColumnTableTest, ColumnZeroAndOffsetsFollowEachOtherWithoutGaps) {
  userDataListEntry* e = make("GROUP1,P,60,ASFS");
  ASSERT_EQ(e->addAttrInfo("a,D,10:b,A,4:c,D,5:d,A,2", nullptr), 0);
  userDataInfo* u = e->getUDI();
  const attrInfo_t* c0 = u->getColumn(0);
  EXPECT_STREQ(c0->attrName, "Node_Name");
  EXPECT_STREQ(c0->columnName, "ORIGINNODE");
  EXPECT_STREQ(c0->typeText, "S32");
  EXPECT_EQ(c0->type, 2);
  EXPECT_EQ(c0->length, 32);
  // The lengths are 32, 10, 4, 5 and 2. Offsets add up without gaps to 0, 32, 42, 46 and 51, and
  // the row size is 51 + 2 = 53.
  const short offsets[] = {0, 32, 42, 46, 51};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(u->getColumnOffset(i), offsets[i]) << i;
  EXPECT_EQ(u->getRowSize(), 53);
  EXPECT_STREQ(u->getColumn(4)->columnName, "QF4");
  EXPECT_EQ(e->anyNumericalAttrs(), 1);

  short off = 0, len = 0, type = 0;
  // QF3 is the third attribute, c: offset 46, length 5, type 2.
  u->columnInfo("QF3", &off, &len, &type);
  EXPECT_EQ(off, 46);
  EXPECT_EQ(len, 5);
  EXPECT_EQ(type, 2);
  // An unknown column sets type to -1 and leaves off as the previous call set it. Callers must
  // check type before using off or len.
  u->columnInfo("QF9", &off, &len, &type);
  EXPECT_EQ(type, -1);
  EXPECT_EQ(off, 46);
}

TEST_F(ColumnTableTest, UnknownTypeLettersFailTheTable) {
  // A type letter that is unknown or empty makes addAttrInfo return 1.
  for (const char* item : {"a,O,4", "a,X,4", "a,,4"}) {
    userDataListEntry* e = make("GROUP1,P,60,ASFS");
    EXPECT_EQ(e->addAttrInfo(item, nullptr), 1) << item;
  }
  EXPECT_TRUE(traced("Error: attribute type of [O] not recognized."));
  EXPECT_TRUE(traced("Error: attribute type of [X] not recognized."));
}

TEST_F(ColumnTableTest, HelpKeywordsAndEnumerationAreTaken) {
  userDataListEntry* e = make("GROUP1,P,60,ASFS");
  // Each help entry starts with a comma, then gives the name, the description, the keywords run
  // together, and the enumeration.
  const char* help =
      ",Count,How many,CAPTION{Cnt}PRECISION{2}SCALE{1}WHSC{ws}WHKEY{3}AGTYP{at}AGPRF{ap}"
      "AGTIM DEPRECATED OPTION{op}BEHAV{bh},ENUM{xa=1,b=2x}"
      ",Name,The name,CAPTION{},ENUM{[Up=U,Down=D]}"
      ",Plain,No format,,NoEnum";
  ASSERT_EQ(e->addAttrInfo("Count,A,4:Name,D,8:Plain,D,4", help), 0);
  userDataInfo* u = e->getUDI();
  const attrInfo_t* c = u->getColumn(1);
  ASSERT_NE(c->caption, nullptr);
  EXPECT_STREQ(c->caption, "Cnt");
  EXPECT_EQ(c->precision, 2);
  EXPECT_EQ(c->scale, 1);
  EXPECT_STREQ(c->whsc, "ws");
  EXPECT_EQ(c->whkey, 3);
  EXPECT_STREQ(c->agtyp, "at");
  EXPECT_STREQ(c->agprf, "ap");
  // AGTIM and DEPRECATED, written without braces, are set to 1.
  EXPECT_EQ(c->agtim, 1);
  EXPECT_EQ(c->deprecated, 1);
  EXPECT_STREQ(c->option, "op");
  EXPECT_STREQ(c->behav, "bh");
  // The enumeration loses the first and last character between its braces;
  // its "}" is searched across commas.
  EXPECT_STREQ(c->enumerations, "a=1,b=2");
  // An enumeration turns an integer column into its enumerated type.
  EXPECT_EQ(c->type, UDI_TYPE_INTEGER_ENUM);

  const attrInfo_t* n = u->getColumn(2);
  EXPECT_EQ(n->caption, nullptr);  // empty value ignored
  // Losing the first and last character strips the brackets and leaves "Up=U,Down=D". The column
  // becomes a text enumeration.
  EXPECT_STREQ(n->enumerations, "Up=U,Down=D");
  EXPECT_EQ(n->type, UDI_TYPE_TEXT_ENUM);

  const attrInfo_t* p = u->getColumn(3);
  EXPECT_EQ(p->enumerations, nullptr);
  EXPECT_EQ(p->type, UDI_TYPE_TEXT);
  EXPECT_EQ(e->anyNumericalAttrs(), 0);  // an enumerated integer is not numerical
}

TEST_F(ColumnTableTest, NonAsciiEnumerationKeepsTheTextType) {
  userDataListEntry* e = make("GROUP1,P,60,ASFS");
  ASSERT_EQ(e->addAttrInfo("Name,U,8", ",Name,h,,ENUM{[\xC3\xA9t\xC3\xA9=1]}"), 0);
  // With non-ASCII text in the enumeration, the column keeps the plain text type.
  EXPECT_EQ(e->getUDI()->getColumn(1)->type, UDI_TYPE_TEXT);
}

TEST_F(ColumnTableTest, HelpWithoutTheNameBetweenCommasIsNoFailure) {
  userDataListEntry* e = make("GROUP1,P,60,ASFS");
  // Without a leading comma the name is not matched. Nothing is taken from the help, and the call
  // still succeeds.
  ASSERT_EQ(e->addAttrInfo("Count,A,4", "Count,h,CAPTION{x},ENUM{xa=1x}"), 0);
  const attrInfo_t* c = e->getUDI()->getColumn(1);
  EXPECT_EQ(c->caption, nullptr);
  EXPECT_EQ(c->enumerations, nullptr);
  EXPECT_EQ(c->type, UDI_TYPE_INTEGER);
}

TEST_F(ColumnTableTest, BrokenEnumerationFailsTheTable) {
  userDataListEntry* open = make("GROUP1,P,60,ASFS");
  // A missing "}" fails the table, and so does an enumeration over 8192 characters.
  EXPECT_EQ(open->addAttrInfo("Count,A,4", ",Count,h,,ENUM{xa=1"), 1);
  EXPECT_TRUE(traced("closing brace not found"));
  userDataListEntry* longer = make("GROUP2,P,60,ASFS");
  std::string help = ",Count,h,,ENUM{" + std::string(9000, 'x') + "}";
  EXPECT_EQ(longer->addAttrInfo("Count,A,4", help.c_str()), 1);
  EXPECT_TRUE(traced("exceeds max ENUM length: 8192"));
}

TEST_F(ColumnTableTest, AtMostTheConfiguredNumberOfAttributes) {
  userDataListEntry* full = make("GROUP1,P,60,ASFS");
  // 64 attributes make 65 columns, counting column 0. A 65th attribute fails, and the trace names
  // the application as APPA.
  EXPECT_EQ(full->addAttrInfo(attrs(64).c_str(), nullptr), 0);
  EXPECT_EQ(full->getUDI()->getNoOfColumns(), 65);
  userDataListEntry* over = make("GROUP2,P,60,ASFS");
  EXPECT_EQ(over->addAttrInfo(attrs(65).c_str(), nullptr), 1);
  EXPECT_TRUE(traced("Error: Maximum attributes 64 for Appl<APPA> Group<GROUP2>"));
}

TEST_F(ColumnTableTest, SmallTablesShrinkTheirColumnArray) {
  userDataListEntry* small = make("GROUP1,P,60,ASFS");
  // 30 attributes leave a capacity of exactly 31, while 31 attributes keep the full 65.
  ASSERT_EQ(small->addAttrInfo(attrs(30).c_str(), nullptr), 0);
  EXPECT_EQ(small->getUDI()->getColumnCapacity(), 31);
  userDataListEntry* big = make("GROUP2,P,60,ASFS");
  ASSERT_EQ(big->addAttrInfo(attrs(31).c_str(), nullptr), 0);
  EXPECT_EQ(big->getUDI()->getColumnCapacity(), 65);
  EXPECT_STREQ(small->getUDI()->getColumn(30)->attrName, "a30");
}

TEST_F(ColumnTableTest, AReaderThroughTheManagerSeesNoColumnsOrAllOfThem) {
  // The framework learns a table's columns on its own threads as soon as
  // the manager is bound, while the probe thread still builds them (and
  // shrinks the column array at the end).
  setTableManagerList(new tableManagerList());
  for (int round = 0; round < 20; ++round) {
    userDataListEntry* e = make(("GROUP" + std::to_string(round) + ",P,60,ASFS").c_str());
    auto* manager = dynamic_cast<yqz_gravena_manager*>(e->getUDI()->getTableManager());
    ASSERT_NE(manager, nullptr);
    std::atomic<bool> built{false};
    std::string wrong;
    int full = 0;
    std::thread reader([&] {
      // The reader makes one last pass after built is set. Skipped empty passes aside, every pass
      // that sees columns must see all 31, with row size 32 + 30 × 4 = 152 and column i named QFi
      // at offset 32 + (i - 1) × 4.
      for (bool last = false; !last;) {
        last = built.load();
        const userDataInfo* u = manager->getCoInfo();
        int n = u->getNoOfColumns();
        if (n == 0) continue;  // not yet published
        if (n != 31 || u->getRowSize() != 32 + 30 * 4) wrong = "count " + std::to_string(n);
        for (int i = 1; i < n && wrong.empty(); ++i) {
          const attrInfo_t* c = u->getColumn(i);
          if (c == nullptr || c->columnName != "QF" + std::to_string(i) || c->offset != 32 + (i - 1) * 4)
            wrong = "column " + std::to_string(i);
        }
        // full is always above zero, because the last pass runs after the columns are built. wrong
        // is written only by the reader and read after join.
        ++full;
      }
    });
    ASSERT_EQ(e->addAttrInfo(attrs(30).c_str(), nullptr), 0);
    built = true;
    reader.join();
    EXPECT_EQ(wrong, "") << round;
    EXPECT_GT(full, 0);
  }
}

TEST_F(ColumnTableTest, RowsThatDoNotFitSixteenBitsAreRefused) {
  struct {
    const char* items;
    short expected;
  } cases[] = {
      {"a,D,32371", 0},           // record buffer of exactly 32767 bytes
      {"a,D,32372", 1},           // the record buffer would pass 32767
      {"a,D,20000:b,D,20000", 1}, // the sum, not one column
      {"a,D,70000", 1},           // a length that would wrap in 16 bits
      {"a,D,-4", 1},
  };
  int n = 0;
  for (auto& c : cases) {
    std::string token = "G" + std::to_string(++n) + ",P,60,ASFS";
    userDataListEntry* e = make(token.c_str());
    EXPECT_EQ(e->addAttrInfo(c.items, nullptr), c.expected) << c.items;
    if (c.expected == 0) {
      // Only accepted rows are checked against the record buffer limit.
      EXPECT_LE(recordBufferSize(e->getUDI()->getRowSize(), e->getUDI()->getNoOfColumns()),
                kMaxRecordBufferSize);
    }
  }
}

TEST_F(ColumnTableTest, NewTableIsRegisteredAndRecordedInTheTableList) {
  setTableManagerList(new tableManagerList());
  userDataListEntry* e = make("GROUP1,P,60,ASFS");
  userDataInfo* u = e->getUDI();
  // The table name is the key "APP", the group's checksum and "01". The application name "APPA"
  // comes from "APPA01" without its last two characters.
  std::string table = std::string("APP") + YQZA_ComputeChecksumOnAttrGroup("GROUP1") + "01";
  EXPECT_STREQ(u->getTableName(), table.c_str());
  EXPECT_STREQ(u->getApplName(), "APPA");
  EXPECT_STREQ(u->getApplKey(), "APP");
  auto* mgr = dynamic_cast<yqz_gravena_manager*>(u->getTableManager());
  ASSERT_NE(mgr, nullptr);
  EXPECT_EQ(mgr->getCoInfo(), u);
  RemoteManager* rm = RemoteManager::GetManager();
  // The new manager is found through the remote manager under "APPA01", and is recorded in the
  // table list and its file.
  EXPECT_EQ(rm->FindTableManager("APPA01", table.c_str()), mgr);
  rm->Drop();
  EXPECT_EQ(getTableManagerList()->getTblMgr("APPA01", table.c_str()), mgr);

  std::ifstream file(getTableManagerList()->getFileName());
  std::stringstream content;
  content << file.rdbuf();
  // The file holds one line for the one table: application, table and 0.
  EXPECT_EQ(content.str(), "APPA01 " + table + " 0\n");

  // Deleting the column table unbinds it; the manager stays registered.
  entries.clear();
  EXPECT_EQ(mgr->getCoInfo(), nullptr);
}

TEST_F(ColumnTableTest, ModificationReusesAndReleaseChangeRetiresTheTable) {
  setTableManagerList(new tableManagerList());
  userDataListEntry* first = make("GROUP1,P,60,ASFS", "06.01.00", "06.01.00", "APPA01");
  TableManager* m1 = first->getUDI()->getTableManager();
  entries.clear();
  // A change only in the last version part reuses the same manager and leaves it running.
  userDataListEntry* same = make("GROUP1,P,60,ASFS", "06.01.01", "06.01.00", "APPA01");
  EXPECT_EQ(same->getUDI()->getTableManager(), m1);
  EXPECT_FALSE(m1->IsShutdown());
  entries.clear();

  // A new release, with the prior version given, shuts the old manager down and binds a new one.
  // Both managers stay in the list.
  userDataListEntry* next = make("GROUP1,P,60,ASFS", "06.02.00", "06.01.01", "APPA02");
  EXPECT_TRUE(m1->IsShutdown());
  EXPECT_NE(next->getUDI()->getTableManager(), m1);
  EXPECT_EQ(getTableManagerList()->getNoOfElements(), 2);
}

TEST_F(ColumnTableTest, DefinitionListIteratorWalksTheRingInOrder) {
  userDataListEntry* head = nullptr;
  auto* a = new userDataListEntry(nullptr, "APPA01", "A,P,1,ASFS", "06.01.00", "06.01.00");
  head = a;
  // Passing head links each new entry into the ring after the existing ones, so the walk gives A,
  // B, C.
  auto* b = new userDataListEntry(head, "APPA01", "B,P,1,ASFS", "06.01.00", "06.01.00");
  auto* c = new userDataListEntry(head, "APPA01", "C,P,1,ASFS", "06.01.00", "06.01.00");
  userDataListIter it(&head);
  std::string walk;
  for (userDataListEntry* e = it.Next(); e != nullptr; e = it.Next()) walk += e->getAttrGroup();
  EXPECT_EQ(walk, "ABC");
  it.Reset();
  EXPECT_EQ(it.Next(), a);
  // Deleting b takes it out of the ring. After Reset, the walk gives only A and C.
  delete b;
  walk.clear();
  it.Reset();
  for (userDataListEntry* e = it.Next(); e != nullptr; e = it.Next()) walk += e->getAttrGroup();
  EXPECT_EQ(walk, "AC");
  delete c;
  delete a;
}

}  // namespace
