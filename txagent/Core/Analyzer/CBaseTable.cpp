/*
 * Builds the aggregate that every row key carries, and turns it into row columns. A key made from
 * a transaction starts with startFromTransaction, then grows through updateFromTransaction or
 * updateFromBreakdown. A summary key starts from a stored interval row with startSummary or
 * loadStoredRow, then grows through mergeStoredRow. fillRow then writes averages, shares and
 * totals from the shared fields _common, _qrw, _timestamp and _latestRowTime. The rowkey helpers
 * and parseRowTimestamp prepare the key texts and timestamps that the key classes compare and
 * merge by.
 */
#include "CBaseTable.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "AnalyzerSettings.h"
#include "CARMTransaction.h"
#include "CLog.h"
#include "OriginNode.h"
#include "RowText.h"

namespace {

// 32-bit counts wrap instead of overflowing.
inline void add32(int32_t& field, int64_t value) {
  // The sum is taken in unsigned arithmetic, where wrapping is defined: for example INT32_MAX plus
  // 1 stores INT32_MIN. `value` is cut to its low 32 bits before it is added.
  field = static_cast<int32_t>(static_cast<uint32_t>(field) + static_cast<uint32_t>(value));
}

// A share in thousandths of a percent, truncated toward zero. Stored rows
// can hold counts that do not fit together; the result stays in int32 range.
int32_t share(int32_t count, int32_t total) {
  // Example: count 1 of total 3 gives 0.3333 x 100000 = 33333.33, which truncates to 33333.
  // Callers pass a nonzero total. The negated comparison below also sends a NaN to INT32_MIN.
  double value = std::trunc(static_cast<double>(count) / static_cast<double>(total) * 100000.0);
  if (!(value >= -2147483648.0)) return INT32_MIN;
  if (value > 2147483647.0) return INT32_MAX;
  return static_cast<int32_t>(value);
}

// Adds `value` to the time sum `field` of a row; a sum that turns negative
// is traced and reset to 0. `traceReset` adds the line saying so.
void addTimeSum(int64_t& sum, int32_t value, const char* field, bool traceReset) {
  // The traces name updateCommonData, the only caller of this helper.
  static const char* const kName = "CBaseTable::updateCommonData()";
  sum += value;
  if (sum >= 0) return;
  // Example: a sum of 5 plus an input of -8 logs -3, then the sum becomes 0. The reset happens
  // whether or not the second line is traced.
  CLog::min("%s new row.%s is negative[%ld], after incrementing by input %s[%ld]", kName, field,
            static_cast<long>(sum), field, static_cast<long>(value));
  if (traceReset) CLog::min("%s setting new row.%s to 0", kName, field);
  sum = 0;
}

}  // namespace

// A fully zeroed aggregate whose timestamp is the text of time 0.
CBaseTable::CBaseTable() : _owned(true), _common{}, _qrw{}, _latestRowTime(0) {
  formatTimestamp(0, _timestamp);
}

// _common and _qrw stay uninitialized here. The timestamp is sixteen '0' characters.
CBaseTable::CBaseTable(LookupKey) : _owned(true), _latestRowTime(0) {
  memset(_timestamp, '0', sizeof _timestamp);
}

bool CBaseTable::equals(const CvqzTreeElement&, int) const {
  CLog::error("CBaseTable::equals() Should never enter here!!!");
  return false;
}

bool CBaseTable::greater(const CvqzTreeElement&, int) const {
  CLog::error("CBaseTable::greater() Should never enter here!!!");
  return true;
}

const char* CBaseTable::print(int) { return nullptr; }

// Example with mtrthres 500: a response of 500 counts as successful and 501 as slow, unless the
// transaction failed. With NEVER_SLOW_THRESHOLD no transaction is slow.
void CBaseTable::updateCommonData(common_data_t& data, bool failed, int32_t, int32_t responseTime,
                                  int32_t clientTime, int32_t serverTime, int32_t networkTime,
                                  const TRANSACTION_CLASS&) {
  add32(data.totreq, 1);
  if (failed) {
    add32(data.failreq, 1);
  } else if (responseTime <= data.mtrthres) {
    add32(data.succreq, 1);
  } else {
    add32(data.slowreq, 1);
  }
  data.oatime += responseTime;
  // minrtt 0 means no minimum yet. A response of 0 therefore leaves it at 0, and the next response
  // replaces it.
  if (data.minrtt > responseTime || data.minrtt == 0) data.minrtt = responseTime;
  if (data.mmaxrtt < responseTime) data.mmaxrtt = responseTime;

  // Only clienttime and netwtime trace the second line about the reset; servtime is reset
  // silently.
  addTimeSum(data.clienttime, clientTime, "clienttime", true);
  addTimeSum(data.servtime, serverTime, "servtime", false);
  addTimeSum(data.netwtime, networkTime, "netwtime", true);
}

