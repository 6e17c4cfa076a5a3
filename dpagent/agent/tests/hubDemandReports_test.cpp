// Demand reports, clearing of prior data and the application name list:
// fake providers speak the wire format to a hub on a free loopback port
// while the test holds the agent's sample registry and table list, which
// the hub reaches through the agent's agentHubRegistry.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <cstdlib>
#include <thread>
#include <fstream>
#include <memory>
#include <string>

#include "DCHserver.h"
#include "agentHubRegistry.h"
#include "agentRegistries.h"
#include "agentSettings.h"
#include "dataList.h"
#include "hubTestKit.h"
#include "qyogx.h"
#include "samplesList.h"
#include "tableManagerList.h"
#include "table_manager.h"
#include "vuvi.h"
#include "ygw_test.h"

using namespace hubtest;

namespace {

// 40 bytes per row: the 32-byte column 0 at offset 0 plus the 8-byte column 1 at offset 32, as
// `layout` gives them.
constexpr int kRowSize = 40;
// Wait bound in milliseconds where the test expects silence; an empty reply after this long counts
// as "nothing was sent".
constexpr int kNothingMs = 300;

// Row shape for the test caches: two columns filling a kRowSize row exactly, bytes 0–31 and 32–39,
// with sample type 'S'.
class layout : public rowLayout {
 public:
  char sampleType() const override { return 'S'; }
  int noOfColumns() const override { return 2; }
  int rowSize() const override { return kRowSize; }
  int columnOffset(int col) const override { return col == 0 ? 0 : 32; }
  int columnLength(int col) const override { return col == 0 ? 32 : 8; }
};

// Zeroed row of kRowSize bytes from calloc. The concurrent clearing test frees it itself only when
// addEntry fails, so a row that addEntry accepted belongs to the cache.
char* newRow() { return static_cast<char*>(calloc(1, kRowSize)); }

// Builds a set-demand-report-option request from the names exactly as given. The tests send
// lowercase names such as "myapp"/"g1" to show that the hub still finds the "MYA"/"G1" entry.
std::string setOption(int16_t option, const std::string& appl, const std::string& group, const std::string& source) {
  return Message()
      .request(DCH_dp_setDemandReportOption)
      .int16(DCH_controlField, option)
      .text(DCH_applName, appl)
      .text(DCH_attrGroup, group)
      .text(DCH_sourceName, source)
      .bytes();
}

// A request of the given type that carries only a source name. "SNMP" and "MYDP" mark two asking
// providers; a client's broadcast uses an empty name.
std::string nameListRequest(uint16_t type, const std::string& source) {
  return Message().request(type).text(DCH_sourceName, source).bytes();
}

class DemandReportsTest : public ::testing::Test {
 protected:
  // The work dir and environment are set before resetAgentSettings. The sample registry is
  // installed before the hub is built, and the provider connects only after the hub reports ready
  // within 10 s.
  void SetUp() override {
    char tmpl[] = "/tmp/demandXXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    workDir = tmpl;
    setenv("YQZ0_WORK_DIR", workDir.c_str(), 1);
    unsetenv("YQZA_IGNORE_CLEAR_PRIOR_DATA");
    resetAgentSettings();
    port = freePort();
    ASSERT_NE(port, 0);
    env.setUp(port);
    YGW_TestReset();
    samples = std::make_unique<samplesList>();
    setSamplesList(samples.get());
    hub = std::make_unique<DCHserver>(&registry);
    ASSERT_EQ(hub->waitForReady(10000), 0);
    provider = std::make_unique<TcpPeer>(port);
    ASSERT_TRUE(provider->connected());
  }
  // Tears down in reverse order: peers close before the hub goes. Globals are set to null before
  // their objects are freed, so no global points at freed memory while the hub or hooks might
  // still run.
  void TearDown() override {
    provider.reset();
    registrar.reset();
    hub.reset();
    setTableManagerList(nullptr);
    tables.reset();
    setSamplesList(nullptr);
    samples.reset();
    samplesList::setOnlineHook(nullptr);
    YGW_TestReset();
    env.tearDown();
    unsetenv("YQZ0_WORK_DIR");
    unsetenv("YQZA_IGNORE_CLEAR_PRIOR_DATA");
    resetAgentSettings();
    std::string cmd = "rm -rf '" + workDir + "'";
    if (system(cmd.c_str()) != 0) ADD_FAILURE() << "could not remove " << workDir;
  }
  // MYAPP registered at the hub, as its provider does before its sources
  // go online (requests for a name nobody registered are refused). Over a
  // connection of its own (kept open: a closed one takes its registrations
  // along), so that the provider's replies stay as they were.
  void registerAtHub() {
    // Registers MYAPP once per test. It is skipped when a registrar connection already exists or
    // when the provider itself registered, as the redrive test does.
    if (registrar || providerRegistered) return;
    registrar = std::make_unique<TcpPeer>(port);
    ASSERT_TRUE(registrar->send(Message().request(DCH_dp_register).text(DCH_applName, "MYAPP")
                                   .text(DCH_helpText, "My app").text(DCH_attrGroup, "G1")
                                   .text(DCH_helpText, "Group one").text(DCH_attributesType, "P")
                                   .int32(DCH_TTL, 60).text(DCH_dpType, "APIS").text(DCH_clearValues, "N")
                                   .text(DCH_attrRegister, "LOAD,A,4, , ,Load;").bytes()));
    // Any non-negative status counts as a successful registration.
    ASSERT_GE(statusOf(registrar->reply()), 0);
  }
  // An online source's registry entry, as the agent's probe makes it.
  void online(const std::string& group, const std::string& source) {
    registerAtHub();
    // The table name is "MYA" + group + "01", cut to 10 characters. For "G1" this gives "MYAG101",
    // the table that the monitor thread and reportManager also use.
    ASSERT_NE(samples->onlineEntry("MYAPP", ("MYA" + group + "01").substr(0, 10).c_str(), group.c_str(), "01",
                                   source.c_str(), nullptr),
              nullptr);
  }
  // A table list whose name list is `names` (one table per name).
  void tableList(const std::vector<std::string>& names) {
    // The table file must be written and closed before tableManagerList is built, because the new
    // list's name list is checked right after. Each line is name + "01 T" + number + "xxx01 0",
    // e.g. "APPA01 T1000xxx01 0".
    std::ofstream out(workDir + "/YQZATBLS", std::ios::binary);
    int n = 0;
    for (const auto& name : names) out << name << "01 T" << std::to_string(1000 + n++) << "xxx01 0\n";
    out.close();
    tables = std::make_unique<tableManagerList>();
    setTableManagerList(tables.get());
  }
  // Fields of a demand-report-results message. Callers read request type, time, status,
  // application, group and source at indexes 0–5. A short message only records a failure here and
  // is still returned.
  std::vector<Field> results(const std::string& message) {
    auto f = fieldsOf(message);
    EXPECT_GE(f.size(), 6u);
    return f;
  }

