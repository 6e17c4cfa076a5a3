// The dispatcher's handling of one message, without sockets: a hub without
// transport, messages handed to processMessage, replies recorded.
#include <gtest/gtest.h>

#include <memory>

#include "DCHserver.h"
#include "agentSettings.h"
#include "dchRecordingEndpoint.h"
#include "fakeAgentRegistry.h"
#include "hubTestKit.h"

using namespace hubtest;

namespace {

// The registration used throughout: SEAMAPP with group G1 and two attributes, @HOST and LOAD.
const std::string kRegister = Message()
                                  .request(DCH_dp_register)
                                  .text(DCH_applName, "SEAMAPP")
                                  .text(DCH_helpText, "Seam application")
                                  .text(DCH_attrGroup, "G1")
                                  .text(DCH_helpText, "Group one")
                                  .text(DCH_attributesType, "P")
                                  .int32(DCH_TTL, 60)
                                  .text(DCH_dpType, "APIS")
                                  .text(DCH_clearValues, "N")
                                  .text(DCH_attrRegister, "@HOST,D,32, , ,Host;LOAD,A,4, , ,Load;")
                                  .bytes();

// A socket number never opened. A nonzero value makes deliver treat the message as arriving over a
// TCP connection.
constexpr int kTcpSock = 9;

sockaddr_in loopbackAt(uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  return a;
}

// Each test builds a hub without transport around the fake agent and runs messages through
// processMessage. replies records every reply with its socket and address.
class ProcessMessageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    resetAgentSettings();
    QTR1_InstallMemorySink();
    // The fake agent is passed, so the hub's agent look-ups, such as the name list and the sample
    // registry, reach it.
    hub = std::make_unique<DCHserver>(dchNoTransport{}, &agent);
    hub->setReplyPause(false);
  }
  void TearDown() override {
    hub.reset();
    QTR1_RemoveMemorySink();
    QTR1_Reload();
  }

  // Hands over an exact-size copy, so that a read past the bytes is a
  // sanitizer report; from the TCP peer unless `sock` is 0 (a datagram).
  dchProcessed deliver(const std::string& bytes, int sock = kTcpSock, bool control = false,
                       const sockaddr_in* address = nullptr) {
    // An empty message still gets a one-byte buffer, but the length passed is 0.
    std::unique_ptr<char[]> copy(new char[bytes.size() + (bytes.empty() ? 1 : 0)]);
    memcpy(copy.get(), bytes.data(), bytes.size());
    // An explicit address wins; otherwise sock 0 means the UDP peer and any other value the TCP
    // peer.
    const sockaddr_in origin = address ? *address : (sock ? tcpPeer : udpPeer);
    dchMessageOrigin from;
    from.address = &origin;
    from.addressLength = sizeof origin;
    // Control messages come with no client name, as from the server endpoint itself.
    from.clientName = control ? nullptr : "127.0.0.1";
    from.connectedSockFD = sock;
    from.control = control;
    // The dispatch lock is held for the whole call and released when deliver returns.
    DCHserver::dispatchLock lock(*hub);
    return hub->processMessage(copy.get(), static_cast<int>(bytes.size()), from, replies);
  }
  bool registered(const char* appl) const { return hub->getBuckets()->searchApplSpaceNames(appl) != nullptr; }
  // The raw sockaddr bytes, compared against the address recorded with a reply.
  static std::string addressBytes(const sockaddr_in& a) {
    return std::string(reinterpret_cast<const char*>(&a), sizeof a);
  }

  fakeAgentRegistry agent;  // no sample registry, no name list unless a test sets one
  std::unique_ptr<DCHserver> hub;
  dchRecordingEndpoint replies;
  // Distinct ports for the two peers let a reply's recorded address tell which requester it went
  // to.
  const sockaddr_in tcpPeer = loopbackAt(40001);
  const sockaddr_in udpPeer = loopbackAt(40002);
};

TEST_F(ProcessMessageTest, TheStatusReplyGoesToTheRequestersEndpoint) {
  struct Case {
    const char* name;
    std::string request;
    int sock;
    int32_t status;
  } cases[] = {
      {"registration over TCP", kRegister, kTcpSock, 0},
      {"refused registration by datagram", Message().request(DCH_dp_register).bytes(), 0, -1},
      {"offline of an unknown handle over TCP", Message().request(DCH_dp_offline).int32(DCH_handle, 5).bytes(),
       kTcpSock, -1},
  };
  // Every case must produce exactly one reply, on the requester's socket and address, with a
  // length prefix matching its size.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    replies.sent.clear();
    EXPECT_EQ(deliver(c.request, c.sock), dchProcessed::Request);
    ASSERT_EQ(replies.sent.size(), 1u);
    const dchRecordingEndpoint::Sent& r = replies.sent[0];
    EXPECT_EQ(statusOf(r.bytes), c.status);
    EXPECT_EQ(r.connectedSock, c.sock);
    EXPECT_EQ(r.address, addressBytes(c.sock ? tcpPeer : udpPeer));
    EXPECT_EQ(YQZ0_MessageLength(r.bytes.data()), r.bytes.size());
  }
  EXPECT_TRUE(registered("SEAMAPP"));
}

