// The transport-endpoint library as its callers use it: address texts, the
// interfaces, a client and a server on loopback, the configuration loader.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netdb.h>
#include <net/if.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "yeq1.h"
#include "nameResolution.h"

namespace {

// Room for an opaque address plus its length, which starts at the full room so the record can be
// passed straight in as output.
struct Address {
  unsigned char bytes[YEQ1_ADDRESS_MAX];
  uint32_t length = sizeof bytes;
};

// The length is reset to the full room before each parse, because StringToAddress lowers it to the
// bytes it wrote.
uint32_t parse(uint32_t kind, const std::string& text, uint32_t port, Address* a) {
  a->length = sizeof a->bytes;
  return YEQ1_StringToAddress(kind, text.data(), static_cast<uint32_t>(text.size()), port, a->bytes,
                              &a->length);
}

// Comparing with strlen checks that the reported length counts the text without its terminator.
std::string numericText(const Address& a, uint32_t* port) {
  char text[255];
  uint32_t length = sizeof text;
  EXPECT_EQ(YEQ1_OK, YEQ1_AddressToString(a.bytes, a.length, text, &length, port));
  EXPECT_EQ(strlen(text), length);
  return std::string(text, length);
}

TEST(AddressText, TableOfTexts) {
  struct Case {
    uint32_t kind;
    const char* text;
    uint32_t port;           // the port argument
    uint32_t status;
    const char* numeric;     // when status is 0
    uint32_t expectedPort;
  } cases[] = {
      {YEQ1_KIND_NAME, "127.0.0.1", 0, YEQ1_OK, "127.0.0.1", 0},
      {YEQ1_KIND_NAME, "127.0.0.1", 80, YEQ1_OK, "127.0.0.1", 80},
      {YEQ1_KIND_NAME, "10.1.2.3[4000]", 80, YEQ1_OK, "10.1.2.3", 4000},
      {YEQ1_KIND_NAME, "localhost", 0, YEQ1_OK, "127.0.0.1", 0},
      {YEQ1_KIND_NAME, "localhost[65535]", 0, YEQ1_OK, "127.0.0.1", 65535},
      {YEQ1_KIND_ENDPOINT, "127.0.0.1[0]", 0, YEQ1_OK, "127.0.0.1", 0},
      {YEQ1_KIND_ENDPOINT, "127.0.0.1[7]", 9, YEQ1_OK, "127.0.0.1", 7},
      // Port and bracket faults fail as syntax, before any name is looked up
      // (the host names here would not resolve).
      {YEQ1_KIND_NAME, "127.0.0.1[99999]", 0, YEQ1_ERR_SYNTAX, nullptr, 0},
      {YEQ1_KIND_NAME, "nosuch.invalid[65536]", 0, YEQ1_ERR_SYNTAX, nullptr, 0},
      {YEQ1_KIND_NAME, "nosuch.invalid[12", 0, YEQ1_ERR_SYNTAX, nullptr, 0},
      {YEQ1_KIND_NAME, "nosuch.invalid]12", 0, YEQ1_ERR_SYNTAX, nullptr, 0},
      {YEQ1_KIND_NAME, "127.0.0.1[1]2", 0, YEQ1_ERR_SYNTAX, nullptr, 0},
      {YEQ1_KIND_NAME, "127.0.0.1[]", 0, YEQ1_ERR_SYNTAX, nullptr, 0},
      {YEQ1_KIND_NAME, "127.0.0.1[-1]", 0, YEQ1_ERR_SYNTAX, nullptr, 0},
      {YEQ1_KIND_NAME, "127.0.0.1[[1]]", 0, YEQ1_ERR_SYNTAX, nullptr, 0},
      {YEQ1_KIND_NAME, "[80]", 0, YEQ1_ERR_SYNTAX, nullptr, 0},
      {YEQ1_KIND_NAME, "", 0, YEQ1_ERR_SYNTAX, nullptr, 0},
      {YEQ1_KIND_NAME, "127.0.0.1", 70000, YEQ1_ERR_SYNTAX, nullptr, 0},
      {YEQ1_KIND_ENDPOINT, "127.0.0.1", 80, YEQ1_ERR_SYNTAX, nullptr, 0},
      {1, "127.0.0.1[80]", 0, YEQ1_ERR_ARGUMENT, nullptr, 0},
  };
  // Where localhost does not resolve, the cases naming it are left out and the rest still run. The
  // test is then reported as skipped.
  bool skipped = false;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    if (strstr(c.text, "localhost") != nullptr && !localhostResolves()) {
      skipped = true;
      continue;
    }
    Address a;
    ASSERT_EQ(c.status, parse(c.kind, c.text, c.port, &a));
    if (c.status != YEQ1_OK) continue;
    // The port starts at a value no case expects, so a call that leaves it untouched fails the
    // check.
    uint32_t port = 12345;
    EXPECT_EQ(c.numeric, numericText(a, &port));
    EXPECT_EQ(c.expectedPort, port);
  }
  if (skipped) GTEST_SKIP() << "localhost does not resolve here (its cases were left out)";
}

