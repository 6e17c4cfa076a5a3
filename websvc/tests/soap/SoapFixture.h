// Shared set-up of the SOAP suites: the attribute files of soap/fixtures
// as the process catalog, a hub over the recording back end, and helpers
// that post a SOAP text through the in-memory request double.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "MemoryHttpRequest.h"
#include "RecordingBackend.h"
#include "WSQL_Catalog.h"
#include "WSQL_Host.h"
#include "WSQL_Hub.h"
#include "WSQL_HubList.h"
#include "WSQL_SoapRequest.h"
#include "qkv1.h"

// The process catalog is read once: from the suite's own attribute files.
inline WSQL_Catalog* soapCatalog() {
  static WSQL_Catalog* catalog = [] {
    setenv("QY_ATTRLIB", SOAP_FIXTURES "/attrlib", 1);
    return getAttributeCatalog();
  }();
  return catalog;
}

inline std::string envelope(const std::string& body) {
  return "<?xml version=\"1.0\"?><SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\">"
         "<SOAP-ENV:Body>" +
         body + "</SOAP-ENV:Body></SOAP-ENV:Envelope>";
}

inline std::string credentials(const char* user = "alice", const char* password = "secret") {
  return std::string("<userid>") + user + "</userid><password>" + password + "</password>";
}

inline websvc::LinkedList* userList(std::initializer_list<const char*> names) {
  auto* list = new websvc::LinkedList();
  for (const char* n : names) list->AppendEntry(strdup(n));
  return list;
}

// What one post gave.
struct Posted {
  int status = 0;
  std::string body;
  std::string fault;   // the recorded fault string, empty on success
  std::string detail;  // its detail
  bool clientFault = false;
};

class SoapTest : public ::testing::Test {
 protected:
  // `validating`: the hub's attribute 112 is 1 (validate 3); `version`: the
  // hub's version attributes 100 and 103.
  void startHub(bool validating = false, int version = 600) {
    YHB_HubInfo info;
    info.name = "HUB_A";
    info.node = "node_a";
    info.address = "ip:127.0.0.1[1918]";
    info.attributes = {{100, version}, {103, version}, {11, 1}, {12, 1}, {112, validating ? 1 : 0},
                       {108, 1},       {110, 1},       {111, 1}};
    backend->addHub(info);
    // No server path yet: the first request logs in and learns the hub.
    hub = std::make_unique<WSQL_Hub>("HUB_A", "soap", "HUB_A", nullptr);
  }
  void SetUp() override {
    ASSERT_NE(nullptr, soapCatalog());
    ASSERT_NE(nullptr, soapCatalog()->GetTable("Q9SRV.TSITSTSH"));
    unsetenv("YHB_DEFAULT_USER");
    unsetenv("YHB_DEFAULT_PASSWORD");
    YHB_ReloadSettings();
    YHB_ClearFaults();
    WSQL_SetHostContext(nullptr, false);
    backend = std::make_shared<RecordingBackend>();
    backend->addUser("alice", "secret");
    backend->addUser("quser", "qpw");
    backend->addUser("uuser", "upw");
    backend->addUser("abcdefghijklmnop", "secret");
    YHB_SetBackend(backend);
  }
  void TearDown() override {
    hub.reset();
    YHB_SetBackend(nullptr);
    YHB_ClearFaults();
  }

  // Posts `text` as the entity of a POST and collects the answer.
  Posted post(const std::string& text, WSQL_Hub* to = nullptr) {
    MemoryHttpRequest http("", "POST", text);
    http.client = "127.0.0.1:40001";
    Posted out;
    out.status = WSQL_ParsePostRequest(&http, to != nullptr ? to : hub.get());
    out.body = http.body;
    if (http.getFaultString() != nullptr) out.fault = http.getFaultString();
    if (http.getFaultDetail() != nullptr) out.detail = http.getFaultDetail();
    out.clientFault = (http.getErrorFlags() & WSQL_CLIENT_FLAG) != 0;
    return out;
  }
  Posted postBody(const std::string& body) { return post(envelope(body)); }

  // The hub texts prepared so far, and the inputs of their runs.
  std::vector<std::string> prepared() const { return backend->prepared(); }
  std::string lastPrepared() const {
    auto all = backend->prepared();
    return all.empty() ? std::string() : all.back();
  }

  std::shared_ptr<RecordingBackend> backend;
  std::unique_ptr<WSQL_Hub> hub;
};

// A parse without dispatch: the record as the parser and (optionally) the
// defaults leave it. The document and scratch buffer live with the object.
struct Parsed {
  Parsed() { std::memset(&p, 0, sizeof(p)); }
  WSQL_RequestParms p;
  const char* action = nullptr;
  YSZ_XML document;
  char scratch[WSQL_SCRATCH_SIZE];
  MemoryHttpRequest http{"", "POST"};
  int status = 0;

  int parse(const std::string& text, WSQL_Hub* hub = nullptr) {
    status = WSQL_ParseSoapRequest(&http, hub, text.c_str(), static_cast<int>(text.size()), &p, &action, &document);
    return status;
  }
  int defaults(WSQL_Hub* hub) {
    status = WSQL_SetupMethodDefaults(&http, hub, &p, scratch, sizeof(scratch), p.methods & METHOD_VALID);
    return status;
  }
  std::string fault() const { return http.getFaultString() != nullptr ? http.getFaultString() : ""; }
  std::string detail() const { return http.getFaultDetail() != nullptr ? http.getFaultDetail() : ""; }
  // The value of a column added with a value, or "<none>".
  std::string column(const char* name) const {
    for (int i = 0; i < p.valueCount; ++i)
      if (p.columns[i] != nullptr && std::strcmp(p.columns[i], name) == 0) return p.values[i];
    return "<none>";
  }
  std::vector<std::string> columnNames() const {
    std::vector<std::string> out;
    for (uint32_t i = 0; i < p.columnCount; ++i) out.emplace_back(p.columns[i]);
    return out;
  }
  std::string filterValue(const char* name) const {
    for (int i = 0; i < p.filterCount; ++i)
      if (std::strcmp(p.filters[i].column, name) == 0) return p.filters[i].value;
    return "<none>";
  }
};
