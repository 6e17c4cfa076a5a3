// yrpexed and yrpexer end to end: the real programs, brokers at free
// loopback ports of this test process (CTest runs every test in its own).
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <regex>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "ExerInterface.h"
#include "Program.h"
#include "yrp.h"

namespace {

// Set before the run time of this process reads them; the programs inherit them.
const uint32_t g_llb = freePort();
const uint32_t g_glb = [] {
  uint32_t p = freePort(g_llb);
  setenv("YRP_LLB_PORT", std::to_string(g_llb).c_str(), 1);
  setenv("YRP_GLB_PORT", std::to_string(p).c_str(), 1);
  return p;
}();

// A pass's sleep grows by 17 s for every second its 1000 calls take (up to
// 205 s), so a slow build or a loaded machine would make the run wait minutes.
// yrpexer 1 is run on a fixed clock: each pass counts as taking no time and
// sleeps 1 s. The limit only guards against a hang.
const int kExerciserMs = 120000;

std::unique_ptr<Program> fixedClockClient(const std::vector<std::string>& args) {
  setenv("YGW_TEST_CLOCK", "1700000000", 1);
  auto p = std::make_unique<Program>(YRPEXER, args);
  unsetenv("YGW_TEST_CLOCK");
  return p;
}

std::string text(status__t st) {
  char buffer[200];
  return error__c_text(st, buffer, sizeof(buffer));
}

// yrpexed started until "Ready"; its 05I lines give the ports.
struct Server {
  std::unique_ptr<Program> p;
  std::string ipPort, pipePort;
  Server() {
    p = std::make_unique<Program>(YRPEXED, std::vector<std::string>{});
    EXPECT_TRUE(p->waitForError("YRPEXED08I Ready", 10000)) << p->err();
    std::smatch m;
    std::string err = p->err();
    if (std::regex_search(err, m, std::regex("Bound to ip:127\\.0\\.0\\.1\\[(\\d+)\\]"))) ipPort = m[1];
    if (std::regex_search(err, m, std::regex("Bound to ip\\.pipe:127\\.0\\.0\\.1\\[(\\d+)\\]")))
      pipePort = m[1];
  }
};

std::unique_ptr<Program> daemon(const char* path, const char* ready) {
  auto p = std::make_unique<Program>(path, std::vector<std::string>{});
  EXPECT_TRUE(p->waitForError(ready, 5000)) << p->err();
  return p;
}

// Good 0, good 1, bad 0, bad 1 and failed of yrpexer's last status line.
std::vector<unsigned long> lastStatus(const std::string& err) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t i = 0; i < err.size(); ++i)
    if (err[i] == '\r') {
      lines.push_back(err.substr(start, i - start));
      start = i + 1;
    }
  std::vector<unsigned long> fields;
  if (lines.empty()) return fields;
  // The first two (calling, sleeping) are left out: the last line is written
  // before the thread leaves its sleep.
  const std::string& last = lines.back();
  EXPECT_TRUE(std::string("-\\|/").find(last[0]) != std::string::npos) << last;
  char* at = const_cast<char*>(last.c_str()) + 1;
  for (int i = 0; i < 7; ++i) fields.push_back(strtoul(at, &at, 10));
  fields.erase(fields.begin(), fields.begin() + 2);
  return fields;
}

// The entries of the exerciser interface the brokers hold, one at a time.
std::vector<lb__entry_t> entries() {
  std::vector<lb__entry_t> seen;
  uint32_t position = 0;
  for (int step = 0; step < 20; ++step) {
    lb__entry_t e{};
    uint32_t count = 0;
    status__t st = 1;
    lb__lookup_interface(&yrpexe_ifspec.id, &position, 1, &count, &e, &st);
    EXPECT_EQ(0u, st) << text(st);
    if (st != 0 || count == 0) break;
    seen.push_back(e);
  }
  return seen;
}

// yrpexer 0, and the server's orderly end.
void shutDown(Server& s) {
  Finished f = runToEnd(YRPEXER, {"0"});
  EXPECT_EQ(0, f.status) << f.err;
  EXPECT_NE(std::string::npos, f.out.find("server shutdown status: 00000000\n")) << f.out;
  EXPECT_EQ(0, s.p->wait(10000)) << s.p->err();
  EXPECT_NE(std::string::npos, s.p->err().find("YRPEXED10I Stopping\nYRPEXED11I Ended\n"))
      << s.p->err();
}

