/*
 * Builds interval and summary tree elements keyed by sub-transaction, either from a live
 * transaction or from a stored row, and writes them back out as rows. fromTransaction or fromRow
 * fills the key fields. compareKey orders keys by root UUID, then parent UUID, then name, and
 * hashKey hashes those same fields, so keys that compare equal also hash equal. The current UUID
 * and importance are carried along but never compared. toRow must let fillRow run before
 * toColumns, because the rank is computed from columns that fillRow writes.
 */
#include "CSubTransactionTable.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "RowText.h"

namespace {

// These are widths without the terminator; each key array has one byte more than this.
constexpr size_t kName = 128;
constexpr size_t kUUID = 32;

// Each class prints into its own buffer, so the pointer print returns is overwritten by the next
// print of that class.
char s_intervalText[8192];
char s_summaryText[8192];

void fromTransaction(SubTransactionFields& key, const TRANSACTION_CLASS& transaction) {
  rowkey::copyFromTransaction(key.transactionName, kName, transaction.getTranName());
  rowkey::copyFromTransaction(key.rootUUID, kUUID, transaction.getRootUUID());
  rowkey::copyFromTransaction(key.parentUUID, kUUID, transaction.getParentUUID());
  rowkey::copyFromTransaction(key.currUUID, kUUID, transaction.getCurrUUID());
  key.importance = static_cast<int16_t>(transaction.getImportance());
}

// Exactly 32 bytes are taken from the row column and a terminator is put at index 32, the array's
// last byte.
void copyUUIDFromRow(char* key, const char* column) {
  memcpy(key, column, kUUID);
  key[kUUID] = '\0';
}

// `copyName` is rowkey::copyFromIntervalRow or copyFromSummaryRow. A row
// carries no importance: it is 0.
void fromRow(SubTransactionFields& key, const tblsubtxot_t& row,
             void (*copyName)(char*, size_t, const char*)) {
  copyName(key.transactionName, kName, row.transactn);
  copyUUIDFromRow(key.rootUUID, row.rootuuid);
  copyUUIDFromRow(key.parentUUID, row.parentuuid);
  copyUUIDFromRow(key.currUUID, row.curruuid);
  key.importance = 0;
}

// Key and RANK columns; the rest of `row` is filled.
void toColumns(const SubTransactionFields& key, tblsubtxot_t* row) {
  // The name is blank-padded to the column width, while the UUIDs are copied byte for byte.
  copyBlankPadded(row->transactn, sizeof row->transactn, key.transactionName);
  memcpy(row->rootuuid, key.rootUUID, sizeof row->rootuuid);
  memcpy(row->parentuuid, key.parentUUID, sizeof row->parentuuid);
  memcpy(row->curruuid, key.currUUID, sizeof row->curruuid);
  // This reads pcfail and pcslow from `row`, so it gives a meaningful rank only after fillRow has
  // set them.
  row->rank = CBaseTable::rank(row->pcfail, row->pcslow, 99);
}

// Sign of the first differing of root UUID, parent UUID and transaction.
// Over the fields compareKey looks at.
uint64_t hashKey(const SubTransactionFields& key) {
  uint64_t h = rowkey::hash(0, key.rootUUID, kUUID);
  h = rowkey::hash(h, key.parentUUID, kUUID);
  return rowkey::hash(h, key.transactionName, kName);
}

// For example, keys with equal root and parent UUIDs are ordered by their transaction names alone.
int compareKey(const SubTransactionFields& a, const SubTransactionFields& b) {
  int c = rowkey::compare(a.rootUUID, b.rootUUID, kUUID);
  if (c == 0) c = rowkey::compare(a.parentUUID, b.parentUUID, kUUID);
  if (c == 0) c = rowkey::compare(a.transactionName, b.transactionName, kName);
  return c;
}

// Sub-transaction texts have no web-response part.
std::string keyText(const SubTransactionFields& key) {
  // Only the name goes into the text; UUIDs and importance are left out.
  return "TransactionName=" + std::string(key.transactionName) + "\n";
}

}  // namespace

