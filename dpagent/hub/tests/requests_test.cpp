// Provider and data-client requests end to end: a fake provider and fake
// data clients speak the wire format over TCP and UDP to a hub on a free
// loopback port.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "DCHserver.h"
#include "agentSettings.h"
#include "hubTestKit.h"

using namespace hubtest;

namespace {

// How the hub holds kMyAppGroups.
const char kApplText[] = "MYAPP,G1,P,60,APIS:G2,K,0,APIS:;";
const char kAttrText[] = "G1,@HOST,D,32:LOAD,A,4:;G2,$ID,S,2:;";
const char kHelpText[] = "My app,G1,Group one,HOST,Host, , ,LOAD,Load, , :G2,Group two,ID,Id, , :;";

std::string int32Bytes(int32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); }

std::string waitOnData(const std::string& appl, const std::string& group, int32_t status) {
  return Message()
      .request(DCH_dc_waitOnData)
      .text(DCH_applName, appl)
      .text(DCH_attrGroup, group)
      .int32(DCH_status, status)
      .bytes();
}

std::string waitForStatus(int32_t status) {
  return Message().request(DCH_dc_waitForDPStatus).int32(DCH_status, status).bytes();
}

// A provider data request: handle, optional control field, name/value pairs.
std::string data(uint32_t handle, const std::vector<std::pair<std::string, std::string>>& values,
                 int controlField = -1) {
  Message m;
  m.request(DCH_dp_data).int32(DCH_handle, static_cast<int32_t>(handle));
  if (controlField >= 0) m.int16(DCH_controlField, static_cast<int16_t>(controlField));
  for (const auto& v : values) m.text(DCH_attrName, v.first).text(DCH_attrValue, v.second);
  return m.bytes();
}

// The values of a provider data record: field 34, field 112, then the
// values of field 82 with their tags.
struct Record {
  std::string source;
  int controlField = -1;
  std::vector<TaggedField> values;
  bool ok = false;
};

Record recordOf(const std::string& message) {
  Record r;
  const auto f = taggedFieldsOf(message);
  if (f.size() < 2 || f[0].code != DCH_sourceName || f[1].code != DCH_controlField || f[1].value.size() != 2)
    return r;
  r.source = f[0].value;
  r.controlField = static_cast<uint16_t>(YQZ0_FieldInt16(f[1].value.data()));
  for (size_t i = 2; i < f.size(); ++i) {
    if (f[i].code != DCH_value) return r;
    r.values.push_back(f[i]);
  }
  r.ok = true;
  return r;
}

int32_t int32Of(const TaggedField& f) { return f.value.size() == 4 ? YQZ0_FieldInt32(f.value.data()) : INT32_MIN; }

class RequestsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    resetAgentSettings();
    port = freePort();
    ASSERT_NE(port, 0);
    env.setUp(port);
    hub = std::make_unique<DCHserver>();
    ASSERT_EQ(hub->waitForReady(10000), 0);
    provider = std::make_unique<TcpPeer>(port);
    ASSERT_TRUE(provider->connected());
  }
  void TearDown() override {
    if (provider) lastExchange(*provider);
    provider.reset();
    hub.reset();
    env.tearDown();
  }
  // One provider request and the status of its reply.
  int32_t request(const std::string& bytes, TcpPeer* peer = nullptr) {
    if (!peer) peer = provider.get();
    EXPECT_TRUE(peer->send(bytes));
    return statusOf(peer->reply());
  }
  struct Online {
    int32_t status;
    uint32_t handle;  // 0 when the reply carries none
  };
  Online online(const std::string& appl, const std::string& group, const std::string* source,
                const std::vector<std::pair<int, std::string>>& extra = {}, TcpPeer* peer = nullptr) {
    Message m;
    m.request(DCH_dp_online);
    if (!appl.empty()) m.text(DCH_applName, appl);
    if (!group.empty()) m.text(DCH_attrGroup, group);
    if (source) m.text(DCH_sourceName, *source);
    for (const auto& e : extra) m.text(e.first, e.second);
    if (!peer) peer = provider.get();
    EXPECT_TRUE(peer->send(m.bytes()));
    const auto f = fieldsOf(peer->reply());
    Online o{INT32_MIN, 0};
    if (!f.empty() && f[0].code == DCH_status) o.status = f[0].asInt32();
    if (f.size() > 1 && f[1].code == DCH_handle) o.handle = static_cast<uint32_t>(f[1].asInt32());
    return o;
  }
  uint32_t onlineSource(const std::string& source, const std::string& group = "G1") {
    const Online o = online("MYAPP", group, &source);
    EXPECT_EQ(o.status, 0) << source;
    return o.handle;
  }
  // Waits until the hub holds `n` waiters: requests over one connection
  // must not share a read, and client requests have no reply to wait for.
  bool waiters(int n) {
    for (int i = 0; i < 1000; ++i) {
      if (hub->getWaitList()->getNoOfElements() == n) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  void registerMyApp() { ASSERT_EQ(request(registration("MYAPP", "My app", kMyAppGroups)), 0); }

  uint16_t port = 0;
  TransportEnv env;
  std::unique_ptr<DCHserver> hub;
  std::unique_ptr<TcpPeer> provider;
};

// A short wait for something that must not arrive.
constexpr int kNothingMs = 300;

TEST_F(RequestsTest, TheExampleApplicationAnswersItsThreeDefinitionTexts) {
  registerMyApp();
  UdpPeer udp(port);
  ClientPeer tcp(port);
  ASSERT_TRUE(tcp.connected());
  const struct {
    uint16_t type;
    const char* text;
  } cases[] = {{DCH_dc_getAppl, kApplText}, {DCH_dc_getAttrInfo, kAttrText}, {DCH_dc_getApplHelp, kHelpText}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    ASSERT_TRUE(udp.send(definitionRequest(c.type, "MYAPP")));
    EXPECT_EQ(fieldText(udp.datagram(), DCH_infoText), c.text);
    // Over a connection the answer still comes by datagram.
    ASSERT_TRUE(tcp.send(definitionRequest(c.type, "MYAPP")));
    EXPECT_EQ(fieldText(tcp.datagram(), DCH_infoText), c.text);
  }
  // Without a name: every application's text.
  ASSERT_EQ(request(registration("OTHER", "o", {kMyAppGroups[1]})), 0);
  ASSERT_TRUE(udp.send(definitionRequest(DCH_dc_getAppl, "")));
  EXPECT_EQ(fieldText(udp.datagram(), DCH_infoText), std::string(kApplText) + "OTHER,G2,K,0,APIS:;");
  // Bad names are dropped without answer or waiter.
  for (const char* bad : {"AB", "ABCDEFGHIJKLMNOPQRSTU"}) {
    ASSERT_TRUE(udp.send(definitionRequest(DCH_dc_getApplHelp, bad)));
    ASSERT_TRUE(udp.send(definitionRequest(DCH_dc_getAppl, bad)));
  }
  ASSERT_TRUE(udp.send(definitionRequest(DCH_dc_getAttrInfo, "")));
  EXPECT_EQ(udp.datagram(kNothingMs), "");
  EXPECT_EQ(online("MYAPP", "G1", nullptr).status, 0);
  EXPECT_EQ(udp.datagram(kNothingMs), "");
}

TEST_F(RequestsTest, StatusesOfOnlineAndRegistration) {
  registerMyApp();
  const std::string src = "SRC1";
  const struct {
    const char* label;
    std::string appl, group;
    int32_t status;
  } cases[] = {
      {"not registered", "NOAPP", "G1", DCH_STATUS_APPL_NOT_REGISTERED},
      {"group not registered", "MYAPP", "G9", DCH_STATUS_GROUP_NOT_REGISTERED},
      {"online", "myapp", "g1", 0},
      {"short name", "AB", "G1", -1},
      {"long name", std::string(21, 'A'), "G1", -1},
      {"long group", "MYAPP", std::string(33, 'G'), -1},
      {"no group", "MYAPP", "", -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const Online o = online(c.appl, c.group, &src);
    EXPECT_EQ(o.status, c.status);
    EXPECT_EQ(o.handle != 0, c.status == 0);
  }
  // Registration statuses from a provider that talks by datagram.
  UdpPeer udp(port);
  auto viaUdp = [&](const std::string& bytes) {
    EXPECT_TRUE(udp.send(bytes));
    return statusOf(udp.datagram());
  };
  EXPECT_EQ(viaUdp(registration("MYAPP", "Again", kMyAppGroups)), 1);
  EXPECT_EQ(viaUdp(registration("TWICE", "h", {kMyAppGroups[0], kMyAppGroups[0]})), DCH_STATUS_DUPLICATE_GROUP);
  Group tooLong = kMyAppGroups[0];
  tooLong.reg = "X,D,8193, , ,h;";
  EXPECT_EQ(viaUdp(registration("TOOLONG", "h", {tooLong})), -1);
}

TEST_F(RequestsTest, SourceNamesAreNormalised) {
  registerMyApp();
  UdpPeer monitor(port);
  ASSERT_TRUE(monitor.send(waitForStatus(1)));
  const std::string longName = "ABCDEFGHIJ" + std::string(30, 'x') + "END";
  const struct {
    const char* label;
    std::string given;
    const char* instance;
    std::string stored;
  } cases[] = {
      {"domain removed", "HOSTA.SITE.COM", nullptr, "HOSTA"},
      {"dotted address kept", "10.1.2.3", nullptr, "10.1.2.3"},
      {"instance prepended", "HOSTB.SITE", "INST", "INST_HOSTB"},
      {"instance kept", "INST_HOSTC.SITE", "INST", "INST_HOSTC"},
      {"instance and address", "INST_10.1.2.4", "INST", "INST_10.1.2.4"},
      {"cut from the left", longName, nullptr, longName.substr(longName.size() - 32)},
      {"instance then cut", std::string(31, 'y') + "Z", "INST", std::string(31, 'y') + "Z"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    YQZ0_ResetProductSpec();
    if (c.instance) {
      ASSERT_NE(YQZ0_UpdateProductSpec(33, c.instance), 0);
    }
    ASSERT_NE(onlineSource(c.given), 0u);
    const std::string event = monitor.datagram();
    EXPECT_EQ(fieldText(event, DCH_sourceName), c.stored);
  }
  YQZ0_ResetProductSpec();
  // Without a source name the requester's name is the source.
  ASSERT_EQ(online("MYAPP", "G2", nullptr).status, 0);
  EXPECT_EQ(fieldText(monitor.datagram(), DCH_sourceName), "127.0.0.1");
}

TEST_F(RequestsTest, HostFieldsGetDefaultsAndAreCut) {
  registerMyApp();
  UdpPeer monitor(port);
  ASSERT_TRUE(monitor.send(waitForStatus(1)));
  const std::string src = "SRC1";
  ASSERT_EQ(online("MYAPP", "G1", &src).status, 0);
  std::string event = monitor.datagram();
  const std::string addr = fieldText(event, DCH_hostAddr);
  EXPECT_EQ(addr.rfind("ip:#127.0.0.1[", 0), 0u) << addr;
  EXPECT_NE(addr.find("]<NM>"), std::string::npos) << addr;
  EXPECT_EQ(addr.substr(addr.size() - 5), "</NM>");
  const std::string info = fieldText(event, DCH_hostInfo);
  ASSERT_FALSE(info.empty());
  EXPECT_EQ(info.back(), '~');
  EXPECT_LE(info.size(), 16u);
  EXPECT_EQ(static_cast<uint16_t>(YQZ0_FieldInt16(fieldText(event, DCH_requestType).data())), DCH_dp_online);

  ASSERT_EQ(online("MYAPP", "G1", &src, {{DCH_hostAddr, std::string(1000, 'a')}, {DCH_hostInfo, std::string(100, 'i')}})
                .status,
            0);
  event = monitor.datagram();
  EXPECT_EQ(fieldText(event, DCH_hostAddr), std::string(256, 'a'));
  EXPECT_EQ(fieldText(event, DCH_hostInfo), std::string(16, 'i'));
}

TEST_F(RequestsTest, PlaceholderSourcesAndGroupHandles) {
  registerMyApp();
  applSpaceList* reg = hub->getBuckets();
  const uint32_t placeholder = reg->getHandle("MYAPP", "G1", "MYAPP_0");
  ASSERT_NE(placeholder, 0u);
  EXPECT_NE(reg->getHandle("MYAPP", "G2", "MYAPP_1"), 0u);
  const uint32_t h1 = onlineSource("SRC1");
  const uint32_t h2 = onlineSource("SRC2");
  EXPECT_EQ(h1, placeholder + 2);
  EXPECT_EQ(h2, h1 + 1);
  // The same source again: a new group and handle; the old handle is gone.
  const uint32_t again = onlineSource("SRC1");
  EXPECT_EQ(again, h2 + 1);
  EXPECT_EQ(request(data(h1, {{"HOST", "x"}})), -1);
  EXPECT_EQ(request(data(again, {{"HOST", "x"}})), 0);
  // The placeholders stay registered and never go online.
  EXPECT_EQ(reg->getHandle("MYAPP", "G1", "MYAPP_0"), placeholder);
  EXPECT_EQ(reg->numberOnline("MYAPP", "G1"), 2);
  // Taking a source offline: then its handle still takes data, a bad one not.
  const std::string offline = Message().request(DCH_dp_offline).int32(DCH_handle, static_cast<int32_t>(h2)).bytes();
  EXPECT_EQ(request(offline), 0);
  EXPECT_EQ(reg->numberOnline("MYAPP", "G1"), 1);
  EXPECT_EQ(request(Message().request(DCH_dp_offline).int32(DCH_handle, 12345).bytes()), -1);
  EXPECT_EQ(request(Message().request(DCH_dp_offline).bytes()), -1);
}

TEST_F(RequestsTest, DataReachesTheWaitingClientAsAProviderDataRecord) {
  registerMyApp();
  const uint32_t h = onlineSource("SRC1");
  UdpPeer client(port), second(port);
  ASSERT_TRUE(client.send(waitOnData("myapp", "g1", 1)));
  ASSERT_TRUE(second.send(waitOnData("MYAPP", "G1", 1)));
  ASSERT_EQ(request(data(h, {{"HOST", "web01"}, {"LOAD", int32Bytes(7)}})), 0);
  Record r = recordOf(client.datagram());
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.source, "SRC1");
  EXPECT_EQ(r.controlField, 0x11);
  ASSERT_EQ(r.values.size(), 2u);
  EXPECT_EQ(r.values[0].tag, 'D');
  EXPECT_EQ(r.values[0].value, "web01");
  EXPECT_EQ(r.values[1].tag, 'A');
  EXPECT_EQ(int32Of(r.values[1]), 7);

  // Control field 0x10 without values: the set is complete (0xFF).
  ASSERT_EQ(request(data(h, {}, 0x10)), 0);
  r = recordOf(client.datagram());
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.controlField, 0xFF);
  // Any other control field without values is refused.
  EXPECT_EQ(request(data(h, {}, 0x01)), -1);

  // An unregistered attribute: 2, the value before it is stored, nobody answered.
  EXPECT_EQ(request(data(h, {{"HOST", "web02"}, {"NOPE", "1"}})), DCH_STATUS_UNKNOWN_ATTR);
  EXPECT_EQ(request(data(h, {{std::string(1000, 'H'), "1"}})), DCH_STATUS_UNKNOWN_ATTR);
  EXPECT_EQ(client.datagram(kNothingMs), "");
  ASSERT_EQ(request(data(h, {{"LOAD", int32Bytes(7)}}, 1)), 0);
  r = recordOf(client.datagram());
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.controlField, 1);
  EXPECT_EQ(r.values[0].value, "web02");
  // Only the first waiter of a group receives its records.
  EXPECT_EQ(second.datagram(kNothingMs), "");

  // Status 0 removes the first matching waiter, whoever made it.
  ASSERT_TRUE(second.send(waitOnData("MYAPP", "G1", 0)));
  ASSERT_EQ(request(data(h, {{"LOAD", int32Bytes(9)}})), 0);
  EXPECT_TRUE(recordOf(second.datagram()).ok);
  EXPECT_EQ(client.datagram(kNothingMs), "");
}