TEST(Exerciser, AloneWithImbeddedBrokersServesOnePassAndShutsDown) {
  Server s;
  ASSERT_FALSE(s.ipPort.empty());
  ASSERT_FALSE(s.pipePort.empty());
  const std::vector<std::string> expected = {
      "YRPEXED01I Test daemon starting", "YRPEXED02I Using imbedded location brokers",
      "YRPEXED05I Bound to ip:127.0.0.1[" + s.ipPort + "]",
      "YRPEXED05I Bound to ip.pipe:127.0.0.1[" + s.pipePort + "]", "YRPEXED08I Ready"};
  EXPECT_EQ(expected, s.p->errLines());

  auto client = fixedClockClient({"1"});
  ASSERT_EQ(0, client->wait(kExerciserMs)) << client->err();
  EXPECT_EQ("Bound to port " + s.ipPort + " at host ip:127.0.0.1\nGenerating 5000 element sparse array...\n",
            client->out());
  EXPECT_EQ((std::vector<unsigned long>{1000, 1000, 0, 0, 0}), lastStatus(client->err()));
  // The last status line stays on screen: the output ends with a line end.
  const std::string err = client->err();
  ASSERT_GE(err.size(), 2u);
  EXPECT_EQ("\r\n", err.substr(err.size() - 2));
  shutDown(s);
}

TEST(Exerciser, FoundThroughTheDaemonsAndUnregisteredAtTheStop) {
  auto llbd = daemon(YRPLLBD, "YRPLB01I Local location broker ready");
  auto glbd = daemon(YRPGLBD, "YRPLB02I Global location broker ready");
  Server s;
  EXPECT_EQ(std::string::npos, s.p->err().find("YRPEXED02I")) << s.p->err();
  std::vector<lb__entry_t> found = entries();
  ASSERT_EQ(2u, found.size());
  EXPECT_STREQ("yrpexe array example", found[0].annotation);

  auto client = fixedClockClient({"1"});
  ASSERT_EQ(0, client->wait(kExerciserMs)) << client->err();
  EXPECT_EQ((std::vector<unsigned long>{1000, 1000, 0, 0, 0}), lastStatus(client->err()));
  shutDown(s);
  EXPECT_TRUE(entries().empty());
  Finished after = runToEnd(YRPEXER, {"1"});
  EXPECT_EQ(1, after.status);
  EXPECT_EQ("interface on valid family not found in lb lookup\n", after.err);
}

TEST(Exerciser, AFailingFamilyIsLeftOut) {
  auto llbd = daemon(YRPLLBD, "YRPLB01I Local location broker ready");
  auto glbd = daemon(YRPGLBD, "YRPLB02I Global location broker ready");
  struct Case {
    const char* setting;
    uint32_t failing, other;
    status__t status;
  };
  const Case cases[] = {
      {"ip", socket__internet, socket__ip_pipe, socket__s_cannot_use_family},
      {"34:0x1c020005", socket__ip_pipe, socket__internet, socket__s_bind_failed},
  };
  for (const Case& c : cases) {
    setenv("YRP_FAIL_FAMILY", c.setting, 1);
    Server s;
    unsetenv("YRP_FAIL_FAMILY");
    std::string err = s.p->err();
    EXPECT_NE(std::string::npos, err.find("YRPEXED03E Can't use family - " + text(c.status) + "\n"))
        << c.setting << err;
    EXPECT_EQ(c.failing == socket__internet, s.ipPort.empty()) << c.setting << err;
    EXPECT_EQ(c.failing == socket__ip_pipe, s.pipePort.empty()) << c.setting << err;
    std::vector<lb__entry_t> found = entries();
    ASSERT_EQ(1u, found.size()) << c.setting;
    EXPECT_EQ(c.other, found[0].saddr.family) << c.setting;
    shutDown(s);
    EXPECT_TRUE(entries().empty()) << c.setting;
  }
}

const char kUsage[] = "usage: yrpexer PASSES   (PASSES threads call the server; 0 or less shuts it down)\n";