  std::string workDir;
  uint16_t port = 0;
  TransportEnv env;
  std::unique_ptr<samplesList> samples;
  std::unique_ptr<tableManagerList> tables;
  agentHubRegistry registry;
  std::unique_ptr<DCHserver> hub;
  std::unique_ptr<TcpPeer> provider;
  std::unique_ptr<TcpPeer> registrar;
  bool providerRegistered = false;  // the test's provider registered MYAPP itself
};

// ---------------------------------------------------------------------------
// The demand-report option

TEST_F(DemandReportsTest, OptionForAnExistingEntryIsAnsweredWithResultsThenStatus) {
  online("G1", "HOST1");
  ASSERT_TRUE(provider->send(setOption(1, "myapp", "g1", "HOST1")));
  // The results message comes first and the status reply second; both arrive on the same
  // connection.
  const auto f = results(provider->reply());
  ASSERT_GE(f.size(), 6u);
  EXPECT_EQ(f[0].code, DCH_requestType);
  EXPECT_EQ(YQZ0_FieldInt16(f[0].value.data()), static_cast<int16_t>(DCH_dp_demandReportResults));
  EXPECT_EQ(f[1].code, DCH_time);
  EXPECT_EQ(f[1].asInt32(), 15);
  EXPECT_EQ(f[2].asInt32(), 0);
  // The application name comes back as sent ("myapp"), but the group comes back as registered
  // ("G1").
  EXPECT_EQ(f[3].value, "myapp");
  EXPECT_EQ(f[4].value, "G1");
  EXPECT_EQ(f[5].value, "HOST1");
  EXPECT_EQ(statusOf(provider->reply()), 0);

  samplesListEntry* e = samples->getSamplesListEntry("MYA", "G1", "HOST1");
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->getDemandReportingOption(), 1);
  EXPECT_EQ(e->getDemandReportingInitialized(), 1);
  // Setting an option on an entry also turns on the agent-wide demand-report switch, and nothing
  // is parked on the hub's wait list.
  EXPECT_EQ(getDemandReport(), 'Y');
  EXPECT_EQ(hub->getWaitList()->getNoOfElements(), 0);

