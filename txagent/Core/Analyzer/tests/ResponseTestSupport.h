// Helpers of the response-time tests: transactions, stored rows, and the
// fixed-width fields of rows read back as text.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <memory>
#include <string>

#include "AnalyzerSettings.h"
#include "CARMTransaction.h"
#include "RowText.h"

namespace rtest {

// 15 January 2026 10:07:30 UTC; far from any daylight-saving change.
constexpr int32_t kEndTime = 1768471650;

struct Tx {
  int32_t responseMs = 100;
  bool failed = false;
  int32_t threshold = 1000;
  int32_t endTime = kEndTime;
  const char* app = "App";
  const char* tran = "Tran";
  const char* client = "Client";
  const char* server = "Server";
  int32_t importance = 10;
  int32_t aggregationFlags = 0;
};

// An ARM transaction with the response time given as a report's override.
inline std::unique_ptr<CARMTransaction> makeTransaction(const Tx& t) {
  auto tx = std::make_unique<CARMTransaction>();
  tx->setResponseOverrideMs(t.responseMs);
  tx->setStatus(t.failed ? 1 : ARM_STATUS_GOOD);
  tx->setStartSec(t.endTime);
  tx->setStopSec(t.endTime);
  tx->setMrtThreshold(t.threshold);
  tx->setAppName(t.app);
  tx->setTranName(t.tran);
  tx->setClientName(t.client);
  tx->setServerName(t.server);
  tx->setImportance(t.importance);
  tx->setAggregationFlags(t.aggregationFlags);
  return tx;
}

inline void addMetric(CARMTransaction& tx, int32_t type, int64_t milliseconds) {
  METRIC_RECORD m{};
  m.type = type;
  m.value = milliseconds * 1000000;
  tx.addMetricRecord(m);
}

// The bytes of a fixed-width field.
template <size_t N>
std::string field(const char (&f)[N]) {
  return std::string(f, N);
}

inline std::string padded(const std::string& text, size_t width) {
  std::string s = text.substr(0, width);
  s.resize(width, ' ');
  return s;
}

inline std::string rowTimestamp(time_t t) {
  char out[ROW_TIMESTAMP_LENGTH];
  formatTimestamp(t, out);
  return std::string(out, sizeof out);
}

// A stored interval row with the given counts and averages; the shares are
// left zero because readers recompute them.
template <class Row>
Row storedRow(time_t intervalStart, int32_t totreq, int32_t failreq, int32_t slowreq,
              int32_t oatime) {
  Row row;
  memset(&row, 0, sizeof row);
  formatTimestamp(intervalStart, row.timestamp);
  row.dintval = 300;
  row.totreq = totreq;
  row.failreq = failreq;
  row.slowreq = slowreq;
  row.succreq = totreq - failreq - slowreq;
  row.oatime = oatime;
  row.minrtt = oatime;
  row.maxrtt = oatime;
  return row;
}

// Settings every response-time test runs under: 5-minute intervals, a
// 24-hour summary.
class ResponseTest : public ::testing::Test {
 protected:
  void SetUp() override { useDefaults(); }
  void TearDown() override { useDefaults(); }

 private:
  // The setters trace each change; only change what differs.
  static void useDefaults() {
    if (getOvertimeInterval() != 5) setOvertimeInterval(5);
    if (getSummaryInterval() != 24) setSummaryInterval(24);
  }
};

}  // namespace rtest
