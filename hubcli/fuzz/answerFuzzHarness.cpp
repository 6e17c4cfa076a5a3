// SOAP answers as the hub client reads them from a web service: a loopback
// HTTP server in this process answers each post with the input's body (its
// first byte picks the form: 200 with a length, 500 with a length, 200 up to
// the connection's end), the client posts a batch of two requests through
// issueSoapRequest, and the answer goes through the client's readers (the
// CDATA section, the white-space translation, the XML tree, the login
// probe's port). What must hold: the response slot holds exactly the bytes
// of the answers received (both for a 2xx answer, the first only for a
// failure, whose status is reported), and each reader gives what its
// contract says.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "Login.h"
#include "YSZ_XML.h"
#include "fuzzTarget.h"
#include "qtr1.h"
#include "ycz.h"

const size_t kFuzzMaxInput = 16384;
const char kFuzzTargetName[] = "soap_answer_fuzzer";

namespace {

class AnswerServer {
 public:
  AnswerServer() {
    _listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (_listener < 0 || bind(_listener, reinterpret_cast<sockaddr*>(&a), len) != 0 || listen(_listener, 8) != 0 ||
        getsockname(_listener, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      return;
    _port = ntohs(a.sin_port);
    std::thread([this] { serve(); }).detach();  // lives as long as the process
  }
  uint16_t port() const { return _port; }
  void setAnswer(const std::string& head, const std::string& body) {
    std::lock_guard<std::mutex> lock(_mutex);
    _head = head;
    _body = body;
  }

 private:
  void serve() {
    for (;;) {
      const int c = accept(_listener, nullptr, nullptr);
      if (c < 0) continue;
      // The request: headers, then as many bytes as Content-Length says.
      std::string request;
      char chunk[4096];
      size_t headEnd = std::string::npos, want = 0;
      while (true) {
        const ssize_t n = recv(c, chunk, sizeof chunk, 0);
        if (n < 0 && errno == EINTR) continue;  // the fuzzer's time-out alarm
        if (n <= 0) break;
        request.append(chunk, static_cast<size_t>(n));
        if (headEnd == std::string::npos && (headEnd = request.find("\r\n\r\n")) != std::string::npos) {
          const size_t at = request.find("Content-Length:");
          want = at != std::string::npos ? strtoul(request.c_str() + at + 15, nullptr, 10) : 0;
        }
        if (headEnd != std::string::npos && request.size() >= headEnd + 4 + want) break;
      }
      std::string answer;
      {
        std::lock_guard<std::mutex> lock(_mutex);
        answer = _head + _body;
      }
      for (size_t sent = 0; sent < answer.size();) {
        const ssize_t n = send(c, answer.data() + sent, answer.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        sent += static_cast<size_t>(n);
      }
      shutdown(c, SHUT_WR);
      for (ssize_t n; (n = recv(c, chunk, sizeof chunk, 0)) > 0 || (n < 0 && errno == EINTR);) {
      }
      close(c);
    }
  }

  int _listener = -1;
  uint16_t _port = 0;
  std::mutex _mutex;
  std::string _head, _body;
};

AnswerServer& server() {
  static AnswerServer* s = [] {
    QTR1_InstallMemorySink();  // failed posts are traced; kept off the console
    return new AnswerServer;
  }();
  return *s;
}

// Walks the tree: every child's parent is its element, the child count is
// what the walk meets, a value is as long as it says.
bool walk(YSZ_DOMNode* node, int depth, std::string* failure) {
  if (depth > 10000) return true;
  if (node->getTagname() == nullptr) {
    *failure = "element without a tag name";
    return false;
  }
  if (node->getValue() != nullptr && strlen(node->getValue()) > node->getValueLength()) {
    *failure = std::string("value of <") + node->getTagname() + "> longer than its length";
    return false;
  }
  unsigned children = 0;
  for (YSZ_DOMNode* child = node->getFirstChild(); child != nullptr; child = node->getNextChild()) {
    if (++children > node->getNumChildren()) break;
    if (child->getParent() != node) {
      *failure = std::string("child <") + child->getTagname() + "> of <" + node->getTagname() + "> has another parent";
      return false;
    }
    // The walk of the child's own children restarts its iterator only.
    if (!walk(child, depth + 1, failure)) return false;
  }
  if (children != node->getNumChildren()) {
    *failure = std::string("<") + node->getTagname() + "> counts " + std::to_string(node->getNumChildren()) +
               " children, the walk met " + std::to_string(children);
    return false;
  }
  return true;
}

bool readers(const char* slot, std::string* failure) {
  const std::string text(slot);
  char* cdata = nullptr;
  if (fillWithCDATA(slot, &cdata) != 0 || cdata == nullptr) {
    *failure = "fillWithCDATA failed";
    return false;
  }
  std::string want = text;
  const size_t open = text.find("<![CDATA[");
  if (open != std::string::npos) {
    const size_t close = text.find("]]>", open + 9);
    if (close != std::string::npos) want = text.substr(open + 9, close - open - 9);
  }
  const std::string got(cdata);
  if (got != want) {
    free(cdata);
    *failure = "fillWithCDATA gave [" + got + "], not [" + want + "]";
    return false;
  }
  {
    YSZ_XML document;
    if (document.parseMessage(cdata, static_cast<int>(strlen(cdata))) == 0 && document.getRoot() != nullptr &&
        !walk(document.getRoot(), 0, failure)) {
      free(cdata);
      return false;
    }
  }
  free(cdata);
  char* white = nullptr;
  if (translateWhitsSpace(slot, &white) != 0 || white == nullptr) {
    *failure = "translateWhitsSpace failed";
    return false;
  }
  std::string translated;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    translated += text[i] == '\t' ? ' ' : text[i];
  }
  const bool same = translated == white;
  free(white);
  if (!same) {
    *failure = "translateWhitsSpace gave another text";
    return false;
  }
  const std::string port = getPortFromZHX(slot);
  if (port.size() > 7 || (!port.empty() && text.find(port) == std::string::npos)) {
    *failure = "getPortFromZHX gave [" + port + "]";
    return false;
  }
  return true;
}

}  // namespace

bool fuzzRunOne(const uint8_t* data, size_t size, std::string* failure) {
  AnswerServer& s = server();
  if (s.port() == 0) {
    *failure = "no loopback server";
    return false;
  }
  const int form = size > 0 ? data[0] % 3 : 0;
  const std::string body = size > 0 ? std::string(reinterpret_cast<const char*>(data) + 1, size - 1) : "";
  const std::string length = "Content-Length: " + std::to_string(body.size()) + "\r\n";
  const char* status = form == 1 ? "HTTP/1.1 500 Internal Server Error\r\n" : "HTTP/1.1 200 OK\r\n";
  s.setAnswer(std::string(status) + "Content-Type: text/xml\r\nConnection: close\r\n" + (form == 2 ? "" : length) + "\r\n",
              body);
  char protocol[] = "http://", host[] = "127.0.0.1", user[] = "alice";
  std::string portText = std::to_string(s.port());
  ConnectionRecord connection = {protocol, &portText[0], host, user, nullptr, {100, 0, "", 0, 30}};
  char batch[] = "<request><a/></request>\n<request><b/></request>";
  int lastSendStatus = -1;
  char* slot = nullptr;
  const int rc = issueSoapRequest(&connection, nullptr, batch, &lastSendStatus, &slot);
  (void)QTR1_TakeLines();
  const int wantRc = form == 1 ? 4 : 0;
  const std::string want = form == 1 ? body : body + body;
  bool ok = true;
  if (rc != wantRc || lastSendStatus != wantRc) {
    *failure = "post result " + std::to_string(rc) + ", last status " + std::to_string(lastSendStatus) + ", expected " +
               std::to_string(wantRc);
    ok = false;
  } else if (slot == nullptr || memcmp(slot, want.data(), want.size()) != 0 || slot[want.size()] != '\0') {
    *failure = "the response slot does not hold the answers received";
    ok = false;
  } else {
    ok = readers(slot, failure);
  }
  free(slot);
  return ok;
}
