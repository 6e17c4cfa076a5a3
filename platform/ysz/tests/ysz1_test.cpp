/*
 * Runs a Python SOAP test server as a child process and drives YSZ1_HTTPRequest and
 * YSZ1_SoapRequest against it over loopback. ServerProcess forks the interpreter with pipes on its
 * standard input and output, reads the port the server prints, and stops it by closing its input
 * and reaping it. The SoapServer fixture shares one plain server per suite, and post turns each
 * call into a return code, a copied body and whether a response buffer came back.
 */
#include "ysz1.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/socket.h>
#include <netinet/in.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// A running soapserver.py; it ends when its standard input is closed.
struct ServerProcess {
  pid_t pid = -1;
  int toServer = -1;
  int port = 0;

  // In the child, stdin reads from in[0] and stdout writes to out[1]; the parent keeps in[1] to
  // end the server and reads one decimal port from out[0]. Returns false when a pipe or fork fails
  // or no integer arrives, as when exec fails and the child exits with 127 having written nothing.
  bool start(const std::vector<std::string>& extra) {
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) return false;
    pid = fork();
    if (pid < 0) return false;
    if (pid == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      close(in[1]);
      close(out[0]);
      std::vector<char*> argv = {const_cast<char*>("python3"), const_cast<char*>(YSZ_TEST_SERVER)};
      for (const std::string& e : extra) argv.push_back(const_cast<char*>(e.c_str()));
      argv.push_back(nullptr);
      execvp("python3", argv.data());
      // Reached only when execvp fails; _exit skips the atexit handlers and buffers copied from
      // the test process.
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    toServer = in[1];
    FILE* f = fdopen(out[0], "r");
    bool ok = fscanf(f, "%d", &port) == 1;
    fclose(f);
    return ok;
  }
  void stop() {
    if (pid <= 0) return;
    // Closing the write end gives the server end-of-file on stdin, which ends it; waitpid reaps
    // it. A pid of zero or below means never started or already stopped.
    close(toServer);
    int status = 0;
    waitpid(pid, &status, 0);
    pid = -1;
  }
};

class SoapServer : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(plain.start({}));
    port = plain.port;
  }
  static void TearDownTestSuite() { plain.stop(); }
  static std::string url(const char* path) {
    return "http://127.0.0.1:" + std::to_string(port) + path;
  }
  struct Answer {
    int rc;
    std::string body;
    bool received;
  };
  static Answer post(const std::string& u, const std::string& body, int timeout) {
    // Only the last field changes between calls; it carries the caller's timeout.
    HttpRequestParams params = {100, 0, "", 0, timeout};
    char* response = nullptr;
    size_t length = 0;
    int rc = YSZ1_HTTPRequest(u.c_str(), body.data(), body.size(), &response, &length, &params);
    // received tells a failure that handed back an empty body from one that handed back no buffer.
    Answer a{rc, response != nullptr ? std::string(response, length) : "", response != nullptr};
    free(response);
    return a;
  }
  static ServerProcess plain;
  static int port;
};
ServerProcess SoapServer::plain;
int SoapServer::port = 0;

TEST_F(SoapServer, PostsTextXmlAndHandsBackTheAnswer) {
  // The body, entity reference included, comes back unchanged after the Content-Type the server
  // saw.
  Answer a = post(url("/ok//zhx/soap"), "<QY_Get>&lt;</QY_Get>", 10);
  EXPECT_EQ(a.rc, YSZ1_OK);
  EXPECT_EQ(a.body, "echo:text/xml; charset=utf-8:<QY_Get>&lt;</QY_Get>");
  char* response = nullptr;
  size_t length = 0;
  // This call takes 256 as its last argument instead of a parameter block; its answer is compared
  // as a terminated string.
  ASSERT_EQ(YSZ1_SoapRequest(url("/ok").c_str(), "x", 1, &response, &length, 256), YSZ1_OK);
  EXPECT_STREQ(response, "echo:text/xml; charset=utf-8:x");
  free(response);
}

