/*
 * Checks the ywe1 server API from the wire, with raw HTTP connections opened on the shared
 * listening port. Each test starts one or more Services through the fixture. YWE1_New registers a
 * name and `callBack`, with the Service as user data, and a thread blocks in YWE1_Listen until
 * YWE1_Delete ends it. Environment variables set before a server starts choose the port and the
 * entity, connection and time-out limits. The tests cover routing by path segment, status and
 * entity mapping, request bodies, one-at-a-time call-backs per server, deletion while requests
 * wait, file answers, and connection limits.
 */
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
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
  // callBack reads this on every request, so a test may swap it between requests.
  std::function<int(YWE1_Request*)> handler;
  // This is null once stopped, so TearDown skips the Service.
  void* handle = nullptr;
  std::thread listener;
  std::atomic<int> calls{0};
  // This stays -1 until YWE1_Listen returns.
  std::atomic<int> listenResult{-1};
};

int callBack(YWE1_Request* request) {
  // The user data is the Service pointer that start() passed to YWE1_New.
  auto* s = static_cast<Service*>(YWE1_UserData(request));
  ++s->calls;
  return s->handler(request);
}

// Answers with `status`, entity `type` and `body`.
int answer(YWE1_Request* r, uint32_t status, int type, const std::string& body, int optionCount = 0,
           const YWE1_Option* options = nullptr) {
  // The order is response, then entity, then body. The first non-zero code is returned and the
  // later steps are skipped. The declared entity length always equals the body size.
  int rc = YWE1_Response(r, status, optionCount, options);
  if (rc == 0) rc = YWE1_CreateEntity(r, type, static_cast<uint32_t>(body.size()));
  if (rc == 0) rc = YWE1_Put(r, body.data(), static_cast<uint32_t>(body.size()));
  return rc;
}

// Reads the request body in 700-byte pieces until YWE1_END_OF_ENTITY. For example, a 100000-byte
// body takes 142 full reads, one of 600 bytes, then the end. Sentinel strings stand for an open
// failure, a read failure or a total that differs from the declared length.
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
    // Port 0 lets the listening socket take a free port, read back through port(). The limit
    // variables are cleared so each test starts from the defaults.
    setenv("YWE_HTTP_PORT", "0", 1);
    unsetenv("YWE_HTTP_ADDRESS");
    unsetenv("YWE_MAX_ENTITY");
    unsetenv("YWE_MAX_CONNECTIONS");
    unsetenv("YWE_CONNECTION_TIMEOUT");
  }
  void TearDown() override {
    // Only servers still running are stopped. Each stop expects both the delete and Listen to
    // return 0.
    for (auto& s : services)
      if (s->handle != nullptr) stop(*s);
    unsetenv("YWE_MAX_ENTITY");
    unsetenv("YWE_MAX_CONNECTIONS");
    unsetenv("YWE_CONNECTION_TIMEOUT");
  }

  Service& start(const std::string& name, std::function<int(YWE1_Request*)> handler) {
    // Each Service lives behind a unique_ptr, so its address stays fixed as the vector grows. The
    // listener thread and the user data both point at it.
    services.push_back(std::make_unique<Service>());
    Service& s = *services.back();
    s.name = name;
    s.handler = std::move(handler);
    EXPECT_EQ(0, YWE1_New(&s.handle, name.c_str(), &callBack, &s, 0, nullptr));
    // YWE1_Listen blocks until the handle is deleted, hence its own thread.
    s.listener = std::thread([&s] { s.listenResult = YWE1_Listen(s.handle, 0); });
    // Waits up to about 5 s for the listener to report that it is listening.
    for (int i = 0; i < 5000 && YWE1_Listening(s.handle) == 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(1, YWE1_Listening(s.handle));
    return s;
  }
  void stop(Service& s) {
    // The delete comes first because it is what ends YWE1_Listen. Only then can the join return.
    EXPECT_EQ(0, YWE1_Delete(s.handle));
    s.handle = nullptr;
    s.listener.join();
    EXPECT_EQ(0, s.listenResult.load());
  }
  // All servers of the process share one port, and routing picks the server by path. A test later
  // expects 0 here once no server is left.
  int port() { return YWE1_ListenPort(); }

  std::vector<std::unique_ptr<Service>> services;
};