  // Off: the option goes, the global setting stays.
  ASSERT_TRUE(provider->send(setOption(0, "MYAPP", "G1", "HOST1")));
  EXPECT_EQ(results(provider->reply())[2].asInt32(), 0);
  EXPECT_EQ(statusOf(provider->reply()), 0);
  EXPECT_EQ(e->getDemandReportingOption(), 0);
  EXPECT_EQ(getDemandReport(), 'Y');
}

TEST_F(DemandReportsTest, OptionBeforeItsEntryIsRememberedWithoutHoldingTheHub) {
  registerAtHub();
  ASSERT_TRUE(provider->send(setOption(1, "MYAPP", "G1", "HOST1")));
  // With no entry yet, only the status is answered; no results arrive within kNothingMs.
  EXPECT_EQ(statusOf(provider->reply()), 0);
  EXPECT_EQ(provider->reply(kNothingMs), "");

  // The hub keeps serving meanwhile.
  TcpPeer other(port);
  // An empty group for a source that never goes online is accepted, but it never produces results.
  ASSERT_TRUE(other.send(setOption(1, "MYAPP", "", "HOST2")));
  EXPECT_EQ(statusOf(other.reply()), 0);

  online("G1", "HOST1");
  // The remembered option is applied when the entry goes online, and results are then pushed to
  // the original asker.
  const auto f = results(provider->reply());
  ASSERT_GE(f.size(), 6u);
  EXPECT_EQ(YQZ0_FieldInt16(f[0].value.data()), static_cast<int16_t>(DCH_dp_demandReportResults));
  EXPECT_EQ(f[1].asInt32(), 15);
  EXPECT_EQ(f[2].asInt32(), 0);
  EXPECT_EQ(f[5].value, "HOST1");
  samplesListEntry* e = samples->getSamplesListEntry("MYA", "G1", "HOST1");
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->getDemandReportingOption(), 1);
  EXPECT_EQ(other.reply(kNothingMs), "");  // its entry is still missing
}

TEST_F(DemandReportsTest, BadOptionRequestsAreAnsweredOnlyByTheirStatus) {
  // Each bad request gets exactly one status and nothing after it. A missing control field answers
  // 1; a two-character name, a 33-character group and a missing source each answer -1.
  struct Case {
    const char* what;
    std::string bytes;
    int32_t status;
  } cases[] = {
      {"no control field", Message().request(DCH_dp_setDemandReportOption).text(DCH_applName, "MYAPP").bytes(), 1},
      {"short name", setOption(1, "MY", "G1", "H"), -1},
      {"long group", setOption(1, "MYAPP", std::string(33, 'G'), "H"), -1},
      {"no source",
       Message().request(DCH_dp_setDemandReportOption).int16(DCH_controlField, 1).text(DCH_applName, "MYAPP")
           .text(DCH_attrGroup, "G1").bytes(),
       -1},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(provider->send(c.bytes)) << c.what;
    EXPECT_EQ(statusOf(provider->reply()), c.status) << c.what;
    EXPECT_EQ(provider->reply(kNothingMs), "") << c.what;
  }
  // None of the bad requests left anything waiting on the hub.
  EXPECT_EQ(hub->getWaitList()->getNoOfElements(), 0);
}

TEST_F(DemandReportsTest, InstanceNamePrefixesTheSource) {
  // The product spec lives in the work dir, so the instance name set here is removed with it.
  setenv("YQZ0_PRODUCT_SPEC", (workDir + "/product.items").c_str(), 1);
  YQZ0_ResetProductSpec();
  ASSERT_TRUE(YQZ0_UpdateProductSpec(YQZ2_INSTANCE_NAME, "INST"));
  online("G1", "INST_HOST");
  // With instance "INST", both "HOST" and "INST_HOST" resolve to the entry "INST_HOST", so the
  // prefix is added only when it is missing.
  for (const char* source : {"HOST", "INST_HOST"}) {
    ASSERT_TRUE(provider->send(setOption(1, "MYAPP", "G1", source)));
    const auto f = results(provider->reply());
    ASSERT_GE(f.size(), 6u);
    EXPECT_EQ(f[5].value, "INST_HOST") << source;
    EXPECT_EQ(statusOf(provider->reply()), 0) << source;
  }
}

