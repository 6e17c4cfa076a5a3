// Agent discovery in this process: the probes CallAgent would make are
// recorded by the probe seam instead of sent, so no packet goes to the
// fixed agent ports. Settings the RPC run time reads once (the families)
// are tested in a child run of this binary.
#include <gtest/gtest.h>

#include <netdb.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "AgentDiscovery.h"
#include "MessageCommand.h"
#include "OGX_StandaloneProxy.h"
#include "RegistrationList.h"
#include "qkv1.h"
#include "reg_test_util.h"
#include "ygwbrreg.h"
#include "nameResolution.h"

extern char** environ;

namespace {

// One probe as the hook saw it: target host name, numeric address text, port and the probe's text.
struct Probe {
  std::string host;
  std::string address;  // numeric name of the probed address
  uint32_t port;
  std::string text;
};

std::mutex g_probeMutex;
std::vector<Probe> g_probes;
// Runs on the pool's worker for each probe (after it is recorded).
std::function<void(const Probe&)> g_onProbe;

// Replaces sending a probe: the address is turned into its numeric name ("?" when that fails), the
// port inside it is checked against the port argument, and the probe is stored; 0 is returned for
// every probe.
uint32_t recordProbe(const char* host, const socket__addr_t* addr, uint32_t port,
                     const char* text) {
  char name[100];
  uint32_t length = sizeof name;
  uint32_t p = 0;
  status__t st = 0;
  socket__to_numeric_name(addr, socket__addr_len, name, &length, &p, &st);
  Probe probe{host, st == 0 ? name : "?", port, text};
  EXPECT_EQ(port, p) << "the probed address carries the probe's port";
  // The callback is copied under the lock and run after it, so a callback that registers agents or
  // takes the probe lock itself does not deadlock on g_probeMutex.
  std::function<void(const Probe&)> on;
  {
    std::lock_guard<std::mutex> lock(g_probeMutex);
    g_probes.push_back(probe);
    on = g_onProbe;
  }
  if (on) on(probe);
  return 0;
}

std::vector<Probe> takeProbes() {
  std::lock_guard<std::mutex> lock(g_probeMutex);
  std::vector<Probe> out;
  // Swapping empties the shared list, so each caller gets only the probes recorded since the
  // previous take.
  out.swap(g_probes);
  return out;
}

std::vector<uint32_t> ports(const std::vector<Probe>& probes) {
  std::vector<uint32_t> out;
  for (const Probe& p : probes) out.push_back(p.port);
  // Probes run on pool workers in no fixed order, so ports are sorted; compared with a sorted
  // expected list this checks how often each port was probed.
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<uint32_t> range(uint32_t first, uint32_t count, uint32_t step = 1) {
  std::vector<uint32_t> out;
  // range(4095, 16, 4096) gives 4095, 8191 and so on up to 4095 + 15 * 4096 = 65535.
  for (uint32_t i = 0; i < count; ++i) out.push_back(first + i * step);
  return out;
}

// One setting for the life of a test; the previous value comes back.
class ScopedEnv {
 public:
  // The old value is copied into a string before setenv, which may replace the storage getenv
  // pointed to; a null value unsets the variable.
  ScopedEnv(const char* name, const char* value) : _name(name) {
    const char* old = getenv(name);
    _had = old != nullptr;
    if (_had) _old = old;
    if (value != nullptr)
      setenv(name, value, 1);
    else
      unsetenv(name);
  }
  ~ScopedEnv() {
    if (_had)
      setenv(_name.c_str(), _old.c_str(), 1);
    else
      unsetenv(_name.c_str());
  }

 private:
  std::string _name, _old;
  bool _had = false;
};

class DiscoveryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The hook goes in before Initialize, and takeProbes drops whatever earlier tests left behind.
    AgentDiscovery_SetProbeHook(recordProbe);
    AgentDiscovery::Initialize();
    takeProbes();
  }
  void TearDown() override {
    DiscoverAgentRelease();  // the last run's probes end before the hook goes
    {
      std::lock_guard<std::mutex> lock(g_probeMutex);
      // Cleared under the lock, so a worker copying it sees either the old callback or none.
      g_onProbe = nullptr;
    }
    AgentDiscovery_SetProbeHook(nullptr);
    AgentDiscovery::Initialize();  // back to the process's settings
  }
  // Runs the host's probes to their end (the pool is deleted after them).
  std::vector<Probe> probe(const char* host, uint32_t family, uint32_t* result = nullptr) {
    // The first number is the worker count (0 takes the configured default); UmsgMarker selects
    // the REGISTER_UMSG probe text.
    auto* d = new AgentDiscovery(AgentDiscovery::UmsgMarker{}, 0, family);
    uint32_t rc = d->AddHost(host);
    if (result) *result = rc;
    d->Done();
    delete d;
    return takeProbes();
  }
};

