// Take-action requests end to end: providers that wait for actions and
// clients that submit them and wait for results, talking to a real hub on a
// free loopback port.
#include <gtest/gtest.h>

#include <memory>

#include "DCHserver.h"
#include "agentSettings.h"
#include "fakeAgentRegistry.h"
#include "hubTestKit.h"

using namespace hubtest;

namespace {

// Defaults form an accepted type-1 action for node PROV:QZ, so each test changes only the fields
// it checks.
struct Action {
  int16_t type = 1;
  std::string owner = "Sit_A";
  std::string node = "PROV:QZ";
  std::string subnode = "PROV:QZ";
  std::string name = "restart";
  int32_t id = 1;
  int16_t utf8 = 0;
  std::string parms;  // empty: no field 304
};

// The 0x2080 request of an action (field 304 only with parameters).
std::string actionRequest(const Action& a) {
  Message m;
  m.request(DCH_dc_provideAction)
      .int16(DCH_actionType, a.type)
      .text(DCH_actionOwner, a.owner)
      .text(DCH_sourceName, a.node)
      .text(DCH_sourceName, a.subnode)
      .text(DCH_actionName, a.name)
      .int32(DCH_actionID, a.id)
      .int16(DCH_actionUTF8, a.utf8);
  // With parms empty the field is omitted, giving a 7-field message instead of 8.
  if (!a.parms.empty()) m.text(DCH_actionParms, a.parms);
  return m.bytes();
}

std::string waitForAction(int16_t type, const std::string& source) {
  // A provider registers for one action type and one source; the hub answers with a status.
  return Message().request(DCH_dp_waitForAction).int16(DCH_actionType, type).text(DCH_sourceName, source).bytes();
}

class ActionRequestsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    port = freePort();
    ASSERT_NE(port, 0);
    env.setUp(port);
    QTR1_SetMasks("dchub=0xD0");
    // StatusesWhenNoProviderWaits switches the demand report setting, so both SetUp and TearDown
    // put it back to 'N' for the next test.
    setDemandReport('N');
  }
  void TearDown() override {
    hub.reset();
    setDemandReport('N');
    // Clears the switch set by the TRAPEMIT test so no later test starts a hub with it.
    unsetenv("YQZA_DCH_TRAPEMIT");
    env.tearDown();
  }
  void startHub(dchAgentRegistry* agent = nullptr) {
    // agent may be null; only the RULESTOP and RULESTART tests pass a fakeAgentRegistry.
    hub = std::make_unique<DCHserver>(agent);
    ASSERT_EQ(hub->waitForReady(10000), 0);
  }
  // The result of the next call of a hub function (its exit event).
  int resultOf(const std::string& function) {
    // For "DCHserver::dc_provideAction" a trace line "...DCHserver::dc_provideAction: Exit,
    // result=-1" gives atoi("-1") = -1.
    const std::string marker = function + ": Exit, result=";
    for (int i = 0; i < 1000; ++i) {
      for (auto& l : QTR1_TakeFullLines()) lines.push_back(l);
      // used survives between calls, so each call consumes the next exit line and never matches
      // one returned earlier; new lines are polled for up to 1000 × 10 ms.
      for (; used < lines.size(); ++used) {
        const size_t at = lines[used].find(marker);
        if (at != std::string::npos) return atoi(lines[used++].c_str() + at + marker.size());
      }
      usleep(10000);
    }
    ADD_FAILURE() << "no exit of " << function;
    // INT32_MIN matches no expected status, so the caller's check fails as well.
    return INT32_MIN;
  }
  int submit(UdpPeer& client, const Action& a) {
    EXPECT_TRUE(client.send(actionRequest(a)));
    // The submitter never gets a reply, so the status can only be read from the hub's exit trace.
    return resultOf("DCHserver::dc_provideAction");
  }
  int traced(const std::string& text) {
    for (auto& l : QTR1_TakeFullLines()) lines.push_back(l);
    // Counts over every line collected so far, including those already consumed by resultOf.
    return countTrace(lines, text);
  }
  // Whether the table took an add record since the last call: a result
  // record for no action is put behind it, so the take never waits.
  bool recordedAction() {
    actionTable* table = hub->getActionList();
    // Queues a result record for an ID no test uses. If the first take returns 1 it took that
    // result record, so no add record was waiting; otherwise it took an add record and the second
    // take must then be the result.
    EXPECT_EQ(table->recordActionResults(-12345, 0, nullptr), 0);
    if (updateActionTable(table) == 1) return false;
    EXPECT_EQ(updateActionTable(table), 1);
    return true;
  }
  static int32_t idOf(const std::string& message) {
    for (const auto& f : fieldsOf(message))
      if (f.code == DCH_actionID) return f.asInt32();
    return -1;
  }
  // Registers `provider` as waiting for actions of type 1 for `source`.
  static bool waiting(UdpPeer& provider, const std::string& source = "PROV") {
    // A UDP provider gets its registration status back as a datagram.
    return provider.send(waitForAction(1, source)) && statusOf(provider.datagram()) == 0;
  }
  // One provider waits for each source; the action sent to each node, with
  // IDs from firstId on, reaches its own provider or nobody (answer -1).
  struct Delivery {
    std::string source;
    std::string node;
    bool delivered;
  };
  // Every provider registers before any action is sent, so each action is matched against all
  // waiters; IDs firstId + i tell which action a provider got.
  void expectDeliveries(const std::vector<Delivery>& cases, int32_t firstId) {
    std::vector<std::unique_ptr<UdpPeer>> providers;
    for (const Delivery& c : cases) {
      providers.push_back(std::make_unique<UdpPeer>(port));
      ASSERT_TRUE(waiting(*providers.back(), c.source)) << c.source;
    }
    UdpPeer client(port);
    for (size_t i = 0; i < cases.size(); ++i) {
      Action a;
      a.node = cases[i].node;
      a.id = firstId + static_cast<int32_t>(i);
      EXPECT_EQ(submit(client, a), cases[i].delivered ? 0 : -1) << cases[i].node;
    }
    for (size_t i = 0; i < cases.size(); ++i) {
      // A delivery may take up to 5 s; proving that nothing arrived needs only a short 200 ms
      // wait.
      const std::string got = providers[i]->datagram(cases[i].delivered ? 5000 : 200);
      if (cases[i].delivered) {
        EXPECT_EQ(idOf(got), firstId + static_cast<int32_t>(i)) << cases[i].node;
      } else {
        EXPECT_TRUE(got.empty()) << cases[i].node;
      }
    }
  }

  uint16_t port = 0;
  TransportEnv env;
  std::unique_ptr<DCHserver> hub;
  std::vector<std::string> lines;
  size_t used = 0;
};

