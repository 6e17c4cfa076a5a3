// Who may change a registered application: the dispatcher's owner check with
// stand-in users, and the look-up of the user behind a real loopback socket.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "DCHserver.h"
#include "dchPeerUsers.h"
#include "dchRecordingEndpoint.h"
#include "hubTestKit.h"

using namespace hubtest;

namespace {

// These are socket numbers only, never opened. The resolver in SetUp maps them to users, and 0
// stands for a datagram.
constexpr int kOwnerSock = 9, kOtherSock = 10, kRootSock = 11;
// These user ids appear as "1001" and "1002" in the refusal traces counted below.
constexpr uid_t kOwner = 1001, kOther = 1002;

// A one-group registration (G1 with attribute LOAD) used for every application name the tests
// register.
std::string registration(const char* appl) {
  return Message()
      .request(DCH_dp_register)
      .text(DCH_applName, appl)
      .text(DCH_helpText, "Owned")
      .text(DCH_attrGroup, "G1")
      .text(DCH_helpText, "Group")
      .text(DCH_attributesType, "P")
      .int32(DCH_TTL, 60)
      .text(DCH_dpType, "APIS")
      .text(DCH_clearValues, "N")
      .text(DCH_attrRegister, "LOAD,A,4, , ,Load;")
      .bytes();
}

// Requests go straight to processMessage on a hub with no transport and no agent. The requester's
// user comes only from the socket number in the origin.
class OwnerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    QTR1_InstallMemorySink();
    hub = std::make_unique<DCHserver>(dchNoTransport{}, nullptr);
    hub->setReplyPause(false);
    // The connection tells the user; a datagram (0) or another one is
    // not known.
    hub->setPeerUserResolver([](const dchMessageOrigin& from, uid_t* uid) {
      // Any socket number other than the three below, including 0, leaves the user unknown.
      switch (from.connectedSockFD) {
        case kOwnerSock: *uid = kOwner; return true;
        case kOtherSock: *uid = kOther; return true;
        // Root is uid 0; the tests show root may change another user's application.
        case kRootSock: *uid = 0; return true;
        default: return false;
      }
    });
  }
  void TearDown() override {
    hub.reset();
    QTR1_RemoveMemorySink();
    QTR1_Reload();
  }

  // The status the requester on `sock` is answered with; *handle gets the
  // handle of an online reply.
  int32_t request(const std::string& bytes, int sock, uint32_t* handle = nullptr) {
    // processMessage takes a mutable buffer, so it gets a copy and the caller's bytes stay intact.
    std::string copy = bytes;
    // The port is derived from the socket: kOwnerSock 9 gives 40009. This keeps the origins
    // distinct per requester.
    const sockaddr_in origin = loopback(static_cast<uint16_t>(40000 + sock));
    dchMessageOrigin from;
    from.address = &origin;
    from.addressLength = sizeof origin;
    from.clientName = "127.0.0.1";
    from.connectedSockFD = sock;
    // Cleared first, so the single reply expected is this request's answer.
    replies.sent.clear();
    {
      // The dispatch lock is held only while processMessage runs and is released before the reply
      // is inspected.
      DCHserver::dispatchLock lock(*hub);
      hub->processMessage(&copy[0], static_cast<int>(copy.size()), from, replies);
    }
    EXPECT_EQ(replies.sent.size(), 1u);
    if (replies.sent.empty()) return INT32_MIN;
    const std::vector<Field> f = fieldsOf(replies.sent.back().bytes);
    // The handle is the second field of an online reply; a reply carrying only the status gives 0.
    if (handle) *handle = f.size() > 1 ? static_cast<uint32_t>(f[1].asInt32()) : 0;
    return statusOf(replies.sent.back().bytes);
  }
  // Brings source `source` of OWNED/G1 online as the user behind `sock` and returns its handle, or
  // 0 when refused.
  uint32_t online(const char* source, int sock, int32_t* status = nullptr) {
    uint32_t handle = 0;
    const int32_t s = request(Message()
                                  .request(DCH_dp_online)
                                  .text(DCH_applName, "OWNED")
                                  .text(DCH_attrGroup, "G1")
                                  .text(DCH_sourceName, source)
                                  .bytes(),
                              sock, &handle);
    if (status) *status = s;
    return handle;
  }
  static std::string data(uint32_t handle, int32_t load) {
    return Message()
        .request(DCH_dp_data)
        .int32(DCH_handle, static_cast<int32_t>(handle))
        .text(DCH_attrName, "LOAD")
        .int32(DCH_attrValue, load)
        .bytes();
  }
  static std::string offline(uint32_t handle) {
    return Message().request(DCH_dp_offline).int32(DCH_handle, static_cast<int32_t>(handle)).bytes();
  }
  // The lower-case name still reaches OWNED; the traces show names upper-cased (ownzzz is traced
  // as <OWNZZZ>).
  static std::string unregister() { return Message().request(DCH_dp_unregister).text(DCH_applName, "owned").bytes(); }
  int refusals() {
    int n = 0;
    // QTR1_TakeLines consumes the trace, so each call counts only the refusals since the previous
    // call.
    for (const std::string& line : QTR1_TakeLines())
      if (line.find("from user 1002 refused: applName <OWNED> belongs to user 1001.") != std::string::npos ||
          line.find("refused: the local user of") != std::string::npos)
        ++n;
    return n;
  }
  bool registered() { return hub->getBuckets()->searchApplSpaceNames("OWNED") != nullptr; }

  std::unique_ptr<DCHserver> hub;
  dchRecordingEndpoint replies;
};