bool CBaseTable::breakdownOf(const TRANSACTION_CLASS& transaction, Breakdown* out) {
  // A null result means the transaction is not an ARM transaction, so no breakdown is filled and
  // `out` is left untouched.
  const CARMTransaction* arm = asARMTransaction(&transaction);
  if (arm == nullptr) return false;
  out->transaction = &transaction;
  out->failed = arm->isFailed();
  out->endTime = arm->getEndTime();
  out->response = arm->getResponseTime();
  out->server = arm->getServerTime();
  out->network = arm->getNetworkTime();
  out->client = arm->getClientTime();
  // A transaction without metrics spent all its time on the client.
  if (out->client == 0 && out->network == 0 && out->server == 0) out->client = out->response;
  // These three times are not part of the common data. updateFromBreakdown adds them only to the
  // web-response sums.
  out->connect = arm->getConnectTime();
  out->dns = arm->getDnsTime();
  out->metricResponse = arm->getMetricResponseTime();
  return true;
}

void CBaseTable::updateFromTransaction(const TRANSACTION_CLASS& transaction) {
  Breakdown breakdown;
  if (!breakdownOf(transaction, &breakdown)) {
    CLog::error("CBaseTable::updateFromTransaction() transaction of type %d has no ARM times; not counted",
                transaction.getType());
    return;
  }
  updateFromBreakdown(breakdown);
}

void CBaseTable::updateFromBreakdown(const Breakdown& b) {
  // The 64-bit times are narrowed to int32 here. endTime and the transaction are passed but
  // updateCommonData does not read them.
  updateCommonData(_common, b.failed, b.endTime, static_cast<int32_t>(b.response),
                   static_cast<int32_t>(b.client), static_cast<int32_t>(b.server),
                   static_cast<int32_t>(b.network), *b.transaction);

  // The server time is counted twice: in servtime through updateCommonData and in loadtime here.
  _qrw.loadtime += b.server;
  _qrw.resolvtime += b.connect;
  _qrw.reqpacket += b.dns;
  _qrw.ackpacket += b.metricResponse;
}

// ---------------------------------------------------------------------------
// Row columns

