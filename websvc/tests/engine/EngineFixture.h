// Shared set-up of the engine suites: a hub over the recording back end and
// catalog tables added to the process catalog.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "MemoryHttpRequest.h"
#include "RecordingBackend.h"
#include "WSQL_Catalog.h"
#include "WSQL_Host.h"
#include "WSQL_Hub.h"
#include "WSQL_HubCache.h"
#include "WSQL_Request.h"
#include "qkv1.h"

// Builds a catalog column with a type code and scale. The caller passes it to a table through
// addColumn.
inline WSQL_Column* makeColumn(const char* name, const char* attr, int type, int scale = 0) {
  auto* c = new WSQL_Column(name, attr, 0);
  c->setType(type);
  c->setScale(scale);
  return c;
}

// Tables of the process catalog used by the suites (added once).
inline void addEngineTables() {
  // The process catalog lives for the whole run, so the tables are added only on the first call
  // and never twice.
  static bool done = false;
  if (done) return;
  done = true;
  // Points the attribute library at a missing folder before the catalog is first built, so the
  // suites see only the tables added here.
  setenv("QY_ATTRLIB", "/nonexistent-attrlib", 1);
  WSQL_Catalog* catalog = getAttributeCatalog();
  ASSERT_NE(nullptr, catalog);
  auto* t = new WSQL_Table("K.T", "Ktab", "K.atr");
  t->addColumn(makeColumn("A", "Attr_A", 452));
  t->addColumn(makeColumn("N", "Num", 496));
  t->addColumn(makeColumn("U", "Uni", 1022));
  catalog->AddTable(t);
  auto* h = new WSQL_Table("Q9SRV.TSITDESC", "Situations", "Q9SRV.atr");
  h->addColumn(makeColumn("SITNAME", "Name", 452));
  catalog->AddTable(h);
  auto* a = new WSQL_Table("APP1.DISK", "Disk", "APP1.atr");
  a->addColumn(makeColumn("NAME", "Name", 452));
  catalog->AddTable(a);
}

// A zeroed parsed record whose texts live as long as the record.
struct Parms {
  // Zeroing leaves every count at 0 and every text pointer null, so each fill sets only what its
  // case needs.
  Parms() { std::memset(&p, 0, sizeof(p)); }
  WSQL_RequestParms p;
  void user(const char* id, const char* pw = "secret") {
    // Copies at most 16 bytes. A shorter id keeps its terminator from the zeroed record.
    std::memcpy(p.userid, id, std::min<size_t>(std::strlen(id), 16));
    std::memcpy(p.password, pw, std::min<size_t>(std::strlen(pw), 16));
  }
};

class EngineTest : public ::testing::Test {
 protected:
  // Default user settings, faults and the host context are reset before each test, so one test's
  // state does not reach the next.
  void SetUp() override {
    addEngineTables();
    unsetenv("YHB_DEFAULT_USER");
    unsetenv("YHB_DEFAULT_PASSWORD");
    YHB_ReloadSettings();
    YHB_ClearFaults();
    WSQL_SetHostContext(nullptr, false);
    backend = std::make_shared<RecordingBackend>();
    backend->addUser("alice", "secret");
    // The back end is installed and HUB_A registered before the hub object is created, so the hub
    // finds them.
    YHB_SetBackend(backend);
    YHB_HubInfo info;
    info.name = "HUB_A";
    info.node = "node_a";
    info.address = "ip:127.0.0.1[1918]";
    info.attributes = {{100, 600}, {103, 600}, {11, 1}, {12, 1}, {112, 1}, {108, 1}, {110, 1}, {111, 1}};
    backend->addHub(info);
    hub = std::make_unique<WSQL_Hub>("HUB_A", "soap", "HUB_A", nullptr);
    hub->setServerPath("ip:127.0.0.1[1918]", "node_a");
  }
  void TearDown() override {
    // The hub is released before its back end is removed.
    hub.reset();
    YHB_SetBackend(nullptr);
    YHB_ClearFaults();
    QKV1_ClearTestClock();
  }

  std::shared_ptr<RecordingBackend> backend;
  std::unique_ptr<WSQL_Hub> hub;
};
