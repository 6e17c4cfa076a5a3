/*
 * Tests how WSQL_AttrParser fills a WSQL_Catalog from attribute files, and how tables and columns
 * answer lookups. Most cases write one temporary file through parseText and compare the lines that
 * describe gives: each table as APPL.TABLE[object], then its columns indented. The folder tests
 * parse a fixture directory in SetUp. They check which files are read, the order of lookups and
 * removal by attribute file. The last cases check the codes for a file or folder that cannot be
 * read.
 */
#include "WSQL_Catalog.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "WSQL_AttrParser.h"
#include "catalogTestUtil.h"

namespace {

using Lines = std::vector<std::string>;

// WEBSVC_FIXTURES is given by the build as the folder of the fixture files.
const std::string kFixtures = WEBSVC_FIXTURES;

// The catalog read from one attribute file of the given text.
Lines parseText(const std::string& text) {
  TempFolder folder;
  folder.write("TESTATR", text);
  WSQL_Catalog catalog;
  WSQL_AttrParser parser(&catalog);
  // A failed parse is recorded as a test failure, but whatever the catalog holds is still
  // described, so the line comparison shows what went wrong.
  EXPECT_EQ(parser.parseFile(folder.path.c_str(), "TESTATR"), 0);
  return describe(&catalog);
}

// A one-record file of an application, with extra lines.
std::string record(const std::string& appl, const std::string& entr, const std::string& lines) {
  // Every record gets name Group.Value and type 2. A record that is taken therefore shows as
  // APPL.TAB[Group] with column VALUE and attribute Value.
  return "entr " + entr + "\nname Group.Value\nappl " + appl + "\ntabl TAB\ncolu VALUE\ntype 2\n" +
         lines;
}

TEST(CatalogRecordTest, WhichRecordsAreTaken) {
  struct Case {
    const char* name;
    std::string text;
    Lines want;
  };
  auto taken = [](const std::string& appl) {
    // The two lines that describe gives for an accepted record of the given application.
    return Lines{appl + ".TAB[Group]", "  VALUE Value 452 0"};
  };
  // HIDDEN records are taken for Q9SRV and YWX only, and any other entr is dropped. opgr 0 drops
  // DEMO records but not the others, while opgr 2 keeps DEMO. Application and entr match in any
  // case, and the application is stored upper case. A three-part name is taken only for Q9SRV:
  // object a, attribute bc. A keyword starting with a capital is not read, so that record has no
  // name. A name with no dot uses the qualified table name as its object.
  const Case cases[] = {
      {"HIDDEN for Q9SRV", record("Q9SRV", "HIDDEN", ""), taken("Q9SRV")},
      {"HIDDEN for YWX", record("YWX", "HIDDEN", ""), taken("YWX")},
      {"HIDDEN for DEMO", record("DEMO", "HIDDEN", ""), {}},
      {"HIDDEN for YFB", record("YFB", "HIDDEN", ""), {}},
      {"hidden in any case", record("q9srv", "hidden", ""), taken("Q9SRV")},
      {"other entr even for Q9SRV", record("Q9SRV", "OTHER", ""), {}},
      {"opgr 0 for DEMO", record("DEMO", "ATTR", "opgr 0\n"), {}},
      {"opgr 0 for Q9SRV", record("Q9SRV", "ATTR", "opgr 0\n"), taken("Q9SRV")},
      {"opgr 0 for YFB", record("YFB", "ATTR", "opgr 0\n"), taken("YFB")},
      {"opgr 0 for YWX", record("YWX", "ATTR", "opgr 0\n"), taken("YWX")},
      {"opgr 2 for DEMO", record("DEMO", "ATTR", "opgr 2\n"), taken("DEMO")},
      {"HIDDEN and opgr 0 for Q9SRV", record("Q9SRV", "HIDDEN", "opgr 0\n"), taken("Q9SRV")},
      {"HIDDEN and a.b.c for Q9SRV", "entr HIDDEN\nname a.b.c\nappl Q9SRV\ntabl T\ncolu C\n", {}},
      {"a.b.c for DEMO", "entr ATTR\nname a.b.c\nappl DEMO\ntabl T\ncolu C\n", {}},
      {"a.b.c for Q9SRV", "entr ATTR\nname a.b.c\nappl Q9SRV\ntabl T\ncolu C\n",
       {"Q9SRV.T[a]", "  C bc 0 0"}},
      {"Name with a capital is ignored", "entr ATTR\nName Group.X\nappl DEMO\ntabl T\ncolu X\n", {}},
      {"no name: no object, the table names it", "entr ATTR\nname Plain\nappl DEMO\ntabl T\ncolu X\n",
       {"DEMO.T[DEMO.T]", "  X Plain 0 0"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parseText(c.text), c.want);
  }
}

TEST(CatalogRecordTest, FieldValues) {
  struct Case {
    const char* name;
    std::string text;
    Lines want;
  };
  const std::string head = "entr ATTR\nname G.A\nappl DEMO\ntabl T\ncolu A\n";
  const Case cases[] = {
      {"types", head + "type 1\nentr ATTR\nname G.B\ncolu B\ntype 3\nentr ATTR\nname G.C\ncolu C\ntype 10\n"
                "entr ATTR\nname G.D\ncolu D\ntype 0\nentr ATTR\nname G.E\ncolu E\ntype 11\n",
       {"DEMO.T[G]", "  A A 496 0", "  B B 452 0", "  C C 1022 0", "  D D 0 0", "  E E 0 0"}},
      {"scale", head + "type 1\nscal 2\n", {"DEMO.T[G]", "  A A 496 2"}},
      {"vale then vali", head + "vale Yes\nvali 1\nvale No\nvali 0\n", {"DEMO.T[G]", "  A A 0 0 Yes=1 No=0"}},
      {"vali then vale", head + "vali 1\nvale Yes\n", {"DEMO.T[G]", "  A A 0 0 Yes=1"}},
      {"two vale lose both", head + "vale Yes\nvale No\nvali 1\n", {"DEMO.T[G]", "  A A 0 0"}},
      {"two vali lose both", head + "vali 1\nvali 2\nvale Yes\nvali 3\n",
       {"DEMO.T[G]", "  A A 0 0 Yes=3"}},
      {"cuts: column 11, application 9, table 11",
       "entr ATTR\nname G.A\nappl APPLICATION12\ntabl TABLENAME_TWELVE\ncolu COLUMN_NAME_15C\n",
       {"APPLICATI.TABLENAME_T[G]", "  COLUMN_NAME A 0 0"}},
      {"upper case, table up to a space, trimmed values",
       "entr   ATTR  \nname   G.Mixed_Case  \nappl demo\ntabl tab extra\ncolu col\n",
       {"DEMO.TAB[G]", "  COL Mixed_Case 0 0"}},
      {"keywords in any case after the first letter", "eNTR ATTR\nnAME G.A\naPPL DEMO\ntABL T\ncOLU A\n",
       {"DEMO.T[G]", "  A A 0 0"}},
      {"comments and short lines", "// c\nentr ATTR\nxyz\nname G.A\nappl DEMO\ntabl T\ncolu A\n",
       {"DEMO.T[G]", "  A A 0 0"}},
      {"CR LF line ends", "entr ATTR\r\nname G.A\r\nappl DEMO\r\ntabl T\r\ncolu A\r\ntype 2\r\n",
       {"DEMO.T[G]", "  A A 452 0"}},
      {"sanitized attribute", "entr ATTR\nname G.9a-b_c%\nappl DEMO\ntabl T\ncolu A\n",
       {"DEMO.T[G]", "  A ab_c 0 0"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parseText(c.text), c.want);
  }
}

TEST(CatalogRecordTest, RecordWithoutColumnCarriesOver) {
  // The HIDDEN record has no colu: its exclusion and its enumeration stay
  // for the next record.
  const std::string hidden =
      "entr HIDDEN\nname G.Help\nappl %A\ntabl T\nvale Yes\nvali 1\nentr ATTR\nname G.B\ncolu B\n";
  auto forApp = [&](const std::string& appl) {
    std::string text = hidden;
    // The %A placeholder becomes the application under test.
    text.replace(text.find("%A"), 2, appl);
    return parseText(text);
  };
  // For DEMO the HIDDEN exclusion carries over to the next record, which is dropped too. For Q9SRV
  // that record is taken and keeps the pending Yes=1.
  EXPECT_EQ(forApp("DEMO"), Lines{});
  EXPECT_EQ(forApp("Q9SRV"), (Lines{"Q9SRV.T[G]", "  B B 0 0 Yes=1"}));
}

TEST(CatalogRecordTest, EnumerationLookup) {
  TempFolder folder;
  folder.write("TESTATR", "entr ATTR\nname G.A\nappl DEMO\ntabl T\ncolu A\nvale Yes\nvali y\n");
  WSQL_Catalog catalog;
  WSQL_AttrParser parser(&catalog);
  ASSERT_EQ(parser.parseFile(folder.path.c_str(), "TESTATR"), 0);
  WSQL_Table* table = catalog.GetTable("DEMO.T");
  ASSERT_NE(table, nullptr);
  // The column is found by a lower-case name, and findColumnByAttribute finds the same object by
  // its attribute.
  WSQL_Column* column = table->findColumn("a");
  ASSERT_NE(column, nullptr);
  EXPECT_STREQ(column->GetEnumeration("y"), "Yes");
  EXPECT_STREQ(column->GetEnumeration("Y"), "Yes");
  // A value with no enumeration is returned as given.
  EXPECT_STREQ(column->GetEnumeration("2"), "2");
  EXPECT_EQ(table->findColumnByAttribute("A"), column);
  // A copy owns copies of the columns and entries.
  WSQL_Table copy(*table);
  WSQL_Column* copied = copy.findColumn("A");
  ASSERT_NE(copied, nullptr);
  EXPECT_NE(copied, column);
  EXPECT_STREQ(copied->GetEnumeration("y"), "Yes");
  // The copy reports an empty attribute file, though the table came from TESTATR.
  EXPECT_STREQ(copy.getAttributeFile(), "");
}

class CatalogFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The parser lives on the heap so that TearDown can delete it after each test; rc stays -1 if
    // SetUp never parses.
    parser = new WSQL_AttrParser(&catalog);
    rc = parser->parseDir((kFixtures + "/catalog").c_str());
  }
  void TearDown() override { delete parser; }
  WSQL_Catalog catalog;
  WSQL_AttrParser* parser = nullptr;
  int rc = -1;
};

TEST_F(CatalogFolderTest, ReadsTheFilesNamedAtrOrATR) {
  EXPECT_EQ(rc, 0);
  const Lines want = {
      "ALPHA.APPLDATA[Group]",
      "  OTHER Other 452 0",
      "APPLICATN.TABLEELEVEN[Long_Group]",  // 21 characters, whole
      "  VALUE Value 496 0",
      "DEMO.APPLDATA[Group]",
      "  FIRST First_Name 452 0",
      "  COUNT Count 496 0",
      "Q9SRV.UTCTIME[Local_System_Command]",
      "  SYSTEM_NAM System_Name 452 0",
      "  TIMESTAMP Timestamp 452 0",
      "  COMMAND Command 452 0",
      "  HELPTEXT Help 452 0",
  };
  // Demo.Atr and readme.txt are not read.
  EXPECT_EQ(describe(&catalog), want);
}

TEST_F(CatalogFolderTest, LookupsGoInNameOrder) {
  // ALPHA.APPLDATA is read last but comes first by name.
  WSQL_Table* alpha = catalog.GetTable("ALPHA.APPLDATA");
  ASSERT_NE(alpha, nullptr);
  EXPECT_EQ(catalog.GetUnqualifiedTable("APPLDATA"), alpha);
  EXPECT_EQ(catalog.GetTableByObject("GROUP"), alpha);
  // Table lookups match case exactly, but GetTableByObject ignores case, as the lower-case group
  // lookup below shows.
  EXPECT_EQ(catalog.GetUnqualifiedTable("appldata"), nullptr);
  EXPECT_EQ(catalog.GetTable("demo.appldata"), nullptr);
  // Once ALPHA.APPLDATA is removed, DEMO.APPLDATA is the first match by name for both lookups.
  EXPECT_EQ(catalog.RemoveTable("ALPHA.APPLDATA"), 0);
  WSQL_Table* demo = catalog.GetTable("DEMO.APPLDATA");
  EXPECT_EQ(catalog.GetUnqualifiedTable("APPLDATA"), demo);
  EXPECT_EQ(catalog.GetTableByObject("group"), demo);
  EXPECT_EQ(catalog.GetTableByObject("local_system_command"), catalog.GetTable("Q9SRV.UTCTIME"));
}

TEST_F(CatalogFolderTest, TablesOfAnAttributeFileAreRemovedTogether) {
  auto* made = new WSQL_Table("DYN.ONE", "Dyn", "dynamic.atr");
  ASSERT_EQ(catalog.AddTable(made), 0);
  // A null object name makes the object name the table name.
  auto* other = new WSQL_Table("DYN.TWO", nullptr, "DYNAMIC.ATR");
  ASSERT_EQ(catalog.AddTable(other), 0);
  EXPECT_STREQ(other->getObjectName(), "DYN.TWO");
  auto* duplicate = new WSQL_Table("DYN.ONE", "Dyn", "");
  // A duplicate table name is refused and the table stays the caller's to delete.
  EXPECT_NE(catalog.AddTable(duplicate), 0);
  delete duplicate;
  int before = catalog.NumTables();
  // The attribute file matches without regard to case, so both tables given dynamic.atr and
  // DYNAMIC.ATR go together.
  EXPECT_EQ(catalog.RemoveAttributeFile("Dynamic.Atr"), 0);
  EXPECT_EQ(catalog.NumTables(), before - 2);
  EXPECT_EQ(catalog.GetTable("DYN.ONE"), nullptr);
}

TEST(CatalogFileTest, WriterOutputOfTheDataProviderAgent) {
  WSQL_Catalog catalog;
  WSQL_AttrParser parser(&catalog);
  ASSERT_EQ(parser.parseDir((kFixtures + "/yqza610").c_str()), 0);
  // ORIGINNODE (opgr 0) and the HIDDEN help records are not taken.
  const Lines want = {
      "PAY00.PAY0046600[PAYROLLDISK00]",
      "  QF1 Name 452 0",
      "  QF2 Used 496 1",
      "  QF3 When 452 0",
      "  QF4 State 496 0 LOW=1 HIGH=2",
      "PAY00.PAY3396100[PAYROLLEVT00]",
      "  QF1 Code 496 0",
      "  QF2 Text 1022 0",
  };
  EXPECT_EQ(describe(&catalog), want);
}

TEST(CatalogFileTest, FilesAndFoldersThatCannotBeRead) {
  WSQL_Catalog catalog;
  WSQL_AttrParser parser(&catalog);
  // A missing file gives 8, a missing folder gives the errno value ENOENT, and neither adds a
  // table.
  EXPECT_EQ(parser.parseFile(kFixtures.c_str(), "noSuchATR"), 8);
  EXPECT_EQ(parser.parseDir((kFixtures + "/missing").c_str()), ENOENT);
  EXPECT_EQ(catalog.NumTables(), 0);
}

}  // namespace