namespace {

template <class Row>
void commonColumns(const common_data_t& d, Row* row) {
  static const char* const kName = "CBaseTable::getCommonData";
  row->dintval = d.dintval;
  // With no requests, every written column is zero except DINTVAL, so neither the averages nor
  // share() divide by zero.
  if (d.totreq == 0) {
    row->oatime = row->failreq = row->totreq = row->slowreq = row->succreq = 0;
    row->minrtt = row->maxrtt = row->clienttime = row->netwtime = row->servtime = 0;
    row->pcslow = row->pcfail = row->pcgood = row->pcavail = 0;
    return;
  }
  // The averages are integer quotients: oatime 1000 over totreq 3 gives 333.
  row->oatime = static_cast<int32_t>(d.oatime / d.totreq);
  row->clienttime = static_cast<int32_t>(d.clienttime / d.totreq);
  row->netwtime = static_cast<int32_t>(d.netwtime / d.totreq);
  row->servtime = static_cast<int32_t>(d.servtime / d.totreq);
  row->failreq = d.failreq;
  row->totreq = d.totreq;
  row->slowreq = d.slowreq;
  row->succreq = d.succreq;
  row->minrtt = d.minrtt;
  row->maxrtt = d.mmaxrtt;

  // Example with 1 slow, 1 failed and 1 good out of 3: each share is 33333 and 1 is left over. All
  // three tie, so slow takes it and ends at 33334.
  int32_t slow = share(d.slowreq, d.totreq);
  int32_t fail = share(d.failreq, d.totreq);
  int32_t good = share(d.succreq, d.totreq);

  // Ties go to slow, then failed, then good.
  int32_t* largest = &slow;
  if (fail > *largest) largest = &fail;
  if (good > *largest) largest = &good;

  // Truncation loses up to a few thousandths; the largest share takes them
  // so that the three add up to 100 %.
  int64_t leftOver = 100000 - static_cast<int64_t>(good) - fail - slow;
  // Only a positive remainder is handed out. Stored counts that do not add up to totreq can make
  // it large, and it still goes to the largest share.
  if (leftOver > 0) {
    CLog::max("%s leftOver for good[%d] fail[%d] slow[%d] is [%d]", kName, good, fail, slow,
              static_cast<int>(leftOver));
    *largest += static_cast<int32_t>(leftOver);
    CLog::max("%s After updates good[%d] fail[%d] slow[%d]", kName, good, fail, slow);
  }
  row->pcslow = slow;
  row->pcfail = fail;
  row->pcgood = good;
  // Availability is computed from the failure share after the remainder has been added, so the two
  // columns always sum to 100000.
  row->pcavail = static_cast<int32_t>(100000 - static_cast<int64_t>(fail));
}

template <class Row>
void qrwColumns(const qrw_data_t& q, int32_t totreq, Row* row) {
  // The eight columns are zeroed here for the same reason as in commonColumns.
  if (totreq == 0) {
    row->totsvrrt = row->totcntt = row->totdnst = row->totrslvt = 0;
    row->avgsvrt = row->avgcont = row->avgdnst = row->avgrslvt = 0;
    return;
  }
  // The 64-bit sums keep only their low 32 bits. The averages below are computed from these cut
  // totals.
  row->totsvrrt = static_cast<int32_t>(q.loadtime);
  row->totcntt = static_cast<int32_t>(q.resolvtime);
  row->totdnst = static_cast<int32_t>(q.reqpacket);
  row->totrslvt = static_cast<int32_t>(q.ackpacket);
  // 64-bit division: INT32_MIN / -1 must not trap.
  row->avgsvrt = static_cast<int32_t>(static_cast<int64_t>(row->totsvrrt) / totreq);
  row->avgcont = static_cast<int32_t>(static_cast<int64_t>(row->totcntt) / totreq);
  row->avgdnst = static_cast<int32_t>(static_cast<int64_t>(row->totdnst) / totreq);
  row->avgrslvt = static_cast<int32_t>(static_cast<int64_t>(row->totrslvt) / totreq);
}

// Each sum is rebuilt as average x count, so the remainder dropped by commonColumns is lost: an
// average of 333 over 3 requests becomes 999, not 1000. mtrthres and aggby are not touched.
template <class Row>
void readCommonColumns(common_data_t& d, const Row& row) {
  d.dintval = row.dintval;
  d.pcfail = row.pcfail;
  d.pcslow = row.pcslow;
  d.pcgood = row.pcgood;
  d.pcavail = row.pcavail;
  d.succreq = row.succreq;
  d.failreq = row.failreq;
  d.totreq = row.totreq;
  d.slowreq = row.slowreq;
  d.minrtt = row.minrtt;
  d.mmaxrtt = row.maxrtt;
  d.oatime = static_cast<int64_t>(row.oatime) * row.totreq;
  d.clienttime = static_cast<int64_t>(row.clienttime) * row.totreq;
  d.servtime = static_cast<int64_t>(row.servtime) * row.totreq;
  d.netwtime = static_cast<int64_t>(row.netwtime) * row.totreq;
}

// Stored totals are taken as they are; only the AVG columns were derived.
template <class Row>
void readQrwTotals(qrw_data_t& q, const Row& row) {
  q.loadtime = row.totsvrrt;
  q.resolvtime = row.totcntt;
  q.reqpacket = row.totdnst;
  q.ackpacket = row.totrslvt;
}

}  // namespace

void CBaseTable::getCommonData(tblappot_t* row) const { commonColumns(_common, row); }
void CBaseTable::getCommonData(tblclntappot_t* row) const { commonColumns(_common, row); }
void CBaseTable::getCommonData(tblclntapp_t* row) const { commonColumns(_common, row); }
void CBaseTable::getCommonData(tbltxot_t* row) const { commonColumns(_common, row); }
void CBaseTable::getCommonData(tblsubtxot_t* row) const { commonColumns(_common, row); }
void CBaseTable::getCommonData(tblclntot_t* row) const { commonColumns(_common, row); }