// The waiter's event goes to the waiter's address, and the requester still gets its status.
TEST_F(ProcessMessageTest, AWaitersEventGoesToTheWaiterNotToTheRequester) {
  ASSERT_EQ(deliver(kRegister), dchProcessed::Request);
  // A data client waits by datagram for every status change.
  const sockaddr_in monitor = loopbackAt(40003);
  // The wait request comes by datagram (sock 0) from the monitor's address, which is where the
  // event must later go.
  ASSERT_EQ(deliver(Message().request(DCH_dc_waitForDPStatus).int32(DCH_status, 1).bytes(), 0, false, &monitor),
            dchProcessed::Request);
  replies.sent.clear();
  ASSERT_EQ(deliver(Message()
                        .request(DCH_dp_online)
                        .text(DCH_applName, "SEAMAPP")
                        .text(DCH_attrGroup, "G1")
                        .text(DCH_sourceName, "SRC1")
                        .bytes()),
            dchProcessed::Request);
  // The event comes first, then the status reply to the provider.
  ASSERT_EQ(replies.sent.size(), 2u);
  const dchRecordingEndpoint::Sent& event = replies.sent[0];
  EXPECT_EQ(event.connectedSock, 0);
  EXPECT_EQ(event.address, addressBytes(monitor));
  EXPECT_EQ(fieldText(event.bytes, DCH_sourceName), "SRC1");
  const dchRecordingEndpoint::Sent& status = replies.sent[1];
  EXPECT_EQ(status.connectedSock, kTcpSock);
  const auto f = fieldsOf(status.bytes);
  ASSERT_EQ(f.size(), 2u);
  EXPECT_EQ(f[0].asInt32(), 0);
  EXPECT_EQ(f[1].code, DCH_handle);
  // The online reply carries a nonzero handle as its second field.
  EXPECT_NE(f[1].asInt32(), 0);
}