TEST_F(ActionRequestsTest, TheActionMessageReachesAWaitingProviderWithItsFieldsInOrder) {
  startHub();
  TcpPeer provider(port);
  ASSERT_TRUE(provider.send(waitForAction(1, "PROV")));
  ASSERT_EQ(statusOf(provider.reply()), 0);

  UdpPeer client(port);
  Action a;
  a.id = 42;
  a.utf8 = 1;
  a.parms = "-k now";
  EXPECT_EQ(submit(client, a), 0);
  // The forwarded message carries one source field, the node, although the client sent node and
  // subnode.
  const std::string msg = provider.reply();
  ASSERT_FALSE(msg.empty());
  // The length in the message header must equal the bytes actually received.
  EXPECT_EQ(YQZ0_MessageLength(msg.data()), msg.size());
  const auto f = fieldsOf(msg);
  ASSERT_EQ(f.size(), 8u);
  const int codes[] = {DCH_requestType, DCH_actionType, DCH_actionOwner, DCH_sourceName,
                       DCH_actionName,  DCH_actionID,   DCH_actionUTF8,  DCH_actionParms};
  for (size_t i = 0; i < 8; ++i) EXPECT_EQ(f[i].code, codes[i]) << i;
  EXPECT_EQ(YQZ0_FieldInt16(f[0].value.data()), 0x1060);
  EXPECT_EQ(YQZ0_FieldInt16(f[1].value.data()), 1);
  EXPECT_EQ(f[2].value, "Sit_A");
  EXPECT_EQ(f[3].value, "PROV:QZ");
  EXPECT_EQ(f[4].value, "restart");
  EXPECT_EQ(f[5].asInt32(), 42);
  EXPECT_EQ(YQZ0_FieldInt16(f[6].value.data()), 1);
  EXPECT_EQ(f[7].value, "-k now");

  // Without parameters there is no field 304.
  a.parms.clear();
  a.id = 43;
  EXPECT_EQ(submit(client, a), 0);
  const auto g = fieldsOf(provider.reply());
  ASSERT_EQ(g.size(), 7u);
  EXPECT_EQ(g[5].asInt32(), 43);
}