// ---------------------------------------------------------------------------
// Prior data

TEST_F(DemandReportsTest, ClearingPriorDataDropsRowsAndSets) {
  online("G1", "HOST1");
  samplesListEntry* e = samples->getSamplesListEntry("MYA", "G1", "HOST1");
  ASSERT_NE(e, nullptr);
  layout columns;
  auto* cache = new dataList("MYA", e->getTableName(), "HOST1", kRowSize, 600);
  cache->setColumnTable(&columns);
  ASSERT_EQ(samples->updateDataList("MYA", "G1", "HOST1", cache), 0);
  // Rows with control fields 1, 0 and 16; afterwards the BE list is non-empty, and the clear must
  // also empty it.
  for (short cf : {1, 0, 16}) ASSERT_EQ(cache->addEntry(cf, newRow(), 0), 0);
  ASSERT_NE(cache->getBEList(), nullptr);

  ASSERT_EQ(provider->send(Message().request(DCH_dp_clearPriorData).text(DCH_applName, "MYAPP")
                               .text(DCH_attrGroup, "g1").text(DCH_sourceName, "HOST1").bytes()),
            true);
  EXPECT_EQ(statusOf(provider->reply()), 0);
  // After a clear, the BE list, the row list and the count are all empty.
  EXPECT_EQ(cache->getBEList(), nullptr);
  EXPECT_EQ(cache->getList(), nullptr);
  EXPECT_EQ(cache->getNoOfElements(), 0);

  // An unknown source answers -1.
  ASSERT_TRUE(provider->send(Message().request(DCH_dp_clearPriorData).text(DCH_applName, "MYAPP")
                                 .text(DCH_attrGroup, "G1").text(DCH_sourceName, "OTHER").bytes()));
  EXPECT_EQ(statusOf(provider->reply()), -1);
}

// The status monitor removes an offline source's entry, and its row cache
// with it, on its own thread while providers clear prior data.
TEST_F(DemandReportsTest, ClearingWhileTheSourceGoesOnAndOffline) {
  // The monitor thread repeatedly creates the entry, hangs a cache of 8 rows on it and removes it.
  // Each of the 600 clears therefore finds the entry (status 0) or misses it (-1); any other
  // status fails.
  registerAtHub();
  layout columns;
  std::atomic<bool> done{false};
  std::atomic<int> cycles{0};
  std::thread monitor([&] {
    while (!done.load()) {
      // onlineEntry can fail while the previous round's entry is still around; the loop then
      // simply tries again.
      if (!samples->onlineEntry("MYAPP", "MYAG101", "G1", "01", "HOST1", nullptr)) continue;
      auto* cache = new dataList("MYA", "MYAG101", "HOST1", kRowSize, 600);
      cache->setColumnTable(&columns);
      // When updateDataList rejects the cache, the test still owns it and deletes it. When it
      // accepts the cache, removeEntry is left to free it along with the entry.
      if (samples->updateDataList("MYA", "G1", "HOST1", cache) != 0) {
        delete cache;
      } else {
        for (int i = 0; i < 8; ++i) {
          char* row = newRow();
          if (cache->addEntry(17, row, 0) != 0) free(row);
        }
      }
      samples->removeEntry("MYA", "MYAG101", "HOST1");
      ++cycles;
    }
  });
  const std::string clear = Message().request(DCH_dp_clearPriorData).text(DCH_applName, "MYAPP")
                                .text(DCH_attrGroup, "G1").text(DCH_sourceName, "HOST1").bytes();
  int cleared = 0;
  for (int i = 0; i < 600; ++i) {
    ASSERT_TRUE(provider->send(clear));
    const int status = statusOf(provider->reply());
    ASSERT_TRUE(status == 0 || status == -1) << status;
    if (status == 0) ++cleared;
  }
  done = true;
  monitor.join();
  EXPECT_GT(cycles.load(), 0);
  EXPECT_GT(cleared, 0);
}