void CBaseTable::getQrwData(tblappot_t* row) const { qrwColumns(_qrw, _common.totreq, row); }
void CBaseTable::getQrwData(tblclntappot_t* row) const { qrwColumns(_qrw, _common.totreq, row); }
void CBaseTable::getQrwData(tblclntapp_t* row) const { qrwColumns(_qrw, _common.totreq, row); }
void CBaseTable::getQrwData(tbltxot_t* row) const { qrwColumns(_qrw, _common.totreq, row); }
void CBaseTable::getQrwData(tblsubtxot_t* row) const { qrwColumns(_qrw, _common.totreq, row); }
void CBaseTable::getQrwData(tblclntot_t* row) const { qrwColumns(_qrw, _common.totreq, row); }

void CBaseTable::setCommonData(const tblappot_t& row) { readCommonColumns(_common, row); }
void CBaseTable::setCommonData(const tblclntappot_t& row) { readCommonColumns(_common, row); }
void CBaseTable::setCommonData(const tbltxot_t& row) { readCommonColumns(_common, row); }
void CBaseTable::setCommonData(const tblsubtxot_t& row) { readCommonColumns(_common, row); }
void CBaseTable::setCommonData(const tblclntot_t& row) { readCommonColumns(_common, row); }

// Example: pcfail 2000, pcslow 500 and weight 3 give (200000 + 500) x 3 = 601500. Unsigned
// arithmetic makes any wrap defined.
int32_t CBaseTable::rank(int32_t pcfail, int32_t pcslow, int32_t weight) {
  uint32_t base = static_cast<uint32_t>(pcfail) * 100u + static_cast<uint32_t>(pcslow);
  return static_cast<int32_t>(base * static_cast<uint32_t>(weight));
}

// ---------------------------------------------------------------------------
// Building the aggregate

void CBaseTable::startFromTransaction(const TRANSACTION_CLASS& transaction, int32_t threshold) {
  // Both parts are cleared first, so a reused key keeps none of its earlier counts.
  _common = common_data_t{};
  _qrw = qrw_data_t{};
  _common.mtrthres = threshold;
  // The interval setting is multiplied in 64 bits: 5 minutes gives 300 seconds.
  int64_t length = static_cast<int64_t>(getOvertimeInterval()) * 60;
  _common.dintval = static_cast<int32_t>(length);
  _common.aggby = transaction.getAggregationFlags();
  int64_t start = transaction.getEndTime();
  // The end time is rounded down to its interval's start: 1000 with a length of 300 gives 900. A
  // length of 0 keeps the end time and avoids a modulo by zero.
  if (length != 0) start -= start % length;
  formatTimestamp(static_cast<time_t>(start), _timestamp);
}

int32_t CBaseTable::summarySeconds() {
  // For example, 24 hours gives 86400 seconds.
  return static_cast<int32_t>(static_cast<int64_t>(getSummaryInterval()) * 3600);
}

template <class Row>
void CBaseTable::loadStoredRow(const Row& row, int32_t threshold, int32_t aggby) {
  // The timestamp is copied byte for byte, and _latestRowTime is left unchanged.
  setCommonData(row);
  _common.mtrthres = threshold;
  _common.aggby = aggby;
  memcpy(_timestamp, row.timestamp, sizeof _timestamp);
  readQrwTotals(_qrw, row);
}

template <class Row>
void CBaseTable::startSummary(const Row& row, int32_t threshold, int32_t aggby, bool trackLatest) {
  // If the timestamp does not parse, the latest row time keeps its earlier value.
  if (trackLatest) {
    time_t seconds;
    if (parseRowTimestamp(row.timestamp, &seconds)) _latestRowTime = static_cast<int32_t>(seconds);
  }
  memcpy(_timestamp, row.timestamp, sizeof _timestamp);
  // Clearing first matters because setCommonData and readQrwTotals write only some fields; without
  // it, the web-response counters and anything unset would stay from before.
  _common = common_data_t{};
  _qrw = qrw_data_t{};
  setCommonData(row);
  _common.mtrthres = threshold;
  _common.aggby = aggby;
  readQrwTotals(_qrw, row);
}

