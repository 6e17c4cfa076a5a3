// Data-client calls against a fake hub: definition texts, status waits, data
// waits with cancellation, fire-and-forget requests.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "hub_client_fixture.h"
#include "qtr1.h"

using fakehub::Builder;
using fakehub::Message;
using Clock = std::chrono::steady_clock;

namespace {

// Turns a brace list into the vector type that Message::codes() returns, so EXPECT_EQ can compare
// the two.
std::vector<uint16_t> codes(std::initializer_list<uint16_t> c) { return c; }

// The next request of `type`, skipping others.
bool nextOfType(fakehub::FakeHub& hub, uint16_t type, Message* m, int ms = 2000) {
  // Requests of other types are read and dropped. It returns false once hub.next finds nothing
  // within `ms`.
  while (hub.next(m, ms))
    if (m->requestType() == type) return true;
  return false;
}

}  // namespace

class DefinitionTextTest : public HubClientTest {};

// Each of the three calls is run against a handler that answers only its own request type, with
// the text in field 18.
TEST_F(DefinitionTextTest, EachCallAsksForItsTextAndReturnsACopy) {
  struct Case {
    const char* name;
    short (*call)(int*, char**, const char*, int);
    uint16_t type;
    const char* text;
  } cases[] = {
      {"applications", dc_getApplications, 0x2040, "MYAPP,G1,P,60,APIS:G2,K,0,APIS:;"},
      {"attributes", dc_getApplAttributes, 0x2050, "G1,@HOST,D,32:LOAD,A,4:;G2,$ID,S,2:;"},
      {"help", dc_getApplHelp, 0x2044, "My app,G1,Group one,HOST,Host, , :;"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string text = c.text;
    uint16_t type = c.type;
    // The handler is replaced on each pass. It copies the type and text so that it does not rely
    // on loop variables.
    hub.setHandler([type, text](fakehub::FakeHub& h, const Message& m) {
      if (m.requestType() == type) h.reply(m, Builder().text(18, text).bytes());
    });
    int length = -1;
    char* out = nullptr;
    // The trailing 0 is passed the same way for all three calls.
    ASSERT_EQ(DC_STATUS_OK, c.call(&length, &out, "MYAPP", 0));
    ASSERT_NE(nullptr, out);
    EXPECT_STREQ(c.text, out);
    EXPECT_EQ(static_cast<int>(strlen(c.text)), length);
    // The returned text is a copy that the caller must free.
    free(out);

    Message m;
    ASSERT_TRUE(nextOfType(hub, type, &m));
    // Field 16 carries the request type and field 32 the application name, so fields[1] is the
    // name.
    EXPECT_EQ(codes({16, 32}), m.codes());
    EXPECT_EQ("MYAPP", m.fields[1].value);
  }
}

// A null name asks for all applications: the request carries only the type field.
TEST_F(DefinitionTextTest, AllApplicationsWithoutAName) {
  answer(0x2040, Builder().text(18, "A;").bytes());
  int length;
  char* out = nullptr;
  ASSERT_EQ(DC_STATUS_OK, dc_getApplications(&length, &out, nullptr, 0));
  free(out);
  Message m;
  ASSERT_TRUE(hub.next(&m));
  EXPECT_EQ(codes({16}), m.codes());
}

// The hub paces long replies as several datagrams; they form one text.
TEST_F(DefinitionTextTest, LongReplyInSeveralDatagramsIsJoined) {
  // Every 97th character gets a different letter, so datagrams joined in the wrong order or with a
  // gap would not compare equal. With its framing, the reply passes 16,384 bytes and goes out as
  // three datagrams of at most 8,192 bytes.
  std::string text(20000, 'x');
  for (size_t i = 0; i < text.size(); i += 97) text[i] = static_cast<char>('a' + i % 26);
  std::string reply = Builder().text(18, text).bytes();
  hub.setHandler([reply](fakehub::FakeHub& h, const Message& m) {
    for (size_t at = 0; at < reply.size(); at += 8192) h.reply(m, reply.substr(at, 8192));
  });
  int length;
  char* out = nullptr;
  ASSERT_EQ(DC_STATUS_OK, dc_getApplAttributes(&length, &out, "MYAPP", 0));
  EXPECT_EQ(20000, length);
  EXPECT_EQ(text, std::string(out, static_cast<size_t>(length)));
  free(out);
}

// A 200 ms reply time-out keeps the unanswered call short. `length` and `out` start with values
// that the failing calls must reset.
TEST_F(DefinitionTextTest, FailuresLeaveNoText) {
  vuvi::setReplyTimeoutMsForTest(200);
  int length = 5;
  char* out = reinterpret_cast<char*>(1);
  // No answer at all.
  EXPECT_EQ(DC_STATUS_TIMEOUT, dc_getApplHelp(&length, &out, "MYAPP", 0));
  EXPECT_EQ(nullptr, out);
  EXPECT_EQ(0, length);
  // An answer without the text field.
  answer(0x2050, fakehub::statusReply(0));
  // The hub does answer this time, but without field 18, which gives DC_STATUS_FAILED rather than
  // a time-out.
  EXPECT_EQ(DC_STATUS_FAILED, dc_getApplAttributes(&length, &out, "MYAPP", 0));
  EXPECT_EQ(nullptr, out);
  // Names the hub would refuse without an answer are refused here.
  while (hub.pending() > 0) {
    Message m;
    hub.next(&m);
  }
  // These cases use a null name, a name of two characters, one of 22 characters and a null length
  // pointer. All must fail before anything is sent, as the last check shows.
  EXPECT_EQ(DC_STATUS_FAILED, dc_getApplHelp(&length, &out, nullptr, 0));
  EXPECT_EQ(DC_STATUS_FAILED, dc_getApplAttributes(&length, &out, "AB", 0));
  EXPECT_EQ(DC_STATUS_FAILED, dc_getApplications(&length, &out, "ABCDEFGHIJKLMNOPQRSTUV", 0));
  EXPECT_EQ(DC_STATUS_FAILED, dc_getApplications(nullptr, &out, "MYAPP", 0));
  Message m;
  EXPECT_FALSE(hub.next(&m, 200));
}

class StatusWaitTest : public HubClientTest {};

// An event's fields are the application (32), group (35), source (34), address (40), optional info
// (41) and status type (16, last).
std::string event(const char* appl, const char* group, const char* source, const char* addr,
                  const char* info, int16_t type) {
  Builder b;
  b.text(32, appl).text(35, group).text(34, source).text(40, addr);
  if (info != nullptr) b.text(41, info);
  return b.i16(16, type).bytes();
}

TEST_F(StatusWaitTest, EventsArriveAsCommaSeparatedText) {
  hub.setHandler([](fakehub::FakeHub& h, const Message& m) {
    // Only the registration, request 0x2070 with 1 in its second field, is answered. The
    // withdrawal with 0 is ignored.
    if (m.requestType() != 0x2070 || m.fields.size() < 2 || m.fields[1].i32() != 1) return;
    // The current status first, then a live change.
    h.reply(m, event("MYAPP", "G1", "HOSTA", "ip:#127.0.0.1[4000]<NM>box</NM>", "Linux~", 0x1015));
    h.reply(m, event("MYAPP", "G1", "HOSTA", "127.0.0.1", "NULL", 0x1025));
    h.reply(m, event("MYAPP", "G2", "HOSTB", "127.0.0.1", "", 0x1015));
  });
  DCstatusHandle handle = dc_waitForDPStatusInitialize();
  ASSERT_NE(0u, handle);
  Message m;
  ASSERT_TRUE(hub.next(&m));
  EXPECT_EQ(codes({16, 17}), m.codes());
  EXPECT_EQ(0x2070, m.requestType());
  EXPECT_EQ(1, m.fields[1].i32());

  char* text = dc_waitForDPStatus(handle);
  ASSERT_NE(nullptr, text);
  // The status type is printed in decimal: 0x1015 is 4117 and 0x1025 is 4133.
  EXPECT_STREQ("MYAPP,G1,HOSTA,ip:#127.0.0.1[4000]<NM>box</NM>,Linux~,4117", text);
  text = dc_waitForDPStatus(handle);
  ASSERT_NE(nullptr, text);
  EXPECT_STREQ("MYAPP,G1,HOSTA,127.0.0.1,NULL,4133", text);
  text = dc_waitForDPStatus(handle);
  ASSERT_NE(nullptr, text);
  // An empty info text shows up as NULL, the same as the info the second event sent as that word.
  EXPECT_STREQ("MYAPP,G2,HOSTB,127.0.0.1,NULL,4117", text);
}

// A text field with a zero byte inside reads up to the zero: the event text
// keeps its six fields (a caller splits it at the commas).
TEST_F(StatusWaitTest, AZeroInsideAFieldEndsThatFieldOnly) {
  hub.setHandler([](fakehub::FakeHub& h, const Message& m) {
    if (m.requestType() != 0x2070 || m.fields.size() < 2 || m.fields[1].i32() != 1) return;
    h.reply(m, event("MYAPP", "G1", "HOSTA", "127.0.0.1", "Linux~", 0x1015));
    Builder b;
    // "G2\0junk" must read as G2. The address holds 18 bytes but must end at its first zero. The
    // info starts with a zero, so it is empty and shows up as NULL.
    b.text(32, "MYAPP").text(35, std::string("G2\0junk", 7)).text(34, "HOSTB");
    b.text(40, std::string("127.0.0.1\0\0\0\0\x04NULL", 18)).text(41, std::string("\0info", 5));
    h.reply(m, b.i16(16, 0x1025).bytes());
  });
  DCstatusHandle handle = dc_waitForDPStatusInitialize();
  ASSERT_NE(0u, handle);
  EXPECT_STREQ("MYAPP,G1,HOSTA,127.0.0.1,Linux~,4117", dc_waitForDPStatus(handle));
  EXPECT_STREQ("MYAPP,G2,HOSTB,127.0.0.1,NULL,4133", dc_waitForDPStatus(handle));
}

// DCH_api_destroy must end a wait blocked in another thread with null and withdraw the
// registration: the hub sees 0x2070 with 1 first, then with 0.
TEST_F(StatusWaitTest, DestroyWakesThePendingWaitAndWithdrawsTheWaiter) {
  DCstatusHandle handle = dc_waitForDPStatusInitialize();
  ASSERT_NE(0u, handle);
  auto waiting = std::async(std::launch::async, [handle] { return dc_waitForDPStatus(handle); });
  // The 100 ms that pass unanswered show that the wait is really blocked before the destroy.
  EXPECT_EQ(std::future_status::timeout, waiting.wait_for(std::chrono::milliseconds(100)));
  DCH_api_destroy();
  ASSERT_EQ(std::future_status::ready, waiting.wait_for(std::chrono::seconds(2)));
  EXPECT_EQ(nullptr, waiting.get());
  EXPECT_EQ(nullptr, dc_waitForDPStatus(handle));  // the handle is gone

  Message m;
  ASSERT_TRUE(hub.next(&m));
  EXPECT_EQ(1, m.fields[1].i32());
  ASSERT_TRUE(nextOfType(hub, 0x2070, &m));
  EXPECT_EQ(0, m.fields[1].i32());
}

// Each handle sends from its own port. The events are sent to B first, yet each handle receives
// only the one addressed to it.
TEST_F(StatusWaitTest, TwoHandlesHaveTheirOwnSockets) {
  DCstatusHandle a = dc_waitForDPStatusInitialize();
  DCstatusHandle b = dc_waitForDPStatusInitialize();
  ASSERT_NE(0u, a);
  ASSERT_NE(0u, b);
  EXPECT_NE(a, b);
  Message ma, mb;
  ASSERT_TRUE(hub.next(&ma));
  ASSERT_TRUE(hub.next(&mb));
  EXPECT_NE(ma.from.sin_port, mb.from.sin_port);
  hub.sendTo(mb.from, event("B", "G", "S", "h", "i", 0x1015));
  hub.sendTo(ma.from, event("A", "G", "S", "h", "i", 0x1025));
  EXPECT_STREQ("A,G,S,h,i,4133", dc_waitForDPStatus(a));
  EXPECT_STREQ("B,G,S,h,i,4117", dc_waitForDPStatus(b));
}

// This handle was never handed out, so the wait returns null without blocking.
TEST_F(StatusWaitTest, UnknownHandleFailsAtOnce) { EXPECT_EQ(nullptr, dc_waitForDPStatus(987654)); }

class DataClientTest : public HubClientTest {};

// A registration is request 0x2060 with the application, the group and 1 in field 17. A withdrawal
// repeats it with 0.
TEST_F(DataClientTest, RegistersWaitsAndWithdraws) {
  DCdataClient* client = dc_waitOnDataInitialize("myapp", "grp1");
  ASSERT_NE(nullptr, client);
  Message reg;
  ASSERT_TRUE(hub.next(&reg));
  EXPECT_EQ(codes({16, 32, 35, 17}), reg.codes());
  EXPECT_EQ(0x2060, reg.requestType());
  EXPECT_EQ("myapp", reg.fields[1].value);
  EXPECT_EQ("grp1", reg.fields[2].value);
  EXPECT_EQ(1, reg.fields[3].i32());

  // The record is copied into the caller's buffer byte for byte, framing included, which the
  // comparison below checks.
  std::string record = Builder().text(34, "HOSTA").i16(112, 0x11).raw(82, 'D', "value").bytes();
  hub.sendTo(reg.from, record);
  std::vector<char> buffer(8192, '\0');
  ASSERT_EQ(0, dc_waitOnData(client, buffer.data(), static_cast<int>(buffer.size())));
  EXPECT_EQ(record, std::string(buffer.data(), record.size()));

  // A record larger than the caller's buffer is a failure, not a cut.
  hub.sendTo(reg.from, record);
  // A buffer one byte short gives 1.
  EXPECT_EQ(1, dc_waitOnData(client, buffer.data(), static_cast<int>(record.size()) - 1));

  EXPECT_EQ(0, dc_waitOnDataDestroy(client));
  Message bye;
  ASSERT_TRUE(hub.next(&bye));
  EXPECT_EQ(codes({16, 32, 35, 17}), bye.codes());
  EXPECT_EQ(0, bye.fields[3].i32());
  // The withdrawal comes from the registering socket's port.
  EXPECT_EQ(reg.from.sin_port, bye.from.sin_port);

  // After the destroy, a second destroy, a cancel and a wait on the same pointer each return 1.
  EXPECT_EQ(1, dc_waitOnDataDestroy(client));
  EXPECT_EQ(1, dc_waitOnDataCancel(client));
  EXPECT_EQ(1, dc_waitOnData(client, buffer.data(), static_cast<int>(buffer.size())));
}

// A cancel from another thread must end the blocked wait with -1 within 100 ms. The cancellation
// stays in force for later waits.
TEST_F(DataClientTest, CancelWakesThePendingWaitAtOnce) {
  DCdataClient* client = dc_waitOnDataInitialize("MYAPP", "G1");
  ASSERT_NE(nullptr, client);
  std::vector<char> buffer(4096);
  std::atomic<int64_t> wokenAt{0};
  auto waiting = std::async(std::launch::async, [&] {
    int rc = dc_waitOnData(client, buffer.data(), static_cast<int>(buffer.size()));
    wokenAt = Clock::now().time_since_epoch().count();
    return rc;
  });
  EXPECT_EQ(std::future_status::timeout, waiting.wait_for(std::chrono::milliseconds(200)));
  auto cancelledAt = Clock::now();
  EXPECT_EQ(0, dc_waitOnDataCancel(client));
  ASSERT_EQ(std::future_status::ready, waiting.wait_for(std::chrono::seconds(2)));
  EXPECT_EQ(-1, waiting.get());
  auto woken = Clock::time_point(Clock::duration(wokenAt.load()));
  EXPECT_LT(woken - cancelledAt, std::chrono::milliseconds(100));
  // The cancellation stays: a later wait ends at once too.
  EXPECT_EQ(-1, dc_waitOnData(client, buffer.data(), static_cast<int>(buffer.size())));
  EXPECT_EQ(0, dc_waitOnDataDestroy(client));
}

// The two registrations may reach the hub in either order; the swap puts GA's in `ra`. Each record
// carries a one-letter source at offset 11, which must reach only its own group's client.
TEST_F(DataClientTest, ClientsOfTwoGroupsDoNotShareRecords) {
  DCdataClient* a = dc_waitOnDataInitialize("MYAPP", "GA");
  DCdataClient* b = dc_waitOnDataInitialize("MYAPP", "GB");
  ASSERT_NE(nullptr, a);
  ASSERT_NE(nullptr, b);
  Message ra, rb;
  ASSERT_TRUE(hub.next(&ra));
  ASSERT_TRUE(hub.next(&rb));
  if (ra.fields[2].value != "GA") std::swap(ra, rb);
  hub.sendTo(rb.from, Builder().text(34, "B").bytes());
  hub.sendTo(ra.from, Builder().text(34, "A").bytes());
  std::vector<char> buffer(1024);
  ASSERT_EQ(0, dc_waitOnData(a, buffer.data(), 1024));
  EXPECT_EQ('A', buffer[11]);
  ASSERT_EQ(0, dc_waitOnData(b, buffer.data(), 1024));
  EXPECT_EQ('B', buffer[11]);
  dc_waitOnDataDestroy(a);
  dc_waitOnDataDestroy(b);
}

// A two-letter application, an empty group, a 33-character group and a null application each give
// no client, and no request is sent.
TEST_F(DataClientTest, BadNamesGiveNoClient) {
  EXPECT_EQ(nullptr, dc_waitOnDataInitialize("AB", "G"));
  EXPECT_EQ(nullptr, dc_waitOnDataInitialize("MYAPP", ""));
  EXPECT_EQ(nullptr, dc_waitOnDataInitialize("MYAPP", std::string(33, 'G').c_str()));
  EXPECT_EQ(nullptr, dc_waitOnDataInitialize(nullptr, "G"));
  Message m;
  EXPECT_FALSE(hub.next(&m, 200));
}

// The destroy ends the wait as a cancel (-1) and releases the client, so dc_waitOnDataDestroy
// finds nothing and returns 1. The second message the hub gets is the withdrawal, with 0 in field
// 17.
TEST_F(DataClientTest, ApiDestroyEndsWaitsAsCancelled) {
  DCdataClient* client = dc_waitOnDataInitialize("MYAPP", "G1");
  ASSERT_NE(nullptr, client);
  std::vector<char> buffer(4096);
  auto waiting = std::async(std::launch::async, [&] {
    return dc_waitOnData(client, buffer.data(), static_cast<int>(buffer.size()));
  });
  EXPECT_EQ(std::future_status::timeout, waiting.wait_for(std::chrono::milliseconds(100)));
  DCH_api_destroy();
  ASSERT_EQ(std::future_status::ready, waiting.wait_for(std::chrono::seconds(2)));
  EXPECT_EQ(-1, waiting.get());
  EXPECT_EQ(1, dc_waitOnDataDestroy(client));  // already released
  Message m;
  ASSERT_TRUE(hub.next(&m));
  ASSERT_TRUE(hub.next(&m));
  EXPECT_EQ(0, m.fields[3].i32());
}

class OneWayRequestTest : public HubClientTest {};

// The fields go out in argument order: 256 for the first number, 336 for the text after it, 34
// twice for the two names, 272 for the command, 288 and 257 for the two numbers, then 304 for the
// parameters. m.complete says the whole announced length arrived.
TEST_F(OneWayRequestTest, ProvideActionSendsEveryFieldInOrder) {
  EXPECT_EQ(0, dc_provideAction(1, "SIT_A", "HOSTA:MYAPP00", "HOSTA:MYAPP00", "restart svc", 42, 1,
                                "ARG1 ARG2"));
  Message m;
  ASSERT_TRUE(hub.next(&m));
  ASSERT_TRUE(m.complete);
  EXPECT_EQ(codes({16, 256, 336, 34, 34, 272, 288, 257, 304}), m.codes());
  EXPECT_EQ(0x2080, m.requestType());
  EXPECT_EQ(1, m.fields[1].i16());
  EXPECT_EQ("SIT_A", m.fields[2].value);
  EXPECT_EQ("HOSTA:MYAPP00", m.fields[3].value);
  EXPECT_EQ("restart svc", m.fields[5].value);
  EXPECT_EQ(42, m.fields[6].i32());
  EXPECT_EQ(1, m.fields[7].i16());
  EXPECT_EQ("ARG1 ARG2", m.fields[8].value);

  // Without parameters the field is left out.
  EXPECT_EQ(0, dc_provideAction(2, "SIT", "N:A", "N:A", "RULESTART", 7, 0, nullptr));
  ASSERT_TRUE(hub.next(&m));
  EXPECT_EQ(codes({16, 256, 336, 34, 34, 272, 288, 257}), m.codes());
}

// The 4,096 parameter bytes alone pass the 4,095-byte request limit, so the builder refuses them,
// 1 comes back and nothing reaches the hub.
TEST_F(OneWayRequestTest, ProvideActionTooLargeForOneDatagramIsNotSent) {
  std::string parms(4096, 'p');
  EXPECT_EQ(1, dc_provideAction(1, "O", "N:A", "N:A", "cmd", 1, 0, parms.c_str()));
  Message m;
  EXPECT_FALSE(hub.next(&m, 200));
}

// Every trace bit is switched on, hex dumps included. No trace line may show the password, the
// login text or the logon id. The parameter trace must show them cut at "PASSWORD=...", and the
// joined dump text must not hold the secret either. The mask goes back to 0x80 at the end.
TEST_F(OneWayRequestTest, ProvideActionTracesNoPassword) {
  QTR1_InstallMemorySink();
  ASSERT_TRUE(QTR1_SetMasks("0xFF"));
  EXPECT_EQ(0, dc_provideAction(1, "O", "N:A", "N:A", "login PASSWORD=hunter2", 3, 0,
                                "user=a PASSWORD=s3cret LOGONID=bob"));
  EXPECT_EQ(0, dc_provideAction(1, "O", "N:A", "N:A", "cmd", 4, 0, "x LOGONID=bob PASSWORD=s3cret"));
  std::vector<std::string> lines = QTR1_TakeLines();
  QTR1_SetMasks("0x80");
  QTR1_RemoveMemorySink();
  bool sawParms = false;
  std::string dumpText;  // the character columns of hex dumps, joined
  for (const auto& line : lines) {
    size_t bar = line.find('|');
    // A hex dump line ends with '|'. The character column between its first and last bar is added,
    // so the check also sees text that the dump splits across lines.
    if (bar != std::string::npos && line.back() == '|') dumpText += line.substr(bar + 1, line.size() - bar - 2);
    EXPECT_EQ(std::string::npos, line.find("s3cret")) << line;
    EXPECT_EQ(std::string::npos, line.find("hunter2")) << line;
    EXPECT_EQ(std::string::npos, line.find("bob")) << line;
    if (line.find("actionParms<user=a PASSWORD=...>") != std::string::npos) sawParms = true;
  }
  EXPECT_TRUE(sawParms);
  EXPECT_EQ(std::string::npos, dumpText.find("s3cret"));
}

// Without an argument the source field 34 is sent empty; with one, it carries the given name.
TEST_F(OneWayRequestTest, SendApplNameListBroadcastsWithAnEmptySource) {
  EXPECT_EQ(DC_STATUS_OK, dc_sendApplNameList());
  Message m;
  ASSERT_TRUE(hub.next(&m));
  EXPECT_EQ(codes({16, 34}), m.codes());
  EXPECT_EQ(0x204C, m.requestType());
  EXPECT_EQ("", m.fields[1].value);
  EXPECT_EQ(DC_STATUS_OK, dc_sendApplNameList("SNMP"));
  ASSERT_TRUE(hub.next(&m));
  EXPECT_EQ("SNMP", m.fields[1].value);
}

// The row source travels as a 4-byte identifier in field 368. It maps back to the object exactly
// once, and a null row source makes the call return 1.
TEST_F(OneWayRequestTest, DeferReportRequestCarriesAnObjectIdentifier) {
  int rowSource = 0;
  EXPECT_EQ(0, dc_deferReportRequest(&rowSource, 77, 1700000000, "MYA", "MYA0421300", "HOSTA"));
  Message m;
  ASSERT_TRUE(hub.next(&m));
  EXPECT_EQ(codes({16, 288, 368, 352, 33, 36, 34}), m.codes());
  EXPECT_EQ(0x20A0, m.requestType());
  EXPECT_EQ(77, m.fields[1].i32());
  ASSERT_EQ(4u, m.fields[2].value.size());
  EXPECT_EQ(1700000000, m.fields[3].i32());
  EXPECT_EQ("MYA", m.fields[4].value);
  EXPECT_EQ("MYA0421300", m.fields[5].value);
  EXPECT_EQ("HOSTA", m.fields[6].value);

  uint32_t id = static_cast<uint32_t>(m.fields[2].i32());
  EXPECT_EQ(&rowSource, DCH_objectFromWire(id));
  EXPECT_EQ(nullptr, DCH_objectFromWire(id));  // taken once
  EXPECT_EQ(1, dc_deferReportRequest(nullptr, 1, 1, "MYA", "T", "S"));
}

// Calls with the library shut down read the settings again and work.
TEST_F(OneWayRequestTest, WorksAgainAfterDestroy) {
  // Once the library has been destroyed, a call that sends a request still reaches the hub.
  DCH_api_destroy();
  EXPECT_EQ(0, dc_provideAction(1, "O", "N:A", "N:A", "cmd", 1, 0, nullptr));
  Message m;
  EXPECT_TRUE(hub.next(&m));
}
