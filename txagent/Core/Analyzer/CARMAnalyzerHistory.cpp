// Historical send, instance rows and the version-0 migration of
// CARMAnalyzer. Everything here REQUIRES the analyzer mutex.
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <memory>

#include "AgentHooks.h"
#include "AnalyzerSettings.h"
#include "CARMAnalyzer.h"
#include "CAnalyzerState.h"
#include "CLog.h"
#include "OriginNode.h"
#include "RowText.h"

namespace {

// Row size and event forwarder of a table of the historical send.
struct HistoryTable {
  // Matched by strcmp in findHistoryTable; also the prefix of the state key that stores the last
  // send.
  const char* name;
  // Bytes per row; sizes both the row count query and the buffer the rows are loaded into.
  int32_t rowSize;
  // Receives the loaded rows and the number read; sendHistoricalData ignores its result.
  unsigned int (*forward)(char*, int);
};

// Only these four names are served: any other table makes sendHistoricalData return at once,
// without sending or updating the state file.
constexpr HistoryTable kHistoryTables[] = {
    {"tblappot", sizeof(tblappot_t), EventArrived_tblappot},
    {"tblclntot", sizeof(tblclntot_t), EventArrived_tblclntot},
    {"tbltxot", sizeof(tbltxot_t), EventArrived_tbltxot},
    {"tblsubtxot", sizeof(tblsubtxot_t), EventArrived_tblsubtxot},
};

// Linear scan; returns null when no entry matches.
const HistoryTable* findHistoryTable(const char* name) {
  for (const HistoryTable& table : kHistoryTables)
    if (std::strcmp(table.name, name) == 0) return &table;
  return nullptr;
}

// 16 upper-case hexadecimal digits, two per byte, bytes in memory order
// (least significant first).
void formatInstRoot(int64_t value, char* out) {
  static const char kDigits[] = "0123456789ABCDEF";
  // Example: 0x0102030405060708 has 0x08 as its byte 0, so the output begins "08" and reads
  // "0807060504030201"; exactly 16 characters are written and no terminator.
  uint64_t bits = static_cast<uint64_t>(value);
  for (int i = 0; i < 8; ++i) {
    const unsigned byte = static_cast<unsigned>((bits >> (8 * i)) & 0xff);
    out[2 * i] = kDigits[byte >> 4];
    out[2 * i + 1] = kDigits[byte & 0xf];
  }
}

}  // namespace

// Loads rows for the interval that ends one interval before `p` and forwards them. A later call
// sends one interval. A first call sends only the intervals missed since the time stored in the
// state file. Example: with an interval of 300 and p of 10000, last is 9700; a stored 8500 gives
// (9700 - 8500) / 300 = 4 intervals.
void CARMAnalyzer::sendHistoricalData(int32_t p, const FILE_LIST_NODE* list, bool firstCall,
                                      const char* table) {
  static const char* const kName = "CARMAnalyzer::sendHistoricalData";
  const HistoryTable* kind = findHistoryTable(table);
  if (kind == nullptr) return;
  const int32_t length = intervalSeconds();
  const int32_t last = p - length;
  char key[64];
  // Example: table "tbltxot" gives the key "tbltxotLastHistoricalSend".
  std::snprintf(key, sizeof(key), "%sLastHistoricalSend", table);

  int32_t count = 1;
  if (firstCall) {
    CLog::min("%s Caller wants more", kName);
    // A first call sends nothing unless the stored time shows at least one missed interval; no
    // stored time or no state object leaves count at 0.
    count = 0;
    if (_state != nullptr) {
      char text[64];
      if (_state->getValue(key, text, sizeof(text))) {
        // A stored value with no leading digits reads as 0.
        const int32_t value = static_cast<int32_t>(std::strtol(text, nullptr, 10));
        CLog::min("%s Read in last time for table[%s] of [%s] [%d]", kName, table, text, value);
        const int32_t missed = (last - value) / length;
        CLog::min("%s Count of intervals we missed is [%d]", kName, missed);
        if (missed > 0) count = missed;
      } else {
        CLog::min("%s Failed to find last time we sent historical data for table[%s].  Probably "
                  "first run.",
                  kName, table);
      }
    } else {
      CLog::error("%s Don't have a pointer to a CAnalyzerState object, won't be able to send "
                  "older historical data",
                  kName);
    }
  }
  CLog::max("%s We want to get all of the records on disk at interval [%d], count of "
            "intervals[%d], for table[%s]",
            kName, last, count, table);
  if (count > 0) {
    const int32_t rows = calc_summary_rowcount(last, list, kind->rowSize, count);
    CLog::max("%s calc_summary_rowcount returns rowcount[%d] for table[%s]", kName, rows, table);
    if (rows > 0) {
      // Holds rows * rowSize bytes and is freed when forward returns; forward is given only the
      // rows actually read.
      std::unique_ptr<char[]> array(new char[static_cast<size_t>(rows) * kind->rowSize]);
      const int32_t read = summary_data_load(array.get(), last, list, kind->rowSize, rows, count);
      if (read > 0) (void)kind->forward(array.get(), read);
    }
  }
  // Written even when nothing was sent, so the next first call counts missed intervals from this
  // one.
  if (_state != nullptr) {
    char value[32];
    std::snprintf(value, sizeof(value), "%d", last);
    if (!_state->setValue(key, value))
      CLog::error("%s Failed to write to state file for last time[%s] historical data was "
                  "written for table[%s]",
                  kName, value, table);
  }
}

