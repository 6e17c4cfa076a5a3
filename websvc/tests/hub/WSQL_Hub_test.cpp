// The hub object: names, access classes, server paths (NCS and hosted) and
// the drop of the shared path after communication failures.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "DS_SQLRequest.h"
#include "RecordingBackend.h"
#include "WSQL_Host.h"
#include "WSQL_Hub.h"
#include "yhb_host.h"

namespace {

// Builds a list of strdup copies of the names; the list is handed to the hub and is not freed
// here.
websvc::LinkedList* users(std::initializer_list<const char*> names) {
  auto* list = new websvc::LinkedList();
  for (const char* n : names) EXPECT_EQ(0, list->AppendEntry(strdup(n)));
  return list;
}

TEST(WSQL_Hub, NamesAreCopiedWithPortAndLowerCaseService) {
  WSQL_Hub plain("HUB_A", "WebSQL", "alias1", nullptr);
  EXPECT_STREQ("HUB_A", plain.getName());
  // The service name is stored in lower case; a port given to the constructor is appended to the
  // name in brackets, as the second hub shows.
  EXPECT_STREQ("websql", plain.getServiceName());
  EXPECT_STREQ("alias1", plain.getAlias());
  // A new hub has no server path, validation mode 0 and is not compatible.
  EXPECT_EQ(nullptr, plain.getServerPath());
  EXPECT_EQ(0, plain.getValidate());
  EXPECT_FALSE(plain.isCompatible());
  WSQL_Hub withPort("HUB_A", "S", "a", "1918");
  EXPECT_STREQ("HUB_A[1918]", withPort.getName());
}

TEST(WSQL_Hub, VerifyUserByAccessLists) {
  enum Lists { kNone, kQueryOnly, kUpdateOnly, kBoth };
  struct Case {
    Lists lists;
    const char* user;
    int expected;
  } cases[] = {
      {kNone, "anyone", WSQL_USER_UPDATE},      {kNone, nullptr, WSQL_USER_UPDATE},
      {kQueryOnly, "reader", WSQL_USER_QUERY},  {kQueryOnly, "stranger", WSQL_USER_NONE},
      {kQueryOnly, nullptr, WSQL_USER_NONE},    {kUpdateOnly, "writer", WSQL_USER_UPDATE},
      {kUpdateOnly, "reader", WSQL_USER_NONE},  {kBoth, "writer", WSQL_USER_UPDATE},
      {kBoth, "reader", WSQL_USER_QUERY},       {kBoth, "Reader", WSQL_USER_NONE},  // case-sensitive
      {kBoth, "read", WSQL_USER_NONE},          {kBoth, "both", WSQL_USER_UPDATE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("lists ") + std::to_string(c.lists) + " user " + (c.user ? c.user : "(none)"));
    WSQL_Hub hub("H", "s", "a", nullptr);
    // Kinds 1 and 3 install the query list, and kinds 2 and 3 the update list.
    if (c.lists == kQueryOnly || c.lists == kBoth) hub.setQueryUsers(users({"reader", "both"}));
    if (c.lists == kUpdateOnly || c.lists == kBoth) hub.setUpdateUsers(users({"writer", "both"}));
    EXPECT_EQ(c.expected, hub.verifyUser(c.user));
  }
}

TEST(WSQL_Hub, SixteenCharacterUserIdWithoutTerminator) {
  WSQL_Hub hub("H", "s", "a", nullptr);
  // A 16-character entry and a 17-character entry with the same first 16 characters.
  hub.setQueryUsers(users({"ABCDEFGHIJKLMNOP", "ABCDEFGHIJKLMNOPQ"}));
  char field[20];
  std::memcpy(field, "ABCDEFGHIJKLMNOPQRS", 20);  // the next field follows at once
  // The user id is read as a 16-byte field, so the 16-character entry matches although the bytes
  // go on without a terminator; the 17-character entry alone does not match.
  EXPECT_EQ(WSQL_USER_QUERY, hub.verifyUser(field));
  WSQL_Hub longOnly("H", "s", "a", nullptr);
  longOnly.setQueryUsers(users({"ABCDEFGHIJKLMNOPQ"}));
  EXPECT_EQ(WSQL_USER_NONE, longOnly.verifyUser(field));
}

TEST(WSQL_Hub, NcsServerPath) {
  WSQL_SetHostContext(nullptr, false);
  WSQL_Hub hub("HUB_A", "s", "a", nullptr);
  const char expected[] = "NCS:{SOCKET=ip:127.0.0.1[1918]} QY/DS:{SERVER=SRVR01 USER=YSZ TERMPATH=INVOWNER OWNER=YSZ}";
  // The return value is the length of the built path, not counting the terminator.
  EXPECT_EQ(static_cast<int>(sizeof(expected) - 1), hub.setServerPath("ip:127.0.0.1[1918]", "node_a"));
  EXPECT_STREQ(expected, hub.getServerPath());
  EXPECT_STREQ("node_a", hub.getHubNode());
  // Building the server path alone does not set the validation mode.
  EXPECT_EQ(0, hub.getValidate());
}

TEST(WSQL_Hub, LocalServerPathWhenHosted) {
  struct Case {
    const char* validate;
    uint32_t flags;
    const char* node;
    bool local;
    int expectedValidate;
    bool compatible;
  } cases[] = {
      {"YES", 0x110, "LOCAL_HUB", true, 3, true},
      {"NO", 0x110, "LOCAL_HUB", true, 1, true},
      {"NO", 0x100, "LOCAL_HUB", true, 1, false},
      {"YES", 0x110, "LOCAL_HUB2", false, 0, false},  // same start, other length
      {"YES", 0x110, "LOCAL_HUX", false, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.node) + " " + c.validate);
    YHB_FakeHost host;
    host.flags = c.flags;
    host.localHub = "LOCAL_HUB";
    host.zhxName = "ZHX01";
    host.validate = c.validate;
    YHB_InstallFakeHost(host);
    uint32_t arg = 0;
    unsigned char* context = nullptr;
    ASSERT_EQ(0, _ctx1ab.attach(&arg, &context, 0));
    // The boolean tells the hub whether the host's VALIDATE setting is YES.
    WSQL_SetHostContext(context, _ctx1ab.settingIs("VALIDATE", "YES") == 1);
    WSQL_Hub hub("ZHX01", "soap", "LOCAL_HUB", nullptr);
    hub.setServerPath("ip:127.0.0.1[1918]", c.node);
    if (c.local) {
      EXPECT_STREQ("QY/DS:{SERVER=SRVR01 USER=YSZ}", hub.getServerPath());
    } else {
      EXPECT_EQ(0, std::strncmp("NCS:{SOCKET=ip:127.0.0.1[1918]}", hub.getServerPath(), 31));
    }
    EXPECT_EQ(c.expectedValidate, hub.getValidate());
    EXPECT_EQ(c.compatible, hub.isCompatible());
    // The host context and fake host are reset after each case, so the next case attaches afresh.
    WSQL_SetHostContext(nullptr, false);
    YHB_RemoveFakeHost();
  }
}

