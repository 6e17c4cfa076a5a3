/*
 * Tests the run-as and password handling in Xa against a scratch home folder holding an agtqorm6
 * folder, with KEYFILE_DIR set inside it. Each test starts and ends with the recorded service
 * calls and the exit-path cache reset, so counts and cached paths never carry over between tests.
 * The parsed helper builds an AgentConfig from text. startupValue reads one entry of an instance's
 * startup section. stored encrypts a clear password the way a config would hold it. Table tests
 * drive setRunAs, getRunAs, name checks and masking, and compare both return codes and the
 * account, password and call counts the service layer received.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "Xa.h"
#include "qcy.h"

namespace {

using YCQ::AgentConfig;
using YCQ::String;

class XaTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/xa_unit_XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(pattern));
    _home = pattern;
    mkdir((_home + "/agtqorm6").c_str(), 0755);
    setenv("BRENWICK_HOME", _home.c_str(), 1);
    setenv("KEYFILE_DIR", (_home + "/keyfiles").c_str(), 1);
    // Assigning a fresh ServiceCalls clears counts, captured account and password, and the refuse
    // flags.
    YCQ::testing::serviceCalls() = YCQ::testing::ServiceCalls();
    resetAgentXACache();
  }
  void TearDown() override {
    unsetenv("BRENWICK_HOME");
    unsetenv("KEYFILE_DIR");
    YCQ::testing::serviceCalls() = YCQ::testing::ServiceCalls();
    ASSERT_EQ(0, system(("rm -rf '" + _home + "'").c_str()));
  }
  static AgentConfig parsed(const std::string& text) {
    AgentConfig config;
    // EXPECT is used rather than ASSERT because gtest's ASSERT cannot return from a function that
    // returns a value.
    EXPECT_TRUE(YCQ::ConfigParser::parseConfigFromStream(text, config)) << text;
    return config;
  }
  static std::string startupValue(AgentConfig& config, const char* instance, const char* key) {
    // The instance is assumed to exist. The startup section may be null.
    YCQ::ConfigSection* s = config.getInstance(instance)->getStartUpSection();
    String value("<absent>");
    // "<absent>" survives when the section is missing. The tests also rely on it staying when the
    // key is missing.
    if (s) s->getEntryValue(key, value);
    return value.str();
  }
  std::string stored(const std::string& clear) {
    unsigned char* out = nullptr;
    size_t n = 0;
    // QCY_Encrypt allocates the output buffer. Its n bytes are copied below before QCY_Free
    // releases it.
    EXPECT_EQ(QCY_Encrypt(clear.data(), clear.size(), &out, &n, "default", "default"), QCY_OK);
    std::string text(reinterpret_cast<char*>(out), n);
    QCY_Free(out);
    return text;
  }
  std::string _home;
};

// Status 0 means success and 10 means refusal or failure. Tagged passwords reach the service
// decrypted, and clear ones pass unchanged. The LocalSystem step needs LocalSystem=1 or
// Username=LocalSystem together with an InteractWithDesktop entry, and it makes one desktop call.
// With neither a password nor that step, no service call is made.
TEST_F(XaTest, SetRunAsTable) {
  std::string encrypted = stored("Pw0rd!");
  struct Case {
    std::string startup;
    bool refuseAccount, refuseDesktop;
    int status;
    int accountCalls, desktopCalls;
    const char* account;
    const char* password;
  } cases[] = {
      {"Username=svc\nPassword=" + encrypted + "\n", false, false, 0, 1, 0, "svc", "Pw0rd!"},
      {"Username=svc\nPassword=clear\n", false, false, 0, 1, 0, "svc", "clear"},
      {"Username=svc\nPassword=clear\n", true, false, 10, 1, 0, "svc", "clear"},
      {"LocalSystem=1\nPassword=p\n", false, false, 0, 1, 0, "", "p"},
      {"LocalSystem=1\nInteractWithDesktop=0\n", false, false, 0, 1, 1, "LocalSystem", ""},
      {"Username=LocalSystem\nInteractWithDesktop=1\n", false, false, 0, 1, 1, "LocalSystem", ""},
      // Either refusal of the LocalSystem step is a failure.
      {"LocalSystem=1\nInteractWithDesktop=0\n", true, false, 10, 1, 1, "LocalSystem", ""},
      {"LocalSystem=1\nInteractWithDesktop=0\n", false, true, 10, 1, 1, "LocalSystem", ""},
      // Another account without its password never becomes LocalSystem.
      {"Username=svc\nInteractWithDesktop=1\n", false, false, 10, 0, 0, "", ""},
      {"Username=svc\n", false, false, 10, 0, 0, "", ""},
      {"LocalSystem=1\n", false, false, 10, 0, 0, "", ""},
      {"Other=1\n", false, false, 10, 0, 0, "", ""},
      {"Username=svc\nPassword={AES256:keyfile:a}broken\n", false, false, 10, 0, 0, "", ""},
  };
  for (const Case& c : cases) {
    YCQ::testing::serviceCalls() = YCQ::testing::ServiceCalls();
    // These flags make the recorded service layer refuse the account or desktop call, to exercise
    // the failure paths.
    YCQ::testing::serviceCalls().refuseAccount = c.refuseAccount;
    YCQ::testing::serviceCalls().refuseDesktop = c.refuseDesktop;
    // Every case is a single instance i1 whose startup entries come from the table.
    AgentConfig config = parsed("INSTANCE=i1\n[_WIN32_STARTUP_]\n" + c.startup);
    ::testing::internal::CaptureStderr();
    int status = setRunAs("ab", "i1", config);
    std::string err = ::testing::internal::GetCapturedStderr();
    const YCQ::testing::ServiceCalls& calls = YCQ::testing::serviceCalls();
    EXPECT_EQ(status, c.status) << c.startup << err;
    EXPECT_EQ(calls.accountCalls, c.accountCalls) << c.startup;
    EXPECT_EQ(calls.desktopCalls, c.desktopCalls) << c.startup;
    EXPECT_EQ(calls.account, c.account) << c.startup;
    EXPECT_EQ(calls.password, c.password) << c.startup;
    // The clear password must never appear in anything printed to stderr.
    EXPECT_EQ(err.find("Pw0rd!"), std::string::npos);
  }
  AgentConfig none = parsed("INSTANCE=i1\n[s]\nk=v\n");
  // A config with no startup section is left alone and still reports 0.
  EXPECT_EQ(setRunAs("ab", "i1", none), 0);
}

TEST_F(XaTest, ClearPasswordIsStoredEncryptedAndReachesTheServiceClear) {
  AgentConfig config = parsed("INSTANCE=i1\n[_WIN32_STARTUP_]\nUsername=svc\nPassword=Clear-9\n"
                              "INSTANCE=i2\n[_WIN32_STARTUP_]\nUsername=svc\nPassword=\n[s]\nPassword=other\n");
  // Only a nonempty, untagged Password in the _WIN32_STARTUP_ section is encrypted. Empty values
  // and other sections stay as they are.
  ASSERT_TRUE(encryptStartupPasswords(config));
  std::string stored = startupValue(config, "i1", "Password");
  EXPECT_EQ(stored.rfind(QCY_AES256_TAG, 0), 0u) << stored;
  EXPECT_EQ(stored.find("Clear-9"), std::string::npos);
  EXPECT_EQ(startupValue(config, "i2", "Password"), "");  // nothing to hide
  String other;
  config.getInstance("i2")->findSection("s")->getEntryValue("Password", other);
  EXPECT_EQ(other.str(), "other");  // only the service password is the tool's to encrypt
  ASSERT_TRUE(encryptStartupPasswords(config));
  // A second run leaves an already tagged value unchanged rather than encrypting it again.
  EXPECT_EQ(startupValue(config, "i1", "Password"), stored);  // a tagged value is left alone
  EXPECT_EQ(setRunAs("ab", "i1", config), 0);
  EXPECT_EQ(YCQ::testing::serviceCalls().password, "Clear-9");

  AgentConfig shown = parsed("INSTANCE=i1\n[_WIN32_STARTUP_]\nUsername=svc\nPassword=Clear-9\n");
  // Scrambling gives a DES-tagged value. convertScrambledPasswords turns it back into something
  // setRunAs accepts.
  ASSERT_TRUE(scrambleStartupPasswords(shown));
  std::string scrambled = startupValue(shown, "i1", "Password");
  EXPECT_EQ(scrambled.rfind(QCY_DES_TAG, 0), 0u) << scrambled;
  ASSERT_TRUE(convertScrambledPasswords(shown));  // what a put of the printed stream does
  ASSERT_EQ(setRunAs("ab", "i1", shown), 0);
  EXPECT_EQ(YCQ::testing::serviceCalls().password, "Clear-9");
}

// Refused values are status 10 with no account call. That covers a real CR or NUL, and the
// two-character sequences backslash-n and backslash-r. Other backslashes and blanks pass.
TEST_F(XaTest, StartupValuesThatWouldBreakAnIniLineAreRefused) {
  struct {
    std::string username;
    int status;
  } cases[] = {{"svc", 0}, {"DOMAIN\\svc user", 0}, {"svc\\nX=1", 10}, {"svc\\rX=1", 10},
               {std::string("svc\0X=1", 7), 10}, {"svc\rX=1", 10}};
  for (const auto& c : cases) {
    AgentConfig config = parsed("INSTANCE=i1\n[_WIN32_STARTUP_]\nUsername=" + c.username + "\nPassword=p\n");
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(checkStartupValues(config), c.status) << c.username;
    // The reset here makes accountCalls count only the setRunAs call below.
    YCQ::testing::serviceCalls() = YCQ::testing::ServiceCalls();
    EXPECT_EQ(setRunAs("ab", "i1", config), c.status) << c.username;
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(YCQ::testing::serviceCalls().accountCalls, c.status == 0 ? 1 : 0) << c.username;
    if (c.status != 0) {
      EXPECT_NE(err.find("holds a line break or NUL"), std::string::npos) << err;
    }
  }
  // The service settings refuse such a value on their own too.
  auto ini = [] {
    std::ifstream in(serviceIniPath("ab", "i1"));
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  };
  // The file holds the last accepted account, DOMAIN\svc user, because every refused case
  // afterwards wrote nothing.
  const std::string before = ini();
  EXPECT_NE(before.find("Account=DOMAIN\\svc user\n"), std::string::npos) << before;
  YCQ::ServiceConfig service(String(serviceIniPath("ab", "i1")));
  // setStartupAccount refuses a line break on its own, and the file stays byte for byte the same.
  EXPECT_FALSE(service.setStartupAccount(String("svc\n[Smuggled]"), String("p")));
  EXPECT_EQ(ini(), before);
}

// getRunAs copies the ServiceAccount entries of the service ini into the instance's startup
// section. A LocalSystem account also sets LocalSystem=1 and fills in InteractWithDesktop, with
// "0" as its default. Another account gives only Username. An empty file returns 11 and fills
// nothing.
TEST_F(XaTest, GetRunAsFillsTheFirstInstance) {
  struct Case {
    const char* ini;
    int status;
    const char *user, *interact, *local;
  } cases[] = {
      {"[ServiceAccount]\nAccount=LocalSystem\nInteractWithDesktop=1\n", 0, "LocalSystem", "1", "1"},
      {"[ServiceAccount]\nAccount=LocalSystem\n", 0, "LocalSystem", "0", "1"},
      {"[ServiceAccount]\nAccount=svc\nInteractWithDesktop=1\n", 0, "svc", "<absent>", "<absent>"},
      {"", 11, "<absent>", "<absent>", "<absent>"},
  };
  for (const Case& c : cases) {
    // An empty instance name maps to yabvzm.ini, the same file the empty-named instance below
    // reads.
    std::ofstream(serviceIniPath("ab", "") ) << c.ini;
    AgentConfig config = parsed("INSTANCE=\n[s]\nk=v\n");
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(getRunAs("ab", "", config), c.status) << c.ini;
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(startupValue(config, "", "Username"), c.user) << c.ini;
    EXPECT_EQ(startupValue(config, "", "InteractWithDesktop"), c.interact) << c.ini;
    EXPECT_EQ(startupValue(config, "", "LocalSystem"), c.local) << c.ini;
  }
  EXPECT_EQ(serviceIniPath("ab", ""), _home + "/agtqorm6/yabvzm.ini");
  EXPECT_EQ(serviceIniPath("ab", "i1"), _home + "/agtqorm6/yabvzm_i1.ini");
}

// getInstanceName: with two colons the text before the first colon is the instance. With one colon
// and text after it the instance is empty. Any other form fails with an "Error line(" message.
TEST_F(XaTest, NamesCodesAndMasks) {
  struct {
    const char* msn;
    bool ok;
    const char* instance;
  } msns[] = {{"inst1:host:ab", true, "inst1"}, {"host:ab", true, ""}, {"inst1:host:", true, "inst1"},
              {"::", true, ""}, {"host", false, ""}, {"host:", false, ""}};
  for (const auto& m : msns) {
    String instance("unchanged");
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(getInstanceName(m.msn, instance), m.ok) << m.msn;
    std::string err = ::testing::internal::GetCapturedStderr();
    if (m.ok) EXPECT_EQ(instance.str(), m.instance) << m.msn;
    else EXPECT_EQ(err.rfind("Error line(", 0), 0u) << err;
  }
  // From these cases, letters, digits, '-', '_' and '.' are accepted, a leading '.' is refused,
  // and an empty name passes.
  for (const char* good : {"", "x", "a-b_c.d", "A1"}) EXPECT_TRUE(isSafeInstanceName(good)) << good;
  for (const char* bad : {".x", "..", "a/b", "a b", "$(x)", "a\\b"}) EXPECT_FALSE(isSafeInstanceName(bad)) << bad;
  // From these cases, product codes are two or three letters or digits.
  for (const char* good : {"ab", "vz", "A1", "abc"}) EXPECT_TRUE(isValidProductCode(good)) << good;
  for (const char* bad : {"", "a", "abcd", "a/", ".."}) EXPECT_FALSE(isValidProductCode(bad)) << bad;
  // Each tagged value becomes *** from the closing brace to the line end, and a trailing CR is
  // kept.
  EXPECT_EQ(maskTaggedValues("a=1\nPassword={DES:none:a}QUJD\r\nx={AES256:keyfile:a}WFla\nz={DES:none:a}"),
            "a=1\nPassword={DES:none:a}***\r\nx={AES256:keyfile:a}***\nz={DES:none:a}***");
  // A program or argument that holds a blank is quoted; a null argument is left out entirely.
  EXPECT_EQ(exitCommand("/h/a b/ab_xa.bat", "-g", "i x:$(y):ab"), "\"/h/a b/ab_xa.bat\" -g \"i x:$(y):ab\"");
  EXPECT_EQ(exitCommand("/h/ab_xa.bat", "-p", nullptr), "/h/ab_xa.bat -p");
}

// A found exit path is cached until resetAgentXACache. A miss is not cached, so the next call
// searches again.
TEST_F(XaTest, ExitsFoundAreCachedAndMissingOnesLookedForAgain) {
  String path;
  EXPECT_FALSE(getAgentXA("ab", path));
  std::string bat = _home + "/agtqorm6/ab_xa.bat", exe = _home + "/agtqorm6/ab_xa.exe";
  std::ofstream(bat) << "x";
  ASSERT_TRUE(getAgentXA("ab", path));  // looked for again after a miss
  EXPECT_EQ(path.str(), bat);
  std::ofstream(exe) << "x";
  ASSERT_TRUE(getAgentXA("ab", path));
  EXPECT_EQ(path.str(), bat);  // cached: the file system is not looked at again
  resetAgentXACache();
  ASSERT_TRUE(getAgentXA("ab", path));
  // When both exist, the .exe is chosen before the .bat.
  EXPECT_EQ(path.str(), exe);  // ".exe" before ".bat"
  unsetenv("BRENWICK_HOME");
  resetAgentXACache();
  // Without BRENWICK_HOME there is nowhere to search, and the call fails.
  EXPECT_FALSE(getAgentXA("ab", path));
}

// Any key ending in PASSWORD, in any letter case, has its value replaced by eight stars even when
// empty. The key is the text before the first "=", so PasswordHint, Pass and a bare "password"
// line are kept.
TEST_F(XaTest, TraceTextHidesPasswordKeysAndTaggedValues) {
  struct Case {
    const char* text;
    const char* shown;
  } cases[] = {
      {"DbPassword=PlainPw-77\n", "DbPassword=********\n"},
      {"a=1\r\nadminpassword=x\r\nb=2", "a=1\r\nadminpassword=********\r\nb=2"},
      {"PASSWORD=\nPassWord=v", "PASSWORD=********\nPassWord=********"},
      {"PasswordHint=v\nPass=v\npassword", "PasswordHint=v\nPass=v\npassword"},
      {"x=PASSWORD=v\n", "x=PASSWORD=v\n"},  // the key is what ends in PASSWORD
      {"Password={DES:none:a}QUJD\n", "Password={DES:none:a}***\n"},
      {"\n\nINSTANCE=a\n[s]\n", "\n\nINSTANCE=a\n[s]\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(maskTaggedValues(c.text), c.shown) << c.text;
}

TEST_F(XaTest, EmptyStartupSectionLeavesTheAccountAlone) {
  std::string ini = serviceIniPath("ab", "a");
  std::ofstream(ini) << "[Identity]\nBzqTask=a\n";
  AgentConfig config = parsed("INSTANCE=a\n[s]\nk=v\n");
  ::testing::internal::CaptureStderr();
  // An ini with no ServiceAccount section returns 11 but still leaves an empty startup section on
  // the instance.
  EXPECT_EQ(11, getRunAs("ab", "a", config));  // no account recorded: an empty section
  ::testing::internal::GetCapturedStderr();
  ASSERT_NE(nullptr, config.getInstance("a")->getStartUpSection());
  // An empty startup section makes no account call, and the ini file is left unchanged.
  EXPECT_EQ(0, setRunAs("ab", "a", config));
  EXPECT_EQ(0, YCQ::testing::serviceCalls().accountCalls);
  std::ifstream in(ini);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(), "[Identity]\nBzqTask=a\n");
}

TEST_F(XaTest, StreamKeySetting) {
  std::string key;
  unsetenv("YCQ_XA_STREAM_KEY");
  // When the variable is unset, getStreamKey returns true with the built-in default.
  EXPECT_TRUE(getStreamKey(key));
  EXPECT_EQ(key, "ZQV_HNTR");
  setenv("YCQ_XA_STREAM_KEY", "12345678", 1);
  EXPECT_TRUE(getStreamKey(key));
  EXPECT_EQ(key, "12345678");
  AgentConfig config = parsed("INSTANCE=a\n[s]\nPassword=" + stored("x") + "\n");
  ASSERT_TRUE(convertToScrambledPasswords(config));
  ASSERT_TRUE(convertScrambledPasswords(config));
  setenv("YCQ_XA_STREAM_KEY", "1234567", 1);
  // A seven-character key is refused. Eight characters are accepted, as shown above.
  EXPECT_FALSE(getStreamKey(key));
  ::testing::internal::CaptureStderr();
  // With a refused key, scrambling fails rather than falling back to the default.
  EXPECT_FALSE(convertToScrambledPasswords(config));
  ::testing::internal::GetCapturedStderr();
  unsetenv("YCQ_XA_STREAM_KEY");
}

}  // namespace