TEST(AddressText, NamesAndRoom) {
  if (!localhostResolves()) GTEST_SKIP() << "localhost does not resolve here";
  Address a;
  ASSERT_EQ(YEQ1_OK, parse(YEQ1_KIND_NAME, "127.0.0.1[22]", 0, &a));
  char text[255];
  uint32_t length = sizeof text;
  uint32_t port = 0;
  ASSERT_EQ(YEQ1_OK, YEQ1_AddressToName(a.bytes, a.length, text, &length, &port));
  EXPECT_EQ(std::string("localhost"), std::string(text, length));
  EXPECT_EQ(22u, port);

  // Text room counts the terminator; an address of the wrong length is
  // not this library's.
  length = 9;
  EXPECT_EQ(YEQ1_ERR_NO_ROOM, YEQ1_AddressToString(a.bytes, a.length, text, &length, &port));
  length = sizeof text;
  EXPECT_EQ(YEQ1_ERR_ARGUMENT, YEQ1_AddressToString(a.bytes, a.length - 1, text, &length, &port));
  Address small;
  // Eight bytes of room are too few for the address, and the parse must say so rather than write
  // past them.
  small.length = 8;
  EXPECT_EQ(YEQ1_ERR_NO_ROOM,
            YEQ1_StringToAddress(0, "127.0.0.1", 9, 0, small.bytes, &small.length));
}

TEST(Network, LoopbackIsAnInterfaceWithItsAddress) {
  YEQ1_Implementation impl;
  ASSERT_EQ(YEQ1_OK, YEQ1_QueryImplementation(sizeof impl, &impl));
  EXPECT_GT(strlen(impl.driver), 0u);
  // A record one byte short is refused.
  EXPECT_EQ(YEQ1_ERR_ARGUMENT, YEQ1_QueryImplementation(sizeof impl - 1, &impl));

  uint16_t list[YEQ1_MAX_INTERFACES];
  uint32_t count = YEQ1_MAX_INTERFACES;
  ASSERT_EQ(YEQ1_OK, YEQ1_EnumInterfaces(&count, list));
  YEQ1_Network net;
  ASSERT_EQ(YEQ1_OK, YEQ1_QueryNetwork(sizeof net, &net));
  // With room for the maximum, EnumInterfaces gives the same count that QueryNetwork reports.
  EXPECT_EQ(count, net.interfaces);
  EXPECT_EQ(sizeof(sockaddr_in), net.addressSize);

  // The loopback interface is looked up by the name "lo".
  unsigned lo = if_nametoindex("lo");
  ASSERT_NE(0u, lo);
  bool found = false;
  for (uint32_t i = 0; i < count; ++i) found = found || list[i] == lo;
  EXPECT_TRUE(found);
  YEQ1_Protseq ps;
  ASSERT_EQ(YEQ1_OK, YEQ1_QueryProtseq(static_cast<uint16_t>(lo), &ps));
  Address a;
  memcpy(a.bytes, ps.address, ps.addressLength);
  a.length = ps.addressLength;
  // The port starts at 1, so the 0 that QueryProtseq's address carries is really read back.
  uint32_t port = 1;
  EXPECT_EQ("127.0.0.1", numericText(a, &port));
  EXPECT_EQ(0u, port);
  // 0xfffe serves as an index that no up interface has.
  EXPECT_EQ(YEQ1_ERR_NOT_FOUND, YEQ1_QueryProtseq(0xfffe, &ps));

  // A list with less room gets the first ones.
  uint16_t one[1];
  uint32_t room = 1;
  // With room for one, the call stores 1 and the first interface of the full list.
  ASSERT_EQ(YEQ1_OK, YEQ1_EnumInterfaces(&room, one));
  EXPECT_EQ(1u, room);
  EXPECT_EQ(list[0], one[0]);
}