// A hub that keeps 20 rows per keyed source (few enough for a test
// socket's receive buffer, which gets them all at once).
class KeptRowsTest : public RequestsTest {
 protected:
  void SetUp() override {
    setenv("YQZA_DCH_KEPT_ROWS", "20", 1);
    RequestsTest::SetUp();
  }
  void TearDown() override {
    RequestsTest::TearDown();
    unsetenv("YQZA_DCH_KEPT_ROWS");
  }
};

// Until the first data client waits for a group, a keyed group keeps every
// row in order (up to the hub's limit, beyond which rows are refused) and
// any other group its last values; the first waiter receives them at once.
TEST_F(KeptRowsTest, RowsSentBeforeAnyClientWaitsReachTheFirstClient) {
  const std::vector<Group> groups = {
      {"KG", "keyed", "K", 60, "APIS", "N", "@KEY,D,8, , ,Key;VAL,G,4, , ,Value;"},
      {"PG", "periodic", "P", 60, "APIS", "N", "NAME,D,8, , ,Name;CNT,G,4, , ,Count;"},
      {"GONE", "keyed", "K", 60, "APIS", "N", "@KEY,D,8, , ,Key;"},
  };
  ASSERT_EQ(request(registration("KEPTAPP", "k", groups)), 0);
  const std::string s1 = "S1", s2 = "S2";
  const uint32_t k1 = online("KEPTAPP", "KG", &s1).handle;
  const uint32_t k2 = online("KEPTAPP", "KG", &s2).handle;
  const uint32_t p1 = online("KEPTAPP", "PG", &s1).handle;
  const uint32_t gone = online("KEPTAPP", "GONE", &s1).handle;
  ASSERT_TRUE(k1 && k2 && p1 && gone);
  const int limit = hub->getKeptRowsLimit();
  ASSERT_EQ(limit, 20);
  auto key = [](int i) { return "k" + std::to_string(i); };
  for (int i = 0; i < limit; ++i) ASSERT_EQ(request(data(k1, {{"KEY", key(i)}, {"VAL", int32Bytes(i)}})), 0) << i;
  // One row more than the limit is refused, not answered 0 and dropped.
  EXPECT_EQ(request(data(k1, {{"KEY", "over"}, {"VAL", int32Bytes(-1)}})), DCH_STATUS_ROWS_KEPT_FULL);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(request(data(k2, {{"KEY", key(i)}, {"VAL", int32Bytes(100 + i)}})), 0);
  ASSERT_EQ(request(data(p1, {{"NAME", "first"}, {"CNT", int32Bytes(1)}})), 0);
  ASSERT_EQ(request(data(p1, {{"NAME", "last"}, {"CNT", int32Bytes(2)}})), 0);
  // Rows of a source that went offline are not kept for a later client.
  ASSERT_EQ(request(data(gone, {{"KEY", "x"}})), 0);
  ASSERT_EQ(request(Message().request(DCH_dp_offline).int32(DCH_handle, static_cast<int32_t>(gone)).bytes()), 0);

  UdpPeer client(port);
  ASSERT_TRUE(client.send(waitOnData("KEPTAPP", "KG", 1)));
  std::map<std::string, std::vector<std::pair<std::string, int32_t>>> bySource;
  for (int i = 0; i < limit + 3; ++i) {
    const Record r = recordOf(client.datagram());
    ASSERT_TRUE(r.ok) << i;
    ASSERT_EQ(r.values.size(), 2u);
    bySource[r.source].emplace_back(r.values[0].value, int32Of(r.values[1]));
  }
  EXPECT_EQ(client.datagram(kNothingMs), "");
  ASSERT_EQ(bySource["S1"].size(), static_cast<size_t>(limit));
  for (int i = 0; i < limit; ++i) {
    EXPECT_EQ(bySource["S1"][i].first, key(i));
    EXPECT_EQ(bySource["S1"][i].second, i);
  }
  const std::vector<std::pair<std::string, int32_t>> s2Rows = {{"k0", 100}, {"k1", 101}, {"k2", 102}};
  EXPECT_EQ(bySource["S2"], s2Rows);

  // Now a client waits: rows go straight to it, none is refused.
  ASSERT_TRUE(waiters(1));
  ASSERT_EQ(request(data(k1, {{"KEY", "after"}, {"VAL", int32Bytes(7)}})), 0);
  Record r = recordOf(client.datagram());
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.values.at(0).value, "after");

  // The periodic group: only its last values, once.
  ASSERT_TRUE(client.send(waitOnData("KEPTAPP", "PG", 1)));
  r = recordOf(client.datagram());
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.source, "S1");
  EXPECT_EQ(r.values.at(0).value, "last");
  EXPECT_EQ(int32Of(r.values.at(1)), 2);
  ASSERT_TRUE(client.send(waitOnData("KEPTAPP", "GONE", 1)));
  // A later client of a group whose rows were taken gets nothing at once.
  UdpPeer second(port);
  ASSERT_TRUE(second.send(waitOnData("KEPTAPP", "PG", 1)));
  ASSERT_TRUE(second.send(waitOnData("KEPTAPP", "KG", 1)));
  ASSERT_TRUE(waiters(5));
  EXPECT_EQ(client.datagram(kNothingMs), "");
  EXPECT_EQ(second.datagram(kNothingMs), "");
}

