// Provider calls against a fake hub: request bytes, replies, time-outs.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "hub_client_fixture.h"

using fakehub::Builder;
using fakehub::Message;

namespace {

// Turns a brace list into the vector type that Message::codes() returns, so EXPECT_EQ can compare
// the two directly.
std::vector<uint16_t> codes(std::initializer_list<uint16_t> c) { return c; }

}  // namespace

class DpOnlineTest : public HubClientTest {};

TEST_F(DpOnlineTest, SendsNamesInOrderAndReturnsTheHandle) {
  // The reply's field 17 comes back as the status and field 128 as the handle, so this answer
  // should yield status 0 and handle 0x51230007.
  answer(0x1015, Builder().i32(17, 0).i32(128, 0x51230007).bytes());
  int status = -99;
  unsigned int handle = 0;
  EXPECT_EQ(DP_OK, dp_online(&status, &handle, "MYAPP", "GROUP1", "HOSTA"));
  EXPECT_EQ(0, status);
  EXPECT_EQ(0x51230007u, handle);

  Message m;
  ASSERT_TRUE(hub.next(&m));
  ASSERT_TRUE(m.complete);
  // The request type comes first, then application, group and source name in the order the
  // arguments are given.
  EXPECT_EQ(codes({16, 32, 35, 34}), m.codes());
  EXPECT_EQ(0x1015, m.requestType());
  // The type field is tagged 'I' and the names 'T', the same tags Builder uses for integers and
  // text.
  EXPECT_EQ('I', m.fields[0].tag);
  EXPECT_EQ("MYAPP", m.fields[1].value);
  EXPECT_EQ('T', m.fields[1].tag);
  EXPECT_EQ("GROUP1", m.fields[2].value);
  EXPECT_EQ("HOSTA", m.fields[3].value);
  // One request must stay below 4,096 bytes, the same bound the row tests work against.
  EXPECT_LT(m.bytes.size(), 4096u);
}

TEST_F(DpOnlineTest, WithoutSourceNameTheHubChooses) {
  answer(0x1015, Builder().i32(17, 0).i32(128, 9).bytes());
  int status;
  unsigned int handle;
  EXPECT_EQ(DP_OK, dp_online(&status, &handle, "MYAPP", "G", nullptr));
  Message m;
  ASSERT_TRUE(hub.next(&m));
  // A null source name leaves field 34 out entirely rather than sending it empty.
  EXPECT_EQ(codes({16, 32, 35}), m.codes());
}

TEST_F(DpOnlineTest, RefusalsAndBadReplies) {
  // Each case gives the reply bytes with the expected return code and status: hub statuses 4 and 5
  // are refusals passed through; a success without field 128 or a reply without field 17 fails
  // with status -1; a reply whose first four bytes announce 64 bytes but which carries only 6 is
  // dropped, so the call waits out the time-out and reports status 5.
  struct Case {
    const char* name;
    std::string reply;
    int rc;
    int status;
  } cases[] = {
      {"application not registered", Builder().i32(17, 4).bytes(), DP_REFUSED, 4},
      {"group not registered", Builder().i32(17, 5).bytes(), DP_REFUSED, 5},
      {"success without handle", Builder().i32(17, 0).bytes(), DP_FAILED, -1},
      {"no status field", Builder().i32(128, 7).bytes(), DP_FAILED, -1},
      {"announced length too long", std::string("\0\0\0\x40", 4) + "xx", DP_TIMEOUT, 5},
  };
  // A short wait, so the case whose reply is dropped ends quickly instead of after the fixture's
  // 3,000 ms.
  vuvi::setReplyTimeoutMsForTest(300);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    answer(0x1015, c.reply);
    int status = -99;
    // Starting from 77 shows that the handle is reset to 0 on every failure.
    unsigned int handle = 77;
    EXPECT_EQ(c.rc, dp_online(&status, &handle, "MYAPP", "G", "S"));
    EXPECT_EQ(c.status, status);
    EXPECT_EQ(0u, handle);
  }
}