// first registers twice on the same connection; the second registration must replace the first, so
// each connection still receives each action once.
TEST_F(ActionRequestsTest, OneWaiterPerConnectionTypeAndSource) {
  startHub();
  TcpPeer first(port), second(port);
  for (TcpPeer* p : {&first, &first, &second}) {
    ASSERT_TRUE(p->send(waitForAction(1, "PROV")));
    ASSERT_EQ(statusOf(p->reply()), 0);
  }
  UdpPeer client(port);
  for (int32_t id : {1, 2}) {
    Action a;
    a.id = id;
    EXPECT_EQ(submit(client, a), 0);
  }
  // A second waiter on the first connection would deliver action 1 twice.
  for (TcpPeer* p : {&first, &second}) {
    EXPECT_EQ(idOf(p->reply()), 1);
    EXPECT_EQ(idOf(p->reply()), 2);
  }
}

TEST_F(ActionRequestsTest, ProviderRegistrationRefusals) {
  startHub();
  UdpPeer provider(port);
  // Status 1 answers a missing field and -1 a value out of range: no type gives 1, types 6 and 0
  // give -1, type 5 without a source gives 1, and type 5 with a source is accepted.
  struct Case {
    std::string request;
    int32_t status;
  } cases[] = {
      {Message().request(DCH_dp_waitForAction).bytes(), 1},
      {Message().request(DCH_dp_waitForAction).int16(DCH_actionType, 6).bytes(), -1},
      {Message().request(DCH_dp_waitForAction).int16(DCH_actionType, 0).text(DCH_sourceName, "P").bytes(), -1},
      {Message().request(DCH_dp_waitForAction).int16(DCH_actionType, 5).bytes(), 1},
      {waitForAction(5, "P"), 0},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(provider.send(c.request));
    EXPECT_EQ(statusOf(provider.datagram()), c.status);
  }
}

// Which waiters an action's node reaches, by the host-name rules.
TEST_F(ActionRequestsTest, HostNameAndSuffixRules) {
  startHub();
  const std::string host21 = "LONGHOSTNAME_ABCDEFGH";
  // host21 is 21 characters, so node32 is 21 + 1 + 10 = 32; node31 is 20 + 1 + 10 = 31.
  const std::string node32 = host21 + ":" + std::string(10, 'Q');
  const std::string host20 = "OTHERHOSTNAME_ABCDEF";
  const std::string node31 = host20 + ":" + std::string(10, 'Q');
  ASSERT_EQ(node32.size(), 32u);
  ASSERT_EQ(node31.size(), 31u);
  // The host is the text before the first colon: HOSTBX is not HOSTB, while HOSTC:QZ:extra reaches
  // HOSTC. Only a 32-character node may match the end of a longer source such as
  // XY_LONGHOSTNAME_ABCDEFGH.
  expectDeliveries(
      {
          {"HOSTA", "HOSTA:QZ", true},
          {"HOSTB", "HOSTBX:QZ", false},
          {"HOSTC", "HOSTC:QZ:extra", true},
          {"XY_" + host21, node32, true},   // a node that may have been cut: suffix match
          {"ZW_" + host20, node31, false},  // not cut: exact match only
      },
      100);
  // ActionID 101 is the second case, firstId 100 + 1, the HOSTBX node nobody waits for.
  EXPECT_GT(traced("Did not find a waitlist object to process request for ActionID[101]"), 0);
}

