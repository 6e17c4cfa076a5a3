// Client text against the SQLite hub: a quoted value, a table name and a
// second statement never change what is run.
#include <unistd.h>

#include <fstream>

#include "FixtureHub.h"
#include "EngineFixture.h"
#include "yhb_backend.h"

namespace {

const char kDescription[] = R"json({
 "hubs": [{"name": "HUB_A", "node": "node_a", "address": "ip:127.0.0.1[1918]", "attributes": {"112": 1}}],
 "users": [{"name": "alice", "password": "secret"}],
 "tables": [{"name": "K.T",
   "columns": ["A CHAR(8) NOT NULL", "N INTEGER", "U CHAR(8)"],
   "rows": [["x", 1, "u"], ["y", 2, "v"]]}]
})json";

class InjectionTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    std::string error;
    ASSERT_TRUE(fixture.WriteAndUse(kDescription, "wsqleng", &error)) << error;
    folder = fixture.folder();
    hub = std::make_unique<WSQL_Hub>("HUB_A", "soap", "HUB_A", nullptr);
  }
  void TearDown() override {
    EngineTest::TearDown();
    EXPECT_TRUE(fixture.Remove());
  }
  // Runs the request; the status of Start or Fetch and the body.
  int run(Parms& parms, std::string* body, const char* action = "") {
    MemoryHttpRequest http("");
    WSQL_Request r(hub.get(), &http);
    int rc = r.InitReq(&parms.p, action);
    if (rc == 0) rc = r.Start();
    if (rc == 0) rc = r.Fetch(action);
    r.Done(rc);
    *body = http.getResponse() != nullptr ? http.getResponse()->getData() : "";
    return rc;
  }
  int rows() {
    Parms all;
    all.p.name = "K.T";
    std::string body;
    EXPECT_EQ(0, run(all, &body));
    int n = 0;
    for (size_t at = body.find("<ROW>"); at != std::string::npos; at = body.find("<ROW>", at + 1)) ++n;
    return n;
  }
  FixtureHub fixture;
  std::string folder;
};

TEST_F(InjectionTest, QuotedFilterValueMatchesNoRow) {
  ASSERT_EQ(2, rows());
  struct {
    const char* value;
    int rows;
  } cases[] = {{"x", 1}, {"x\" OR \"1\"=\"1", 0}, {"x' OR '1'='1", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    Parms parms;
    parms.p.name = "K.T";
    parms.p.filterCount = 1;
    parms.p.filters[0] = {"A", "EQ", c.value, 0};
    std::string body;
    ASSERT_EQ(0, run(parms, &body));
    int n = 0;
    for (size_t at = body.find("<ROW>"); at != std::string::npos; at = body.find("<ROW>", at + 1)) ++n;
    EXPECT_EQ(c.rows, n) << body;
  }
}

TEST_F(InjectionTest, TableNameWithAStatementIsRefused) {
  Parms parms;
  parms.p.name = "T; DELETE FROM X";
  parms.p.columnCount = 1;
  parms.p.columns[0] = "A";
  std::string body;
  EXPECT_EQ(5, run(parms, &body));
  Parms del;
  del.p.name = "K.T; DELETE FROM K.T";
  del.p.filterCount = 1;
  del.p.filters[0] = {"A", "EQ", "x", 0};
  EXPECT_EQ(5, run(del, &body, "delete"));
  EXPECT_EQ(2, rows());
}

TEST_F(InjectionTest, ClientSqlWithASecondStatementIsRefusedByTheHub) {
  Parms parms;
  parms.p.name = "K.T";
  parms.p.sql = "SELECT A FROM K.T; DELETE FROM K.T";
  std::string body;
  EXPECT_NE(0, run(parms, &body));
  EXPECT_EQ(2, rows());
}

}  // namespace