TEST(WSQL_Hub, GlobalPathStatusDropsTheSharedPathOnlyForCommunicationFailures) {
  const char kAddress[] = "ip:127.0.0.1[1918]";
  struct Case {
    int status;
    bool dropped;
  } cases[] = {{149, false}, {150, true}, {160, true}, {199, true}, {200, false}, {0, false}, {514, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    auto backend = std::make_shared<RecordingBackend>();
    YHB_HubInfo info;
    info.name = "HUB_A";
    info.address = kAddress;
    info.attributes = {{100, 600}};
    backend->addHub(info);
    YHB_SetBackend(backend);
    WSQL_Hub hub("HUB_A", "s", "a", nullptr);
    hub.setServerPath(kAddress, "node_a");
    // The shared path is created by hand on the hub's handle and then given state 1 and mode 3, so
    // a drop visibly resets all three.
    ASSERT_EQ(YHB_OK, sql1cpth(hub.getServerPath(), sql1cpli(), hub.getPathHandle()));
    hub.setPathState(1);
    hub.setValidate(3);
    *hub.nodeStatusQuerySlot() = new DS_SQLSelect(&hub, "SELECT A FROM K.T");
    YHB_Handle before = *hub.getPathHandle();
    // The call returns 0 whether or not the path is dropped.
    EXPECT_EQ(0, hub.setGlobalPathStatus(c.status));
    EXPECT_EQ(c.dropped, *hub.nodeStatusQuerySlot() == nullptr);  // deleted with the path
    int32_t value;
    if (c.dropped) {
      EXPECT_EQ(nullptr, hub.getServerPath());
      EXPECT_EQ(0, hub.getPathState());
      EXPECT_EQ(0, hub.getValidate());
      EXPECT_EQ(nullptr, hub.getPathHandle()->object);
      EXPECT_EQ(YHB_STALE_HANDLE, SQL1_QueryPathAttribute(before, 100, &value));  // released
    } else {
      EXPECT_NE(nullptr, hub.getServerPath());
      EXPECT_EQ(1, hub.getPathState());
      EXPECT_EQ(3, hub.getValidate());
      EXPECT_EQ(YHB_OK, SQL1_QueryPathAttribute(before, 100, &value));
    }
    YHB_SetBackend(nullptr);
  }
}

TEST(WSQL_Hub, StatusWithoutSharedPathStillForgetsTheServerPath) {
  WSQL_Hub hub("HUB_A", "s", "a", nullptr);
  hub.setServerPath("ip:127.0.0.1[1918]", "node_a");
  // Even with no shared path, a communication status makes the hub forget its server path, so the
  // next login looks the hub up again.
  EXPECT_EQ(0, hub.setGlobalPathStatus(150));
  EXPECT_EQ(nullptr, hub.getServerPath());
}

// Counts its own destructions through the pointer, showing that the hub deletes the cache objects
// through the base class.
class Counted : public WSQL_CacheObject {
 public:
  explicit Counted(int* deletes) : deletes_(deletes) {}
  ~Counted() override { ++*deletes_; }

 private:
  int* deletes_;
};

TEST(WSQL_Hub, DestructorDeletesTheCacheObjects) {
  int deletes = 0;
  {
    WSQL_Hub hub("H", "s", "a", nullptr);
    websvc::LinkedList** lists[] = {hub.situationsSlot(), hub.templatesSlot(), hub.nodesSlot()};
    for (websvc::LinkedList** slot : lists) {
      *slot = new websvc::LinkedList();
      EXPECT_EQ(0, (*slot)->AppendEntry(new Counted(&deletes)));
      EXPECT_EQ(0, (*slot)->AppendEntry(new Counted(&deletes)));
    }
  }
  // Two objects in each of the three lists: all six are deleted with the hub.
  EXPECT_EQ(6, deletes);
}

}  // namespace
