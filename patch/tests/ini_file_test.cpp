/*
 * Checks IniFile parsing through its public lookups. Each case of a table is written to one
 * temporary file, parsed, and then compared section by section and key by key against an expected
 * map, together with the status code and message the parse leaves. A missing file or a folder must
 * give code 5 and no object, with or without a status record. Further tests pin down that sections
 * and keys come back in byte order, that lookups match exactly, and that copies of an IniFile or
 * IniSection share nothing with their source.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "patch/IniFile.h"
#include "patch_test_env.h"

namespace {

using Sections = std::map<std::string, std::map<std::string, std::string>>;

// Every section with every key and value, through the public lookups.
Sections contentsOf(const IniFile& ini) {
  // Rebuilds a nested map from getSectionNames, getSection and getKeys so that a whole parse can
  // be compared in one EXPECT_EQ; a name that is listed but cannot be looked up is reported and
  // skipped.
  Sections sections;
  for (const std::string& name : ini.getSectionNames()) {
    const IniSection* section = ini.getSection(name);
    EXPECT_NE(section, nullptr) << name;
    if (section == nullptr) continue;
    EXPECT_EQ(section->getName(), name);
    auto& keys = sections[name];
    for (const std::string& key : section->getKeys()) {
      // The sentinel shows whether getProperty wrote the value: a key-only line must come back as
      // "", not as "unset".
      std::string value = "unset";
      EXPECT_TRUE(section->getProperty(key, value)) << key;
      keys[key] = value;
    }
  }
  return sections;
}

TEST(IniFileTest, ParseCases) {
  TempDir dir;
  const std::string written = dir.file("case.ini");
  struct Case {
    const char* name;
    std::string text;
    Sections sections;
    int code;             // status code after the parse
    std::string message;  // and its text
    std::string path;     // read instead of the written text when not empty
  } cases[] = {
      {"comments, keys and key-only lines",
       "# Comment line\n #comment line\n[Section1]\ns1k1 = prop1\ns1k2 = prop2\n\n"
       "[ Section2]\nline1\nline2\nline3\n",
       {{"Section1", {{"s1k1", "prop1"}, {"s1k2", "prop2"}}},
        {"Section2", {{"line1", ""}, {"line2", ""}, {"line3", ""}}}},
       0, "", ""},
      {"CR LF line ends", "[S]\r\nk = v\r\n\r\n", {{"S", {{"k", "v"}}}}, 0, "", ""},
      {"value holds the rest after the first =", "[S]\na = b = c\n", {{"S", {{"a", "b = c"}}}},
       0, "", ""},
      {"empty key", "[S]\n= x\n", {{"S", {{"", "x"}}}}, 0, "", ""},
      {"nothing after =", "[S]\nk =\n", {{"S", {{"k", ""}}}}, 0, "", ""},
      {"header without closing bracket", "[Name\nk=v\n", {{"Nam", {{"k", "v"}}}}, 0, "", ""},
      {"repeated header drops earlier keys", "[S]\nold=1\n[T]\n[S]\nnew=2\n",
       {{"S", {{"new", "2"}}}, {"T", {}}}, 0, "", ""},
      {"repeated key keeps last value", "[S]\nk=1\nk=2\n", {{"S", {{"k", "2"}}}}, 0, "", ""},
      {"semicolon is no comment", "[S]\n;k=v\n", {{"S", {{";k", "v"}}}}, 0, "", ""},
      {"empty file", "", {}, 0, "", ""},
      {"key before any section: code 4, the parse goes on", "early=1\n[S]\nk=v\n",
       {{"S", {{"k", "v"}}}}, 4, "Properites start before section definition", ""},
      {"missing file: code 5, no object", "", {}, 5,
       "Unable to read file [" + dir.file("missing.ini") + "]: No such file or directory",
       dir.file("missing.ini")},
      {"a folder: code 5, no object", "", {}, 5,
       "Unable to read file [" + dir.path() + "]: Invalid argument", dir.path()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The file is rewritten for every case, including those that read another path, so no case
    // sees an earlier case's text.
    writeFile(written, c.text);
    // An empty path means the written file. The code-5 cases name a missing file, or the temporary
    // folder itself, which the parse reports as "Invalid argument".
    const std::string path = c.path.empty() ? written : c.path;
    StatusRecord status;
    std::unique_ptr<IniFile> ini = IniFile::parse(path, &status);
    EXPECT_EQ(status.code, c.code);
    EXPECT_EQ(status.message, c.message);
    // With code 5 nothing was read, so there are no contents to compare; the second call shows
    // that a null status record is accepted.
    if (c.code == 5) {
      EXPECT_EQ(ini, nullptr);
      // Without a record the caller only learns that it failed.
      EXPECT_EQ(IniFile::parse(path, nullptr), nullptr);
      continue;
    }
    ASSERT_NE(ini, nullptr);
    EXPECT_EQ(ini->getPath(), path);
    // Code-4 cases also reach this check: the stray key before any section is dropped and the rest
    // of the file is parsed.
    EXPECT_EQ(contentsOf(*ini), c.sections);
  }
}

TEST(IniFileTest, KeysAndSectionsComeInByteOrder) {
  TempDir dir;
  // The names are chosen so that byte order differs from both file order and natural order:
  // uppercase sorts before lowercase, and "cmd10" sorts before "cmd2".
  writeFile(dir.file("order.ini"), "[b]\n[B]\n[a]\nx=1\n[Keys]\ncmd2\ncmd10\na\nB\n");
  std::unique_ptr<IniFile> ini = IniFile::parse(dir.file("order.ini"), nullptr);
  ASSERT_NE(ini, nullptr);
  EXPECT_EQ(ini->getSectionNames(), (std::vector<std::string>{"B", "Keys", "a", "b"}));
  EXPECT_EQ(ini->getSection("Keys")->getKeys(), (std::vector<std::string>{"B", "a", "cmd10", "cmd2"}));
  EXPECT_EQ(ini->getSection("keys"), nullptr);  // lookups are exact
  std::string value = "untouched";
  // A failed lookup leaves the output argument as it was.
  EXPECT_FALSE(ini->getSection("a")->getProperty("X", value));
  EXPECT_EQ(value, "untouched");
}

TEST(IniFileTest, CopiesAreDeep) {
  TempDir dir;
  writeFile(dir.file("c.ini"), "[S]\nk=v\n");
  std::unique_ptr<IniFile> ini = IniFile::parse(dir.file("c.ini"), nullptr);
  ASSERT_NE(ini, nullptr);
  // The source is destroyed below with ini.reset(), so the copy must still answer on its own.
  IniFile copy(*ini);
  IniSection section(*copy.getSection("S"));
  // Changes on a copied section must not reach the IniFile it came from, which keeps "k" as "v"
  // and gains no "new" key.
  section.setProperty("k", "changed");
  section.setProperty("new", "1");
  ini.reset();
  std::string value;
  ASSERT_TRUE(copy.getSection("S")->getProperty("k", value));
  EXPECT_EQ(value, "v");
  EXPECT_EQ(copy.getSection("S")->getKeys(), std::vector<std::string>{"k"});
  ASSERT_TRUE(section.getProperty("k", value));
  EXPECT_EQ(value, "changed");
}

}  // namespace