TEST_F(DemandReportsTest, ClearingCanBeSwitchedOff) {
  // The variable is read only by readAgentSettings, hence the reset and re-read after setenv.
  setenv("YQZA_IGNORE_CLEAR_PRIOR_DATA", "Y", 1);
  resetAgentSettings();
  readAgentSettings();
  online("G1", "HOST1");
  layout columns;
  auto* cache = new dataList("MYA", samples->getSamplesListEntry("MYA", "G1", "HOST1")->getTableName(), "HOST1",
                             kRowSize, 600);
  cache->setColumnTable(&columns);
  ASSERT_EQ(samples->updateDataList("MYA", "G1", "HOST1", cache), 0);
  ASSERT_EQ(cache->addEntry(17, newRow(), 0), 0);
  ASSERT_TRUE(provider->send(Message().request(DCH_dp_clearPriorData).text(DCH_applName, "MYAPP")
                                 .text(DCH_attrGroup, "G1").text(DCH_sourceName, "HOST1").bytes()));
  // With clearing switched off, the request still answers 0, but the row stays.
  EXPECT_EQ(statusOf(provider->reply()), 0);
  EXPECT_EQ(cache->getNoOfElements(), 1);
}

TEST(DataListClearAll, EmptyListKeepsSetsClearAllDropsThem) {
  layout columns;
  dataList cache("MYA", "T01", "S", kRowSize, 600);
  cache.setColumnTable(&columns);
  for (short cf : {1, 16}) ASSERT_EQ(cache.addEntry(cf, newRow(), 0), 0);
  // emptyList returns 0 yet keeps the BE list built from control fields 1 and 16; only clearAll
  // drops it.
  EXPECT_EQ(cache.emptyList(), 0);
  EXPECT_NE(cache.getBEList(), nullptr);
  EXPECT_EQ(cache.clearAll(), 0);
  EXPECT_EQ(cache.getBEList(), nullptr);
  EXPECT_EQ(cache.getNoOfElements(), 0);
  // The cache stays usable.
  for (short cf : {1, 16}) ASSERT_EQ(cache.addEntry(cf, newRow(), 0), 0);
  EXPECT_NE(cache.getBEList(), nullptr);
}

// ---------------------------------------------------------------------------
// Name list

TEST_F(DemandReportsTest, NameListGoesToTheAskingProviderAndToProviderTypesOnBroadcast) {
  tableList({"APPA", "APPB"});
  TcpPeer snmp(port), mine(port), client(port);
  // The same provider asks twice on purpose, and each request gets its own full name list.
  for (TcpPeer* p : {&snmp, &snmp}) {
    ASSERT_TRUE(p->send(nameListRequest(DCH_dp_getApplNameList, "SNMP")));
    EXPECT_EQ(fieldText(p->reply(), DCH_applNameList), ";APPA;APPB;");
  }
  ASSERT_TRUE(mine.send(nameListRequest(DCH_dp_getApplNameList, "MYDP")));
  EXPECT_EQ(fieldText(mine.reply(), DCH_applNameList), ";APPA;APPB;");
  // One wait-list entry for each asking provider connection: SNMP and MYDP.
  EXPECT_EQ(hub->getWaitList()->getNoOfElements(), 2);

  // On a client's broadcast, only the SNMP provider receives the list; MYDP and the client itself
  // get nothing.
  ASSERT_TRUE(client.send(nameListRequest(DCH_dc_sendApplNameList, "")));
  const std::string m = snmp.reply();
  EXPECT_EQ(fieldText(m, DCH_applNameList), ";APPA;APPB;");
  EXPECT_EQ(YQZ0_FieldInt16(fieldsOf(m).at(0).value.data()), static_cast<int16_t>(DCH_dc_sendApplNameList));
  EXPECT_EQ(mine.reply(kNothingMs), "");
  EXPECT_EQ(client.reply(kNothingMs), "");
}

TEST_F(DemandReportsTest, NameListOfMoreThan4090CharactersIsNotSent) {
  // ";" + 204 names of 19 characters and one of `last`, each with ";".
  for (int last : {8, 9}) {
    std::vector<std::string> names;
    for (int i = 0; i < 204; ++i) names.push_back("A" + std::to_string(10000 + i) + std::string(13, 'X'));
    names.push_back("B" + std::string(static_cast<size_t>(last - 1), 'Y'));
    // Each round unregisters and frees the previous table list before building the next, so the
    // global never points at a freed list.
    setTableManagerList(nullptr);
    tables.reset();
    tableList(names);
    ASSERT_NE(tables->getApplNameList(), nullptr);
    const size_t length = strlen(tables->getApplNameList());
    ASSERT_EQ(length, static_cast<size_t>(4082 + last));
    TcpPeer snmp(port);
    ASSERT_TRUE(snmp.send(nameListRequest(DCH_dp_getApplNameList, "SNMP")));
    // Waits the long bound only when a reply is expected, so the silent case costs just
    // kNothingMs.
    const std::string m = snmp.reply(length <= 4090 ? 10000 : kNothingMs);
    if (length <= 4090)
      EXPECT_EQ(fieldText(m, DCH_applNameList).size(), 4090u);
    else
      EXPECT_EQ(m, "");
  }
}

