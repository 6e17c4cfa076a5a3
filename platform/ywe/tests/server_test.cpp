#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "RawHttp.h"
#include "ywe1.h"

namespace {

// One server with a handler and its listening thread.
struct Service {
  std::string name;
  std::function<int(YWE1_Request*)> handler;
  void* handle = nullptr;
  std::thread listener;
  std::atomic<int> calls{0};
  std::atomic<int> listenResult{-1};
};

int callBack(YWE1_Request* request) {
  auto* s = static_cast<Service*>(YWE1_UserData(request));
  ++s->calls;
  return s->handler(request);
}

// Answers with `status`, entity `type` and `body`.
int answer(YWE1_Request* r, uint32_t status, int type, const std::string& body, int optionCount = 0,
           const YWE1_Option* options = nullptr) {
  int rc = YWE1_Response(r, status, optionCount, options);
  if (rc == 0) rc = YWE1_CreateEntity(r, type, static_cast<uint32_t>(body.size()));
  if (rc == 0) rc = YWE1_Put(r, body.data(), static_cast<uint32_t>(body.size()));
  return rc;
}

std::string entityOf(YWE1_Request* r) {
  uint32_t handle = 0, length = 0;
  if (YWE1_OpenEntity(r, &handle, &length) != 0) return "<open failed>";
  std::string body;
  char piece[700];
  for (;;) {
    uint32_t n = sizeof(piece);
    int rc = YWE1_Get(r, piece, &n);
    if (rc == static_cast<int>(YWE1_END_OF_ENTITY)) break;
    if (rc != 0) return "<get failed>";
    body.append(piece, n);
  }
  return body.size() == length ? body : "<length mismatch>";
}

std::string header(YWE1_Request* r, int id) {
  const char* v = YWE1_HeaderValue(r, id);
  return v != nullptr ? v : "<none>";
}

class YweServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("YWE_HTTP_PORT", "0", 1);
    unsetenv("YWE_HTTP_ADDRESS");
    unsetenv("YWE_MAX_ENTITY");
  }
  void TearDown() override {
    for (auto& s : services)
      if (s->handle != nullptr) stop(*s);
    unsetenv("YWE_MAX_ENTITY");
  }

  Service& start(const std::string& name, std::function<int(YWE1_Request*)> handler) {
    services.push_back(std::make_unique<Service>());
    Service& s = *services.back();
    s.name = name;
    s.handler = std::move(handler);
    EXPECT_EQ(0, YWE1_New(&s.handle, name.c_str(), &callBack, &s, 0, nullptr));
    s.listener = std::thread([&s] { s.listenResult = YWE1_Listen(s.handle, 0); });
    for (int i = 0; i < 5000 && YWE1_Listening(s.handle) == 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(1, YWE1_Listening(s.handle));
    return s;
  }
  void stop(Service& s) {
    EXPECT_EQ(0, YWE1_Delete(s.handle));
    s.handle = nullptr;
    s.listener.join();
    EXPECT_EQ(0, s.listenResult.load());
  }
  int port() { return YWE1_ListenPort(); }

  std::vector<std::unique_ptr<Service>> services;
};

// Answers with the service name, method, path and query it saw.
std::function<int(YWE1_Request*)> echoRoute(const std::string& name) {
  return [name](YWE1_Request* r) {
    std::string text = name + " " + header(r, YWE1_HEADER_METHOD) + " " + header(r, YWE1_HEADER_PATH) + " " +
                       header(r, YWE1_HEADER_QUERY);
    return answer(r, 0, YWE1_ENTITY_TEXT, text);
  };
}

TEST_F(YweServerTest, RoutesByPathSegmentElseToTheFirstServer) {
  start("Alpha", echoRoute("alpha"));
  start("beta", echoRoute("beta"));
  struct Case {
    const char* target;
    const char* expected;
  } cases[] = {
      {"/beta/index.html", "beta GET /beta/index.html <none>"},
      {"/x/BETA/y?a=1&b=%41", "beta GET /x/BETA/y a=1&b=%41"},
      {"/alpha/", "alpha GET /alpha/ <none>"},
      {"/betamax/x", "alpha GET /betamax/x <none>"},
      {"/nothing", "alpha GET /nothing <none>"},
      {"/%62eta/x", "beta GET /beta/x <none>"},
  };
  rawhttp::Connection c(port());
  ASSERT_TRUE(c.ok());
  for (const Case& k : cases) {
    SCOPED_TRACE(k.target);
    ASSERT_TRUE(c.send(rawhttp::get(k.target)));  // one keep-alive connection
    rawhttp::Reply reply = c.read();
    EXPECT_EQ(200, reply.status);
    EXPECT_EQ(k.expected, reply.body);
    EXPECT_EQ("text/plain", reply.header("content-type"));
  }
}

