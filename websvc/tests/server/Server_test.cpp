/*
 * Starts the whole server the way a host would, by running yszstart with a zeroed anchor on a
 * std::thread, and talks to it over real HTTP on YWE1_ListenPort. A test writes the hub file,
 * calls start, and waits with waitForHub until each hub serves its marker file. It then checks
 * routing, hub properties or published names, and ends with stop, which expects yszstop to return
 * within a minute and leave no hub list and no listen port. Hosted tests install a fake host
 * first; TearDown stops any server still running and removes that host.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "RawHttp.h"
#include "ServerFixture.h"
#include "WSQL_Host.h"
#include "WSQL_Listeners.h"
#include "WSQL_Server.h"
#include "yhb_host.h"
#include "ywe1.h"

namespace {

// A single-line HUB element for a hub file.
std::string hubElement(const std::string& name, const std::string& service, const std::string& alias) {
  return "<HUB><ZHX_Name>" + name + "</ZHX_Name><Service_Name>" + service + "</Service_Name><Alias>" + alias +
         "</Alias></HUB>\n";
}

// Runs yszstart with an anchor on a thread of its own, as a host would.
class ServerTest : public WebDirTest {
 protected:
  void SetUp() override {
    WebDirTest::SetUp();
    // A start writes the history meta-file into the working folder.
    char here[4096];
    ASSERT_NE(nullptr, getcwd(here, sizeof(here)));
    // The previous working folder is kept so TearDown can return to it before root is removed.
    oldCwd = here;
    ASSERT_EQ(0, chdir(root.c_str()));
    memset(&anchor, 0, sizeof(anchor));
    anchor.mode = 1;
    writeFile(path("default.htm"), "default page");
  }
  void TearDown() override {
    if (server.joinable()) {
      (void)yszstop(&anchor);
      server.join();
    }
    YHB_RemoveFakeHost();
    unsetenv("YSZ_SERVICETITLE");
    unsetenv("YWE_SERVICEPOINT");
    if (!oldCwd.empty()) {
      EXPECT_EQ(0, chdir(oldCwd.c_str()));
    }
    WebDirTest::TearDown();
  }

  // parm picks the start mode, and the tests show that upper and lower case both work. ended is
  // set only once yszstart has returned.
  void start(const char* parm) {
    strcpy(anchor.parm, parm);
    server = std::thread([this] {
      (void)yszstart(&anchor);
      ended = true;
    });
  }
  // Waits until the hub with service name `service` answers its own file.
  void waitForHub(const std::string& service) {
    // Each hub gets a marker file whose content is its service name, so a reply with that body
    // proves the hub's path is being served.
    writeFile(path("marker-" + service + ".txt"), service);
    // Up to 6000 tries 10 ms apart, about a minute; the port reads 0 until a listener is up.
    for (int i = 0; i < 6000; ++i) {
      if (YWE1_ListenPort() != 0) {
        rawhttp::Connection c(YWE1_ListenPort());
        if (c.ok() && c.send(rawhttp::get("/" + service + "/marker-" + service + ".txt")) && c.read().body == service)
          return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    FAIL() << "hub " << service << " does not answer";
  }
  rawhttp::Reply get(const std::string& target) {
    rawhttp::Connection c(YWE1_ListenPort());
    c.send(rawhttp::get(target));
    return c.read();
  }
  // The first hub in the running list whose service name matches exactly, or null.
  WSQL_Hub* hubWithService(const char* service) {
    for (WSQL_Hub* h : hubsOf(WSQL_GetHubList()))
      if (strcmp(h->getServiceName(), service) == 0) return h;
    return nullptr;
  }
  void stop() {
    auto begun = std::chrono::steady_clock::now();
    EXPECT_EQ(0, yszstop(&anchor));
    server.join();
    EXPECT_TRUE(ended.load());
    // Not the 120-second wait of a termination that is never posted.
    EXPECT_LT(std::chrono::steady_clock::now() - begun, std::chrono::seconds(60));
    EXPECT_EQ(nullptr, WSQL_GetHubList());
    EXPECT_EQ(0, YWE1_ListenPort());
  }

  WSQL_Anchor anchor;
  std::thread server;
  std::atomic<bool> ended{false};
  std::string oldCwd;
};

// Test mode serves every listed hub under its lower-cased service name and routes each request by
// its method and first parameter.
TEST_F(ServerTest, TestModeServesEveryHubAndRoutesByQuery) {
  writeFile(path("yszxhubs.xml"),
            "<ENTERPRISE>\n" + hubElement("H1", "s1", "a1") + hubElement("H2", "S2", "a2") + "</ENTERPRISE>\n");
  start("TEST");
  waitForHub("s1");
  waitForHub("s2");
  // A first parameter whose name begins with "action" goes to the form parser.
  rawhttp::Reply r = get("/s1/?actionx=1");
  EXPECT_EQ(400, r.status);
  EXPECT_NE(std::string::npos, r.body.find("Error 400"));
  // "action" as the second parameter: a file request.
  r = get("/s1/?a=1&action=start");
  EXPECT_EQ(200, r.status);
  EXPECT_EQ("default page", r.body);
  // A post goes to the SOAP parser (which finds no hub to contact here).
  {
    rawhttp::Connection c(YWE1_ListenPort());
    c.send(rawhttp::post("/s2/", ""));
    r = c.read();
    EXPECT_EQ(200, r.status);
    EXPECT_EQ("text/xml; charset=utf-8", r.header("content-type"));
    EXPECT_NE(std::string::npos, r.body.find("<SOAP-ENV:Fault>\n<faultcode>SOAP-ENV:Client</faultcode>")) << r.body;
  }
  // A hub added at run time listens at once.
  writeFile(path("yszxhubs.xml"), "<ENTERPRISE>\n</ENTERPRISE>\n");
  ASSERT_EQ(0, WSQL_Add_New_Hub("H3", "s3", "a3", nullptr));
  waitForHub("s3");
  EXPECT_NE(nullptr, WSQL_Find_Hub("A3"));
  stop();
}

TEST_F(ServerTest, TestModeWithoutHubFileServesTheDefaultHub) {
  start("test");
  waitForHub("websql");
  WSQL_Hub* hub = hubWithService("websql");
  ASSERT_NE(nullptr, hub);
  // Without a hub file or a task name, the default websql hub is named after 127.0.0.1.
  EXPECT_STREQ("ip:#127.0.0.1", hub->getName());
  stop();
}

// The _ms suffix of YWE_SERVICEPOINT becomes _zhx in the published name, and a title of *
// publishes no title.
TEST_F(ServerTest, PublishedNameAndTitle) {
  writeFile(path("yszxhubs.xml"), "<ENTERPRISE>" + hubElement("H1", "s1", "a1") + "</ENTERPRISE>");
  setenv("YSZ_SERVICETITLE", "*", 1);
  setenv("YWE_SERVICEPOINT", "point_ms", 1);
  start("test");
  waitForHub("s1");
  void* entity = WSQL_HubEntity(hubWithService("s1"));
  ASSERT_NE(nullptr, entity);
  EXPECT_STREQ("point_zhx", YWE1_PublishedName(entity));
  EXPECT_EQ(nullptr, YWE1_PublishedTitle(entity));
  stop();
}

// The name is YWE_SERVICEPOINT with a trailing _ms removed, or the host's name when the variable
// is unset, then _ and YSZ_SERVICEID or zhx. An abc_msx keeps its suffix, and an empty point gives
// zhx alone.
TEST(ServiceName, FromTheServicePointOrTheHostsName) {
  char host[256];
  ASSERT_EQ(0, gethostname(host, sizeof(host)));
  struct Case {
    const char* point;  // null: unset
    const char* id;
    std::string expected;
  } cases[] = {
      {nullptr, nullptr, std::string(host) + "_zhx"},
      {"abc_ms", nullptr, "abc_zhx"},
      {"abc_msx", nullptr, "abc_msx_zhx"},
      {"abc", "id", "abc_id"},
      {"", nullptr, "zhx"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    if (c.point != nullptr) setenv("YWE_SERVICEPOINT", c.point, 1); else unsetenv("YWE_SERVICEPOINT");
    if (c.id != nullptr) setenv("YSZ_SERVICEID", c.id, 1); else unsetenv("YSZ_SERVICEID");
    char name[256];
    WSQL_BuildServiceName(name, sizeof(name));
    EXPECT_EQ(c.expected, name);
  }
  unsetenv("YSZ_SERVICEID");
  // 250 characters and the three of "zhx" do not leave room: the host's name.
  setenv("YWE_SERVICEPOINT", std::string(250, 'p').c_str(), 1);
  char name[256];
  WSQL_BuildServiceName(name, sizeof(name));
  EXPECT_EQ(std::string(host) + "_zhx", name);
  // One character shorter, the service point itself is used.
  setenv("YWE_SERVICEPOINT", std::string(249, 'p').c_str(), 1);
  WSQL_BuildServiceName(name, sizeof(name));
  EXPECT_EQ(std::string(249, 'p') + "_zhx", name);
  unsetenv("YWE_SERVICEPOINT");
}

// Stopping with no list or with an empty one returns 2.
TEST_F(ServerTest, StoppingWithAnEmptyHubListGivesTwo) {
  ASSERT_EQ(nullptr, WSQL_GetHubList());
  EXPECT_EQ(2, WSQL_YWE_StopServer());
  websvc::LinkedList empty(nullptr);
  // empty lives on the stack, so the running list is set back to null before the test ends, and
  // the stop is reset for later tests.
  WSQL_SetHubList(&empty);
  EXPECT_EQ(2, WSQL_YWE_StopServer());
  WSQL_SetHubList(nullptr);
  WSQL_YWE_ResetStop();
}

// A stop signalled before yszstart makes the start return without building a hub list, and the
// anchor's termination value becomes 1 within 5 seconds.
TEST_F(ServerTest, AStopBeforeTheStartEndsTheServerAtOnce) {
  writeFile(path("yszxhubs.xml"), "<ENTERPRISE>" + hubElement("H1", "s1", "a1") + "</ENTERPRISE>");
  (void)WSQL_YWE_StopServer();  // a stop signal that came early
  start("test");
  server.join();
  EXPECT_TRUE(ended.load());
  EXPECT_EQ(nullptr, WSQL_GetHubList());
  uint32_t value = 0;
  EXPECT_EQ(0, waitForTermination(&anchor, &value, time(nullptr) + 5));
  EXPECT_EQ(1u, value);
}

// The fake host's local hub and zhx names make a hosted start add a local hub with service soap
// beside the listed hubs. The test expects its server path, a validate value of 3, compatibility,
// the HOSTED and VALIDATE flags without LOCAL_LISTED, and a cleared host context after the stop.
TEST_F(ServerTest, HostedStartAddsTheLocalHub) {
  YHB_FakeHost host;
  host.flags = 0x110;
  host.localHub = "local_node";
  host.zhxName = "ip:#127.0.0.1[1918]";
  host.validate = "YES";
  YHB_InstallFakeHost(host);
  writeFile(path("yszxhubs.xml"), "<ENTERPRISE>" + hubElement("H1", "s1", "a1") + "</ENTERPRISE>");
  start("start");
  waitForHub("soap");
  waitForHub("s1");
  WSQL_Hub* local = hubWithService("soap");
  ASSERT_NE(nullptr, local);
  EXPECT_STREQ("local_node", local->getAlias());
  EXPECT_STREQ("ip:#127.0.0.1[1918]", local->getName());
  EXPECT_STREQ("QY/DS:{SERVER=SRVR01 USER=YSZ}", local->getServerPath());
  EXPECT_EQ(3, local->getValidate());
  EXPECT_TRUE(local->isCompatible());
  stop();
  EXPECT_EQ(WSQL_HOSTED | WSQL_VALIDATE, anchor.flags & (WSQL_HOSTED | WSQL_VALIDATE | WSQL_LOCAL_LISTED));
  EXPECT_EQ(nullptr, WSQL_GetHostContext());
}

// When the hub file already lists the alias SOAP, no local hub is added, LOCAL_LISTED is set, and
// the listed hub serves soap.
TEST_F(ServerTest, HostedWithTheSoapHubListedAddsNoLocalHub) {
  YHB_FakeHost host;
  host.localHub = "local_node";
  host.zhxName = "ZHX";
  YHB_InstallFakeHost(host);
  writeFile(path("yszxhubs.xml"), "<ENTERPRISE>" + hubElement("H1", "other", "SOAP") + "</ENTERPRISE>");
  start("START");
  waitForHub("soap");
  ASSERT_EQ(1u, hubsOf(WSQL_GetHubList()).size());
  EXPECT_STREQ("H1", hubsOf(WSQL_GetHubList())[0]->getName());
  stop();
  EXPECT_EQ(WSQL_HOSTED | WSQL_LOCAL_LISTED, anchor.flags & (WSQL_HOSTED | WSQL_VALIDATE | WSQL_LOCAL_LISTED));
}

// No fake host is installed, so the hosted start fails: yszstart returns on its own, without the
// HOSTED flag and without a hub list.
TEST_F(ServerTest, AFailedAttachStartsNothing) {
  start("START");
  server.join();
  EXPECT_TRUE(ended.load());
  EXPECT_EQ(0u, anchor.flags & WSQL_HOSTED);
  EXPECT_EQ(nullptr, WSQL_GetHubList());
}

}  // namespace