// YQZA_DCH_KEPT_ROWS bounds the rows a keyed group keeps; a value that is
// not a number from 1 to 65536 leaves the default.
TEST(KeptRowsSetting, ReadOnceByTheHub) {
  const struct {
    const char* value;
    int limit;
  } cases[] = {{nullptr, 256}, {"5", 5}, {"65536", 65536}, {"0", 256}, {"65537", 256}, {"12x", 256}, {"", 256}};
  for (const auto& c : cases) {
    if (c.value) setenv("YQZA_DCH_KEPT_ROWS", c.value, 1);
    else unsetenv("YQZA_DCH_KEPT_ROWS");
    DCHserver hub(dchNoTransport{}, nullptr);
    EXPECT_EQ(hub.getKeptRowsLimit(), c.limit) << (c.value ? c.value : "unset");
  }
  unsetenv("YQZA_DCH_KEPT_ROWS");
}

TEST_F(RequestsTest, AveragesPlainAndPerKey) {
  const std::vector<Group> groups = {
      {"PG", "plain", "P", 60, "APIS", "N", "LOAD,A,4, , ,Load;"},
      {"KG", "keyed", "K", 60, "APIS", "N", "@KEY,D,8, , ,Key;AVG,A,4, , ,Avg;"},
  };
  ASSERT_EQ(request(registration("AVGAPP", "a", groups)), 0);
  const std::string src = "S1";
  const Online plain = online("AVGAPP", "PG", &src);
  const Online keyed = online("AVGAPP", "KG", &src);
  ASSERT_EQ(plain.status, 0);
  ASSERT_EQ(keyed.status, 0);
  UdpPeer client(port);
  ASSERT_TRUE(client.send(waitOnData("AVGAPP", "PG", 1)));
  ASSERT_TRUE(client.send(waitOnData("AVGAPP", "KG", 1)));
  for (const auto& step : std::vector<std::pair<int32_t, int32_t>>{{10, 10}, {20, 15}, {30, 20}}) {
    ASSERT_EQ(request(data(plain.handle, {{"LOAD", int32Bytes(step.first)}})), 0);
    const Record r = recordOf(client.datagram());
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(int32Of(r.values.at(0)), step.second) << step.first;
  }
  const struct {
    const char* key;
    int32_t value, average;
  } keyedSteps[] = {{"a", 10, 10}, {"b", 100, 100}, {"a", 30, 20}, {"b", 50, 75}};
  for (const auto& s : keyedSteps) {
    ASSERT_EQ(request(data(keyed.handle, {{"KEY", s.key}, {"AVG", int32Bytes(s.value)}})), 0);
    const Record r = recordOf(client.datagram());
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.values.at(0).value, s.key);
    EXPECT_EQ(int32Of(r.values.at(1)), s.average) << s.key << " " << s.value;
  }
}

