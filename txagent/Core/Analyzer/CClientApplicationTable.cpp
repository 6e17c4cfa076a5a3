#include "CClientApplicationTable.h"

#include <cstdio>
#include <string>

#include "RowText.h"

namespace {

constexpr size_t kName = 128;

char s_intervalText[8192];
char s_summaryText[8192];

const char* keep(char* buffer, size_t size, const std::string& text) {
  snprintf(buffer, size, "%s", text.c_str());
  return buffer;
}

// Sign of the first differing of two name pairs.
int compare2(const char* a1, const char* b1, const char* a2, const char* b2) {
  int c = rowkey::compare(a1, b1, kName);
  return c != 0 ? c : rowkey::compare(a2, b2, kName);
}

}  // namespace

// ---------------------------------------------------------------------------
// Interval key

CClientApplicationTable::CClientApplicationTable(const TRANSACTION_CLASS& transaction) {
  rowkey::copyFromTransaction(_applicationName, kName, transaction.getAppName());
  rowkey::copyFromTransaction(_clientName, kName, transaction.getClientName());
  startFromTransaction(transaction, transaction.getMrtThreshold());
}

CClientApplicationTable::CClientApplicationTable(const TRANSACTION_CLASS& transaction, LookupKey)
    : CBaseTable(LookupKey{}) {
  rowkey::copyFromTransaction(_applicationName, kName, transaction.getAppName());
  rowkey::copyFromTransaction(_clientName, kName, transaction.getClientName());
}

CClientApplicationTable::CClientApplicationTable(const tblclntappot_t& row) {
  loadStoredRow(row, row.mrtthres, row.aggby);
  rowkey::copyFromIntervalRow(_clientName, kName, row.client);
  rowkey::copyFromIntervalRow(_applicationName, kName, row.applicatin);
}

bool CClientApplicationTable::equals(const CvqzTreeElement& other, int) const {
  const auto* o = dynamic_cast<const CClientApplicationTable*>(&other);
  return o != nullptr &&
         compare2(_clientName, o->_clientName, _applicationName, o->_applicationName) == 0;
}

bool CClientApplicationTable::greater(const CvqzTreeElement& other, int) const {
  const auto* o = dynamic_cast<const CClientApplicationTable*>(&other);
  return o != nullptr &&
         compare2(_clientName, o->_clientName, _applicationName, o->_applicationName) > 0;
}

const char* CClientApplicationTable::print(int) {
  std::string text = "ApplicationName=" + std::string(_applicationName) + "\n" +
                     "ClientName=" + std::string(_clientName) + "\n";
  printCommonData(text);
  printQrwData(text);
  return keep(s_intervalText, sizeof s_intervalText, text);
}

void CClientApplicationTable::toRow(tblclntappot_t* row) const {
  fillRow(row);
  copyBlankPadded(row->client, sizeof row->client, _clientName);
  copyBlankPadded(row->applicatin, sizeof row->applicatin, _applicationName);
  row->mrtthres = _common.mtrthres;
  row->aggby = _common.aggby;
}

// ---------------------------------------------------------------------------
// Summary key

CClientApplicationSummaryTable::CClientApplicationSummaryTable(const tblclntappot_t& row) {
  rowkey::copyFromSummaryRow(_applicationName, kName, row.applicatin);
  rowkey::copyFromSummaryRow(_clientName, kName, row.client);
  startSummary(row, row.mrtthres, row.aggby, true);
}

void CClientApplicationSummaryTable::mergeRow(const tblclntappot_t& row) {
  mergeStoredRow(row, row.mrtthres, true);
}

bool CClientApplicationSummaryTable::equals(const CvqzTreeElement& other, int) const {
  const auto* o = dynamic_cast<const CClientApplicationSummaryTable*>(&other);
  return o != nullptr &&
         compare2(_applicationName, o->_applicationName, _clientName, o->_clientName) == 0;
}

bool CClientApplicationSummaryTable::greater(const CvqzTreeElement& other, int) const {
  const auto* o = dynamic_cast<const CClientApplicationSummaryTable*>(&other);
  return o != nullptr &&
         compare2(_applicationName, o->_applicationName, _clientName, o->_clientName) > 0;
}

const char* CClientApplicationSummaryTable::print(int) {
  std::string text = "ApplicationName=" + std::string(_applicationName) + "\n" +
                     "ClientNAme=" + std::string(_clientName) + "\n";
  printCommonData(text);
  printQrwData(text);
  return keep(s_summaryText, sizeof s_summaryText, text);
}

void CClientApplicationSummaryTable::toRow(tblclntapp_t* row) const {
  fillRow(row);
  row->dintval = summarySeconds();
  copyBlankPadded(row->client, sizeof row->client, _clientName);
  copyBlankPadded(row->applicatin, sizeof row->applicatin, _applicationName);
  row->mrtthres = _common.mtrthres;
  row->aggby = _common.aggby;
  row->rank = rank(row->pcfail, row->pcslow, 99);
}