TEST_F(ActionRequestsTest, SourceNamesTakeTheInstanceName) {
  // Set before the hub starts, so every registration below is stored with the instance name.
  ASSERT_NE(YQZ0_UpdateProductSpec(YQZ2_INSTANCE_NAME, "LONGINSTANCENAME"), 0);
  startHub();
  const std::string long35(35, 'S');
  const std::string combined40 = "LONGINSTANCENAME_" + long35;
  // "LONGINSTANCENAME_" (17) plus 35 characters is 52, and the last 32 are all 'S', so the stored
  // name keeps none of the instance name.
  const std::string stored40 = combined40.substr(combined40.size() - 32);
  // A 32-character node whose instance part was cut.
  const std::string cutNode = "LONGINST_P5:" + std::string(20, 'Q');
  ASSERT_EQ(cutNode.size(), 32u);
  // Sources as registered, before the hub adds the instance name.
  expectDeliveries(
      {
          {"P1", "LONGINSTANCENAME_P1:QZ", true},
          {"P2", "P2:QZ", false},
          {"LONGINSTANCENAME_P3", "LONGINSTANCENAME_P3:QZ", true},
          {long35, stored40 + ":QZ", true},
          {"P5", cutNode, true},
      },
      200);
  // The line keepSourceRight traces after cutting the prefixed long35 source.
  EXPECT_GT(traced("Warning: SourceName now equals <" + stored40 + ">"), 0);
}

TEST_F(ActionRequestsTest, ANodeWithoutHostReachesNobodyButIsRecorded) {
  startHub();
  UdpPeer provider(port);
  ASSERT_TRUE(waiting(provider));
  UdpPeer client(port);
  Action a;
  a.node = "PROV";
  // A node without a colon has no host part, so no waiter matches and the status is -1, yet the
  // type-1 action is still recorded below.
  EXPECT_EQ(submit(client, a), -1);
  EXPECT_GT(traced("Error: HostName could not be resolved from actionName<PROV>"), 0);
  EXPECT_TRUE(recordedAction());
  EXPECT_TRUE(provider.datagram(200).empty());

  // Other action types are not recorded.
  a.type = 3;
  a.node = "PROV:QZ";
  EXPECT_EQ(submit(client, a), -1);
  EXPECT_FALSE(recordedAction());
}

TEST_F(ActionRequestsTest, TrapEmitIsRecordedOnlyWithItsSwitchButAlwaysForwarded) {
  // First run without the variable, then with it; resetEnvVariables makes the hub read the
  // environment again, and hub.reset ends each run so the next startHub builds a fresh hub.
  for (const char* setting : {"", "y"}) {
    SCOPED_TRACE(setting);
    if (setting[0]) setenv("YQZA_DCH_TRAPEMIT", setting, 1);
    ipcSock::resetEnvVariables();
    startHub();
    UdpPeer provider(port);
    ASSERT_TRUE(waiting(provider));
    UdpPeer client(port);
    Action a;
    a.name = "TRAPEMIT";
    EXPECT_EQ(submit(client, a), 0);
    EXPECT_EQ(idOf(provider.datagram()), 1);
    // The action reaches the provider in both runs, but the table records it only when the switch
    // is set.
    EXPECT_EQ(recordedAction(), setting[0] != '\0');
    hub.reset();
  }
}