TEST_F(OwnerTest, AnotherUsersChangesAreRefusedWithOneTraceEach) {
  ASSERT_EQ(request(registration("OWNED"), kOwnerSock), 0);
  int32_t status = 0;
  const uint32_t handle = online("SRC1", kOwnerSock, &status);
  ASSERT_EQ(status, 0);
  ASSERT_NE(handle, 0u);
  // The traces of the owner's own setup are discarded, so the first case counts from zero.
  QTR1_TakeLines();
  struct Case {
    const char* name;
    std::string bytes;
    int sock;
  } cases[] = {
      {"data of another user", data(handle, 666), kOtherSock},
      {"data of an unknown user", data(handle, 667), 0},
      {"re-registration", registration("OWNED"), kOtherSock},
      {"offline", offline(handle), kOtherSock},
      {"unregister", unregister(), kOtherSock},
      {"clear prior data",
       Message()
           .request(DCH_dp_clearPriorData)
           .text(DCH_applName, "owned")
           .text(DCH_attrGroup, "G1")
           .text(DCH_sourceName, "SRC1")
           .bytes(),
       kOtherSock},
      {"demand report option",
       Message()
           .request(DCH_dp_setDemandReportOption)
           .int16(DCH_controlField, 1)
           .text(DCH_applName, "owned")
           .text(DCH_attrGroup, "G1")
           .text(DCH_sourceName, "SRC1")
           .bytes(),
       kOtherSock},
  };
  // Each change by another user, or by a datagram with an unknown user, is answered -1 and traced
  // exactly once.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(request(c.bytes, c.sock), -1);
    EXPECT_EQ(refusals(), 1);
  }
  // Starts nonzero, so the check below proves the refusal reply overwrote it with 0.
  uint32_t refusedHandle = 1;
  EXPECT_EQ(request(Message()
                        .request(DCH_dp_online)
                        .text(DCH_applName, "owned")
                        .text(DCH_attrGroup, "G1")
                        .text(DCH_sourceName, "EVIL")
                        .bytes(),
                    kOtherSock, &refusedHandle),
            -1);
  EXPECT_EQ(refusedHandle, 0u);
  EXPECT_EQ(refusals(), 1);
  // Nothing changed: the source is online with the owner's connection, the
  // value is not the other user's, no group of the other connection exists.
  attrInfoList* group = hub->getBuckets()->findByHandle(handle);
  ASSERT_NE(group, nullptr);
  EXPECT_EQ(group->getStatus(), DP_STATUS_ONLINE);
  EXPECT_EQ(hub->getBuckets()->searchAttrInfoList("OWNED", "G1", "EVIL"), nullptr);
  // A lost connection of the other user takes nothing of the owner's away.
  {
    DCHserver::dispatchLock lock(*hub);
    // Dropping the other user's connection must not unregister OWNED.
    hub->processDisconnect(kOtherSock);
  }
  EXPECT_TRUE(registered());
}