// Answers with the service name, method, path and query it saw.
std::function<int(YWE1_Request*)> echoRoute(const std::string& name) {
  return [name](YWE1_Request* r) {
    // For example, "beta GET /x/BETA/y a=1&b=%41".
    std::string text = name + " " + header(r, YWE1_HEADER_METHOD) + " " + header(r, YWE1_HEADER_PATH) + " " +
                       header(r, YWE1_HEADER_QUERY);
    return answer(r, 0, YWE1_ENTITY_TEXT, text);
  };
}

TEST_F(YweServerTest, RoutesByPathSegmentElseToTheFirstServer) {
  start("Alpha", echoRoute("alpha"));
  start("beta", echoRoute("beta"));
  // The cases show how routing works. Any path segment equal to a server name, in any case, routes
  // to that server. Only a whole segment counts, so /betamax goes to the first server. Percent
  // escapes in the path are decoded before matching and in the PATH header, while the query stays
  // as sent.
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
  // One keep-alive connection carries every case in turn.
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
  // Requests come one at a time on one connection, so `next` walks the cases in order.
  size_t next = 0;
  start("s", [&](YWE1_Request* r) {
    const Case& k = cases[next++];
    // Each value length equals its string's length. The cache option shows up as "Cache-Control:
    // no-cache", and the last-modified value passes through unchanged.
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
    // HTTP/1.1 is reported as 0x0101.
    EXPECT_EQ(0x0101u, info.version);
    EXPECT_EQ(3u, info.code);
    EXPECT_EQ("/s/post", std::string(info.path, info.pathLength));
    std::string client = header(r, YWE1_HEADER_CLIENT);
    EXPECT_EQ(0u, client.find("127.0.0.1:")) << client;
    EXPECT_GT(atoi(client.c_str() + 10), 0);
    // `old` starts at 7, so the test sees it overwritten with the previous value, 0. The second
    // call, with a null new value, only reads the 3 just set.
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
  // The body is checked both as the handler read it and as it came back in the answer.
  EXPECT_EQ(body, seen);
  EXPECT_EQ(body, reply.body);
}

TEST_F(YweServerTest, ChunkedAndExpectContinuePostsArriveWhole) {
  start("s", [](YWE1_Request* r) { return answer(r, 0, YWE1_ENTITY_TEXT, entityOf(r)); });
  std::string body;
  // The body is the numbers 0 to 4999, each followed by a comma, sent in 997-byte chunks, so chunk
  // edges fall inside numbers.
  for (int i = 0; i < 5000; ++i) body += std::to_string(i) + ",";
  rawhttp::Connection c(port());
  ASSERT_TRUE(c.send(rawhttp::chunkedPost("/s/", body, 997)));
  rawhttp::Reply reply = c.read();
  EXPECT_EQ(200, reply.status);
  EXPECT_EQ(body, reply.body);

  // Only the head is sent. The server must send a 100 interim answer before the test sends the
  // body on the same connection.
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
  // The limit is 1000 bytes. A 1001-byte body and a 5000-byte chunked body are refused, and
  // exactly 1000 passes, so the bound is inclusive.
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
  // No call-back ran for the refused bodies.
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
  // Each call-back raises `active`, records the highest count in `most`, then waits up to 400 ms
  // for a second one to be active. If call-backs run one at a time, every wait times out and
  // `most` stays 1.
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
  // Four concurrent posts to one server. Each call-back waits its full 400 ms alone, so `one.most`
  // must be 1.
  for (int i = 0; i < 4; ++i)
    clients.emplace_back([&] { ok += postFrom("/one/") == 200; });
  for (auto& t : clients) t.join();
  EXPECT_EQ(4, ok.load());
  EXPECT_EQ(1, one.most);

  // One post to each server: the two call-backs run at once.
  Overlap shared;
  // Both servers now share one Overlap, so one post to each can meet inside it and raise `most` to
  // 2.
  services[0]->handler = [&](YWE1_Request* r) { return shared.handle(r); };
  services[1]->handler = [&](YWE1_Request* r) { return shared.handle(r); };
  std::thread a([&] { ok += postFrom("/one/") == 200; });
  std::thread b([&] { ok += postFrom("/two/") == 200; });
  a.join();
  b.join();
  // The count is 4 replies from the first part plus 2 from the second.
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
    // This raises `most` to `now` only if that is larger. A failed compare-and-exchange reloads
    // `seen` and tries again, including spurious failures.
    while (now > seen && !most.compare_exchange_weak(seen, now)) {
    }
    std::string body = entityOf(r);
    // The pause widens the window in which a second call-back would be seen.
    std::this_thread::sleep_for(std::chrono::microseconds(200));
    --active;
    return answer(r, 0, YWE1_ENTITY_TEXT, "re:" + body);
  });
  // 12 clients times 30 posts gives 360 replies. Each must echo its own body.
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
      // 503 counts as an answer, and so does a 200 from the fallback server "keep".
      if (status == 200 || status == 503) ++answered;
    });
  while (inside == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // Gives the other posts time to reach the server and wait behind the sleeping call-back.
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
  // The port is saved first, since port() returns 0 once the last server is gone.
  int listening = port();
  std::thread client([&] {
    rawhttp::Connection c(listening);
    c.send(rawhttp::get("/s/"));
    c.read();
  });
  while (!inside) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  stop(s);  // joins the listener: Listen has returned
  // The delete returned only after the call-back had finished.
  EXPECT_TRUE(finished.load());
  client.join();
  // The last server closed the socket.
  EXPECT_EQ(0, port());
  // The port no longer accepts connections.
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
  // Points the server at a port already taken, so YWE1_New cannot listen there.
  setenv("YWE_HTTP_PORT", std::to_string(ntohs(a.sin_port)).c_str(), 1);
  // `handle` starts non-null, so the test sees the failure reset it.
  void* handle = reinterpret_cast<void*>(1);
  Service s;
  EXPECT_EQ(static_cast<int>(YWE1_ERR_LISTEN), YWE1_New(&handle, "s", &callBack, &s, 0, nullptr));
  EXPECT_EQ(nullptr, handle);
  close(fd);
  int dummy = 0;
  // A pointer that YWE1_New never returned is refused with an argument error, by both Delete and
  // Listen.
  EXPECT_EQ(static_cast<int>(YWE1_ERR_ARGUMENT), YWE1_Delete(&dummy));
  EXPECT_EQ(static_cast<int>(YWE1_ERR_ARGUMENT), YWE1_Listen(&dummy, 0));
}