TEST_F(RequestsTest, GroupsThatClearValuesResetBeforeEachRequest) {
  const std::vector<Group> groups = {
      {"CG", "clears", "P", 60, "APIS", "y", "NAME,D,8, , ,n;CNT,C,4, , ,c;"},
      {"KEEP", "keeps", "P", 60, "APIS", "N", "NAME,D,8, , ,n;CNT,C,4, , ,c;"},
  };
  ASSERT_EQ(request(registration("CLRAPP", "c", groups)), 0);
  const std::string src = "S1";
  const uint32_t clears = online("CLRAPP", "CG", &src).handle;
  const uint32_t keeps = online("CLRAPP", "KEEP", &src).handle;
  UdpPeer client(port);
  ASSERT_TRUE(client.send(waitOnData("CLRAPP", "CG", 1)));
  ASSERT_TRUE(client.send(waitOnData("CLRAPP", "KEEP", 1)));
  for (uint32_t h : {clears, keeps}) {
    ASSERT_EQ(request(data(h, {{"NAME", "xyz"}, {"CNT", int32Bytes(5)}})), 0);
    ASSERT_TRUE(recordOf(client.datagram()).ok);
  }
  ASSERT_EQ(request(data(clears, {{"CNT", int32Bytes(6)}})), 0);
  Record r = recordOf(client.datagram());
  ASSERT_TRUE(r.ok);
  // Blanks over the length of the value it held.
  EXPECT_EQ(r.values.at(0).value, std::string(3, ' '));
  EXPECT_EQ(int32Of(r.values.at(1)), 6);
  ASSERT_EQ(request(data(keeps, {{"CNT", int32Bytes(6)}})), 0);
  r = recordOf(client.datagram());
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.values.at(0).value, "xyz");
}

