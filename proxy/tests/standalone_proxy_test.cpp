// The stand-alone proxy started in this process, called over RPC on
// 127.0.0.1 the way agents call it: registrations, subnodes, node lookups,
// the operations it does not support, the request reports it has no
// request for, hostile calls, and the hand-made registration.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "OGX_AgentInterface.h"
#include "OGX_AgentServer.h"
#include "OGX_StandaloneProxy.h"
#include "RPCBind.h"
#include "RegistrationList.h"
#include "proxy_client.h"
#include "reg_test_util.h"
#include "ygwbrreg.h"

namespace {

// What the registration call-back saw, with a use of each binding.
struct Seen {
  // The third argument of the call-back: "Y" when a registration updates, otherwise the flag the
  // caller sent.
  std::string node;
  int kind;
  std::string flag;
  int32_t level;
  // Compared as an address to tell whether the call-back got the kept binding or a new one.
  RegBind* binding;
};
// Guards g_seen and g_held, which the call-back fills while the tests read them.
std::mutex g_mutex;
std::vector<Seen> g_seen;
// Shared references keep every binding the call-back saw alive, so the addresses in g_seen stay
// valid for comparison.
std::vector<RegBindRef> g_held;

// `user` is &g_calls, so each call-back also increments that counter.
void recordRegistration(void* user, RegBind* b, const char* flag) {
  std::lock_guard<std::mutex> lock(g_mutex);
  ++*static_cast<int*>(user);
  g_seen.push_back({b->node(), b->kind(), flag, b->level(), b});
  g_held.push_back(RegBindRef::Share(b));
}
int g_calls = 0;

// Returns a copy taken under the lock, so the test reads it without racing the call-back.
std::vector<Seen> seen() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_seen;
}

// Always returns 0, whereas readProduct returns 1 on its match.
int collectName(void* user, RegBind* b) {
  static_cast<std::vector<std::string>*>(user)->push_back(b->node());
  return 0;
}

// The suite's temporary working directory; the registration file is written there.
std::string g_dir;

// A subnode's product, read under the list's lock (a later call updates it
// on a listener thread).
struct ProductQuery {
  const char* node;
  std::string product;
};
// The cast assumes the matched node is a subnode; productOf is only asked about subnodes.
int readProduct(void* user, RegBind* b) {
  auto* q = static_cast<ProductQuery*>(user);
  if (strcmp(b->node(), q->node) != 0) return 0;
  q->product = static_cast<SubnodeBind*>(b)->product();
  return 1;
}
std::string productOf(const char* node) {
  // "(none)" is kept when no registration has that name.
  ProductQuery q{node, "(none)"};
  QYOGX_ForEachRegistration(readProduct, &q);
  return q.product;
}

class StandaloneProxy : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    char pattern[] = "/tmp/ypzproxyXXXXXX";
    ASSERT_NE(nullptr, mkdtemp(pattern));
    g_dir = pattern;
    // The working directory changes to the new directory, so the registration file lands in g_dir.
    ASSERT_EQ(0, chdir(g_dir.c_str()));
    // Set before the proxy is initialised, so the proxy starts with this timeout.
    setenv("YRP_COMM_TIMEOUT", "5", 1);
    ASSERT_EQ(0, OGX_InitializeStandaloneProxy());
    ASSERT_EQ(0, OGX_AddRegistrationCallback(recordRegistration, &g_calls));
  }
  static void TearDownTestSuite() {
    // Removal names the same function and user pointer that were added.
    EXPECT_EQ(0, OGX_RemoveRegistrationCallback(recordRegistration, &g_calls));
    YRP_StopListen();
    // The held bindings and files are released only after listening has ended.
    EXPECT_TRUE(OGX_StandaloneListenEnded(10000));
    g_held.clear();
    unlink((g_dir + "/" + kRegistrationFileName).c_str());
    rmdir(g_dir.c_str());
  }
  void SetUp() override {
    const char* address = GetRpcFamilyAddress(socket__internet);
    ASSERT_NE(nullptr, address);
    // Tests require the internet address to be 127.0.0.1.
    ASSERT_EQ(0, strncmp("ip:127.0.0.1[", address, 13)) << address;
    _h = ProxyClientBind(address);
    ASSERT_NE(nullptr, _h);
    // Every test starts from an empty list.
    std::vector<std::string> names;
    QYOGX_ForEachRegistration(collectName, &names);
    // Names are collected first and removed afterwards, so the list does not change during the
    // walk.
    for (const auto& n : names) QYOGX_RemoveRegistration(n.c_str());
    std::lock_guard<std::mutex> lock(g_mutex);
    g_seen.clear();
    g_held.clear();
  }
  void TearDown() override {
    status__t st = 0;
    rpc__free_handle(_h, &st);
  }
  // The default affinity is the one the lookup test expects in every entry.
  uint32_t registerNode(const char* node, int32_t port, int32_t version, int32_t level,
                        const char* affinity = "affinity") {
    return OGX_NcsCallProxyRegister(_h, node, affinity, port, version, level);
  }
  int32_t subnodes(const ProxySubnodeCall& call) {
    // Stays -1 when the call fails.
    int32_t result = -1;
    EXPECT_EQ(0u, ProxyCallRegisterSubnode(_h, call, &result));
    return result;
  }
  // Returns an empty reference when no registration has that name.
  RegBindRef find(const char* node) {
    RegBindRef b;
    QYOGX_FindRegistration(node, &b);
    return b;
  }
  int count() {
    std::vector<std::string> names;
    QYOGX_ForEachRegistration(collectName, &names);
    return int(names.size());
  }
  handle_t _h = nullptr;
};