TEST_F(YweServerTest, PublishRecordsNameAndOptionalTitle) {
  Service& s = start("s", echoRoute("s"));
  EXPECT_EQ(0, YWE1_PublishService(s.handle, 0, 0, nullptr, 0, "host_zhx", 0));
  EXPECT_STREQ("host_zhx", YWE1_PublishedName(s.handle));
  // A null title is recorded as none. The next publish replaces both the name and the title.
  EXPECT_EQ(nullptr, YWE1_PublishedTitle(s.handle));
  EXPECT_EQ(0, YWE1_PublishService(s.handle, 0, 0, "Title", 0, "n", 0));
  EXPECT_STREQ("Title", YWE1_PublishedTitle(s.handle));
}


// The descriptors of this process open on `path`.
int openOn(const std::string& path) {
  int count = 0;
  // Counts the entries of /proc/self/fd whose link target equals `path`. readlink does not
  // terminate its result, so the length `n` is used. Entries that are not links fail readlink and
  // are skipped.
  if (DIR* d = opendir("/proc/self/fd")) {
    while (dirent* e = readdir(d)) {
      char target[4096];
      std::string link = std::string("/proc/self/fd/") + e->d_name;
      ssize_t n = readlink(link.c_str(), target, sizeof(target) - 1);
      if (n > 0 && std::string(target, static_cast<size_t>(n)) == path) ++count;
    }
    closedir(d);
  }
  return count;
}

