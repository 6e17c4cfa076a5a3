// Shared set-up of the meta-request suites: the suite's attribute files as
// the process catalog, an SQLite hub with a DEMO.DISK table, a query user
// and an update user, a web-service folder in a temporary folder that is
// also the current folder, and a helper that posts a SOAP text through the
// in-memory request double.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "MemoryHttpRequest.h"
#include "WSQL_Catalog.h"
#include "WSQL_Host.h"
#include "WSQL_Hub.h"
#include "WSQL_Server.h"
#include "WSQL_SoapRequest.h"
#include "qkv1.h"
#include "yhb.h"
#include "yhb_backend.h"

namespace fs = std::filesystem;

// The attribute folder must be set before the first getAttributeCatalog call; the static makes
// that one call for the whole process, and every later call returns the same catalog.
inline WSQL_Catalog* metaCatalog() {
  static WSQL_Catalog* catalog = [] {
    setenv("QY_ATTRLIB", META_FIXTURES "/attrlib", 1);
    return getAttributeCatalog();
  }();
  return catalog;
}

inline std::string envelope(const std::string& body) {
  return "<?xml version=\"1.0\"?><SOAP-ENV:Envelope "
         "xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\"><SOAP-ENV:Body>" +
         body + "</SOAP-ENV:Body></SOAP-ENV:Envelope>";
}
inline std::string logon(const char* user, const char* password) {
  return std::string("<userid>") + user + "</userid><password>" + password + "</password>";
}
// A QY_Get of DEMO.DISK as the query user, wrapped in a request element.
inline std::string getRequest(const std::string& filter = "") {
  return "<request><QY_Get><table>DEMO.DISK</table>" + filter + logon("quser", "qpw") +
         "</QY_Get></request>";
}
// The search restarts one character after each hit, so overlapping matches are counted: "aa"
// occurs twice in "aaa".
inline int countOf(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}
// Reads the file in binary mode; a file that cannot be opened gives an empty string.
inline std::string readAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// What one post returned: status, reply body, fault string and detail (each empty when none), and
// whether the fault was marked as the client's.
struct Posted {
  int status = 0;
  std::string body;
  std::string fault;
  std::string detail;
  bool clientFault = false;
};

class MetaTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(nullptr, metaCatalog());
    ASSERT_NE(nullptr, metaCatalog()->GetTable("DEMO.DISK"));
    char pattern[] = "/tmp/wsqlmetaXXXXXX";
    ASSERT_NE(nullptr, mkdtemp(pattern));
    // The root holds the hub files and the snapshot files; its HTML subfolder becomes the
    // web-service folder through YSZ_DIRECTORY and WSQL_FixDirectory.
    root = pattern;
    web = root / "HTML";
    fs::create_directory(web);
    old = fs::current_path();
    // Work is done in the root folder, so files written to the current folder land where the tests
    // read them and are removed with it.
    fs::current_path(root);
    setenv("YSZ_DIRECTORY", web.c_str(), 1);
    WSQL_FixDirectory();
    // Attribute 112 = 0 gives this hub validation mode 1, as the request tests show.
    std::ofstream(root / "hub.json") << R"json({
 "hubs": [{"name": "HUB_A", "node": "node_a", "address": "ip:127.0.0.1[1918]", "attributes": {"112": 0}}],
 "users": [{"name": "quser", "password": "qpw"}, {"name": "wuser", "password": "wpw"}],
 "tables": [
  {"name": "DEMO.DISK", "columns": ["DISKNAME CHAR(32)", "PCTUSED INTEGER", "MOUNTPT CHAR(64)"],
   "rows": [["d1", 10, "/"], ["d2", 95, "/var"]]}]
})json";
    std::string command = std::string(YHB_PYTHON) + " " + YHB_FIXTURE_WRITER + " " +
                          (root / "hub.json").string() + " " + (root / "hub.db").string();
    // An external script turns the JSON description into the SQLite file that the back end then
    // opens.
    ASSERT_EQ(0, std::system(command.c_str()));
    std::string error;
    auto sqlite = YHB_OpenSqliteBackend((root / "hub.db").string(), &error);
    ASSERT_TRUE(sqlite) << error;
    YHB_SetBackend(sqlite);
    WSQL_SetHostContext(nullptr, false);
    // Only the query user may query and only the update user may update this hub.
    hub = std::make_unique<WSQL_Hub>("HUB_A", "soap", "HUB_A", nullptr);
    hub->setQueryUsers(users({"quser"}));
    hub->setUpdateUsers(users({"wuser"}));
  }
  void TearDown() override {
    hub.reset();
    YHB_SetBackend(nullptr);
    WSQL_SetHostContext(nullptr, false);
    QKV1_ClearTestClock();
    // The old folder is restored before the temporary folder is removed, so the process is never
    // left in a deleted folder.
    fs::current_path(old);
    fs::remove_all(root);
    unsetenv("YSZ_DIRECTORY");
  }
  static websvc::LinkedList* users(std::initializer_list<const char*> names) {
    auto* list = new websvc::LinkedList();
    for (const char* n : names) list->AppendEntry(strdup(n));
    return list;
  }

  Posted post(const std::string& body) {
    const std::string text = envelope(body);
    MemoryHttpRequest http("", "POST", text);
    // A fixed client address, so the requests don't depend on a live connection.
    http.client = "127.0.0.1:40001";
    Posted out;
    out.status = WSQL_ParsePostRequest(&http, hub.get());
    out.body = http.body;
    if (http.getFaultString() != nullptr) out.fault = http.getFaultString();
    if (http.getFaultDetail() != nullptr) out.detail = http.getFaultDetail();
    // clientFault is true when the request's error flags include the client flag.
    out.clientFault = (http.getErrorFlags() & WSQL_CLIENT_FLAG) != 0;
    return out;
  }
  void writeWebFile(const std::string& name, const std::string& text) {
    std::ofstream(web / name, std::ios::binary) << text;
  }
  // The names in the web-service folder and the temporary folder.
  std::string listing() const {
    std::string out;
    // The names are joined with blanks in iteration order, so the listing is only compared with
    // another listing of the same folders.
    for (const fs::path& d : {root, web})
      for (const auto& e : fs::directory_iterator(d)) out += e.path().filename().string() + " ";
    return out;
  }

  fs::path root, web, old;
  std::unique_ptr<WSQL_Hub> hub;
};