TEST_F(DemandReportsTest, EmptyNameListSendsNothing) {
  TcpPeer snmp(port);
  ASSERT_TRUE(snmp.send(nameListRequest(DCH_dp_getApplNameList, "SNMP")));
  EXPECT_EQ(snmp.reply(kNothingMs), "");
  // Without a table list nothing is sent, but the asker still stays on the wait list.
  EXPECT_EQ(hub->getWaitList()->getNoOfElements(), 1);
}

// ---------------------------------------------------------------------------
// Deferred report requests

std::string deferRequest(int32_t actionID, uint32_t id, const std::string& key, const std::string& table,
                         const std::string& source) {
  // The object pointer field carries a wire identifier rather than an address; the time field is
  // the current time.
  return Message()
      .request(DCH_dc_deferReportRequest)
      .int32(DCH_actionID, actionID)
      .int32(DCH_objectPtr, static_cast<int32_t>(id))
      .int32(DCH_time, static_cast<int32_t>(time(nullptr)))
      .text(DCH_applKey, key)
      .text(DCH_tableName, table)
      .text(DCH_sourceName, source)
      .bytes();
}

TEST_F(DemandReportsTest, UnknownOrClosedObjectsAreNeverCalled) {
  online("G1", "HOST1");
  // Turns demand reporting on for the entry so that deferrals reach the identifier checks rather
  // than being refused earlier.
  setDemandReport('Y');
  samples->setDemandReportingOption("MYA", "G1", "HOST1", 1);
  samples->initializeDemandReporting("MYA", "G1", "HOST1");
  samplesListEntry* e = samples->getSamplesListEntry("MYA", "G1", "HOST1");
  ASSERT_NE(e, nullptr);
  std::vector<std::string> seen;
  UdpPeer agent(port);
  // An identifier nobody issued.
  ASSERT_TRUE(agent.send(deferRequest(7, 0x7777, "MYA", e->getTableName(), "HOST1")));
  EXPECT_TRUE(waitForTrace("unknown row-source object", &seen));
  // An issued one whose object is no open request: never dereferenced.
  const uint32_t id = DCH_objectToWire(reinterpret_cast<void*>(0x10));
  ASSERT_TRUE(agent.send(deferRequest(8, id, "MYA", e->getTableName(), "HOST1")));
  EXPECT_TRUE(waitForTrace("is not an open request", &seen));
  EXPECT_EQ(DCH_objectFromWire(id), nullptr);  // taken once
  EXPECT_EQ(e->getDeferredReportRequestCount(), 0);
  // Neither case queues a deferral or sends any datagram back.
  EXPECT_EQ(agent.datagram(kNothingMs), "");
}

TEST_F(DemandReportsTest, BadDeferFieldsQueueNothing) {
  online("G1", "HOST1");
  std::vector<std::string> seen;
  UdpPeer agent(port);
  // "MYAP" has 4 characters; the trace shows the key length is rejected. A message without fields
  // fails at the first required field, DCH_actionID.
  ASSERT_TRUE(agent.send(deferRequest(7, 1, "MYAP", "T01", "HOST1")));
  EXPECT_TRUE(waitForTrace("invalid length 4 for applKey <MYAP>", &seen));
  ASSERT_TRUE(agent.send(Message().request(DCH_dc_deferReportRequest).bytes()));
  EXPECT_TRUE(waitForTrace("Error: DCH_actionID missing", &seen));
}

// A framework request that parks its first sample at the hub, as a
// provider table does for a report, and counts its samples.
class reportRequest : public qyogx {
 public:
  using qyogx::qyogx;
  unsigned long TakeSample() override {
    // Only the first sample defers, with action 42, which is the action the test later redrives.
    // Every later sample returns 0 at once, so the count settles at 2.
    if (++samplesTaken == 1) {
      EXPECT_EQ(dc_deferReportRequest(static_cast<qyogx*>(this), 42, static_cast<int32_t>(time(nullptr)), "MYA",
                                      "MYAG101", "HOST1"),
                0);
      DeferSample();
    }
    return 0;
  }
  std::atomic<int> samplesTaken{0};
};

