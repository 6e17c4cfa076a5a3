// The HTTP client against a small scripted server on loopback: what a
// fetch gives, cookies across activities, proxies, failures and their texts.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ywe1_client.h"

namespace {

// Answers each connection's one request with what the handler makes of the
// request's head, then closes it. Keeps the heads it saw.
class ScriptedServer {
 public:
  // Binds to loopback port 0 so the kernel picks a free port. getsockname then writes that port
  // back into `a`, which is why the same struct and `len` are reused. Any failure aborts, because
  // no test can run without the server. The thread starts last, so `fd_`, `handler_` and `port_`
  // are already set when serve() reads them.
  explicit ScriptedServer(std::function<std::string(const std::string&)> handler)
      : handler_(std::move(handler)) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd_, 16) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      abort();
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  // Setting `stop_` alone does not wake serve(). Its 50 ms poll timeout bounds the wait for join,
  // plus any answer in flight. The socket is closed only after the join, so the thread never polls
  // a closed descriptor.
  ~ScriptedServer() {
    stop_ = true;
    thread_.join();
    close(fd_);
  }
  int port() const { return port_; }
  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  // Returns a copy taken under the lock, since the serving thread may append a head at the same
  // moment.
  std::vector<std::string> heads() {
    std::lock_guard<std::mutex> hold(lock_);
    return heads_;
  }