// A server bound on loopback and a client that calls it.
class Loopback : public ::testing::Test {
 protected:
  void SetUp() override {
    // The 64-byte buffer is small enough for DatagramsShareTheBufferAndTheRestWaits to overflow
    // it.
    ASSERT_EQ(YEQ1_OK, YEQ1_ServerNew(&server_, 64, 0, 0, 0));
    bound_.length = sizeof bound_.bytes;
    ASSERT_EQ(YEQ1_OK, YEQ1_ServerBind(server_, static_cast<uint16_t>(if_nametoindex("lo")), 0, 0,
                                       bound_.bytes, &bound_.length));
    uint32_t port = 0;
    ASSERT_EQ("127.0.0.1", numericText(bound_, &port));
    // The bind asked for port 0, so a nonzero port shows that the system's chosen port came back.
    ASSERT_NE(0u, port);
    ASSERT_EQ(YEQ1_OK, YEQ1_Call(&client_, bound_.bytes, bound_.length, 0));
  }
  void TearDown() override {
    YEQ1_Close(client_);
    if (server_ != nullptr) {
      EXPECT_EQ(YEQ1_OK, YEQ1_ServerDelete(server_));
    }
  }
  // One listen that must bring events.
  std::vector<std::string> listen(std::vector<YEQ1_Endpoint>* endpoints = nullptr) {
    uint32_t count = 0;
    const YEQ1_Event* events = nullptr;
    // The 5000 ms wait leaves loopback time to deliver. The helper collects each event's endpoint
    // when asked, so a test can answer through it.
    EXPECT_EQ(YEQ1_OK, YEQ1_ServerListen(server_, 0, &count, &events, 5000));
    std::vector<std::string> data;
    for (uint32_t i = 0; i < count; ++i) {
      EXPECT_EQ(YEQ1_EVENT_DATA, events[i].type);
      data.emplace_back(static_cast<const char*>(events[i].data), events[i].length);
      if (endpoints != nullptr) endpoints->push_back(events[i].endpoint);
    }
    return data;
  }
  YEQ1_Server server_ = nullptr;
  YEQ1_Endpoint client_ = nullptr;
  Address bound_;
};

TEST_F(Loopback, SendListenAnswerAndReceive) {
  const char message[] = "This is a YEQ1 echo test message";
  // sizeof counts the terminator, so it is sent too and the received text is compared at the same
  // length.
  ASSERT_EQ(YEQ1_OK, YEQ1_Send(client_, message, sizeof message));
  std::vector<YEQ1_Endpoint> from;
  std::vector<std::string> got = listen(&from);
  ASSERT_EQ(1u, got.size());
  EXPECT_EQ(std::string(message, sizeof message), got[0]);

  // The event's endpoint answers the client that sent it.
  ASSERT_EQ(YEQ1_OK, YEQ1_Send(from[0], "pong", 4));
  ASSERT_EQ(YEQ1_OK, YEQ1_Wait(client_, YEQ1_EVENT_DATA, 5000));
  char buffer[64];
  uint32_t length = sizeof buffer;
  YEQ1_Endpoint came = nullptr;
  ASSERT_EQ(YEQ1_OK, YEQ1_Receive(client_, &came, buffer, &length));
  EXPECT_EQ("pong", std::string(buffer, length));
  // The reply is reported as coming in on the client's own endpoint.
  EXPECT_EQ(client_, came);
  // Nothing more is waiting.
  EXPECT_EQ(YEQ1_ERR_TIMEOUT, YEQ1_Wait(client_, YEQ1_EVENT_DATA, 50));
}