TEST(Exerciser, CommandLineAndMissingBroker) {
  Finished f = runToEnd(YRPEXER, {"1"});
  EXPECT_EQ(1, f.status);
  EXPECT_EQ(0u, f.err.find("Can't lookup object - ")) << f.err;
  EXPECT_GT(f.err.size(), std::string("Can't lookup object - \n").size());
  for (const std::vector<std::string>& args : {std::vector<std::string>{}, std::vector<std::string>{"1", "2"}}) {
    Finished u = runToEnd(YRPEXER, args);
    EXPECT_EQ(1, u.status);
    EXPECT_EQ(kUsage, u.err);
  }
}

// A word that is not a number is not a pass count of 0: the running server
// is left alone, and it still answers a real pass and the shutdown after.
TEST(Exerciser, AWordThatIsNotANumberPrintsTheUsageAndTouchesNoServer) {
  Server s;
  ASSERT_FALSE(s.ipPort.empty());
  for (const char* word : {"--help", "-h", "-?", "help", "abc", "1x", "", "+", "0x1", "99999999999"}) {
    SCOPED_TRACE(word);
    Finished f = runToEnd(YRPEXER, {word});
    EXPECT_EQ(1, f.status);
    EXPECT_EQ("", f.out);
    EXPECT_EQ(kUsage, f.err);
    EXPECT_EQ(-1, s.p->wait(0)) << "the server ended: " << s.p->err();
  }
  EXPECT_EQ(std::string::npos, s.p->err().find("YRPEXED10I Stopping")) << s.p->err();
  shutDown(s);
}

// A run-length request with `count` entries, raised status or 0.
status__t crafted(handle_t h, uint32_t count) {
  std::vector<uint8_t> packet(rpc__data_offset + 8 + 4 * count, 0);
  uint8_t* body = packet.data() + rpc__data_offset;
  int32_t last = static_cast<int32_t>(count) - 1;
  uint16_t c = static_cast<uint16_t>(count);
  memcpy(body, &last, 4);
  memcpy(body + 4, &c, 2);
  uint8_t replyBuf[1024];
  void* reply = nullptr;
  uint32_t replyLength = 0, drep = 0;
  uint8_t release = 0;
  status__t st = 0;
  try {
    QXE1_Frame frame;
    rpc__sar(h, 0, &yrpexe_ifspec, 0, packet.data(), 8 + 4 * count, replyBuf, sizeof(replyBuf),
             &reply, &replyLength, &drep, &release, &st);
    if (release) rpc__free_pkt(reply);
  } catch (const QXE1_Exception& e) {
    st = e.status();
  }
  return st;
}

TEST(Exerciser, ServesOnAfterAKilledClientAndACraftedRequestAndStopsOnSignal) {
  Server s;
  {
    Program client(YRPEXER, {"2"});
    EXPECT_TRUE(client.waitForError("  ", 10000));  // a status line: calls are running
    usleep(200 * 1000);
    client.signal(SIGKILL);
    EXPECT_EQ(128 + SIGKILL, client.wait(5000));
  }
  std::vector<lb__entry_t> found = entries();
  ASSERT_FALSE(found.empty());
  status__t st = 0;
  handle_t h = rpc__bind(&uuid__nil, &found[0].saddr, found[0].saddr_len, &st);
  ASSERT_EQ(0u, st);
  EXPECT_EQ(rpc__s_invalid_bound, crafted(h, 10001));
  EXPECT_EQ(0u, crafted(h, 10000));
  std::vector<int32_t> array(kExerElements, 3);
  int32_t sum = 0;
  try {
    QXE1_Frame frame;
    sum = sum_array(h, array.data());
  } catch (const QXE1_Exception& e) {
    ADD_FAILURE() << std::hex << e.status();
  }
  EXPECT_EQ(15000, sum);
  rpc__free_handle(h, &st);

  s.p->signal(SIGTERM);
  EXPECT_EQ(0, s.p->wait(10000));
  EXPECT_NE(std::string::npos,
            s.p->err().find("YRPEXED09W Server received signal - " + text(rpc__s_received_signal) +
                            "\nYRPEXED10I Stopping\nYRPEXED11I Ended\n"))
      << s.p->err();
}

}  // namespace