namespace {

// The columns both instance rows take from the transaction alike; `row` is
// zeroed first. What only one of the two layouts has is the caller's.
template <class Row>
void fillInstanceRow(const CARMTransaction& tx, Row* row) {
  // Zeroing first leaves every column that is not set below at zero, including the columns
  // specific to one layout.
  std::memset(row, 0, sizeof(*row));
  copyBlankPadded(row->originnode, sizeof(row->originnode), OGX_GetOriginnode());
  formatTimestamp(tx.getStartSec(), row->timestamp);
  copyBlankPadded(row->applicatin, sizeof(row->applicatin), tx.getAppName());
  // The same name fills both the plain column and the pattern column; the transaction and client
  // names below are copied the same way.
  copyBlankPadded(row->apppattern, sizeof(row->apppattern), tx.getAppName());
  copyBlankPadded(row->transactn, sizeof(row->transactn), tx.getTranName());
  copyBlankPadded(row->transpattn, sizeof(row->transpattn), tx.getTranName());
  copyBlankPadded(row->clientna, sizeof(row->clientna), tx.getClientName());
  copyBlankPadded(row->clienthopt, sizeof(row->clienthopt), tx.getClientName());
  copyBlankPadded(row->clientppt, sizeof(row->clientppt), tx.getClientName());
  copyBlankPadded(row->rootuuid, sizeof(row->rootuuid), tx.getRootUUID());
  formatInstRoot(tx.getInstRoot(), row->instroot);
  row->resptime = tx.getResponseTime();
  row->statuscode = static_cast<int16_t>(tx.getStatus());
  copyBlankPadded(row->datcoltype, sizeof(row->datcoltype), "Mimetic");
  // A single transaction fills the total, the average and the per-instance column with one value;
  // connect, DNS and metric response times do the same.
  row->totsvrrt = row->avgsvrt = row->servtime = static_cast<int32_t>(tx.getServerTime());
  row->totcntt = row->avgcont = static_cast<int32_t>(tx.getConnectTime());
  row->totdnst = row->avgdnst = static_cast<int32_t>(tx.getDnsTime());
  row->totrslvt = row->avgrslvt = static_cast<int32_t>(tx.getMetricResponseTime());
  row->clienttime = static_cast<int32_t>(tx.getClientTime());
  row->netwtime = static_cast<int32_t>(tx.getNetworkTime());
}

}  // namespace

// Fills the common columns, then the columns only the transaction layout has.
void CARMAnalyzer::makeTxInsRow(const CARMTransaction& tx, tbltxins_t* row) const {
  fillInstanceRow(tx, row);
  row->mrtthres = tx.getMrtThreshold();
  row->importance = static_cast<int16_t>(tx.getImportance());
  row->aggby = tx.getAggregationFlags();
}

// Adds the parent and current UUIDs, which only the sub-transaction layout has.
void CARMAnalyzer::makeSubTxInsRow(const CARMTransaction& tx, tblsubtxins_t* row) const {
  fillInstanceRow(tx, row);
  copyBlankPadded(row->parentuuid, sizeof(row->parentuuid), tx.getParentUUID());
  copyBlankPadded(row->curruuid, sizeof(row->curruuid), tx.getCurrUUID());
}

// Opens the period's instance file when the stream is not open for the current period. The open
// result is ignored, so the row is still forwarded as an event and passed to writeInstanceRow.
void CARMAnalyzer::writeTxInstance(const CARMTransaction& tx) {
  tbltxins_t row;
  makeTxInsRow(tx, &row);
  if (!_instanceStream.isOpenFor(_currentPeriodStart))
    (void)openInstanceFile(getODIDirectory(), "z6txins");
  (void)EventArrived_tbltxins(reinterpret_cast<char*>(&row), 1);
  writeInstanceRow(row);
}

// Same order as writeTxInstance, but with the sub-transaction stream, file and event.
void CARMAnalyzer::writeSubTxInstance(const CARMTransaction& tx) {
  tblsubtxins_t row;
  makeSubTxInsRow(tx, &row);
  if (!_subInstanceStream.isOpenFor(_currentPeriodStart))
    (void)openSubInstanceFile(getODIDirectory(), "z6subtxins");
  (void)EventArrived_tblsubtxins(reinterpret_cast<char*>(&row), 1);
  writeSubInstanceRow(row);
}

void CARMAnalyzer::migrateToVersion1() {
  static const char* const kName = "CARMAnalyzer::migrateToVersion1";
  static const char* const kPatterns[] = {
      "*_z6clntot.dat", "*_z6txot.dat",    "*_z6appot.dat",    "*_z6clntappot.dat",
      "*_z6txins.dat",  "*_z6subtxot.dat", "*_z6subtxins.dat",
  };
  CLog::enter(64, "%s", kName);
  CLog::max("%s Attempt to remove all version 0 ODI files from disk.", kName);
  // The count 7 must match the number of entries in kPatterns.
  if (deleteODIFiles(kPatterns, 7, getODIDirectory(), 0) == 0)
    CLog::max("%s Successfully removed all ODI files from disk", kName);
  else
    CLog::error("%s Failed to remove all ODI files from disk", kName);
  CLog::exit(64, "%s", kName);
}