TEST_F(DpOnlineTest, InvalidArgumentsAreRefusedWithoutARequest) {
  // A 33-character group name, which the call must refuse.
  std::string longGroup(33, 'G');
  int status = 0;
  unsigned int handle = 5;
  // A 2-character and a 21-character application name are both refused, as are a 33-character or
  // null group and a null handle pointer.
  EXPECT_EQ(DP_FAILED, dp_online(&status, &handle, "AB", "G", "S"));
  EXPECT_EQ(0u, handle);
  // Even a refusal before sending writes status -1 and handle 0.
  EXPECT_EQ(-1, status);
  EXPECT_EQ(DP_FAILED, dp_online(&status, &handle, "ABCDEFGHIJKLMNOPQRSTU", "G", "S"));
  EXPECT_EQ(DP_FAILED, dp_online(&status, &handle, "MYAPP", longGroup.c_str(), "S"));
  EXPECT_EQ(DP_FAILED, dp_online(&status, &handle, "MYAPP", nullptr, "S"));
  EXPECT_EQ(DP_FAILED, dp_online(&status, nullptr, "MYAPP", "G", "S"));
  Message m;
  // The 200 ms wait is enough to show that none of these calls reached the hub.
  EXPECT_FALSE(hub.next(&m, 200));
}

// Replies carry no request identifier: each concurrent caller must get the
// answer to its own request even when the hub answers in another order.
TEST_F(DpOnlineTest, EightConcurrentCallersEachGetTheirOwnHandle) {
  constexpr int kThreads = 8;
  std::mutex mutex;
  std::vector<Message> held;
  // The hub thread handles requests one at a time, so this handler holds the first seven and
  // answers all eight when the last arrives, which forces every caller to wait while the others
  // are still outstanding.
  hub.setHandler([&](fakehub::FakeHub& h, const Message& m) {
    std::lock_guard<std::mutex> lock(mutex);
    held.push_back(m);
    if (held.size() < kThreads) return;
    // Answer in reverse order of arrival, each with a handle made from the
    // requester's source name.
    for (auto it = held.rbegin(); it != held.rend(); ++it) {
      // Field 3 is the source name, and skipping "SRC" leaves its number, so "SRC5" gets handle
      // 1005.
      int n = atoi(it->fields[3].value.c_str() + 3);
      h.reply(*it, Builder().i32(17, 0).i32(128, 1000 + n).bytes());
    }
  });
  std::vector<unsigned int> handles(kThreads, 0);
  std::vector<int> results(kThreads, -1);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    // i is captured by value, and each thread writes only its own slots of results and handles.
    threads.emplace_back([&, i] {
      int status;
      std::string source = "SRC" + std::to_string(i);
      results[i] = dp_online(&status, &handles[i], "MYAPP", "G", source.c_str());
    });
  }
  for (auto& t : threads) t.join();
  for (int i = 0; i < kThreads; ++i) {
    EXPECT_EQ(DP_OK, results[i]) << i;
    // A handle of 1000 + i shows that thread i received the reply to its own request, not the
    // first reply to arrive.
    EXPECT_EQ(1000u + i, handles[i]) << i;
  }
  // The replies came through sockets, which order nothing for the thread
  // sanitizer; the handler's lock orders its writes before `held` goes.
  std::lock_guard<std::mutex> lock(mutex);
}

class DpDataTest : public HubClientTest {};