TEST_F(RequestsTest, ClientsWaitingBeforeRegistrationAreAnsweredWhenOnline) {
  ClientPeer appl(port), attrs(port), help(port);
  UdpPeer udp(port);
  ASSERT_TRUE(appl.send(definitionRequest(DCH_dc_getAppl, "MYAPP")));
  ASSERT_TRUE(attrs.send(definitionRequest(DCH_dc_getAttrInfo, "MYAPP")));
  ASSERT_TRUE(help.send(definitionRequest(DCH_dc_getApplHelp, "MYAPP")));
  ASSERT_TRUE(udp.send(definitionRequest(DCH_dc_getApplHelp, "MYAPP")));
  ASSERT_TRUE(udp.send(definitionRequest(DCH_dc_getAppl, "")));
  ASSERT_TRUE(waiters(5));
  registerMyApp();
  EXPECT_EQ(appl.reply(kNothingMs), "");
  EXPECT_EQ(udp.datagram(kNothingMs), "");
  onlineSource("SRC1");
  // Over the connection each waited on.
  EXPECT_EQ(fieldText(appl.reply(), DCH_infoText), kApplText);
  EXPECT_EQ(fieldText(attrs.reply(), DCH_infoText), kAttrText);
  EXPECT_EQ(fieldText(help.reply(), DCH_infoText), kHelpText);
  EXPECT_EQ(appl.datagram(kNothingMs), "");
  // By datagram, in the order asked; the waiter for all applications too.
  EXPECT_EQ(fieldText(udp.datagram(), DCH_infoText), kHelpText);
  EXPECT_EQ(fieldText(udp.datagram(), DCH_infoText), kApplText);
  // Answered once: the next source brings nothing more.
  EXPECT_TRUE(waiters(0));
  onlineSource("SRC2");
  EXPECT_EQ(appl.reply(kNothingMs), "");
  EXPECT_EQ(udp.datagram(kNothingMs), "");
}

TEST_F(RequestsTest, StatusWaitersGetTheCurrentStatusThenEveryChange) {
  registerMyApp();
  const uint32_t h1 = onlineSource("SRC1");
  const uint32_t h2 = onlineSource("SRC2");
  ASSERT_EQ(request(Message().request(DCH_dp_offline).int32(DCH_handle, static_cast<int32_t>(h2)).bytes()), 0);
  ClientPeer monitor(port);
  ASSERT_TRUE(monitor.connected());
  ASSERT_TRUE(monitor.send(waitForStatus(1)));
  // The current status by datagram, one event per source that was online.
  std::vector<std::pair<std::string, uint16_t>> seen;
  for (int i = 0; i < 2; ++i) {
    const std::string e = monitor.datagram();
    seen.emplace_back(fieldText(e, DCH_sourceName),
                      static_cast<uint16_t>(YQZ0_FieldInt16(fieldText(e, DCH_requestType).data())));
  }
  EXPECT_EQ(seen, (std::vector<std::pair<std::string, uint16_t>>{{"SRC1", DCH_dp_online}, {"SRC2", DCH_dp_offline}}));
  EXPECT_EQ(monitor.datagram(kNothingMs), "");
  // A change comes over the waiter's connection.
  ASSERT_EQ(request(Message().request(DCH_dp_offline).int32(DCH_handle, static_cast<int32_t>(h1)).bytes()), 0);
  const std::string e = monitor.reply();
  EXPECT_EQ(fieldText(e, DCH_applName), "MYAPP");
  EXPECT_EQ(fieldText(e, DCH_attrGroup), "G1");
  EXPECT_EQ(fieldText(e, DCH_sourceName), "SRC1");
  EXPECT_EQ(fieldText(e, DCH_hostAddr), "127.0.0.1");
  EXPECT_EQ(fieldText(e, DCH_hostInfo), "NULL");
  EXPECT_EQ(static_cast<uint16_t>(YQZ0_FieldInt16(fieldText(e, DCH_requestType).data())), DCH_dp_offline);
  // Status 0 removes the waiter.
  ASSERT_TRUE(monitor.send(waitForStatus(0)));
  ASSERT_TRUE(waiters(0));
  onlineSource("SRC3");
  EXPECT_EQ(monitor.reply(kNothingMs), "");
}

