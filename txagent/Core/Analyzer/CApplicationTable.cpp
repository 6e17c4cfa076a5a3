/*
 * Defines the application-name keys of the interval and summary application tables, built from a
 * transaction or a stored row. Both classes compare, hash and print only the application name, so
 * rows that differ only in importance fall on the same key. Statistics come from the CBaseTable
 * helpers, which start, load, merge and fill them. toRow fills those columns before the key
 * columns, so the RANK computation reads the failure and slow percentages already in the row.
 */
#include "CApplicationTable.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "RowText.h"

namespace {

constexpr size_t kName = 128;

// Each class prints into its own static buffer, so a print result is overwritten by the next print
// of the same class.
char s_intervalText[8192];
char s_summaryText[8192];

void fromTransaction(ApplicationFields& key, const TRANSACTION_CLASS& transaction) {
  rowkey::copyFromTransaction(key.applicationName, kName, transaction.getAppName());
  key.importance = static_cast<int16_t>(transaction.getImportance());
}

// `copyName` is rowkey::copyFromIntervalRow or copyFromSummaryRow.
void fromRow(ApplicationFields& key, const tblappot_t& row,
             void (*copyName)(char*, size_t, const char*)) {
  copyName(key.applicationName, kName, row.applicatin);
  key.importance = row.importance;
}

// Key, threshold, flags and RANK columns; the rest of `row` is filled.
void toColumns(const ApplicationFields& key, const common_data_t& common, tblappot_t* row) {
  copyBlankPadded(row->applicatin, sizeof row->applicatin, key.applicationName);
  row->importance = key.importance;
  row->mrtthres = common.mtrthres;
  row->aggby = common.aggby;
  // Lower importance gives a larger third argument: importance 30 passes 70.
  row->rank = CBaseTable::rank(row->pcfail, row->pcslow, 100 - key.importance);
}

// Over the fields compareKey looks at.
uint64_t hashKey(const ApplicationFields& key) {
  return rowkey::hash(0, key.applicationName, kName);
}

// Importance is not compared, which matches what hashKey covers.
int compareKey(const ApplicationFields& a, const ApplicationFields& b) {
  return rowkey::compare(a.applicationName, b.applicationName, kName);
}

std::string keyText(const ApplicationFields& key) {
  return "ApplicationName=" + std::string(key.applicationName) + "\n";
}

}  // namespace

// ---------------------------------------------------------------------------
// Interval key

CApplicationTable::CApplicationTable(const TRANSACTION_CLASS& transaction) {
  fromTransaction(_key, transaction);
  startFromTransaction(transaction, transaction.getMrtThreshold());
}

// Builds only the key, without starting statistics from the transaction.
CApplicationTable::CApplicationTable(const TRANSACTION_CLASS& transaction, LookupKey)
    : CBaseTable(LookupKey{}) {
  fromTransaction(_key, transaction);
}

CApplicationTable::CApplicationTable(const tblappot_t& row) {
  // The stored row's own threshold and aggby are reused rather than taken from settings.
  loadStoredRow(row, row.mrtthres, row.aggby);
  fromRow(_key, row, rowkey::copyFromIntervalRow);
}

bool CApplicationTable::equals(const CvqzTreeElement& other, int) const {
  // When exactly yields null, equals and greater return false and compare returns -1.
  const auto* o = exactly<CApplicationTable>(other);
  return o != nullptr && compareKey(_key, o->_key) == 0;
}

bool CApplicationTable::greater(const CvqzTreeElement& other, int) const {
  const auto* o = exactly<CApplicationTable>(other);
  return o != nullptr && compareKey(_key, o->_key) > 0;
}

int CApplicationTable::compare(const CvqzTreeElement& other, int) const {
  const auto* o = exactly<CApplicationTable>(other);
  return o != nullptr ? compareKey(_key, o->_key) : -1;
}

bool CApplicationTable::keyHash(uint64_t& hash) const {
  hash = hashKey(_key);
  return true;
}

const char* CApplicationTable::print(int) {
  return printInto(s_intervalText, sizeof s_intervalText, keyText(_key), true);
}

void CApplicationTable::toRow(tblappot_t* row) const {
  fillRow(row);
  toColumns(_key, _common, row);
}

// ---------------------------------------------------------------------------
// Summary key

CApplicationSummaryTable::CApplicationSummaryTable(const tblappot_t& row) {
  fromRow(_key, row, rowkey::copyFromSummaryRow);
  startSummary(row, row.mrtthres, row.aggby, true);
}

void CApplicationSummaryTable::mergeRow(const tblappot_t& row) {
  mergeStoredRow(row, row.mrtthres, true);
}

bool CApplicationSummaryTable::equals(const CvqzTreeElement& other, int) const {
  const auto* o = exactly<CApplicationSummaryTable>(other);
  return o != nullptr && compareKey(_key, o->_key) == 0;
}

bool CApplicationSummaryTable::greater(const CvqzTreeElement& other, int) const {
  const auto* o = exactly<CApplicationSummaryTable>(other);
  return o != nullptr && compareKey(_key, o->_key) > 0;
}

int CApplicationSummaryTable::compare(const CvqzTreeElement& other, int) const {
  const auto* o = exactly<CApplicationSummaryTable>(other);
  return o != nullptr ? compareKey(_key, o->_key) : -1;
}

bool CApplicationSummaryTable::keyHash(uint64_t& hash) const {
  hash = hashKey(_key);
  return true;
}

const char* CApplicationSummaryTable::print(int) {
  return printInto(s_summaryText, sizeof s_summaryText, keyText(_key), true);
}

void CApplicationSummaryTable::toRow(tblappsm_t* row) const {
  fillRow(row);
  // Set after fillRow, so this value is the one that remains in the row.
  row->dintval = summarySeconds();
  toColumns(_key, _common, row);
}
