// Round trips against the real hub in this process: a provider (raw
// requests where the library has no call, the library otherwise) and the
// library's client calls.
#include <gtest/gtest.h>

#ifdef VUVI_WITH_HUB

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "DCHserver.h"
#include "dchProcess.h"
#include "fake_hub.h"
#include "qtr1.h"
#include "vuvi.h"

using fakehub::Builder;
using fakehub::Message;

namespace {

// Installed as the library's sleep hook for the whole suite, so calls that go through the hook
// return at once instead of pausing.
void noSleep(unsigned) {}

// A loopback port that is free for both TCP and UDP.
uint16_t freeHubPort() {
  // Each attempt lets the kernel pick a TCP port (the address is zeroed, so port 0), then tries to
  // bind a UDP socket to that same number. The first number free for both is returned, and 0 after
  // 100 failed attempts. Both sockets are closed before returning, so the number is only known to
  // be free at that moment.
  for (int attempt = 0; attempt < 100; ++attempt) {
    int t = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(t, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t n = sizeof a;
    // getsockname writes the chosen port back into a, and the UDP bind then reuses it.
    getsockname(t, reinterpret_cast<sockaddr*>(&a), &n);
    int u = socket(AF_INET, SOCK_DGRAM, 0);
    bool ok = bind(u, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(u);
    close(t);
    if (ok) return ntohs(a.sin_port);
  }
  return 0;
}

// A provider that speaks to the hub with requests of its own.
class RawProvider {
 public:
  // Replies from the hub come back to the socket that sent the request, so send and receive pair
  // up on one descriptor.
  explicit RawProvider(uint16_t hubPort) {
    _fd = fakehub::openUdp("127.0.0.1");
    _hub.sin_family = AF_INET;
    _hub.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    _hub.sin_port = htons(hubPort);
  }
  ~RawProvider() { close(_fd); }

  void send(const std::string& bytes) {
    sendto(_fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&_hub), sizeof _hub);
  }
  // The next datagram as a message; complete is false when none came.
  Message receive(int ms = 5000) {
    pollfd p = {_fd, POLLIN, 0};
    // A time-out or poll error gives a default Message, which callers treat as incomplete.
    if (poll(&p, 1, ms) <= 0) return Message{};
    // 65536 bytes hold any UDP datagram, so a reply is never cut.
    std::vector<char> buf(65536);
    ssize_t n = recv(_fd, buf.data(), buf.size(), 0);
    return n > 0 ? fakehub::decode(std::string(buf.data(), static_cast<size_t>(n))) : Message{};
  }
  // Sends one request and waits up to the default five seconds. The int32 of the reply's first
  // field is returned only when that field has code 17; no reply, an incomplete one, no fields or
  // another first code give INT32_MIN, so a failed exchange never looks like 0.
  int32_t request(const std::string& bytes) {
    send(bytes);
    Message reply = receive();
    return reply.complete && !reply.fields.empty() && reply.fields[0].code == 17
               ? reply.fields[0].i32()
               : INT32_MIN;
  }

 private:
  int _fd = -1;
  sockaddr_in _hub{};
};

// Builds a registration request for appl in group. Its last text lists two attributes, HOST and
// LOAD, each with a name, a type letter, a width and a help text. The data-client test reads them
// back as "G1,@HOST,D,32:LOAD,A,4:;", without the help texts.
std::string registration(const std::string& appl, const std::string& group) {
  return Builder()
      .i16(16, 0x1010)
      .text(32, appl)
      .text(144, "Round trip application")
      .text(35, group)
      .text(144, "Group help")
      .text(48, "P")
      .i32(64, 60)
      .text(384, "APIS")
      .text(52, "N")
      .text(96, "@HOST,D,32, , ,Host name;LOAD,A,4, , ,Load")
      .bytes();
}

// A wait on another thread. Should the test end early, the library is shut
// down first, which wakes the wait, so that the future can be destroyed.
template <typename T>
struct Pending {
  std::future<T> future;
  template <typename F>
  explicit Pending(F f) : future(std::async(std::launch::async, f)) {}
  // The destructor of a std::async future blocks until the task ends, so a wait still pending when
  // a test fails would hang. Shutting the library down first makes the blocked call return.
  ~Pending() {
    if (future.valid() &&
        future.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
      DCH_api_destroy();
  }
  // True when the task finished within ms; the result is then read with future.get().
  bool ready(int ms = 5000) {
    return future.wait_for(std::chrono::milliseconds(ms)) == std::future_status::ready;
  }
};

}  // namespace

class RealHubTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Every test in the suite runs with the no-op sleep hook; TearDownTestSuite removes it again.
    dchSetSleepHook(noSleep);
    // The hub's transport reads its settings once per process.
    static const uint16_t port = freeHubPort();
    s_port = port;
    setenv("YQZA_DCH_PORT", std::to_string(port).c_str(), 1);
    setenv("YQZA_DCH_ADDR", "127.0.0.1", 1);
    // The hub must see the port settings, so it is made only after the setenv calls.
    s_hub = new DCHserver();
    // Polls for up to 1000 × 10 ms, ten seconds, before the assertion fails the suite.
    for (int i = 0; i < 1000 && !s_hub->isReady(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(1, s_hub->isReady());
  }
  static void TearDownTestSuite() {
    // The library is shut down before the hub is deleted, so its connections end while the hub
    // still exists.
    DCH_api_destroy();
    delete s_hub;
    s_hub = nullptr;
    dchSetSleepHook(nullptr);
  }
  void SetUp() override {
    // The settings are written again before each DCH_api_init, so init reads this hub's address
    // even if an earlier test changed them.
    setenv("YQZA_DCH_PORT", std::to_string(s_port).c_str(), 1);
    setenv("YQZA_DCH_ADDR", "127.0.0.1", 1);
    ASSERT_EQ(0, DCH_api_init());
    // Installed after init and removed in TearDown after destroy, so each test has its own memory
    // sink.
    QTR1_InstallMemorySink();
  }
  void TearDown() override {
    DCH_api_destroy();
    QTR1_RemoveMemorySink();
  }

  // Registers an application through a raw provider.
  static int32_t registerAppl(RawProvider& provider, const std::string& appl,
                              const std::string& group) {
    return provider.request(registration(appl, group));
  }

  static DCHserver* s_hub;
  static uint16_t s_port;
};

DCHserver* RealHubTest::s_hub = nullptr;
uint16_t RealHubTest::s_port = 0;

TEST_F(RealHubTest, UnhandledOrRefusedRequestsStillGetAnAnswer) {
  // Whatever the hub makes of an unknown handle, the call gets its reply
  // and does not wait for the time-out.
  char* row = nullptr;
  int fill = 0, status = 0;
  // The hub never gave out handle 0x7FFFFFFE. Each call must come back refused with status -1,
  // rather than after the reply time-out.
  ASSERT_EQ(DP_OK, dp_formatData(&status, &row, &fill, "HOST", "x", 1, 'D'));
  EXPECT_EQ(DP_REFUSED, dp_actionData(&status, 0x7FFFFFFE, 0x11, &row, 1, 0));
  EXPECT_EQ(-1, status);
  EXPECT_EQ(DP_REFUSED, dp_offline(&status, 0x7FFFFFFE));
  EXPECT_EQ(-1, status);
  // Set to nonzero first, so the check shows dp_online writing 0 back on refusal.
  unsigned int handle = 1;
  EXPECT_EQ(DP_REFUSED, dp_online(&status, &handle, "NOSUCHAPP", "G", "S"));
  EXPECT_NE(0, status);
  EXPECT_EQ(0u, handle);
}

TEST_F(RealHubTest, ProviderDataReachesTheDataClientAndStatusEventsTheMonitor) {
  // The monitor exists before the source goes online, so the online event is there for it to
  // report.
  DCstatusHandle monitor = dc_waitForDPStatusInitialize();
  ASSERT_NE(0u, monitor);
  RawProvider provider(s_port);
  int32_t registered = registerAppl(provider, "RTAPP", "G1");
  ASSERT_EQ(0, registered);  // a first registration

  int status = -9;
  unsigned int handle = 0;
  int rc = dp_online(&status, &handle, "RTAPP", "G1", "HOSTA");
  ASSERT_EQ(DP_OK, rc) << status;
  EXPECT_NE(0u, handle);

  // Events of other sources may come first, so the loop skips every text not starting with
  // "RTAPP,G1,HOSTA,". A null text, as after shutdown, ends the loop with an empty string.
  Pending<std::string> event([monitor] {
    for (;;) {
      char* text = dc_waitForDPStatus(monitor);
      if (text == nullptr) return std::string();
      std::string t = text;
      if (t.rfind("RTAPP,G1,HOSTA,", 0) == 0) return t;
    }
  });
  bool gotEvent = event.ready();
  ASSERT_TRUE(gotEvent);
  std::string online = event.future.get();
  ASSERT_GE(online.size(), 5u);
  // Events end in a comma and a code: the online one must end in ",4117", and the offline one
  // below in ",4133".
  EXPECT_EQ(",4117", online.substr(online.size() - 5)) << online;

  int length = 0;
  char* text = nullptr;
  short got = dc_getApplications(&length, &text, "RTAPP", 0);
  ASSERT_EQ(DC_STATUS_OK, got);
  // The answer is built from the registration's group, "P", 60 and "APIS" texts.
  EXPECT_STREQ("RTAPP,G1,P,60,APIS:;", text);
  free(text);
  got = dc_getApplAttributes(&length, &text, "RTAPP", 0);
  ASSERT_EQ(DC_STATUS_OK, got);
  EXPECT_STREQ("G1,@HOST,D,32:LOAD,A,4:;", text);
  free(text);

  DCdataClient* client = dc_waitOnDataInitialize("RTAPP", "G1");
  ASSERT_NE(nullptr, client);
  // 8192 zeroed bytes hold one record. Its first four bytes receive the record's length,
  // big-endian, which the decode below reads.
  std::vector<char> record(8192, '\0');
  Pending<int> data([&] {
    return dc_waitOnData(client, record.data(), static_cast<int>(record.size()));
  });
  // The client's registration travels on its own socket; give the hub the
  // moment to take it before the data arrive.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  char* row = nullptr;
  int fill = 0;
  int32_t load = 7;
  // Length 0 is passed for the text value. Both fields go into the same row, HOST then LOAD, with
  // row and fill carried between the calls.
  ASSERT_EQ(DP_OK, dp_formatData(&status, &row, &fill, "HOST", "hosta", 0, 'D'));
  ASSERT_EQ(DP_OK, dp_formatData(&status, &row, &fill, "LOAD", &load, 4, 'A'));
  // 0x11 comes back as the record's second field.
  rc = dp_actionData(&status, handle, 0x11, &row, 1, 0);
  ASSERT_EQ(DP_OK, rc) << status;

  bool gotData = data.ready();
  ASSERT_TRUE(gotData);
  ASSERT_EQ(0, data.future.get());
  // The decode is given exactly the length stored in the record's first four bytes.
  Message m = fakehub::decode(
      std::string(record.data(), fakehub::be32(reinterpret_cast<unsigned char*>(record.data()))));
  ASSERT_TRUE(m.complete);
  ASSERT_EQ(4u, m.fields.size());
  EXPECT_EQ(34, m.fields[0].code);
  EXPECT_EQ("HOSTA", m.fields[0].value);
  EXPECT_EQ(0x11, m.fields[1].i16());
  // Only the first five bytes are compared, so padding up to the attribute's width of 32 does not
  // matter.
  EXPECT_EQ("hosta", m.fields[2].value.substr(0, 5));
  EXPECT_EQ(7, m.fields[3].i32());

  rc = dp_offline(&status, handle);
  ASSERT_EQ(DP_OK, rc) << status;
  Pending<std::string> offline([monitor] {
    // Only one event is read here, so the offline event must be the next one the monitor reports.
    char* t = dc_waitForDPStatus(monitor);
    return t != nullptr ? std::string(t) : std::string();
  });
  ASSERT_TRUE(offline.ready());
  std::string off = offline.future.get();
  EXPECT_EQ(0u, off.rfind("RTAPP,G1,HOSTA,", 0)) << off;
  ASSERT_GE(off.size(), 5u);
  EXPECT_EQ(",4133", off.substr(off.size() - 5)) << off;
  // The client is released only after its wait has returned.
  EXPECT_EQ(0, dc_waitOnDataDestroy(client));
}

TEST_F(RealHubTest, EightThreadsBringSourcesOnlineEachWithItsOwnHandle) {
  RawProvider provider(s_port);
  int32_t registered = registerAppl(provider, "RTPAR", "G1");
  ASSERT_EQ(0, registered);  // a first registration
  // Each thread writes only its own slots, so the vectors need no lock; join makes the results
  // visible before they are checked.
  std::vector<unsigned int> handles(8, 0);
  std::vector<int> results(8, -1);
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&, i] {
      int status;
      std::string source = "SRC" + std::to_string(i);
      results[i] = dp_online(&status, &handles[i], "RTPAR", "G1", source.c_str());
    });
  }
  for (auto& t : threads) t.join();
  // The set has eight members only when no two threads got the same handle; count(0) catches a
  // thread that got none.
  std::set<unsigned int> distinct(handles.begin(), handles.end());
  for (int i = 0; i < 8; ++i) EXPECT_EQ(DP_OK, results[i]) << i;
  EXPECT_EQ(8u, distinct.size());
  EXPECT_EQ(0u, distinct.count(0));
}