TEST_F(DpDataTest, RowTravelsAsNameValuePairsAfterHandleAndControlField) {
  answer(0x1030, fakehub::statusReply(0));
  char* row = nullptr;
  int fill = 12345;  // ignored for a new row
  int status = -9;
  int32_t id = 0x01020304;
  int16_t small = -2;
  // Letter 'D' with a length sends that many bytes; with length 0 the whole C string goes, as
  // "RESTART" shows below.
  ASSERT_EQ(DP_OK, dp_formatData(&status, &row, &fill, "Action_Type", "AUTOMATION", 10, 'D'));
  ASSERT_EQ(DP_OK, dp_formatData(&status, &row, &fill, "Action_Name", "RESTART", 0, 'D'));
  // 'C' carries a 4-byte and 'S' a 2-byte integer, both read from the pointed-to memory.
  ASSERT_EQ(DP_OK, dp_formatData(&status, &row, &fill, "Action_ID", &id, 4, 'C'));
  ASSERT_EQ(DP_OK, dp_formatData(&status, &row, &fill, "Small", &small, 2, 'S'));
  ASSERT_NE(nullptr, row);
  EXPECT_EQ(0, status);

  // Sending consumes the row: the pointer comes back null, and the following tests check that this
  // holds on refusal and time-out too.
  EXPECT_EQ(DP_OK, dp_actionData(&status, 0xABCD0001u, 0x11, &row, 1, 0));
  EXPECT_EQ(0, status);
  EXPECT_EQ(nullptr, row);

  Message m;
  ASSERT_TRUE(hub.next(&m));
  ASSERT_TRUE(m.complete);
  // After the type come the handle (128) and the 0x11 value (112), then one 80/81 pair per
  // attribute, name before value.
  EXPECT_EQ(codes({16, 128, 112, 80, 81, 80, 81, 80, 81, 80, 81}), m.codes());
  EXPECT_EQ(0x1030, m.requestType());
  EXPECT_EQ(static_cast<int32_t>(0xABCD0001u), m.fields[1].i32());
  EXPECT_EQ(0x11, m.fields[2].i16());
  EXPECT_EQ("Action_Type", m.fields[3].value);
  EXPECT_EQ("AUTOMATION", m.fields[4].value);
  EXPECT_EQ("RESTART", m.fields[6].value);
  EXPECT_EQ(std::string("\x04\x03\x02\x01", 4), m.fields[8].value);  // little-endian
  // -2 as a little-endian 16-bit integer is FE FF.
  EXPECT_EQ(std::string("\xFE\xFF", 2), m.fields[10].value);
}

TEST_F(DpDataTest, HubStatusIsPassedOn) {
  answer(0x1030, fakehub::statusReply(2));
  char* row = nullptr;
  int fill = 0, status = 0;
  ASSERT_EQ(DP_OK, dp_formatData(&status, &row, &fill, "NOSUCH", "x", 1, 'D'));
  // A non-zero hub status becomes DP_REFUSED, is passed out unchanged, and still releases the row.
  EXPECT_EQ(DP_REFUSED, dp_actionData(&status, 7, 0x11, &row, 1, 0));
  EXPECT_EQ(2, status);
  EXPECT_EQ(nullptr, row);
}

TEST_F(DpDataTest, SilentHubGivesStatusFive) {
  // No answer() is set, so the hub records the request but never replies.
  vuvi::setReplyTimeoutMsForTest(200);
  char* row = nullptr;
  int fill = 0, status = 0;
  ASSERT_EQ(DP_OK, dp_formatData(&status, &row, &fill, "A", "x", 1, 'D'));
  EXPECT_EQ(DP_TIMEOUT, dp_actionData(&status, 7, 0x11, &row, 1, 0));
  EXPECT_EQ(DP_STATUS_TIMEOUT, status);
  EXPECT_EQ(nullptr, row);
  Message m;
  EXPECT_TRUE(hub.next(&m));  // the request did go out
}

TEST_F(DpDataTest, RefusedValuesReleaseTheRow) {
  int32_t i = 1;
  struct Case {
    const char* name;
    std::string attr;
    bool nullAttr;
    const void* value;
    int length;
    char letter;
  } cases[] = {
      {"unknown type letter", "A", false, "x", 1, 'X'},
      {"no attribute name", "", true, "x", 1, 'D'},
      {"empty attribute name", "", false, "x", 1, 'D'},
      {"attribute name over 201", std::string(202, 'N'), false, "x", 1, 'D'},
      {"integer of 3 bytes", "A", false, &i, 3, 'C'},
      {"value missing", "A", false, nullptr, 4, 'D'},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    char* row = nullptr;
    int fill = 0, status = 0;
    // Each case starts a row with one valid field, so the failing call must release a row that
    // already holds data.
    ASSERT_EQ(DP_OK, dp_formatData(&status, &row, &fill, "First", "ok", 2, 'D'));
    // A refusal sets a non-zero status and frees the whole row, not just the rejected pair.
    EXPECT_EQ(DP_FAILED, dp_formatData(&status, &row, &fill, c.nullAttr ? nullptr : c.attr.c_str(),
                                       c.value, c.length, c.letter));
    EXPECT_EQ(nullptr, row);
    EXPECT_NE(0, status);
  }
}