TEST_F(RequestsTest, AStatusCancelRemovesOnlyTheRequestersOwnWaiter) {
  registerMyApp();
  ClientPeer first(port), second(port);
  ASSERT_TRUE(first.connected());
  ASSERT_TRUE(second.connected());
  ASSERT_TRUE(first.send(waitForStatus(1)));
  ASSERT_TRUE(waiters(1));
  // A client with no waiter of its own cancels nothing.
  ASSERT_TRUE(second.send(waitForStatus(0)));
  ClientPeer probe(port);
  ASSERT_TRUE(probe.send(waitForStatus(1)));
  ASSERT_TRUE(waiters(2));  // the cancel was handled before the probe's request
  ASSERT_TRUE(second.send(waitForStatus(1)));
  ASSERT_TRUE(waiters(3));
  ASSERT_TRUE(second.send(waitForStatus(0)));
  ASSERT_TRUE(waiters(2));
  // The first waiter still hears of a new source; the cancelled one does not.
  onlineSource("SRC9");
  EXPECT_EQ(fieldText(first.reply(), DCH_sourceName), "SRC9");
  EXPECT_EQ(fieldText(probe.reply(), DCH_sourceName), "SRC9");
  EXPECT_EQ(second.reply(kNothingMs), "");
}

TEST_F(RequestsTest, ADisconnectRemovesRegistrationsAndWaiters) {
  auto lost = std::make_unique<TcpPeer>(port);
  ASSERT_EQ(request(registration("MYAPP", "My app", kMyAppGroups), lost.get()), 0);
  ASSERT_EQ(request(registration("KEEPME", "k", {kMyAppGroups[1]})), 0);
  const std::string src = "SRC1";
  const Online o = online("MYAPP", "G1", &src, {}, lost.get());
  ASSERT_EQ(o.status, 0);
  UdpPeer monitor(port);
  ASSERT_TRUE(monitor.send(waitForStatus(1)));
  ASSERT_EQ(static_cast<uint16_t>(YQZ0_FieldInt16(fieldText(monitor.datagram(), DCH_requestType).data())),
            DCH_dp_online);
  auto client = std::make_unique<ClientPeer>(port);
  ASSERT_TRUE(client->send(waitOnData("MYAPP", "G1", 1)));
  ASSERT_TRUE(waiters(2));
  ASSERT_TRUE(client->send(waitForStatus(1)));
  ASSERT_FALSE(client->datagram().empty());  // its current status
  ASSERT_EQ(request(data(o.handle, {{"HOST", "h"}})), 0);
  ASSERT_TRUE(recordOf(client->reply()).ok);  // now the hub's last waiter

  // The provider goes: its source goes offline, its application away.
  lost.reset();
  const std::string e = monitor.datagram();
  EXPECT_EQ(fieldText(e, DCH_sourceName), "SRC1");
  EXPECT_EQ(static_cast<uint16_t>(YQZ0_FieldInt16(fieldText(e, DCH_requestType).data())), DCH_dp_offline);
  EXPECT_EQ(static_cast<uint16_t>(YQZ0_FieldInt16(fieldText(client->reply(), DCH_requestType).data())),
            DCH_dp_offline);
  EXPECT_EQ(request(data(o.handle, {{"HOST", "h"}})), -1);
  // Offline and unregistration are one step of the dispatcher: a new
  // registration is a first one again.
  EXPECT_EQ(request(registration("MYAPP", "My app", kMyAppGroups)), 0);
  // The other application, registered over another connection, stays.
  ASSERT_TRUE(monitor.send(definitionRequest(DCH_dc_getAppl, "KEEPME")));
  EXPECT_EQ(fieldText(monitor.datagram(), DCH_infoText), "KEEPME,G2,K,0,APIS:;");

  // The client goes: its two waiters with it; the monitor's stays.
  client.reset();
  EXPECT_TRUE(waiters(1));
  const uint32_t h = onlineSource("SRC1");
  EXPECT_EQ(static_cast<uint16_t>(YQZ0_FieldInt16(fieldText(monitor.datagram(), DCH_requestType).data())),
            DCH_dp_online);
  EXPECT_EQ(request(data(h, {{"HOST", "h"}})), 0);
}

