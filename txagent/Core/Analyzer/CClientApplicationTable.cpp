/*
 * Two tree-element keys over one client name and one application name. The interval key is built
 * from a live transaction or a stored interval row. The summary key is built from the first stored
 * interval row of a pair, and later rows are folded in by mergeRow. Aggregation is left to
 * CBaseTable; this code supplies ordering, hashing, printed text and the output columns. The
 * interval key orders by client then application, the summary key by application then client, and
 * both hash the same two fields.
 */
#include "CClientApplicationTable.h"

#include <cstdio>
#include <string>

#include "RowText.h"

namespace {

// Usable length of each name; the fields are one byte longer for the terminator, and every copy,
// hash and compare is bounded by this.
constexpr size_t kName = 128;

// Shared by every interval object, so the text print returns is overwritten by the next print of
// any interval key.
char s_intervalText[8192];
char s_summaryText[8192];

// Fills only the key; each constructor starts, loads or skips the aggregate separately.
void fromTransaction(ClientApplicationFields& key, const TRANSACTION_CLASS& transaction) {
  rowkey::copyFromTransaction(key.applicationName, kName, transaction.getAppName());
  rowkey::copyFromTransaction(key.clientName, kName, transaction.getClientName());
}

// `copyName` is rowkey::copyFromIntervalRow or copyFromSummaryRow.
void fromRow(ClientApplicationFields& key, const tblclntappot_t& row,
             void (*copyName)(char*, size_t, const char*)) {
  copyName(key.clientName, kName, row.client);
  copyName(key.applicationName, kName, row.applicatin);
}

// Key, threshold and flags columns of the interval record and the summary
// row alike; the rest of `row` is filled.
template <class Row>
void toColumns(const ClientApplicationFields& key, const common_data_t& common, Row* row) {
  copyBlankPadded(row->client, sizeof row->client, key.clientName);
  copyBlankPadded(row->applicatin, sizeof row->applicatin, key.applicationName);
  // Threshold and flags come from the aggregate state in `common`, not from the key.
  row->mrtthres = common.mtrthres;
  row->aggby = common.aggby;
}

// Over the two names both orders compare.
uint64_t hashKey(const ClientApplicationFields& key) {
  // The client is hashed first and the application chained onto it; both orders compare exactly
  // these two names, so keys that compare equal hash alike.
  return rowkey::hash(rowkey::hash(0, key.clientName, kName), key.applicationName, kName);
}

// Sign of the first differing of two name pairs.
int compare2(const char* a1, const char* b1, const char* a2, const char* b2) {
  int c = rowkey::compare(a1, b1, kName);
  // The second pair decides only when the first pair ties; for example, equal clients fall through
  // to a comparison of applications.
  return c != 0 ? c : rowkey::compare(a2, b2, kName);
}

// Interval order: client, application.
int compareInterval(const ClientApplicationFields& a, const ClientApplicationFields& b) {
  return compare2(a.clientName, b.clientName, a.applicationName, b.applicationName);
}

// Summary order: application, client.
int compareSummary(const ClientApplicationFields& a, const ClientApplicationFields& b) {
  return compare2(a.applicationName, b.applicationName, a.clientName, b.clientName);
}

// `clientLabel` differs between the interval and the summary text.
std::string keyText(const ClientApplicationFields& key, const char* clientLabel) {
  // One field per line, application first, for example ApplicationName=A then ClientName=C.
  return "ApplicationName=" + std::string(key.applicationName) + "\n" + clientLabel + "=" +
         std::string(key.clientName) + "\n";
}

}  // namespace

// ---------------------------------------------------------------------------
// Interval key

CClientApplicationTable::CClientApplicationTable(const TRANSACTION_CLASS& transaction) {
  fromTransaction(_key, transaction);
  // The transaction's own threshold is passed to begin the aggregate.
  startFromTransaction(transaction, transaction.getMrtThreshold());
}

