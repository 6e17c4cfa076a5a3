/*
 * Tree-element keys for one transaction seen from one client at one server in one application.
 * Keys are built from a transaction or a stored interval row, or, for summaries, from the first
 * stored interval row plus merged rows. The key holds four names, a root UUID and an importance,
 * but only the four names are compared and hashed. The interval order is server, application,
 * client, transaction; the summary order is application, transaction, server, client. Both orders
 * come from one compare4 template. toColumns writes the key columns, the UUID as raw bytes and a
 * RANK scaled by importance.
 */
#include "CClientTransactionTable.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "RowText.h"

namespace {

constexpr size_t kName = 128;
// The root UUID is a fixed 32 bytes in the row, not a terminated string.
constexpr size_t kUUID = 32;

char s_intervalText[8192];
char s_summaryText[8192];

using Fields = ClientTransactionFields;

void fromTransaction(Fields& key, const TRANSACTION_CLASS& transaction) {
  rowkey::copyFromTransaction(key.applicationName, kName, transaction.getAppName());
  rowkey::copyFromTransaction(key.transactionName, kName, transaction.getTranName());
  rowkey::copyFromTransaction(key.clientName, kName, transaction.getClientName());
  rowkey::copyFromTransaction(key.serverName, kName, transaction.getServerName());
  rowkey::copyFromTransaction(key.rootUUID, kUUID, transaction.getRootUUID());
  // Importance is narrowed to 16 bits to fit the row column.
  key.importance = static_cast<int16_t>(transaction.getImportance());
}

// `copyName` is rowkey::copyFromIntervalRow or copyFromSummaryRow.
void fromRow(Fields& key, const tbltxot_t& row, void (*copyName)(char*, size_t, const char*)) {
  copyName(key.applicationName, kName, row.applicatin);
  copyName(key.transactionName, kName, row.transactn);
  copyName(key.clientName, kName, row.client);
  copyName(key.serverName, kName, row.server);
  // Copied as raw bytes and terminated by hand, because the row column holds exactly 32 bytes with
  // no terminator.
  memcpy(key.rootUUID, row.rootuuid, kUUID);
  key.rootUUID[kUUID] = '\0';
  key.importance = row.importance;
}

// Key, threshold, flags and RANK columns; the rest of `row` is filled.
void toColumns(const Fields& key, const common_data_t& common, tbltxot_t* row) {
  copyBlankPadded(row->applicatin, sizeof row->applicatin, key.applicationName);
  copyBlankPadded(row->transactn, sizeof row->transactn, key.transactionName);
  copyBlankPadded(row->client, sizeof row->client, key.clientName);
  copyBlankPadded(row->server, sizeof row->server, key.serverName);
  // Copies the row column's size, the UUID's 32 bytes, without the key's terminator.
  memcpy(row->rootuuid, key.rootUUID, sizeof row->rootuuid);
  row->importance = key.importance;
  row->mrtthres = common.mtrthres;
  row->aggby = common.aggby;
  // Must run after fillRow, because it reads pcfail and pcslow from the row. The third argument
  // falls as importance rises: importance 0 gives 100, importance 30 gives 70.
  row->rank = CBaseTable::rank(row->pcfail, row->pcslow, 100 - key.importance);
}

// Over the four names both orders compare (the root UUID is not one).
uint64_t hashKey(const Fields& key) {
  // The same four names that both orders compare, so keys that compare equal hash alike in either
  // class; the UUID and importance stay out.
  uint64_t h = rowkey::hash(0, key.serverName, kName);
  h = rowkey::hash(h, key.applicationName, kName);
  h = rowkey::hash(h, key.clientName, kName);
  return rowkey::hash(h, key.transactionName, kName);
}

// Sign of the first differing of the four names, in the order given.
using Name = char (Fields::*)[kName + 1];
// Member pointers pick the fields at compile time, and each later field decides only when all
// earlier ones tie. For example, in the interval order two keys with equal servers and
// applications are split by client.
template <Name N1, Name N2, Name N3, Name N4>
int compare4(const Fields& a, const Fields& b) {
  int c = rowkey::compare(a.*N1, b.*N1, kName);
  if (c == 0) c = rowkey::compare(a.*N2, b.*N2, kName);
  if (c == 0) c = rowkey::compare(a.*N3, b.*N3, kName);
  if (c == 0) c = rowkey::compare(a.*N4, b.*N4, kName);
  return c;
}

// Interval order: server, application, client, transaction.
int compareInterval(const Fields& a, const Fields& b) {
  return compare4<&Fields::serverName, &Fields::applicationName, &Fields::clientName,
                  &Fields::transactionName>(a, b);
}

// Summary order: application, transaction, server, client.
int compareSummary(const Fields& a, const Fields& b) {
  return compare4<&Fields::applicationName, &Fields::transactionName, &Fields::serverName,
                  &Fields::clientName>(a, b);
}

// Builds one label=value line of the printed key.
std::string line(const char* label, const char* value) {
  return std::string(label) + "=" + value + "\n";
}

}  // namespace