TEST_F(RequestsTest, ADataWaiterFoundDeepInTheListMovesToTheHead) {
  registerMyApp();
  const uint32_t g1 = onlineSource("SRC1", "G1");
  const uint32_t g2 = onlineSource("SRC1", "G2");
  UdpPeer others(port), near(port), deep(port);
  for (int i = 0; i < 19; ++i) ASSERT_TRUE(others.send(waitOnData("MYAPP", "G9", 1)));
  ASSERT_TRUE(near.send(waitOnData("MYAPP", "G2", 1)));  // 20th: not moved
  ASSERT_TRUE(waiters(20));
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(others.send(waitOnData("MYAPP", "G9", 1)));
  ASSERT_TRUE(deep.send(waitOnData("MYAPP", "G1", 1)));  // 26th
  ASSERT_TRUE(waiters(26));
  ASSERT_EQ(request(data(g2, {{"ID", std::string(2, '\1')}})), 0);
  ASSERT_TRUE(recordOf(near.datagram()).ok);
  EXPECT_STREQ(hub->getWaitList()->getHead()->attrGroup, "G9");
  ASSERT_EQ(request(data(g1, {{"HOST", "h"}})), 0);
  ASSERT_TRUE(recordOf(deep.datagram()).ok);
  EXPECT_STREQ(hub->getWaitList()->getHead()->attrGroup, "G1");
  EXPECT_EQ(others.datagram(kNothingMs), "");
}

TEST_F(RequestsTest, TheAgentsDplogGroupStartsAndStopsActionReporting) {
  const std::vector<Group> qagent = {
      {"DPLOG", "log", "E", 0, "APIS", "N", "MSG,D,32, , ,m;"},
      {"ACTION", "actions", "E", 0, "APIS", "N", "NAME,D,32, , ,n;"},
  };
  ASSERT_EQ(request(registration("QAGENT", "agent", qagent)), 0);
  UdpPeer monitor(port);
  ASSERT_TRUE(monitor.send(waitForStatus(1)));
  ASSERT_TRUE(waiters(1));
  // One event per change; the action table's own source joins the group ACTION.
  auto next = [&] {
    const std::string e = monitor.datagram();
    return fieldText(e, DCH_attrGroup) + " " +
           std::to_string(static_cast<uint16_t>(YQZ0_FieldInt16(fieldText(e, DCH_requestType).data())));
  };
  const std::string on = std::to_string(DCH_dp_online), off = std::to_string(DCH_dp_offline);
  const std::string src = "LOG1";
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    const Online o = online("QAGENT", "DPLOG", &src);
    ASSERT_EQ(o.status, 0);
    EXPECT_EQ(next(), "DPLOG " + on);
    EXPECT_EQ(next(), "ACTION " + on);
    ASSERT_EQ(request(Message().request(DCH_dp_offline).int32(DCH_handle, static_cast<int32_t>(o.handle)).bytes()), 0);
    EXPECT_EQ(next(), "DPLOG " + off);
    EXPECT_EQ(next(), "ACTION " + off);
  }
}

TEST_F(RequestsTest, LongApplicationTextsAreAnsweredWhole) {
  setenv("YQZA_MAX_ATTRGROUPS_PER_APPL", "200", 1);
  readAgentSettings();
  unsetenv("YQZA_MAX_ATTRGROUPS_PER_APPL");
  std::vector<Group> many;
  std::string expected = "BIGAPP,";
  for (int i = 0; i < 150; ++i) {
    char name[40];
    snprintf(name, sizeof name, "GROUP_%026d", i);
    many.push_back({name, "h", "P", 60, "APIS", "N", "A,D,4, , ,a;"});
    expected += std::string(name) + ",P,60,APIS:";
  }
  expected += ";";
  ASSERT_GT(expected.size(), 4096u);
  ASSERT_EQ(request(registration("BIGAPP", "big", many)), 0);
  UdpPeer client(port);
  ASSERT_TRUE(client.send(definitionRequest(DCH_dc_getAppl, "BIGAPP")));
  EXPECT_EQ(fieldText(client.datagram(), DCH_infoText), expected);
}

TEST_F(RequestsTest, MalformedClientRequestsMakeNoWaiter) {
  registerMyApp();
  const uint32_t h = onlineSource("SRC1");
  UdpPeer client(port);
  const std::string bad[] = {
      waitOnData("AB", "G1", 1),
      waitOnData(std::string(200, 'A'), "G1", 1),
      waitOnData("MYAPP", std::string(33, 'G'), 1),
      waitOnData("MYAPP", "G1", 7),
      Message().request(DCH_dc_waitOnData).text(DCH_applName, "MYAPP").text(DCH_attrGroup, "G1").bytes(),
      Message().request(DCH_dc_waitForDPStatus).bytes(),
      waitForStatus(3),
      Message().request(DCH_dc_cancel).bytes(),
  };
  for (const std::string& b : bad) ASSERT_TRUE(client.send(b));
  // A good request after them: once it is answered, they were all handled.
  ASSERT_TRUE(client.send(waitOnData("MYAPP", "G1", 1)));
  for (int i = 0; i < 1000 && hub->getWaitList()->getNoOfElements() == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(request(data(h, {{"HOST", "h"}})), 0);
  EXPECT_TRUE(recordOf(client.datagram()).ok);
  EXPECT_EQ(client.datagram(kNothingMs), "");
  EXPECT_EQ(hub->getWaitList()->getNoOfElements(), 1);
}

}  // namespace
