// The Java-fed tables and the Java side's messages against the scriptable
// test side in a real VM. main creates the VM, runs the tests and shuts the
// Java side down; the dispatcher threads must end then. Settings from CTest:
// YZ6_JAVA_HOME, YZ6_CLASSPATH (the test-side jar's folder), YZ6_TEST_SCRIPT.
#include <gtest/gtest.h>

#include <pthread.h>
#include <strings.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <ctime>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "AgentMessages.h"
#include "Z6JavaRows.h"
#include "MessageDispatcher.h"
#include "PBEventDispatcher.h"
#include "RowText.h"
#include "qkv1.h"
#include "qtr1.h"
#include "ygw_test.h"
#include "ygwz6tables.h"
#include "yz2sjni.h"
#include "yz2state.h"

namespace {

// The fixed clock main sets, so every row's sample time stamps as this second.
constexpr time_t kNow = 1700000130;
constexpr int kWaitMs = 20000;

// --- the test side -------------------------------------------------------

JNIEnv* threadEnv() { return SimpleJNI::getThreadInstance()->_pThreadEnv; }

// Looks up TestSide in the product's Java package. A failed lookup leaves a pending exception,
// which is cleared so that later JNI calls on this thread still work; the caller gets null.
jclass testSide(JNIEnv* env) {
  jclass cls = env->FindClass((std::string(kYz6JavaPackage) + "/TestSide").c_str());
  if (cls == nullptr) env->ExceptionClear();
  return cls;
}

// Drains the test side's record log as one string and splits it into lines. Each call consumes the
// records, so tests call it just before a step to discard what came earlier. The result is empty
// when the class is missing.
std::vector<std::string> takeRecords() {
  JNIEnv* env = threadEnv();
  jclass cls = testSide(env);
  std::vector<std::string> lines;
  if (cls == nullptr) return lines;
  jstring all = static_cast<jstring>(
      env->CallStaticObjectMethod(cls, env->GetStaticMethodID(cls, "takeRecords", "()Ljava/lang/String;")));
  const char* chars = env->GetStringUTFChars(all, nullptr);
  std::istringstream in(chars);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  env->ReleaseStringUTFChars(all, chars);
  env->DeleteLocalRef(all);
  env->DeleteLocalRef(cls);
  return lines;
}

// The temporary ofstream is closed at the end of its statement, so the file is written before
// reload reads it. The records and trace lines the reload produced are then dropped, so checks see
// only what follows.
void script(const std::string& text) {
  std::ofstream(QKV1_GetEnv("YZ6_TEST_SCRIPT"), std::ios::trunc) << text;
  JNIEnv* env = threadEnv();
  jclass cls = testSide(env);
  ASSERT_NE(nullptr, cls);
  env->CallStaticVoidMethod(cls, env->GetStaticMethodID(cls, "reload", "()V"));
  env->DeleteLocalRef(cls);
  takeRecords();
  QTR1_TakeLines();
}

// Substring match anywhere in the line, so "storeObject SIT_KEEP RealmRequest#7" matches within a
// longer record.
std::vector<std::string> withWord(const std::vector<std::string>& lines, const std::string& part) {
  std::vector<std::string> out;
  for (const std::string& l : lines)
    if (l.find(part) != std::string::npos) out.push_back(l);
  return out;
}

// The records of calls of `method` ("RealmRequest#7 takeSample" is one of
// takeSample), optionally only those of worker `worker`.
std::vector<std::string> calls(const std::vector<std::string>& records, const std::string& method,
                               const std::string& worker = "") {
  // The records look like "<worker> <method> ...", and the worker holds a '#'. Lines with no
  // space, or with no '#' before the first space (find gives npos, which is greater than any
  // position), are skipped.
  std::vector<std::string> out;
  for (const std::string& l : records) {
    size_t space = l.find(' ');
    if (space == std::string::npos || l.find('#') > space) continue;
    // For "RealmRequest#7 takeSample" the space is at 14 and no further space follows, so name
    // runs to the end of the line and is "takeSample".
    std::string name = l.substr(space + 1, l.find(' ', space + 1) - space - 1);
    // compare(0, space, worker) is 0 only when the whole worker part equals `worker`, so
    // "RealmRequest#7" does not match "RealmRequest#70".
    if (name == method && (worker.empty() || l.compare(0, space, worker) == 0)) out.push_back(l);
  }
  return out;
}

// "RealmRequest#7 <init>" gives "RealmRequest#7" for each constructed worker.
std::vector<std::string> constructed(const std::vector<std::string>& records) {
  // Takes the text before " <init>", which is the worker's id, once per construction record.
  std::vector<std::string> ids;
  for (const std::string& l : records) {
    size_t at = l.find(" <init>");
    if (at != std::string::npos) ids.push_back(l.substr(0, at));
  }
  return ids;
}

// --- rows ----------------------------------------------------------------

const Z6ColumnInfo& column(const Z6TableLayout& t, const char* name) {
  // Names match regardless of letter case. An unknown name fails the test and returns a column
  // with offset 0 and length 0.
  for (int i = 0; i < t.columnCount; i++)
    if (strcasecmp(t.columns[i].name, name) == 0) return t.columns[i];
  ADD_FAILURE() << t.table << " has no column " << name;
  static const Z6ColumnInfo none = {"?", 0, 0, 0};
  return none;
}

std::string field(const std::string& row, const Z6TableLayout& t, const char* name) {
  const Z6ColumnInfo& c = column(t, name);
  return row.substr(static_cast<size_t>(c.offset), static_cast<size_t>(c.length));
}

// memcpy reads the four bytes at the column's offset without needing alignment, in the host's byte
// order.
int32_t intAt(const std::string& row, const Z6TableLayout& t, const char* name) {
  int32_t v = 0;
  memcpy(&v, row.data() + column(t, name).offset, sizeof v);
  return v;
}

// Truncates to the width, then pads with blanks. "OK" at width 4 gives "OK  ", and the
// 200-character realm name compares as its first width characters.
std::string padded(const std::string& text, size_t width) {
  std::string out = text.substr(0, width);
  out.resize(width, ' ');
  return out;
}

// Takes exactly the 16 bytes formatTimestamp writes, whatever follows them in the buffer.
std::string stamp(time_t t) {
  char out[16];
  formatTimestamp(t, out);
  return std::string(out, 16);
}

// Expects `row` to hold the columns of `t` given as name → text (padded to
// the width) or name → integer.
void expectRow(const std::string& row, const Z6TableLayout& t, const std::map<std::string, std::string>& texts,
               const std::map<std::string, int32_t>& ints = {}) {
  // A wrong row size stops this helper before any field is read.
  ASSERT_EQ(static_cast<size_t>(t.rowSize), row.size());
  for (const auto& c : texts)
    EXPECT_EQ(padded(c.second, static_cast<size_t>(column(t, c.first.c_str()).length)),
              field(row, t, c.first.c_str()))
        << c.first;
  for (const auto& c : ints) EXPECT_EQ(c.second, intAt(row, t, c.first.c_str())) << c.first;
}

// --- requests ------------------------------------------------------------

unsigned long open(const std::string& table, int sampleType, const std::string& situation = "") {
  YGW_OpenParams spec;
  spec.table = table;
  spec.sampleType = sampleType;
  spec.situation = situation;
  // The interval the DemandSamples test finds in "setInterval 60".
  spec.interval = 60;
  unsigned long handle = 0;
  std::string err;
  EXPECT_EQ(0, YGW_Open(spec, &handle, &err, kWaitMs)) << err;
  return handle;
}

std::vector<std::string> sample(unsigned long handle) {
  std::vector<std::string> rows;
  std::string err;
  EXPECT_EQ(0, YGW_Sample(handle, &rows, &err, kWaitMs)) << err;
  return rows;
}

// Polls in 200 ms waits, adding rows until `count` have come or 20 seconds pass. It can return
// fewer, so callers check the size.
std::vector<std::string> eventsFor(unsigned long handle, size_t count) {
  std::vector<std::string> rows;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (rows.size() < count && std::chrono::steady_clock::now() < end) {
    std::vector<std::string> more;
    std::string err;
    EXPECT_EQ(0, YGW_Events(handle, &more, &err, 200)) << err;
    rows.insert(rows.end(), more.begin(), more.end());
  }
  return rows;
}

void close(unsigned long handle) {
  std::string err;
  EXPECT_EQ(0, YGW_Close(handle, &err, kWaitMs)) << err;
}

class JavaFed : public ::testing::Test {
 protected:
  void SetUp() override {
    YGW_TestReset();
    // Every table unit is registered for each test; the reset before and after leaves no request
    // open between tests.
    for (const Z6TableUnit& u : kZ6TableUnits) ASSERT_EQ(0u, u.registerTable()) << u.layout->table;
  }
  void TearDown() override { YGW_TestReset(); }
};

// Longer than the realmname column, so the row holds it cut to the column's width.
const std::string kLongRealm(200, 'r');

TEST_F(JavaFed, RealmRowsOnlyForDemandWithThePasswordMasked) {
  // The "~" fields of the second row come out as blank columns, as the checks of rows[1] show.
  script("row RealmRequest " + kLongRealm + "|host1|user1|secret99|basic|digest\n"
         "row RealmRequest realm2|host2|user2|~|kerberos|~\n");
  // The trace masks are reset to 0x80 right after the request is closed.
  ASSERT_TRUE(QTR1_SetMasks("0xff"));  // every trace level: the password shows in none
  unsigned long h = open("Z6REALMS", IntfSampleType_demand);
  std::vector<std::string> rows = sample(h);
  close(h);
  ASSERT_TRUE(QTR1_SetMasks("0x80"));
  ASSERT_EQ(2u, rows.size());
  const Z6TableLayout& t = kZ6REALMSLayout;
  expectRow(rows[0], t,
            {{"originnode", OGX_GetOriginnode()}, {"timestamp", stamp(kNow)}, {"realmname", kLongRealm},
             {"hostname", "host1"}, {"username", "user1"}, {"password", "********"},
             {"realmtype", "basic"}, {"authtype", "digest"}});
  expectRow(rows[1], t, {{"realmname", "realm2"}, {"password", ""}, {"authtype", ""}});
  // The password must be absent from the rows, from every trace line and from the test side's
  // records.
  for (const std::string& r : rows) EXPECT_EQ(std::string::npos, r.find("secret99"));
  for (const std::string& l : QTR1_TakeLines()) EXPECT_EQ(std::string::npos, l.find("secret99")) << l;
  for (const std::string& l : takeRecords()) EXPECT_EQ(std::string::npos, l.find("secret99")) << l;

  // A situation's sample and an event sample call takeSample but read no row.
  for (int type : {IntfSampleType_exception, IntfSampleType_event}) {
    unsigned long s = open("Z6REALMS", type, "SIT_REALM");
    takeRecords();
    EXPECT_TRUE(sample(s).empty()) << type;
    std::vector<std::string> records = takeRecords();
    EXPECT_EQ(1u, calls(records, "takeSample").size()) << type;
    EXPECT_TRUE(calls(records, "next").empty()) << type;
    close(s);
  }
}

TEST_F(JavaFed, ConfStatusAndEventRowsTakeEveryColumnFromItsIndex) {
  // The event detail has 1100 characters, while evtdetail holds 1024, as the check of the
  // Z6PBEVENT case shows.
  script("row PBConfRequest scpt1|perl|run.pl -x|30|3|5|yes|no|7\n"
         "row PBStatusRequest sit1|scpt1|perl|run.pl|1700000000|1700000060|42|OK|RUNNING\n"
         "row PBEventRequest 1700000010|sit1|scpt1|perl|run.pl|violation|v data|e data|" +
         std::string(1100, 'd') + "\n");
  struct Case {
    const char* table;
    const Z6TableLayout* layout;
    std::map<std::string, std::string> texts;
    std::map<std::string, int32_t> ints;
  } cases[] = {
      {"Z6PBCONF", &kZ6PBCONFLayout,
       {{"originnode", OGX_GetOriginnode()}, {"sdate_time", stamp(kNow)}, {"scptname", "scpt1"},
        {"scpttype", "perl"}, {"gpcommand", "run.pl -x"}, {"concur", "yes"}, {"abrtviol", "no"}},
       {{"timeout", 30}, {"numret", 3}, {"retlag", 5}, {"clirc", 7}}},
      {"Z6PBSTAT", &kZ6PBSTATLayout,
       {{"originnode", OGX_GetOriginnode()}, {"sdate_time", stamp(kNow)}, {"sitname", "sit1"},
        {"scptname", "scpt1"}, {"scpttype", "perl"}, {"cmdname", "run.pl"},
        {"lasttime", stamp(1700000000)}, {"lastupd", stamp(1700000060)}, {"laststat", "OK"},
        {"currstat", "RUNNING"}},
       {{"lastdur", 42}}},
      {"Z6PBEVENT", &kZ6PBEVENTLayout,
       {{"originnode", OGX_GetOriginnode()}, {"sdate_time", stamp(kNow)}, {"tstamp", stamp(1700000010)},
        {"sitname", "sit1"}, {"scptname", "scpt1"}, {"scpttype", "perl"}, {"cmdname", "run.pl"},
        {"evttype", "violation"}, {"violdata", "v data"}, {"exptdata", "e data"},
        {"evtdetail", std::string(1024, 'd')}},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.table);
    for (int type : {IntfSampleType_demand, IntfSampleType_exception}) {
      // A demand sample without a situation and a situation sample under SIT_ROWS must both give
      // the one scripted row.
      unsigned long h = open(c.table, type, type == IntfSampleType_demand ? "" : "SIT_ROWS");
      std::vector<std::string> rows = sample(h);
      close(h);
      ASSERT_EQ(1u, rows.size()) << "sample type " << type;
      expectRow(rows[0], *c.layout, c.texts, c.ints);
    }
  }
}

TEST_F(JavaFed, DepotStatusTakesItsSampleAndHandsNoRow) {
  // The row is scripted so that an empty result cannot come from an empty script.
  script("row ClientDepotRequest node1|depot1\n");
  for (int type : {IntfSampleType_demand, IntfSampleType_exception, IntfSampleType_event}) {
    unsigned long h = open("Z6DEPOTSTS", type, type == IntfSampleType_demand ? "" : "SIT_DEPOT");
    takeRecords();
    EXPECT_TRUE(sample(h).empty());
    std::vector<std::string> records = takeRecords();
    ASSERT_EQ(1u, calls(records, "takeSample").size()) << type;
    // rfind(..., 0) == 0 tests whether the record begins with "ClientDepotRequest#".
    EXPECT_EQ(0u, calls(records, "takeSample")[0].rfind("ClientDepotRequest#", 0));
    EXPECT_TRUE(calls(records, "next").empty()) << type;
    EXPECT_TRUE(calls(records, "getString").empty()) << type;
    close(h);
  }
}

// A fresh worker per sample for sample types other than 1, closed after it.
TEST_F(JavaFed, DemandSamplesBuildAndCloseTheirOwnWorker) {
  script("row PBConfRequest a|b|c|1|2|3|d|e|4\n");
  unsigned long h = open("Z6PBCONF", IntfSampleType_demand);
  std::vector<std::string> records = takeRecords();
  // Opening a demand request constructs no worker; each sample builds its own.
  EXPECT_TRUE(constructed(records).empty());  // opening builds none
  for (int i = 0; i < 2; i++) {
    sample(h);
    records = takeRecords();
    std::vector<std::string> workers = constructed(records);
    ASSERT_EQ(1u, workers.size());
    const std::string w = workers[0];
    // Each step is called exactly once on this sample's own worker, for both samples.
    for (const char* step : {"setInterval", "setSampleType", "setSituationName", "setDestinationNode",
                             "takeSampleConstructor", "takeSample", "takeSampleDestructor"})
      EXPECT_EQ(1u, calls(records, step, w).size()) << step;
    EXPECT_EQ(1u, withWord(records, w + " setInterval 60").size());
    EXPECT_EQ(1u, withWord(records, w + " setSampleType 3").size());
    // A demand worker is never stored, and closing the request removes nothing.
    EXPECT_TRUE(withWord(records, "storeObject").empty());
  }
  close(h);
  EXPECT_TRUE(withWord(takeRecords(), "removeObject").empty());
}

TEST_F(JavaFed, SituationWorkerIsStoredReloadedAndRemoved) {
  script("row PBConfRequest a|b|c|1|2|3|d|e|4\n");
  // Opening under a situation constructs the worker and stores it under the situation's name.
  unsigned long h = open("Z6PBCONF", IntfSampleType_exception, "SIT_KEEP");
  std::vector<std::string> records = takeRecords();
  std::vector<std::string> workers = constructed(records);
  ASSERT_EQ(1u, workers.size());
  const std::string w = workers[0];
  EXPECT_EQ(1u, withWord(records, "storeObject SIT_KEEP " + w).size());
  // Each sample loads the stored worker instead of building one, and calls takeSample on it
  // without a destructor. takeSampleDestructor and removeObject come only at close.
  for (int i = 0; i < 3; i++) {
    EXPECT_EQ(1u, sample(h).size());
    records = takeRecords();
    EXPECT_TRUE(constructed(records).empty());
    EXPECT_EQ(1u, withWord(records, "loadObject SIT_KEEP " + w).size());
    EXPECT_EQ(1u, calls(records, "takeSample", w).size());
    EXPECT_TRUE(calls(records, "takeSampleDestructor").empty());
  }
  close(h);
  records = takeRecords();
  EXPECT_EQ(1u, calls(records, "takeSampleDestructor", w).size());
  EXPECT_EQ(1u, withWord(records, "removeObject SIT_KEEP").size());
}

TEST_F(JavaFed, LostWorkerIsStoredAnew) {
  // The script loses the worker stored for SIT_LOST. The sample therefore builds a second worker,
  // different from the first, and stores it under the same situation.
  script("lose SIT_LOST\nrow PBStatusRequest s|s|s|s|0|0|0|s|s\n");
  unsigned long h = open("Z6PBSTAT", IntfSampleType_exception, "SIT_LOST");
  std::vector<std::string> first = constructed(takeRecords());
  ASSERT_EQ(1u, first.size());
  EXPECT_EQ(1u, sample(h).size());
  std::vector<std::string> records = takeRecords();
  std::vector<std::string> second = constructed(records);
  ASSERT_EQ(1u, second.size());
  EXPECT_NE(first[0], second[0]);
  EXPECT_EQ(1u, withWord(records, "storeObject SIT_LOST " + second[0]).size());
  close(h);
}

TEST_F(JavaFed, FailedCloseKeepsOnlyARealmWorker) {
  // Both classes' takeSampleDestructor throw.
  script("throw RealmRequest.takeSampleDestructor\nthrow PBConfRequest.takeSampleDestructor\n");
  unsigned long realm = open("Z6REALMS", IntfSampleType_exception, "SIT_R");
  unsigned long conf = open("Z6PBCONF", IntfSampleType_exception, "SIT_C");
  takeRecords();
  QTR1_TakeLines();
  // Closing the realm request logs the failure and removes nothing. The conf request is removed
  // despite the same failure.
  close(realm);
  std::vector<std::string> records = takeRecords();
  EXPECT_TRUE(withWord(records, "removeObject").empty());
  EXPECT_EQ(1u, withWord(QTR1_TakeLines(), "Error: Failed to call takeSampleDestructor on class <" +
                                               std::string(kYz6JavaPackage) + "/RealmRequest>").size());
  close(conf);
  EXPECT_EQ(1u, withWord(takeRecords(), "removeObject SIT_C").size());
  // The Java side's store still holds the realm worker, not the other.
  EXPECT_EQ(1, SimpleJNI::getThreadInstance()->loadObject("SIT_R"));
  EXPECT_EQ(0, SimpleJNI::getThreadInstance()->loadObject("SIT_C"));
}

TEST_F(JavaFed, TablesProbeStoresNoWorker) {
  script("");
  std::vector<YGW_TableDesc> tables;
  std::string err;
  ASSERT_EQ(0, YGW_Tables(&tables, &err, kWaitMs)) << err;
  // All 22 table units answer the probe without any worker being constructed or stored.
  EXPECT_EQ(22u, tables.size());
  std::vector<std::string> records = takeRecords();
  EXPECT_TRUE(withWord(records, "storeObject").empty());
  EXPECT_TRUE(constructed(records).empty());
}

// Both requests are opened at the same moment; one dispatcher serves both.
TEST_F(JavaFed, EventDispatcherStartsOnceAndReachesEveryRequest) {
  script("");
  unsigned long handles[2] = {};
  // The two opens run on separate threads so that they start at the same moment.
  std::thread a([&] { handles[0] = open("Z6PBEVENT", IntfSampleType_event, "SIT_EV_A"); });
  std::thread b([&] { handles[1] = open("Z6PBEVENT", IntfSampleType_event, "SIT_EV_B"); });
  a.join();
  b.join();
  // true once the event dispatcher's thread exists.
  ASSERT_TRUE(pbEventDispatcherHandle(nullptr));
  // The dispatcher builds its worker and sets its sample type last, before
  // it waits for events.
  std::vector<std::string> records;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // The records are drained on each call, so they are collected until the dispatcher's
  // "setSampleType 4" shows, for up to 30 seconds.
  while (withWord(records, " setSampleType 4").empty() && std::chrono::steady_clock::now() < until) {
    std::vector<std::string> more = takeRecords();
    records.insert(records.end(), more.begin(), more.end());
    if (more.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(1u, withWord(records, " setSampleType 4").size());
  EXPECT_EQ(1u, constructed(records).size());
  // The dispatcher's worker never runs the sample path: neither takeSample nor
  // takeSampleConstructor is called.
  EXPECT_TRUE(calls(records, "takeSample").empty());
  EXPECT_TRUE(calls(records, "takeSampleConstructor").empty());

  // The events are written and reloaded here without draining the records or trace lines, unlike
  // script().
  std::ofstream(QKV1_GetEnv("YZ6_TEST_SCRIPT"), std::ios::trunc)
      << "event 1700000001|sitA|scpt|perl|cmd|start|~|~|first\n"
         "event 1700000002|sitB|scpt|perl|cmd|end|v|e|second\n";
  JNIEnv* env = threadEnv();
  jclass cls = testSide(env);
  env->CallStaticVoidMethod(cls, env->GetStaticMethodID(cls, "reload", "()V"));
  env->DeleteLocalRef(cls);
  // Both requests get both events, whatever their situation names.
  for (unsigned long h : handles) {
    std::vector<std::string> rows = eventsFor(h, 2);
    ASSERT_EQ(2u, rows.size());
    expectRow(rows[0], kZ6PBEVENTLayout,
              {{"tstamp", stamp(1700000001)}, {"sitname", "sitA"}, {"evtdetail", "first"}, {"violdata", ""}});
    expectRow(rows[1], kZ6PBEVENTLayout, {{"tstamp", stamp(1700000002)}, {"exptdata", "e"}});
  }
  // A later open starts no second dispatcher, so no new "setSampleType 4" appears.
  unsigned long third = open("Z6PBEVENT", IntfSampleType_event, "SIT_EV_C");
  EXPECT_TRUE(withWord(takeRecords(), " setSampleType 4").empty());
  for (unsigned long h : handles) close(h);
  close(third);
}

// Tells main whether there is a message thread to join.
std::atomic<bool> messagesStarted{false};
pthread_t messageThread;

TEST(JavaMessages, ScriptedMessagesArriveAsEventRows) {
  YGW_TestReset();
  resetAgentMessagesForTest();
  // Index 1 must be the Z6AGNTMSGS unit, as the next check proves.
  ASSERT_EQ(0u, kZ6TableUnits[1].registerTable());
  ASSERT_STREQ("Z6AGNTMSGS", kZ6TableUnits[1].layout->table);
  const std::string id32 = "ABCDEFGHIJKLMNOPQRSTUVWXYZ012345";
  script("message 1700000005|6|" + id32 + "|x|the text one|yz2main.cpp, QyMain, line 10\n"
         "message 1700000006|4|SHORT|x|" + std::string(1100, 't') + "|src\n");
  unsigned long h = open("Z6AGNTMSGS", IntfSampleType_event, "SIT_MSGS");
  // Started once, after the request is open. main joins it at the end of the run.
  ASSERT_EQ(0, pthread_create(&messageThread, nullptr, MessageDispatcherThread, nullptr));
  messagesStarted = true;
  std::vector<std::string> rows = eventsFor(h, 2);
  ASSERT_EQ(2u, rows.size());
  const Z6TableLayout& t = kZ6AGNTMSGSLayout;
  // The component comes out as "MimeticAgent", and the 1100-character text is cut to the 1024
  // characters of msgtext.
  expectRow(rows[0], t,
            {{"originnode", OGX_GetOriginnode()}, {"msgdattime", stamp(1700000005)}, {"sdate_time", stamp(kNow)},
             {"component", "MimeticAgent"}, {"msgid", id32}, {"msgtext", "the text one"},
             {"msgsource", "yz2main.cpp, QyMain, line 10"}},
            {{"severity", 6}});
  expectRow(rows[1], t, {{"msgid", "SHORT"}, {"msgtext", std::string(1024, 't')}, {"msgsource", "src"}},
            {{"severity", 4}});
  // The list keeps them: a sample lists both.
  EXPECT_EQ(2u, sample(h).size());
  close(h);
}

}  // namespace

// Joins `thread` within `seconds`; false when it is still running.
static bool joinWithin(pthread_t thread, int seconds) {
  // pthread_timedjoin_np takes an absolute CLOCK_REALTIME deadline, so the limit is now plus
  // `seconds`.
  timespec until;
  clock_gettime(CLOCK_REALTIME, &until);
  until.tv_sec += seconds;
  return pthread_timedjoin_np(thread, nullptr, &until) == 0;
}

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // UTC and the fixed clock make every stamp() value match the rows exactly.
  setenv("TZ", "UTC", 1);
  tzset();
  QKV1_SetTestClock(kNow);
  // The memory sink is what QTR1_TakeLines reads in the tests.
  QTR1_InstallMemorySink();
  // The product code and the Java settings are set before loadVM, which runs after them.
  YZ2_ProductCode = "Z6";
  if (const char* value = QKV1_GetEnv("YZ6_JAVA_HOME")) YZ2_JavaHome = value;
  if (const char* value = QKV1_GetEnv("YZ6_CLASSPATH")) YZ2_LibDir = value;
  // An empty script, so the test side starts with no rows.
  std::ofstream(QKV1_GetEnv("YZ6_TEST_SCRIPT"), std::ios::trunc) << "";
  SimpleJNI::loadVM();
  int rc = RUN_ALL_TESTS();

  // The Java side's shutdown releases the waiting next() of both dispatchers.
  YGW_TestReset();
  SimpleJNI::unloadVM();
  pthread_t events;
  // The event dispatcher is joined only if it was started; failing to join within 20 seconds makes
  // the run fail.
  if (pbEventDispatcherHandle(&events) && !joinWithin(events, 20)) {
    fprintf(stderr, "the event dispatcher did not end at Java shutdown\n");
    rc = 1;
  }
  // The message thread is joined only when the JavaMessages test started it.
  if (messagesStarted && !joinWithin(messageThread, 20)) {
    fprintf(stderr, "the message dispatcher did not end at Java shutdown\n");
    rc = 1;
  }
  QTR1_RemoveMemorySink();
  return rc;
}
