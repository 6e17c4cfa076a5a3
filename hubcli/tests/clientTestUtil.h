// Fixture of the client's in-process tests: a profile folder, a folder of
// command and help files, the test clock and captured output.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "Login.h"
#include "fakeSoap.h"
#include "qkv1.h"
#include "qtr1.h"

// Each test gets a fresh folder from mkdtemp with a home and a files folder inside, a fixed clock
// and a cleared fake SOAP record. The whole folder is removed in TearDown, so a test may leave
// tokens and help files behind.
class ClientTest : public ::testing::Test {
 public:
  // The clock every test runs at; expected lastUse and expiry values are built from it, e.g. an
  // idle time-out of 30 minutes gives an expiry of kNow + 1800.
  static constexpr time_t kNow = 1765000000;

  void SetUp() override {
    char tmpl[] = "/tmp/hubcliXXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root = tmpl;
    home = root + "/home";
    files = root + "/files";
    mkdir(home.c_str(), 0700);
    mkdir(files.c_str(), 0755);
    // These variables would otherwise come from the caller's environment. USERPROFILE is read
    // before HOME for the token folder, HUBCLI_TIMEOUT changes the request time-out, and the
    // locale variables pick the help folder.
    for (const char* n : {"USERPROFILE", "HUBCLI_TIMEOUT", "LC_ALL", "LC_MESSAGES", "LANG",
                          "HUBCLI_TEST_SCRIPT"})
      unsetenv(n);
    setenv("HOME", home.c_str(), 1);
    setenv("YCZFILEPATH", files.c_str(), 1);
    setenv("HUBCLI_TEST_LOG", (root + "/handler.log").c_str(), 1);
    setenv("QTR1_TRACE_FILE", (root + "/trace.log").c_str(), 1);
    // Reloads the trace settings so that the QTR1_TRACE_FILE just set takes effect.
    QTR1_Reload();
    QKV1_SetTestClock(kNow);
    // Clears the posts and restores the default success responder, so that no responder from an
    // earlier test answers this one's probes.
    fakesoap::reset();
    // This must come after HOME is set, so that tokenPath points into this test's home folder.
    ASSERT_EQ(securityFilePath(&tokenPath), 0);
  }
  void TearDown() override {
    // The clock and the trace file are reset before the folder is removed, so that later tracing
    // does not go to a deleted file.
    QKV1_ClearTestClock();
    unsetenv("QTR1_TRACE_FILE");
    QTR1_Reload();
    std::string cmd = "rm -rf '" + root + "'";
    ASSERT_EQ(system(cmd.c_str()), 0);
  }

  // The path is relative to the files folder (YCZFILEPATH); missing folders are created, e.g.
  // "en_US/x.xml" creates files/en_US.
  void writeFile(const std::string& relative, const std::string& text) {
    std::string path = files + "/" + relative;
    std::string folder = path.substr(0, path.rfind('/'));
    std::string cmd = "mkdir -p '" + folder + "'";
    ASSERT_EQ(system(cmd.c_str()), 0);
    std::ofstream(path) << text;
  }

  // Runs f with standard output and error captured.
  template <typename F>
  int captured(F f) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    int rc = f();
    out = testing::internal::GetCapturedStdout();
    err = testing::internal::GetCapturedStderr();
    return rc;
  }

  // Defined in login_test.cpp.
  int run(std::vector<std::string> args);

  // The trace lines written so far.
  std::string traceText() const {
    std::ifstream in(root + "/trace.log");
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  bool tokenExists() const { return access(tokenPath.c_str(), F_OK) == 0; }
  mode_t tokenMode() const {
    struct stat st {};
    // If stat fails, st stays zeroed, so a missing token reads as mode 0.
    stat(tokenPath.c_str(), &st);
    return st.st_mode & 0777;
  }
  // The token's fields, read back as the client reads them.
  SecurityToken readToken() {
    SecurityToken t;
    std::string text;
    // EXPECT rather than ASSERT, so a bad token is recorded as a failure and the test still gets a
    // default-constructed token.
    EXPECT_EQ(readTokenText(tokenPath, &text), 0);
    EXPECT_TRUE(parseTokenText(text, &t));
    return t;
  }
  std::string tokenText() {
    std::string text;
    EXPECT_EQ(readTokenText(tokenPath, &text), 0);
    return text;
  }
  // Plants a token for host h, user u, password pw, idle 15, expiring at `expiry`.
  void plantToken(time_t expiry, const std::string& password = "pw") {
    SecurityToken t;
    t.protocol = "http://";
    t.host = "h";
    t.port = "1920";
    t.user = "u";
    // lastUse is 900 seconds (the 15-minute idle time-out) before the expiry, as a login would
    // have written it.
    t.lastUse = std::to_string(static_cast<long long>(expiry - 900));
    t.expiry = std::to_string(static_cast<long long>(expiry));
    t.timeout = "15";
    t.password = password;
    ASSERT_EQ(writeTokenFile(tokenPath, t), 0);
  }

  std::string root, home, files, tokenPath, out, err;
};