// The second registration changes port, version, level and affinity on the same binding object.
TEST_F(StandaloneProxy, SecondRegistrationUpdatesTheKeptBinding) {
  ASSERT_EQ(0u, registerNode("N1", 4500, 3, 1, "aff-one"));
  ASSERT_EQ(0u, registerNode("N1", 4501, 4, 2, "aff-two"));
  RegBindRef b = find("N1");
  ASSERT_TRUE(b);
  EXPECT_EQ(REGBIND_RPC, b->kind());
  EXPECT_EQ(4, b->version());
  EXPECT_EQ(2, b->level());
  EXPECT_STREQ("aff-two", b->affinity());
  char text[64];
  ASSERT_EQ(0, b->NodeAddress(text, sizeof text));
  EXPECT_STREQ("ip:127.0.0.1[4501]", text);
  auto s = seen();
  ASSERT_EQ(2u, s.size());
  for (const Seen& x : s) {
    EXPECT_EQ("N1", x.node);
    EXPECT_EQ("Y", x.flag);
    EXPECT_EQ(b.get(), x.binding);  // the kept binding both times
  }
  EXPECT_EQ(1, s[0].level);
  EXPECT_EQ(2, s[1].level);
  // Its proxy address is where this process listens in its family.
  EXPECT_STREQ(GetRpcFamilyAddress(socket__internet), b->ProxyAddress());
}

// S1 is first a subnode of P. Its direct registration leaves the subnode in the list but still
// reaches the call-back as a new RPC binding.
TEST_F(StandaloneProxy, RegistrationOfAnotherKindIsHandedOnButNotKept) {
  ASSERT_EQ(0u, registerNode("P", 4500, 1, 6));
  EXPECT_EQ(0, subnodes(ProxySubnodes("P", "S1,")));
  ASSERT_EQ(0u, registerNode("S1", 4600, 1, 1));
  RegBindRef b = find("S1");
  ASSERT_TRUE(b);
  EXPECT_EQ(REGBIND_SUBNODE, b->kind());
  auto s = seen();
  // There are three call-backs, one each for P, the subnode S1 and the direct registration of S1.
  ASSERT_EQ(3u, s.size());
  EXPECT_EQ(REGBIND_RPC, s[2].kind);  // the new binding, not the list's
  EXPECT_NE(b.get(), s[2].binding);
}