TEST_F(YweServerTest, StatusesEntityTypesAndOptionsReachTheClient) {
  struct Case {
    uint32_t status;
    int type;
    int http;
    const char* contentType;
  } cases[] = {
      {0, YWE1_ENTITY_HTML, 200, "text/html"},
      {YWE1_STATUS_BAD_REQUEST, YWE1_ENTITY_XML, 400, "text/xml; charset=utf-8"},
      {YWE1_STATUS_UNAUTHORIZED, YWE1_ENTITY_HTML, 401, "text/html"},
      {YWE1_STATUS_UNAVAILABLE, YWE1_ENTITY_CSS, 503, "text/css"},
      {YWE1_STATUS_FAILED, YWE1_ENTITY_PDF, 500, "application/pdf"},
      {0x12345, YWE1_ENTITY_BINARY, 500, "application/octet-stream"},
  };
  size_t next = 0;
  start("s", [&](YWE1_Request* r) {
    const Case& k = cases[next++];
    YWE1_Option options[] = {{YWE1_OPTION_CACHE, "cache", 5},
                             {YWE1_OPTION_LAST_MODIFIED, "Tue, 01 Dec 2026 10:00:00 GMT", 29}};
    return answer(r, k.status, k.type, std::string(3000, 'x'), 2, options);
  });
  rawhttp::Connection c(port());
  for (const Case& k : cases) {
    SCOPED_TRACE(k.http);
    ASSERT_TRUE(c.send(rawhttp::get("/s/x")));
    rawhttp::Reply reply = c.read();
    EXPECT_EQ(k.http, reply.status);
    EXPECT_EQ(k.contentType, reply.header("content-type"));
    EXPECT_EQ("3000", reply.header("content-length"));
    EXPECT_EQ(std::string(3000, 'x'), reply.body);
    EXPECT_EQ("no-cache", reply.header("cache-control"));
    EXPECT_EQ("Tue, 01 Dec 2026 10:00:00 GMT", reply.header("last-modified"));
  }
}

TEST_F(YweServerTest, RequestSideGivesClientAddressBodyAndDumpFields) {
  std::string seen;
  start("s", [&](YWE1_Request* r) {
    YWE1_RequestInfo info{};
    EXPECT_EQ(0, YWE1_QueryRequest(r, &info));
    EXPECT_EQ(0x0101u, info.version);
    EXPECT_EQ(3u, info.code);
    EXPECT_EQ("/s/post", std::string(info.path, info.pathLength));
    std::string client = header(r, YWE1_HEADER_CLIENT);
    EXPECT_EQ(0u, client.find("127.0.0.1:")) << client;
    EXPECT_GT(atoi(client.c_str() + 10), 0);
    uint32_t old = 7, now = 3;
    EXPECT_EQ(0, YWE1_ActivityOptions(r, YWE1_ACTIVITY_OPTIONS, &now, &old));
    EXPECT_EQ(0u, old);
    EXPECT_EQ(0, YWE1_ActivityOptions(r, YWE1_ACTIVITY_OPTIONS, nullptr, &old));
    EXPECT_EQ(3u, old);
    // The response comes first.
    EXPECT_EQ(static_cast<int>(YWE1_ERR_SEQUENCE), YWE1_Put(r, "x", 1));
    seen = entityOf(r);
    return answer(r, 0, YWE1_ENTITY_XML, seen);
  });
  rawhttp::Connection c(port());
  std::string body(100000, 'b');
  body[0] = '<';
  ASSERT_TRUE(c.send(rawhttp::post("/s/post", body)));
  rawhttp::Reply reply = c.read();
  EXPECT_EQ(200, reply.status);
  EXPECT_EQ(body, seen);
  EXPECT_EQ(body, reply.body);
}