TEST_F(SoapServer, FailuresAreNonzeroAndKeepAnyBody) {
  Answer failed = post(url("/fail"), "x", 10);
  EXPECT_EQ(failed.rc, YSZ1_HTTP_STATUS);
  // An HTTP error status still hands back the server's body.
  EXPECT_NE(failed.body.find("Service Point:"), std::string::npos);

  // A port that nobody listens on: bind one and close it.
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Binding to port 0 lets the kernel pick a free port; getsockname reads it back, and closing the
  // socket without listening leaves a port that refuses connections.
  ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  socklen_t len = sizeof a;
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  close(s);
  Answer refused = post("http://127.0.0.1:" + std::to_string(ntohs(a.sin_port)) + "/", "x", 10);
  EXPECT_EQ(refused.rc, YSZ1_NOT_CONNECTED);
  EXPECT_FALSE(refused.received);

  // A one-second timeout against /slow must end as YSZ1_TIMED_OUT instead of waiting for the
  // answer.
  Answer slow = post(url("/slow"), "x", 1);
  EXPECT_EQ(slow.rc, YSZ1_TIMED_OUT);

  // A scheme other than http or https is reported as not connected.
  EXPECT_EQ(post("ftp://127.0.0.1/", "x", 1).rc, YSZ1_NOT_CONNECTED);
}

TEST_F(SoapServer, HttpsRefusesAnUntrustedCertificate) {
  char tmpl[] = "/tmp/yszXXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  std::string folder = tmpl;
  std::string cmd = "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 "
                    "-addext subjectAltName=IP:127.0.0.1 -keyout " + folder + "/key.pem -out " +
                    folder + "/cert.pem >/dev/null 2>&1";
  ASSERT_EQ(system(cmd.c_str()), 0);
  // The server's self-check proves a client that trusts the certificate gets through.
  ServerProcess tls;
  // The server presents the freshly made self-signed certificate, which the client does not trust,
  // so no response buffer is expected.
  ASSERT_TRUE(tls.start({"--tls", folder + "/cert.pem", folder + "/key.pem"}));
  Answer a = post("https://127.0.0.1:" + std::to_string(tls.port) + "/ok", "x", 10);
  tls.stop();
  EXPECT_EQ(a.rc, YSZ1_NOT_CONNECTED);
  EXPECT_FALSE(a.received);
  cmd = "rm -rf '" + folder + "'";
  ASSERT_EQ(system(cmd.c_str()), 0);
}

TEST_F(SoapServer, EnvironmentProxyIsNotUsed) {
  // Both spellings are set; a request that went through this proxy would not reach the echo
  // server.
  setenv("http_proxy", "http://127.0.0.1:1", 1);
  setenv("HTTP_PROXY", "http://127.0.0.1:1", 1);
  Answer a = post(url("/ok"), "y", 10);
  // Unset before the checks so later tests run without them.
  unsetenv("http_proxy");
  unsetenv("HTTP_PROXY");
  EXPECT_EQ(a.rc, YSZ1_OK);
  EXPECT_EQ(a.body, "echo:text/xml; charset=utf-8:y");
}

}  // namespace

// A connection lost before any answer: a request that only reads is sent
// once more, one that writes (or mixes a write in) never.
TEST_F(SoapServer, LostTransferIsSentAgainOnlyForReads) {
  struct Case {
    const char* key;
    const char* sql;
    int rc;
    int attempts;
  };
  // Each key has its own server counter. Reads with leading blanks, lower case or a trailing
  // semicolon get a second try and the echo of attempt 2; a write, a read followed by a write, and
  // SELECTED, which only starts with SELECT, fail after one.
  const Case cases[] = {
      {"select", "  select * from Q9SRV.UTCTIME", YSZ1_OK, 2},
      {"selectsemi", "SELECT a FROM t;", YSZ1_OK, 2},
      {"insert", "INSERT INTO t VALUES (1)", YSZ1_FAILED, 1},
      {"twostatements", "SELECT a FROM t; DELETE FROM t", YSZ1_FAILED, 1},
      {"selected", "SELECTED", YSZ1_FAILED, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    const std::string body = std::string("<request><QY_Get><sql>") + c.sql + "</sql></QY_Get></request>";
    Answer a = post(url("/dropfirst/") + c.key, body, 10);
    EXPECT_EQ(a.rc, c.rc);
    if (c.rc == YSZ1_OK) {
      EXPECT_EQ(a.body, "attempt:2:" + body);
    }
    // /count/<key> reports how often the server saw that key's dropfirst request.
    EXPECT_EQ(post(url("/count/") + c.key, "x", 10).body, std::to_string(c.attempts));
  }
}
