// Registration and removal of applications through the hub port.
#include <gtest/gtest.h>

#include <memory>

#include "DCHserver.h"
#include "agentSettings.h"
#include "hubTestKit.h"

using namespace hubtest;

namespace {

// Each test gets its own hub on a port from freePort(), plus one TCP peer acting as the provider;
// an unused port of 0 stops the test before anything is built.
class RegisterTest : public ::testing::Test {
 protected:
  // Settings are reset before the hub is made, and the peer connects only after
  // waitForReady(10000) has returned 0, so no test starts against a hub that is not up.
  void SetUp() override {
    resetAgentSettings();
    port = freePort();
    ASSERT_NE(port, 0);
    env.setUp(port);
    hub = std::make_unique<DCHserver>();
    ASSERT_EQ(hub->waitForReady(10000), 0);
    peer = std::make_unique<TcpPeer>(port);
  }
  // Teardown runs in the reverse order of SetUp: the peer finishes and closes first, then the hub,
  // and the transport environment goes last.
  void TearDown() override {
    if (peer) lastExchange(*peer);
    peer.reset();
    hub.reset();
    env.tearDown();
  }
  // A failed send is recorded as a test failure, but the reply is still read, so the returned
  // status may belong to no request.
  int32_t request(const std::string& bytes) {
    EXPECT_TRUE(peer->send(bytes));
    return statusOf(peer->reply());
  }
  uint16_t port = 0;
  TransportEnv env;
  std::unique_ptr<DCHserver> hub;
  std::unique_ptr<TcpPeer> peer;
};

TEST_F(RegisterTest, TheExampleApplicationYieldsItsThreeTexts) {
  ASSERT_EQ(request(registration("myapp", "My app", kMyAppGroups)), 0);
  // The texts are read where the agent reads them: a data client asks the
  // hub, which answers on its dispatcher's thread (the name in any case).
  UdpPeer client(port);
  // The application was registered as "myapp" but every text carries "MYAPP", so the hub keeps
  // names in upper case.
  const struct {
    uint16_t type;
    const char* text;
  } cases[] = {
      {DCH_dc_getAppl, "MYAPP,G1,P,60,APIS:G2,K,0,APIS:;"},
      {DCH_dc_getAttrInfo, "G1,@HOST,D,32:LOAD,A,4:;G2,$ID,S,2:;"},
      {DCH_dc_getApplHelp, "My app,G1,Group one,HOST,Host, , ,LOAD,Load, , :G2,Group two,ID,Id, , :;"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    ASSERT_TRUE(client.send(definitionRequest(c.type, "MYAPP")));
    EXPECT_EQ(fieldText(client.datagram(), DCH_infoText), c.text);
  }
}

TEST_F(RegisterTest, StatusesOfRegistration) {
  ASSERT_EQ(request(registration("MYAPP", "My app", kMyAppGroups)), 0);
  // Again: 1, texts replaced, a second placeholder per group.
  EXPECT_EQ(request(registration("MYAPP", "Changed", kMyAppGroups)), 1);
  applSpaceEntry* e = hub->getBuckets()->searchApplSpaceNames("MYAPP");
  ASSERT_NE(e, nullptr);
  // Two groups from kMyAppGroups over two registrations give 4 elements.
  EXPECT_EQ(e->getNoOfElements(), 4);
  EXPECT_EQ(std::string(e->getApplHelp()).substr(0, 8), "Changed,");
  EXPECT_EQ(request(registration("DUPAPP", "h", {kMyAppGroups[0], kMyAppGroups[0]})), DCH_STATUS_DUPLICATE_GROUP);
  // A registration with no groups is refused, and so are names of 2 and of 21 characters, while
  // "MYAPP" with 5 is accepted.
  EXPECT_EQ(request(registration("NOGROUPS", "h", {})), -1);
  EXPECT_EQ(request(registration("AB", "h", kMyAppGroups)), -1);
  EXPECT_EQ(request(registration(std::string(21, 'A'), "h", kMyAppGroups)), -1);
  Group badLength = kMyAppGroups[0];
  // A length of 0 in a group's register text refuses the whole registration.
  badLength.reg = "X,D,0, , ,h;";
  EXPECT_EQ(request(registration("BADLEN", "h", {badLength})), -1);
  // Fields out of order count as missing.
  Message swapped;
  swapped.request(DCH_dp_register).text(DCH_helpText, "h").text(DCH_applName, "ORDER");
  EXPECT_EQ(request(swapped.bytes()), -1);
}

TEST_F(RegisterTest, TheGroupLimitRefusesTheNextGroup) {
  // readAgentSettings takes the limit at the time it is called, so the variable can be unset right
  // after the request without changing this hub.
  setenv("YQZA_MAX_ATTRGROUPS_PER_APPL", "2", 1);
  readAgentSettings();
  std::vector<Group> three = {kMyAppGroups[0], kMyAppGroups[1], kMyAppGroups[0]};
  three[2].name = "G3";
  EXPECT_EQ(request(registration("LIMITED", "h", three)), -1);
  unsetenv("YQZA_MAX_ATTRGROUPS_PER_APPL");
  // The groups before the limit stay as placeholders without texts.
  applSpaceEntry* e = hub->getBuckets()->searchApplSpaceNames("LIMITED");
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->getNoOfElements(), 2);
  EXPECT_EQ(e->getApplInfo(), nullptr);
}

TEST_F(RegisterTest, UnregisterRemovesTheApplicationUnlessOnline) {
  ASSERT_EQ(request(registration("MYAPP", "My app", kMyAppGroups)), 0);
  const uint32_t h = hub->getBuckets()->getHandle("MYAPP", "G1", "MYAPP_0");
  ASSERT_NE(h, 0u);
  // A placeholder handle is forced online directly in the registry, so no provider connection is
  // needed for the unregister to meet an online source.
  hub->getBuckets()->markOnline(h, 0);
  const std::string unregister = Message().request(DCH_dp_unregister).text(DCH_applName, "myapp").bytes();
  EXPECT_EQ(request(unregister), DCH_STATUS_SOURCE_ONLINE);
  hub->getBuckets()->markOffline(h);
  EXPECT_EQ(request(unregister), 0);
  // The application is already gone, so a second unregister answers -1, as does a request that
  // carries no name at all.
  EXPECT_EQ(request(unregister), -1);
  EXPECT_EQ(request(Message().request(DCH_dp_unregister).bytes()), -1);
}

}  // namespace
