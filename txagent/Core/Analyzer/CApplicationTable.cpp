#include "CApplicationTable.h"

#include <cstdio>
#include <cstring>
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

}  // namespace

// ---------------------------------------------------------------------------
// Interval key

CApplicationTable::CApplicationTable(const TRANSACTION_CLASS& transaction) {
  rowkey::copyFromTransaction(_applicationName, kName, transaction.getAppName());
  startFromTransaction(transaction, transaction.getMrtThreshold());
  _importance = static_cast<int16_t>(transaction.getImportance());
}

CApplicationTable::CApplicationTable(const TRANSACTION_CLASS& transaction, LookupKey)
    : CBaseTable(LookupKey{}) {
  rowkey::copyFromTransaction(_applicationName, kName, transaction.getAppName());
  _importance = static_cast<int16_t>(transaction.getImportance());
}

CApplicationTable::CApplicationTable(const tblappot_t& row) {
  loadStoredRow(row, row.mrtthres, row.aggby);
  rowkey::copyFromIntervalRow(_applicationName, kName, row.applicatin);
  _importance = row.importance;
}

bool CApplicationTable::equals(const CvqzTreeElement& other, int) const {
  const auto* o = dynamic_cast<const CApplicationTable*>(&other);
  return o != nullptr && rowkey::compare(_applicationName, o->_applicationName, kName) == 0;
}

bool CApplicationTable::greater(const CvqzTreeElement& other, int) const {
  const auto* o = dynamic_cast<const CApplicationTable*>(&other);
  return o != nullptr && rowkey::compare(_applicationName, o->_applicationName, kName) > 0;
}

const char* CApplicationTable::print(int) {
  std::string text = "ApplicationName=" + std::string(_applicationName) + "\n";
  printCommonData(text);
  printQrwData(text);
  return keep(s_intervalText, sizeof s_intervalText, text);
}

void CApplicationTable::toRow(tblappot_t* row) const {
  fillRow(row);
  copyBlankPadded(row->applicatin, sizeof row->applicatin, _applicationName);
  row->importance = _importance;
  row->mrtthres = _common.mtrthres;
  row->aggby = _common.aggby;
  row->rank = rank(row->pcfail, row->pcslow, 100 - _importance);
}

// ---------------------------------------------------------------------------
// Summary key

CApplicationSummaryTable::CApplicationSummaryTable(const tblappot_t& row) {
  rowkey::copyFromSummaryRow(_applicationName, kName, row.applicatin);
  startSummary(row, row.mrtthres, row.aggby, true);
  _importance = row.importance;
}

void CApplicationSummaryTable::mergeRow(const tblappot_t& row) {
  mergeStoredRow(row, row.mrtthres, true);
}

bool CApplicationSummaryTable::equals(const CvqzTreeElement& other, int) const {
  const auto* o = dynamic_cast<const CApplicationSummaryTable*>(&other);
  return o != nullptr && rowkey::compare(_applicationName, o->_applicationName, kName) == 0;
}

bool CApplicationSummaryTable::greater(const CvqzTreeElement& other, int) const {
  const auto* o = dynamic_cast<const CApplicationSummaryTable*>(&other);
  return o != nullptr && rowkey::compare(_applicationName, o->_applicationName, kName) > 0;
}

const char* CApplicationSummaryTable::print(int) {
  std::string text = "ApplicationName=" + std::string(_applicationName) + "\n";
  printCommonData(text);
  printQrwData(text);
  return keep(s_summaryText, sizeof s_summaryText, text);
}

void CApplicationSummaryTable::toRow(tblappsm_t* row) const {
  fillRow(row);
  row->dintval = summarySeconds();
  copyBlankPadded(row->applicatin, sizeof row->applicatin, _applicationName);
  row->importance = _importance;
  row->mrtthres = _common.mtrthres;
  row->aggby = _common.aggby;
  row->rank = rank(row->pcfail, row->pcslow, 100 - _importance);
}
