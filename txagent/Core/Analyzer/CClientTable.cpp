/*
 * Tree-element keys for one client, identified by IP address, host name and client name. The IPv6
 * address is carried along but is never compared, hashed or printed. The interval key comes from a
 * live transaction or a stored interval row. The summary key comes from the first interval row of
 * a client, and later rows are folded in by mergeRow. Both classes share one comparison and one
 * hash over the same three fields, and both write their columns through one toColumns routine
 * after fillRow has written the aggregate.
 */
#include "CClientTable.h"

#include <cstdio>
#include <string>

#include "RowText.h"

namespace {

constexpr size_t kName = 128;
// Width of the IPv4 text; the IPv6 address and the names use kName.
constexpr size_t kAddress = 16;

char s_intervalText[8192];
char s_summaryText[8192];

void fromTransaction(ClientFields& key, const TRANSACTION_CLASS& transaction) {
  rowkey::copyFromTransaction(key.clientName, kName, transaction.getClientName());
  rowkey::copyFromTransaction(key.ipAddress, kAddress, transaction.getClientAddress());
  rowkey::copyFromTransaction(key.hostName, kName, transaction.getClientHostName());
  rowkey::copyFromTransaction(key.ipv6Address, kName, transaction.getHostAddressText());
}

// `copyText` is rowkey::copyFromIntervalRow or copyFromSummaryRow.
void fromRow(ClientFields& key, const tblclntot_t& row,
             void (*copyText)(char*, size_t, const char*)) {
  copyText(key.clientName, kName, row.client);
  copyText(key.ipAddress, kAddress, row.ip);
  copyText(key.hostName, kName, row.hostname);
  copyText(key.ipv6Address, kName, row.ipv6);
}

// Key, threshold, flags and RANK columns; the rest of `row` is filled.
void toColumns(const ClientFields& key, const common_data_t& common, tblclntot_t* row) {
  copyBlankPadded(row->client, sizeof row->client, key.clientName);
  copyBlankPadded(row->ip, sizeof row->ip, key.ipAddress);
  copyBlankPadded(row->hostname, sizeof row->hostname, key.hostName);
  copyBlankPadded(row->ipv6, sizeof row->ipv6, key.ipv6Address);
  row->mrtthres = common.mtrthres;
  row->aggby = common.aggby;
  // This reads pcfail and pcslow from the row, so fillRow must run before toColumns.
  row->rank = CBaseTable::rank(row->pcfail, row->pcslow, 99);
}

// Over the fields compareKey looks at.
uint64_t hashKey(const ClientFields& key) {
  // Chains address, host and client, the fields compareKey uses, so keys that compare equal hash
  // equally; a change to compareKey's fields must be mirrored here.
  uint64_t h = rowkey::hash(0, key.ipAddress, kAddress);
  h = rowkey::hash(h, key.hostName, kName);
  return rowkey::hash(h, key.clientName, kName);
}

// Sign of the first differing of IP address, host name and client name.
int compareKey(const ClientFields& a, const ClientFields& b) {
  // Lexicographic: the host decides only on equal addresses, and the client only on equal hosts.
  // For example, the same IP and host with different client names differ at the third step.
  int c = rowkey::compare(a.ipAddress, b.ipAddress, kAddress);
  if (c == 0) c = rowkey::compare(a.hostName, b.hostName, kName);
  if (c == 0) c = rowkey::compare(a.clientName, b.clientName, kName);
  return c;
}

std::string keyText(const ClientFields& key) {
  return "IPAddress=" + std::string(key.ipAddress) + "\n" + "ClientName=" +
         std::string(key.clientName) + "\n" + "Hostname=" + std::string(key.hostName) + "\n";
}

}  // namespace

// ---------------------------------------------------------------------------
// Interval key

CClientTable::CClientTable(const TRANSACTION_CLASS& transaction) {
  fromTransaction(_key, transaction);
  startFromTransaction(transaction, transaction.getMrtThreshold());
}

CClientTable::CClientTable(const TRANSACTION_CLASS& transaction, LookupKey)
    : CBaseTable(LookupKey{}) {
  // No aggregate is started; the object only serves to look up the entry with this key.
  fromTransaction(_key, transaction);
}

CClientTable::CClientTable(const tblclntot_t& row) {
  // loadStoredRow takes the threshold and flags from the row's own columns.
  loadStoredRow(row, row.mrtthres, row.aggby);
  fromRow(_key, row, rowkey::copyFromIntervalRow);
}

bool CClientTable::equals(const CvqzTreeElement& other, int) const {
  // Null for an element of any other class: equals and greater are false and compare is -1.
  const auto* o = exactly<CClientTable>(other);
  return o != nullptr && compareKey(_key, o->_key) == 0;
}

bool CClientTable::greater(const CvqzTreeElement& other, int) const {
  const auto* o = exactly<CClientTable>(other);
  return o != nullptr && compareKey(_key, o->_key) > 0;
}

int CClientTable::compare(const CvqzTreeElement& other, int) const {
  const auto* o = exactly<CClientTable>(other);
  return o != nullptr ? compareKey(_key, o->_key) : -1;
}

bool CClientTable::keyHash(uint64_t& hash) const {
  hash = hashKey(_key);
  return true;
}

const char* CClientTable::print(int) {
  // The text lands in a buffer shared by all interval objects and is overwritten by the next
  // print.
  return printInto(s_intervalText, sizeof s_intervalText, keyText(_key), true);
}

void CClientTable::toRow(tblclntot_t* row) const {
  fillRow(row);
  toColumns(_key, _common, row);
}

// ---------------------------------------------------------------------------
// Summary key

CClientSummaryTable::CClientSummaryTable(const tblclntot_t& row) {
  // Only the first row of a client sets the key, including its IPv6 address; rows merged later
  // leave it unchanged.
  fromRow(_key, row, rowkey::copyFromSummaryRow);
  startSummary(row, row.mrtthres, row.aggby, true);
}

void CClientSummaryTable::mergeRow(const tblclntot_t& row) {
  // The caller pairs rows with keys; the row's client is not checked here.
  mergeStoredRow(row, row.mrtthres, true);
}

bool CClientSummaryTable::equals(const CvqzTreeElement& other, int) const {
  const auto* o = exactly<CClientSummaryTable>(other);
  return o != nullptr && compareKey(_key, o->_key) == 0;
}

bool CClientSummaryTable::greater(const CvqzTreeElement& other, int) const {
  const auto* o = exactly<CClientSummaryTable>(other);
  return o != nullptr && compareKey(_key, o->_key) > 0;
}

int CClientSummaryTable::compare(const CvqzTreeElement& other, int) const {
  const auto* o = exactly<CClientSummaryTable>(other);
  return o != nullptr ? compareKey(_key, o->_key) : -1;
}

bool CClientSummaryTable::keyHash(uint64_t& hash) const {
  hash = hashKey(_key);
  return true;
}

const char* CClientSummaryTable::print(int) {
  return printInto(s_summaryText, sizeof s_summaryText, keyText(_key), true);
}

void CClientSummaryTable::toRow(tblclntsm_t* row) const {
  fillRow(row);
  // This runs after fillRow so the summary period replaces the interval value. It runs before
  // toColumns, whose RANK does not depend on it.
  row->dintval = summarySeconds();
  toColumns(_key, _common, row);
}
