/*
 * Implements the SOAP fuzz harness. The constructor silences trace unless QTR1_TRACE is set, loads
 * the catalog, fixes the test clock and installs a recording back end with one user and one hub
 * before building the hub object. runOne posts the bytes through WSQL_ParsePostRequest, then moves
 * the clock past twice the expiry interval and scans, so persisted requests do not pile up across
 * inputs, and checks the answer. The destructor expires what is left while the hub and back end
 * still exist, drops the hub before removing the back end, then clears the test clock.
 */
#include "soapFuzzHarness.h"

#include <cstdlib>
#include <cstring>

#include "MemoryHttpRequest.h"
#include "RecordingBackend.h"
#include "WSQL_Catalog.h"
#include "WSQL_Hub.h"
#include "WSQL_Request.h"
#include "WSQL_SoapRequest.h"
#include "qkv1.h"
#include "qtr1.h"

namespace {

bool endsWith(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

SoapFuzzHarness::SoapFuzzHarness(const char* attributeFolder) {
  if (std::getenv("QTR1_TRACE") == nullptr) {
    setenv("QTR1_TRACE", "0", 1);
    QTR1_Reload();
  }
  setenv("QY_ATTRLIB", attributeFolder, 1);
  (void)getAttributeCatalog();
  // Unset before YHB_ReloadSettings, so the reloaded settings hold no default credentials from the
  // environment.
  unsetenv("YHB_DEFAULT_USER");
  unsetenv("YHB_DEFAULT_PASSWORD");
  YHB_ReloadSettings();
  QKV1_SetTestClock(1765000000);
  _backend = std::make_shared<RecordingBackend>();
  _backend->addUser("alice", "secret");
  YHB_SetBackend(_backend);
  YHB_HubInfo info;
  info.name = "HUB_A";
  info.node = "node_a";
  info.address = "ip:127.0.0.1[1918]";
  info.attributes = {{100, 600}, {103, 600}, {11, 1}, {12, 1}, {112, 0}, {108, 1}, {110, 1}, {111, 1}};
  _backend->addHub(info);
  _hub = std::make_unique<WSQL_Hub>("HUB_A", "soap", "HUB_A", nullptr);
}

SoapFuzzHarness::~SoapFuzzHarness() {
  QKV1_AdvanceTestClock(2L * WSQL_Request::expiryInterval() + 1);
  WSQL_Request::scanExpiredRequests();
  _hub.reset();
  YHB_SetBackend(nullptr);
  QKV1_ClearTestClock();
}

bool SoapFuzzHarness::runOne(const uint8_t* data, size_t size, SoapFuzzOutcome* outcome, size_t limit) {
  // With the default limit of 65536, a 100000-byte input is judged on its first 65536 bytes only.
  if (size > limit) size = limit;
  MemoryHttpRequest http("", "POST", std::string(reinterpret_cast<const char*>(data), size));
  http.client = "127.0.0.1:40001";
  outcome->status = WSQL_ParsePostRequest(&http, _hub.get());
  outcome->body = http.body;
  // Cleared so that an outcome reused across calls never keeps an earlier message.
  outcome->failure.clear();
  // A persisted request outlives its post; the next scan after its expiry
  // deletes it, as the expiry thread would.
  QKV1_AdvanceTestClock(2L * WSQL_Request::expiryInterval() + 1);
  WSQL_Request::scanExpiredRequests();

  const std::string& body = outcome->body;
  // Both markers are found anywhere in the body; exactly one of them must appear.
  bool success = body.find("<SOAP-CHK:Success") != std::string::npos;
  bool fault = body.find("<SOAP-ENV:Fault>") != std::string::npos;
  // The checks run in order and only the first one that breaks is reported.
  if (body.compare(0, 5, "<?xml") != 0 || !endsWith(body, "</SOAP-ENV:Envelope>"))
    outcome->failure = "the answer is not one complete SOAP envelope";
  else if (success == fault)
    outcome->failure = "the answer is neither one success nor one fault";
  else if ((outcome->status == 0) != success)
    outcome->failure = "status " + std::to_string(outcome->status) + " with a " + (success ? "success" : "fault");
  else if (fault && (http.getFaultString() == nullptr || http.getFaultString()[0] == '\0'))
    outcome->failure = "a fault without a fault text";
  return outcome->failure.empty();
}
