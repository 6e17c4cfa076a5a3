/*
 * Tests login, the token file, IsAuthorized, Logout, the key and the request time-out. Some tests
 * go through hubcliMain, others call the functions directly. Posts go to fakesoap, so the tests
 * can check the probe URLs and bodies and choose each answer. Token checks read the file back
 * through readTokenText and parseTokenText, as the client does.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "HubCli.h"
#include "Login.h"
#include "clientTestUtil.h"
#include "ycz.h"

// The arguments are null-terminated like a real main's, and argc leaves out the null.
int ClientTest::run(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(&a[0]);
  argv.push_back(nullptr);
  return captured([&] { return hubcliMain(static_cast<int>(args.size()), argv.data()); });
}

namespace {

using LoginTest = ClientTest;

// A page that names port `port` as its service point.
std::string servicePointPage(const std::string& port) {
  // The href carries the port after the host's colon, which is where getPortFromZHX looks.
  return "<html><p>Service Point: zhx<a href=\"https://hub:" + port + "/zhx/soap\">x</a></p></html>";
}

// The port comes from the last "Service Point:" that is followed by "zhx", and at most seven
// digits are kept (12345678 gives 1234567). An href without a colon, a missing href, another word
// after the marker, an empty page or null all give "".
TEST(GetPortFromZHX, SamplePages) {
  struct Case {
    const char* page;
    const char* port;
  } cases[] = {
      {"Service Point: zhx<a href=\"https://hub:3662/zhx\">", "3662"},
      {"a Service Point: <b>x</b> Service Point: zhx<a href=\"http://h:1921/\">", "1921"},
      {"Service Point: zhx<a href=\"http://h:12345678/\">", "1234567"},
      {"Service Point: zhx<a href=\"hub3662\">", ""},
      {"Service Point: zhx", ""},
      {"Service Point: abc<a href=\"http://h:99/\">", ""},
      {"no service point here", ""},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(getPortFromZHX(c.page), c.port) << c.page;
  EXPECT_EQ(getPortFromZHX(nullptr), "");
}

// Every probe answers 2 with a service point page. The order is https on 3661, then 3662 (named on
// the https page), then http on 1920, then 1930 (named on the http page). Since all four fail, the
// result is 4, the 003E message lists all four URLs, and no token is written.
TEST_F(LoginTest, HostOnlyTriesHttpsHttpAndTheServicePoints) {
  fakesoap::responder = [](const fakesoap::Post& p, std::string* answer) {
    *answer = p.url.find("https://") == 0 ? servicePointPage("3662") : servicePointPage("1930");
    return 2;
  };
  EXPECT_EQ(run({"hubcli", "login", "-s", "hub", "-u", "w", "-p", "pw"}), 4);
  std::vector<std::string> expected = {"https://hub:3661//zhx/soap", "https://hub:3662//zhx/soap",
                                       "http://hub:1920//zhx/soap", "http://hub:1930//zhx/soap"};
  EXPECT_EQ(fakesoap::urls(), expected);
  EXPECT_NE(err.find("003E\tyczloginErr.xml\thttps://hub:3661 , https://hub:3662 , "
                     "http://hub:1920 , http://hub:1930\thub\n"),
            std::string::npos)
      << err;
  EXPECT_FALSE(tokenExists());
}

// Port 1920 is tried only over http and 3661 only over https; any other port is tried over https,
// then http. A protocol given without a port tries that protocol's default port (1920 or 3661),
// then the port named on the page (1930).
TEST_F(LoginTest, ProbeOrderByWhatWasGiven) {
  struct Case {
    const char* server;
    std::vector<std::string> urls;
  } cases[] = {
      {"hub:1920", {"http://hub:1920//zhx/soap"}},
      {"hub:3661", {"https://hub:3661//zhx/soap"}},
      {"hub:8080", {"https://hub:8080//zhx/soap", "http://hub:8080//zhx/soap"}},
      {"https://hub:8080", {"https://hub:8080//zhx/soap"}},
      {"http://hub", {"http://hub:1920//zhx/soap", "http://hub:1930//zhx/soap"}},
      {"https://hub", {"https://hub:3661//zhx/soap", "https://hub:1930//zhx/soap"}},
  };
  for (const Case& c : cases) {
    fakesoap::reset();
    fakesoap::responder = [](const fakesoap::Post&, std::string* answer) {
      *answer = servicePointPage("1930");
      return 2;
    };
    EXPECT_EQ(run({"hubcli", "login", "-s", c.server, "-u", "w", "-p", "pw"}), 4) << c.server;
    EXPECT_EQ(fakesoap::urls(), c.urls) << c.server;
  }
}

// A result of 0 alone is not success: only an answer containing SOAP-CHK:Success gives 0, "202
// accepted" or "Request Failure" gives 4, and any other answer counts as refused (2). The token is
// unlinked first, so each case shows whether it alone wrote one.
TEST_F(LoginTest, OutcomeOfTheProbe) {
  struct Case {
    int rc;
    const char* answer;
    int expected;
    const char* message;
  } cases[] = {
      {0, "<x>SOAP-CHK:Success</x>", 0, "007I\tyczloginErr.xml\tw\thttp://hub:1920\n"},
      {0, "<x>202 accepted</x>", 4, "003E\tyczloginErr.xml\thttp://hub:1920\n"},
      {0, "Request Failure", 4, "003E\tyczloginErr.xml\thttp://hub:1920\n"},
      {0, "<fault>denied</fault>", 2, "006E\tyczloginErr.xml\n"},
  };
  for (const Case& c : cases) {
    unlink(tokenPath.c_str());
    fakesoap::reset();
    fakesoap::responder = [&c](const fakesoap::Post&, std::string* answer) {
      *answer = c.answer;
      return c.rc;
    };
    EXPECT_EQ(run({"hubcli", "login", "-s", "hub:1920", "-u", "w", "-p", "a&b<c"}), c.expected)
        << c.answer;
    std::string both = out + err;
    EXPECT_NE(both.find(c.message), std::string::npos) << both;
    EXPECT_EQ(tokenExists(), c.expected == 0);
  }
  // The probe carried the user and the escaped password, and the request time-out.
  ASSERT_FALSE(fakesoap::posts.empty());
  // posts[0] is the last case's probe, because reset runs in each case. The password reaches the
  // probe with its "&" and "<" escaped, and the request time-out is 300 because HUBCLI_TIMEOUT is
  // unset.
  EXPECT_EQ(fakesoap::posts[0].body,
            "<QY_Get><userid>w</userid><password>a&amp;b&lt;c</password>"
            "<object>Local_System_Command</object></QY_Get>");
  EXPECT_EQ(fakesoap::posts[0].timeoutSeconds, 300);
}

TEST_F(LoginTest, TokenHoldsEightFieldsAndIsPrivate) {
  // A request time-out of 2 minutes gives 120 seconds. The idle time-out of -t 30 gives an expiry
  // of kNow + 1800 in the token.
  setenv("HUBCLI_TIMEOUT", "2", 1);
  EXPECT_EQ(run({"hubcli", "login", "-s", "http://hub:1920", "-u", "w", "-p", "pw", "-t", "30"}), 0);
  EXPECT_EQ(fakesoap::posts.at(0).timeoutSeconds, 120);
  EXPECT_NE(out.find("007I\tyczloginErr.xml\tw\thttp://hub:1920\n"), std::string::npos);
  // The 008W warning appears here, where the password came from -p; EmptyPasswordReadsBackAbsent
  // expects none when it was prompted for.
  EXPECT_NE(err.find("008W\tyczloginErr.xml\n"), std::string::npos);
  EXPECT_NE(out.find("032U\tyczsitUsg.xml\n"), std::string::npos);
  EXPECT_EQ(tokenText(), "http://\x07hub\x07" "1920\x07w\x07" + std::to_string(kNow) + "\x07" +
                             std::to_string(kNow + 1800) + "\x07" "30\x07pw");
  EXPECT_EQ(tokenMode(), 0600u);
  char user[128];
  ASSERT_EQ(QKV1_Info(5, user, sizeof user), 0);
  EXPECT_EQ(tokenPath, home + "/.hubcli_" + user + ".sec");
}

TEST_F(LoginTest, EmptyPasswordReadsBackAbsent) {
  fakesoap::reset();
  // Standard input is replaced by a pipe holding one newline, so the prompt reads an empty
  // password. The saved descriptor restores it afterwards, and clearerr drops the end-of-file
  // state both times.
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  ASSERT_EQ(write(fds[1], "\n", 1), 1);
  close(fds[1]);
  int saved = dup(0);
  dup2(fds[0], 0);
  close(fds[0]);
  clearerr(stdin);
  // "-p" followed by an option leaves the password to the prompt; -t is still read.
  int rc = run({"hubcli", "login", "-s", "https://hub:3661", "-u", "w", "-p", "-t", "30"});
  dup2(saved, 0);
  close(saved);
  clearerr(stdin);
  ASSERT_EQ(rc, 0) << err;
  EXPECT_NE(err.find("Password: "), std::string::npos);
  EXPECT_EQ(err.find("008W"), std::string::npos);
  SecurityToken t = readToken();
  // An empty password is stored as an empty last field, which reads back with hasPassword false.
  EXPECT_FALSE(t.hasPassword);
  EXPECT_EQ(t.timeout, "30");
  EXPECT_EQ(t.protocol, "https://");
}

TEST_F(LoginTest, ReplacingAWiderTokenLeavesItPrivate) {
  {
    // A 0644 file already stands at the token path. The new token is renamed over it, so the
    // result is 0600 whatever mode the old file had.
    std::ofstream(tokenPath) << "old";
  }
  ASSERT_EQ(chmod(tokenPath.c_str(), 0644), 0);
  EXPECT_EQ(run({"hubcli", "login", "-s", "hub:1920", "-u", "w", "-p", "pw"}), 0);
  EXPECT_EQ(tokenMode(), 0600u);
  EXPECT_EQ(readToken().user, "w");
}

TEST_F(LoginTest, TokenTextSplitting) {
  SecurityToken t;
  // The doubled separator counts as one, so the port is "1". Seven fields mean no password.
  EXPECT_TRUE(parseTokenText("http://\x07h\x07\x07" "1\x07u\x07" "5\x07" "6\x07" "7", &t));
  EXPECT_EQ(t.port, "1");
  EXPECT_EQ(t.timeout, "7");
  EXPECT_FALSE(t.hasPassword);
  // An expiry with a non-digit is rejected, and so are five fields.
  EXPECT_FALSE(parseTokenText("http://\x07h\x07" "1\x07u\x07" "5\x07" "6x\x07" "7", &t));
  EXPECT_FALSE(parseTokenText("http://\x07h\x07" "1\x07u\x07" "5", &t));
}

TEST_F(LoginTest, CheckSlidesTheExpiryAtTheSameSecond) {
  // An expiry equal to the clock still counts as valid. The check rewrites the token with lastUse
  // kNow and expiry kNow + 900 (15 minutes), which also brings the 0644 file back to 0600.
  // getUserAuthorization shows the outcome reported to the user-interface library.
  plantToken(kNow);
  ASSERT_EQ(chmod(tokenPath.c_str(), 0644), 0);
  QKV1_SetTestClock(kNow);
  SecurityToken t;
  EXPECT_EQ(IsAuthorized(&t), 0);
  EXPECT_EQ(getUserAuthorization(), 1);
  EXPECT_EQ(t.user, "u");
  EXPECT_EQ(t.password, "pw");
  SecurityToken back = readToken();
  EXPECT_EQ(back.lastUse, std::to_string(kNow));
  EXPECT_EQ(back.expiry, std::to_string(kNow + 900));
  EXPECT_EQ(tokenMode(), 0600u);
}

TEST_F(LoginTest, InvalidTokensAreDeleted) {
  struct Case {
    const char* name;
    std::function<void(LoginTest*)> plant;
  } cases[] = {
      {"expired", [](LoginTest* f) { f->plantToken(kNow - 1); }},
      {"undecryptable", [](LoginTest* f) { std::ofstream(f->tokenPath) << std::string(60, 'z'); }},
      {"no expiry digits",
       [](LoginTest* f) {
         SecurityToken t;
         t.protocol = "http://";
         t.host = "h";
         t.port = "1";
         t.user = "u";
         t.lastUse = "1";
         t.expiry = "soon";
         t.timeout = "15";
         ASSERT_EQ(writeTokenFile(f->tokenPath, t), 0);
       }},
  };
  // An idle time-out no login stores: none, beyond 1440 minutes, one whose
  // expiry would leave the clock's range, not a number.
  for (const char* timeout : {"", "0", "1441", "99999999999999999999", "15x"}) {
    SecurityToken t;
    t.protocol = "http://";
    t.host = "h";
    t.port = "1";
    t.user = "u";
    t.lastUse = "1";
    t.expiry = std::to_string(kNow + 600);
    t.timeout = timeout;
    t.password = "p";
    ASSERT_EQ(writeTokenFile(tokenPath, t), 0);
    SecurityToken read;
    EXPECT_EQ(IsAuthorized(&read), 2) << "idle time-out \"" << timeout << "\"";
    EXPECT_FALSE(tokenExists()) << "idle time-out \"" << timeout << "\"";
  }
  for (const Case& c : cases) {
    c.plant(this);
    ASSERT_TRUE(tokenExists()) << c.name;
    // The authorization is set to 1 first, so the 0 afterwards shows that the refusal itself was
    // reported.
    setUserAuthorization(1);
    SecurityToken t;
    EXPECT_EQ(IsAuthorized(&t), 2) << c.name;
    EXPECT_EQ(getUserAuthorization(), 0) << c.name;
    EXPECT_FALSE(tokenExists()) << c.name;
  }
  SecurityToken t;
  EXPECT_EQ(IsAuthorized(&t), 2);  // no file at all
  { std::ofstream(tokenPath) << ""; }
  EXPECT_EQ(captured([&] { return IsAuthorized(&t); }), 8);
  EXPECT_EQ(err, "013E\t-\n");
}

TEST_F(LoginTest, ProfileFolder) {
  // USERPROFILE is already unset by SetUp, so with HOME gone there is no profile folder; the 020E
  // message names USERPROFILE. Setting USERPROFILE alone is then enough for a token path.
  unsetenv("HOME");
  SecurityToken t;
  EXPECT_EQ(captured([&] { return IsAuthorized(&t); }), 8);
  EXPECT_EQ(err, "020E\t-\tUSERPROFILE\n");
  EXPECT_EQ(captured([] { return Logout(); }), 8);
  setenv("USERPROFILE", (root + "/files").c_str(), 1);
  std::string path;
  ASSERT_EQ(securityFilePath(&path), 0);
  EXPECT_EQ(path.rfind(root + "/files/.hubcli_", 0), 0u);
  EXPECT_EQ(path.substr(path.size() - 4), ".sec");
}

// Logout reports 002I for a token that is still valid and 001I for an expired one, and deletes
// both.
TEST_F(LoginTest, LogoutMessages) {
  plantToken(kNow);
  EXPECT_EQ(captured([] { return Logout(); }), 0);
  EXPECT_EQ(out, "002I\tyczlogoutErr.xml\tu\thttp://h:1920\n");
  EXPECT_FALSE(tokenExists());

  plantToken(kNow - 1);
  EXPECT_EQ(captured([] { return Logout(); }), 0);
  EXPECT_EQ(out, "001I\tyczlogoutErr.xml\tu\thttp://h:1920\n");
  EXPECT_FALSE(tokenExists());

  // With no file, Logout returns 2 with 012E. An undecryptable file gives 013E and is deleted. A
  // token with only protocol, host and user set has its empty fields collapse into too few fields,
  // which gives 019E, and it is deleted too.
  EXPECT_EQ(captured([] { return Logout(); }), 2);
  EXPECT_EQ(err, "012E\t-\n");

  { std::ofstream(tokenPath) << std::string(40, 'q'); }
  EXPECT_EQ(captured([] { return Logout(); }), 2);
  EXPECT_EQ(err, "013E\t-\n");
  EXPECT_FALSE(tokenExists());

  SecurityToken t;
  t.protocol = "http://";
  t.host = "h";
  t.user = "u";
  ASSERT_EQ(writeTokenFile(tokenPath, t), 0);
  EXPECT_EQ(captured([] { return Logout(); }), 2);
  EXPECT_EQ(err, "019E\t-\n");
  EXPECT_FALSE(tokenExists());
}

// The key is 32 bytes long and begins with this machine's host name, cut to 32 bytes.
TEST_F(LoginTest, KeyIsThirtyTwoBytesOfHostAndUser) {
  std::string key = getKeyValue();
  ASSERT_EQ(key.size(), 32u);
  char host[256];
  ASSERT_EQ(gethostname(host, sizeof host), 0);
  EXPECT_EQ(key.substr(0, std::min<size_t>(strlen(host), 32)),
            std::string(host).substr(0, 32));
}

// Only whole numbers of minutes from 1 to 1440 count, times 60 (1440 gives 86400). Unset, 0, 1441,
// "x" and "5m" all give 300.
TEST_F(LoginTest, RequestTimeOutSetting) {
  struct Case {
    const char* value;
    int seconds;
  } cases[] = {{nullptr, 300}, {"1", 60}, {"1440", 86400}, {"1441", 300}, {"0", 300},
               {"x", 300}, {"5m", 300}};
  for (const Case& c : cases) {
    if (c.value == nullptr) {
      unsetenv("HUBCLI_TIMEOUT");
    } else {
      setenv("HUBCLI_TIMEOUT", c.value, 1);
    }
    EXPECT_EQ(getHubcliTimeoutVal(), c.seconds) << (c.value ? c.value : "unset");
  }
}

}  // namespace
