/*
 * Tests ConfigParser reading configuration text into AgentConfig, whose instances hold ordered
 * sections of ordered entries. It also tests the Util lookups of the home and configuration
 * folders from the BRENWICK_HOME variable. entriesOf turns one section into (name, value) pairs in
 * getEntryNames order, so each expected list checks order as well as content. ConfigFileTest
 * writes each text to one fixed file name in a fresh temporary folder. DirectoryTest unsets the
 * variable after each test so the next one starts without it.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

#include "ycq.h"

namespace {

using YCQ::AgentConfig;
using YCQ::ConfigParser;
using YCQ::ConfigSection;
using YCQ::InstanceConfig;
using YCQ::String;

using Entries = std::vector<std::pair<std::string, std::string>>;

// Each name from getEntryNames is expected to have a value. A false getEntryValue marks the test
// failed but still records the default-constructed String.
Entries entriesOf(ConfigSection* s) {
  Entries out;
  YCQ::Array<String> names = s->getEntryNames();
  for (unsigned i = 0; i < names.getSize(); i++) {
    String v;
    EXPECT_TRUE(s->getEntryValue(names[i], v));
    out.emplace_back(names[i].str(), v.str());
  }
  return out;
}

class ConfigFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/ycq_config_XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(pattern));
    _dir = pattern;
  }
  void TearDown() override {
    for (const std::string& f : _files) unlink(f.c_str());
    rmdir(_dir.c_str());
  }
  // Every call writes the same path, so a later write replaces the earlier text. The path is
  // pushed once per call, and TearDown unlinks each pushed path; repeats of an already removed
  // path just fail quietly.
  std::string write(const std::string& contents) {
    std::string path = _dir + "/host_z6.cfg";
    std::ofstream(path, std::ios::binary) << contents;
    _files.push_back(path);
    return path;
  }

  std::string _dir;
  std::vector<std::string> _files;
};

// The expectations show the accepted format. A first-line FULL_CONFIG and # lines are skipped, and
// a CR before the LF is dropped. Entries before any header form a section named "", and only the
// first = splits a line. Blanks around name and value are kept. A repeated name keeps its last
// value in its first place. \\, \n and \r are decoded, while \t and a trailing backslash stay as
// written.
TEST_F(ConfigFileTest, TwoSectionsOfTheUnnamedInstance) {
  std::string path = write(
      "FULL_CONFIG\r\n"
      "# comment=not an entry\n"
      "\n"
      "lead=before any section\n"
      "[first]\n"
      "YZ6MAXTHREADS=12\n"
      "k=a=b\n"
      "[second]\r\n"
      " spaced = kept \r\n"
      "esc=C:\\\\dir\\nnext\\rend\\tstays\\\n"
      "YZ6MAXTHREADS=3\n"
      "YZ6MAXTHREADS=4\n");
  AgentConfig config;
  ASSERT_TRUE(ConfigParser::parseConfigFromFile(String(path.c_str()), config));
  InstanceConfig* instance = config.getInstance(String(""));
  ASSERT_NE(nullptr, instance);
  // getSection takes an int and returns nullptr for 3 (one past the last) and for -1.
  ASSERT_EQ(3, instance->getNumSections());
  EXPECT_EQ(nullptr, instance->getSection(3));
  EXPECT_EQ(nullptr, instance->getSection(-1));

  EXPECT_EQ("", instance->getSection(0)->getName().str());
  EXPECT_EQ((Entries{{"lead", "before any section"}}), entriesOf(instance->getSection(0)));
  EXPECT_EQ("first", instance->getSection(1)->getName().str());
  EXPECT_EQ((Entries{{"YZ6MAXTHREADS", "12"}, {"k", "a=b"}}), entriesOf(instance->getSection(1)));
  EXPECT_EQ("second", instance->getSection(2)->getName().str());
  EXPECT_EQ((Entries{{" spaced ", " kept "},
                     {"esc", "C:\\dir\nnext\rend\\tstays\\"},
                     {"YZ6MAXTHREADS", "4"}}),
            entriesOf(instance->getSection(2)));
}

TEST_F(ConfigFileTest, OnlyANamedInstance) {
  std::string path = write("FULL_CONFIG\nINSTANCE=inst1\n[s]\na=1\n");
  AgentConfig config;
  ASSERT_TRUE(ConfigParser::parseConfigFromFile(String(path.c_str()), config));
  EXPECT_EQ(nullptr, config.getInstance(String("")));
  InstanceConfig* named = config.getInstance(String("inst1"));
  ASSERT_NE(nullptr, named);
  EXPECT_EQ("inst1", named->getName().str());
  ASSERT_EQ(1, named->getNumSections());
  EXPECT_EQ((Entries{{"a", "1"}}), entriesOf(named->getSection(0)));
  YCQ::Array<String> names = config.getInstanceNames();
  ASSERT_EQ(1u, names.getSize());
  EXPECT_EQ("inst1", names[0].str());
}

// An empty INSTANCE= switches back to the unnamed instance, and c joins that instance's existing
// section after a instead of starting a second section.
TEST_F(ConfigFileTest, LinesBeforeTheFirstInstanceBelongToTheUnnamedOne) {
  std::string path = write("a=1\nINSTANCE=x\nb=2\nINSTANCE=\nc=3\n");
  AgentConfig config;
  ASSERT_TRUE(ConfigParser::parseConfigFromFile(String(path.c_str()), config));
  InstanceConfig* unnamed = config.getInstance(String(""));
  ASSERT_NE(nullptr, unnamed);
  ASSERT_EQ(1, unnamed->getNumSections());
  EXPECT_EQ((Entries{{"a", "1"}, {"c", "3"}}), entriesOf(unnamed->getSection(0)));
  ASSERT_NE(nullptr, config.getInstance(String("x")));
  EXPECT_EQ((Entries{{"b", "2"}}), entriesOf(config.getInstance(String("x"))->getSection(0)));
}

// The config first holds one section named "kept". After each failing parse it must still hold
// exactly that, so a failed parse leaves the earlier content in place.
TEST_F(ConfigFileTest, AMalformedLineFailsAndKeepsNothing) {
  AgentConfig config;
  ASSERT_TRUE(ConfigParser::parseConfigFromStream(String("[kept]\nk=v\n"), config));
  // Each text holds one line that is none of the known forms.
  const char* bad[] = {
      "[s]\na=1\nno equals sign\n",
      "a=1\nFULL_CONFIG\n",  // only a first line FULL_CONFIG is ignored
      "[unclosed\n",
  };
  for (const char* text : bad) {
    std::string path = write(text);
    EXPECT_FALSE(ConfigParser::parseConfigFromFile(String(path.c_str()), config)) << text;
    InstanceConfig* instance = config.getInstance(String(""));
    ASSERT_NE(nullptr, instance) << text;
    ASSERT_EQ(1, instance->getNumSections()) << text;
    EXPECT_EQ("kept", instance->getSection(0)->getName().str()) << text;
  }
}

TEST_F(ConfigFileTest, MissingFileOrAFolderIsFalse) {
  AgentConfig config;
  EXPECT_FALSE(ConfigParser::parseConfigFromFile(String((_dir + "/absent.cfg").c_str()), config));
  EXPECT_FALSE(ConfigParser::parseConfigFromFile(String(_dir.c_str()), config));
  EXPECT_EQ(0u, config.getInstanceNames().getSize());
}

// An empty file parses successfully and replaces the earlier content with nothing, so the unnamed
// instance made by a=1 is gone.
TEST_F(ConfigFileTest, EmptyFileParsesWithNoInstance) {
  AgentConfig config;
  ASSERT_TRUE(ConfigParser::parseConfigFromStream(String("a=1\n"), config));
  std::string path = write("");
  EXPECT_TRUE(ConfigParser::parseConfigFromFile(String(path.c_str()), config));
  EXPECT_EQ(nullptr, config.getInstance(String("")));
  EXPECT_EQ(0u, config.getInstanceNames().getSize());
}

class DirectoryTest : public ::testing::Test {
 protected:
  void TearDown() override { unsetenv("BRENWICK_HOME"); }
};

TEST_F(DirectoryTest, WithoutBrenwickHomeBothFail) {
  // Unset, empty and a pair of quotes with nothing inside all count as no home. Each failing call
  // must also clear its out-value, which starts as "stale".
  for (const char* value : {static_cast<const char*>(nullptr), "", "\"\""}) {
    if (value)
      setenv("BRENWICK_HOME", value, 1);
    else
      unsetenv("BRENWICK_HOME");
    String home("stale"), config("stale");
    EXPECT_FALSE(YCQ::Util::getBrenwickHomeDir(home)) << (value ? value : "unset");
    EXPECT_FALSE(YCQ::Util::getBrenwickConfigDir(config)) << (value ? value : "unset");
    EXPECT_TRUE(home.isEmpty());
    EXPECT_TRUE(config.isEmpty());
  }
}

// A missing trailing slash is added, an existing one is not doubled, and surrounding double quotes
// are dropped while the inner blank stays. The configuration folder is always the home plus
// "agtqorm6/".
TEST_F(DirectoryTest, HomeEndsInASlashAndConfigIsBelowIt) {
  struct Case {
    const char* setting;
    const char* home;
  } cases[] = {
      {"/opt/brenwick", "/opt/brenwick/"},
      {"/opt/brenwick/", "/opt/brenwick/"},
      {"\"/opt/with blank\"", "/opt/with blank/"},
  };
  for (const Case& c : cases) {
    setenv("BRENWICK_HOME", c.setting, 1);
    String home, config;
    ASSERT_TRUE(YCQ::Util::getBrenwickHomeDir(home)) << c.setting;
    ASSERT_TRUE(YCQ::Util::getBrenwickConfigDir(config)) << c.setting;
    EXPECT_EQ(c.home, home.str());
    EXPECT_EQ(std::string(c.home) + "agtqorm6/", config.str());
  }
}

}  // namespace