TEST_F(YweServerTest, ChunkedAndExpectContinuePostsArriveWhole) {
  start("s", [](YWE1_Request* r) { return answer(r, 0, YWE1_ENTITY_TEXT, entityOf(r)); });
  std::string body;
  for (int i = 0; i < 5000; ++i) body += std::to_string(i) + ",";
  rawhttp::Connection c(port());
  ASSERT_TRUE(c.send(rawhttp::chunkedPost("/s/", body, 997)));
  rawhttp::Reply reply = c.read();
  EXPECT_EQ(200, reply.status);
  EXPECT_EQ(body, reply.body);

  ASSERT_TRUE(c.send("POST /s/ HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: " +
                     std::to_string(body.size()) + "\r\n\r\n"));
  rawhttp::Reply interim = c.read();
  EXPECT_EQ(100, interim.status);
  ASSERT_TRUE(c.send(body));
  reply = c.read();
  EXPECT_EQ(200, reply.status);
  EXPECT_EQ(body, reply.body);
}

TEST_F(YweServerTest, BodiesAboveTheLimitGet413WithoutCallBack) {
  setenv("YWE_MAX_ENTITY", "1000", 1);
  Service& s = start("s", [](YWE1_Request* r) { return answer(r, 0, YWE1_ENTITY_TEXT, entityOf(r)); });
  {
    rawhttp::Connection c(port());
    ASSERT_TRUE(c.send(rawhttp::post("/s/", std::string(1001, 'x'))));
    EXPECT_EQ(413, c.read().status);
  }
  {
    rawhttp::Connection c(port());
    ASSERT_TRUE(c.send(rawhttp::chunkedPost("/s/", std::string(5000, 'y'), 512)));
    EXPECT_EQ(413, c.read().status);
  }
  EXPECT_EQ(0, s.calls.load());
  rawhttp::Connection c(port());
  ASSERT_TRUE(c.send(rawhttp::post("/s/", std::string(1000, 'z'))));
  rawhttp::Reply reply = c.read();
  EXPECT_EQ(200, reply.status);
  EXPECT_EQ(std::string(1000, 'z'), reply.body);
  EXPECT_EQ(1, s.calls.load());
}

// Each call-back waits (bounded) for a second one to be active at once.
struct Overlap {
  std::mutex m;
  std::condition_variable cv;
  int active = 0;
  int most = 0;
  int handle(YWE1_Request* r) {
    std::unique_lock<std::mutex> lock(m);
    ++active;
    most = std::max(most, active);
    cv.notify_all();
    cv.wait_for(lock, std::chrono::milliseconds(400), [this] { return active >= 2; });
    --active;
    lock.unlock();
    return answer(r, 0, YWE1_ENTITY_TEXT, "done");
  }
};

TEST_F(YweServerTest, PostsToOneServerNeverOverlapToTwoServersTheyDo) {
  Overlap one, two;
  start("one", [&](YWE1_Request* r) { return one.handle(r); });
  start("two", [&](YWE1_Request* r) { return two.handle(r); });
  auto postFrom = [this](const std::string& target) {
    rawhttp::Connection c(port());
    c.send(rawhttp::post(target, "<x/>"));
    return c.read().status;
  };
  std::vector<std::thread> clients;
  std::atomic<int> ok{0};
  for (int i = 0; i < 4; ++i)
    clients.emplace_back([&] { ok += postFrom("/one/") == 200; });
  for (auto& t : clients) t.join();
  EXPECT_EQ(4, ok.load());
  EXPECT_EQ(1, one.most);

  // One post to each server: the two call-backs run at once.
  Overlap shared;
  services[0]->handler = [&](YWE1_Request* r) { return shared.handle(r); };
  services[1]->handler = [&](YWE1_Request* r) { return shared.handle(r); };
  std::thread a([&] { ok += postFrom("/one/") == 200; });
  std::thread b([&] { ok += postFrom("/two/") == 200; });
  a.join();
  b.join();
  EXPECT_EQ(6, ok.load());
  EXPECT_EQ(2, shared.most);
}