// Key-only probe: the base is built with LookupKey, so no aggregate is started, and the object
// serves only to find an entry by equals, compare or keyHash.
CClientApplicationTable::CClientApplicationTable(const TRANSACTION_CLASS& transaction, LookupKey)
    : CBaseTable(LookupKey{}) {
  fromTransaction(_key, transaction);
}

CClientApplicationTable::CClientApplicationTable(const tblclntappot_t& row) {
  loadStoredRow(row, row.mrtthres, row.aggby);
  fromRow(_key, row, rowkey::copyFromIntervalRow);
}

bool CClientApplicationTable::equals(const CvqzTreeElement& other, int) const {
  // Any element that exactly rejects gives null, so equals and greater answer false and compare
  // answers -1.
  const auto* o = exactly<CClientApplicationTable>(other);
  return o != nullptr && compareInterval(_key, o->_key) == 0;
}

bool CClientApplicationTable::greater(const CvqzTreeElement& other, int) const {
  const auto* o = exactly<CClientApplicationTable>(other);
  return o != nullptr && compareInterval(_key, o->_key) > 0;
}

int CClientApplicationTable::compare(const CvqzTreeElement& other, int) const {
  const auto* o = exactly<CClientApplicationTable>(other);
  return o != nullptr ? compareInterval(_key, o->_key) : -1;
}

bool CClientApplicationTable::keyHash(uint64_t& hash) const {
  hash = hashKey(_key);
  return true;
}

const char* CClientApplicationTable::print(int) {
  return printInto(s_intervalText, sizeof s_intervalText, keyText(_key, "ClientName"), true);
}

void CClientApplicationTable::toRow(tblclntappot_t* row) const {
  // fillRow writes the aggregate columns first; toColumns then sets only the key, threshold and
  // flags columns.
  fillRow(row);
  toColumns(_key, _common, row);
}

// ---------------------------------------------------------------------------
// Summary key

CClientApplicationSummaryTable::CClientApplicationSummaryTable(const tblclntappot_t& row) {
  // The names are taken with the summary-row copy routine, then the aggregate starts from the same
  // row.
  fromRow(_key, row, rowkey::copyFromSummaryRow);
  startSummary(row, row.mrtthres, row.aggby, true);
}

void CClientApplicationSummaryTable::mergeRow(const tblclntappot_t& row) {
  // Only the aggregate changes; the row's names are not checked, so the caller must pass a row of
  // the same pair.
  mergeStoredRow(row, row.mrtthres, true);
}

bool CClientApplicationSummaryTable::equals(const CvqzTreeElement& other, int) const {
  const auto* o = exactly<CClientApplicationSummaryTable>(other);
  return o != nullptr && compareSummary(_key, o->_key) == 0;
}

bool CClientApplicationSummaryTable::greater(const CvqzTreeElement& other, int) const {
  const auto* o = exactly<CClientApplicationSummaryTable>(other);
  return o != nullptr && compareSummary(_key, o->_key) > 0;
}

int CClientApplicationSummaryTable::compare(const CvqzTreeElement& other, int) const {
  const auto* o = exactly<CClientApplicationSummaryTable>(other);
  return o != nullptr ? compareSummary(_key, o->_key) : -1;
}

bool CClientApplicationSummaryTable::keyHash(uint64_t& hash) const {
  hash = hashKey(_key);
  return true;
}

const char* CClientApplicationSummaryTable::print(int) {
  return printInto(s_summaryText, sizeof s_summaryText, keyText(_key, "ClientNAme"), true);
}

void CClientApplicationSummaryTable::toRow(tblclntapp_t* row) const {
  fillRow(row);
  // DINTVAL is set to the summary period in seconds, replacing the value fillRow wrote.
  row->dintval = summarySeconds();
  toColumns(_key, _common, row);
  // RANK is computed last because it reads the pcfail and pcslow values that fillRow stored.
  row->rank = rank(row->pcfail, row->pcslow, 99);
}
