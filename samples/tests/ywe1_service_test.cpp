// The ywe1 sample server's call-backs in process, on a test clock: a
// session that idles past its time-out is dropped through drop_session, and
// so are the sessions left when the server is deleted.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "qkv1.h"
#include "qtr1.h"
#include "ywe1.h"
#include "ywe1_client.h"
#include "ywe1_service.h"

namespace {

constexpr int kIdleSeconds = 5;

class SampleServer : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("YWE_HTTP_PORT", "0", 1);  // a free port
    QKV1_SetTestClock(1700000000);
    QTR1_InstallMemorySink();
    ASSERT_TRUE(QTR1_SetMasks("0x90"));
    ASSERT_EQ(0, YWE1_New(&server_, "ywe1", default_service, nullptr, kIdleSeconds, drop_session));
    ASSERT_EQ(0, YWE1_Register(server_, "test", default_service, nullptr));
    ASSERT_EQ(0, YWE1_NewClient(&client_, YWE1_CLIENT_HTTP, 0, 0));
    url_ = "http://127.0.0.1:" + std::to_string(YWE1_ListenPort()) + "/test";
  }
  void TearDown() override {
    if (server_ != nullptr) {
      EXPECT_EQ(0, YWE1_Delete(server_));
    }
    EXPECT_EQ(0, YWE1_DeleteClient(client_));
    QTR1_SetMasks("0x80");
    QTR1_RemoveMemorySink();
    QKV1_ClearTestClock();
    unsetenv("YWE_HTTP_PORT");
  }

  std::string get() {
    YWE1_Activity* a = nullptr;
    EXPECT_EQ(0, YWE1_NewActivity(client_, &a, url_.data(), static_cast<uint32_t>(url_.size()),
                                  YWE1_METHOD_GET, 0, 0));
    EXPECT_EQ(0, YWE1_RequestActivity(a, nullptr));
    uint32_t type = 0, length = 0;
    EXPECT_EQ(0, YWE1_OpenEntity(a, &type, &length));
    std::string body;
    char piece[256];
    uint32_t n = sizeof piece;
    while (YWE1_Get(a, piece, &n) == 0) {
      body.append(piece, n);
      n = sizeof piece;
    }
    EXPECT_EQ(0, YWE1_DeleteActivity(a));
    return body;
  }

  // The drop-session lines traced so far (the sink keeps the rest).
  std::vector<std::string> drops() {
    std::vector<std::string> found;
    for (const std::string& line : QTR1_TakeLines()) {
      if (line.rfind("drop-session, ", 0) == 0) found.push_back(line);
    }
    return found;
  }

  // Waits (real time, up to 30 s for a loaded machine) for drop lines to
  // appear.
  std::vector<std::string> awaitDrops() {
    std::vector<std::string> found;
    for (int i = 0; i < 600 && found.empty(); ++i) {
      found = drops();
      if (found.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return found;
  }

  void* server_ = nullptr;
  YWE1_Client* client_ = nullptr;
  std::string url_;
};

TEST_F(SampleServer, IdleSessionIsDroppedAndANewOneStarts) {
  std::smatch m;
  std::string first = get();
  ASSERT_TRUE(std::regex_search(first, m, std::regex("New session created: ([0-9A-F]+)<")))
      << first;
  std::string id = m[1];
  EXPECT_NE(std::string::npos, get().find("<p>Request number is 0</p>"));
  QKV1_AdvanceTestClock(kIdleSeconds - 1);
  EXPECT_NE(std::string::npos, get().find("<p>Request number is 1</p>"));
  EXPECT_TRUE(drops().empty());

  // Idle for the whole time-out since its last request.
  QKV1_AdvanceTestClock(kIdleSeconds);
  std::vector<std::string> dropped = awaitDrops();
  ASSERT_EQ(1u, dropped.size());
  EXPECT_TRUE(std::regex_match(dropped[0], std::regex("drop-session, 0x[0-9a-f]+"))) << dropped[0];

  // The old cookie names no session any more.
  std::string again = get();
  ASSERT_TRUE(std::regex_search(again, m, std::regex("New session created: ([0-9A-F]+)<")));
  EXPECT_NE(id, std::string(m[1]));
}

TEST_F(SampleServer, DeletingTheServerDropsItsSessions) {
  get();
  YWE1_Client* other = nullptr;
  ASSERT_EQ(0, YWE1_NewClient(&other, YWE1_CLIENT_HTTP, 0, 0));
  std::swap(other, client_);
  get();
  std::swap(other, client_);
  EXPECT_EQ(0, YWE1_DeleteClient(other));
  EXPECT_TRUE(drops().empty());
  ASSERT_EQ(0, YWE1_Delete(server_));
  server_ = nullptr;
  EXPECT_EQ(2u, drops().size());
}

}  // namespace
