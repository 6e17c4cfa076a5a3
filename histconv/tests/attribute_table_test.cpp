/*
 * Unit tests of the attribute-table code: splitting one attribute line into keyword and value,
 * choosing the attribute directory from the ATTRLIB environment variable, and building a table
 * with AttributeTable::load from the matching files of a folder. Each call writes its messages to
 * a CapturedOutput stream, so the tests compare the exact text printed. Folders come from TempDir
 * and are removed after each test. AttributeEnvTest saves ATTRLIB before its test and restores it
 * afterwards, because its cases set and unset the variable.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>

#include "AttributeTable.h"
#include "HistconvTestSupport.h"

namespace histconv {
namespace {

using testing::CapturedOutput;
using testing::TempDir;

// The keyword is the next four characters after any leading backspaces or tabs, blanks included,
// as the comment line shows: "// a comment" gives keyword "// a" and value "comment". A trailing
// line feed or CR-LF is dropped from the value.
TEST(AttributeLineTest, SplitsKeywordAndValue) {
  // In the long cases, a value is cut to 65 characters and then loses its trailing blanks and
  // tabs. For example, 60 X's followed by two blanks, a tab and two blanks fill exactly 65
  // characters, so only the X's remain, while 70 Y's keep 65.
  const std::string x60(60, 'X');
  const std::string y70(70, 'Y');
  struct Case {
    std::string line;
    std::string keyword, value;
  };
  const Case cases[] = {
      {"name Foo\n", "name", "Foo"},
      {"\b\t\bcolu NAME\r\n", "colu", "NAME"},
      {"tabl T1", "tabl", "T1"},
      {"name \n", "name", ""},
      {"nam", "nam", ""},
      {"", "", ""},
      {"// a comment\n", "// a", "comment"},
      {"name ab  \n", "name", "ab  "},  // short values keep their blanks
      {"name " + x60 + "  \t  YYYYY\n", "name", x60},
      {"name " + y70 + "\n", "name", std::string(65, 'Y')},
      {"name " + std::string(64, 'Z') + " \n", "name", std::string(64, 'Z')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // Both outputs start as "old", so the cases prove that each one is overwritten, even when the
    // line is empty or has no value.
    std::string keyword = "old", value = "old";
    splitAttributeLine(c.line, keyword, value);
    EXPECT_EQ(keyword, c.keyword);
    EXPECT_EQ(value, c.value);
  }
}

// Restores ATTRLIB to its value before the test, so the settings made here never reach other
// tests.
class AttributeEnvTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* old = getenv("ATTRLIB");
    _had = old != nullptr;
    if (_had) _old = old;
  }
  // A variable that was unset before the test is unset again rather than set to an empty string.
  void TearDown() override {
    if (_had) {
      setenv("ATTRLIB", _old.c_str(), 1);
    } else {
      unsetenv("ATTRLIB");
    }
  }

 private:
  bool _had = false;
  std::string _old;
};

// The directory returned always ends in '/'. An unset variable falls back to ./ATTRLIB/, and a
// setting without a trailing slash gets one added. Each path prints the messages listed.
TEST_F(AttributeEnvTest, DirectoryFromTheSettingOrTheDefault) {
  struct Case {
    const char* setting;
    std::string directory, messages;
  };
  const Case cases[] = {
      {nullptr, "./ATTRLIB/",
       "ATTRLIB was not defined.\nUsing working directory as default\nUsing ./ATTRLIB/ as "
       "ATTRLIB\n"},
      {"/lib/atr/", "/lib/atr/", "Found /lib/atr/ as ATTRLIB\nUsing /lib/atr/ as ATTRLIB\n"},
      {"/lib/atr", "/lib/atr/",
       "Found /lib/atr as ATTRLIB\nUsing /lib/atr/ as ATTRLIB\nUsing /lib/atr/ as ATTRLIB\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setting != nullptr ? c.setting : "unset");
    if (c.setting != nullptr) {
      setenv("ATTRLIB", c.setting, 1);
    } else {
      unsetenv("ATTRLIB");
    }
    // A fresh stream for each case, so the text compared holds only that case's messages.
    CapturedOutput out;
    EXPECT_EQ(attributeDirectory(out.file()), c.directory);
    EXPECT_EQ(out.text(), c.messages);
  }
}

// Only matching files are read: fooATRbar and b.atr are, notes.txt is not. They are read in byte
// order of their names, so b.atr comes before fooATRbar. CR-LF line ends inside a file still give
// clean values.
TEST(AttributeTableTest, LoadsMatchingFilesInNameOrder) {
  TempDir dir;
  dir.write("fooATRbar", "tabl A\r\nentr ATTR\r\nname Name\r\ncolu NAME\r\n");
  dir.write("b.atr", "tabl B\nentr ATTR\nname First\ncolu ONE\n");
  dir.write("notes.txt", "tabl A\nentr ATTR\nname Wrong\ncolu RAW\n");
  CapturedOutput out;
  auto table = AttributeTable::load(dir.path() + "/", out.file());
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(out.text(),
            "Entry found b.atr\nEntry found fooATRbar\nThere were 2 entries for various attribute "
            "files\n");
  ASSERT_EQ(table->entries().size(), 2u);
  EXPECT_EQ(table->entries()[0].displayName, "First");
  EXPECT_EQ(table->entries()[1].displayName, "Name");
  EXPECT_EQ(table->entries()[1].table, "A");
  EXPECT_EQ(table->entries()[1].column, "NAME");
  // A null lookup here shows that notes.txt contributed nothing.
  EXPECT_EQ(table->displayNameFor("A.RAW"), nullptr);
}

// An entr line closes the entry before it. The display name carries over to the next entry unless
// a new name line replaces it. An entry without a colu line is dropped. The end of a file closes
// its last entry, whatever word follows entr.
TEST(AttributeTableTest, EntriesCloseAtEntrAndAtTheEndOfEachFile) {
  TempDir dir;
  dir.write("1atr",
            "tabl T\n"
            "entr ATTR\nname Grp.One\ncolu ONE\n"
            "entr ATTR\ncolu TWO\n"                        // keeps the display name
            "entr ATTR\nname Grp.Three\n"                  // no column: no entry
            "entr HIDDEN\nname Last\ncolu LAST\n");        // closed by the end of the file
  // The table name does not carry over between files, so this entry has an empty table.
  dir.write("2atr", "entr ATTR\nname Other\ncolu ONE\n");  // no table in this file
  CapturedOutput out;
  auto table = AttributeTable::load(dir.path() + "/", out.file());
  ASSERT_NE(table, nullptr);
  struct Expected {
    const char *display, *table, *column;
  };
  const Expected expected[] = {{"Grp.One", "T", "ONE"},
                               {"Grp.One", "T", "TWO"},
                               {"Last", "T", "LAST"},
                               {"Other", "", "ONE"}};
  ASSERT_EQ(table->entries().size(), std::size(expected));
  for (size_t i = 0; i < std::size(expected); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(table->entries()[i].displayName, expected[i].display);
    EXPECT_EQ(table->entries()[i].table, expected[i].table);
    EXPECT_EQ(table->entries()[i].column, expected[i].column);
  }
  // Lookups take TABLE.COLUMN and ignore case, so "t.two" finds T/TWO. An entry with an empty
  // table is found as ".ONE".
  ASSERT_NE(table->displayNameFor("t.two"), nullptr);
  EXPECT_EQ(*table->displayNameFor("t.two"), "Grp.One");
  ASSERT_NE(table->displayNameFor(".ONE"), nullptr);
  EXPECT_EQ(*table->displayNameFor(".ONE"), "Other");
}

// Lookup compares only ten characters of the column: "COLUMN7890" finds the entry stored as
// "COLUMN7890X", but the full eleven-character query does not. When two keys are equal, the first
// entry loaded wins.
TEST(AttributeTableTest, FieldsAreCutToTheirLimitsAndKeysToTenCharacters) {
  AttributeTable table({{std::string(64, 'D'), "TABLE67890", "COLUMN7890X"},
                        {"Second", "table67890", "column7890"},
                        {"Plain", "T", "C"}});
  const std::string first(64, 'D');
  struct Case {
    const char* name;
    const std::string* display;  // null: no hit
  };
  const std::string plain = "Plain";
  // A name without a column part, or an empty name, never matches, even though an entry has table
  // T.
  const Case cases[] = {
      {"TABLE67890.COLUMN7890", &first},  // the first loaded of two equal keys
      {"table67890.column7890", &first},
      {"TABLE67890.COLUMN7890X", nullptr},
      {"t.c", &plain},
      {"T", nullptr},
      {"T.", nullptr},
      {"", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string* display = table.displayNameFor(c.name);
    if (c.display == nullptr) {
      EXPECT_EQ(display, nullptr);
    } else {
      ASSERT_NE(display, nullptr);
      EXPECT_EQ(*display, *c.display);
    }
  }

  // When loading from a file, the table is cut to ten characters, the column to eleven and the
  // display name to kMaxDisplayNameLength. For example, COLUMN789012 is stored as COLUMN78901.
  TempDir dir;
  dir.write("atr",
            "tabl TABLE6789012\nentr ATTR\nname " + std::string(70, 'N') + "\ncolu COLUMN789012\n");
  CapturedOutput out;
  auto loaded = AttributeTable::load(dir.path() + "/", out.file());
  ASSERT_NE(loaded, nullptr);
  ASSERT_EQ(loaded->entries().size(), 1u);
  EXPECT_EQ(loaded->entries()[0].displayName, std::string(kMaxDisplayNameLength, 'N'));
  EXPECT_EQ(loaded->entries()[0].table, "TABLE67890");
  EXPECT_EQ(loaded->entries()[0].column, "COLUMN78901");
}

// load returns null when no file matches or when the files give no entries.
TEST(AttributeTableTest, NoTableWithoutFilesOrEntries) {
  struct Case {
    bool folder;
    const char* file;  // null: none
    std::string messages;
  };
  // The count in the last message counts the files found, not the entries. A file holding only a
  // comment therefore prints 1 and still yields no table.
  const Case cases[] = {
      {false, nullptr,
       "No ATR  files in current directory!\nThere were 0 entries for various attribute files\n"},
      {true, nullptr,
       "No ATR  files in current directory!\nThere were 0 entries for various attribute files\n"},
      {true, "emptyATR",
       "Entry found emptyATR\nThere were 1 entries for various attribute files\n"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    // The "/missing/" path names a folder that does not exist.
    std::string folder = dir.path() + (c.folder ? "/" : "/missing/");
    if (c.file != nullptr) dir.write(c.file, "// nothing\n");
    CapturedOutput out;
    EXPECT_EQ(AttributeTable::load(folder, out.file()), nullptr);
    EXPECT_EQ(out.text(), c.messages);
  }
}

// A matching file that cannot be opened makes the whole load return null, even though the other
// file was readable, and four error lines follow the count.
TEST(AttributeTableTest, AFileThatCannotBeOpenedGivesUpTheTable) {
  TempDir dir;
  dir.write("fooATRbar", "tabl A\nentr ATTR\nname Name\ncolu NAME\n");
  // A symbolic link to a target that does not exist: its name matches, but opening it fails.
  ASSERT_EQ(symlink("nowhere", dir.file("xatr1").c_str()), 0);
  CapturedOutput out;
  EXPECT_EQ(AttributeTable::load(dir.path() + "/", out.file()), nullptr);
  EXPECT_EQ(
      out.text(),
      "Entry found fooATRbar\nEntry found xatr1\nThere were 2 entries for various attribute files\n"
      "Error opening attribute file " +
          dir.path() +
          "/xatr1\n"
          " Error building the attribute lists\n"
          "Error building the attribute table\n"
          "Output will have wrong headers\n");
}

}  // namespace
}  // namespace histconv