TEST_F(ActionRequestsTest, FieldRefusals) {
  startHub();
  UdpPeer provider(port);
  ASSERT_TRUE(waiting(provider));
  UdpPeer client(port);

  // Every field at its limit is accepted.
  Action full;
  full.owner = std::string(64, 'o');
  // The limits are owner 64, node 70 ("PROV:" 5 + 65), subnode 32, name 256 and parms 1024; each
  // case below adds one character to one of them.
  full.node = "PROV:" + std::string(65, 'n');
  full.subnode = std::string(32, 's');
  full.name = std::string(256, 'a');
  full.parms = std::string(1024, 'p');
  EXPECT_EQ(submit(client, full), 0);
  EXPECT_EQ(fieldsOf(provider.datagram()).size(), 8u);

  struct Case {
    const char* what;
    std::string request;
    int status;
  };
  auto longer = [&](std::string Action::*field, size_t n) {
    Action a = full;
    (a.*field).append(n, 'x');
    return actionRequest(a);
  };
  // Every field except the UTF-8 flag, which the hub treats as missing (status 1).
  const std::string noUtf8 = Message()
                                 .request(DCH_dc_provideAction)
                                 .int16(DCH_actionType, 1)
                                 .text(DCH_actionOwner, "o")
                                 .text(DCH_sourceName, "PROV:QZ")
                                 .text(DCH_sourceName, "s")
                                 .text(DCH_actionName, "n")
                                 .int32(DCH_actionID, 1)
                                 .bytes();
  const Case cases[] = {
      {"no fields", Message().request(DCH_dc_provideAction).bytes(), 1},
      {"type 6 alone", Message().request(DCH_dc_provideAction).int16(DCH_actionType, 6).bytes(), -1},
      {"type 0", Message().request(DCH_dc_provideAction).int16(DCH_actionType, 0).text(DCH_actionOwner, "o").bytes(),
       -1},
      {"no owner", Message().request(DCH_dc_provideAction).int16(DCH_actionType, 1).bytes(), 1},
      {"owner 65", longer(&Action::owner, 1), -1},
      {"node 71", longer(&Action::node, 1), -1},
      {"subnode 33", longer(&Action::subnode, 1), -1},
      {"name 257", longer(&Action::name, 1), -1},
      {"parms 1025", longer(&Action::parms, 1), -1},
      {"no UTF-8 flag", noUtf8, 1},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(client.send(c.request));
    EXPECT_EQ(resultOf("DCHserver::dc_provideAction"), c.status) << c.what;
  }
  EXPECT_GT(traced("Error: actionType 6 not supported"), 0);
  EXPECT_GT(traced("Error: actionParms length 1025 > 1024"), 0);
  // None of the refused requests may reach the waiting provider.
  EXPECT_TRUE(provider.datagram(200).empty());
}

TEST_F(ActionRequestsTest, StatusesWhenNoProviderWaits) {
  startHub();
  UdpPeer client(port);
  // With no waiting provider, RULESTART and RULESTOP give 9 with demand report 'N' and 8 with 'Y';
  // another action gives 8 with an empty owner and -1 otherwise, whatever the demand setting.
  struct Case {
    const char* name;
    const char* owner;
    char demand;
    int status;
  } cases[] = {
      {"RULESTART", "Sit_A", 'N', 9}, {"RULESTART", "Sit_A", 'Y', 8}, {"RULESTOP", "Sit_A", 'N', 9},
      {"RULESTOP", "Sit_A", 'Y', 8},  {"restart", "", 'N', 8},        {"restart", "Sit_A", 'N', -1},
      {"restart", "Sit_A", 'Y', -1},
  };
  int32_t id = 1;
  for (const Case& c : cases) {
    setDemandReport(c.demand);
    Action a;
    a.name = c.name;
    a.owner = c.owner;
    a.id = id++;
    EXPECT_EQ(submit(client, a), c.status) << c.name << " owner <" << c.owner << "> demand " << c.demand;
  }
  // ActionID 1 is the first case, RULESTART with demand 'N'.
  EXPECT_GT(traced("Did not find a waitlist object to process RULESTART request for ActionID[1]"), 0);
}