TEST_F(ProcessMessageTest, FieldsAreReadOnlyWithinTheBytesAndTheAnnouncedLength) {
  const std::string reg = kRegister;
  // Overwrites the 4-byte big-endian length prefix with `total` and keeps the bytes behind it.
  auto announcing = [](std::string bytes, uint32_t total) {
    const uint32_t prefix = htonl(total);
    memcpy(&bytes[0], &prefix, 4);
    return bytes;
  };
  // A field header whose length runs past the end of the bytes.
  std::string overrun = Message().request(DCH_dp_register).bytes();
  // Eleven bytes are appended after the request field, and the prefix is then set to the new size.
  // So the announced length is honest and only the appended field's own length overruns.
  overrun += std::string("\0\x02T\x7f\xff\xff\xf0SEAM", 11);
  overrun = announcing(overrun, static_cast<uint32_t>(overrun.size()));
  std::string typeOverrun = std::string("\0\0\0\x0d\0\x10I\0\0\0\x09\x10\x10", 13);
  struct Case {
    const char* name;
    std::string bytes;
    dchProcessed outcome;
    int32_t status;  // of the one reply; INT32_MIN: no reply
  } cases[] = {
      {"three bytes", std::string("\0\0\0", 3), dchProcessed::Dropped, INT32_MIN},
      {"request type value past the end", typeOverrun, dchProcessed::Dropped, INT32_MIN},
      {"request type cut by the announced length", announcing(reg, 9), dchProcessed::Dropped, INT32_MIN},
      {"application name past the end", overrun, dchProcessed::Request, -1},
      // The bytes hold a whole registration; only its request type is announced.
      {"registration beyond the announced length", announcing(reg, 4 + YQZ0_FIELD_HEADER + 2),
       dchProcessed::Request, -1},
      {"registration cut inside a group", reg.substr(0, reg.size() - 10), dchProcessed::Request, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    replies.sent.clear();
    // Only dropped messages add to the error count; requests answered -1 do not.
    const int errorsBefore = hub->getErrorCount();
    EXPECT_EQ(deliver(c.bytes), c.outcome);
    EXPECT_EQ(hub->getErrorCount(), errorsBefore + (c.outcome == dchProcessed::Dropped ? 1 : 0));
    if (c.status == INT32_MIN) {
      EXPECT_TRUE(replies.sent.empty());
    } else {
      ASSERT_EQ(replies.sent.size(), 1u);
      EXPECT_EQ(statusOf(replies.sent[0].bytes), c.status);
    }
    // No case may register SEAMAPP from partial fields.
    EXPECT_FALSE(registered("SEAMAPP"));
  }
}

// The control texts count only when delivered with control set. As peer data they are dropped with
// no effect and no reply.
TEST_F(ProcessMessageTest, PeersCannotForgeControlMessages) {
  ASSERT_EQ(deliver(kRegister), dchProcessed::Request);
  ASSERT_TRUE(registered("SEAMAPP"));
  replies.sent.clear();
  // The same texts as peer data, over the provider's connection and by datagram.
  for (const int sock : {kTcpSock, 0}) {
    for (const char* text : {DCH_DISCONNECT, DCH_SERVER_READY, DCH_RESEND}) {
      SCOPED_TRACE(text);
      // The text converts to a std::string of its characters, delivered as a peer's message.
      EXPECT_EQ(deliver(text, sock), dchProcessed::Dropped);
    }
  }
  EXPECT_TRUE(registered("SEAMAPP"));
  EXPECT_EQ(hub->isReady(), 0);
  EXPECT_TRUE(replies.sent.empty());

  // From the server endpoint they count.
  EXPECT_EQ(deliver(DCH_RESEND, kTcpSock, true), dchProcessed::Control);
  // The control RESEND sends the RESEND status to the connection named in the origin.
  ASSERT_EQ(replies.sent.size(), 1u);
  EXPECT_EQ(statusOf(replies.sent[0].bytes), DCH_STATUS_RESEND);
  EXPECT_EQ(replies.sent[0].connectedSock, kTcpSock);
  // SERVER_READY as control is what makes the hub ready.
  EXPECT_EQ(deliver(DCH_SERVER_READY, 0, true), dchProcessed::Control);
  EXPECT_EQ(hub->isReady(), 1);
  // The registration arrived over kTcpSock, so the control disconnect of that socket removes
  // SEAMAPP.
  EXPECT_EQ(deliver(DCH_DISCONNECT, kTcpSock, true), dchProcessed::Control);
  EXPECT_FALSE(registered("SEAMAPP"));
  EXPECT_EQ(replies.sent.size(), 1u);  // nothing to the closed connection
}

// The agent's registries as the hub reaches them (dchAgentRegistry).
TEST_F(ProcessMessageTest, TheNameListComesFromTheAgentsTableList) {
  // The fake agent hands the hub this text as its table list.
  agent.nameList = "MYAPP;OTHER";
  const std::string ask = Message().request(DCH_dp_getApplNameList).text(DCH_sourceName, "APIS").bytes();
  EXPECT_EQ(deliver(ask), dchProcessed::Request);
  ASSERT_FALSE(replies.sent.empty());
  const std::vector<Field> f = fieldsOf(replies.sent[0].bytes);
  // The reply carries just two fields: a request type followed by the list.
  ASSERT_EQ(f.size(), 2u);
  EXPECT_EQ(f[0].code, DCH_requestType);
  EXPECT_EQ(f[1].code, DCH_applNameList);
  EXPECT_EQ(f[1].value, "MYAPP;OTHER");

  agent.nameList.clear();  // no table list: nothing is sent
  replies.sent.clear();
  EXPECT_EQ(deliver(ask), dchProcessed::Request);
  // With an empty list, no reply has the two-field shape of a name-list reply.
  for (const auto& r : replies.sent) EXPECT_NE(fieldsOf(r.bytes).size(), 2u);
}

TEST_F(ProcessMessageTest, WithoutASampleRegistryPriorDataIsNotCleared) {
  // Registered, so that the clear reaches its handler.
  ASSERT_EQ(deliver(kRegister), dchProcessed::Request);
  replies.sent.clear();
  // SEAMAPP/G1 is registered, so the request passes the registration check and reaches the clear
  // handler.
  const std::string clear = Message().request(DCH_dp_clearPriorData).text(DCH_applName, "SEAMAPP")
                                .text(DCH_attrGroup, "G1").text(DCH_sourceName, "HOST1").bytes();
  EXPECT_EQ(deliver(clear), dchProcessed::Request);
  ASSERT_EQ(replies.sent.size(), 1u);
  // The fake agent has no sample registry, so the clear is answered -1.
  EXPECT_EQ(statusOf(replies.sent[0].bytes), -1);
  bool traced = false;
  // The handler traces the missing samples list; the trace is checked once over all lines taken.
  for (const auto& line : QTR1_TakeLines())
    traced = traced || line.find("samplesList object is not available") != std::string::npos;
  EXPECT_TRUE(traced);
}

}  // namespace
