// The action table: record buffer, table updates, row texts and the
// reporting threads, which talk to a fake hub port through the hub client
// library.
#include <gtest/gtest.h>

#include <climits>
#include <memory>

#include "actionFakeHub.h"
#include "actionTable.h"
#include "actionText.h"
#include "hubTestKit.h"
#include "qkv1.h"
#include "vuvi.h"

using namespace hubtest;
using actiontest::FakeHub;
using actiontest::Request;

namespace {

// Positive codes other than the named ones (1, 17, 1000) read UNKNOWN, while a negative code reads
// as executed with its magnitude: -3 gives "RETURN STATUS 3". INT32_MIN gives 2147483648, a
// magnitude no int32 holds, so the text cannot come from negating the status as an int32.
TEST(ActionTexts, StatusTexts) {
  struct Case {
    int32_t status;
    const char* text;
  } cases[] = {{0, "SUCCESS"},
               {1, "UNKNOWN"},
               {8, "SOURCE_OFFLINE"},
               {16, "NODENAME_NOTFOUND"},
               {17, "UNKNOWN"},
               {1000, "UNKNOWN"},
               {-3, "EXECUTED - RETURN STATUS 3"},
               {INT32_MIN, "EXECUTED - RETURN STATUS 2147483648"}};
  for (const Case& c : cases) {
    // The longest expected text, "EXECUTED - RETURN STATUS 2147483648", is 35 characters plus its
    // terminator, so 48 bytes leave room.
    char buf[48];
    EXPECT_STREQ(actionStatusText(c.status, buf, sizeof buf), c.text) << c.status;
  }
}

TEST(ActionTexts, TypeTexts) {
  const char* expected[] = {"UNKNOWN", "AUTOMATION", "RULE", "SNMP", "WBEM", "UNKNOWN"};
  // Only types 1 to 4 have names; 0 and 5, on either side of that range, both read UNKNOWN.
  for (int t = 0; t < 6; ++t) EXPECT_STREQ(actionTypeText(t), expected[t]) << t;
}

// The shown text keeps everything up to and including "PASSWORD=" (in either case) and drops the
// rest. It is cut before the blank of " LOGONID=", so " LOGONID=..." leaves "". Whichever marker
// comes first decides, as the last two non-empty cases show.
TEST(ActionTexts, SecretsAreCutForShowing) {
  struct Case {
    const char* text;
    const char* shown;
  } cases[] = {
      {"-k -v", "-k -v"},
      {"-u bob PASSWORD=hunter2 -x", "-u bob PASSWORD="},
      {"-u bob password=hunter2", "-u bob password="},
      {"-x LOGONID=admin<e*n*d>", "-x"},
      {" LOGONID=admin<e*n*d>", ""},
      {"a LOGONID=u PASSWORD=p", "a"},
      {"PASSWORD=p LOGONID=u", "PASSWORD="},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(actionTextShown(c.text), c.shown) << c.text;
  EXPECT_EQ(actionTextShown(nullptr), "");
}

// The search runs over raw bytes: a leading NUL and a NUL before the marker do not stop it, and
// lowercase "password=" counts too.
TEST(ActionTexts, MessagesWithASecretAreFoundInRawBytes) {
  struct Case {
    std::string bytes;
    bool secret;
  } cases[] = {
      {std::string("\0\x05\0\x10-u x PASSWORD=y", 19), true},
      {std::string("ab\0password=", 12), true},
      {"tail PASSWORD", false},  // marker cut by the end of the bytes
      {"x LOGONID=u", true},
      {"xLOGONID=u", false},  // the log-on marker needs its blank
      {"", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(bytesHoldActionSecret(c.bytes.data(), c.bytes.size()), c.secret) << c.bytes;
  // Length 8 cuts off the '=', so the marker is incomplete and nothing is found, the same as the
  // "tail PASSWORD" case.
  EXPECT_FALSE(bytesHoldActionSecret("PASSWORD=", 8));
  EXPECT_FALSE(bytesHoldActionSecret(nullptr, 4));
}

// The buffer and the table without any thread: the test takes the records.
class ActionBufferTest : public ::testing::Test {
 protected:
  // Taking the lines right after installing the sink discards anything already collected, so each
  // test counts only its own traces.
  void SetUp() override {
    QTR1_InstallMemorySink();
    QTR1_TakeLines();
  }
  void TearDown() override {
    // The table is destroyed while the memory sink is still installed.
    table.reset();
    QTR1_RemoveMemorySink();
  }
  // This fixture starts no threads: records leave the buffer only when a test calls
  // updateActionTable, one record per call.
  std::unique_ptr<actionTable> table = std::make_unique<actionTable>();
};

TEST_F(ActionBufferTest, AFullBufferDropsTheRecordInsteadOfWaiting) {
  // Filling every slot with automation records leaves no room. The next addEntry and the result
  // record are each dropped, yet both still return 0.
  for (int id = 1; id <= ACTION_BUFFER_MAX; ++id)
    ASSERT_EQ(table->addEntry(1, "sit", "node", "cmd", id, nullptr), 0);
  EXPECT_EQ(table->getDroppedRecords(), 0u);
  EXPECT_EQ(table->addEntry(1, "sit", "node", "cmd", 10, nullptr), 0);
  EXPECT_EQ(table->recordActionResults(1, 0, "ok"), 0);
  EXPECT_EQ(table->getDroppedRecords(), 2u);
  EXPECT_EQ(countTrace(QTR1_TakeLines(), "dropped"), 2);

  // The nine records come out in order; then there is room again.
  for (int id = 1; id <= ACTION_BUFFER_MAX; ++id) {
    // Each call moves the oldest record into the table, so the element count rises by one per
    // call.
    ASSERT_EQ(updateActionTable(table.get()), 0);
    EXPECT_EQ(table->getNoOfElements(), id);
  }
  EXPECT_EQ(table->addEntry(1, "sit", "node", "cmd", 11, nullptr), 0);
  EXPECT_EQ(table->getDroppedRecords(), 2u);
}

TEST_F(ActionBufferTest, OnlyAutomationActionsTakeASlot) {
  // If these non-automation types had taken slots, the ACTION_BUFFER_MAX automation records that
  // follow would cause drops; the drop count stays 0.
  for (short type : {2, 3, 4, 5, 6, 0}) ASSERT_EQ(table->addEntry(type, "sit", "node", "cmd", 100 + type, nullptr), 0);
  for (int id = 1; id <= ACTION_BUFFER_MAX; ++id) ASSERT_EQ(table->addEntry(1, "sit", "node", "cmd", id, nullptr), 0);
  EXPECT_EQ(table->getDroppedRecords(), 0u);
  ASSERT_EQ(updateActionTable(table.get()), 0);
  EXPECT_EQ(table->getNoOfElements(), 1);
}

// Record order is: add 7, add 8, result of 8, result of 99. The four updates apply them in that
// order.
TEST_F(ActionBufferTest, ResultsUpdateTheirEntryOrFindNone) {
  ASSERT_EQ(table->addEntry(1, "sit", "node", "cmd", 7, nullptr), 0);
  ASSERT_EQ(table->addEntry(1, "sit", "node", "cmd", 8, nullptr), 0);
  ASSERT_EQ(table->recordActionResults(8, -3, "exit 3"), 0);
  ASSERT_EQ(table->recordActionResults(99, 0, nullptr), 0);
  ASSERT_EQ(updateActionTable(table.get()), 0);
  ASSERT_EQ(updateActionTable(table.get()), 0);
  // Until its result is applied, an entry's status is 1.
  EXPECT_EQ(table->getActionStatus(8), 1);
  ASSERT_EQ(updateActionTable(table.get()), 0);
  EXPECT_EQ(table->getActionStatus(8), -3);
  EXPECT_EQ(table->getActionStatus(7), 1);
  // The fourth update reports 1 because no entry has ID 99; the table keeps its two entries, since
  // no thread removes handled ones here.
  EXPECT_EQ(updateActionTable(table.get()), 1);  // no entry for 99
  EXPECT_EQ(table->getNoOfElements(), 2);
}

TEST_F(ActionBufferTest, TracesOfTheTableShowNoSecrets) {
  QTR1_SetMasks("dchub=0x97");
  // "hunter2" is also in the action name, so the check below shows that the name is not traced
  // whole either.
  ASSERT_EQ(table->addEntry(1, "sit", "node", "login PASSWORD=hunter2", 3, "-u bob PASSWORD=s3cret LOGONID=x"), 0);
  ASSERT_EQ(table->addEntry(1, "sit", "node", "cmd", 4, " LOGONID=admin<e*n*d>"), 0);
  ASSERT_EQ(updateActionTable(table.get()), 0);
  ASSERT_EQ(updateActionTable(table.get()), 0);
  table->printList();
  QTR1_Reload();
  const auto lines = QTR1_TakeLines();
  EXPECT_GT(countTrace(lines, "actionParms <-u bob PASSWORD=>"), 0);
  // None of the four words may appear in any line, including printList's output.
  for (const char* secret : {"hunter2", "s3cret", "LOGONID", "admin"}) EXPECT_EQ(countTrace(lines, secret), 0) << secret;
}

// The reporting threads against a fake hub port.
class ActionReporterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // These variables point the hub client library at the fake hub; DCH_api_init must follow them
    // so that it reads them.
    setenv("YQZA_DCH_ADDR", "127.0.0.1", 1);
    setenv("YQZA_DCH_PORT", std::to_string(hub.port()).c_str(), 1);
    setenv("YQZA_DCH_TIMEOUT", "5", 1);
    ASSERT_EQ(DCH_api_init(), 0);
    YQZ0_ResetProductSpec();
    QTR1_InstallMemorySink();
    QTR1_SetMasks("dchub=0x90");
    QTR1_TakeLines();
  }
  void TearDown() override {
    table.reset();
    QKV1_ClearTestClock();
    QTR1_RemoveMemorySink();
    QTR1_Reload();
    YQZ0_ResetProductSpec();
    for (const char* v : {"YQZA_DCH_ADDR", "YQZA_DCH_PORT", "YQZA_DCH_TIMEOUT"}) unsetenv(v);
    DCH_api_destroy();  // the next use reads the settings again
  }
  // The online and data threads start on the new table. Waiting for the online request keeps a
  // test from adding entries before it has gone out.
  void startReporting() {
    table = std::make_unique<actionTable>();
    ASSERT_EQ(table->doActionOnline(), 0);
    ASSERT_EQ(table->doActionData(), 0);
    ASSERT_TRUE(hub.waitFor(DCH_dp_online, 1));
  }
  // The n-th row (1-based) once it has arrived.
  Request row(size_t n) {
    // A missing row fails the expectation and yields an empty Request, so later checks fail
    // instead of indexing out of range.
    EXPECT_TRUE(hub.waitFor(DCH_dp_data, n)) << "row " << n;
    auto rows = hub.requestsOf(DCH_dp_data);
    return rows.size() >= n ? rows[n - 1] : Request();
  }
  static int32_t idOf(const Request& r) {
    auto it = r.row.find("Action_ID");
    // Action_ID counts only as a 4-byte field; anything else gives -1, which no test's ID uses.
    return it != r.row.end() && it->second.size() == 4 ? YQZ0_FieldInt32(it->second.data()) : -1;
  }
  bool waitForTraceText(const std::string& text) { return waitForTrace(text, &seen); }
  // Waits until `count` trace lines hold `text`.
  bool waitForTraceCount(const std::string& text, int count) {
    // A bounded poll: 1000 rounds of 10 ms, about ten seconds. Lines are kept in `seen`, so a
    // later call also counts lines seen by earlier ones.
    for (int i = 0; i < 1000; ++i) {
      for (auto& l : QTR1_TakeLines()) seen.push_back(l);
      if (countTrace(seen, text) >= count) return true;
      usleep(10000);
    }
    return false;
  }

  FakeHub hub;
  std::unique_ptr<actionTable> table;
  std::vector<std::string> seen;
};

TEST_F(ActionReporterTest, ANewActionAndItsResultEachBecomeARow) {
  startReporting();
  const Request online = hub.requestsOf(DCH_dp_online)[0];
  // The online request names application QAGENT, group ACTION, and a source of 4 to 32 characters
  // that ends in ACT and has no dot.
  EXPECT_EQ(online.text(DCH_applName), "QAGENT");
  EXPECT_EQ(online.text(DCH_attrGroup), "ACTION");
  const std::string source = online.text(DCH_sourceName);
  ASSERT_GE(source.size(), 4u);
  EXPECT_LE(source.size(), 32u);
  EXPECT_EQ(source.substr(source.size() - 3), "ACT");
  EXPECT_EQ(source.find('.'), std::string::npos);

  ASSERT_EQ(table->addEntry(1, "Restart_Sit", "Prov:QZ", "restart", 5, "-k PASSWORD=hunter2 LOGONID=x"), 0);
  const Request added = row(1);
  // The row carries the handle that the fake hub's online reply gave.
  EXPECT_EQ(added.handle(), FakeHub::kHandle);
  const std::map<std::string, std::string> expected = {
      {"Action_Type", "AUTOMATION"}, {"Action_Owner", "Restart_Sit"}, {"Action_Node", "Prov:QZ"},
      {"Action_Name", "restart"},    {"Action_Parms", "-k PASSWORD="}, {"Action_Status", "UNKNOWN"},
      {"Action_Result", " "}};
  for (const auto& kv : expected) EXPECT_EQ(added.row.count(kv.first) ? added.row.at(kv.first) : "?", kv.second) << kv.first;
  EXPECT_EQ(idOf(added), 5);
  ASSERT_TRUE(added.has("Action_Time"));
  EXPECT_EQ(added.row.at("Action_Time").size(), 16u);
  // Only the last control field found decides, and it must be a 2-byte value of 17.
  bool control17 = false;
  for (const auto& f : added.fields)
    if (f.code == DCH_controlField) control17 = f.value.size() == 2 && YQZ0_FieldInt16(f.value.data()) == 17;
  EXPECT_TRUE(control17);

  ASSERT_EQ(table->recordActionResults(5, -3, "exit code 3"), 0);
  const Request result = row(2);
  EXPECT_EQ(result.row.at("Action_Status"), "EXECUTED - RETURN STATUS 3");
  EXPECT_EQ(result.row.at("Action_Result"), "exit code 3");
  EXPECT_EQ(result.row.at("Action_Parms"), "-k PASSWORD=");
  // The result row repeats the cut parameters but has no Action_Time field.
  EXPECT_FALSE(result.has("Action_Time"));
  EXPECT_EQ(idOf(result), 5);

  // The entry is gone once its result was handled.
  for (int i = 0; i < 6000 && table->getNoOfElements() != 0; ++i) usleep(10000);
  EXPECT_EQ(table->getNoOfElements(), 0);
  // An ID no longer in the table also reads 1, the same value as a fresh entry.
  EXPECT_EQ(table->getActionStatus(5), 1);
  EXPECT_EQ(hub.allBytes().find("hunter2"), std::string::npos);
  for (auto& l : QTR1_TakeLines()) seen.push_back(l);
  EXPECT_EQ(countTrace(seen, "hunter2"), 0);
}

TEST_F(ActionReporterTest, EmptyParametersAndLogonOnlyParametersShowABlank) {
  startReporting();
  // A null parameter text and one holding only a log-on part both go out as a single blank.
  ASSERT_EQ(table->addEntry(1, "", "n", "cmd", 1, nullptr), 0);
  ASSERT_EQ(table->addEntry(1, "", "n", "cmd", 2, " LOGONID=admin<e*n*d>"), 0);
  EXPECT_EQ(row(1).row.at("Action_Parms"), " ");
  EXPECT_EQ(row(2).row.at("Action_Parms"), " ");
  EXPECT_EQ(hub.allBytes().find("admin"), std::string::npos);
}

TEST_F(ActionReporterTest, RowsWaitUntilTheTableIsOnline) {
  // The fake hub keeps back its online reply, and the entry is added before either thread starts,
  // so the row is already waiting.
  hub.holdOnline();
  table = std::make_unique<actionTable>();
  ASSERT_EQ(table->addEntry(1, "sit", "n", "cmd", 1, nullptr), 0);
  ASSERT_EQ(table->doActionOnline(), 0);
  ASSERT_EQ(table->doActionData(), 0);
  ASSERT_TRUE(hub.waitFor(DCH_dp_online, 1));
  hub.release();
  // Had the row gone out before the online reply it would carry no handle.
  EXPECT_EQ(row(1).handle(), FakeHub::kHandle);
  // The online request is still the first one the fake hub saw.
  EXPECT_EQ(hub.requests()[0].type, DCH_dp_online);
}

TEST_F(ActionReporterTest, TheApplicationFollowsTheNodeTypeInPersonalityMode) {
  // The three product-specification updates must succeed. Then the application name comes from the
  // node name in upper case: myNode becomes MYNODE.
  ASSERT_NE(YQZ0_UpdateProductSpec(0, "1"), 0);
  ASSERT_NE(YQZ0_UpdateProductSpec(14, "1"), 0);
  ASSERT_NE(YQZ0_UpdateProductSpec(2, "myNode"), 0);
  startReporting();
  EXPECT_EQ(hub.requestsOf(DCH_dp_online)[0].text(DCH_applName), "MYNODE");
}

TEST_F(ActionReporterTest, OfflineTakesTheTablesHandle) {
  startReporting();
  // Offline is requested only once the online reply has set a handle, bounded at about 60 s.
  for (int i = 0; i < 6000 && table->getHandle() == 0; ++i) usleep(10000);
  ASSERT_EQ(table->doActionOffline(), 0);
  ASSERT_TRUE(hub.waitFor(DCH_dp_offline, 1));
  EXPECT_EQ(hub.requestsOf(DCH_dp_offline)[0].handle(), FakeHub::kHandle);
}

TEST_F(ActionReporterTest, AnOfflineDuringTheOnlineWaitsForItsHandle) {
  hub.holdOnline();
  table = std::make_unique<actionTable>();
  ASSERT_EQ(table->doActionOnline(), 0);
  ASSERT_TRUE(hub.waitFor(DCH_dp_online, 1));
  // The offline request is made while the online reply is held; it goes out only after the reply,
  // carrying the handle that reply gave.
  ASSERT_EQ(table->doActionOffline(), 0);
  hub.release();
  ASSERT_TRUE(hub.waitFor(DCH_dp_offline, 1));
  EXPECT_EQ(hub.requestsOf(DCH_dp_offline)[0].handle(), FakeHub::kHandle);
}

TEST_F(ActionReporterTest, TheRateCheckStopsAndRestartsReporting) {
  // A fixed test clock makes each offset below exact.
  const time_t t0 = 1700000000;
  QKV1_SetTestClock(t0);
  startReporting();
  auto at = [&](long offset) { QKV1_SetTestClock(t0 + offset); };

  at(30);  // 30 s after the start: reporting stays on
  ASSERT_EQ(table->addEntry(1, "sit", "n", "cmd", 20, nullptr), 0);
  EXPECT_EQ(idOf(row(1)), 20);

  at(40);  // ID 30 only 10 s after ID 20: off
  ASSERT_EQ(table->addEntry(1, "sit", "n", "cmd", 30, nullptr), 0);
  ASSERT_TRUE(waitForTraceCount("Skipped QAGENT action logging", 1));
  EXPECT_EQ(table->getActionLogging(), 0);

  at(45);  // results of an action added while reporting was on still go out
  ASSERT_EQ(table->recordActionResults(20, 0, "done"), 0);
  const Request r20 = row(2);
  EXPECT_EQ(idOf(r20), 20);
  EXPECT_EQ(r20.row.at("Action_Status"), "SUCCESS");

  at(50);  // ...those of one added while off do not, but the entry goes
  ASSERT_EQ(table->recordActionResults(30, 0, "done"), 0);
  // `seen` still holds the first skip line, so a count of 2 means one new skip for ID 30's result.
  ASSERT_TRUE(waitForTraceCount("Skipped QAGENT action logging", 2));
  for (int i = 0; i < 6000 && table->getNoOfElements() != 0; ++i) usleep(10000);
  EXPECT_EQ(table->getNoOfElements(), 0);

  at(110);  // ID 31 70 s after ID 30: on again
  ASSERT_EQ(table->addEntry(1, "sit", "n", "cmd", 31, nullptr), 0);
  EXPECT_EQ(idOf(row(3)), 31);
  EXPECT_EQ(table->getActionLogging(), 1);
  // Exactly three rows: neither ID 30's entry nor its result became a row.
  EXPECT_EQ(hub.requestsOf(DCH_dp_data).size(), 3u);
}

TEST_F(ActionReporterTest, ARefusedRowEndsTheReporterAndLaterRecordsAreDropped) {
  // With every row refused, the first row fails and the reporter thread ends.
  hub.setDataStatus(-1);
  startReporting();
  ASSERT_EQ(table->addEntry(1, "sit", "n", "cmd", 1, nullptr), 0);
  ASSERT_TRUE(waitForTraceText("actionType <1> actionStatus <1> failed."));
  for (int i = 0; i < 6000 && !table->reporterEnded(); ++i) usleep(10000);
  ASSERT_TRUE(table->reporterEnded());
  // After the reporter has ended, addEntry still returns 0 but drops the record, which the drop
  // count shows.
  EXPECT_EQ(table->addEntry(1, "sit", "n", "cmd", 2, nullptr), 0);
  EXPECT_EQ(table->getDroppedRecords(), 1u);
  EXPECT_TRUE(waitForTraceText("the reporting thread has ended"));
}

}  // namespace
