#include "CSubTransactionTable.h"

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

// Sign of the first differing of root UUID, parent UUID and transaction.
int compareKey(const char* rootA, const char* parentA, const char* nameA, const char* rootB,
               const char* parentB, const char* nameB) {
  int c = rowkey::compare(rootA, rootB, kUUID);
  if (c == 0) c = rowkey::compare(parentA, parentB, kUUID);
  if (c == 0) c = rowkey::compare(nameA, nameB, kName);
  return c;
}

void copyUUIDFromRow(char* key, const char* column) {
  memcpy(key, column, kUUID);
  key[kUUID] = '\0';
}

}  // namespace

// ---------------------------------------------------------------------------
// Interval key

CSubTransactionTable::CSubTransactionTable(const TRANSACTION_CLASS& transaction) {
  rowkey::copyFromTransaction(_transactionName, kName, transaction.getTranName());
  rowkey::copyFromTransaction(_rootUUID, kUUID, transaction.getRootUUID());
  rowkey::copyFromTransaction(_parentUUID, kUUID, transaction.getParentUUID());
  rowkey::copyFromTransaction(_currUUID, kUUID, transaction.getCurrUUID());
  startFromTransaction(transaction, NEVER_SLOW_THRESHOLD);
  _importance = static_cast<int16_t>(transaction.getImportance());
}

CSubTransactionTable::CSubTransactionTable(const TRANSACTION_CLASS& transaction, LookupKey)
    : CBaseTable(LookupKey{}) {
  rowkey::copyFromTransaction(_transactionName, kName, transaction.getTranName());
  rowkey::copyFromTransaction(_rootUUID, kUUID, transaction.getRootUUID());
  rowkey::copyFromTransaction(_parentUUID, kUUID, transaction.getParentUUID());
  rowkey::copyFromTransaction(_currUUID, kUUID, transaction.getCurrUUID());
  _importance = static_cast<int16_t>(transaction.getImportance());
}

CSubTransactionTable::CSubTransactionTable(const tblsubtxot_t& row) : _importance(0) {
  loadStoredRow(row, NEVER_SLOW_THRESHOLD, 0);
  rowkey::copyFromIntervalRow(_transactionName, kName, row.transactn);
  copyUUIDFromRow(_rootUUID, row.rootuuid);
  copyUUIDFromRow(_parentUUID, row.parentuuid);
  copyUUIDFromRow(_currUUID, row.curruuid);
}

bool CSubTransactionTable::equals(const CvqzTreeElement& other, int) const {
  const auto* o = dynamic_cast<const CSubTransactionTable*>(&other);
  return o != nullptr && compareKey(_rootUUID, _parentUUID, _transactionName, o->_rootUUID,
                                    o->_parentUUID, o->_transactionName) == 0;
}

bool CSubTransactionTable::greater(const CvqzTreeElement& other, int) const {
  const auto* o = dynamic_cast<const CSubTransactionTable*>(&other);
  return o != nullptr && compareKey(_rootUUID, _parentUUID, _transactionName, o->_rootUUID,
                                    o->_parentUUID, o->_transactionName) > 0;
}

const char* CSubTransactionTable::print(int) {
  std::string text = "TransactionName=" + std::string(_transactionName) + "\n";
  printCommonData(text);
  return keep(s_intervalText, sizeof s_intervalText, text);
}

void CSubTransactionTable::toRow(tblsubtxot_t* row) const {
  fillRow(row);
  copyBlankPadded(row->transactn, sizeof row->transactn, _transactionName);
  memcpy(row->rootuuid, _rootUUID, sizeof row->rootuuid);
  memcpy(row->parentuuid, _parentUUID, sizeof row->parentuuid);
  memcpy(row->curruuid, _currUUID, sizeof row->curruuid);
  row->rank = rank(row->pcfail, row->pcslow, 99);
}

// ---------------------------------------------------------------------------
// Summary key

CSubTransactionSummaryTable::CSubTransactionSummaryTable(const tblsubtxot_t& row)
    : _importance(0) {
  rowkey::copyFromSummaryRow(_transactionName, kName, row.transactn);
  copyUUIDFromRow(_rootUUID, row.rootuuid);
  copyUUIDFromRow(_parentUUID, row.parentuuid);
  copyUUIDFromRow(_currUUID, row.curruuid);
  startSummary(row, NEVER_SLOW_THRESHOLD, 0, false);
}

void CSubTransactionSummaryTable::mergeRow(const tblsubtxot_t& row) {
  mergeStoredRow(row, NEVER_SLOW_THRESHOLD, false);
}

bool CSubTransactionSummaryTable::equals(const CvqzTreeElement& other, int) const {
  const auto* o = dynamic_cast<const CSubTransactionSummaryTable*>(&other);
  return o != nullptr && compareKey(_rootUUID, _parentUUID, _transactionName, o->_rootUUID,
                                    o->_parentUUID, o->_transactionName) == 0;
}

bool CSubTransactionSummaryTable::greater(const CvqzTreeElement& other, int) const {
  const auto* o = dynamic_cast<const CSubTransactionSummaryTable*>(&other);
  return o != nullptr && compareKey(_rootUUID, _parentUUID, _transactionName, o->_rootUUID,
                                    o->_parentUUID, o->_transactionName) > 0;
}

const char* CSubTransactionSummaryTable::print(int) {
  std::string text = "TransactionName=" + std::string(_transactionName) + "\n";
  printCommonData(text);
  return keep(s_summaryText, sizeof s_summaryText, text);
}

void CSubTransactionSummaryTable::toRow(tblsubtxsm_t* row) const {
  fillRow(row);
  row->dintval = summarySeconds();
  copyBlankPadded(row->transactn, sizeof row->transactn, _transactionName);
  memcpy(row->rootuuid, _rootUUID, sizeof row->rootuuid);
  memcpy(row->parentuuid, _parentUUID, sizeof row->parentuuid);
  memcpy(row->curruuid, _currUUID, sizeof row->curruuid);
  row->rank = rank(row->pcfail, row->pcslow, 99);
}
