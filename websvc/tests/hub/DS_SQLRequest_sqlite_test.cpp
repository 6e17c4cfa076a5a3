// Hub SQL access against the SQLite hub: bound values never become SQL,
// transactions change the table, the hosted local path reaches the hub.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>

#include "FixtureHub.h"
#include "DS_SQLRequest.h"
#include "WSQL_Host.h"
#include "WSQL_Hub.h"
#include "yhb_backend.h"
#include "yhb_host.h"

namespace {

const char kDescription[] = R"json({
 "hubs": [{"name": "HUB_A", "node": "node_a", "address": "ip:127.0.0.1[1918]", "attributes": {"112": 1}}],
 "users": [{"name": "alice", "password": "secret"}],
 "tables": [{"name": "Q9SRV.TNODELST",
   "columns": ["NODE CHAR(8) NOT NULL", "NODETYPE CHAR(1)", "NODELIST CHAR(32) NOT NULL"],
   "rows": [["n1", "M", "*ALL"], ["n2", "V", "*ALL"]]}]
})json";

class SqliteAccessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(fixture.WriteAndUse(kDescription, "wsqlhub", &error)) << error;
    folder = fixture.folder();
    WSQL_SetHostContext(nullptr, false);
    hub = std::make_unique<WSQL_Hub>("HUB_A", "soap", "HUB_A", nullptr);
  }
  void TearDown() override {
    hub.reset();
    YHB_SetBackend(nullptr);
    EXPECT_TRUE(fixture.Remove());
  }

  // The NODE values of the rows the select returns for `value` bound to its marker.
  std::vector<std::string> nodesFor(const char* sql, const char* value) {
    DS_SQLSelect s(hub.get(), sql);
    s.shareHubPath();
    EXPECT_EQ(YHB_OK, s.login(0));
    EXPECT_EQ(YHB_OK, s.create());
    if (value) {
      EXPECT_EQ(YHB_OK, s.setInputValue(0, value));
    }
    EXPECT_EQ(YHB_OK, s.open());
    std::vector<std::string> nodes;
    int rc;
    while ((rc = s.fetch()) == YHB_OK) {
      const YHB_Entry& e = s.getRowDescriptor()->entry[0];
      std::string node(reinterpret_cast<const char*>(e.data), e.length);
      nodes.push_back(node.substr(0, node.find_last_not_of(' ') + 1));
    }
    EXPECT_EQ(YHB_NO_MORE_ROWS, rc);
    EXPECT_EQ(YHB_OK, s.close());
    return nodes;
  }

  FixtureHub fixture;
  std::string folder;
  std::unique_ptr<WSQL_Hub> hub;
};

TEST_F(SqliteAccessTest, BoundValueMatchesNoRow) {
  const char sql[] = "SELECT NODE FROM Q9SRV.TNODELST WHERE NODELIST = ?";
  EXPECT_TRUE(nodesFor(sql, "x\" OR \"1\"=\"1").empty());
  EXPECT_TRUE(nodesFor(sql, "x' OR '1'='1").empty());
  EXPECT_EQ((std::vector<std::string>{"n1", "n2"}), nodesFor(sql, "*ALL"));
}

TEST_F(SqliteAccessTest, TransactionsChangeTheTable) {
  DS_SQLTransaction insert(hub.get(), "INSERT INTO Q9SRV.TNODELST AT (\"*HUB\") ( NODE,NODETYPE,NODELIST) VALUES( ?, ?, ? )");
  insert.shareHubPath();
  ASSERT_EQ(YHB_OK, insert.login(0));
  ASSERT_EQ(YHB_OK, insert.create());
  ASSERT_EQ(YHB_OK, insert.setInputValue(0, "n3"));
  ASSERT_EQ(YHB_OK, insert.setInputValue(1, "M"));
  ASSERT_EQ(YHB_OK, insert.setInputValue(2, "*ALL"));
  ASSERT_EQ(YHB_OK, insert.executeTransaction());
  EXPECT_EQ(2, insert.getState());
  EXPECT_EQ((std::vector<std::string>{"n1", "n2", "n3"}),
            nodesFor("SELECT NODE FROM Q9SRV.TNODELST WHERE NODELIST = ?", "*ALL"));
  DS_SQLTransaction refused(hub.get(), "DELETE FROM Q9SRV.TNODELST; DELETE FROM Q9SRV.TNODELST");
  refused.shareHubPath();
  ASSERT_EQ(YHB_OK, refused.login(0));
  EXPECT_EQ(YHB_SQL_ERROR, refused.create());
  EXPECT_EQ(3u, nodesFor("SELECT NODE FROM Q9SRV.TNODELST", nullptr).size());
}

TEST_F(SqliteAccessTest, OwnLogonAgainstTheUserTable) {
  struct Case {
    const char* user;
    const char* password;
    int status;
  } cases[] = {{"alice", "secret", YHB_OK}, {"alice", "Secret", YHB_WRONG_PASSWORD}, {"eve", "secret", YHB_UNKNOWN_USER}};
  for (const Case& c : cases) {
    DS_SQLSelect s(hub.get(), nullptr);
    YHB_Logon* l = s.getLogon();
    std::memset(l, ' ', sizeof(*l));
    std::memcpy(l->userid, c.user, std::strlen(c.user));
    std::memcpy(l->password, c.password, std::strlen(c.password));
    EXPECT_EQ(c.status, s.login(1)) << c.user << "/" << c.password;
  }
}

TEST_F(SqliteAccessTest, HostedLocalPathReachesTheSameHub) {
  YHB_FakeHost host;
  host.flags = 0x110;
  host.localHub = "node_a";
  host.zhxName = "HUB_A";
  host.validate = "YES";
  YHB_InstallFakeHost(host);
  uint32_t arg = 0;
  unsigned char* context = nullptr;
  ASSERT_EQ(0, _ctx1ab.attach(&arg, &context, 0));
  WSQL_SetHostContext(context, _ctx1ab.settingIs("VALIDATE", "YES") == 1);
  hub = std::make_unique<WSQL_Hub>("HUB_A", "soap", "node_a", nullptr);
  hub->setServerPath("", "node_a");
  EXPECT_STREQ("QY/DS:{SERVER=SRVR01 USER=YSZ}", hub->getServerPath());
  EXPECT_EQ(3, hub->getValidate());
  EXPECT_TRUE(hub->isCompatible());
  EXPECT_EQ((std::vector<std::string>{"n1", "n2"}),
            nodesFor("SELECT NODE FROM Q9SRV.TNODELST WHERE NODELIST = ?", "*ALL"));
  WSQL_SetHostContext(nullptr, false);
  YHB_RemoveFakeHost();
}

}  // namespace
