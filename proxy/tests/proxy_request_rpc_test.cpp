// Proxy requests against real agents: the stand-alone proxy runs in this
// process with request tables of the test's own, and recording agent peers
// run as separate processes that the test registers as nodes on 127.0.0.1.
// Peers answer starts and stops with status 0 and, depending on their
// options, call the proxy back with Stopped or with Sample rows written in
// big-endian or EBCDIC form.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "DSTable.h"
#include "OGX_AgentServer.h"
#include "OGX_StandaloneProxy.h"
#include "ProxyRequest.h"
#include "RPCBind.h"
#include "RegistrationList.h"
#include "RequestImp.h"
#include "RequestManager.h"
#include "proxy_client.h"
#include "qkv1.h"
#include "reg_test_util.h"
#include "sample_client.h"
#include "ygwbrreg.h"
#include "yrp_test.h"

namespace {

// Polls `done` every 10 ms for up to `ms` milliseconds (8 s by default), then asks once more, so a
// condition that turns true right at the deadline still counts as reached.
bool waitFor(const std::function<bool()>& done, int ms = 8000) {
  for (int waited = 0; waited < ms; waited += 10) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return done();
}

// Binding to loopback with port 0 lets the kernel choose an unused UDP port, which getsockname
// reads back. The socket is closed before the port is returned, so the port is only known to be
// free at that moment; the recorder binds it afterwards.
uint32_t freeUdpPort() {
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t n = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
  close(fd);
  return ntohs(a.sin_port);
}

// One agent_recorder process: started with its options, stopped by SIGTERM.
class Peer {
 public:
  // The recorder's argv is its path, the chosen port, the log path and a lifetime, followed by the
  // caller's options. The constructor blocks until the child writes to stdout or closes it. If
  // pipe fails, pid stays -1 and ready stays false, so the destructor has nothing to kill.
  Peer(const std::string& dir, const std::string& name, const std::vector<std::string>& options)
      : log(dir + "/" + name + ".log"), port(freeUdpPort()) {
    std::vector<std::string> args = {AGENT_RECORDER, "--port=" + std::to_string(port),
                                     "--log=" + log, "--lifetime=300"};
    args.insert(args.end(), options.begin(), options.end());
    int out[2];
    if (pipe(out) != 0) return;
    pid = fork();
    // In the child, stdout becomes the pipe's write end so that the parent can read the recorder's
    // first line; exit code 127 is left only if execv returns.
    if (pid == 0) {
      dup2(out[1], 1);
      close(out[0]);
      std::vector<char*> argv;
      // `&a[0]` gives execv a writable char* into each string of `args`, and those strings outlive
      // the call.
      for (auto& a : args) argv.push_back(&a[0]);
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
    // The parent closes its copy of the write end so that the read below sees end of file if the
    // child exits without printing, rather than waiting forever.
    close(out[1]);
    char line[128] = {};
    // One read is enough for the check: the peer counts as ready only when its output starts with
    // "READY ".
    ssize_t n = read(out[0], line, sizeof line - 1);
    ready = n > 0 && strncmp(line, "READY ", 6) == 0;
    close(out[0]);
  }
  // SIGTERM stops the recorder and waitpid reaps it, so no zombie is left for the rest of the run.
  ~Peer() {
    if (pid > 0) {
      kill(pid, SIGTERM);
      int status = 0;
      waitpid(pid, &status, 0);
    }
  }
  // The call lines written so far, as key=value maps (key "op" for the name).
  std::vector<std::map<std::string, std::string>> calls() const {
    // The log is read again on every call, so the result holds everything the peer has written so
    // far. Each line is tab-separated: the first field is stored under "op", and every later field
    // is split at its first '='. In a field with no '=', find gives npos, so the key is the whole
    // field and npos + 1 wraps to 0, which makes the value the whole field too.
    std::vector<std::map<std::string, std::string>> all;
    std::ifstream in(log);
    std::string line;
    while (std::getline(in, line)) {
      std::map<std::string, std::string> fields;
      std::stringstream parts(line);
      std::string part;
      std::getline(parts, part, '\t');
      fields["op"] = part;
      while (std::getline(parts, part, '\t')) {
        size_t eq = part.find('=');
        fields[part.substr(0, eq)] = part.substr(eq + 1);
      }
      all.push_back(fields);
    }
    return all;
  }
  // Keeps only the logged calls whose name is `op`, in log order.
  std::vector<std::map<std::string, std::string>> calls(const std::string& op) const {
    std::vector<std::map<std::string, std::string>> some;
    for (auto& c : calls())
      if (c["op"] == op) some.push_back(c);
    return some;
  }

  // Path of the file where the recorder writes one line per call it receives.
  std::string log;
  uint32_t port;
  // -1 until fork succeeds; the destructor signals only a positive pid.
  pid_t pid = -1;
  // Set only when the child's first output began with "READY "; SetUpTestSuite asserts it for
  // every peer.
  bool ready = false;
};

// These are created once in SetUpTestSuite and shared by every test of the suite, so the same
// recorder processes and their logs serve all tests.
std::string g_dir;
std::string g_proxyAddress;
Peer* g_plain = nullptr;
Peer* g_stopper = nullptr;
Peer* g_bigEndian = nullptr;
Peer* g_ebcdic = nullptr;

// Callback for QYOGX_ForEachRegistration: appends each binding's node name to the vector passed as
// `user`.
int collectName(void* user, RegBind* b) {
  static_cast<std::vector<std::string>*>(user)->push_back(b->node());
  return 0;
}

class ProxyRequestsOverRpc : public ::testing::Test {
 protected:
  // The proxy must be initialised, and its internet address known, before the peers start, because
  // three of the peers are given that address with --proxy to call back. The stopper answers a
  // start with a Stopped call carrying reason 3200. The "be" and "ebcdic" peers send three
  // 100-byte sample rows under the named send label.
  static void SetUpTestSuite() {
    char pattern[] = "/tmp/ypzrequestXXXXXX";
    ASSERT_NE(nullptr, mkdtemp(pattern));
    g_dir = pattern;
    // Working in the temporary directory keeps files written during the run inside it, and rmdir
    // in TearDownTestSuite removes it once empty.
    ASSERT_EQ(0, chdir(g_dir.c_str()));
    setenv("YRP_COMM_TIMEOUT", "5", 1);
    unsetenv("YPZNMTHR");
    ASSERT_EQ(0, OGX_InitializeStandaloneProxy());
    ProxyRequest::Initialize();
    const char* address = GetRpcFamilyAddress(socket__internet);
    ASSERT_NE(nullptr, address);
    g_proxyAddress = address;
    std::string proxy = "--proxy=" + g_proxyAddress;
    g_plain = new Peer(g_dir, "plain", {});
    g_stopper = new Peer(g_dir, "stopper", {proxy, "--on-start=stopped:3200"});
    g_bigEndian = new Peer(g_dir, "be", {proxy, "--on-start=sample:100:3", "--send-label=be"});
    g_ebcdic = new Peer(g_dir, "ebcdic", {proxy, "--on-start=sample:100:3", "--send-label=ebcdic"});
    // A failed ASSERT here returns from SetUpTestSuite; the peer's log path is printed so that the
    // failing recorder can be found.
    for (Peer* p : {g_plain, g_stopper, g_bigEndian, g_ebcdic}) ASSERT_TRUE(p->ready) << p->log;
  }
  // Logs are unlinked before the peers are deleted, and deleting a peer sends SIGTERM and reaps
  // it. rmdir only removes an empty directory, so this order lets it succeed.
  static void TearDownTestSuite() {
    for (Peer* p : {g_plain, g_stopper, g_bigEndian, g_ebcdic}) {
      if (p != nullptr) unlink(p->log.c_str());
      delete p;
    }
    // The listener is stopped only after every peer is gone, so no peer is still calling the proxy
    // back while it shuts down.
    YRP_StopListen();
    EXPECT_TRUE(OGX_StandaloneListenEnded(10000));
    rmdir(g_dir.c_str());
  }
  // Each test gets its own client handle to the proxy. Every existing registration is removed so
  // that nodes registered by earlier tests, such as N1 or N2 at another peer, do not carry over.
  // Names are collected first and removed afterwards, outside the iteration.
  void SetUp() override {
    _h = ProxyClientBind(g_proxyAddress);
    ASSERT_NE(nullptr, _h);
    std::vector<std::string> names;
    QYOGX_ForEachRegistration(collectName, &names);
    for (const auto& n : names) QYOGX_RemoveRegistration(n.c_str());
  }
  // Every request the test made is stopped, destroyed and dropped here; tests that clean a request
  // up themselves pop it from `_requests` first. The test clock is cleared because the subnode
  // test sets it.
  void TearDown() override {
    for (ProxyRequest* r : _requests) {
      r->Stop();
      r->Destroy();
      r->DropHandle();
    }
    status__t st = 0;
    rpc__free_handle(_h, &st);
    QKV1_ClearTestClock();
  }
  // Registers `node` as the agent at `peer`'s port, as the agent itself
  // would, and gives it a distribution queue.
  void registerNode(const char* node, const Peer* peer, int32_t level = 0,
                    const char* affinity = "affinity") {
    // The registration goes through the proxy's register call with the peer's port, the way the
    // agent would register itself. The test then checks that it became an RPC binding. YPZ_AddNode
    // gives the node a request manager queue, without which its tasks are refused (see
    // TasksOfANodeNeverAddedAreRefused in proxy_request_test.cpp).
    ASSERT_EQ(0u, OGX_NcsCallProxyRegister(_h, node, affinity, int32_t(peer->port), 1, level));
    RegBindRef b;
    ASSERT_EQ(0, QYOGX_FindRegistration(node, &b));
    ASSERT_EQ(REGBIND_RPC, b->kind());
    ASSERT_EQ(0, YPZ_AddNode(node));
  }
  // The description spans 120 bytes: COUNT at 0..3, NAME at 4..99, EXTRA at 100..115 and LAST at
  // 116..119. The peers send 100-byte rows, so EXTRA and LAST lie past what arrives.
  ProxyRequest* request(const char* tableName = "TABLE1") {
    auto* r = new ProxyRequest();
    r->SetApplication("APPL");
    r->SetTable(tableName);
    r->SetSituation("SIT1");
    auto* t = new DSTable(tableName);
    t->AddColumn(new DSColumn("COUNT", DSCOL_INT32_496, 4, 0));
    t->AddColumn(new DSColumn("NAME", DSCOL_CHAR_448, 96, 4));
    t->AddColumn(new DSColumn("EXTRA", DSCOL_CHAR_448, 16, 100));
    t->AddColumn(new DSColumn("LAST", DSCOL_INT32_496, 4, 116));
    r->SetTableDescription(t);
    _requests.push_back(r);
    return r;
  }
  // Returns the target's proxy handle, or 0 when the node has no target. The use taken by
  // UseTarget is given back before returning.
  uint32_t handleOf(ProxyRequest* r, const char* node) {
    RequestImp* t = r->UseTarget(node);
    uint32_t h = t != nullptr ? t->proxyHandle() : 0;
    BaseDrop(t);
    return h;
  }
  // Waits for the node's target to reach `state`; its reason.
  int32_t waitState(ProxyRequest* r, const char* node, int32_t state) {
    RequestImp* t = r->UseTarget(node);
    EXPECT_NE(nullptr, t) << node;
    if (t == nullptr) return -1;
    EXPECT_TRUE(waitFor([&] { return t->status() == state; }))
        << node << " is in state " << t->status() << ", reason " << std::hex << t->reason();
    int32_t reason = t->reason();
    BaseDrop(t);
    return reason;
  }
  // The calls `peer` logged for the request handle `h`.
  std::vector<std::map<std::string, std::string>> callsFor(const Peer* peer, const std::string& op,
                                                           uint32_t h) {
    // The recorder logs the request handle as "word0", so filtering on it separates this test's
    // calls from those of earlier tests in the same log.
    std::vector<std::map<std::string, std::string>> mine;
    for (auto& c : peer->calls(op))
      if (c["word0"] == std::to_string(h)) mine.push_back(c);
    return mine;
  }
  // Client handle to the proxy, bound in SetUp and freed in TearDown.
  handle_t _h = nullptr;
  std::vector<ProxyRequest*> _requests;
};

TEST_F(ProxyRequestsOverRpc, TheStandaloneProxyGivesTwoRequestThreads) {
  // The suite unset YPZNMTHR before initialising the stand-alone proxy; this test expects exactly
  // two request threads.
  EXPECT_EQ(2, ProxyRequest::RequestThreads());
}

TEST_F(ProxyRequestsOverRpc, StartReachesStartedAndStopReachesStopped) {
  registerNode("N1", g_plain);
  ProxyRequest* r = request();
  ASSERT_EQ(0, r->AddTarget("N1"));
  uint32_t h = handleOf(r, "N1");
  ASSERT_EQ(0, r->Start());
  EXPECT_EQ(0, waitState(r, "N1", REQIMP_STARTED));
  // The start must reach the agent exactly once, carrying the request's handle in word0 and the
  // application, table, node and situation set in request().
  auto starts = callsFor(g_plain, "StartAgent", h);
  ASSERT_EQ(1u, starts.size());
  EXPECT_EQ("0", starts[0]["word1"]);
  EXPECT_EQ("APPL", starts[0]["appl"]);
  EXPECT_EQ("TABLE1", starts[0]["table"]);
  EXPECT_EQ("N1", starts[0]["node"]);
  EXPECT_EQ("1", starts[0]["type"]);
  EXPECT_EQ("SIT1", starts[0]["sit"]);
  EXPECT_EQ("0", starts[0]["textlen"]);
  EXPECT_EQ("1,0,78,0", starts[0]["thr"]);  // the default, empty predicate
  // The stop goes to the same agent, which logs one StopAgent for this handle.
  ASSERT_EQ(0, r->Stop());
  EXPECT_EQ(0, waitState(r, "N1", REQIMP_STOPPED));
  EXPECT_EQ(1u, callsFor(g_plain, "StopAgent", h).size());
}

TEST_F(ProxyRequestsOverRpc, StoppedCallBackGivesStoppedWithItsReason) {
  registerNode("N2", g_stopper);
  ProxyRequest* r = request();
  ASSERT_EQ(0, r->AddTarget("N2"));
  uint32_t h = handleOf(r, "N2");
  ASSERT_EQ(0, r->Start());
  // No stop is asked for here: the stopper peer calls Stopped with reason 3200 on its own, and
  // that reason becomes both the target's reason and the request's public error.
  EXPECT_EQ(3200, waitState(r, "N2", REQIMP_STOPPED));
  EXPECT_EQ(3200, r->PublicError());
  // The recorder logs its own Stopped call back to the proxy after the fact, so the test waits for
  // that line before checking that the RPC and the proxy's answer were both 0.
  ASSERT_TRUE(waitFor([&] { return !callsFor(g_stopper, "CallBack", h).empty(); }));
  auto back = callsFor(g_stopper, "CallBack", h);
  EXPECT_EQ("0", back[0]["rpc"]);
  EXPECT_EQ("0", back[0]["status"]);
}

// A binding whose status is 0, at a live agent's address.
class InactiveRPCBind : public RPCBind {
 public:
  // The binding points at the live plain peer, but its status is forced to 0 after the base
  // constructor runs, so only that status can make a start fail.
  InactiveRPCBind(const char* node, const TestAddress& a)
      : RPCBind(node, 1, 0, "affinity", &a.addr, a.length, nullptr) {
    _status = 0;
  }
};

TEST_F(ProxyRequestsOverRpc, StartOnAnInactiveBindingFailsAndTheAgentHearsNothing) {
  std::string address = "ip:127.0.0.1[" + std::to_string(g_plain->port) + "]";
  // The registration is added to the list directly, not through the proxy's register call, which
  // keeps the forced status.
  ASSERT_EQ(0, QYOGX_AddRegistration(new InactiveRPCBind("N3", TestAddress(address.c_str()))));
  ASSERT_EQ(0, YPZ_AddNode("N3"));
  ProxyRequest* r = request();
  ASSERT_EQ(0, r->AddTarget("N3"));
  ASSERT_EQ(0, r->Start());
  EXPECT_EQ(int32_t(YPZ_BINDING_INACTIVE), waitState(r, "N3", REQIMP_START_FAILED));
  // No line in the plain peer's log names N3, which shows the failed start never reached the
  // agent.
  for (auto& c : g_plain->calls()) EXPECT_NE("N3", c["node"]);
}

// Both requests target N1 on the same peer. The plain text goes in the StartAgent call, with
// textlen 6 = strlen("SEL(A)"). The national-character text goes by StartAgentWithInstructions
// instead.
TEST_F(ProxyRequestsOverRpc, InstructionsGoByOperationZeroOrWholeByOperationTwo) {
  registerNode("N1", g_plain);
  ProxyRequest* plain = request();
  plain->AddInstructions("SEL(A)");
  ASSERT_EQ(0, plain->AddTarget("N1"));
  ProxyRequest* national = request();
  national->AddInstructions("NAME=N\"x\"");
  ASSERT_EQ(0, national->AddTarget("N1"));
  ASSERT_EQ(0, plain->Start());
  ASSERT_EQ(0, national->Start());
  EXPECT_EQ(0, waitState(plain, "N1", REQIMP_STARTED));
  EXPECT_EQ(0, waitState(national, "N1", REQIMP_STARTED));
  auto op0 = callsFor(g_plain, "StartAgent", handleOf(plain, "N1"));
  ASSERT_EQ(1u, op0.size());
  EXPECT_EQ("SEL(A)", op0[0]["text"]);
  EXPECT_EQ("6", op0[0]["textlen"]);
  auto op2 = callsFor(g_plain, "StartAgentWithInstructions", handleOf(national, "N1"));
  ASSERT_EQ(1u, op2.size());
  // The text after its two reserved bytes, its terminator and three zeros.
  EXPECT_EQ("NAME=N\"x\"\\x00\\x00\\x00\\x00", op2[0]["instr"]);
  // NAME=N"x" is 9 characters; the terminator and three zero bytes make 9 + 4 = 13.
  EXPECT_EQ("13", op2[0]["instrbytes"]);
}

TEST_F(ProxyRequestsOverRpc, SubnodesGoToTheirThruNodeWithTheirList) {
  registerNode("T1", g_plain);
  int32_t result = -1;
  // Subnodes A and B are registered under T1 with the list "A,B,", as the proxy's subnode call
  // carries it.
  ASSERT_EQ(0u, ProxyCallRegisterSubnode(_h, ProxySubnodes("T1", "A,B,"), &result));
  QKV1_SetTestClock(100);
  ProxyRequest* r = request();
  ASSERT_EQ(0, r->AddTarget("A"));
  ASSERT_EQ(0, r->AddTarget("B"));
  // A and B share T1's single target instead of getting one each.
  ASSERT_EQ(1, r->TargetCount());
  ASSERT_EQ(0, r->Start());
  EXPECT_EQ(0, waitState(r, "T1", REQIMP_STARTED));
  auto starts = callsFor(g_plain, "StartAgent", handleOf(r, "T1"));
  ASSERT_EQ(1u, starts.size());
  EXPECT_EQ("T1", starts[0]["node"]);
  // The agent receives the subnode list and the test clock value 100. proxy_request_test.cpp shows
  // BuildInstructionsForNode putting two spaces in front of this text, and those spaces are not in
  // the logged text.
  EXPECT_EQ(",SUBNODES(A,B,)SNLUPD(100)", starts[0]["text"]);
}

// Each case uses a new request on node N2, which is registered again at that case's peer. For
// TABLE1, EXTRA is expected to be filled with spaces; for RNODESTS it is expected to be filled
// with zero bytes.
TEST_F(ProxyRequestsOverRpc, ForeignSamplesArriveTranslatedAndWidened) {
  struct Case {
    const Peer* peer;
    const char* table;
    char extraFill;
  } cases[] = {{g_bigEndian, "TABLE1", ' '}, {g_ebcdic, "TABLE1", ' '},
               {g_bigEndian, "RNODESTS", '\0'}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.peer->log + " " + c.table);
    registerNode("N2", c.peer);
    ProxyRequest* r = request(c.table);
    ASSERT_EQ(0, r->AddTarget("N2"));
    ASSERT_EQ(0, r->Start());
    EXPECT_EQ(0, waitState(r, "N2", REQIMP_ROWS_ARRIVED));
    // A reader with a null node reads every target's rows. Row i holds COUNT i+1 and 96 copies of
    // 'A'+i once translated; EXTRA is filled and LAST is 0, because both lie past the 100 bytes
    // that arrived.
    ProxyRequest::RowReader reader(r, nullptr);
    char row[120];
    bool international = true;
    for (int i = 0; i < 3; ++i) {
      ASSERT_EQ(120u, reader.Next(row, sizeof row, &international));
      int32_t count = 0, last = -1;
      memcpy(&count, row, 4);
      memcpy(&last, row + 116, 4);
      EXPECT_EQ(i + 1, count);
      EXPECT_EQ(std::string(96, char('A' + i)), std::string(row + 4, 96));
      EXPECT_EQ(std::string(16, c.extraFill), std::string(row + 100, 16));
      EXPECT_EQ(0, last);
    }
    // After the three rows, Next returns 0.
    EXPECT_EQ(0u, reader.Next(row, sizeof row, &international));
    uint32_t h = handleOf(r, "N2");
    ASSERT_TRUE(waitFor([&] { return !callsFor(c.peer, "CallBack", h).empty(); }));
    EXPECT_EQ("0", callsFor(c.peer, "CallBack", h)[0]["status"]);
    // The request is cleaned up inside the loop, and popped because it is the last one in
    // `_requests`, so TearDown does not stop and drop it a second time.
    r->Stop();
    r->Destroy();
    r->DropHandle();
    _requests.pop_back();
  }
}

// No request uses handle 0x7ffffff0. Both the sample call and the Stopped call succeed as RPCs
// (0), and the proxy answers each with YPZ_NO_REQUEST in `status`.
TEST_F(ProxyRequestsOverRpc, UnknownHandlesAnswerNoRequest) {
  int32_t status = 0;
  ASSERT_EQ(0u, ProxyCallSampleRows(_h, 0x7ffffff0u, 0, 100, 3,
                                    ProxySampleRows(100, 3, rpc__local_label), rpc__local_label,
                                    &status));
  EXPECT_EQ(int32_t(YPZ_NO_REQUEST), status);
  ASSERT_EQ(0u, ProxyCallStopped(_h, 0x7ffffff0u, 0, 3200, &status));
  EXPECT_EQ(int32_t(YPZ_NO_REQUEST), status);
}

// Every case sends rows to the live target's handle, and the proxy must answer 0 each time. First
// case: 3 rows of 100 bytes occupy one chunk, and the claimed 100000 rows are cut to the 5 whole
// rows the chunk holds. A row size of 0 or a negative count gives no rows. With 2-byte rows, all 3
// rows are taken and widened to 120 bytes.
TEST_F(ProxyRequestsOverRpc, HostileSamplesDeliverWhatArrivedAndTheProxyKeepsServing) {
  registerNode("N1", g_plain);
  ProxyRequest* r = request();
  ASSERT_EQ(0, r->AddTarget("N1"));
  ASSERT_EQ(0, r->Start());
  ASSERT_EQ(0, waitState(r, "N1", REQIMP_STARTED));
  uint32_t h = handleOf(r, "N1");
  struct Case {
    const char* what;
    int32_t rowSize, rowCount;
    uint32_t rowsSent;
    uint32_t rowsTaken;
  } cases[] = {
      {"count beyond the chunks", 100, 100000, 3, 5},  // one chunk holds 5 rows
      {"row size 0", 0, 7, 3, 0},
      {"negative count", 100, -7, 3, 0},
      {"fewer rows than the table", 2, 3, 3, 3},  // every column lies past the row
  };
  // A handle whose bodies go big-endian, so that rows are translated.
  handle_t be = ProxyClientBind(g_proxyAddress);
  ASSERT_NE(nullptr, be);
  // Bodies sent through this handle are labelled big-endian, which makes the proxy translate each
  // row column by column instead of copying it.
  YRP_TestSetSendLabel(be, rpc__label_int_be);
  for (const Case& c : cases) {
    int32_t status = -1;
    // For row size 0, rows are still built as 100 bytes so that the body is not empty.
    std::string data = ProxySampleRows(c.rowSize > 0 ? uint32_t(c.rowSize) : 100, c.rowsSent,
                                       rpc__label_int_be);
    ASSERT_EQ(0u, ProxyCallSampleRows(be, h, 0, c.rowSize, c.rowCount, data, rpc__label_int_be,
                                      &status))
        << c.what;
    EXPECT_EQ(0, status) << c.what;
    RequestImp* t = r->UseTarget("N1");
    ASSERT_NE(nullptr, t);
    // The target's rows are read under its lock while the proxy's threads may still be storing
    // rows.
    t->Lock();
    EXPECT_EQ(c.rowsTaken, t->rows().RowCount()) << c.what;
    if (c.rowsTaken != 0) {
      EXPECT_EQ(120u, t->rows().RowSize()) << c.what;
    }
    // With 2-byte rows, every column starts past the source row, so COUNT comes out as zero bytes
    // and NAME as spaces.
    if (std::string(c.what) == "fewer rows than the table") {
      const char* row = t->rows().Rows();
      EXPECT_EQ(std::string(4, '\0'), std::string(row, 4));      // COUNT filled
      EXPECT_EQ(std::string(96, ' '), std::string(row + 4, 96)); // NAME filled
    }
    t->Unlock();
    BaseDrop(t);
  }
  status__t st = 0;
  rpc__free_handle(be, &st);
  // A binding whose agent now sends from another address must reconnect.
  TestAddress elsewhere("ip:127.0.0.2[9]");
  ASSERT_EQ(0, QYOGX_AddRegistration(
                   new RPCBind("N9", 1, 0, "affinity", &elsewhere.addr, elsewhere.length, nullptr)));
  ASSERT_EQ(0, r->AddTarget("N9"));
  int32_t status = -1;
  ASSERT_EQ(0u, ProxyCallSampleRows(_h, handleOf(r, "N9"), 0, 120, 1,
                                    ProxySampleRows(120, 1, rpc__local_label), rpc__local_label,
                                    &status));
  EXPECT_EQ(int32_t(YPZ_STALE_BINDING), status);
}

// "*ALL" expands to both registered nodes, and each is started separately: N1 reaches Started at
// the plain peer, while the stopper peer's callback leaves N2 Stopped with reason 3200.
TEST_F(ProxyRequestsOverRpc, AllNodesStartInParallel) {
  registerNode("N1", g_plain);
  registerNode("N2", g_stopper);
  ProxyRequest* r = request();
  ASSERT_EQ(0, r->AddTarget("*ALL"));
  ASSERT_EQ(2, r->TargetCount());
  ASSERT_EQ(0, r->Start());
  EXPECT_EQ(0, waitState(r, "N1", REQIMP_STARTED));
  EXPECT_EQ(3200, waitState(r, "N2", REQIMP_STOPPED));
  EXPECT_EQ(1u, callsFor(g_plain, "StartAgent", handleOf(r, "N1")).size());
}

}  // namespace
