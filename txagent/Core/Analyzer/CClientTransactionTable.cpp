#include "CClientTransactionTable.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "RowText.h"

namespace {

constexpr size_t kName = 128;
constexpr size_t kUUID = 32;

char s_intervalText[8192];
char s_summaryText[8192];

const char* keep(char* buffer, size_t size, const std::string& text) {
  snprintf(buffer, size, "%s", text.c_str());
  return buffer;
}

// Sign of the first differing of four names, compared in the order given.
int compare4(const char* const (&a)[4], const char* const (&b)[4]) {
  for (int i = 0; i < 4; ++i) {
    int c = rowkey::compare(a[i], b[i], kName);
    if (c != 0) return c;
  }
  return 0;
}

void copyUUIDFromRow(char* key, const char* column) {
  memcpy(key, column, kUUID);
  key[kUUID] = '\0';
}

}  // namespace

// ---------------------------------------------------------------------------
// Interval key

CClientTransactionTable::CClientTransactionTable(const TRANSACTION_CLASS& transaction) {
  rowkey::copyFromTransaction(_applicationName, kName, transaction.getAppName());
  rowkey::copyFromTransaction(_transactionName, kName, transaction.getTranName());
  rowkey::copyFromTransaction(_clientName, kName, transaction.getClientName());
  rowkey::copyFromTransaction(_serverName, kName, transaction.getServerName());
  rowkey::copyFromTransaction(_rootUUID, kUUID, transaction.getRootUUID());
  startFromTransaction(transaction, transaction.getMrtThreshold());
  _importance = static_cast<int16_t>(transaction.getImportance());
}

CClientTransactionTable::CClientTransactionTable(const TRANSACTION_CLASS& transaction, LookupKey)
    : CBaseTable(LookupKey{}) {
  rowkey::copyFromTransaction(_applicationName, kName, transaction.getAppName());
  rowkey::copyFromTransaction(_transactionName, kName, transaction.getTranName());
  rowkey::copyFromTransaction(_clientName, kName, transaction.getClientName());
  rowkey::copyFromTransaction(_serverName, kName, transaction.getServerName());
  rowkey::copyFromTransaction(_rootUUID, kUUID, transaction.getRootUUID());
  _importance = static_cast<int16_t>(transaction.getImportance());
}

CClientTransactionTable::CClientTransactionTable(const tbltxot_t& row) {
  loadStoredRow(row, row.mrtthres, row.aggby);
  rowkey::copyFromIntervalRow(_applicationName, kName, row.applicatin);
  rowkey::copyFromIntervalRow(_transactionName, kName, row.transactn);
  rowkey::copyFromIntervalRow(_clientName, kName, row.client);
  rowkey::copyFromIntervalRow(_serverName, kName, row.server);
  copyUUIDFromRow(_rootUUID, row.rootuuid);
  _importance = row.importance;
}

bool CClientTransactionTable::equals(const CvqzTreeElement& other, int) const {
  const auto* o = dynamic_cast<const CClientTransactionTable*>(&other);
  return o != nullptr &&
         compare4({_serverName, _applicationName, _clientName, _transactionName},
                  {o->_serverName, o->_applicationName, o->_clientName, o->_transactionName}) == 0;
}

bool CClientTransactionTable::greater(const CvqzTreeElement& other, int) const {
  const auto* o = dynamic_cast<const CClientTransactionTable*>(&other);
  return o != nullptr &&
         compare4({_serverName, _applicationName, _clientName, _transactionName},
                  {o->_serverName, o->_applicationName, o->_clientName, o->_transactionName}) > 0;
}

const char* CClientTransactionTable::print(int) {
  std::string text = "ApplicationName=" + std::string(_applicationName) + "\n" +
                     "ServerName=" + std::string(_serverName) + "\n" +
                     "ClientName=" + std::string(_clientName) + "\n" +
                     "TransactionName=" + std::string(_transactionName) + "\n";
  printCommonData(text);
  printQrwData(text);
  return keep(s_intervalText, sizeof s_intervalText, text);
}

void CClientTransactionTable::toRow(tbltxot_t* row) const {
  fillRow(row);
  copyBlankPadded(row->applicatin, sizeof row->applicatin, _applicationName);
  copyBlankPadded(row->transactn, sizeof row->transactn, _transactionName);
  copyBlankPadded(row->client, sizeof row->client, _clientName);
  copyBlankPadded(row->server, sizeof row->server, _serverName);
  memcpy(row->rootuuid, _rootUUID, sizeof row->rootuuid);
  row->importance = _importance;
  row->mrtthres = _common.mtrthres;
  row->aggby = _common.aggby;
  row->rank = rank(row->pcfail, row->pcslow, 100 - _importance);
}

// ---------------------------------------------------------------------------
// Summary key

CClientTransactionSummaryTable::CClientTransactionSummaryTable(const tbltxot_t& row) {
  rowkey::copyFromSummaryRow(_applicationName, kName, row.applicatin);
  rowkey::copyFromSummaryRow(_transactionName, kName, row.transactn);
  rowkey::copyFromSummaryRow(_clientName, kName, row.client);
  rowkey::copyFromSummaryRow(_serverName, kName, row.server);
  copyUUIDFromRow(_rootUUID, row.rootuuid);
  startSummary(row, row.mrtthres, row.aggby, true);
  _importance = row.importance;
}

void CClientTransactionSummaryTable::mergeRow(const tbltxot_t& row) {
  mergeStoredRow(row, row.mrtthres, true);
}

bool CClientTransactionSummaryTable::equals(const CvqzTreeElement& other, int) const {
  const auto* o = dynamic_cast<const CClientTransactionSummaryTable*>(&other);
  return o != nullptr &&
         compare4({_applicationName, _transactionName, _serverName, _clientName},
                  {o->_applicationName, o->_transactionName, o->_serverName, o->_clientName}) == 0;
}

bool CClientTransactionSummaryTable::greater(const CvqzTreeElement& other, int) const {
  const auto* o = dynamic_cast<const CClientTransactionSummaryTable*>(&other);
  return o != nullptr &&
         compare4({_applicationName, _transactionName, _serverName, _clientName},
                  {o->_applicationName, o->_transactionName, o->_serverName, o->_clientName}) > 0;
}

const char* CClientTransactionSummaryTable::print(int) {
  std::string text = "ApplicationName=" + std::string(_applicationName) + "\n" +
                     "TransactionName=" + std::string(_transactionName) + "\n" +
                     "ServerName=" + std::string(_serverName) + "\n" +
                     "ClientName=" + std::string(_clientName) + "\n";
  printCommonData(text);
  printQrwData(text);
  return keep(s_summaryText, sizeof s_summaryText, text);
}

void CClientTransactionSummaryTable::toRow(tbltxsm_t* row) const {
  fillRow(row);
  row->dintval = summarySeconds();
  copyBlankPadded(row->applicatin, sizeof row->applicatin, _applicationName);
  copyBlankPadded(row->transactn, sizeof row->transactn, _transactionName);
  copyBlankPadded(row->client, sizeof row->client, _clientName);
  copyBlankPadded(row->server, sizeof row->server, _serverName);
  memcpy(row->rootuuid, _rootUUID, sizeof row->rootuuid);
  row->importance = _importance;
  row->mrtthres = _common.mtrthres;
  row->aggby = _common.aggby;
  row->rank = rank(row->pcfail, row->pcslow, 100 - _importance);
}