// Waits (bounded) until no descriptor of this process is open on `path`.
bool closesAll(const std::string& path) {
  // Waits up to about 10 s, since the server may close a file only after its answer has been sent.
  for (int i = 0; i < 1000; ++i) {
    if (openOn(path) == 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

struct TempFile {
  std::string path;
  std::string content;
  explicit TempFile(size_t size) {
    // mkstemp replaces the X's and creates the file.
    char name[] = "/tmp/ywe-file-XXXXXX";
    int fd = mkstemp(name);
    path = name;
    // The letters follow (i*7 + i/1000) % 26. For example, byte 0 is 'a' and byte 1 is 'h'. The
    // i/1000 term shifts the pattern every 1000 bytes, so a slice read at a wrong offset does not
    // match.
    for (size_t i = 0; i < size; ++i) content += static_cast<char>('a' + (i * 7 + i / 1000) % 26);
    EXPECT_EQ(static_cast<ssize_t>(size), write(fd, content.data(), size));
    close(fd);
  }
  ~TempFile() { unlink(path.c_str()); }
};

TEST_F(YweServerTest, FileAnswersAreSentFromTheFileWhichIsClosedAfter) {
  TempFile file(300000);
  struct Case {
    const char* target;
    uint64_t offset;
    uint64_t length;
  } cases[] = {
      {"/s/whole", 0, 300000},
      {"/s/part", 1000, 200000},
      {"/s/empty", 5, 0},
  };
  // Three calls per case over three cases must all be refused: 9 sequence errors.
  std::vector<int> afterPut;
  start("s", [&](YWE1_Request* r) {
    std::string path = header(r, YWE1_HEADER_PATH);
    int rc = YWE1_Response(r, 0, 0, nullptr);
    // The entity is declared with length 0. The Content-Length checked below comes from the file
    // part given to PutFile.
    if (rc == 0) rc = YWE1_CreateEntity(r, YWE1_ENTITY_BINARY, 0);
    if (path == "/s/buffered") {
      // Bytes buffered first: the file is refused and closed, the bytes sent.
      EXPECT_EQ(0, YWE1_Put(r, "head", 4));
      // The descriptor handed to a refused PutFile must still be closed, as the next line checks.
      EXPECT_EQ(static_cast<int>(YWE1_ERR_SEQUENCE), YWE1_PutFile(r, open(file.path.c_str(), O_RDONLY), 0, 10));
      EXPECT_EQ(0, openOn(file.path));
      return rc;
    }
    for (const Case& k : cases)
      if (path == k.target && rc == 0) rc = YWE1_PutFile(r, open(file.path.c_str(), O_RDONLY), k.offset, k.length);
    // Nothing may follow the file but nothing.
    afterPut.push_back(YWE1_Put(r, "x", 1));
    afterPut.push_back(YWE1_Printf(r, "%d", 1));
    afterPut.push_back(YWE1_PutFile(r, open(file.path.c_str(), O_RDONLY), 0, 1));
    // An empty Put is still accepted after the file.
    EXPECT_EQ(0, YWE1_Put(r, "", 0));
    return rc;
  });
  rawhttp::Connection c(port());
  for (const Case& k : cases) {
    SCOPED_TRACE(k.target);
    ASSERT_TRUE(c.send(rawhttp::get(k.target)));
    rawhttp::Reply reply = c.read();
    EXPECT_EQ(200, reply.status);
    EXPECT_EQ(std::to_string(k.length), reply.header("content-length"));
    EXPECT_EQ("application/octet-stream", reply.header("content-type"));
    EXPECT_TRUE(reply.body == file.content.substr(k.offset, k.length)) << reply.body.size();
    EXPECT_TRUE(closesAll(file.path));
  }
  // Only after the loop are all three cases' results in `afterPut`.
  EXPECT_EQ(std::vector<int>(9, static_cast<int>(YWE1_ERR_SEQUENCE)), afterPut);
  ASSERT_TRUE(c.send(rawhttp::get("/s/buffered")));
  rawhttp::Reply buffered = c.read();
  EXPECT_EQ(200, buffered.status);
  EXPECT_EQ("head", buffered.body);
}

TEST_F(YweServerTest, AFileWhoseReaderLeavesIsClosedAndAFileBeforeTheResponseRefused) {
  // An 8 MiB file.
  TempFile file(8 * 1024 * 1024);
  std::atomic<bool> handed{false};
  start("s", [&](YWE1_Request* r) {
    // A file before the response is refused with a sequence error, and -1 is refused as an
    // argument. Either way no descriptor on the file stays open.
    EXPECT_EQ(static_cast<int>(YWE1_ERR_SEQUENCE), YWE1_PutFile(r, open(file.path.c_str(), O_RDONLY), 0, 1));
    EXPECT_EQ(static_cast<int>(YWE1_ERR_ARGUMENT), YWE1_PutFile(r, -1, 0, 1));
    EXPECT_EQ(0, openOn(file.path));
    int rc = YWE1_Response(r, 0, 0, nullptr);
    if (rc == 0) rc = YWE1_PutFile(r, open(file.path.c_str(), O_RDONLY), 0, file.content.size());
    handed = true;
    return rc;
  });
  {
    rawhttp::Connection c(port());
    ASSERT_TRUE(c.send(rawhttp::get("/s/big")));
    // Waits up to about 60 s for the call-back to hand over the file.
    for (int i = 0; i < 60000 && !handed; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(handed.load());
  }  // gone after reading nothing
  // The client left without reading, and the server must still close the file.
  EXPECT_TRUE(closesAll(file.path));
  // A null request is refused, and the descriptor given to it is closed.
  EXPECT_EQ(static_cast<int>(YWE1_ERR_ARGUMENT), YWE1_PutFile(nullptr, open(file.path.c_str(), O_RDONLY), 0, 1));
  EXPECT_EQ(0, openOn(file.path));
}

TEST_F(YweServerTest, BeyondTheConnectionLimitAConnectionIsClosedUntilOneIsFree) {
  // Allows 3 connections. Three kept-alive connections fill the limit.
  setenv("YWE_MAX_CONNECTIONS", "3", 1);
  start("s", echoRoute("s"));
  std::vector<std::unique_ptr<rawhttp::Connection>> held;
  for (int i = 0; i < 3; ++i) {
    held.push_back(std::make_unique<rawhttp::Connection>(port()));
    ASSERT_TRUE(held.back()->send(rawhttp::get("/s/held")));
    EXPECT_EQ(200, held.back()->read().status);  // accepted, kept alive
  }
  {
    rawhttp::Connection extra(port());
    (void)extra.send(rawhttp::get("/s/extra"));
    // Status 0 means no reply arrived. The extra connection is closed by the server.
    EXPECT_EQ(0, extra.read().status);
    EXPECT_TRUE(extra.closedByPeer());
  }
  // The held ones are still served.
  ASSERT_TRUE(held.front()->send(rawhttp::get("/s/again")));
  EXPECT_EQ("s GET /s/again <none>", held.front()->read().body);
  // Destroying the last held connection closes it and frees a place.
  held.pop_back();
  // Once the server has seen the close, a new connection is served.
  rawhttp::Reply reply;
  // The server notices that close at its own pace, so new connections are tried up to 200 times,
  // 20 ms apart.
  for (int i = 0; i < 200 && reply.status == 0; ++i) {
    rawhttp::Connection next(port());
    if (next.send(rawhttp::get("/s/next"))) reply = next.read();
    if (reply.status == 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(200, reply.status);
  EXPECT_EQ("s GET /s/next <none>", reply.body);
}

TEST_F(YweServerTest, ConnectionsThatStaySilentAreClosedAfterTheTimeOut) {
  // The time-out is 1 second. One connection sends nothing, one sends a partial head, and one
  // sends 3 of 100 body bytes.
  setenv("YWE_CONNECTION_TIMEOUT", "1", 1);
  start("s", echoRoute("s"));
  rawhttp::Connection idle(port());
  rawhttp::Connection halfHead(port());
  rawhttp::Connection slowBody(port());
  ASSERT_TRUE(halfHead.send("GET /s/x HTTP/1.1\r\nHost: h\r\nX-Slow: "));
  ASSERT_TRUE(slowBody.send("POST /s/x HTTP/1.1\r\nHost: h\r\nContent-Length: 100\r\n\r\nabc"));
  auto began = std::chrono::steady_clock::now();
  EXPECT_TRUE(idle.closedByPeer(10000));
  EXPECT_TRUE(halfHead.closedByPeer(10000));
  EXPECT_TRUE(slowBody.closedByPeer(10000));
  // The closes must not come at once: at least 500 ms must pass.
  EXPECT_GE(std::chrono::steady_clock::now() - began, std::chrono::milliseconds(500));
  // The server still serves new connections afterwards.
  rawhttp::Connection fresh(port());
  ASSERT_TRUE(fresh.send(rawhttp::get("/s/after")));
  EXPECT_EQ(200, fresh.read().status);
}

// The soft descriptor limit of this process, set for a test and put back.
struct SoftLimit {
  // The limit as it was before the test, put back by the destructor.
  rlimit saved{};
  explicit SoftLimit(rlim_t soft) {
    getrlimit(RLIMIT_NOFILE, &saved);
    rlimit low = saved;
    low.rlim_cur = soft;
    setrlimit(RLIMIT_NOFILE, &low);
  }
  ~SoftLimit() { setrlimit(RLIMIT_NOFILE, &saved); }
  static rlimit now() {
    rlimit r{};
    getrlimit(RLIMIT_NOFILE, &r);
    return r;
  }
};

TEST_F(YweServerTest, TheDescriptorLimitIsRaisedToFitTheConnectionLimit) {
  rlimit start0 = SoftLimit::now();
  // The case for 1000 connections needs a soft limit of 2064, so a lower hard limit skips the
  // test.
  if (start0.rlim_max != RLIM_INFINITY && start0.rlim_max < 2100) GTEST_SKIP() << "hard limit too low";
  struct Case {
    const char* setting;
    // The cases show the soft limit is raised to twice the connection limit plus 64. For example,
    // 1000 gives 2064. A missing, non-numeric, zero or negative setting gives the default, 4096 *
    // 2 + 64 = 8256.
    rlim_t expected;  // the soft limit afterwards
  } cases[] = {
      {"1000", 2064},
      {nullptr, 4096 * 2 + 64},  // the default
      {"abc", 4096 * 2 + 64},    // a bad value: the default
      {"0", 4096 * 2 + 64},
      {"-5", 4096 * 2 + 64},
      {"1000000", 1000000 * 2 + 64},  // beyond a hard limit: the hard limit
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.setting != nullptr ? k.setting : "unset");
    // The soft limit is lowered to 256 before each start, so the raise is seen. It is restored at
    // the end of each pass.
    SoftLimit low(256);
    if (k.setting != nullptr)
      setenv("YWE_MAX_CONNECTIONS", k.setting, 1);
    else
      unsetenv("YWE_MAX_CONNECTIONS");
    Service& s = start("s", echoRoute("s"));
    rlimit now = SoftLimit::now();
    // The raise cannot pass the hard limit, unless that limit is infinite.
    rlim_t expected = now.rlim_max == RLIM_INFINITY ? k.expected : std::min(now.rlim_max, k.expected);
    EXPECT_EQ(expected, now.rlim_cur);
    rawhttp::Connection c(port());
    ASSERT_TRUE(c.send(rawhttp::get("/s/x")));
    EXPECT_EQ(200, c.read().status);
    // Each server is stopped, so the next start reads its setting afresh.
    stop(s);
  }
}

}  // namespace