TEST_F(StandaloneProxy, SubnodesRegisterUnderTheirParent) {
  ASSERT_EQ(0u, registerNode("PARENT", 4500, 1, 6));
  // The cases show the rules: spaces and commas separate names, empty tokens are skipped, and a
  // last name with no separator after it is not registered.
  struct Case {
    const char* list;
    std::vector<std::string> registered, absent;
  } cases[] = {
      {"A B ,", {"A", "B"}, {}},
      {"C,D", {"C"}, {"D"}},
      {" ,E,,F ", {"E", "F"}, {}},
      {"G", {}, {"G"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.list);
    EXPECT_EQ(0, subnodes(ProxySubnodes("PARENT", c.list)));
    for (const auto& n : c.registered) {
      RegBindRef b = find(n.c_str());
      ASSERT_TRUE(b) << n;
      EXPECT_EQ(REGBIND_SUBNODE, b->kind());
      EXPECT_STREQ("PARENT", b->parent());
      EXPECT_EQ(6, b->level());       // the parent's level
      EXPECT_EQ(1, b->status());      // the parent's status: bound
      EXPECT_STREQ(GetRpcFamilyAddress(socket__internet), b->ProxyAddress());
    }
    for (const auto& n : c.absent) EXPECT_FALSE(find(n.c_str())) << n;
  }
  EXPECT_TRUE(find("PARENT")->hasSubnodes());
  auto s = seen();
  // Both B in "A B ," and the leading blank in " ,E,,F " count as separators.
  ASSERT_EQ(6u, s.size());  // PARENT, A, B, C, E, F
  EXPECT_EQ("A", s[1].node);
  EXPECT_EQ("Y", s[1].flag);
}

// With flag "N" the product stays "YP", and with "Y" it becomes "ZZ" on the same binding. A
// different parent creates a new binding with that parent's level.
TEST_F(StandaloneProxy, SubnodeMovesUpdatesOrStays) {
  ASSERT_EQ(0u, registerNode("P1", 4500, 1, 1));
  ASSERT_EQ(0u, registerNode("P2", 4501, 1, 2));
  EXPECT_EQ(0, subnodes(ProxySubnodes("P1", "M,")));
  RegBindRef first = find("M");
  ASSERT_TRUE(first);
  // Through the same parent: "Y" updates, anything else keeps.
  ProxySubnodeCall again = ProxySubnodes("P1", "M,", "N");
  again.product = "ZZ";
  EXPECT_EQ(0, subnodes(again));
  EXPECT_EQ("YP", productOf("M"));
  again.flag = "Y";
  EXPECT_EQ(0, subnodes(again));
  EXPECT_EQ(first.get(), find("M").get());
  EXPECT_EQ("ZZ", productOf("M"));
  // Through another parent: a new binding.
  EXPECT_EQ(0, subnodes(ProxySubnodes("P2", "M,")));
  RegBindRef moved = find("M");
  ASSERT_TRUE(moved);
  EXPECT_NE(first.get(), moved.get());
  EXPECT_STREQ("P2", moved->parent());
  EXPECT_EQ(2, moved->level());
  EXPECT_STREQ("P1", first->parent());  // the old one, still held here
  auto s = seen();
  // Six call-backs: P1, P2, M, M with "N", M with "Y", and M under P2.
  ASSERT_EQ(6u, s.size());
  EXPECT_EQ("N", s[3].flag);
}

// Pages of 3 over 7 nodes move the cursor 0 → 3 → 6 → 0; the last page has one node, and the
// cursor wraps back to 0.
TEST_F(StandaloneProxy, NodeLookupPagesThroughSevenNodes) {
  for (int i = 0; i < 7; ++i)
    ASSERT_EQ(0u, registerNode(("L" + std::to_string(i)).c_str(), 4500 + i, 1, 10 + i));
  int32_t cursor = 0;
  struct Page {
    int count, cursor;
    const char* first;
  } pages[] = {{3, 3, "L0"}, {3, 6, "L3"}, {1, 0, "L6"}};
  for (const Page& p : pages) {
    // The -5 and -1 starting values show whether the call wrote these outputs.
    int16_t last = -5;
    int32_t result = -1;
    std::vector<ProxyNodeEntry> entries;
    int32_t before = cursor;
    ASSERT_EQ(0u, ProxyCallNodeLookup(_h, &cursor, 3, &last, &entries, &result));
    EXPECT_EQ(0, result);
    EXPECT_EQ(p.count, last);  // the manager's count
    EXPECT_EQ(p.cursor, cursor);
    // The stub sends one entry more than the count, the last one empty.
    ASSERT_EQ(size_t(p.count + 1), entries.size());
    EXPECT_EQ(p.first, entries[0].node);
    for (int i = 0; i < p.count; ++i) {
      EXPECT_EQ("L" + std::to_string(before + i), entries[i].node);
      EXPECT_EQ(10 + before + i, entries[i].level);
      EXPECT_EQ("affinity", entries[i].affinity);
      EXPECT_EQ(GetRpcFamilyAddress(socket__internet), entries[i].proxyAddress);
    }
    EXPECT_EQ("", entries[p.count].node);
    EXPECT_EQ(0, entries[p.count].level);
  }
}

// Four calls, each answered with YPZ_NOT_SUPPORTED and one trace line: the extended registration,
// its V1 form, and request-list operations 6 and 7.
TEST_F(StandaloneProxy, UnsupportedOperationsAnswerNotSupported) {
  TraceCapture trace;
  ProxyRegisterEx ex;
  ex.node = "X5";
  ex.port = 4700;
  ex.situations = 3;
  int32_t result = 0;
  ASSERT_EQ(0u, ProxyCallRegisterEx(_h, &ex, &result));
  EXPECT_EQ(int32_t(YPZ_NOT_SUPPORTED), result);
  for (int32_t x : ex.out) EXPECT_EQ(0, x);
  EXPECT_EQ(0, ex.s1);
  EXPECT_EQ(0, ex.s2);
  // The reply carries a single zero byte in the work array.
  EXPECT_EQ(std::string(1, '\0'), ex.bytes);
  EXPECT_TRUE(trace.saw("Called by X5[4700] running OGX manager V0[0] 3 situations."))
      << trace.all();

  ProxyRegisterEx v1;
  v1.node = "X8";
  v1.bytes = "ab";
  ASSERT_EQ(0u, ProxyCallRegisterExV1(_h, &v1, &result));
  EXPECT_EQ(int32_t(YPZ_NOT_SUPPORTED), result);
  for (int32_t x : v1.out) EXPECT_EQ(0, x);
  EXPECT_EQ("ab", v1.bytes);  // the work array unchanged

  for (uint32_t op : {6u, 7u}) {
    result = 0;
    ASSERT_EQ(0u, ProxyCallRequestList(_h, op, "X6", &result)) << op;
    EXPECT_EQ(int32_t(YPZ_NOT_SUPPORTED), result) << op;
  }
  EXPECT_TRUE(trace.saw("Called from X6 "));
  EXPECT_EQ(4, trace.count("This function not supported!"));
  EXPECT_EQ(0, count());  // nothing registered
}

// Each report has a first word of 0, 1 or all ones and no pending request, so each is answered
// YPZ_NO_REQUEST. The trace shows the sample's words as <1,3>.
TEST_F(StandaloneProxy, RequestReportsWithoutARequest) {
  TraceCapture trace;
  for (uint32_t word : {0u, 1u, 0xffffffffu}) {
    int32_t status = 0;
    ASSERT_EQ(0u, ProxyCallStopped(_h, word, 2, 5, &status));
    EXPECT_EQ(int32_t(YPZ_NO_REQUEST), status);
    status = 0;
    ASSERT_EQ(0u, ProxyCallSample(_h, word, 3, 16, 4, 1, 'r', &status));
    EXPECT_EQ(int32_t(YPZ_NO_REQUEST), status);
    status = 0;
    ASSERT_EQ(0u, ProxyCallSample(_h, word, 3, 16, 0, 0, 0, &status));
    EXPECT_EQ(int32_t(YPZ_NO_REQUEST), status);
  }
  EXPECT_TRUE(trace.saw("Stopped command arrived with no matching request."));
  EXPECT_TRUE(trace.saw("Sample <1,3> arrived with no matching request.")) << trace.all();
}

TEST_F(StandaloneProxy, HostileCallsAreAnsweredAndServingGoesOn) {
  ASSERT_EQ(0u, registerNode("HP", 4500, 1, 1));
  {
    TraceCapture trace;
    std::string longToken(200, 't');
    EXPECT_EQ(0, subnodes(ProxySubnodes("HP", "A " + longToken + " B,")));
    EXPECT_TRUE(find("A"));
    EXPECT_TRUE(find("B"));
    // The count of 3 is HP, A and B; the 200-character token is skipped.
    EXPECT_EQ(3, count());
    EXPECT_TRUE(trace.saw("Subnode name of 200 characters too long, 131 max, thrunode <HP>, "
                          "skipped."))
        << trace.all();
  }
  // The length field counts fewer bytes than were sent: only those count.
  ProxySubnodeCall shorter = ProxySubnodes("HP", "C,D,E,");
  // With a length of 2, only "C," is parsed, so D and E are never registered.
  shorter.listLength = 2;
  EXPECT_EQ(0, subnodes(shorter));
  EXPECT_TRUE(find("C"));
  EXPECT_FALSE(find("D"));
  // A list without its terminator is refused by the stub.
  ProxySubnodeCall open = ProxySubnodes("HP", "F,");
  open.list = "F,";
  open.listLength = 2;
  int32_t result = 0;
  EXPECT_EQ(uint32_t(rpc__s_invalid_bound), ProxyCallRegisterSubnode(_h, open, &result));
  EXPECT_FALSE(find("F"));

  // A negative cursor returns an empty page with the cursor reset to 0.
  int32_t cursor = -1;
  int16_t last = -5;
  std::vector<ProxyNodeEntry> entries;
  ASSERT_EQ(0u, ProxyCallNodeLookup(_h, &cursor, 3, &last, &entries, &result));
  EXPECT_EQ(0, last);
  EXPECT_EQ(0, cursor);
  cursor = 0;
  // Asking for zero entries returns a count of 0.
  ASSERT_EQ(0u, ProxyCallNodeLookup(_h, &cursor, 0, &last, &entries, &result));
  EXPECT_EQ(0, last);
  {
    TraceCapture trace;
    // A port above 65535 and a negative port are both refused, and each refusal is traced.
    EXPECT_EQ(uint32_t(socket__s_bad_port), registerNode("PORT", 70000, 1, 1));
    EXPECT_EQ(uint32_t(socket__s_bad_port), registerNode("PORT", -1, 1, 1));
    EXPECT_FALSE(find("PORT"));
    EXPECT_EQ(2, trace.count("Call to set port failed: ", true)) << trace.all();
  }
  // A 127-character node name is accepted; one more character gives rpc__s_string_too_long.
  std::string longNode(127, 'n');
  EXPECT_EQ(0u, registerNode(longNode.c_str(), 4502, 1, 1));
  EXPECT_EQ(uint32_t(rpc__s_string_too_long), registerNode((longNode + "n").c_str(), 4502, 1, 1));
  // Still serving.
  ASSERT_EQ(0u, registerNode("AFTER", 4501, 1, 1));
  EXPECT_TRUE(find("AFTER"));
  EXPECT_TRUE(find(longNode.c_str()));
}

// Registers by hand, once with a family and port 0 and once with an "ip:" address and port 4999.
// Each registration is appended to the file as a block starting with "*" and stored with version 0
// and level 1.
TEST_F(StandaloneProxy, RegisterRpcAgentByHand) {
  std::string file = g_dir + "/" + kRegistrationFileName;
  unlink(file.c_str());
  EXPECT_EQ(0u, OGX_RegisterRPCAgent("HAND", "aff", "127.0.0.1", socket__internet, 0));
  EXPECT_EQ(0u, OGX_RegisterRPCAgent("HAND2", "", "ip:127.0.0.1", 0, 4999));
  RegBindRef b = find("HAND");
  ASSERT_TRUE(b);
  EXPECT_EQ(REGBIND_RPC, b->kind());
  EXPECT_EQ(0, b->version());
  EXPECT_EQ(1, b->level());
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ("*\n1\nHAND\naff\n0\n1\nip:127.0.0.1[38213]\n"
            "*\n1\nHAND2\n\n0\n1\nip:127.0.0.1[4999]\n",
            text.str());
  // A host name that does not resolve gives socket__s_bad_name and no registration.
  EXPECT_EQ(uint32_t(socket__s_bad_name),
            OGX_RegisterRPCAgent("HAND3", "", "no such host here", socket__internet, 0));
  EXPECT_FALSE(find("HAND3"));
  EXPECT_EQ(2, OGX_RemoveRegistrationCallback(recordRegistration, nullptr));
  TraceCapture trace;
  // A nonzero status is traced as "prefix: error text" and returned unchanged; status 0 returns 0
  // and traces nothing.
  EXPECT_EQ(0x1c010003u, status_message(0x1c010003u, "Probe"));
  char text128[128];
  error__c_text(0x1c010003u, text128, sizeof text128);
  EXPECT_TRUE(trace.saw(std::string("Probe: ") + text128)) << trace.all();
  EXPECT_EQ(0u, status_message(0, "Quiet"));
  EXPECT_FALSE(trace.saw("Quiet: "));
}

// A free UDP port of 127.0.0.1.
uint32_t freeUdpPort() {
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof a;
  // Binding port 0 lets the system pick a port, which getsockname reads back. The port is only
  // known to be free until the socket closes.
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length);
  close(fd);
  return ntohs(a.sin_port);
}