template <class Row>
void CBaseTable::mergeStoredRow(const Row& row, int32_t threshold, bool trackThreshold) {
  // A row whose timestamp holds no time still adds its counts, but moves
  // neither the start of the summary nor its threshold.
  time_t mine = 0;
  time_t theirs = 0;
  bool rowHasTime = parseRowTimestamp(row.timestamp, &theirs);
  // The row's time becomes the key's start when it is earlier, or when the key's own timestamp
  // does not parse.
  if (rowHasTime && (!parseRowTimestamp(_timestamp, &mine) || theirs < mine)) {
    formatTimestamp(theirs, _timestamp);
  }
  // Only a strictly newer row replaces the threshold. A row with the same time keeps the one
  // already set.
  if (trackThreshold && rowHasTime && theirs > _latestRowTime) {
    _latestRowTime = static_cast<int32_t>(theirs);
    _common.mtrthres = threshold;
  }

  // addCommonData: the counts as classified in their interval.
  add32(_common.totreq, row.totreq);
  add32(_common.failreq, row.failreq);
  add32(_common.slowreq, row.slowreq);
  add32(_common.succreq, row.succreq);
  // As in readCommonColumns, each sum is rebuilt as average x count before it is added.
  _common.oatime += static_cast<int64_t>(row.oatime) * row.totreq;
  _common.clienttime += static_cast<int64_t>(row.clienttime) * row.totreq;
  _common.servtime += static_cast<int64_t>(row.servtime) * row.totreq;
  _common.netwtime += static_cast<int64_t>(row.netwtime) * row.totreq;
  if (_common.minrtt > row.minrtt || _common.minrtt == 0) _common.minrtt = row.minrtt;
  if (_common.mmaxrtt < row.maxrtt) _common.mmaxrtt = row.maxrtt;

  // addQrwTotals
  _qrw.loadtime += row.totsvrrt;
  _qrw.resolvtime += row.totcntt;
  _qrw.reqpacket += row.totdnst;
  _qrw.ackpacket += row.totrslvt;
}

template <class Row>
void CBaseTable::fillRow(Row* row) const {
  // The key columns and RANK are zeroed here too; the caller must write them after this call.
  memset(row, 0, sizeof *row);
  copyBlankPadded(row->originnode, sizeof row->originnode, OGX_GetOriginnode());
  // The row's timestamp takes the sixteen bytes without a terminator.
  memcpy(row->timestamp, _timestamp, sizeof row->timestamp);
  getCommonData(row);
  copyBlankPadded(row->datcoltype, sizeof row->datcoltype, "Mimetic");
  getQrwData(row);
}

// The templates are defined only in this file, so each row type used elsewhere needs its line
// here. tblclntapp_t appears only for fillRow, because it has no setCommonData overload.
template void CBaseTable::loadStoredRow(const tblappot_t&, int32_t, int32_t);
template void CBaseTable::loadStoredRow(const tblclntappot_t&, int32_t, int32_t);
template void CBaseTable::loadStoredRow(const tbltxot_t&, int32_t, int32_t);
template void CBaseTable::loadStoredRow(const tblsubtxot_t&, int32_t, int32_t);
template void CBaseTable::loadStoredRow(const tblclntot_t&, int32_t, int32_t);
template void CBaseTable::startSummary(const tblappot_t&, int32_t, int32_t, bool);
template void CBaseTable::startSummary(const tblclntappot_t&, int32_t, int32_t, bool);
template void CBaseTable::startSummary(const tbltxot_t&, int32_t, int32_t, bool);
template void CBaseTable::startSummary(const tblsubtxot_t&, int32_t, int32_t, bool);
template void CBaseTable::startSummary(const tblclntot_t&, int32_t, int32_t, bool);
template void CBaseTable::mergeStoredRow(const tblappot_t&, int32_t, bool);
template void CBaseTable::mergeStoredRow(const tblclntappot_t&, int32_t, bool);
template void CBaseTable::mergeStoredRow(const tbltxot_t&, int32_t, bool);
template void CBaseTable::mergeStoredRow(const tblsubtxot_t&, int32_t, bool);
template void CBaseTable::mergeStoredRow(const tblclntot_t&, int32_t, bool);
template void CBaseTable::fillRow(tblappot_t*) const;
template void CBaseTable::fillRow(tblclntappot_t*) const;
template void CBaseTable::fillRow(tblclntapp_t*) const;
template void CBaseTable::fillRow(tbltxot_t*) const;
template void CBaseTable::fillRow(tblsubtxot_t*) const;
template void CBaseTable::fillRow(tblclntot_t*) const;

// ---------------------------------------------------------------------------
// Print texts

void CBaseTable::printCommonData(std::string& text) const {
  // snprintf cuts the text to fit this buffer.
  char line[2048];
  const common_data_t& d = _common;
  snprintf(line, sizeof line,
           "common_data_t {, dintval=%d, pcfail=%d, pcslow=%d, pcgood=%d, pcavail=%d, oatime=%lld, "
           "succreq=%d, failreq=%d, totreq=%d, slowreq=%d, mtrthres=%d, minrtt=%d, mmaxrtt=%d };\n",
           d.dintval, d.pcfail, d.pcslow, d.pcgood, d.pcavail, static_cast<long long>(d.oatime),
           d.succreq, d.failreq, d.totreq, d.slowreq, d.mtrthres, d.minrtt, d.mmaxrtt);
  text += line;
}