class reportManager : public TableManager {
 public:
  // The table name "MYAG101" matches the entry built by online("G1", …), so the deferral lands on
  // that entry.
  reportManager() : TableManager("MYAPP01", "MYAG101") {}
  qyogx* CreateRequest(RequestDetail* detail, ContextInfo* context) override {
    // Keeps the last request so the test can read its sample count after the sample ends.
    last = new reportRequest(detail, context, this);
    return last;
  }
  reportRequest* last = nullptr;
};

TEST_F(DemandReportsTest, ParkedReportIsSampledAgainWhenTheProviderRedrives) {
  setenv("YQZA_DCH_ADDR", "127.0.0.1", 1);
  ASSERT_EQ(DCH_api_init(), 0);
  ASSERT_EQ(statusOf((provider->send(Message().request(DCH_dp_register).text(DCH_applName, "MYAPP")
                                         .text(DCH_helpText, "My app").text(DCH_attrGroup, "G1")
                                         .text(DCH_helpText, "Group one").text(DCH_attributesType, "P")
                                         .int32(DCH_TTL, 60).text(DCH_dpType, "APIS").text(DCH_clearValues, "N")
                                         .text(DCH_attrRegister, "LOAD,A,4, , ,Load;").bytes()),
                      provider->reply())),
            0);
  ASSERT_TRUE(provider->send(Message().request(DCH_dp_online).text(DCH_applName, "MYAPP").text(DCH_attrGroup, "G1")
                                 .text(DCH_sourceName, "HOST1").bytes()));
  // The online reply holds the status and a handle; the handle is what the redrive request must
  // name.
  const auto onlineReply = fieldsOf(provider->reply());
  ASSERT_EQ(onlineReply.size(), 2u);
  const uint32_t handle = static_cast<uint32_t>(onlineReply[1].asInt32());
  // Set before online() so registerAtHub does not register MYAPP a second time over another
  // connection.
  providerRegistered = true;
  online("G1", "HOST1");
  ASSERT_TRUE(provider->send(setOption(1, "MYAPP", "G1", "HOST1")));
  EXPECT_EQ(results(provider->reply())[2].asInt32(), 0);
  EXPECT_EQ(statusOf(provider->reply()), 0);

  auto* manager = new reportManager;
  ASSERT_EQ(TableManager::RegisterWithManager(manager), 0UL);
  YGW_OpenParams params;
  params.table = "MYAG101";
  unsigned long request = 0;
  std::string err;
  ASSERT_EQ(YGW_Open(params, &request, &err), 0) << err;
  int sampleRc = -1;
  // YGW_Sample blocks here while the first sample is parked, up to 20 s, and returns only after
  // the redrive.
  std::thread sampler([&] {
    std::vector<std::string> rows;
    std::string e;
    sampleRc = YGW_Sample(request, &rows, &e, 20000);
  });
  samplesListEntry* entry = samples->getSamplesListEntry("MYA", "G1", "HOST1");
  ASSERT_NE(entry, nullptr);
  // Polls for up to 1000 × 10 ms = 10 s until the hub has queued the deferral.
  for (int i = 0; i < 1000 && entry->getDeferredReportRequestCount() == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(entry->getDeferredReportRequestCount(), 1);

  // The redrive names the provider's handle and action 42, so it matches the parked request and
  // sets off the second TakeSample.
  ASSERT_TRUE(provider->send(Message().request(DCH_dp_redriveReportRequest).int32(DCH_handle, static_cast<int32_t>(handle))
                                 .int32(DCH_actionID, 42).bytes()));
  EXPECT_EQ(statusOf(provider->reply()), 0);
  sampler.join();
  EXPECT_EQ(sampleRc, 0);
  EXPECT_EQ(entry->getDeferredReportRequestCount(), 0);
  ASSERT_NE(manager->last, nullptr);
  EXPECT_EQ(manager->last->samplesTaken.load(), 2);
  EXPECT_EQ(YGW_Close(request, &err), 0) << err;
  DCH_api_destroy();
  unsetenv("YQZA_DCH_ADDR");
}

}  // namespace