// ---------------------------------------------------------------------------
// Interval key

CClientTransactionTable::CClientTransactionTable(const TRANSACTION_CLASS& transaction) {
  fromTransaction(_key, transaction);
  startFromTransaction(transaction, transaction.getMrtThreshold());
}

CClientTransactionTable::CClientTransactionTable(const TRANSACTION_CLASS& transaction, LookupKey)
    : CBaseTable(LookupKey{}) {
  // No aggregate is started; the object only serves to find an entry.
  fromTransaction(_key, transaction);
}

CClientTransactionTable::CClientTransactionTable(const tbltxot_t& row) {
  // The threshold and flags come from the stored row's own columns.
  loadStoredRow(row, row.mrtthres, row.aggby);
  fromRow(_key, row, rowkey::copyFromIntervalRow);
}

bool CClientTransactionTable::equals(const CvqzTreeElement& other, int) const {
  const auto* o = exactly<CClientTransactionTable>(other);
  // Null for an element of any other class: equals and greater are false and compare is -1.
  return o != nullptr && compareInterval(_key, o->_key) == 0;
}

bool CClientTransactionTable::greater(const CvqzTreeElement& other, int) const {
  const auto* o = exactly<CClientTransactionTable>(other);
  return o != nullptr && compareInterval(_key, o->_key) > 0;
}

int CClientTransactionTable::compare(const CvqzTreeElement& other, int) const {
  const auto* o = exactly<CClientTransactionTable>(other);
  return o != nullptr ? compareInterval(_key, o->_key) : -1;
}

bool CClientTransactionTable::keyHash(uint64_t& hash) const {
  hash = hashKey(_key);
  return true;
}

const char* CClientTransactionTable::print(int) {
  // Printed in the order application, server, client, transaction; the UUID and importance are not
  // printed. The buffer is shared by every interval object.
  return printInto(s_intervalText, sizeof s_intervalText,
                   line("ApplicationName", _key.applicationName) +
                       line("ServerName", _key.serverName) + line("ClientName", _key.clientName) +
                       line("TransactionName", _key.transactionName),
                   true);
}

void CClientTransactionTable::toRow(tbltxot_t* row) const {
  fillRow(row);
  toColumns(_key, _common, row);
}

// ---------------------------------------------------------------------------
// Summary key

CClientTransactionSummaryTable::CClientTransactionSummaryTable(const tbltxot_t& row) {
  // The root UUID and importance come from this first row and stay, whatever later rows carry.
  fromRow(_key, row, rowkey::copyFromSummaryRow);
  startSummary(row, row.mrtthres, row.aggby, true);
}

void CClientTransactionSummaryTable::mergeRow(const tbltxot_t& row) {
  // Only the aggregate grows; the caller must pass a row with the same four names.
  mergeStoredRow(row, row.mrtthres, true);
}

bool CClientTransactionSummaryTable::equals(const CvqzTreeElement& other, int) const {
  const auto* o = exactly<CClientTransactionSummaryTable>(other);
  return o != nullptr && compareSummary(_key, o->_key) == 0;
}

bool CClientTransactionSummaryTable::greater(const CvqzTreeElement& other, int) const {
  const auto* o = exactly<CClientTransactionSummaryTable>(other);
  return o != nullptr && compareSummary(_key, o->_key) > 0;
}

int CClientTransactionSummaryTable::compare(const CvqzTreeElement& other, int) const {
  const auto* o = exactly<CClientTransactionSummaryTable>(other);
  return o != nullptr ? compareSummary(_key, o->_key) : -1;
}

bool CClientTransactionSummaryTable::keyHash(uint64_t& hash) const {
  hash = hashKey(_key);
  return true;
}

const char* CClientTransactionSummaryTable::print(int) {
  // The summary text lists transaction before server, following the summary order, in a buffer
  // separate from the interval one.
  return printInto(s_summaryText, sizeof s_summaryText,
                   line("ApplicationName", _key.applicationName) +
                       line("TransactionName", _key.transactionName) +
                       line("ServerName", _key.serverName) + line("ClientName", _key.clientName),
                   true);
}

void CClientTransactionSummaryTable::toRow(tbltxsm_t* row) const {
  fillRow(row);
  // The summary period in seconds replaces what fillRow wrote.
  row->dintval = summarySeconds();
  // Called after fillRow because RANK reads the pcfail and pcslow values that fillRow wrote.
  toColumns(_key, _common, row);
}
