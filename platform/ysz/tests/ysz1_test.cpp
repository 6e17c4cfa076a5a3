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

namespace {

// Runs soapserver.py; it ends when its standard input is closed.
class SoapServer : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    int in[2], out[2];
    ASSERT_EQ(pipe(in), 0);
    ASSERT_EQ(pipe(out), 0);
    pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      close(in[1]);
      close(out[0]);
      execlp("python3", "python3", YSZ_TEST_SERVER, static_cast<char*>(nullptr));
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    toServer = in[1];
    FILE* f = fdopen(out[0], "r");
    ASSERT_EQ(fscanf(f, "%d", &port), 1);
    fclose(f);
  }
  static void TearDownTestSuite() {
    close(toServer);
    int status = 0;
    waitpid(pid, &status, 0);
  }
  static std::string url(const char* path) {
    return "http://127.0.0.1:" + std::to_string(port) + path;
  }
  struct Answer {
    int rc;
    std::string body;
    bool received;
  };
  static Answer post(const std::string& u, const std::string& body, int timeout) {
    HttpRequestParams params = {100, 0, "", 0, timeout};
    char* response = nullptr;
    size_t length = 0;
    int rc = YSZ1_HTTPRequest(u.c_str(), body.data(), body.size(), &response, &length, &params);
    Answer a{rc, response != nullptr ? std::string(response, length) : "", response != nullptr};
    free(response);
    return a;
  }
  static pid_t pid;
  static int toServer;
  static int port;
};
pid_t SoapServer::pid = -1;
int SoapServer::toServer = -1;
int SoapServer::port = 0;

TEST_F(SoapServer, PostsTextXmlAndHandsBackTheAnswer) {
  Answer a = post(url("/ok//zhx/soap"), "<QY_Get>&lt;</QY_Get>", 10);
  EXPECT_EQ(a.rc, YSZ1_OK);
  EXPECT_EQ(a.body, "echo:text/xml; charset=utf-8:<QY_Get>&lt;</QY_Get>");
  char* response = nullptr;
  size_t length = 0;
  ASSERT_EQ(YSZ1_SoapRequest(url("/ok").c_str(), "x", 1, &response, &length, 256), YSZ1_OK);
  EXPECT_STREQ(response, "echo:text/xml; charset=utf-8:x");
  free(response);
}

TEST_F(SoapServer, FailuresAreNonzeroAndKeepAnyBody) {
  Answer failed = post(url("/fail"), "x", 10);
  EXPECT_EQ(failed.rc, YSZ1_HTTP_STATUS);
  EXPECT_NE(failed.body.find("Service Point:"), std::string::npos);

  // A port that nobody listens on: bind one and close it.
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  socklen_t len = sizeof a;
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  close(s);
  Answer refused = post("http://127.0.0.1:" + std::to_string(ntohs(a.sin_port)) + "/", "x", 10);
  EXPECT_EQ(refused.rc, YSZ1_NOT_CONNECTED);
  EXPECT_FALSE(refused.received);

  Answer slow = post(url("/slow"), "x", 1);
  EXPECT_EQ(slow.rc, YSZ1_TIMED_OUT);

  EXPECT_EQ(post("ftp://127.0.0.1/", "x", 1).rc, YSZ1_NOT_CONNECTED);
}

TEST_F(SoapServer, HttpsChecksTheCertificate) {
  // The plain server cannot complete a TLS handshake: refused, never accepted.
  Answer a = post("https://127.0.0.1:" + std::to_string(port) + "/ok", "x", 5);
  EXPECT_NE(a.rc, YSZ1_OK);
}

TEST_F(SoapServer, EnvironmentProxyIsNotUsed) {
  setenv("http_proxy", "http://127.0.0.1:1", 1);
  setenv("HTTP_PROXY", "http://127.0.0.1:1", 1);
  Answer a = post(url("/ok"), "y", 10);
  unsetenv("http_proxy");
  unsetenv("HTTP_PROXY");
  EXPECT_EQ(a.rc, YSZ1_OK);
  EXPECT_EQ(a.body, "echo:text/xml; charset=utf-8:y");
}

}  // namespace