// ---------------------------------------------------------------------------
// Interval key

CSubTransactionTable::CSubTransactionTable(const TRANSACTION_CLASS& transaction) {
  fromTransaction(_key, transaction);
  startFromTransaction(transaction, NEVER_SLOW_THRESHOLD);
}

// startFromTransaction is not called here, so only the key is set.
CSubTransactionTable::CSubTransactionTable(const TRANSACTION_CLASS& transaction, LookupKey)
    : CBaseTable(LookupKey{}) {
  fromTransaction(_key, transaction);
}

CSubTransactionTable::CSubTransactionTable(const tblsubtxot_t& row) {
  loadStoredRow(row, NEVER_SLOW_THRESHOLD, 0);
  // The name is read with the interval-row copier, and importance becomes 0.
  fromRow(_key, row, rowkey::copyFromIntervalRow);
}

bool CSubTransactionTable::equals(const CvqzTreeElement& other, int) const {
  // When exactly gives null, equals and greater answer false and compare answers -1.
  const auto* o = exactly<CSubTransactionTable>(other);
  return o != nullptr && compareKey(_key, o->_key) == 0;
}

bool CSubTransactionTable::greater(const CvqzTreeElement& other, int) const {
  const auto* o = exactly<CSubTransactionTable>(other);
  return o != nullptr && compareKey(_key, o->_key) > 0;
}

int CSubTransactionTable::compare(const CvqzTreeElement& other, int) const {
  const auto* o = exactly<CSubTransactionTable>(other);
  return o != nullptr ? compareKey(_key, o->_key) : -1;
}

// Hashing cannot fail, so this always answers true.
bool CSubTransactionTable::keyHash(uint64_t& hash) const {
  hash = hashKey(_key);
  return true;
}

const char* CSubTransactionTable::print(int) {
  return printInto(s_intervalText, sizeof s_intervalText, keyText(_key), false);
}

void CSubTransactionTable::toRow(tblsubtxot_t* row) const {
  // fillRow runs first so that toColumns can read pcfail and pcslow for the rank.
  fillRow(row);
  toColumns(_key, row);
}

// ---------------------------------------------------------------------------
// Summary key

CSubTransactionSummaryTable::CSubTransactionSummaryTable(const tblsubtxot_t& row) {
  // The key is set from the row before startSummary takes in the row's aggregate.
  fromRow(_key, row, rowkey::copyFromSummaryRow);
  startSummary(row, NEVER_SLOW_THRESHOLD, 0, false);
}

void CSubTransactionSummaryTable::mergeRow(const tblsubtxot_t& row) {
  mergeStoredRow(row, NEVER_SLOW_THRESHOLD, false);
}

bool CSubTransactionSummaryTable::equals(const CvqzTreeElement& other, int) const {
  const auto* o = exactly<CSubTransactionSummaryTable>(other);
  return o != nullptr && compareKey(_key, o->_key) == 0;
}

bool CSubTransactionSummaryTable::greater(const CvqzTreeElement& other, int) const {
  const auto* o = exactly<CSubTransactionSummaryTable>(other);
  return o != nullptr && compareKey(_key, o->_key) > 0;
}

int CSubTransactionSummaryTable::compare(const CvqzTreeElement& other, int) const {
  const auto* o = exactly<CSubTransactionSummaryTable>(other);
  return o != nullptr ? compareKey(_key, o->_key) : -1;
}

bool CSubTransactionSummaryTable::keyHash(uint64_t& hash) const {
  hash = hashKey(_key);
  return true;
}

const char* CSubTransactionSummaryTable::print(int) {
  return printInto(s_summaryText, sizeof s_summaryText, keyText(_key), false);
}

void CSubTransactionSummaryTable::toRow(tblsubtxsm_t* row) const {
  fillRow(row);
  // This is set after fillRow, so the summary period is what ends up in DINTVAL.
  row->dintval = summarySeconds();
  toColumns(_key, row);
}