TEST_F(ActionRequestsTest, NothingIsSentBackToTheSubmitter) {
  startHub();
  UdpPeer client(port);
  Action a;  // no provider waits: status -1, still no reply
  ASSERT_TRUE(client.send(actionRequest(a)));
  ASSERT_TRUE(client.send(Message().request(DCH_dc_waitForActionResults).int32(DCH_actionID, 9).bytes()));
  // The first datagram is the answer to the status question.
  const auto f = fieldsOf(client.datagram());
  ASSERT_EQ(f.size(), 1u);
  EXPECT_EQ(f[0].code, DCH_status);
  // Status 1 is the answer to the results question; the -1 of the action before it never reaches
  // the client.
  EXPECT_EQ(f[0].asInt32(), 1);
  EXPECT_TRUE(client.datagram(200).empty());
}

// The waiters ask about ID 7 but receive the results for IDs 8 and 9, so every result goes to
// every waiter whatever its ID.
TEST_F(ActionRequestsTest, ResultsReachEveryResultWaiterIn257Bytes) {
  startHub();
  UdpPeer first(port), second(port);
  for (UdpPeer* c : {&first, &second}) {
    ASSERT_TRUE(c->send(Message().request(DCH_dc_waitForActionResults).int32(DCH_actionID, 7).bytes()));
    EXPECT_EQ(statusOf(c->datagram()), 1);
  }
  TcpPeer provider(port);
  const std::string text(300, 'r');
  ASSERT_TRUE(provider.send(Message()
                                .request(DCH_dp_provideActionResults)
                                .int32(DCH_actionID, 8)
                                .int32(DCH_status, 0)
                                .text(DCH_actionResult, text)
                                .bytes()));
  EXPECT_EQ(statusOf(provider.reply()), 0);
  for (UdpPeer* c : {&first, &second}) {
    const auto f = fieldsOf(c->datagram());
    ASSERT_EQ(f.size(), 1u);
    EXPECT_EQ(f[0].code, DCH_status);
    // 300 characters of text are cut to 256 and followed by one NUL, 257 bytes in all.
    EXPECT_EQ(f[0].value, std::string(256, 'r') + std::string(1, '\0'));
  }
  // A result without text: 257 NUL bytes, and the waiters stay.
  ASSERT_TRUE(provider.send(
      Message().request(DCH_dp_provideActionResults).int32(DCH_actionID, 9).int32(DCH_status, 4).bytes()));
  EXPECT_EQ(statusOf(provider.reply()), 0);
  for (UdpPeer* c : {&first, &second}) {
    const auto f = fieldsOf(c->datagram());
    ASSERT_EQ(f.size(), 1u);
    // The second result reaches both clients, which shows the first delivery left them registered.
    EXPECT_EQ(f[0].value, std::string(257, '\0'));
  }
  // Missing fields.
  ASSERT_TRUE(provider.send(Message().request(DCH_dp_provideActionResults).int32(DCH_actionID, 9).bytes()));
  // A missing status and a message with no fields both give status 1.
  EXPECT_EQ(statusOf(provider.reply()), 1);
  ASSERT_TRUE(provider.send(Message().request(DCH_dp_provideActionResults).bytes()));
  EXPECT_EQ(statusOf(provider.reply()), 1);
}

TEST_F(ActionRequestsTest, AStatusQuestionWithoutActionIdIsRefused) {
  startHub();
  UdpPeer client(port);
  ASSERT_TRUE(client.send(Message().request(DCH_dc_waitForActionResults).bytes()));
  EXPECT_EQ(statusOf(client.datagram()), -1);
  EXPECT_GT(traced("Error: DCH_actionID missing"), 0);
}

TEST_F(ActionRequestsTest, RuleStopDropsTheSituationsAtomicValues) {
  fakeAgentRegistry agent;
  agent.situationsWithValues = {"Sit_A", "Sit_B"};
  startHub(&agent);
  UdpPeer client(port);
  Action a;
  a.type = 2;
  a.name = "RULESTOP";
  EXPECT_EQ(submit(client, a), 9);
  // RULESTOP from owner Sit_A asks the registry only about Sit_A and drops only its values; Sit_B
  // keeps its own. Status 9 comes from the empty waitlist with demand 'N'.
  EXPECT_EQ(agent.asked, std::set<std::string>{"Sit_A"});
  EXPECT_EQ(agent.situationsWithValues, std::set<std::string>{"Sit_B"});
  EXPECT_GT(traced("Removing atomic event list for situation <Sit_A>"), 0);
  // The hub holds the pointer to the local agent, so it is destroyed before agent leaves scope
  // rather than in TearDown.
  hub.reset();
}

