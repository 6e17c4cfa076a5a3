// Action reporting end to end: a provider registers the hub's own
// application with its "DPLOG" and "ACTION" groups; once a DPLOG source is
// online the hub reports every automation action and its result as ACTION
// rows over its own port, and a data client waiting on QAGENT/ACTION
// receives them.
#include <gtest/gtest.h>

#include <map>
#include <memory>

#include "DCHserver.h"
#include "agentSettings.h"
#include "hubTestKit.h"
#include "vuvi.h"

using namespace hubtest;

namespace {

// The attributes of ACTION rows, in register order.
const char* const kColumns[] = {"Action_Type",   "Action_Owner",  "Action_Node", "Action_Name", "Action_Parms",
                                "Action_Status", "Action_Result", "Action_ID",   "Action_Time"};

// Registers application QAGENT with the groups DPLOG and ACTION; the ACTION attribute list gives
// each column's name, type and length in the same order as kColumns, which rowOf relies on.
std::string registration() {
  const std::string actionRegister =
      "Action_Type,D,16, , ,Type;Action_Owner,D,64, , ,Owner;Action_Node,D,32, , ,Node;"
      "Action_Name,D,256, , ,Name;Action_Parms,D,1024, , ,Parms;Action_Status,D,32, , ,Status;"
      "Action_Result,D,256, , ,Result;Action_ID,C,4, , ,ID;Action_Time,D,16, , ,Time;";
  return hubtest::registration("QAGENT", "agent",
                               {{"DPLOG", "log", "P", 60, "APIS", "N", "Msg,D,64, , ,Msg;"},
                                {"ACTION", "actions", "E", 60, "APIS", "Y", actionRegister}});
}

// The values of a provider data record by attribute, "" when not a record.
std::map<std::string, std::string> rowOf(const std::string& record) {
  std::map<std::string, std::string> row;
  const auto f = fieldsOf(record);
  // A data record is the source-name field, one other field, then one field per column (2 + 9 =
  // 11). A status-only reply or any other shape gives an empty map, so the caller's ASSERT_FALSE
  // fails instead of reading the wrong fields.
  if (f.size() != 2 + sizeof kColumns / sizeof kColumns[0] || f[0].code != DCH_sourceName) return row;
  for (size_t i = 0; i < sizeof kColumns / sizeof kColumns[0]; ++i) row[kColumns[i]] = f[i + 2].value;
  return row;
}

std::string trimmed(std::string s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.pop_back();
  return s;
}

class ActionReportingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    resetAgentSettings();
    port = freePort();
    ASSERT_NE(port, 0);
    env.setUp(port);
    ASSERT_EQ(DCH_api_init(), 0);  // the reporting threads use the hub's port
    QTR1_SetMasks("dchub=0x90,vuvi=0x90");
    hub = std::make_unique<DCHserver>();
    ASSERT_EQ(hub->waitForReady(10000), 0);
    provider = std::make_unique<TcpPeer>(port);
  }
  void TearDown() override {
    if (provider) lastExchange(*provider);
    provider.reset();
    hub.reset();
    env.tearDown();
    DCH_api_destroy();  // the next use reads the settings again
  }
  int32_t request(const std::string& bytes) {
    EXPECT_TRUE(provider->send(bytes));
    // Each provider request is answered on the same TCP connection, and the test's result is the
    // status field of that reply.
    return statusOf(provider->reply());
  }
  void bringDplogOnline() {
    ASSERT_EQ(request(registration()), 0);
    ASSERT_EQ(request(Message()
                          .request(DCH_dp_online)
                          .text(DCH_applName, "QAGENT")
                          .text(DCH_attrGroup, "DPLOG")
                          .text(DCH_sourceName, "SRC1")
                          .bytes()),
              0);
    // The action table's handle stays 0 until its reporting thread is online with the hub, so poll
    // for up to 1000 × 10 ms = 10 s; rows for actions submitted earlier would not reach the
    // waiter.
    for (int i = 0; i < 1000 && hub->getActionList()->getHandle() == 0; ++i) usleep(10000);
    ASSERT_NE(hub->getActionList()->getHandle(), 0u);
  }
  // A type-1 action from node NOBODY:QZ; the same text is sent as node and subnode.
  std::string submit(int32_t id, const std::string& parms) {
    return Message()
        .request(DCH_dc_provideAction)
        .int16(DCH_actionType, 1)
        .text(DCH_actionOwner, "Restart_Sit")
        .text(DCH_sourceName, "NOBODY:QZ")
        .text(DCH_sourceName, "NOBODY:QZ")
        .text(DCH_actionName, "restart")
        .int32(DCH_actionID, id)
        .int16(DCH_actionUTF8, 0)
        .text(DCH_actionParms, parms)
        .bytes();
  }

  uint16_t port = 0;
  TransportEnv env;
  std::unique_ptr<DCHserver> hub;
  std::unique_ptr<TcpPeer> provider;
};

TEST_F(ActionReportingTest, ANewActionAndItsResultReachTheActionDataWaiter) {
  bringDplogOnline();
  // Separate sockets: rows only waits for ACTION data, so every datagram it reads is a row and not
  // an answer to the submitter.
  UdpPeer rows(port), client(port);
  ASSERT_TRUE(rows.send(Message()
                            .request(DCH_dc_waitOnData)
                            .text(DCH_applName, "QAGENT")
                            .text(DCH_attrGroup, "ACTION")
                            .int32(DCH_status, 1)
                            .bytes()));
  // The parameters hold a password value and a LOGONID keyword, and the row must keep only the
  // text up to "PASSWORD=".
  ASSERT_TRUE(client.send(submit(4, "-u bob PASSWORD=hunter2 LOGONID=x")));

  auto added = rowOf(rows.datagram());
  ASSERT_FALSE(added.empty());
  // Action type 1 is reported as AUTOMATION, and before any result arrives the status is UNKNOWN.
  EXPECT_EQ(trimmed(added["Action_Type"]), "AUTOMATION");
  EXPECT_EQ(trimmed(added["Action_Owner"]), "Restart_Sit");
  EXPECT_EQ(trimmed(added["Action_Node"]), "NOBODY:QZ");
  EXPECT_EQ(trimmed(added["Action_Parms"]), "-u bob PASSWORD=");
  EXPECT_EQ(trimmed(added["Action_Status"]), "UNKNOWN");
  EXPECT_EQ(YQZ0_FieldInt32(added["Action_ID"].data()), 4);
  EXPECT_EQ(trimmed(added["Action_Time"]).size(), 16u);

  // A result for ID 4 with status 0 on the provider connection produces a second row for the same
  // ID, now with status SUCCESS and the result text.
  ASSERT_EQ(request(Message()
                        .request(DCH_dp_provideActionResults)
                        .int32(DCH_actionID, 4)
                        .int32(DCH_status, 0)
                        .text(DCH_actionResult, "restarted")
                        .bytes()),
            0);
  auto result = rowOf(rows.datagram());
  ASSERT_FALSE(result.empty());
  EXPECT_EQ(trimmed(result["Action_Status"]), "SUCCESS");
  EXPECT_EQ(trimmed(result["Action_Result"]), "restarted");
  EXPECT_EQ(YQZ0_FieldInt32(result["Action_ID"].data()), 4);

  std::vector<std::string> seen;
  // Drains the trace collected under SetUp's masks; neither the password value nor the LOGONID
  // keyword may appear in any line.
  for (auto& l : QTR1_TakeLines()) seen.push_back(l);
  EXPECT_EQ(countTrace(seen, "hunter2"), 0);
  EXPECT_EQ(countTrace(seen, "LOGONID"), 0);
}

}  // namespace