// Requests that reach OWNED through its key OWN without naming it: the
// names are nobody's, or another user's that would share the key's tables.
TEST_F(OwnerTest, NamesSharingTheKeyReachTheOwnersApplication) {
  // Only OWNED is registered; OWNZZZ and OWNOTHER never are.
  ASSERT_EQ(request(registration("OWNED"), kOwnerSock), 0);
  QTR1_TakeLines();
  const auto clear = [](const char* appl) {
    return Message()
        .request(DCH_dp_clearPriorData)
        .text(DCH_applName, appl)
        .text(DCH_attrGroup, "G1")
        .text(DCH_sourceName, "src")
        .bytes();
  };
  const auto option = [](const char* appl) {
    return Message()
        .request(DCH_dp_setDemandReportOption)
        .int16(DCH_controlField, 1)
        .text(DCH_applName, appl)
        .text(DCH_attrGroup, "G1")
        .text(DCH_sourceName, "src")
        .bytes();
  };
  struct Case {
    const char* what;
    std::string bytes;
    int sock;
    const char* trace;
  };
  // The expected trace separates the two refusals. A name nobody registered is "not registered"
  // even for the owner. Reaching the key's existing owner names OWNED and user 1001.
  const Case cases[] = {
      {"clear of a name nobody registered", clear("ownzzz"), kOtherSock,
       "DP ClearPriorData refused: applName <OWNZZZ> is not registered."},
      {"the same from the owner", clear("OWNZZZ"), kOwnerSock,
       "DP ClearPriorData refused: applName <OWNZZZ> is not registered."},
      {"option of a name nobody registered", option("OWNZZZ"), kOtherSock,
       "DP SetDemandReportOption refused: applName <OWNZZZ> is not registered."},
      {"clear of the owner's application", clear("OWNED"), kOtherSock,
       "DP ClearPriorData from user 1002 refused: applName <OWNED> belongs to user 1001."},
      {"registration sharing the key", registration("OWNOTHER"), kOtherSock,
       "DP Registration from user 1002 refused: applName <OWNED> belongs to user 1001."},
      {"online of a name sharing the key", Message()
                                               .request(DCH_dp_online)
                                               .text(DCH_applName, "OWNZZZ")
                                               .text(DCH_attrGroup, "G1")
                                               .text(DCH_sourceName, "src")
                                               .bytes(),
       kOtherSock, "DP Online from user 1002 refused: applName <OWNED> belongs to user 1001."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(request(c.bytes, c.sock), -1);
    // Lines are taken per case, so each trace must appear once for its own request.
    const std::vector<std::string> lines = QTR1_TakeLines();
    EXPECT_EQ(countTrace(lines, c.trace), 1);
  }
  // The refused registration left no application behind.
  EXPECT_EQ(hub->getBuckets()->searchApplSpaceNames("OWNOTHER"), nullptr);
  // Root may register beside it; the owner's own key stays the owner's.
  EXPECT_EQ(request(registration("OWNROOT"), kRootSock), 0);
  EXPECT_EQ(request(registration("OWNMORE"), kOwnerSock), -1);
}

TEST_F(OwnerTest, TheOwnerAndRootMayChangeIt) {
  ASSERT_EQ(request(registration("OWNED"), kOwnerSock), 0);
  uint32_t handle = online("SRC1", kOwnerSock);
  EXPECT_EQ(request(data(handle, 1), kOwnerSock), 0);
  EXPECT_EQ(request(data(handle, 2), kRootSock), 0);
  EXPECT_EQ(request(offline(handle), kRootSock), 0);
  // Root's registration of it keeps the owner.
  EXPECT_EQ(request(registration("OWNED"), kRootSock), 1);
  handle = online("SRC2", kOwnerSock);
  EXPECT_NE(handle, 0u);
  EXPECT_EQ(request(offline(handle), kOwnerSock), 0);
  // The owner's unregister succeeds, and the count below shows nothing in this sequence was
  // refused.
  EXPECT_EQ(request(unregister(), kOwnerSock), 0);
  EXPECT_FALSE(registered());
  EXPECT_EQ(refusals(), 0);
  // Registered again by root, it is root's.
  ASSERT_EQ(request(registration("OWNED"), kRootSock), 0);
  // After root's registration, the former owner's unregister is refused and the application stays.
  EXPECT_EQ(request(unregister(), kOwnerSock), -1);
  EXPECT_TRUE(registered());
}

TEST_F(OwnerTest, ARegistrationFromAnUnknownUserIsRefused) {
  // A datagram (socket 0) has no known user, so even a first registration is refused and traced.
  EXPECT_EQ(request(registration("OWNED"), 0), -1);
  EXPECT_EQ(refusals(), 1);
  EXPECT_FALSE(registered());
  // Requests that change nothing registered are left to their handlers.
  EXPECT_EQ(request(data(12345, 1), kOtherSock), -1);
  EXPECT_EQ(request(unregister(), kOtherSock), -1);
  EXPECT_EQ(refusals(), 0);
}

// The look-up on real sockets (the look-up itself is tested in ycs): a
// connection's answer is kept until it is forgotten, a datagram's sender is
// looked up for each datagram at the hub's port.
TEST(PeerUsersTest, TheUserOfALoopbackSocketIsItsOwner) {
  // A real connected pair on loopback; the kernel's tables give the user of either end.
  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in at = loopback(0);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
  ASSERT_EQ(listen(listener, 5), 0);
  socklen_t length = sizeof at;
  // The listener bound port 0; getsockname reads back the port actually assigned.
  getsockname(listener, reinterpret_cast<sockaddr*>(&at), &length);
  const int client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_EQ(connect(client, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
  sockaddr_in peer{};
  length = sizeof peer;
  // `peer` receives the client's address, which the look-ups below use as the remote end.
  const int accepted = accept4(listener, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC);
  ASSERT_GE(accepted, 0);

  // An unconnected datagram socket on its own assigned port stands for a datagram sender.
  const int datagrams = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in sender = loopback(0);
  ASSERT_EQ(bind(datagrams, reinterpret_cast<sockaddr*>(&sender), sizeof sender), 0);
  length = sizeof sender;
  getsockname(datagrams, reinterpret_cast<sockaddr*>(&sender), &length);

  dchPeerUsers users;
  // 12345 is a marker; the checks below must see it replaced by geteuid.
  uid_t uid = 12345;
  EXPECT_TRUE(users.userOf(peer, accepted, 0, &uid));
  EXPECT_EQ(uid, geteuid());
  // Both UDP look-up paths are exercised: the netlink query and the /proc path.
  for (bool netlink : {true, false}) {
    SCOPED_TRACE(netlink ? "netlink" : "/proc");
    uid = 12345;
    // The listener's port serves as the hub's port for the datagram look-up.
    EXPECT_TRUE(dchPeerUsers::lookUpUdp(sender, ntohs(at.sin_port), &uid, netlink));
    EXPECT_EQ(uid, geteuid());
  }
  uid = 12345;
  // With connection socket 0, userOf takes the datagram path and uses the hub port it is given.
  EXPECT_TRUE(users.userOf(sender, 0, ntohs(at.sin_port), &uid));
  EXPECT_EQ(uid, geteuid());

  close(datagrams);
  close(client);
  // The datagram socket is closed, so the sender is no longer found.
  EXPECT_FALSE(users.userOf(sender, 0, ntohs(at.sin_port), &uid));
  // The client end is closed, so a fresh TCP look-up of this peer and local address pair fails.
  EXPECT_FALSE(dchPeerUsers::lookUpTcp(peer, [&] {
    sockaddr_in local{};
    socklen_t n = sizeof local;
    getsockname(accepted, reinterpret_cast<sockaddr*>(&local), &n);
    return local;
  }(), &uid));
  // The connection's answer is kept until it is forgotten.
  EXPECT_TRUE(users.userOf(peer, accepted, 0, &uid));
  // Forgetting the connection drops that answer, so the next look-up fails now that the client is
  // closed.
  users.forget(accepted);
  EXPECT_FALSE(users.userOf(peer, accepted, 0, &uid));
  close(accepted);
  close(listener);
}

}  // namespace