// Many connections queue for one server: its call-backs still run one at a
// time, and every post gets the answer to itself, not to a neighbour.
TEST_F(YweServerTest, QueuedPostsRunOneAtATimeAndEachGetsItsOwnAnswer) {
  std::atomic<int> active{0}, most{0};
  start("s", [&](YWE1_Request* r) {
    int now = ++active;
    int seen = most.load();
    while (now > seen && !most.compare_exchange_weak(seen, now)) {
    }
    std::string body = entityOf(r);
    std::this_thread::sleep_for(std::chrono::microseconds(200));
    --active;
    return answer(r, 0, YWE1_ENTITY_TEXT, "re:" + body);
  });
  const int kClients = 12, kPosts = 30;
  std::atomic<int> right{0}, wrong{0};
  std::vector<std::thread> clients;
  for (int i = 0; i < kClients; ++i)
    clients.emplace_back([&, i] {
      rawhttp::Connection c(port());
      for (int j = 0; j < kPosts; ++j) {
        std::string body = "client " + std::to_string(i) + " post " + std::to_string(j);
        if (!c.send(rawhttp::post("/s/", body))) break;
        rawhttp::Reply reply = c.read();
        (reply.status == 200 && reply.body == "re:" + body ? right : wrong) += 1;
      }
    });
  for (auto& t : clients) t.join();
  EXPECT_EQ(kClients * kPosts, right.load());
  EXPECT_EQ(0, wrong.load());
  EXPECT_EQ(1, most.load());
}

// Posts queued behind a long call-back when their server is deleted: the
// delete ends and each post is answered (served, refused as stopped, or by
// the server that routing falls back to). A second server keeps the daemon
// and its connections open.
TEST_F(YweServerTest, DeleteWithPostsQueuedAnswersEveryOne) {
  start("keep", [](YWE1_Request* r) { return answer(r, 0, YWE1_ENTITY_TEXT, "keep"); });
  std::atomic<int> inside{0};
  Service& s = start("s", [&](YWE1_Request* r) {
    ++inside;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    return answer(r, 0, YWE1_ENTITY_TEXT, "late");
  });
  std::atomic<int> answered{0};
  std::vector<std::thread> clients;
  for (int i = 0; i < 4; ++i)
    clients.emplace_back([&] {
      rawhttp::Connection c(port());
      c.send(rawhttp::get("/s/"));
      int status = c.read().status;
      if (status == 200 || status == 503) ++answered;
    });
  while (inside == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the others queue
  stop(s);
  for (auto& t : clients) t.join();
  EXPECT_EQ(4, answered.load());
}

TEST_F(YweServerTest, DeleteWaitsForTheRequestInProgressAndEndsListen) {
  std::atomic<bool> inside{false}, finished{false};
  Service& s = start("s", [&](YWE1_Request* r) {
    inside = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    finished = true;
    return answer(r, 0, YWE1_ENTITY_TEXT, "late");
  });
  int listening = port();
  std::thread client([&] {
    rawhttp::Connection c(listening);
    c.send(rawhttp::get("/s/"));
    c.read();
  });
  while (!inside) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  stop(s);  // joins the listener: Listen has returned
  EXPECT_TRUE(finished.load());
  client.join();
  // The last server closed the socket.
  EXPECT_EQ(0, port());
  rawhttp::Connection refused(listening);
  EXPECT_FALSE(refused.ok());
}

TEST_F(YweServerTest, ATakenPortFailsNewAndUnknownHandlesAreRefused) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(0, bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)));
  ASSERT_EQ(0, listen(fd, 1));
  socklen_t len = sizeof(a);
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  setenv("YWE_HTTP_PORT", std::to_string(ntohs(a.sin_port)).c_str(), 1);
  void* handle = reinterpret_cast<void*>(1);
  Service s;
  EXPECT_EQ(static_cast<int>(YWE1_ERR_LISTEN), YWE1_New(&handle, "s", &callBack, &s, 0, nullptr));
  EXPECT_EQ(nullptr, handle);
  close(fd);
  int dummy = 0;
  EXPECT_EQ(static_cast<int>(YWE1_ERR_ARGUMENT), YWE1_Delete(&dummy));
  EXPECT_EQ(static_cast<int>(YWE1_ERR_ARGUMENT), YWE1_Listen(&dummy, 0));
}

TEST_F(YweServerTest, PublishRecordsNameAndOptionalTitle) {
  Service& s = start("s", echoRoute("s"));
  EXPECT_EQ(0, YWE1_PublishService(s.handle, 0, 0, nullptr, 0, "host_zhx", 0));
  EXPECT_STREQ("host_zhx", YWE1_PublishedName(s.handle));
  EXPECT_EQ(nullptr, YWE1_PublishedTitle(s.handle));
  EXPECT_EQ(0, YWE1_PublishService(s.handle, 0, 0, "Title", 0, "n", 0));
  EXPECT_STREQ("Title", YWE1_PublishedTitle(s.handle));
}

}  // namespace