// The proxy in this process; its listener is stopped before the process
// ends (the run time's exit handlers free its sockets), and the last
// discovery's pool is freed.
bool g_proxyStarted = false;
void startProxy() {
  OGX_InitializeStandaloneProxy();
  // Tells the global teardown whether there is a listener to stop.
  g_proxyStarted = true;
}
class StopProxyListener : public ::testing::Environment {
 public:
  void TearDown() override {
    DiscoverAgentRelease();
    if (!g_proxyStarted) return;
    YRP_StopListen();
    // The run fails when the listener does not end within the given bound.
    EXPECT_TRUE(OGX_StandaloneListenEnded(10000));
  }
};
// Registered during static initialisation, so gtest runs its TearDown once after all tests.
const auto* const g_stopListener = ::testing::AddGlobalTestEnvironment(new StopProxyListener);

std::string ownAddressText(uint32_t family) {
  const char* own = GetRpcFamilyAddress(family);
  // The expected probe text; with no address for the family the parentheses stay empty.
  return std::string("REGISTER_UMSG(") + (own ? own : "") + ")";
}

TEST_F(DiscoveryTest, PortsProbedPerFamilyAndSetting) {
  if (!localhostResolves()) GTEST_SKIP() << "localhost does not resolve here";
  struct Case {
    const char* name;
    uint32_t family;
    const char* ipPort;     // QYOGX_IP_PORT, null: unset
    const char* scanRange;  // YPZ_SCAN_RANGE, null: unset
    std::vector<uint32_t> ports;
  };
  // The default ip scan is 10 ports from 38213; base 65530 with the default range is cut to
  // 65530..65535, 6 ports; ip.pipe probes 16 ports 4096 apart whatever the ip settings say.
  const Case cases[] = {
      {"ip defaults", socket__internet, nullptr, nullptr, range(38213, 10)},
      {"scan range 1", socket__internet, nullptr, "1", range(38213, 1)},
      {"base and range", socket__internet, "20000", "3", range(20000, 3)},
      {"last port as base", socket__internet, "65535", "1", range(65535, 1)},
      {"default range cut at the last port", socket__internet, "65530", nullptr,
       range(65530, 6)},
      {"ip.pipe", socket__ip_pipe, nullptr, nullptr, range(4095, 16, 4096)},
      {"ip.pipe ignores the ip settings", socket__ip_pipe, "20000", "3", range(4095, 16, 4096)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedEnv port("QYOGX_IP_PORT", c.ipPort);
    ScopedEnv scan("YPZ_SCAN_RANGE", c.scanRange);
    // The settings are read by Initialize, so it runs again after each case's variables are set.
    AgentDiscovery::Initialize();
    // 99 is a sentinel, so the check shows AddHost really wrote 0.
    uint32_t rc = 99;
    std::vector<Probe> probes = probe("localhost", c.family, &rc);
    EXPECT_EQ(0u, rc);
    EXPECT_EQ(c.ports, ports(probes)) << "each port once";
    for (const Probe& p : probes) {
      EXPECT_EQ("localhost", p.host);
      EXPECT_EQ(std::string(socket__family_to_name(c.family)) + ":127.0.0.1", p.address);
      EXPECT_EQ(ownAddressText(c.family), p.text);
    }
  }
}

TEST_F(DiscoveryTest, BadSettingsAreTracedAndTheDefaultsUsed) {
  if (!localhostResolves()) GTEST_SKIP() << "localhost does not resolve here";
  struct Case {
    const char* name;
    const char* setting;
    const char* value;
    std::vector<uint32_t> ports;  // probes of "localhost" in ip
  };
  // Each bad value is traced once and the default 38213 base with 10 ports is used. A range of
  // 27324 from 38213 would end at port 65536, past the last; 27323 ends exactly at 65535 and is
  // taken below.
  const Case cases[] = {
      {"port 0", "QYOGX_IP_PORT", "0", range(38213, 10)},
      {"port past 65535", "QYOGX_IP_PORT", "65536", range(38213, 10)},
      {"negative port", "QYOGX_IP_PORT", "-1", range(38213, 10)},
      {"port not a number", "QYOGX_IP_PORT", "12ab", range(38213, 10)},
      {"range 0", "YPZ_SCAN_RANGE", "0", range(38213, 10)},
      {"range past the last port", "YPZ_SCAN_RANGE", "27324", range(38213, 10)},
      {"range not a number", "YPZ_SCAN_RANGE", "ten", range(38213, 10)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedEnv env(c.setting, c.value);
    TraceCapture trace;
    AgentDiscovery::Initialize();
    EXPECT_EQ(1, trace.count(std::string("Bad value ") + c.setting + "=\"" + c.value + "\"", true))
        << trace.all();
    EXPECT_EQ(c.ports, ports(probe("localhost", socket__internet)));
  }
  {
    // The largest range that fits is taken as it is.
    ScopedEnv env("YPZ_SCAN_RANGE", "27323");
    TraceCapture trace;
    AgentDiscovery::Initialize();
    EXPECT_EQ(0, trace.count("Bad value", true));
    int base = 0, probes = 0;
    // Reports the base and probe count that Initialize settled on.
    ASSERT_TRUE(AgentDiscovery_TransportPorts(socket__internet, &base, &probes));
    EXPECT_EQ(38213, base);
    EXPECT_EQ(27323, probes);
  }
}

TEST_F(DiscoveryTest, DiscoveryThreadsMustBeAtLeastOne) {
  struct Case {
    const char* value;
    int threads;
    bool traced;
  };
  // Unset and valid values are not traced; 0, a negative or a non-numeric value is traced once and
  // replaced by the default of 5.
  const Case cases[] = {{"0", 5, true}, {"-3", 5, true}, {"x", 5, true}, {"2", 2, false},
                        {nullptr, 5, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "unset");
    ScopedEnv env("YPZ_DISCOVER_THREADS", c.value);
    TraceCapture trace;
    AgentDiscovery::Initialize();
    EXPECT_EQ(c.threads, AgentDiscovery_DefaultThreads());
    EXPECT_EQ(c.traced ? 1 : 0, trace.count("Bad value YPZ_DISCOVER_THREADS", true));
    // A worker count of 0 takes the configured default, and all those workers are already started.
    AgentDiscovery d(0, 0);
    EXPECT_EQ(c.threads, d.StartedThreads()) << "probes never run on the caller";
  }
}

TEST_F(DiscoveryTest, TargetFromABindingKeepsItsAddressAndRange) {
  ScopedEnv scan("YPZ_SCAN_RANGE", "4");
  AgentDiscovery::Initialize();
  RegBindRef rpc(newRpc("nodeb", "ip:127.0.0.9[5000]"));
  auto* d = new AgentDiscovery(0, socket__internet);
  EXPECT_EQ(0u, d->AddHost(rpc.get()));
  RegBindRef host(new HostBind("hostonly"));
  // A host-only binding has no socket address, so AddHost returns 64 and queues nothing.
  EXPECT_EQ(64u, d->AddHost(host.get())) << "a binding without a socket address";
  d->Done();
  delete d;
  std::vector<Probe> probes = takeProbes();
  EXPECT_EQ(range(38213, 4), ports(probes));
  for (const Probe& p : probes) {
    EXPECT_EQ("ip:127.0.0.9", p.address);
    EXPECT_EQ("", p.host);
    EXPECT_EQ(0u, p.text.find("REGISTER(")) << p.text;
  }
}

TEST_F(DiscoveryTest, HostsThatQueueNothing) {
  TraceCapture trace;
  uint32_t rc = 0;
  // Neither an address that does not convert nor a family without a transport queues any probe;
  // each reports its own status.
  EXPECT_TRUE(probe("#999.0.0.1", socket__internet, &rc).empty());
  EXPECT_NE(0u, rc) << "an unresolvable host gives the conversion's status";
  EXPECT_TRUE(probe("localhost", 7, &rc).empty());
  EXPECT_EQ(1u, rc) << "a family without a transport";
  EXPECT_EQ(1, trace.count("No transport for family 7, host localhost not probed"));
}

TEST_F(DiscoveryTest, AddHostAfterTheEndOfThePoolTakesItsProbesBack) {
  if (!localhostResolves()) GTEST_SKIP() << "localhost does not resolve here";
  auto* d = new AgentDiscovery(2, socket__internet);
  d->Done();
  // Polls up to 6000 times 10 ms, 60 seconds, for every worker to end after Done.
  for (int i = 0; i < 6000 && d->ThreadCount() > 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(0, d->ThreadCount());
  TraceCapture trace;
  // The target is freed by AddHost itself (LeakSanitizer sees a leak if not).
  EXPECT_EQ(1u, d->AddHost("localhost"));
  // Queueing fails already at the host's first probe; the pool's status 1 is traced and returned.
  EXPECT_EQ(1, trace.count("Unable to queue probe 0 of host localhost, status = 1"));
  delete d;
  EXPECT_TRUE(takeProbes().empty());
}

TEST_F(DiscoveryTest, ProbesOfManyTargetsEachRunOnceAndFreeTheirTargets) {
  ScopedEnv scan("YPZ_SCAN_RANGE", "7");
  AgentDiscovery::Initialize();
  auto* d = new AgentDiscovery(AgentDiscovery::UmsgMarker{}, 3, socket__internet);
  // 20 targets with a range of 7 make 140 probes over 3 workers; the sorted list holding each of
  // 38213..38219 twenty times shows none was lost or run twice.
  for (int i = 0; i < 20; ++i) ASSERT_EQ(0u, d->AddHost("#127.0.0.1"));
  d->Done();
  delete d;
  std::vector<Probe> probes = takeProbes();
  ASSERT_EQ(140u, probes.size());
  std::vector<uint32_t> want;
  for (int i = 0; i < 20; ++i)
    for (uint32_t p : range(38213, 7)) want.push_back(p);
  std::sort(want.begin(), want.end());
  EXPECT_EQ(want, ports(probes));
}

TEST_F(DiscoveryTest, ThisMachinesNameForATargetWithoutHost) {
  if (!localhostResolves()) GTEST_SKIP() << "localhost does not resolve here";
  TraceCapture trace;
  // A null host makes discovery derive this machine's name, here localhost, traced once;
  // DeriveHostname fills an IP target's host the same way.
  std::vector<Probe> probes = probe(nullptr, socket__internet);
  ASSERT_EQ(10u, probes.size());
  EXPECT_EQ("localhost", probes[0].host);
  EXPECT_EQ(1, trace.count("Derived <localhost> as the hostname.")) << trace.all();
  IP target(1, 1);
  DeriveHostname(&target);
  EXPECT_STREQ("localhost", target.host);
}

TEST_F(DiscoveryTest, ProbeTextCarriesTheProxysAddress) {
  startProxy();
  const char* own = GetRpcFamilyAddress(socket__internet);
  ASSERT_NE(nullptr, own);
  ASSERT_EQ(0, strncmp(own, "ip:127.0.0.1[", 13)) << own;
  AgentDiscovery umsg(AgentDiscovery::UmsgMarker{}, 1, socket__internet);
  EXPECT_EQ(std::string("REGISTER_UMSG(") + own + ")", umsg.probeText());
  AgentDiscovery plain(1, socket__internet);
  EXPECT_EQ(std::string("REGISTER(") + own + ")", plain.probeText());
  EXPECT_EQ(socket__internet, AgentDiscovery_DefaultFamily()) << "ip comes first by default";
}

// ---- auto discovery -------------------------------------------------------

TEST_F(DiscoveryTest, AutoDiscoveryRefusals) {
  // This process finds no network-discovery library.
  EXPECT_EQ(2, YPZS_StopAutoDiscovery()) << "stop without a start";
  // Without the library a start answers 4, also with YPZ_AUTODISCOVER set to "no", and no probe is
  // sent.
  EXPECT_EQ(4, YPZS_InitiateAutoDiscovery(nullptr, nullptr, 0)) << "library missing";
  ScopedEnv off("YPZ_AUTODISCOVER", "no");
  EXPECT_EQ(4, YPZS_InitiateAutoDiscovery(nullptr, nullptr, 0));
  EXPECT_TRUE(takeProbes().empty());
}

// ---- the message command's wait ------------------------------------------

struct Seen {
  std::string node;
  std::string flag;
};
std::mutex g_seenMutex;
std::vector<Seen> g_seen;
// Registration callback: stores each binding's node and the flag it was announced with.
void recordCallback(void*, RegBind* b, const char* flag) {
  std::lock_guard<std::mutex> lock(g_seenMutex);
  g_seen.push_back({b->node(), flag});
}

TEST_F(DiscoveryTest, TimeoutOnTheTestClock) {
  startProxy();
  QKV1_SetTestClock(1000000);
  // The clock passes the deadline while the command waits: it moves on by
  // more than the wait until the command ends, since a loaded machine may
  // take the command's own start past any one step.
  std::atomic<bool> ended{false};
  // The test clock started at 1000000 moves 91 units every 100 ms of real time until DiscoverAgent
  // has returned.
  std::thread clock([&ended] {
    while (!ended) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      QKV1_AdvanceTestClock(91);
    }
  });
  static CommandRecord record;
  memset(&record, 0, sizeof record);
  strcpy(record.address, "ip:127.0.0.1");
  TraceCapture trace;
  // 2 is the timeout answer; the wait still sent the default 10 probes and left the record's
  // address as it was.
  EXPECT_EQ(2, DiscoverAgent(&record));
  ended = true;
  clock.join();
  QKV1_ClearTestClock();
  EXPECT_EQ(1, trace.count("Timeout trying to find agent.")) << trace.all();
  EXPECT_EQ(range(38213, 10), ports(takeProbes()));
  EXPECT_STREQ("ip:127.0.0.1", record.address);
  EXPECT_EQ(2, OGX_RemoveRegistrationCallback(agentFound, &record))
      << "the call-back leaves the list when the wait ends";
}

TEST_F(DiscoveryTest, FirstMatchingAgentWinsAndItsAddressRoundTrips) {
  if (!localhostResolves()) GTEST_SKIP() << "localhost does not resolve here";
  startProxy();
  // Agents answer the probe on port 38215 by registering: one under another
  // name, a host and a subnode-like binding without an address, the match,
  // and a second match that comes too late.
  {
    std::lock_guard<std::mutex> lock(g_probeMutex);
    g_onProbe = [](const Probe& p) {
      if (p.port != 38215) return;
      RegBindRef other(newRpc("OTHER", "ip:127.0.0.1[4000]"));
      OGX_RunRegistrationCallbacks(other.get(), "Y");
      RegBindRef host(new HostBind("nodex"));
      OGX_RunRegistrationCallbacks(host.get(), "H");
      RegBindRef first(newRpc("nodex", "ip:127.0.0.1[4001]"));
      OGX_RunRegistrationCallbacks(first.get(), "Y");
      RegBindRef second(newRpc("NODEX", "ip:127.0.0.1[4002]"));
      OGX_RunRegistrationCallbacks(second.get(), "Y");
    };
  }
  static CommandRecord record;
  memset(&record, 0, sizeof record);
  strcpy(record.address, "ip:localhost");
  strcpy(record.for_node, "NODEX");
  // The first registration matching "NODEX" wins although it was announced as "nodex", so the name
  // match ignores case; OTHER, the address-less host binding and the later NODEX change nothing.
  EXPECT_EQ(0, DiscoverAgent(&record));
  EXPECT_STREQ("ip:127.0.0.1[4001]", record.address);
  EXPECT_EQ(0, record.status);
  // The address reads back as the agent's socket address.
  socket__addr_t addr;
  uint32_t length = sizeof addr;
  status__t st = 1;
  // Reading the address back into a socket address checks that it names family ip and port 4001.
  socket__from_name(0, record.address, uint32_t(strlen(record.address)), 0, &addr, &length, &st);
  ASSERT_EQ(0u, st);
  EXPECT_EQ(socket__internet, addr.family);
  EXPECT_EQ(4001u, socket__inq_port(&addr, length));
  // A registration after the wait changes nothing.
  RegBindRef late(newRpc("nodex", "ip:127.0.0.1[4003]"));
  // Once the wait has ended, a further matching registration leaves the record untouched.
  agentFound(&record, late.get(), "Y");
  EXPECT_STREQ("ip:127.0.0.1[4001]", record.address);
}

TEST_F(DiscoveryTest, BadFamilyPrefix) {
  startProxy();  // DiscoverAgent starts it before it reads the address
  static CommandRecord record;
  memset(&record, 0, sizeof record);
  strcpy(record.address, "tcp:localhost");
  TraceCapture trace;
  // A prefix that names no family ends the command with 1 before any probe is sent.
  EXPECT_EQ(1, DiscoverAgent(&record));
  EXPECT_EQ(1, trace.count("Unable to determine family from tcp:localhost"));
  EXPECT_TRUE(takeProbes().empty());
  EXPECT_EQ(2, OGX_RemoveRegistrationCallback(agentFound, &record));
}

// ---- child runs of this binary, for settings read once per process -------

// Runs the tests matching `filter` in a child of this binary with `env`
// added; true when it ended with 0.
bool runChild(const char* filter, const std::vector<std::string>& env) {
  pid_t pid = fork();
  if (pid == 0) {
    // putenv keeps the pointer it is given, so each string is duplicated to stay valid; the child
    // marker lets the child's tests run and makes parent-only tests skip.
    for (const std::string& e : env) putenv(strdup(e.c_str()));
    setenv("YPZ_DISCOVERY_CHILD", "1", 1);
    std::string f = std::string("--gtest_filter=") + filter;
    // The child re-runs this binary with only the filtered tests; _exit(127) ends a child whose
    // exec failed without running the parent's exit handlers.
    execl("/proc/self/exe", "agent_discovery_child", f.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return false;
  // True only for a normal exit with status 0; a failed fork or wait, a signal or a failing test
  // in the child gives false.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool inChild() { return getenv("YPZ_DISCOVERY_CHILD") != nullptr; }

TEST(DiscoveryChild, PipeFirst) {
  if (!localhostResolves()) GTEST_SKIP() << "localhost does not resolve here";
  if (!inChild()) GTEST_SKIP() << "runs in a child with YRP_FAMILIES=ip.pipe,ip";
  AgentDiscovery::Initialize();
  // With YRP_FAMILIES=ip.pipe,ip the first listed family becomes the default, and family 0 in the
  // constructor takes it.
  EXPECT_EQ(socket__ip_pipe, AgentDiscovery_DefaultFamily());
  AgentDiscovery_SetProbeHook(recordProbe);
  auto* d = new AgentDiscovery(0, 0);
  EXPECT_EQ(socket__ip_pipe, d->family());
  EXPECT_EQ(0u, d->AddHost("localhost"));
  delete d;
  // The 16 ip.pipe ports are expected without Done, once the object has been deleted.
  EXPECT_EQ(range(4095, 16, 4096), ports(takeProbes()));
}

TEST(DiscoveryChild, NoFamilies) {
  if (!inChild()) GTEST_SKIP() << "runs in a child with YRP_FAMILIES=none";
  TraceCapture trace;
  AgentDiscovery::Initialize();
  // With no usable family the default is 0, the host name is still localhost but not traced as
  // derived, and AddHost finds no transport.
  EXPECT_EQ(0u, AgentDiscovery_DefaultFamily());
  IP target(1, 1);
  DeriveHostname(&target);
  EXPECT_STREQ("localhost", target.host);
  EXPECT_EQ(0, trace.count("Derived", true));
  AgentDiscovery d(1, 0);
  EXPECT_EQ(1u, d.AddHost("localhost")) << "no family, no transport";
}

TEST(DiscoveryChild, AutoDiscoveryWithTheLibrary) {
  if (!localhostResolves()) GTEST_SKIP() << "localhost does not resolve here";
  if (!inChild()) GTEST_SKIP() << "runs in a child that finds the test library";
  AgentDiscovery_SetProbeHook(recordProbe);
  QYOGX_CreateRegistrationList();
  // The callback is added before the start, so the library's first registration is seen.
  OGX_AddRegistrationCallback(recordCallback, nullptr);
  AgentDiscovery::Initialize();
  TraceCapture trace;
  ASSERT_EQ(0, YPZS_InitiateAutoDiscovery(nullptr, nullptr, 0));
  // A second start while the first runs answers 3.
  EXPECT_EQ(3, YPZS_InitiateAutoDiscovery(nullptr, nullptr, 0)) << "a second start";
  auto seenHost = [] {
    std::lock_guard<std::mutex> lock(g_seenMutex);
    return !g_seen.empty();
  };
  // Waits up to 500 times 10 ms, 5 seconds, for the library's first registration.
  for (int i = 0; i < 500 && !seenHost(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(0, YPZS_StopAutoDiscovery()) << "joins the library's thread";
  // After the first stop answered 0, nothing is left to stop and a second answers 2.
  EXPECT_EQ(2, YPZS_StopAutoDiscovery());
  OGX_RemoveRegistrationCallback(recordCallback, nullptr);
  {
    std::lock_guard<std::mutex> lock(g_seenMutex);
    // Exactly one registration was seen, autonode with flag H, and the list keeps it as a host
    // binding.
    ASSERT_EQ(1u, g_seen.size());
    EXPECT_EQ("autonode", g_seen[0].node);
    EXPECT_EQ("H", g_seen[0].flag);
  }
  RegBindRef found;
  ASSERT_EQ(REGLIST_OK, QYOGX_FindRegistration("autonode", &found));
  EXPECT_EQ(REGBIND_HOST, found->kind());
  EXPECT_EQ(1, trace.count("Discovered [autonode] [127.0.0.1] [t3] [t4] [t5]"));
  std::vector<Probe> probes = takeProbes();
  std::vector<uint32_t> node, self;
  for (const Probe& p : probes) {
    if (p.host == "#127.0.0.1") node.push_back(p.port);
    if (p.host == "localhost") self.push_back(p.port);
  }
  std::sort(node.begin(), node.end());
  std::sort(self.begin(), self.end());
  EXPECT_EQ(range(38213, 10), node) << "the node's probes";
  EXPECT_EQ(range(38213, 10), self) << "this machine's probes";
}

TEST(DiscoveryProcess, FamiliesInTheOrderPipeThenIp) {
  // Parent-side drivers skip in the child, so a child never forks again.
  if (inChild()) GTEST_SKIP();
  EXPECT_TRUE(runChild("DiscoveryChild.PipeFirst", {"YRP_FAMILIES=ip.pipe,ip"}));
}

TEST(DiscoveryProcess, NoValidFamily) {
  if (inChild()) GTEST_SKIP();
  EXPECT_TRUE(runChild("DiscoveryChild.NoFamilies", {"YRP_FAMILIES=none"}));
}

TEST(DiscoveryProcess, AutoDiscoveryWithAFakeLibrary) {
  if (inChild()) GTEST_SKIP();
  // The auto-discovery object probes this machine by name.
  if (!localhostResolves()) GTEST_SKIP() << "localhost does not resolve here";
  // The child finds the fake library through LD_LIBRARY_PATH pointing at FAKE_YQZS_DIR.
  EXPECT_TRUE(runChild("DiscoveryChild.AutoDiscoveryWithTheLibrary",
                       {std::string("LD_LIBRARY_PATH=") + FAKE_YQZS_DIR}));
}

}  // namespace
