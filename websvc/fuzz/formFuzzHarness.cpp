// A form request (a GET whose query string begins with "action") as the web
// service's listener hands it on: the input is the query string, run through
// WSQL_ParseRequest against the recording hub back end, with the catalog and
// users of the end-to-end fixture. What must hold: the client always gets an
// answer (headers, then a body), a page is one whole HTML or XML document,
// and a failure status comes with the failure page or the refusal.
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <string>

#include "MemoryHttpRequest.h"
#include "RecordingBackend.h"
#include "WSQL_Catalog.h"
#include "WSQL_FormRequest.h"
#include "WSQL_Hub.h"
#include "WSQL_Request.h"
#include "WSQL_Server.h"
#include "fuzzScratch.h"
#include "fuzzTarget.h"
#include "qkv1.h"
#include "qtr1.h"

const size_t kFuzzMaxInput = 16384;
const char kFuzzTargetName[] = "form_request";

namespace {

bool endsWith(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

struct FormHarness {
  FormHarness() {
    if (getenv("QTR1_TRACE") == nullptr) {
      setenv("QTR1_TRACE", "0", 1);
      QTR1_Reload();
    }
    setenv("QY_ATTRLIB", FORM_FUZZ_ATTRLIB, 1);
    setenv("YSZ_DIRECTORY", scratch.dir().c_str(), 1);
    scratch.write("default.htm", "<HTML><BODY>default</BODY></HTML>");
    WSQL_FixDirectory();
    (void)getAttributeCatalog();
    unsetenv("YHB_DEFAULT_USER");
    unsetenv("YHB_DEFAULT_PASSWORD");
    YHB_ReloadSettings();
    QKV1_SetTestClock(1765000000);
    renewBackend();
    hub = std::make_unique<WSQL_Hub>("HUB_A", "soap", "HUB_A", nullptr);
  }
  // The recording back end keeps every statement it saw: a fresh one now and
  // then keeps a long run's memory flat.
  void renewBackend() {
    backend = std::make_shared<RecordingBackend>();
    backend->addUser("q", "qpass");
    backend->addUser("w", "wpass");
    YHB_HubInfo info;
    info.name = "HUB_A";
    info.node = "node_a";
    info.address = "ip:127.0.0.1[1918]";
    info.attributes = {{100, 600}, {103, 600}, {11, 1}, {12, 1}, {112, 0}, {108, 1}, {110, 1}, {111, 1}};
    backend->addHub(info);
    YHB_SetBackend(backend);
  }
  unsigned runs = 0;
  FuzzScratch scratch;
  std::shared_ptr<RecordingBackend> backend;
  std::unique_ptr<WSQL_Hub> hub;
};

}  // namespace

bool fuzzRunOne(const uint8_t* data, size_t size, std::string* failure) {
  static FormHarness* harness = new FormHarness;
  if (++harness->runs % 1000 == 0) harness->renewBackend();
  std::string query(reinterpret_cast<const char*>(data), size);
  // The listener hands on the query string up to its first zero byte.
  query = query.substr(0, query.find('\0'));
  {
    // An added hub starts a real listener thread on the service port, which
    // would outlive this input (and the process's exit); the end-to-end tests
    // add hubs on ports of their own.
    MemoryHttpRequest probe(query);
    probe.parseQueryString();
    const char* action = probe.lookup("action");
    if (action != nullptr && strcmp(action, "addhub") == 0) return true;
  }
  MemoryHttpRequest http(query);
  http.pathInfo = "/soap";
  int status = WSQL_ParseRequest(&http, harness->hub.get());
  // A persisted request outlives its request; the next scan after its expiry
  // deletes it, as the expiry thread would.
  QKV1_AdvanceTestClock(2L * WSQL_Request::expiryInterval() + 1);
  WSQL_Request::scanExpiredRequests();

  const std::string& body = http.body;
  std::string trimmed = body;
  while (!trimmed.empty() && (trimmed.back() == '\n' || trimmed.back() == '\r' || trimmed.back() == ' '))
    trimmed.pop_back();
  if (status == 1 && http.headers.empty() && body.empty()) {
    // An incomplete form login writes nothing.
    return true;
  }
  if (http.headers.empty()) {
    *failure = "no headers for status " + std::to_string(status);
    return false;
  }
  if (body.empty()) {
    *failure = "headers without a body for status " + std::to_string(status);
    return false;
  }
  bool html = trimmed.compare(0, 5, "<HTML") == 0 || trimmed.compare(0, 5, "<html") == 0;
  bool xml = trimmed.compare(0, 5, "<?xml") == 0 || trimmed.compare(0, 8, "<REQUEST") == 0;
  if (html && !endsWith(trimmed, "</HTML>") && !endsWith(trimmed, "</html>")) {
    *failure = "an HTML page that is cut: " + trimmed.substr(trimmed.size() > 120 ? trimmed.size() - 120 : 0);
    return false;
  }
  if (!html && !xml) {
    *failure = "an answer that is neither HTML nor XML: " + trimmed.substr(0, 120);
    return false;
  }
  return true;
}