TEST_F(Loopback, DatagramsShareTheBufferAndTheRestWaits) {
  // 64-byte buffer: 30 + 30 fit, the third waits for the next listen; one
  // larger than the whole buffer is cut to it.
  std::string a(30, 'a'), b(30, 'b'), c(30, 'c'), big(100, 'x');
  for (const std::string* s : {&a, &b, &c, &big})
    ASSERT_EQ(YEQ1_OK, YEQ1_Send(client_, s->data(), static_cast<uint32_t>(s->size())));
  // The pause lets all four datagrams queue before the first listen, which could otherwise see
  // only some of them.
  usleep(100 * 1000);  // all four queued on loopback before the listen
  EXPECT_EQ((std::vector<std::string>{a, b}), listen());
  EXPECT_EQ((std::vector<std::string>{c}), listen());
  EXPECT_EQ((std::vector<std::string>{big.substr(0, 64)}), listen());
}

TEST_F(Loopback, ListenTimesOutWithNoEvents) {
  // count and events start as non-empty values, so the test proves that a listen which times out
  // resets both.
  uint32_t count = 99;
  const YEQ1_Event* events = reinterpret_cast<const YEQ1_Event*>(&count);
  EXPECT_EQ(YEQ1_OK, YEQ1_ServerListen(server_, 0, &count, &events, 100));
  EXPECT_EQ(0u, count);
  EXPECT_EQ(nullptr, events);
}

TEST(Server, RefusalsWithoutBindings) {
  YEQ1_Server server = nullptr;
  ASSERT_EQ(YEQ1_OK, YEQ1_ServerNew(&server, 8192, 0, 0, 0));
  uint32_t count = 0;
  const YEQ1_Event* events = nullptr;
  // A listen with no bindings fails before any poll.
  EXPECT_EQ(YEQ1_ERR_NO_BINDING, YEQ1_ServerListen(server, 0, &count, &events, 10));
  Address a;
  EXPECT_EQ(YEQ1_ERR_NOT_FOUND, YEQ1_ServerBind(server, 0xfffe, 0, 0, a.bytes, &a.length));
  EXPECT_EQ(YEQ1_OK, YEQ1_ServerDelete(server));
  // A zero buffer size is refused.
  EXPECT_EQ(YEQ1_ERR_ARGUMENT, YEQ1_ServerNew(&server, 0, 0, 0, 0));
}

// Each test writes its files into a fresh temporary folder. TearDown removes the files and then
// the folder.
class ConfigurationLoader : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the XXXXXX in place, so pattern then holds the folder's path.
    char pattern[] = "/tmp/yeqcfgXXXXXX";
    ASSERT_NE(nullptr, mkdtemp(pattern));
    dir_ = pattern;
  }
  void TearDown() override {
    for (const std::string& f : files_) unlink(f.c_str());
    rmdir(dir_.c_str());
  }
  std::string write(const char* name, const std::string& text) {
    std::string path = dir_ + "/" + name;
    FILE* f = fopen(path.c_str(), "wb");
    fwrite(text.data(), 1, text.size(), f);
    fclose(f);
    files_.push_back(path);
    return path;
  }
  std::string dir_;
  std::vector<std::string> files_;
};

TEST_F(ConfigurationLoader, WellFormedBrokenAndMissing) {
  struct Case {
    const char* name;
    std::string text;
    uint32_t status;
  } cases[] = {
      {"good.xml", "<?xml version=\"1.0\"?>\n<gateway name=\"a\"><zone/></gateway>\n", YEQ1_OK},
      {"big.xml", "<gateway>" + std::string(20000, ' ') + "<zone/></gateway>", YEQ1_OK},
      {"bad.xml", "<gateway><zone></gateway>", YEQBG_ERR_PARSE},
      {"empty.xml", "", YEQBG_ERR_PARSE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The loader both returns its status and writes it to result. The preset 12345 shows up if
    // result is left unwritten.
    uint32_t result = 12345;
    EXPECT_EQ(c.status, YEQBG_ConfigurationLoader(write(c.name, c.text).c_str(), 0, &result));
    EXPECT_EQ(c.status, result);
  }
  uint32_t result = 0;
  // A file that does not exist fails with YEQBG_ERR_OPEN, not as a parse error.
  EXPECT_EQ(YEQBG_ERR_OPEN, YEQBG_ConfigurationLoader((dir_ + "/none.xml").c_str(), 0, &result));
  EXPECT_EQ(YEQBG_ERR_OPEN, result);
}

}  // namespace