TEST_F(ActionRequestsTest, OnlyRuleStopTouchesTheSituations) {
  fakeAgentRegistry agent;
  agent.situationsWithValues = {"Sit_A"};
  startHub(&agent);
  UdpPeer client(port);
  Action a;
  a.type = 2;
  a.name = "RULESTART";
  submit(client, a);
  EXPECT_TRUE(agent.asked.empty());
  EXPECT_EQ(agent.situationsWithValues, std::set<std::string>{"Sit_A"});
  hub.reset();
}

TEST_F(ActionRequestsTest, ABurstOfActionsDoesNotStallTheDispatcher) {
  startHub();
  UdpPeer provider(port);
  ASSERT_TRUE(waiting(provider));
  UdpPeer client(port);
  // Nobody reads the action buffer: the reporting thread is not running.
  for (int32_t id = 1; id <= 50; ++id) {
    Action a;
    a.id = id;
    a.parms = "-u bob PASSWORD=hunter2";
    ASSERT_TRUE(client.send(actionRequest(a)));
  }
  // Another request is still answered; a stalled dispatcher never would.
  TcpPeer other(port);
  ASSERT_TRUE(other.send(waitForAction(1, "OTHER")));
  EXPECT_EQ(statusOf(other.reply(5000)), 0);
  // Dropping table records does not stop forwarding: all 50 actions reach the provider in ID
  // order.
  for (int32_t id = 1; id <= 50; ++id) EXPECT_EQ(idOf(provider.datagram()), id);
  EXPECT_EQ(hub->getActionList()->getDroppedRecords(), 50u - ACTION_BUFFER_MAX);
  EXPECT_EQ(traced("dropped: the action buffer is full"), 50 - ACTION_BUFFER_MAX);
  EXPECT_EQ(traced("hunter2"), 0);
  // The trace keeps the parameters only up to "PASSWORD=".
  EXPECT_GT(traced("actionParms <-u bob PASSWORD=>"), 0);
}

}  // namespace

TEST_F(ActionRequestsTest, HexDumpsLeaveOutMessagesThatCarryASecret) {
  // Turns on every trace mask so the hub writes hex dumps of the messages.
  QTR1_SetMasks("*=0xFF");
  startHub();
  UdpPeer provider(port);
  ASSERT_TRUE(waiting(provider));
  UdpPeer client(port);
  Action a;
  a.id = 7;
  // A lowercase keyword, which must be left out of the dumps just as the uppercase one is.
  a.parms = "-u bob password=hunter2";
  ASSERT_EQ(submit(client, a), 0);
  EXPECT_EQ(idOf(provider.datagram()), 7);
  hub.reset();
  for (auto& l : QTR1_TakeFullLines()) lines.push_back(l);
  // A dump spreads a text over 16-byte lines: join their printable columns.
  std::string dumped;
  int dumps = 0;
  for (const std::string& l : lines) {
    EXPECT_EQ(l.find("hunter2"), std::string::npos) << l;
    if (l.find("Dump of") != std::string::npos) ++dumps;
    const size_t open = l.find(" |");
    // The part between " |" and the closing "|" is the printable column; joining these across
    // lines also catches a value split between two dump lines.
    if (open != std::string::npos && l.back() == '|') dumped += l.substr(open + 2, l.size() - open - 3);
  }
  EXPECT_GT(dumps, 0);  // the provider's own request is dumped
  EXPECT_EQ(dumped.find("hunter2"), std::string::npos);
  EXPECT_GE(traced("left out: the message carries a take-action secret"), 2);  // received and forwarded
}