TEST_F(DpDataTest, RowsStayUnderOneDatagramOfTheHub) {
  answer(0x1030, fakehub::statusReply(0));
  char* row = nullptr;
  int fill = 0, status = 0;
  std::string value(1000, 'v');
  int added = 0;
  while (dp_formatData(&status, &row, &fill, "Attr", value.c_str(), 1000, 'D') == DP_OK) ++added;
  EXPECT_EQ(3, added);  // a fourth would pass 4,095 bytes with the header
  // The refused fourth value also released the three values already in the row.
  EXPECT_EQ(nullptr, row);

  // The largest row that fits goes out in one request under 4,096 bytes.
  for (int k = 0; k < 3; ++k)
    ASSERT_EQ(DP_OK, dp_formatData(&status, &row, &fill, "Attr", value.c_str(), 1000, 'D'));
  // Sized so the finished request is exactly 4,095 bytes: it takes away the row's current fill,
  // two 7-byte field headers and the four letters of "Last".
  std::string rest(4095 - 29 - fill - 2 * 7 - 4, 'r');
  ASSERT_EQ(DP_OK, dp_formatData(&status, &row, &fill, "Last", rest.c_str(), 0, 'D'));
  EXPECT_EQ(DP_OK, dp_actionData(&status, 7, 0x11, &row, 1, 0));
  Message m;
  ASSERT_TRUE(hub.next(&m));
  EXPECT_TRUE(m.complete);
  EXPECT_EQ(4095u, m.bytes.size());
}

TEST_F(DpDataTest, ActionDataWithoutRowSendsNothing) {
  int status = 0;
  char* row = nullptr;
  // Both an empty row and a null pointer to the row are refused before anything is sent.
  EXPECT_EQ(DP_FAILED, dp_actionData(&status, 7, 0x11, &row, 1, 0));
  EXPECT_EQ(DP_FAILED, dp_actionData(&status, 7, 0x11, nullptr, 1, 0));
  Message m;
  EXPECT_FALSE(hub.next(&m, 200));
}

TEST_F(DpDataTest, OfflineSendsTheHandle) {
  answer(0x1025, fakehub::statusReply(0));
  int status = -9;
  // A handle with the top bit set must reach the hub unchanged; it reads back as a negative int32.
  EXPECT_EQ(DP_OK, dp_offline(&status, 0x80000001u));
  EXPECT_EQ(0, status);
  Message m;
  ASSERT_TRUE(hub.next(&m));
  EXPECT_EQ(codes({16, 128}), m.codes());
  EXPECT_EQ(0x1025, m.requestType());
  EXPECT_EQ(static_cast<int32_t>(0x80000001u), m.fields[1].i32());

  answer(0x1025, fakehub::statusReply(-1));
  // Any non-zero status, here -1, is a refusal.
  EXPECT_EQ(DP_REFUSED, dp_offline(&status, 5));
  EXPECT_EQ(-1, status);
}

// A reply must come from the hub's address; a datagram from another local
// address is dropped and the real reply is still taken.
TEST_F(DpDataTest, RepliesFromOtherAddressesAreIgnored) {
  int stranger = fakehub::openUdp("127.0.0.2");
  if (stranger < 0) GTEST_SKIP() << "127.0.0.2 not available";
  // Sockets order nothing for the thread sanitizer: the count orders the
  // handler's use of `stranger` before its close.
  std::atomic<int> forgedSent{0};
  // The forged refusal reaches the caller first, and the real success follows 50 ms later from the
  // hub's reply socket, so DP_OK shows the forged datagram was dropped and the wait went on.
  hub.setHandler([stranger, &forgedSent](fakehub::FakeHub& h, const Message& m) {
    std::string forged = fakehub::statusReply(-1);
    sendto(stranger, forged.data(), forged.size(), 0,
           reinterpret_cast<const sockaddr*>(&m.from), sizeof(m.from));
    ++forgedSent;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    h.reply(m, fakehub::statusReply(0));
  });
  int status = -9;
  EXPECT_EQ(DP_OK, dp_offline(&status, 5));
  EXPECT_EQ(0, status);
  EXPECT_EQ(1, forgedSent.load());
  // Clearing the handler first means no later request can use the socket once it is closed.
  hub.setHandler(nullptr);
  close(stranger);
}

