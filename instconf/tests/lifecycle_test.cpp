/*
 * Tests the install lifecycle helpers against a scratch home folder. For each fixture test, SetUp
 * makes a fresh folder under /tmp, points BRENWICK_HOME at it, sets WIN_REGISTRY_ROOT to a reg
 * folder inside it, and creates the agtqorm6 folder where product files are written. The fixture
 * helpers create and probe keys under HKEY_LOCAL_MACHINE with the Win32 registry calls, and drop
 * text files into agtqorm6. Table tests run every case in one loop and attach the case text to
 * each failure message. TearDown clears both variables and deletes the folder, so no state carries
 * into the next test.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "Lifecycle.h"
#include "Xa.h"
#include "win_base.h"
#include "win_process.h"
#include "win_svcdb.h"

namespace {

class LifecycleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp rewrites the six X's in place, so the pattern has to be a writable array rather than
    // a string literal.
    char pattern[] = "/tmp/lifecycleXXXXXX";
    ASSERT_NE(nullptr, mkdtemp(pattern));
    _home = pattern;
    // The overwrite flag 1 replaces any value already set in the environment.
    setenv("BRENWICK_HOME", _home.c_str(), 1);
    setenv("WIN_REGISTRY_ROOT", (_home + "/reg").c_str(), 1);
    mkdir((_home + "/reg").c_str(), 0700);
    mkdir((_home + "/agtqorm6").c_str(), 0700);
  }
  void TearDown() override {
    unsetenv("BRENWICK_HOME");
    unsetenv("WIN_REGISTRY_ROOT");
    // Single quotes keep a path with blanks as one shell word.
    std::string cmd = "rm -rf '" + _home + "'";
    ASSERT_EQ(0, system(cmd.c_str()));
  }
  bool keyExists(const std::string& path) {
    HKEY key = nullptr;
    // Any open failure counts as absent, not only a missing key.
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    RegCloseKey(key);
    return true;
  }
  void makeKey(const std::string& path) {
    HKEY key = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                                             nullptr, &key, nullptr))
        << path;
    RegCloseKey(key);
  }
  void write(const std::string& name, const std::string& text) {
    // Binary mode keeps "\n" and "\r\n" exactly as given. The temporary stream flushes and closes
    // at the end of the statement, so the file is complete before the next line reads it.
    std::ofstream(_home + "/agtqorm6/" + name, std::ios::binary) << text;
  }
  std::string _home;
};

// getProperty returns the trimmed "key=value" text. It returns "key=default" when the key is
// missing, when no "=" follows it, or when no line feed ends the line. An empty value is still
// returned as found.
TEST(GetPropertyTest, Cases) {
  struct Case {
    const char* text;
    const char* expected;
  } cases[] = {
      {"BzqVers=Ver620\n", "BzqVers=Ver620"},
      {"a=1\n  BzqVers=Ver620  \r\nb=2\n", "BzqVers=Ver620"},
      {"XBzqVers=Long\nBzqVers=Short\n", "BzqVers=Long"},  // plain substring search, from the key on
      {"BzqVers=\n", "BzqVers="},
      {"Other=1\n", "BzqVers=Ver610"},         // absent
      {"BzqVers=NoLineEnd", "BzqVers=Ver610"},  // no line feed after it
      {"BzqVers Ver620\n", "BzqVers=Ver610"},   // no equals sign
      {"", "BzqVers=Ver610"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.expected, getProperty(c.text, "BzqVers", "Ver610")) << c.text;
}

TEST_F(LifecycleTest, ProductVersionTakesTheTextAfterTheEqualsSign) {
  EXPECT_EQ("Ver610", productVersion(_home + "/agtqorm6/", "ab"));  // no file
  write("yabvzm.ini", "BzqVers=Ver777\n");
  EXPECT_EQ("Ver777", productVersion(_home + "/agtqorm6/", "ab"));
  write("yabvzm.ini", "BzqVers=\n");
  EXPECT_EQ("Ver610", productVersion(_home + "/agtqorm6/", "ab"));
}

TEST_F(LifecycleTest, DeleteRegistryTreeRemovesNestedKeys) {
  std::string base = "SOFTWARE\\Brenwick\\Yab\\Ver610";
  // 255 characters is the longest name allowed for a key here.
  std::string longName(255, 'k');  // the longest name a folder can have here
  makeKey(base + "\\x\\a\\b\\c");
  makeKey(base + "\\x\\" + longName + "\\d");
  makeKey(base + "\\y");
  HKEY key = nullptr;
  ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExA(HKEY_LOCAL_MACHINE, (base + "\\x\\a").c_str(), 0, KEY_ALL_ACCESS, &key));
  DWORD v = 7;
  // A value inside the tree checks that values do not stop the delete.
  ASSERT_EQ(ERROR_SUCCESS, RegSetValueExA(key, "v", 0, REG_DWORD, reinterpret_cast<uint8_t*>(&v), sizeof v));
  RegCloseKey(key);
  // The whole subtree under x goes, including the long-named branch, while its sibling y stays.
  EXPECT_TRUE(deleteRegistryTree(HKEY_LOCAL_MACHINE, base + "\\x"));
  EXPECT_FALSE(keyExists(base + "\\x"));
  EXPECT_TRUE(keyExists(base + "\\y"));
  // A second delete of a removed tree reports false, not success.
  EXPECT_FALSE(deleteRegistryTree(HKEY_LOCAL_MACHINE, base + "\\x"));  // already gone
}

TEST_F(LifecycleTest, DeleteServiceAgainstTheServiceDatabase) {
  SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  ASSERT_NE(nullptr, manager);
  // Creating the service also writes its key under SYSTEM\CurrentControlSet\Services, which the
  // checks below rely on.
  SC_HANDLE created = CreateServiceA(manager, "yabvzm_x", "Agent x", SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                                     SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL, "C:\\yabvzm_x.exe", nullptr);
  ASSERT_NE(nullptr, created);
  CloseServiceHandle(created);
  // Creating the same name twice fails with ERROR_SERVICE_EXISTS and leaves the first record in
  // place.
  EXPECT_EQ(nullptr, CreateServiceA(manager, "yabvzm_x", "again", SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                                    SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL, "p", nullptr));
  EXPECT_EQ(static_cast<DWORD>(ERROR_SERVICE_EXISTS), GetLastError());
  EXPECT_TRUE(keyExists("SYSTEM\\CurrentControlSet\\Services\\yabvzm_x"));

  // deleteService removes the database record and its registry key together.
  EXPECT_TRUE(deleteService("yabvzm_x"));
  EXPECT_FALSE(keyExists("SYSTEM\\CurrentControlSet\\Services\\yabvzm_x"));
  EXPECT_EQ(nullptr, OpenServiceA(manager, "yabvzm_x", DELETE));
  EXPECT_EQ(static_cast<DWORD>(ERROR_SERVICE_DOES_NOT_EXIST), GetLastError());
  EXPECT_TRUE(deleteService("yabvzm_x"));  // absent counts as removed
  // A name of ".." is never found.
  EXPECT_EQ(nullptr, OpenServiceA(manager, "..", DELETE));
  CloseServiceHandle(manager);
}

TEST_F(LifecycleTest, OpenSCManagerFailureIsReported) {
  // The 5 is the error code that deleteService is expected to print in its message.
  win::testing::failOpenSCManager(1, 5);
  // The capture has to start before the call and ends at GetCapturedStderr.
  testing::internal::CaptureStderr();
  bool ok = deleteService("yabvzm_x");
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_FALSE(ok);
  EXPECT_NE(std::string::npos, err.find("OpenSCManager failed (5)")) << err;
}

// A config counts as template-based when some section has a keyProperty and defaultInstance is not
// "yes"; a missing defaultInstance counts as not "yes".
TEST_F(LifecycleTest, TemplateFormTable) {
  struct Case {
    const char* sections;
    bool templateForm;
  } cases[] = {
      {"", false},
      {"<section name='a' defaultInstance='yes'/>", false},
      {"<section name='a' keyProperty='k' defaultInstance='yes'/>", false},
      {"<section name='a' defaultInstance='no'/>", false},
      {"<section name='a' keyProperty='k' defaultInstance='no'/>", true},
      {"<section name='a' keyProperty='k'/>", true},
      {"<section name='a'/><section name='b' keyProperty='k' defaultInstance='no'/>", true},
  };
  for (const Case& c : cases) {
    // Each case rewrites the descriptor, so every buildAgent reads only that case's sections.
    write("yab_desc.xml", std::string("<agent description='d'>") + c.sections + "</agent>");
    YCQ::Agent agent;
    ASSERT_EQ(0, YCQ::AgentFactory::buildAgent(YCQ::String(_home + "/agtqorm6/yab_desc.xml"), agent));
    EXPECT_EQ(c.templateForm, isTemplateBasedConfig(agent)) << c.sections;
  }
  // A truncated descriptor makes buildAgent return nonzero.
  write("yab_desc.xml", "<agent><section");
  YCQ::Agent broken;
  EXPECT_NE(0, YCQ::AgentFactory::buildAgent(YCQ::String(_home + "/agtqorm6/yab_desc.xml"), broken));
}

TEST_F(LifecycleTest, EnvFileRenamesOnlyTheExactTraceLogName) {
  // Only the exact upper-case YABQTR1.LOG is renamed, every time it occurs; the lower-case
  // spelling is left as it is.
  write("YABENV", "QTR1_LOG=YABQTR1.LOG\nlow=yabqtr1.log\nagain=YABQTR1.LOG;YABQTR1.LOG\n");
  ASSERT_TRUE(createENVFile(_home + "/agtqorm6/", "ab", "x"));
  std::ifstream in(_home + "/agtqorm6/YABENV_x");
  std::stringstream s;
  s << in.rdbuf();
  EXPECT_EQ("QTR1_LOG=YABQTR1_x.log\nlow=yabqtr1.log\nagain=YABQTR1_x.log;YABQTR1_x.log\n", s.str());
  testing::internal::CaptureStderr();
  // Product "cd" has no env file, so the call fails and reports the read error.
  EXPECT_FALSE(createENVFile(_home + "/agtqorm6/", "cd", "x"));
  EXPECT_NE(std::string::npos, testing::internal::GetCapturedStderr().find("Error reading file:"));
}

TEST(YuzconfgCommandTest, SplitsIntoTwoArgumentsEvenWithBlanks) {
  for (std::string home : {std::string("/h/"), std::string("/a b/")}) {
    // The command splits into the program path plus two arguments. The blank in "/a b/" stays
    // inside single words, so the command must quote them.
    std::vector<std::string> words = win::splitCommandLine(yuzconfgCommand(home, "ab", "x"));
    ASSERT_EQ(3u, words.size()) << home;
    EXPECT_EQ(home + "installQorm/yuzconfg", words[0]);
    EXPECT_EQ("-ciYab~" + home + "agtqorm6/yabvzm_x.ini~x", words[1]);
    EXPECT_EQ("-nc:\\nofile.txt", words[2]);
  }
}

TEST_F(LifecycleTest, CreationRefusesUnsafeNamesBeforeWritingAnything) {
  write("yabvzm.exe", "bin");
  testing::internal::CaptureStderr();
  // Status 2 is returned for an unsafe instance name or product code.
  EXPECT_EQ(2, createWin32AgentInstance("ab", YCQ::String("../x")));
  EXPECT_EQ(2, createWin32AgentInstance("a/", YCQ::String("x")));
  testing::internal::GetCapturedStderr();
  struct stat st;
  // Neither an empty-instance copy in home nor an instance copy in agtqorm6 may exist afterwards.
  EXPECT_NE(0, stat((_home + "/yabvzm_.exe").c_str(), &st));
  EXPECT_NE(0, stat((_home + "/agtqorm6/yabvzm_x.exe").c_str(), &st));
}

TEST_F(LifecycleTest, CreationWithoutAnyExecutableEndsWithSix) {
  write("yab_desc.xml", "<agent description='d'/>");  // checked before the copies
  testing::internal::CaptureStderr();
  // With neither executable present, creation ends with status 6.
  EXPECT_EQ(6, createWin32AgentInstance("ab", YCQ::String("x")));
  std::string err = testing::internal::GetCapturedStderr();
  // The message names both candidate executables, yabvzm.exe first.
  EXPECT_NE(std::string::npos, err.find("Unable to make copy of: " + _home + "/agtqorm6/yabvzm.exe or " + _home +
                                        "/agtqorm6/yabagent.exe. Error = "))
      << err;
}

TEST_F(LifecycleTest, CreationWithoutADescriptorLaysNothingDown) {
  write("yabvzm.exe", "bin");
  write("YABENV", "L=YABQTR1.LOG\n");
  testing::internal::CaptureStderr();
  // A missing descriptor also gives status 6. The checks below show it happens before any instance
  // file is written.
  EXPECT_EQ(6, createWin32AgentInstance("ab", YCQ::String("x")));
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(std::string::npos, err.find("Unable to find an XML descriptor for agent")) << err;
  struct stat st;
  for (const char* name : {"yabvzm_x.exe", "YABENV_x", "yabvzm_x.ini"})
    EXPECT_NE(0, stat((_home + "/agtqorm6/" + name).c_str(), &st)) << name;
}

}  // namespace
