/*
 * Checks the transaction record: its defaults, the widths its text setters keep, copying, the
 * response time taken from start and stop times or from an override, the metric sums and the
 * server, network and client times derived from them, adjust(), tracing, ordering by start handle
 * and conversion into the converted layout. Metric values are given in nanoseconds and read back
 * in milliseconds, so the helpers multiply millisecond sums by 1000000. The trace tests install
 * the QTR1 memory sink just before the call under test, then take the lines and remove the sink.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "CARMTransaction.h"
#include "qtr1.h"

namespace {

// Only the four time fields are set, so with no override the response time comes from the times
// alone.
CARMTransaction timed(int32_t startSec, int32_t startNsec, int32_t stopSec, int32_t stopNsec) {
  CARMTransaction t;
  t.setStartSec(startSec);
  t.setStartNsec(startNsec);
  t.setStopSec(stopSec);
  t.setStopNsec(stopNsec);
  return t;
}

// A transaction of response time `responseMs` with the four metric sums in
// milliseconds (response, delivery, DNS, connect).
CARMTransaction withMetrics(int32_t responseMs, std::vector<int64_t> sums) {
  // The override makes the response time exactly responseMs whatever the times are. sums must hold
  // four entries, read as sums[0] to sums[3] for types 1 to 4. A sum of 30 is stored as 30000000
  // ns and read back as 30 ms.
  CARMTransaction t;
  t.setResponseOverrideMs(responseMs);
  for (int type = 1; type <= 4; ++type) {
    METRIC_RECORD m = {};
    m.type = type;
    m.value = sums[type - 1] * 1000000;
    t.addMetricRecord(m);
  }
  return t;
}

// Returns the sums in the order withMetrics takes them, so before and after vectors compare
// directly.
std::vector<int64_t> sumsOf(const CARMTransaction& t) {
  return {t.getResponseMetricSum(), t.getDeliveryMetricSum(), t.getDnsMetricSum(),
          t.getConnectMetricSum()};
}

}  // namespace

TEST(TransactionRecord, ConstructionDefaults) {
  CARMTransaction t;
  EXPECT_EQ(99, t.getImportance());
  EXPECT_EQ(ARM_TRANSACTION_TYPE, t.getType());
  EXPECT_EQ(0, t.getFlags());
  EXPECT_EQ(0, t.getAggregationFlags());
  EXPECT_EQ(-1, t.getResponseOverrideMs());
  EXPECT_TRUE(t.getOwned());
  EXPECT_STREQ("", t.getAppName());
  EXPECT_STREQ("", t.getCurrUUID());
  EXPECT_EQ(0, t.getMetricType());
  EXPECT_FALSE(t.isFailed());
}

// Text fields keep 127 characters, addresses 15 and UUIDs 32. "1234567890.234.567" has 18
// characters, so only its first 15 remain. A null argument leaves the stored text as it was.
TEST(TransactionRecord, TextSettersCutAtTheWidthAndIgnoreNull) {
  CARMTransaction t;
  t.setAppName(std::string(300, 'a').c_str());
  EXPECT_EQ(std::string(127, 'a'), t.getAppName());
  t.setAppName(nullptr);
  EXPECT_EQ(127u, strlen(t.getAppName()));
  t.setServerAddress("1234567890.234.567");
  EXPECT_STREQ("1234567890.234.", t.getServerAddress());
  t.setRootUUID(std::string(40, 'f').c_str());
  EXPECT_EQ(std::string(32, 'f'), t.getRootUUID());
}

TEST(TransactionRecord, CopyAndAssignmentKeepEveryField) {
  CARMTransaction a = timed(10, 5, 11, 7);
  a.setAppName("app");
  a.setStartHandle(-42);
  a.setStatus(2);
  a.setMetricType(3);
  a.setOwned(false);
  a.addMetricRecord({"", 0, METRIC_DNS, 9000000});
  CARMTransaction b(a);
  EXPECT_STREQ("app", b.getAppName());
  EXPECT_EQ(-42, b.getStartHandle());
  EXPECT_EQ(2, b.getStatus());
  EXPECT_EQ(3, b.getMetricType());
  EXPECT_FALSE(b.getOwned());
  EXPECT_EQ(9, b.getDnsMetricSum());
  EXPECT_EQ(7, b.getStopNsec());

  // Base assignment copies the record fields only and keeps the target's type.
  CConvertedTransaction c;
  // Assignment through the base reference copies the record fields but not the start time, which
  // stays 0 although a starts at 10.
  static_cast<TRANSACTION_CLASS&>(c) = a;
  EXPECT_STREQ("app", c.getAppName());
  EXPECT_EQ(0, c.getStartSec());
}

// Every record field survives copy construction, assignment and the base
// assignment into another transaction type, texts at their full width.
TEST(TransactionRecord, CopiesCarryEveryRecordFieldAtFullWidth) {
  // Pointer-to-member setters and getters, so that one loop can fill and check every text field.
  struct Text {
    const char* name;
    void (TRANSACTION_CLASS::*set)(const char*);
    const char* (TRANSACTION_CLASS::*get)() const;
    size_t width;  // characters kept
  };
  const std::vector<Text> texts = {
      {"appName", &TRANSACTION_CLASS::setAppName, &TRANSACTION_CLASS::getAppName, 127},
      {"tranName", &TRANSACTION_CLASS::setTranName, &TRANSACTION_CLASS::getTranName, 127},
      {"clientName", &TRANSACTION_CLASS::setClientName, &TRANSACTION_CLASS::getClientName, 127},
      {"serverName", &TRANSACTION_CLASS::setServerName, &TRANSACTION_CLASS::getServerName, 127},
      {"hostName", &TRANSACTION_CLASS::setHostName, &TRANSACTION_CLASS::getHostName, 127},
      {"serverAddress", &TRANSACTION_CLASS::setServerAddress,
       &TRANSACTION_CLASS::getServerAddress, 15},
      {"clientAddress", &TRANSACTION_CLASS::setClientAddress,
       &TRANSACTION_CLASS::getClientAddress, 15},
      {"clientHostName", &TRANSACTION_CLASS::setClientHostName,
       &TRANSACTION_CLASS::getClientHostName, 127},
      {"rootUUID", &TRANSACTION_CLASS::setRootUUID, &TRANSACTION_CLASS::getRootUUID, 32},
      {"parentUUID", &TRANSACTION_CLASS::setParentUUID, &TRANSACTION_CLASS::getParentUUID, 32},
      {"currUUID", &TRANSACTION_CLASS::setCurrUUID, &TRANSACTION_CLASS::getCurrUUID, 32},
      {"hostAddressText", &TRANSACTION_CLASS::setHostAddressText,
       &TRANSACTION_CLASS::getHostAddressText, 127},
      {"clientAddressText", &TRANSACTION_CLASS::setClientAddressText,
       &TRANSACTION_CLASS::getClientAddressText, 127},
  };
  CARMTransaction a = timed(10, 5, 11, 7);
  // Each field gets 200 copies of its own letter, so a field that is copied into the wrong place
  // or cut at the wrong width shows up.
  for (size_t i = 0; i < texts.size(); ++i)
    (a.*texts[i].set)(std::string(200, static_cast<char>('a' + i)).c_str());
  a.setInstRoot(-1234567890123LL);
  a.setImportance(17);
  a.setMrtThreshold(2500);
  a.setFlags(0x0305);
  a.setType(6);
  a.setAggregationFlags(7);

  CARMTransaction constructed(a);
  CARMTransaction assigned;
  assigned = a;
  CConvertedTransaction converted;
  static_cast<TRANSACTION_CLASS&>(converted) = a;
  // All three copies go through the same checks, including the one made by assignment into the
  // converted type through the base.
  const std::vector<std::pair<const char*, const TRANSACTION_CLASS*>> copies = {
      {"copy constructed", &constructed}, {"assigned", &assigned}, {"base assigned", &converted}};
  for (const auto& copy : copies) {
    SCOPED_TRACE(copy.first);
    const TRANSACTION_CLASS& c = *copy.second;
    for (size_t i = 0; i < texts.size(); ++i) {
      SCOPED_TRACE(texts[i].name);
      EXPECT_EQ(std::string(texts[i].width, static_cast<char>('a' + i)), (c.*texts[i].get)());
    }
    EXPECT_EQ(-1234567890123LL, c.getInstRoot());
    EXPECT_EQ(17, c.getImportance());
    EXPECT_EQ(2500, c.getMrtThreshold());
    EXPECT_EQ(0x0305, c.getFlags());
    EXPECT_EQ(6, c.getType());
    EXPECT_EQ(7, c.getAggregationFlags());
  }
  // Time fields are checked only on the CARMTransaction copies, since the base assignment leaves
  // them out.
  EXPECT_EQ(11, assigned.getStopSec());
  EXPECT_EQ(7, constructed.getStopNsec());
  // Self-assignment changes nothing.
  CARMTransaction& self = assigned;
  // The alias makes this an assignment of assigned to itself. The app name must still read as 127
  // 'a's afterwards.
  assigned = self;
  EXPECT_EQ(std::string(127, 'a'), assigned.getAppName());
}

TEST(TransactionRecord, ResponseTimeFromTheTimes) {
  struct Case {
    const char* name;
    CARMTransaction t;
    int32_t expectedMs;
  };
  // Millisecond results for the times. "2.1 s - 1.9 s" is (2 - 1) * 1000 + (100000000 - 900000000)
  // / 1000000 = 200. A difference of 1999999 ns truncates to 1. The last two cases fix the results
  // when the stop comes before the start: -400 within one second, and 500 when the stop second is
  // the earlier one.
  const std::vector<Case> cases = {
      {"same second", timed(100, 100000000, 100, 350000000), 250},
      {"2.1 s - 1.9 s", timed(1, 900000000, 2, 100000000), 200},
      {"whole seconds", timed(100, 0, 103, 0), 3000},
      {"truncated toward zero", timed(100, 0, 100, 1999999), 1},
      {"stop before start in the same second", timed(100, 500000000, 100, 100000000), -400},
      {"stop seconds before start seconds", timed(100, 100000000, 99, 600000000), 500},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.expectedMs, c.t.getResponseTime());
  }
}

TEST(TransactionRecord, OverrideDecidesWhenZeroOrMore) {
  // With no override the response time would be (105 - 100) s = 5000 ms. An override of 0 or more
  // replaces it, and -1 falls back to the times.
  CARMTransaction t = timed(100, 0, 105, 0);
  t.setResponseOverrideMs(0);
  EXPECT_EQ(0, t.getResponseTime());
  t.setResponseOverrideMs(77);
  EXPECT_EQ(77, t.getResponseTime());
  t.setResponseOverrideMs(-1);
  EXPECT_EQ(5000, t.getResponseTime());
}

TEST(TransactionRecord, ServerNetworkAndClientTimes) {
  struct Case {
    int32_t r;
    std::vector<int64_t> sums;  // response, delivery, DNS, connect
    int64_t server, network, client, metricResponse, dns, connect;
  };
  // In the first case the server time 35 equals the response and connect sums (30 + 5), the
  // network time 30 equals the delivery and DNS sums (20 + 10), and the client time 35 is what is
  // left of 100. In the third case DNS 120 is bounded to 100, but in the last case a connect sum
  // of 60 is expected as is with R = 50.
  const Case cases[] = {
      {100, {30, 20, 10, 5}, 35, 30, 35, 30, 10, 5},
      {100, {0, 0, 0, 0}, 0, 0, 100, 0, 0, 0},
      // Sums beyond R are bounded by R; the client part never goes negative.
      {100, {150, 0, 120, 0}, 100, 100, 0, 100, 100, 0},
      {50, {10, 45, 0, 60}, 50, 45, 0, 10, 0, 60},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.r);
    CARMTransaction t = withMetrics(c.r, c.sums);
    EXPECT_EQ(c.server, t.getServerTime());
    EXPECT_EQ(c.network, t.getNetworkTime());
    EXPECT_EQ(c.client, t.getClientTime());
    EXPECT_EQ(c.metricResponse, t.getMetricResponseTime());
    EXPECT_EQ(c.dns, t.getDnsTime());
    EXPECT_EQ(c.connect, t.getConnectTime());
  }
}

// Each record is truncated to whole milliseconds before it is summed: 2500000 ns counts as 2, so
// two of them give 4 and not 5. 1000000000 ns gives 1000, and a record of type 9 adds to no sum.
TEST(TransactionRecord, MetricsAddUpPerTypeInMilliseconds) {
  CARMTransaction t;
  t.addMetricRecord({"", 0, METRIC_RESPONSE, 2500000});
  t.addMetricRecord({"", 0, METRIC_RESPONSE, 2500000});  // 2 + 2: truncated per record
  t.addMetricRecord({"", 0, METRIC_CONNECT, 1000000000});
  t.addMetricRecord({"", 0, 9, 5000000});  // unknown type: ignored
  EXPECT_EQ((std::vector<int64_t>{4, 0, 0, 1000}), sumsOf(t));
}

TEST(TransactionRecord, NegativeMetricCountsAsZeroAndIsTraced) {
  CARMTransaction t;
  t.addMetricRecord({"", 0, METRIC_DELIVERY, 7000000});
  // The sink is installed only around the negative record, so the expected lines are exactly the
  // two traced for that call. The delivery sum stays at 7.
  QTR1_InstallMemorySink();
  t.addMetricRecord({"", 0, METRIC_DELIVERY, -5000000});
  std::vector<std::string> lines = QTR1_TakeLines();
  QTR1_RemoveMemorySink();
  EXPECT_EQ(7, t.getDeliveryMetricSum());
  const std::vector<std::string> expected = {
      "CARMTransaction::addMetricRecord input metric has negative value[-5000000]",
      "CARMTransaction::addMetricRecord setting metric value to 0"};
  EXPECT_EQ(expected, lines);
}

TEST(TransactionRecord, AdjustScalesMetricsToTheResponseTime) {
  struct Case {
    int32_t r;
    std::vector<int64_t> before, after;
  };
  // Wherever the sums exceed R, the expected sums after adjust() add up to exactly R. For R = 100
  // and 60 + 30 + 30 = 120, each sum is scaled by 100/120 to 50, 25 and 25. For R = 10 and four
  // 7s, the expected 3, 3, 2, 2 totals 10. Sums that already fit are left unchanged, and R = 0
  // leaves every sum at 0.
  const Case cases[] = {
      {100, {60, 30, 30, 0}, {50, 25, 25, 0}},
      {2, {1, 1, 1, 0}, {1, 1, 0, 0}},
      {100, {40, 30, 30, 0}, {40, 30, 30, 0}},  // fits: unchanged
      {10, {7, 7, 7, 7}, {3, 3, 2, 2}},
      {1, {0, 0, 0, 5}, {0, 0, 0, 1}},
      {0, {3, 0, 2, 0}, {0, 0, 0, 0}},  // no room at all
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.r);
    CARMTransaction t = withMetrics(c.r, c.before);
    t.adjust();
    EXPECT_EQ(c.after, sumsOf(t));
  }
}

TEST(TransactionRecord, AdjustWithANegativeResponseTimeLeavesNoNegativeSums) {
  // Stop is 400 ms before start in the same second, so R is -400. Adjusting must still leave every
  // sum at 0 rather than negative.
  CARMTransaction t = timed(100, 500000000, 100, 100000000);  // -400 ms
  t.addMetricRecord({"", 0, METRIC_RESPONSE, 10000000});
  t.adjust();
  EXPECT_EQ((std::vector<int64_t>{0, 0, 0, 0}), sumsOf(t));
}

TEST(TransactionRecord, AdjustTracesAtItsLevels) {
  CARMTransaction t = withMetrics(100, {60, 30, 30, 0});
  // The mask "CLog=0x12" enables the levels that adjust() traces at. The mask is set back to
  // "0x80" afterwards so that later tests run under it.
  QTR1_SetMasks("CLog=0x12");
  QTR1_InstallMemorySink();
  t.adjust();
  std::vector<std::string> lines = QTR1_TakeLines();
  QTR1_RemoveMemorySink();
  QTR1_SetMasks("0x80");
  // Four lines are expected, in order: the sums before adjusting, the sums after scaling, the
  // amount still to add (0 here, since 50 + 25 + 25 is already 100), and the final sums.
  const std::vector<std::string> expected = {
      "CARMTransaction::adjust We need to adjust this RPT transaction total[100] metResp[60] "
      "delivery[30] DNS[30] Connect[0]",
      "CARMTransaction::adjust After adjustments 1  total[100] metResp[50] delivery[25] DNS[25] "
      "Connect[0]",
      "CARMTransaction::adjust Need to add [0]",
      "CARMTransaction::adjust After adjustments 2  total[100] metResp[50] delivery[25] DNS[25] "
      "Connect[0]"};
  EXPECT_EQ(expected, lines);
}

TEST(TransactionRecord, FailedAndEndTime) {
  CARMTransaction t = timed(100, 0, 130, 0);
  EXPECT_EQ(130, t.getEndTime());
  t.setEndTime(140);
  EXPECT_EQ(140, t.getStopSec());
  for (int8_t status : {1, 2, 3, -1}) {
    t.setStatus(status);
    EXPECT_TRUE(t.isFailed()) << int(status);
  }
  // 259 & 0xff is 3, so the int8 passed in is 3. The test expects it to read back as
  // ARM_STATUS_UNKNOWN.
  t.setStatus(static_cast<int8_t>(259 & 0xff));
  EXPECT_EQ(ARM_STATUS_UNKNOWN, t.getStatus());
}

// Ordering compares start handles as signed values, so -5 sorts below 3. Equal handles are equal
// and neither is greater.
TEST(TransactionRecord, TreeElementOrderIsBySignedStartHandle) {
  CARMTransaction a, b;
  a.setStartHandle(-5);
  b.setStartHandle(3);
  EXPECT_TRUE(b.greater(a, 0));
  EXPECT_FALSE(a.greater(b, 0));
  EXPECT_FALSE(a.equals(b, 0));
  b.setStartHandle(-5);
  EXPECT_TRUE(a.equals(b, 0));
  EXPECT_FALSE(a.greater(b, 0));
}

TEST(ConvertTransaction, ArmToConvertedLayout) {
  // The 2345 ms response time should come out as 2 s plus 345000000 ns. The end time is the stop
  // second, 1002.
  CARMTransaction arm = timed(1000, 0, 1002, 345000000);  // 2345 ms
  arm.setAppName("app");
  arm.setTranName("tran");
  arm.setClientName("client");
  arm.setServerName("server");
  arm.setRootUUID("root");
  arm.setCurrUUID("curr");
  arm.setHostAddressText("10.0.0.1");
  arm.setClientAddressText("10.0.0.2");
  arm.setImportance(7);
  arm.setMrtThreshold(500);
  arm.setFlags(0x104);
  arm.setInstRoot(99);
  arm.setAggregationFlags(3);
  arm.setStatus(0);

  CConvertedTransaction out;
  ASSERT_TRUE(convertTransaction(4, &out, ARM_TRANSACTION_TYPE, &arm));
  EXPECT_STREQ("app", out.getAppName());
  EXPECT_STREQ("tran", out.getTranName());
  EXPECT_STREQ("client", out.getClientName());
  EXPECT_STREQ("server", out.getServerName());
  EXPECT_STREQ("root", out.getRootUUID());
  EXPECT_STREQ("curr", out.getCurrUUID());
  // Conversion carries neither the address texts nor the aggregation flags, which the test expects
  // as empty and 0.
  EXPECT_STREQ("", out.getHostAddressText());
  EXPECT_STREQ("", out.getClientAddressText());
  EXPECT_EQ(7, out.getImportance());
  EXPECT_EQ(500, out.getMrtThreshold());
  EXPECT_EQ(0x104, out.getFlags());
  EXPECT_EQ(99, out.getInstRoot());
  EXPECT_EQ(0, out.getAggregationFlags());
  EXPECT_EQ(ARM_TRANSACTION_TYPE, out.getType());
  EXPECT_EQ(1000, out.getStartSec());
  EXPECT_EQ(2, out.getResponseSec());
  EXPECT_EQ(345000000, out.getResponseNsec());
  EXPECT_EQ(1002, out.getEndTime());
  EXPECT_FALSE(out.isFailed());
}

TEST(ConvertTransaction, OtherTypePairsLeaveTheDestinationAlone) {
  CARMTransaction arm;
  arm.setAppName("app");
  // Each of these argument pairs must make the conversion fail, and the destination's app name
  // must stay "kept".
  const int32_t pairs[][2] = {{6, 6}, {4, 4}, {6, 4}, {0, 6}};
  for (const auto& p : pairs) {
    CConvertedTransaction out;
    out.setAppName("kept");
    EXPECT_FALSE(convertTransaction(p[0], &out, p[1], &arm));
    EXPECT_STREQ("kept", out.getAppName());
  }
  // A source that is not an ARM transaction is not converted either.
  CConvertedTransaction notArm, out;
  // The type arguments here are ones that do convert in the next test, so the failure comes from
  // the source being a CConvertedTransaction.
  EXPECT_FALSE(convertTransaction(4, &out, 6, &notArm));
}

TEST(ConvertTransaction, FailureRuleDependsOnType) {
  CARMTransaction arm;
  arm.setStatus(9);
  CConvertedTransaction out;
  // Conversion with these arguments sets the destination's type to 6, which the failure rule then
  // uses.
  ASSERT_TRUE(convertTransaction(4, &out, 6, &arm));
  EXPECT_TRUE(out.isFailed());  // type 6: any status but 0
  out.setType(4);
  EXPECT_FALSE(out.isFailed());  // other types: any status but 9
}