// Runs the recording agent with a script of proxy calls against this
// process's proxy; its output lines after READY up to "PROXY DONE ...".
// The agent is stopped with SIGTERM and must end with 0.
// `whileServing` runs after the calls, while the agent still serves.
std::vector<std::string> runRecorder(uint32_t agentPort, const std::string& script,
                                     const std::string& log,
                                     const std::function<void()>& whileServing) {
  std::vector<std::string> lines;
  int out[2];
  // If the pipe cannot be made, the function returns no lines and starts no agent.
  if (pipe(out) != 0) return lines;
  std::string port = "--port=" + std::to_string(agentPort);
  std::string proxy = std::string("--proxy=") + GetRpcFamilyAddress(socket__internet);
  std::string calls = "--proxy-calls=" + script, logArg = "--log=" + log;
  pid_t pid = fork();
  if (pid == 0) {
    // In the child, standard output goes to the pipe. _exit(127) runs only if execl fails.
    dup2(out[1], 1);
    close(out[0]);
    close(out[1]);
    execl(AGENT_RECORDER, AGENT_RECORDER, port.c_str(), logArg.c_str(), proxy.c_str(),
          calls.c_str(), "--lifetime=30", static_cast<char*>(nullptr));
    _exit(127);
  }
  // The parent closes its write end so fgets sees end of file if the agent exits early.
  close(out[1]);
  FILE* in = fdopen(out[0], "r");
  char buffer[4096];
  while (in && fgets(buffer, sizeof buffer, in)) {
    std::string line(buffer);
    if (!line.empty() && line.back() == '\n') line.pop_back();
    if (line.compare(0, 6, "READY ") == 0) continue;
    lines.push_back(line);
    // Reading stops at "PROXY DONE", so the agent is still running when whileServing is called.
    if (line.compare(0, 10, "PROXY DONE") == 0) break;
  }
  whileServing();
  kill(pid, SIGTERM);
  int status = -1;
  waitpid(pid, &status, 0);
  if (in) fclose(in);
  // The agent must exit normally with status 0 after SIGTERM.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  return lines;
}