TEST_F(RealHubTest, TakeActionReachesTheWaitingProviderWithItsFieldsInOrder) {
  RawProvider provider(s_port);
  // A raw request naming ACTHOST makes this socket the provider the action should reach; its
  // status must be 0.
  int32_t status =
      provider.request(Builder().i16(16, 0x1040).i16(256, 1).text(34, "ACTHOST").bytes());
  ASSERT_EQ(0, status);
  // The action's subnode "ACTHOST:RTAPP00" has the provider's source before the colon.
  ASSERT_EQ(0, dc_provideAction(1, "SIT_OWNER", "ACTHOST:RTAPP00", "ACTHOST:RTAPP00",
                                "restart", 31, 1, "now please"));
  Message m = provider.receive();
  ASSERT_TRUE(m.complete);
  // The forwarded request must carry exactly these eight codes in this order. Values are then
  // checked by position, and fields 1 and 6 are not checked.
  EXPECT_EQ(std::vector<uint16_t>({16, 256, 336, 34, 272, 288, 257, 304}), m.codes());
  EXPECT_EQ(0x1060, m.requestType());
  EXPECT_EQ("SIT_OWNER", m.fields[2].value);
  EXPECT_EQ("ACTHOST:RTAPP00", m.fields[3].value);
  EXPECT_EQ("restart", m.fields[4].value);
  EXPECT_EQ(31, m.fields[5].i32());
  EXPECT_EQ("now please", m.fields[7].value);
}

#endif  // VUVI_WITH_HUB