 private:
  // Serves one connection at a time, in accept order. It reads only the request head and ignores
  // any body. It records the head, sends the handler's answer in full and closes. The 50 ms poll
  // timeout is what lets the loop notice `stop_`.
  void serve() {
    while (!stop_) {
      pollfd p = {fd_, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      int c = accept(fd_, nullptr, nullptr);
      if (c < 0) continue;
      std::string head;
      char buf[4096];
      // Reading stops at the first recv whose bytes complete the blank line. Bytes after it in
      // that same recv stay in `head`. A peer that closes or fails early leaves a partial head,
      // which is still recorded and answered.
      while (head.find("\r\n\r\n") == std::string::npos) {
        ssize_t n = recv(c, buf, sizeof buf, 0);
        if (n <= 0) break;
        head.append(buf, static_cast<size_t>(n));
      }
      {
        std::lock_guard<std::mutex> hold(lock_);
        // The head is recorded before the handler runs, so a test sees every request that reached
        // the server, whatever the answer.
        heads_.push_back(head);
      }
      std::string answer = handler_(head);
      size_t sent = 0;
      while (sent < answer.size()) {
        // MSG_NOSIGNAL makes a peer that has already gone away give an error return instead of
        // SIGPIPE ending the test process. Partial sends continue from `sent`.
        ssize_t n = send(c, answer.data() + sent, answer.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += static_cast<size_t>(n);
      }
      close(c);
    }
  }

  std::function<std::string(const std::string&)> handler_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::mutex lock_;
  std::vector<std::string> heads_;
  std::thread thread_;
};

// Content-Length is always the body's size. Each line in `extra` must end in CRLF. The reason
// phrase is always "X". For example, response(200, "text/plain", "ok") gives a head with
// "Content-Length: 2" and "Connection: close", followed by "ok".
std::string response(int status, const std::string& type, const std::string& body,
                     const std::string& extra = "") {
  return "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Type: " + type +
         "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" + extra +
         "Connection: close\r\n\r\n" + body;
}

// A `status` or `endStatus` of -1 means the call that sets it never ran. `endStatus` stays -1 when
// YWE1_OpenEntity fails. `type` and `length` are what YWE1_OpenEntity reported.
struct Fetched {
  int status = -1;
  std::vector<std::pair<std::string, std::string>> headers;
  uint32_t type = 0;
  uint32_t length = 0;
  std::string body;
  int endStatus = -1;
};

// One activity as a program makes it: request, walk the headers, open the
// entity, read the body in pieces of `piece` bytes.
Fetched fetch(YWE1_Client* client, const std::string& url, int method = YWE1_METHOD_GET,
              uint32_t piece = 7) {
  Fetched f;
  YWE1_Activity* a = nullptr;
  EXPECT_EQ(0, YWE1_NewActivity(client, &a, url.data(), static_cast<uint32_t>(url.size()), method,
                                0, 0));
  const YWE1_Header* h = nullptr;
  // The headers form a list: each YWE1_QueryHeader describes one header and gives the next through
  // `d.next`, until null.
  f.status = YWE1_RequestActivity(a, &h);
  while (h != nullptr) {
    YWE1_HeaderDesc d;
    EXPECT_EQ(0, YWE1_QueryHeader(sizeof d, &d, h));
    f.headers.emplace_back(std::string(d.name, d.nameLength), std::string(d.value, d.valueLength));
    h = d.next;
  }
  // Each Get asks for at most `piece` bytes, so `piece` must not exceed the 64-byte buffer. The
  // 33-byte page in the first test takes four reads of 7 and one of 5. A sixth call then returns a
  // non-zero end status with n set to 0.
  if (YWE1_OpenEntity(a, &f.type, &f.length) == 0) {
    for (;;) {
      char buf[64];
      uint32_t n = piece;
      f.endStatus = YWE1_Get(a, buf, &n);
      if (f.endStatus != 0) {
        EXPECT_EQ(0u, n);
        break;
      }
      EXPECT_LE(n, piece);
      f.body.append(buf, n);
    }
  }
  // The activity is deleted on every path, including when the entity could not be opened.
  EXPECT_EQ(0, YWE1_DeleteActivity(a));
  return f;
}

std::string headerValue(const Fetched& f, const std::string& name) {
  for (const auto& h : f.headers) {
    if (strcasecmp(h.first.c_str(), name.c_str()) == 0) return h.second;
  }
  return "<none>";
}

class Client : public ::testing::Test {
 protected:
  // Each test gets its own client, so cookies and proxy settings never carry from one test to the
  // next.
  void SetUp() override { ASSERT_EQ(0, YWE1_NewClient(&client_, YWE1_CLIENT_HTTP, 0, 0)); }
  void TearDown() override { EXPECT_EQ(0, YWE1_DeleteClient(client_)); }
  YWE1_Client* client_ = nullptr;
};

TEST_F(Client, GetAndHeadGiveHeadersTypeLengthAndBody) {
  const std::string page = "<html>twenty-seven bytes..</html>";
  ScriptedServer server([&](const std::string& head) {
    std::string full = response(200, "text/html; charset=utf-8", page, "X-Test:   spaced value  \r\n");
    // A HEAD answer has the GET answer's headers and no body.
    return head.rfind("HEAD ", 0) == 0 ? full.substr(0, full.size() - page.size()) : full;
  });
  // GET with the default 7-byte pieces, so the body arrives over several Get calls.
  Fetched got = fetch(client_, server.url("/test"));
  EXPECT_EQ(0, got.status);
  // The header was sent as "   spaced value  ". The value must arrive without its leading and
  // trailing blanks.
  EXPECT_EQ("spaced value", headerValue(got, "X-Test"));
  EXPECT_EQ("text/html; charset=utf-8", headerValue(got, "Content-Type"));
  // A Content-Type with a charset parameter still maps to the HTML entity code.
  EXPECT_EQ(static_cast<uint32_t>(YWE1_ENTITY_HTML), got.type);
  EXPECT_EQ(page.size(), got.length);
  EXPECT_EQ(page, got.body);
  EXPECT_EQ(static_cast<int>(YWE1_END_OF_ENTITY), got.endStatus);

  // The server cuts the body from the HEAD answer. The length still comes from Content-Length
  // (33), while the body reads empty.
  Fetched head = fetch(client_, server.url("/test"), YWE1_METHOD_HEAD);
  EXPECT_EQ(0, head.status);
  EXPECT_EQ(page.size(), head.length);
  EXPECT_EQ("", head.body);
  // Each activity is a connection of its own, so the server records one head per fetch, in order.
  ASSERT_EQ(2u, server.heads().size());
  EXPECT_EQ(0u, server.heads()[0].rfind("GET /test HTTP/1.1\r\n", 0));
  EXPECT_EQ(0u, server.heads()[1].rfind("HEAD /test HTTP/1.1\r\n", 0));
}

// A response may hold header lines no server should send: a value with a
// bare CR (printed by ywe1, it would overwrite the line it is on) reads with
// a blank in its place, a line whose name has blanks or control characters is
// dropped; the headers around them stay.
TEST_F(Client, MalformedHeaderLinesNeverReachTheCaller) {
  const std::string page = "<p>x</p>";
  ScriptedServer server([&](const std::string&) {
    return std::string("HTTP/1.1 200 OK\r\n") + "Content-Type: text/html\rX-Forged: 1\r\n" +
           "Bad Name: v\r\n" + "Bad\x01Name: v\r\n" + "X-Kept: kept\r\n" +
           "Content-Length: " + std::to_string(page.size()) + "\r\n\r\n" + page;
  });
  Fetched got = fetch(client_, server.url("/crlf"));
  EXPECT_EQ(0, got.status);
  // The bare CR reads as a blank, so "X-Forged: 1" stays inside the Content-Type value and never
  // becomes a header of its own.
  EXPECT_EQ("text/html X-Forged: 1", headerValue(got, "Content-Type"));
  EXPECT_EQ("kept", headerValue(got, "X-Kept"));
  // This checks every header that did arrive: no name holds a blank or control character, and no
  // value holds CR or LF.
  for (const auto& h : got.headers) {
    EXPECT_EQ(std::string::npos, h.first.find_first_of(" \t\r\n\x01")) << h.first;
    EXPECT_EQ(std::string::npos, h.second.find_first_of("\r\n")) << h.second;
  }
  EXPECT_EQ("<none>", headerValue(got, "Bad Name"));
  EXPECT_EQ(page, got.body);
}

// Matching ignores case and any parameters: "TEXT/XML; charset=utf-8" gives the XML code. A type
// with no entity code gives 0.
TEST_F(Client, EntityTypesFromContentType) {
  struct Case {
    const char* type;
    uint32_t code;
  } cases[] = {
      {"application/octet-stream", YWE1_ENTITY_BINARY}, {"TEXT/XML; charset=utf-8", YWE1_ENTITY_XML},
      {"text/plain", YWE1_ENTITY_TEXT},                 {"image/png", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    // The handler holds `c` by reference. The server is destroyed at the end of each pass, before
    // `c` moves on.
    ScriptedServer server([&](const std::string&) { return response(200, c.type, "x"); });
    EXPECT_EQ(c.code, fetch(client_, server.url("/")).type);
  }
}

TEST_F(Client, CookiesComeBackOnLaterActivitiesOfTheSameClientOnly) {
  // Only the first answer carries Set-Cookie. The later requests therefore show whether the stored
  // cookie is sent back.
  int served = 0;
  ScriptedServer server([&](const std::string&) {
    return response(200, "text/plain", "ok",
                    ++served == 1 ? "Set-Cookie: session=abc123; Path=/\r\n" : "");
  });
  fetch(client_, server.url("/a"));
  fetch(client_, server.url("/b"));
  // A second client has its own cookie store and must send no cookie.
  YWE1_Client* other = nullptr;
  ASSERT_EQ(0, YWE1_NewClient(&other, YWE1_CLIENT_HTTP, 0, 0));
  fetch(other, server.url("/c"));
  EXPECT_EQ(0, YWE1_DeleteClient(other));
  std::vector<std::string> heads = server.heads();
  ASSERT_EQ(3u, heads.size());
  EXPECT_EQ(std::string::npos, heads[0].find("Cookie:"));
  // Only name=value is sent back; the Path attribute is not.
  EXPECT_NE(std::string::npos, heads[1].find("\r\nCookie: session=abc123\r\n")) << heads[1];
  EXPECT_EQ(std::string::npos, heads[2].find("Cookie:")) << heads[2];
}

TEST_F(Client, CookieStoreIsSharedAcrossThreads) {
  // A body of "had" proves the request carried the cookie. Without the cookie, the answer sets it.
  ScriptedServer server([](const std::string& head) {
    bool has = head.find("Cookie: k=v") != std::string::npos;
    return response(200, "text/plain", has ? "had" : "new", has ? "" : "Set-Cookie: k=v\r\n");
  });
  // The cookie is stored from this thread before the others start. All 3 × 5 = 15 later fetches
  // must then carry it.
  EXPECT_EQ("new", fetch(client_, server.url("/")).body);
  std::vector<std::thread> threads;
  std::atomic<int> had{0};
  for (int t = 0; t < 3; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 5; ++i) had += fetch(client_, server.url("/")).body == "had";
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(15, had.load());
}

TEST_F(Client, HttpErrorKeepsHeadersAndEntity) {
  ScriptedServer server([](const std::string&) { return response(404, "text/html", "gone"); });
  Fetched got = fetch(client_, server.url("/missing"));
  // A 404 becomes the request's status as YWE1_HTTP_ERROR + 404, yet the headers and body stay
  // readable.
  EXPECT_EQ(static_cast<int>(YWE1_HTTP_ERROR + 404), got.status);
  EXPECT_EQ("gone", got.body);
  YWE1_StatusDesc d;
  ASSERT_EQ(0, YWE1_QueryStatus(sizeof d, &d, static_cast<uint32_t>(got.status)));
  // The text comes from the client's own table of reason phrases, not from the server, whose
  // reason phrase is always "X".
  EXPECT_STREQ("HTTP 404 Not Found", d.text);
  EXPECT_EQ(404u, d.httpStatus);
}

TEST_F(Client, FailuresBeforeAnyAnswer) {
  // A port just released: nothing listens there.
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  // Binding port 0 and reading the port back gives a free loopback port. Closing it leaves nothing
  // listening there.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ASSERT_EQ(0, bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a));
  ASSERT_EQ(0, getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len));
  close(fd);
  std::string refused = "http://127.0.0.1:" + std::to_string(ntohs(a.sin_port)) + "/";

  struct Case {
    std::string url;
    uint32_t status;
  } cases[] = {
      {refused, YWE1_ERR_CONNECT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    YWE1_Activity* act = nullptr;
    ASSERT_EQ(0, YWE1_NewActivity(client_, &act, c.url.data(), static_cast<uint32_t>(c.url.size()),
                                  YWE1_METHOD_GET, 0, 0));
    uint32_t type = 0, length = 0;
    // YWE1_OpenEntity before YWE1_RequestActivity is out of order and refused.
    EXPECT_EQ(static_cast<int>(YWE1_ERR_SEQUENCE), YWE1_OpenEntity(act, &type, &length));
    // `h` starts as a non-null pointer, so the test sees a failed request reset it to null.
    const YWE1_Header* h = reinterpret_cast<const YWE1_Header*>(&type);
    EXPECT_EQ(static_cast<int>(c.status), YWE1_RequestActivity(act, &h));
    EXPECT_EQ(nullptr, h);
    // An activity whose request failed cannot be requested again.
    EXPECT_EQ(static_cast<int>(YWE1_ERR_SEQUENCE), YWE1_RequestActivity(act, &h));
    YWE1_StatusDesc d;
    EXPECT_EQ(0, YWE1_QueryStatus(sizeof d, &d, c.status));
    EXPECT_GT(d.length, 0u);
    EXPECT_EQ(0, YWE1_DeleteActivity(act));
  }
  YWE1_Activity* act = nullptr;
  // The method value 2 is refused with an argument error, though the URL and its length (9) are
  // well formed.
  EXPECT_EQ(static_cast<int>(YWE1_ERR_ARGUMENT),
            YWE1_NewActivity(client_, &act, "http://x/", 9, 2, 0, 0));
  // Only URLs that name their scheme; nothing is looked up for the others.
  for (const char* url : {"ftp://127.0.0.1/file", "file:///etc/passwd", "-p", "127.0.0.1/x",
                          "http://"}) {
    EXPECT_EQ(static_cast<int>(YWE1_ERR_URL),
              YWE1_NewActivity(client_, &act, url, static_cast<uint32_t>(strlen(url)),
                               YWE1_METHOD_GET, 0, 0))
        << url;
    // `act` must be null after every refusal.
    EXPECT_EQ(nullptr, act);
  }
  YWE1_Client* none = nullptr;
  // The client kind 1 is refused with an argument error.
  EXPECT_EQ(static_cast<int>(YWE1_ERR_ARGUMENT), YWE1_NewClient(&none, 1, 0, 0));
}

// Zero-fills the options so a shorter text stays terminated inside `proxy`. `length` records the
// text's full size, while the copy stops at the field's size.
YWE1_ProxyOptions proxyOptions(const std::string& text) {
  YWE1_ProxyOptions o;
  memset(&o, 0, sizeof o);
  o.length = static_cast<uint32_t>(text.size());
  memcpy(o.proxy, text.data(), std::min<size_t>(text.size(), sizeof o.proxy));
  return o;
}

TEST_F(Client, ProxyFromTheOptionsOnlyNeverFromTheEnvironment) {
  ScriptedServer target([](const std::string&) { return response(200, "text/plain", "direct"); });
  ScriptedServer proxy([](const std::string&) { return response(200, "text/plain", "proxied"); });
  // A dead proxy in the environment is not used.
  setenv("http_proxy", "http://127.0.0.1:1", 1);
  // Both spellings are set, and neither may be read by the client.
  setenv("HTTP_PROXY", "http://127.0.0.1:1", 1);
  EXPECT_EQ("direct", fetch(client_, target.url("/")).body);

  // `old` starts as "junk", so the test sees it overwritten with the empty setting that was in
  // force.
  YWE1_ProxyOptions old = proxyOptions("junk");
  YWE1_ProxyOptions set = proxyOptions("127.0.0.1:" + std::to_string(proxy.port()));
  // One call sets the new proxy and returns the previous one through `old`.
  ASSERT_EQ(0, YWE1_ClientOptions(client_, YWE1_OPTION_PROXY, &set, &old));
  EXPECT_EQ(0u, old.length);
  EXPECT_STREQ("", old.proxy);
  // The proxy gets the whole URL; its host is never looked up here.
  EXPECT_EQ("proxied", fetch(client_, "http://nosuch.invalid/page").body);
  ASSERT_EQ(1u, proxy.heads().size());
  // The request line carries the absolute URL, as a proxy needs it.
  EXPECT_EQ(0u, proxy.heads()[0].rfind("GET http://nosuch.invalid/page HTTP/1.1\r\n", 0));

  // 255 characters are refused and change nothing.
  YWE1_ProxyOptions tooLong = proxyOptions(std::string(254, 'p'));
  // The length alone is raised to 255; only 254 bytes were copied.
  tooLong.length = 255;
  EXPECT_EQ(static_cast<int>(YWE1_ERR_ARGUMENT),
            YWE1_ClientOptions(client_, YWE1_OPTION_PROXY, &tooLong, nullptr));
  YWE1_ProxyOptions now;
  // A null new value only reads the setting. It still holds the proxy set before the refused call.
  ASSERT_EQ(0, YWE1_ClientOptions(client_, YWE1_OPTION_PROXY, nullptr, &now));
  EXPECT_EQ(std::string(set.proxy), std::string(now.proxy, now.length));

  // The default (client 0) starts empty and is what new clients start with.
  YWE1_ProxyOptions def = proxyOptions("junk");
  // A null client addresses the default that new clients start with.
  ASSERT_EQ(0, YWE1_ClientOptions(nullptr, YWE1_OPTION_PROXY, nullptr, &def));
  EXPECT_EQ(0u, def.length);
  EXPECT_EQ(static_cast<int>(YWE1_ERR_ARGUMENT),
            YWE1_ClientOptions(client_, 401, nullptr, &def));
  // Clears the environment, so later tests in this process do not see these variables.
  unsetenv("http_proxy");
  unsetenv("HTTP_PROXY");
}

TEST(Status, EveryStatusHasItsText) {
  struct Case {
    uint32_t status;
    const char* text;
  } cases[] = {
      {YWE1_END_OF_ENTITY, "end of entity"},
      {YWE1_ERR_CONNECT, "connection refused or failed"},
      {YWE1_STATUS_NOT_IMPLEMENTED, "method not implemented"},
      {YWE1_HTTP_ERROR + 500, "HTTP 500 Internal Server Error"},
      {YWE1_HTTP_ERROR + 499, "HTTP client error"},
      {YWE1_HTTP_ERROR + 599, "HTTP server error"},
  };
  for (const Case& c : cases) {
    YWE1_StatusDesc d;
    // On failure, the status is printed in hex.
    ASSERT_EQ(0, YWE1_QueryStatus(sizeof d, &d, c.status)) << std::hex << c.status;
    EXPECT_STREQ(c.text, d.text);
    EXPECT_EQ(strlen(c.text), d.length);
  }
  YWE1_StatusDesc d;
  // The cases show HTTP codes from 400 to 599 have texts: a specific phrase where one is known,
  // else a generic client or server error. Codes 399 and 600 fall outside that range.
  for (uint32_t unknown : {0x12345678u, YWE1_HTTP_ERROR + 399, YWE1_HTTP_ERROR + 600}) {
    EXPECT_EQ(static_cast<int>(YWE1_ERR_ARGUMENT), YWE1_QueryStatus(sizeof d, &d, unknown));
    // A refused query sets `text` to null, even in the descriptor reused across these calls.
    EXPECT_EQ(nullptr, d.text);
  }
  // A descriptor size of 4 is too small and is refused.
  EXPECT_EQ(static_cast<int>(YWE1_ERR_ARGUMENT), YWE1_QueryStatus(4, &d, 0));
}

}  // namespace