// The agent's calls from a process of its own (the recording agent), as an
// agent makes them: every operation once, hostile calls among them, and a
// registration afterwards.
std::string hexOf(const std::string& bytes) {
  std::string hex;
  char two[3];
  // Each byte becomes two lowercase hex digits; for example, "ab" becomes "6162". The 3-byte
  // buffer leaves room for the terminating NUL.
  for (unsigned char b : bytes) snprintf(two, sizeof two, "%02x", b), hex += two;
  return hex;
}

std::string subnodeLine(const char* parent, const std::string& list, int length) {
  // Fields are tab-separated: "subnode", the parent, the flag "Y", the length, and the list in
  // hex.
  return std::string("subnode\t") + parent + "\tY\t" + std::to_string(length) + "\t" +
         hexOf(list) + "\n";
}

TEST_F(StandaloneProxy, AgentPeerProcessCallsEveryOperation) {
  // N1 registers with the agent's real port, so the proxy can later call the agent through that
  // registration.
  uint32_t agentPort = freeUdpPort();
  // The subnode lists end in '\0', and their lengths exclude it. "F," has no terminator, and the
  // expected output shows it failing with fault 0x1c000007.
  std::string script =
      "register\tN1\taff\t" + std::to_string(agentPort) + "\t3\t1\n"
      "register\tN1\taff\t" + std::to_string(agentPort) + "\t4\t2\n" +
      subnodeLine("N1", std::string("A B ,") + '\0', 5) +
      subnodeLine("N1", std::string("C,D") + '\0', 3) +
      "register\tL0\taff\t4510\t1\t10\n"
      "register\tL1\taff\t4511\t1\t11\n"
      "register\tL2\taff\t4512\t1\t12\n"
      "lookup\t0\t3\n"
      "lookup\t3\t3\n"
      "lookup\t6\t3\n"
      "registerex\tX5\t4700\t3\n"
      "registerexv1\tX8\t4700\t0\n"
      "requestlist\t6\tX6\n"
      "requestlist\t7\tX7\n"
      "stopped\t1\t2\t0\n"
      "stopped\t0xffffffff\t0\t9\n"
      "sample\t1\t2\t16\t4\t1\n"
      "sample\t77\t0\t16\t0\t0\n" +
      subnodeLine("N1", "Q " + std::string(200, 't') + " R," + '\0', 205) +
      "lookup\t0xffffffff\t3\n" + subnodeLine("N1", "F,", 2) +
      "register\tPORT\taff\t70000\t1\t1\n"
      "register\tAFTER\taff\t4502\t1\t1\n";
  std::string path = g_dir + "/script", log = g_dir + "/calls";
  std::ofstream(path) << script;
  // While the agent serves, the proxy reaches it through its registration.
  uint32_t stopStatus = 1;
  int handleResult = -1;
  std::vector<std::string> lines = runRecorder(agentPort, path, log, [&] {
    handle_t agent = nullptr;
    handleResult = YPZ_GetRegistration("N1", &agent);
    if (agent == nullptr) return;
    // The agent's log records the request id as word0=5 and word1=6.
    OGX_NCS_RequestId id{{5, 6}};
    try {
      QXE1_Frame frame;
      OGX_NCS_StopAgent(agent, &id, &stopStatus);
    } catch (const QXE1_Exception& e) {
      QXE1_Allow(QXE1_Thread());
      stopStatus = e.status();
    }
    status__t st = 0;
    rpc__free_handle(agent, &st);
  });
  unlink(path.c_str());
  std::vector<std::string> expected = {
      "register fault=0x0 result=0x0",
      "register fault=0x0 result=0x0",
      "subnode fault=0x0 result=0x0",
      "subnode fault=0x0 result=0x0",
      "register fault=0x0 result=0x0",
      "register fault=0x0 result=0x0",
      "register fault=0x0 result=0x0",
      // A, B, C, L0, L1, L2, N1 in key order; the stub's extra entry is empty.
      "lookup fault=0x0 result=0x0 cursor=3 last=3 entries=A/2,B/2,C/2,/0,",
      "lookup fault=0x0 result=0x0 cursor=6 last=3 entries=L0/10,L1/11,L2/12,/0,",
      "lookup fault=0x0 result=0x0 cursor=0 last=1 entries=N1/2,/0,",
      "registerex fault=0x0 result=0x21020001 outs=0,0,0,0,0 s1=0 s2=0 bytes=00",
      "registerexv1 fault=0x0 result=0x21020001 outs=0,0,0,0,0 bytes=6162",
      "requestlist fault=0x0 result=0x21020001",
      "requestlist fault=0x0 result=0x21020001",
      "stopped fault=0x0 result=0x210102bd",
      "stopped fault=0x0 result=0x210102bd",
      "sample fault=0x0 result=0x210102bd",
      "sample fault=0x0 result=0x210102bd",
      "subnode fault=0x0 result=0x0",
      "lookup fault=0x0 result=0x0 cursor=0 last=0 entries=/0,",
      "subnode fault=0x1c000007 result=0x0",
      "register fault=0x0 result=0x1c020003",
      "register fault=0x0 result=0x0",
  };
  for (std::string& e : expected) e = "PROXY " + e;
  expected.push_back("PROXY DONE rc=0");
  EXPECT_EQ(expected, lines);
  EXPECT_EQ(0, handleResult);
  EXPECT_EQ(0u, stopStatus);
  std::ifstream calls(log);
  std::string call;
  std::getline(calls, call);
  EXPECT_EQ("StopAgent\tword0=5\tword1=6\tstatus=0", call);
  unlink(log.c_str());
  // The first binding of N1 was kept and updated; the call-backs saw it.
  RegBindRef n1 = find("N1");
  ASSERT_TRUE(n1);
  EXPECT_EQ(4, n1->version());
  char text[64];
  // The node address keeps the agent's own port, not the proxy's.
  ASSERT_EQ(0, n1->NodeAddress(text, sizeof text));  // the agent's own port
  EXPECT_EQ("ip:127.0.0.1[" + std::to_string(agentPort) + "]", std::string(text));
  int n1Calls = 0;
  for (const Seen& x : seen()) {
    if (x.node != "N1") continue;
    ++n1Calls;
    EXPECT_EQ("Y", x.flag);
    EXPECT_EQ(n1.get(), x.binding);
  }
  // N1's two registrations both reached the call-back with the kept binding and flag "Y".
  EXPECT_EQ(2, n1Calls);
  EXPECT_FALSE(find("D"));
  EXPECT_TRUE(find("Q"));
  EXPECT_TRUE(find("R"));
  EXPECT_FALSE(find("F"));
  EXPECT_FALSE(find("PORT"));
  EXPECT_TRUE(find("AFTER"));
}

}  // namespace