void CBaseTable::printQrwData(std::string& text) const {
  char line[2048];
  const qrw_data_t& q = _qrw;
  snprintf(line, sizeof line,
           "qrw_data_t {loadtime=%lld, resolvtime=%lld, reqpacket=%lld, ackpacket=%lld, replypckt=%d, "
           "replyack=%d, totbytes=%d, reqbytes=%d, replybyt=%d, objcnt=%d, objsize=%d, headrreq=%d, "
           "hdrreqrslv=%d, num1xx=%d, num2xx=%d, num3xx=%d, num4xx=%d, num5xx=%d, num403=%d, "
           "num404=%d, num500=%d};\n",
           static_cast<long long>(q.loadtime), static_cast<long long>(q.resolvtime),
           static_cast<long long>(q.reqpacket), static_cast<long long>(q.ackpacket), q.replypckt,
           q.replyack, q.totbytes, q.reqbytes, q.replybyt, q.objcnt, q.objsize, q.headrreq,
           q.hdrreqrslv, q.num1xx, q.num2xx, q.num3xx, q.num4xx, q.num5xx, q.num403, q.num404,
           q.num500);
  text += line;
}

// `keyLines` is taken by value, so appending to it leaves the caller's string unchanged. The
// result is cut to `size`.
const char* CBaseTable::printInto(char* buffer, size_t size, std::string keyLines,
                                  bool withQrw) const {
  printCommonData(keyLines);
  if (withQrw) printQrwData(keyLines);
  snprintf(buffer, size, "%s", keyLines.c_str());
  return buffer;
}

// ---------------------------------------------------------------------------
// Key texts and timestamps

namespace rowkey {

void copyFromTransaction(char* key, size_t width, const char* text) {
  // Zeroing width + 1 bytes guarantees a terminator. strnlen keeps at most `width` bytes: width 4
  // and "abcdef" give "abcd". A null text leaves the field empty.
  memset(key, 0, width + 1);
  if (text != nullptr) memcpy(key, text, strnlen(text, width));
}

// Example with width 4: "ab  " becomes "ab", four blanks become "", and "abcd" becomes "abc",
// because its last byte is not a blank.
void copyFromIntervalRow(char* key, size_t width, const char* column) {
  memcpy(key, column, width);
  key[width] = '\0';
  if (key[width - 1] != ' ') {
    key[width - 1] = '\0';
    return;
  }
  size_t end = width;
  while (end > 0 && key[end - 1] == ' ') --end;
  key[end] = '\0';
}

// Example with width 4: "ab  " becomes "ab ". Blanks are kept and the last byte is dropped.
void copyFromSummaryRow(char* key, size_t width, const char* column) {
  memcpy(key, column, width);
  key[width - 1] = '\0';
  key[width] = '\0';
}

}  // namespace rowkey

bool parseRowTimestamp(const char* timestamp, time_t* seconds) {
  // The field has no terminator; scan a terminated copy.
  char text[ROW_TIMESTAMP_LENGTH + 1];
  memcpy(text, timestamp, ROW_TIMESTAMP_LENGTH);
  text[ROW_TIMESTAMP_LENGTH] = '\0';
  struct tm local {};
  // The fields are read as 3+2+2+2+2+2 digits. The first goes straight into tm_year, which counts
  // years since 1900. The last three characters are not read. Blank or non-digit text gives fewer
  // than six values, and the function returns false.
  if (sscanf(text, "%3d%2d%2d%2d%2d%2d", &local.tm_year, &local.tm_mon, &local.tm_mday,
             &local.tm_hour, &local.tm_min, &local.tm_sec) != 6) {
    return false;
  }
  // The row counts months from 1, but struct tm counts them from 0.
  local.tm_mon -= 1;
  local.tm_isdst = -1;  // let the time zone decide whether daylight saving applies
  // mktime normalizes values that are out of range. A result of -1 is treated as no time, even
  // though it is also one second before 1970.
  time_t t = mktime(&local);
  if (t == static_cast<time_t>(-1)) return false;
  *seconds = t;
  return true;
}
